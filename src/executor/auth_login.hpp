#pragma once

// Recording a forge account: the login executor, token and password checks, and the rule that
// picks the host and platform a login is for.

#include <functional>
#include <string>
#include <string_view>

#include "detect/remotes.hpp"
#include "executor/auth_git.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace zil::executor {

// The outside world of a login; empty entries use the real one.
struct LoginDeps {
    GitAuthDeps git{};  // the store, the environment, git (the credential sync)
    // Sends a validation request; empty: an HTTP client with a 10-second timeout.
    std::function<Result<http::Response>(const Context& ctx, const http::Request& req)> send{};
    std::function<Result<std::vector<detect::RemoteInfo>>()> parseRemotes{};  // empty: `git remote -v`, 30 s
    std::function<std::string(const std::string& host)> probe{};              // empty: the network probe, 3 s
};

// Stores token for user on host (the platform's public host when empty) in the store in use (the
// plaintext file or the SSH-key encrypted file, merged with what it holds) and offers it to Git. Fails with "token is
// required", "failed to validate auth config: %w", "failed to load auth config: %w" or "failed to save auth config:
// %w"; a failed Git sync is only a warning. Returns the path of the file written.
Result<std::string> ExecuteLoginWithoutKeyring(std::string host, const std::string& platform, const std::string& user,
                                               const std::string& token, const LoginDeps& deps = {});

// The token's format for the platform, then a current-user request to the forge.
Error validateToken(const std::string& platform, const std::string& host, const std::string& token,
                    const LoginDeps& deps = {});
Error validateTokenFormat(std::string_view platform, std::string_view token);
Error validateTokenAPI(const std::string& platform, const std::string& host, const std::string& token,
                       const LoginDeps& deps = {});

// User name and password against a Gitea or Forgejo host's current-user endpoint.
Error validatePassword(const std::string& platform, const std::string& host, const std::string& user,
                       const std::string& password, const LoginDeps& deps = {});

struct LoginTarget {
    std::string Host;
    std::string Platform;
};

// The host and platform of a login: a given host's platform from the rules or a probe, else the
// working copy's remote, else the public GitHub host.
Result<LoginTarget> resolveLoginTarget(const std::string& host, const LoginDeps& deps = {});

// The public host of a platform kind (github's for an unknown or empty one).
std::string DefaultHostFor(std::string_view platform);

// The plaintext auth file a save writes: the legacy file when it exists, else the primary one.
Result<std::string> plaintextAuthPathInUse(const config::ConfigDeps& dirs = {});

}  // namespace zil::executor
