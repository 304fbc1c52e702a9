#pragma once

// The Bitbucket adapter: service::Platform over the Bitbucket Cloud REST API 2.0. Workspaces serve
// as organisations and owners, pipelines as CI runs, snippets as gists. Bitbucket has no releases,
// labels or boards; those services fail with ErrNotSupported.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/bitbucket/client.hpp"
#include "adapter/bitbucket/convert.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/context.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::bitbucket {

// The limit of one API exchange for adapters built by the factory table, so that a stalled
// server cannot hold a command for ever.
inline constexpr Duration kDefaultRequestTimeout = std::chrono::minutes(2);

struct AdapterOptions {
    // Limit of each API exchange; zero: only the caller's context limits it.
    Duration requestTimeout{0};
};

class Adapter;

// Builds an adapter for host (empty: bitbucket.org) and apiBaseURL (empty: the public API for the
// public host, else "https://" + host + "/2.0"). token is a bearer token or "user:app-password".
Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options = {});
// The factory table's constructor.
Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg);

struct Services;

class Adapter final : public service::Platform {
public:
    Adapter(std::string host, Secret token, std::unique_ptr<Client> client);
    ~Adapter() override;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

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
    models::PlatformType Type() const override { return models::PlatformBitbucket; }
    service::UserService& User() override;

    // The API base address without a trailing "/".
    const std::string& APIBaseURL() const { return client_->baseURL(); }
    const Secret& token() const { return token_; }

    // The client; its error answers carry their domain kind (ErrAuth, ErrNotFound, ErrRateLimit).
    Client& client() { return *client_; }
    // The authenticated user (GET /user), asked once per adapter.
    Result<UserWire> Me(const Context& ctx);

private:
    std::string host_;
    Secret token_;
    std::unique_ptr<Client> client_;
    std::optional<UserWire> me_;
    std::unique_ptr<Services> services_;
};

}  // namespace zil::adapter::bitbucket
