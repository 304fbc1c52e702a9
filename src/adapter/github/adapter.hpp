#pragma once

// The GitHub adapter: service::Platform over the GitHub REST API (public GitHub and GitHub
// Enterprise servers).

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "adapter/github/client.hpp"
#include "models/user.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::github {

// The limit of one API exchange for adapters built by the factory table, so that a stalled
// server cannot hold a command for ever.
inline constexpr Duration kDefaultRequestTimeout = std::chrono::minutes(2);
// The limit of a workflow run's logs once unpacked from their archive.
inline constexpr size_t kMaxUnpackedLogs = 256u * 1024 * 1024;
// The limit of one asset download.
inline constexpr Duration kDownloadTimeout = std::chrono::minutes(30);

// Construction options beyond the environment.
struct AdapterOptions {
    // Limit of each API exchange; zero: only the caller's context limits it.
    Duration requestTimeout{0};
    // Retries of idempotent requests (the sleep between them, for tests).
    rest::RetryPolicy retry{};
};

class Adapter;

// Builds an adapter for host (empty: github.com) and apiBaseURL (empty or the public API: the
// public addresses; anything else: enterprise addresses). Fails when the address does not parse.
Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options = {});
// The factory table's constructor.
Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg);

struct Services;

class Adapter final : public service::Platform {
public:
    Adapter(std::string host, Secret token, std::unique_ptr<Client> client, Duration requestTimeout = Duration{0});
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
    models::PlatformType Type() const override { return models::PlatformGitHub; }
    service::UserService& User() override;

    // The authenticated user (GET user).
    Result<models::User> GetUser(const Context& ctx);

    Client& client() { return *client_; }
    Duration requestTimeout() const { return requestTimeout_; }
    const Secret& token() const { return token_; }

private:
    std::string host_;
    Secret token_;
    std::unique_ptr<Client> client_;
    Duration requestTimeout_{0};
    std::unique_ptr<Services> services_;
};

}  // namespace zil::adapter::github
