#pragma once

// Obtaining a credential for a forge: OAuth (GitHub's device flow, GitLab's own CLI), a pasted
// token, or user name and password exchanged for a token. Nothing here stores anything.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "authflow/ui.hpp"
#include "config/discovery_deps.hpp"
#include "util/context.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::authflow {

// Each OAuth or token-creation request is bounded, so that a stalled server cannot hang a login.
inline constexpr Duration kRequestTimeout = std::chrono::seconds(30);

// The outside world of the flows; empty entries use the real one.
struct FlowDeps {
    // Sends one request; empty: a fresh http::Client per flow.
    std::function<Result<http::Response>(const Context& ctx, const http::Request& req)> send{};
    std::function<void(Duration)> sleep{};                          // empty: sleeps the thread
    std::function<std::chrono::steady_clock::time_point()> now{};  // empty: the steady clock
    std::function<std::string()> utcStamp{};                        // empty: now as "20060102T150405Z"
    std::ostream* out = nullptr;                                    // the device flow's lines; null: stdout
    config::DiscoveryDeps discovery{};                              // environment, glab
    Duration requestTimeout = kRequestTimeout;                      // the limit of each request
};

// A validator of a token (platform, host, token) or of a password (platform, host, user, password).
using TokenValidator = std::function<Error(const std::string&, const std::string&, const std::string&)>;
using PasswordValidator =
    std::function<Error(const std::string&, const std::string&, const std::string&, const std::string&)>;
// Exchanges user name and password for a token (platform, host, user, password).
using PasswordExchanger =
    std::function<Result<std::string>(const std::string&, const std::string&, const std::string&, const std::string&)>;

struct Acquired {
    std::string User;
    std::string Token;
    Method Used;
};

// The methods offered for a platform kind, the default first.
std::vector<Method> MethodsFor(std::string_view platform);

// Lets the user choose a method and runs it. Fails with the flows' and the UI's errors,
// "token validation failed: %w", "password validation failed: %w", "access token creation failed: %w"
// or "unsupported authentication method %q".
Result<Acquired> AcquireInteractive(const std::string& platform, const std::string& host, const std::string& defaultUser,
                                    const TokenValidator& validateToken, const PasswordValidator& validatePassword,
                                    const PasswordExchanger& exchange, const UI& ui, const FlowDeps& deps = {});

// GitHub's device flow or GitLab's CLI login; "oauth is not supported for %s" for other kinds.
Result<Acquired> AcquireOAuth(const std::string& platform, const std::string& host, const FlowDeps& deps = {});

// The device authorisation grant against host (the public GitHub host when empty), then the
// user the token belongs to.
Result<Acquired> AcquireGitHubOAuthSession(const std::string& host, const FlowDeps& deps = {});

// `glab auth login --web` on the terminal, then the user and token glab holds.
Result<Acquired> AcquireGitLabOAuthSession(const std::string& host, const FlowDeps& deps = {});

// A new access token for gitea and forgejo; user ":" password for every other kind.
Result<std::string> ExchangePasswordForToken(const std::string& platform, const std::string& host,
                                             const std::string& user, const std::string& password,
                                             const FlowDeps& deps = {});

// The page where a user creates a token on host.
std::string TokenGenerationURL(std::string_view platform, std::string_view host);

// Starts xdg-open with url without waiting for it.
Error OpenURL(const std::string& url);

// The GitHub OAuth application's client identifier: ZIL_GITHUB_OAUTH_CLIENT_ID (trimmed) when set,
// else the built-in one.
std::string GitHubOAuthClientID(const config::DiscoveryDeps& deps = {});

}  // namespace zil::authflow
