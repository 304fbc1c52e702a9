/*
 * Makes zil a Git credential helper, passes stored tokens to Git and reports how that setup
 * stands. Setup rewrites helper entries in the global Git configuration by running `git config`.
 * Sync and doctor both load the auth store without the keyring and let resolveGitSyncTarget settle
 * host, user and token; sync then writes to Git, while doctor compares what Git holds with what
 * setup would write. Nothing is kept in memory between calls.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/auth_store.hpp"
#include "config/normalize_host.hpp"
#include "executor/auth_git.hpp"
#include "gitcred/approve.hpp"
#include "gitcred/helper_value.hpp"
#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

std::string trimmed(std::string_view s) { return std::string(config::trimSpace(s)); }

// Runs git with args and the credential environment; the result whatever the exit status.
Result<ProcessResult> git(const GitAuthDeps& deps, std::vector<std::string> args) {
    ProcessOptions opts;
    opts.argv = {"git"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.extraEnv = gitcred::CredentialEnvironment();
    return config::discoveryRun(deps.discovery, Context::Background(), opts);
}

// Runs git and turns a non-zero exit into an error carrying Git's standard error.
Error gitChecked(const GitAuthDeps& deps, std::vector<std::string> args) {
    auto res = git(deps, std::move(args));
    if (!res) {
        return res.error();
    }
    if (res->exitCode != 0) {
        std::string err = trimmed(res->err);
        return err.empty() ? Errorf("exit status %d", res->exitCode) : Errorf("exit status %d: %s", res->exitCode, err);
    }
    return {};
}

// The credential.helper value for the running executable, or for the path deps supplies. Setup and
// sync write it and the doctor compares against it, so they agree on what a current entry is.
Result<std::string> helperValue(const GitAuthDeps& deps) {
    auto exe = deps.executablePath ? deps.executablePath() : gitcred::CurrentExecutablePath();
    if (!exe) {
        return Wrapf("failed to determine zil executable path: %w", exe.error());
    }
    // The value goes into the user's global configuration and would outlive the test run.
    if (gitcred::IsTestBinaryPath(*exe)) {
        return NewError("cannot configure test binary as git credential helper");
    }
    return gitcred::HelperValue(*exe);
}

// --fixed-value makes Git compare value literally; without it the value is read as a regular
// expression, and the dots or brackets of a path could match other entries or none.
Error unsetValue(const GitAuthDeps& deps, const std::string& key, const std::string& value) {
    return gitChecked(deps, {"config", "--global", "--fixed-value", "--unset-all", key, value});
}

Error removeStaleHostHelpers(const GitAuthDeps& deps) {
    auto res = git(deps, {"config", "--global", "--get-regexp", "^credential\\..*\\.helper$"});
    if (!res) {
        return res.error();
    }
    if (res->exitCode == 1) {
        return {};  // no host-specific helper at all
    }
    if (res->exitCode != 0) {
        return Errorf("exit status %d: %s", res->exitCode, trimmed(res->err));
    }
    std::string_view text = res->out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // The first space ends the key, and the rest, further spaces included, is the value:
        // "credential.URL.helper !zil a b" yields "!zil a b". A line without a space has no value
        // and is passed over.
        auto sp = line.find(' ');
        if (sp == std::string_view::npos) {
            continue;
        }
        std::string key(line.substr(0, sp));
        std::string value(line.substr(sp + 1));
        // Helpers of other programs for the same host stay. An up-to-date zil entry goes too; the
        // next sync for that host writes it again.
        if (key.starts_with("credential.") && key != "credential.helper" && key.ends_with(".helper") &&
            gitcred::IsZilHelper(value)) {
            if (Error e = unsetValue(deps, key, value)) {
                return e;
            }
        }
    }
    return {};
}

// Works on a list read beforehand. The first failure ends it, and entries removed by then stay
// removed.
Error removeGlobalHelpers(const GitAuthDeps& deps, const std::function<bool(const std::string&)>& remove) {
    auto helpers = globalCredentialHelpers(deps);
    if (!helpers) {
        return helpers.error();
    }
    for (const auto& value : *helpers) {
        if (remove(value)) {
            if (Error e = unsetValue(deps, "credential.helper", value)) {
                return e;
            }
        }
    }
    return {};
}

// The secret split into the Git username and password: "user:password" unless it is a
// "token ..." value; a given user wins over the one in the secret.
std::pair<std::string, std::string> splitSecret(std::string_view user, const std::string& secret) {
    // The first colon splits: "alice:p:q" becomes "alice" and "p:q", or "bob" and "p:q" when bob
    // is given. "token a:b" stays whole as the password, and a secret with no colon leaves the
    // user as given, perhaps empty.
    auto colon = secret.find(':');
    if (colon != std::string::npos && !secret.starts_with("token ")) {
        return {user.empty() ? secret.substr(0, colon) : std::string(user), secret.substr(colon + 1)};
    }
    return {std::string(user), secret};
}

void warn(const GitAuthDeps& deps, std::string_view msg, const Error& err) {
    if (deps.warnings) {
        *deps.warnings << msg << ": " << err.text() << "\n";
    } else {
        logger::Warn(msg, "error", err.text());
    }
}

}  // namespace

// Lists the global helpers in Git's order; entries in the system or repository configuration do
// not show up. Values end in NUL rather than a newline, so one holding a newline stays whole.
// Empty values are kept: the output a, NUL, NUL gives "a" and "".
Result<std::vector<std::string>> globalCredentialHelpers(const GitAuthDeps& deps) {
    auto res = git(deps, {"config", "--global", "--null", "--get-all", "credential.helper"});
    if (!res) {
        return res.error();
    }
    // Git exits with 1 when the key is not set, which here means no helpers and not a failure.
    if (res->exitCode == 1) {
        return std::vector<std::string>{};
    }
    if (res->exitCode != 0) {
        return Errorf("exit status %d: %s", res->exitCode, trimmed(res->err));
    }
    std::vector<std::string> values;
    std::string_view text = res->out;
    while (!text.empty()) {
        auto nul = text.find('\0');
        values.emplace_back(text.substr(0, nul));
        text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    }
    return values;
}

// Four stores are accepted by name alone; gpg also needs its programs and an initialized password
// store. An empty name is unsupported, so ExecuteSetupGit skips the call when no store was given.
Error validateCredentialStore(std::string_view store, const GitAuthDeps& deps) {
    if (store == "none" || store == "cache" || store == "plaintext" || store == "secretservice") {
        return {};
    }
    if (store == "gpg") {
        if (!config::discoveryOnPath(deps.discovery, "gpg")) {
            return NewError("credential store gpg requires gpg to be installed");
        }
        if (!config::discoveryOnPath(deps.discovery, "pass")) {
            return NewError("credential store gpg requires pass to be installed and initialized");
        }
        ProcessOptions opts{.argv = {"pass", "ls"}};
        auto res = config::discoveryRun(deps.discovery, Context::Background(), opts);
        if (!res || res->exitCode != 0) {
            return NewError("credential store gpg requires pass to be initialized. Run 'pass init <gpg-key-id>'");
        }
        return {};
    }
    return Errorf("unsupported credential store: %s", store);
}

// Two routes: "gcm" hands the work to git-credential-manager, while "zil" or an empty provider
// installs this executable. credentialStore is read on the gcm route alone. Nothing is rolled
// back, so an error midway leaves the earlier changes in place.
Error ExecuteSetupGit(std::string_view provider, std::string_view credentialStore, const GitAuthDeps& deps) {
    if (provider == "gcm") {
        if (!config::discoveryOnPath(deps.discovery, "git-credential-manager")) {
            return NewError("git-credential-manager is not installed");
        }
        // Checked before the manager runs, so an unusable store name leaves the configuration
        // untouched.
        if (!credentialStore.empty()) {
            if (Error e = validateCredentialStore(credentialStore, deps)) {
                return e;
            }
        }
        ProcessOptions opts{.argv = {"git-credential-manager", "configure"}, .extraEnv = gitcred::CredentialEnvironment()};
        auto res = config::discoveryRun(deps.discovery, Context::Background(), opts);
        if (!res) {
            return Wrapf("failed to configure git credential manager: %w", res.error());
        }
        if (res->exitCode != 0) {
            return Wrapf("failed to configure git credential manager: %w",
                         Errorf("exit status %d: %s", res->exitCode, trimmed(res->err)));
        }
        if (!credentialStore.empty()) {
            if (Error e = gitChecked(deps, {"config", "--global", "credential.credentialStore", std::string(credentialStore)})) {
                return Wrapf("failed to set credential store: %w", e);
            }
        }
        return {};
    }
    if (!provider.empty() && provider != "zil") {
        return Errorf("unsupported git credential provider: %s", provider);
    }
    // Worked out before any removal: if the executable path cannot be had, the helpers now
    // configured stay.
    auto value = helperValue(deps);
    if (!value) {
        return value.error();
    }
    if (Error e = removeStaleHostHelpers(deps)) {
        return Wrapf("failed to clean up stale host-specific zil credential helpers: %w", e);
    }
    // The --add below appends without looking for an equal entry; with the old zil entry gone
    // first, a second setup ends with one zil helper and not two.
    if (Error e = removeGlobalHelpers(deps, [](const std::string& v) { return gitcred::IsZilHelper(v); })) {
        return Wrapf("failed to clean up stale global zil credential helpers: %w", e);
    }
    const bool macOS = config::discoveryIsMacOS(deps.discovery);
    if (Error e = removeGlobalHelpers(deps, [macOS](const std::string& v) { return gitcred::IsIncompatibleHelper(v, macOS); })) {
        return Wrapf("failed to clean up incompatible git credential helpers: %w", e);
    }
    // --add keeps the helpers of other programs, which --replace-all would delete, and puts zil
    // after them.
    if (Error e = gitChecked(deps, {"config", "--global", "--add", "credential.helper", *value})) {
        return Wrapf("failed to configure zil as git credential helper: %w", e);
    }
    return {};
}

// Installs the host's helper, offers the credential to Git, then records the username. Trouble
// with the helper is a warning, since another helper may still take the credential; the later
// steps return their errors. An empty secret is a success that changes nothing.
Error syncGitCredential(std::string_view host, std::string_view user, const Secret& secret, bool repoLocal,
                        const GitAuthDeps& deps) {
    if (secret.empty()) {
        return {};
    }
    auto value = helperValue(deps);
    Error helperErr = value.error();
    if (!helperErr) {
        if (Error e = gitChecked(deps, {"config", "--global", "--replace-all",
                                        "credential.https://" + std::string(host) + ".helper", *value})) {
            helperErr = Wrapf("failed to configure host-specific zil credential helper: %w", e);
        }
    }
    if (helperErr) {
        warn(deps, "zil git credential helper auto-configuration failed", helperErr);
    }
    auto [gitUser, password] = splitSecret(user, secret.reveal());
    Secret pw(std::move(password));
    auto fillDeps = gitClientDeps(deps);
    if (Error e = gitcred::Approve(Context::Background().WithTimeout(std::chrono::seconds(5)), host, "https", gitUser,
                                   pw, fillDeps)) {
        return Wrapf("failed to sync credential to git: %w", e);
    }
    // A repository sync writes the username at repository level, which leaves other repositories
    // on the same host with theirs. Without a name, from the caller or the secret, there is
    // nothing to record.
    if (!gitUser.empty()) {
        if (repoLocal) {
            if (Error e = gitcred::ConfigureLocalUsername(host, gitUser, fillDeps)) {
                return Wrapf("failed to configure repo-local credential username: %w", e);
            }
        } else if (Error e = gitcred::ConfigureGlobalUsername(host, gitUser, fillDeps)) {
            return Wrapf("failed to configure global credential username: %w", e);
        }
    }
    return {};
}

// Settles host, then user, then token. The user comes from the argument, the repository's pin, the
// active account, a sole stored account or an external source, in that order. The token comes from
// the store, then external sources, then Git. Success means that host, user and token are all
// non-empty.
Result<GitSyncTarget> resolveGitSyncTarget(const config::AuthConfig& store, std::string_view hostIn,
                                           std::string_view account, std::string_view repoKey,
                                           const GitAuthDeps& deps) {
    std::string host = config::NormalizeHost(hostIn);
    std::string user(account);
    if (!repoKey.empty()) {
        if (auto pin = store.GetRepoAuth(repoKey)) {
            if (host.empty()) {
                host = pin->Host;
            }
            if (user.empty()) {
                user = pin->User;
            }
        }
    }
    if (host.empty()) {
        return NewError("host is required. Use --host or --repo");
    }
    std::string platform;
    if (user.empty()) {
        user = store.GetActiveAccount(host).value_or("");
    }
    if (user.empty()) {
        // One stored account is unambiguous. With "alice" and "bob" and no active account, user
        // stays empty and the external lookup below gets its turn.
        auto users = store.ListUsersForHost(host);
        if (users.size() == 1) {
            user = users[0];
        }
    }
    if (user.empty()) {
        platform = platformForExternalSources(store, host, deps);
        user = externalUserFor(platform, host, deps);
    }
    if (user.empty()) {
        return Errorf("multiple or no accounts found for %s. Use --account", host);
    }
    GitSyncTarget target{host, user, {}};
    // An account stored with an empty token counts as having none, so the search goes on.
    if (auto token = store.GetTokenForUser(host, user); token && !token->empty()) {
        target.Token = Secret(std::move(*token));
        return target;
    }
    auto fill = [&]() -> bool {
        auto cred = gitcred::Fill(Context::Background().WithTimeout(std::chrono::seconds(30)), host, "https", user,
                                  gitClientDeps(deps));
        if (cred && !cred->Password.empty()) {
            target.Token = cred->Password;
            return true;
        }
        return false;
    };
    // The test is on account, not user: a name from the pin or the store still allows external
    // tokens, while one the caller gave is looked up in the store and Git alone.
    if (account.empty()) {
        if (platform.empty()) {
            platform = platformForExternalSources(store, host, deps);
        }
        if (auto t = externalTokenFor(platform, host, user, deps, &store); t && !t->empty()) {
            target.Token = Secret(std::move(*t));
            return target;
        }
    }
    if (fill()) {
        return target;
    }
    return Errorf("account %q is not configured for %s", user, host);
}

// A non-empty repoKey does two things: it brings in the pin and makes the username
// repository-local.
Error ExecuteSyncGitWithoutKeyring(std::string_view host, std::string_view account, std::string_view repoKey,
                                   const GitAuthDeps& deps) {
    auto store = config::LoadAuthWithoutKeyring(deps.auth);
    if (!store) {
        return Wrapf("failed to load auth config: %w", store.error());
    }
    auto target = resolveGitSyncTarget(*store, host, account, repoKey, deps);
    if (!target) {
        return target.error();
    }
    return syncGitCredential(target->Host, target->User, target->Token, !repoKey.empty(), deps);
}

// Fails when the store cannot be loaded or no account with a token is found. Later trouble, such
// as Git failing to list helpers, leaves its field empty or false, so the rest of the report still
// appears.
Result<GitAuthDoctorResult> ExecuteGitAuthDoctorWithoutKeyring(std::string_view host, std::string_view account,
                                                               std::string_view repoKey, const GitAuthDeps& deps) {
    auto store = config::LoadAuthWithoutKeyring(deps.auth);
    if (!store) {
        return Wrapf("failed to load auth config: %w", store.error());
    }
    auto target = resolveGitSyncTarget(*store, host, account, repoKey, deps);
    if (!target) {
        return target.error();
    }
    GitAuthDoctorResult result;
    result.SelectedHost = target->Host;
    result.SelectedUser = target->User;
    auto helpers = globalCredentialHelpers(deps);
    std::vector<std::string> values = helpers ? *helpers : std::vector<std::string>{};
    for (size_t i = 0; i < values.size(); ++i) {
        result.Helper += (i ? "\n" : "") + values[i];
    }
    if (auto res = git(deps, {"config", "--global", "--get", "credential.credentialStore"}); res && res->exitCode == 0) {
        result.CredentialStore = trimmed(res->out);
    }
    result.GCMInstalled = config::discoveryOnPath(deps.discovery, "git-credential-manager");
    auto expected = helperValue(deps);
    const bool macOS = config::discoveryIsMacOS(deps.discovery);
    for (const auto& v : values) {
        if (gitcred::IsIncompatibleHelper(v, macOS)) {
            result.ZILHelperIssues.push_back(
                Sprintf("credential helper %q is only valid on macOS; run `zil auth setup-git` to remove it",
                        gitcred::CollapseSpace(v)));
            continue;
        }
        if (!gitcred::IsZilHelper(v)) {
            continue;
        }
        // The comparison is exact, so a changed path or argument is enough. When expected itself
        // failed, no entry can match and each zil helper is reported.
        if (!expected || v != *expected) {
            result.ZILHelperIssues.push_back("stale zil credential helper: " + gitcred::CollapseSpace(v));
        }
        // Independent of the check above: a helper whose executable was moved can be listed twice,
        // as stale and as missing. With ec, a path that cannot be examined counts as missing
        // instead of throwing.
        if (auto path = gitcred::HelperExecutablePath(v)) {
            std::error_code ec;
            if (!std::filesystem::exists(*path, ec)) {
                result.ZILHelperIssues.push_back("zil credential helper path does not exist: " + *path);
            }
        }
    }
    if (!result.SelectedHost.empty()) {
        auto cred = gitcred::Fill(Context::Background(), result.SelectedHost, "https", result.SelectedUser,
                                  gitClientDeps(deps));
        result.GitCredentialPresent = cred && !cred->Password.empty();
        if (result.GitCredentialPresent) {
            result.GitCredential = cred->Display();
        }
    }
    return result;
}

}  // namespace zil::executor
