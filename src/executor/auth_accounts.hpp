#pragma once

// The account commands: logging out, switching the active account or a repository's account,
// the status of every stored account, and the discovery of accounts other tools hold (the
// forges' CLIs, token variables, Git's credential helpers), each checked against its forge.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/auth_config.hpp"
#include "detect/remotes.hpp"
#include "executor/auth_git.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::executor {

// Checks that token is accepted on host and, when expectedUser is given, that it belongs to that
// user. Null when authorized.
using AccountProbe = std::function<Error(const std::string& host, const std::string& expectedUser, const Secret& token,
                                         const std::string& platform)>;

// The outside world of the account commands; empty entries use the real one.
struct AccountDeps {
    GitAuthDeps git{};                        // the store, the environment, git, gh/glab/tea
    AccountProbe probe{};                     // empty: ProbeAccountAuthorization
    detect::ParseRemotesFunc parseRemotes{};  // empty: `git remote -v` within 30 s
    // The platform kind of a host with the store and configuration; empty: the full resolution
    // (which may probe the host), then the host-name rules.
    std::function<std::string(const config::AuthConfig& store, const std::string& host)> platformOfHost{};
    size_t maxConcurrentProbes = 8;  // probes of status and accounts run this many at a time
};

// Asks the forge of platform on host who token belongs to (its user endpoint), within 10 seconds,
// the same way on every kind: the login it answers. Fails with "missing token", "unknown platform
// for %s" or the adapter's error (a refused token, a forge that did not answer).
Result<std::string> TokenOwner(std::string_view host, const Secret& token, std::string_view platform,
                               const GitAuthDeps& deps = {});
// TokenOwner, and the owner must be expectedUser when that is given (compared without case;
// Bitbucket's answer names a nickname, which need not be the user name stored with an app
// password, so only the forge's acceptance counts there): "authorized as %s, not %s".
Error ProbeAccountAuthorization(std::string_view host, std::string_view expectedUser, const Secret& token,
                                std::string_view platform, const GitAuthDeps& deps = {});

// Whether a probe failure means the forge could not be reached (deadline, DNS, refused or
// unreachable network, timeouts) rather than a refused credential.
bool IsProbeUnreachable(const Error& err);

// Runs fn(0..count-1), at most limit at a time (one at a time when threads cannot be started);
// returns when every call has returned.
void RunBounded(size_t count, size_t limit, const std::function<void(size_t)>& fn);

// ---- logout ----

struct LogoutResult {
    std::vector<std::string> Hosts{};                              // the hosts whose entries went
    std::vector<std::pair<std::string, std::string>> Accounts{};   // (host, user) removed; "" for no user name
    std::vector<std::pair<std::string, std::string>> GitErased{};  // (host, user) erased from Git too
};

// Removes every account (all), the accounts of host, or those of the only host of platform (the
// platform's public host when the store has none); with account, only that account of the host.
// Then asks Git's credential helpers to forget the removed users' credentials (failures there are
// warnings). Fails with ErrRequired for "platform", "multiple hosts are configured for %s. Use
// --host to choose one: %s", "not logged in to %s" when nothing is stored for the host (or for any
// host, with all), "no account %q for %s; accounts: %s", "failed to load auth config: %w" or
// "failed to save auth config: %w".
Result<LogoutResult> ExecuteLogoutWithoutKeyring(std::string_view host, std::string_view platform, bool all,
                                                 const AccountDeps& deps = {}, std::string_view account = {});
// What ExecuteLogoutWithoutKeyring would remove (Hosts and Accounts), with its errors, changing
// nothing: for the confirmation, which names the accounts.
Result<LogoutResult> PlanLogoutWithoutKeyring(std::string_view host, std::string_view platform, bool all,
                                              const AccountDeps& deps = {}, std::string_view account = {});

// The hosts of store entries whose platform is platform (or, for entries without any platform,
// whose host is platform's public host), in store order.
std::vector<std::string> resolveHostsForPlatform(const config::AuthConfig& store, std::string_view platform,
                                                 const AccountDeps& deps = {});

// ---- switch ----

