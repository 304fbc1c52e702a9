#pragma once

// Git credential integration: zil as Git's credential helper, the set-up of Git's configuration,
// pushing an account into Git's credential storage and the diagnosis of all this.

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/auth_config.hpp"
#include "config/auth_deps.hpp"
#include "config/current_repo.hpp"
#include "config/discovery_deps.hpp"
#include "gitcred/credential.hpp"
#include "gitcred/fill.hpp"
#include "gitcred/request.hpp"
#include "util/context.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::executor {

// The outside world of the Git integration; empty entries use the real one.
struct GitAuthDeps {
    config::AuthDeps auth{};            // the auth store's files and keyring (and the directories)
    config::DiscoveryDeps discovery{};  // environment, git/gh/glab/tea runs, PATH, working directory
    std::function<Result<std::string>()> executablePath{};  // empty: the running program's
    std::function<Result<config::CurrentRepository>()> detectCurrentRepository{};  // empty: from `git remote -v`
    std::ostream* warnings = nullptr;                       // null: the process logger
};

// Answers one request of Git's credential-helper protocol read from in: "get" writes
// "username=..\npassword=..\n" to out (nothing when zil has no credential for the host, or the
// protocol is not https, or http to a loopback host), "store" records the account, "erase" does
// nothing. Without an operation the request decides: "store" when it carries a password.
Error ExecuteGitCredentialHelper(std::string_view operation, std::istream& in, std::ostream& out,
                                 const GitAuthDeps& deps = {});

// The credential for a "get": the requested user, the working copy's pin, the active or only
// account, the host's default entry, then the forges' own CLIs and variables. Fails with
// ErrMultipleAccounts or "no zil credentials configured for %s".
Result<gitcred::Credential> resolveGitCredential(const config::AuthConfig& store,
                                                 const gitcred::GitCredentialRequest& req,
                                                 const GitAuthDeps& deps = {});

// Installs zil (provider "zil" or empty) or Git Credential Manager ("gcm", with an optional
// credential store) as Git's HTTPS credential helper in the global configuration.
Error ExecuteSetupGit(std::string_view provider, std::string_view credentialStore, const GitAuthDeps& deps = {});

// Checks that Git Credential Manager can use the credential store.
Error validateCredentialStore(std::string_view store, const GitAuthDeps& deps = {});

// The host, user and secret a sync is about.
struct GitSyncTarget {
    std::string Host{};
    std::string User{};
    Secret Token{};
};

// Fills host and user from the pin of repoKey, the active, only or externally known account, and
// finds the secret in the store, Git or the forges' CLIs.
Result<GitSyncTarget> resolveGitSyncTarget(const config::AuthConfig& store, std::string_view host,
                                           std::string_view account, std::string_view repoKey,
                                           const GitAuthDeps& deps = {});

// Makes sure Git asks zil for host, then hands user and secret to Git (`git credential approve`)
// and records the username globally or, with repoLocal, in the working copy.
Error syncGitCredential(std::string_view host, std::string_view user, const Secret& secret, bool repoLocal,
                        const GitAuthDeps& deps = {});

// Loads the store (plaintext file only), resolves the target and syncs it into Git.
Error ExecuteSyncGitWithoutKeyring(std::string_view host, std::string_view account, std::string_view repoKey,
                                   const GitAuthDeps& deps = {});

// What `zil auth doctor` reports.
struct GitAuthDoctorResult {
    std::string Helper{};           // the global credential.helper values, one per line
    std::string CredentialStore{};  // credential.credentialStore
    bool GCMInstalled = false;
    std::string SelectedHost{};
    std::string SelectedUser{};
    bool GitCredentialPresent = false;
    std::string GitCredential{};  // what Git hands out, password masked (Credential::Display)
    std::vector<std::string> ZILHelperIssues{};
};

// Gathers the doctor's report for host and account (the store loaded from the plaintext file).
Result<GitAuthDoctorResult> ExecuteGitAuthDoctorWithoutKeyring(std::string_view host, std::string_view account,
                                                               std::string_view repoKey,
                                                               const GitAuthDeps& deps = {});

// The global credential.helper values (empty when none is set).
Result<std::vector<std::string>> globalCredentialHelpers(const GitAuthDeps& deps = {});

// The user a forge's own CLI or variables know for host: gh, glab, a single tea login, or
// "BITBUCKET_TOKEN" when a Bitbucket variable holds a token; "" when none.
std::string externalUserFor(std::string_view platform, std::string_view host, const GitAuthDeps& deps = {});

// The token the forges' own CLIs or variables hold for user on host. A variable counts only where
// app::EnvironmentVariableAllowed lets it go (store, when given, tells which hosts have logins).
// Fails with "no external token for %s on %s", or a ControlCharactersError naming the source.
Result<std::string> externalTokenFor(std::string_view platform, std::string_view host, std::string_view user,
                                     const GitAuthDeps& deps = {}, const config::AuthConfig* store = nullptr);

// The platform kind of host for the external sources: the full resolution, then the host name.
std::string platformForExternalSources(const config::AuthConfig& store, std::string_view host,
                                       const GitAuthDeps& deps = {});

// The Fill/Approve collaborators derived from deps.
gitcred::FillDeps gitClientDeps(const GitAuthDeps& deps);

}  // namespace zil::executor
