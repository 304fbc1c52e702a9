#pragma once

// The GitLab adapter: service::Platform over the GitLab REST API v4 (gitlab.com and self-managed
// instances). Merge requests serve as pull requests, pipelines as CI runs, personal snippets as
// gists and groups as organisations.

#include <memory>
#include <string>
#include <string_view>

#include "adapter/gitlab/client.hpp"
#include "models/user.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/context.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::gitlab {

// The limit of one API exchange for adapters built by the factory table, so that a stalled
// server cannot hold a command for ever.
inline constexpr Duration kDefaultRequestTimeout = std::chrono::minutes(2);
// The limit of one release file download.
inline constexpr Duration kDownloadTimeout = std::chrono::minutes(30);

// Construction options.
struct AdapterOptions {
    // Limit of each API exchange; zero: only the caller's context limits it.
    Duration requestTimeout{0};
    RetryPolicy retry{};
};

class Adapter;

// Builds an adapter for host (empty: gitlab.com) and apiBaseURL (empty: "https://" + host +
// "/api/v4"; otherwise extended by "api/v4/" unless it ends with it). Fails when the address does
// not parse.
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
    models::PlatformType Type() const override { return models::PlatformGitLab; }
    service::UserService& User() override;

    // The authenticated user (GET user).
    Result<models::User> GetUser(const Context& ctx);

    Client& client() { return *client_; }
    const Secret& token() const { return token_; }

private:
    std::string host_;
    Secret token_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<Services> services_;
};

}  // namespace zil::adapter::gitlab