// Makes user the active account of host, or with repoKey ("owner/repo") pins that repository to
// user; the user's token (stored, or from the forges' CLIs and variables) must pass the probe.
// Then hands the credential to Git (a failure there is a warning). Fails with
// "invalid repo format, expected owner/repo, got: %s", ErrNotConfigured, "account %q on %s is
// not authorized: %w", or the store's load, validation and save errors.
Error ExecuteSwitchAccountWithoutKeyring(std::string_view host, std::string_view user, std::string_view repoKey,
                                         const AccountDeps& deps = {});

// ---- status ----

struct AuthStatusEntry {
    std::string Host{};
    std::string Key{};  // the store's entry key; empty for the credential-helper entry
    config::HostAuth Auth{};
    std::string Source{};
    std::string Repo{};  // a repository pinned to this account
    bool IsActive = false;
    bool Authorized = false;
    std::string AuthError{};
    bool AuthProbeUnavailable = false;
    bool IsCredentialHelper = false;  // the pseudo-account of a token-capable Git credential helper
};

struct DetectedRepoInfo {
    std::string Owner{};
    std::string Repo{};
    std::string AuthType{};
};

struct AuthStatusResult {
    std::vector<AuthStatusEntry> Entries{};
    std::optional<DetectedRepoInfo> DetectedRepo{};
};

// Every stored account (after a token-capable Git credential helper's pseudo-account), each
// probed (concurrently, results in store order), and the working copy's repository.
Result<AuthStatusResult> ExecuteAuthStatusWithoutKeyring(const AccountDeps& deps = {});

// ---- discovery ----

// One discovered account under a host.
struct AuthAccountInfo {
    std::string User{};
    bool Active = false;
    std::string Source{};  // "zil-file" (or the entry's own), "gh CLI", "env:GITHUB_TOKEN", "git credential", ...
    bool Authorized = false;
    std::string AuthError{};
};

// Host -> accounts, hosts in ascending order.
using DetectedAccounts = std::map<std::string, std::vector<AuthAccountInfo>>;

// The hosts where platform's accounts may live: its public host, the hosts its CLI and variables
// name, store entries and configured platforms of that kind; only hostFilter when one is given.
std::vector<std::string> candidateHostsForPlatform(std::string_view platform, std::string_view hostFilter,
                                                   const AccountDeps& deps = {});

// The store's accounts (only hostFilter's when given).
void addStoreAccounts(DetectedAccounts& table, const config::AuthConfig& store, std::string_view hostFilter);
// Accounts of gh, glab, tea and the Bitbucket variables on their candidate hosts.
void detectCLIAccounts(DetectedAccounts& table, std::string_view hostFilter, const AccountDeps& deps = {});
// GITHUB_TOKEN, GH_TOKEN, GITLAB_TOKEN and BITBUCKET_TOKEN on their platform's candidate hosts.
void detectEnvAccounts(DetectedAccounts& table, std::string_view hostFilter, const AccountDeps& deps = {});
// What Git's credential helpers hold for the working copy's remote hosts.
void detectGitCredentialAccounts(DetectedAccounts& table, std::string_view hostFilter, const AccountDeps& deps = {});
// The store's and the CLIs' accounts.
DetectedAccounts buildDetectedHostAccounts(const config::AuthConfig& store, std::string_view hostFilter,
                                           const AccountDeps& deps = {});
// Every source: store, CLIs, variables and Git.
DetectedAccounts discoverAllAccounts(const config::AuthConfig& store, std::string_view hostFilter,
                                     const AccountDeps& deps = {});
// Probes every account with the token of its source (concurrently) and records the outcome.
void validateDetectedAccounts(const config::AuthConfig& store, DetectedAccounts& table, const AccountDeps& deps = {});

// Loads the store, discovers every account (hostFilter only when given) and probes them.
Result<DetectedAccounts> ExecuteListAccountsWithoutKeyring(std::string_view hostFilter, const AccountDeps& deps = {});

// The platform kind of host for the account commands: the recorded or resolved kind, then the
// host-name rules.
std::string accountPlatformOfHost(const config::AuthConfig& store, const std::string& host,
                                  const AccountDeps& deps = {});

}  // namespace zil::executor
