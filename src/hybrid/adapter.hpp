#pragma once

// A forge adapter that serves some read and create operations through the forge's own
// command-line program (see cliwrapper) and everything else, and every failed native call,
// through the REST adapter. The native path is taken only where it gives the REST path's
// answer: a create or list whose options carry something the program is not given goes to REST.
// Native records are brought to the domain's vocabulary (states "open", "closed", "merged";
// Platform set).

#include <memory>
#include <string>
#include <vector>

#include "cliwrapper/wrapper.hpp"
#include "models/platform.hpp"
#include "service/platform.hpp"

namespace zil::hybrid {

class HybridAdapter final : public service::Platform {
public:
    // wrapper may be null; enableCLI starts true when the wrapper is there and available.
    HybridAdapter(std::shared_ptr<cliwrapper::CLIWrapper> wrapper, std::shared_ptr<service::Platform> rest,
                  models::PlatformType platform);
    ~HybridAdapter() override;

    service::AuthService& Auth() override;
    service::BoardService& Board() override;
    service::CIService& CI() override;
    service::Capabilities Capabilities() const override;
    service::GistService& Gist() override;
    std::string Host() const override { return host_; }
    service::IssueService& Issue() override;
    service::LabelService& Label() override;
    service::OrgService& Org() override;
    service::PRService& PR() override;
    service::ReleaseService& Release() override;
    service::RepoService& Repo() override;
    service::SSHKeyService& SSHKey() override;
    models::PlatformType Type() const override { return platform_; }
    service::UserService& User() override;

    // Services handed out before keep the switches they were built with.
    void SetEnableCLI(bool on);
    void SetEnableREST(bool on);
    bool CLIEnabled() const { return enableCLI_; }

    // What a hybrid service needs: the switches as they were when it was handed out.
    struct Paths {
        std::shared_ptr<cliwrapper::CLIWrapper> wrapper;
        std::shared_ptr<service::Platform> rest;
        models::PlatformType platform;
        bool enableCLI = false;
        bool enableREST = false;
        std::string host{};  // the forge's host, for what is remembered about the native program
    };

private:
    Paths paths() const;
    template <class S>
    S& serviceFor(std::vector<std::unique_ptr<S>>& handedOut);

    std::shared_ptr<cliwrapper::CLIWrapper> wrapper_;
    std::shared_ptr<service::Platform> rest_;
    models::PlatformType platform_;
    std::string host_;
    bool enableCLI_ = false;
    bool enableREST_ = false;

    struct Services;
    std::unique_ptr<Services> services_;
};

}  // namespace zil::hybrid
