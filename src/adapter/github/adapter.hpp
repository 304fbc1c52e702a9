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
#include "cache/cache.hpp"
#include "models/user.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::github {

// When to retry a failed request, and how long to wait between tries.
struct RetryConfig {
    int MaxRetries = 3;
    Duration InitialDelay = std::chrono::milliseconds(100);
    Duration MaxDelay = std::chrono::seconds(10);
    std::function<bool(const Error&)> RetryableFunc{};
};

// True for transport failures, texts of passing network trouble, and API errors 5xx and 429.
bool isRetryable(const Error& err);

// What the environment asks of a new adapter.
struct Tuning {
    int MaxRetries = 3;
    bool CacheEnabled = true;
    int64_t CacheSize = 1000;
    Duration CacheTTL = std::chrono::minutes(5);
};

// Reads ZIL_MAX_RETRIES, ZIL_CACHE_ENABLED, ZIL_CACHE_SIZE and ZIL_CACHE_TTL through getenv
// (which returns nullopt for an unset variable; empty: the process environment).
Tuning TuningFromEnv(const std::function<std::optional<std::string>(const char*)>& getenv = {});

// The adapter's view of GitHub's request budget.
class RateLimiter {
public:
    using SleepFunc = std::function<void(Duration)>;
    // now and sleep: empty for the clock and a real sleep (tests pass their own).
    RateLimiter(int remaining, Time resetTime, std::function<Time()> now = {}, SleepFunc sleep = {});

    // Returns once a request may go out: at once while more than one request is left or the reset
    // time has passed; otherwise sleeps in steps of at most 10 seconds until the reset, or fails
    // when the reset is more than 5 minutes away or the context ends.
    Error Wait(const Context& ctx);
    // Records what GitHub reported.
    void Update(int remaining, Time resetTime);
    std::pair<int, Time> Stats() const;

private:
    int remaining_;
    Time resetTime_;
    mutable std::shared_mutex mu_;
    std::function<Time()> now_;
    SleepFunc sleep_;
};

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
    // empty: the process environment
    std::function<std::optional<std::string>(const char*)> getenv{};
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
    Adapter(std::string host, Secret token, std::unique_ptr<Client> client, const Tuning& tuning,
            Duration requestTimeout = Duration{0});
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

    // The response cache, or nullptr when caching is off.
    cache::Cache* GetCache() const { return cache_.get(); }
    bool GetCacheEnabled() const { return cacheEnabled_; }
    void SetCacheEnabled(bool enabled) { cacheEnabled_ = enabled; }
    // Remaining requests and the reset time as the rate limiter knows them.
    std::pair<int, Time> GetRateLimitStats() const { return rateLimiter_.Stats(); }
    RateLimiter& rateLimiter() { return rateLimiter_; }
    const RetryConfig& retryConfig() const { return retryConfig_; }

    // The authenticated user (GET user).
    Result<models::User> GetUser(const Context& ctx);

    Client& client() { return *client_; }
    Duration requestTimeout() const { return requestTimeout_; }
    const Secret& token() const { return token_; }

private:
    std::string host_;
    Secret token_;
    std::unique_ptr<Client> client_;
    RateLimiter rateLimiter_;
    RetryConfig retryConfig_;
    std::unique_ptr<cache::Cache> cache_;
    bool cacheEnabled_ = false;
    Duration requestTimeout_{0};
    std::unique_ptr<Services> services_;
};

}  // namespace zil::adapter::github
