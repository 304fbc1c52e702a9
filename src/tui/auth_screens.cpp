/*
 * Runs one auth screen per action name: RunAuthAction picks the screen function, which asks
 * through Prompts where it needs answers, calls config and executor operations, and hands back
 * text or an empty result. The Git screens share one step that picks a host and user, and guided
 * setup chains storage, login, Git setup and doctor in that order. Rendering is kept apart from
 * gathering, so the summary and the account list are built from plain data. Nothing is remembered
 * here between calls; what lasts is in the auth store and the Git settings.
 */
#include "tui/auth_screens.hpp"

#include <algorithm>
#include <iostream>
#include <map>

#include "config/auth_file.hpp"
#include "config/auth_store.hpp"
#include "config/credential_helper.hpp"
#include "config/platform_routing.hpp"
#include "executor/auth_git.hpp"
#include "models/forge.hpp"
#include "secureauth/keyring.hpp"
#include "util/format.hpp"

namespace zil::tui {
namespace {

// Each name here needs a matching branch in RunAuthAction, because the command executor asks
// isAuthAction whether an action is known; a name without a branch would run as an empty success.
constexpr std::string_view kAuthActions[] = {"auth_home", "setup",          "doctor",       "switch",
                                             "login",     "logout",         "accounts",     "setup_git",
                                             "sync_git",  "storage_status", "storage_setup"};

std::ostream& screenOut(const AuthScreenDeps& deps) {
    return deps.out ? *deps.out : std::cout;
}

std::optional<std::string> envOf(const AuthScreenDeps& deps, const std::string& name) {
    const auto& getenv = deps.accounts.git.discovery.getenv;
    if (getenv) {
        return getenv(name);
    }
    // Unset and empty stay distinct: a null pointer gives nullopt, a variable set to nothing gives
    // an empty string. The value is copied because a later change to the environment may
    // invalidate the pointer.
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string(v);
}

std::string trimmed(std::string_view s) {
    // Example: for a space, then ab, then a line feed, b is 1 and e is 2, so substr(1, 2) gives
    // ab. Blank input has no b and returns early, which also guarantees that e is found below.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// ---- auth home ----

Result<output::ResultValue> authHome(const AuthScreenDeps& deps) {
    authHomeSnapshot snap;
    // A failed status ends the screen. A failed storage lookup is kept as text instead, so the
    // summary can still be shown with that problem in it.
    auto status = executor::ExecuteAuthStatusWithoutKeyring(deps.accounts);
    if (!status) {
        return status.error();
    }
    for (auto& e : status->Entries) {
        // The credential helper is not an account: counted as one, it could turn "none found" into
        // "1 configured". It is reported through snap.helper instead.
        if (e.IsCredentialHelper || e.Host == "credential-helper") {
            continue;
        }
        // Only a real refusal counts; an entry whose probe was unavailable is listed without a
        // warning. One authorized, one refused and one unprobed entry give warnings 1 and 3
        // entries.
        if (!e.Authorized && !e.AuthProbeUnavailable) {
            ++snap.warnings;
        }
        snap.entries.push_back(std::move(e));
    }
    snap.repo = status->DetectedRepo;
    if (auto type = config::DetectActiveStorageType(deps.accounts.git.auth)) {
        snap.storageType = *type;
    } else {
        snap.storageError = type.error().text();
    }
    snap.helper = config::DetectCredentialHelper(deps.accounts.git.discovery);
    return output::ResultValue(renderAuthHome(snap));
}

// ---- choosing a host and account for Git operations ----

struct GitAuthTarget {
    std::string host;
    std::string user;
};

// Hosts and their users from the store, the forges' CLIs and the token variables.
Result<GitAuthTarget> selectGitAuthTarget(const Prompts& prompts, const AuthScreenDeps& deps) {
    // Questions are asked only where there is a choice: a single host or a single user is taken
    // silently. A failed prompt becomes the error of the whole selection.
    auto store = config::LoadAuthWithoutKeyring(deps.accounts.git.auth);
    if (!store) {
        return store.error();
    }
    auto table = executor::buildDetectedHostAccounts(*store, "", deps.accounts);
    executor::detectEnvAccounts(table, "", deps.accounts);
    std::map<std::string, std::vector<std::string>> hosts;
    for (const auto& [host, accounts] : table) {
        // operator[] creates the host even when its account list is empty, so such a host still
        // counts and can be offered; whether it has a user is settled further down.
        auto& users = hosts[host];
        for (const auto& a : accounts) {
            users.push_back(a.User);
        }
    }
    if (hosts.empty()) {
        return NewError("no accounts found from zil storage, native CLIs, or environment");
    }
    std::string host = hosts.begin()->first;
    if (hosts.size() > 1) {
        auto chosen = prompts.AskForHostFromList(hosts);
        if (!chosen) {
            return chosen.error();
        }
        host = *chosen;
    }
    std::vector<std::string> users;
    auto add = [&users](const std::string& u) {
        if (!u.empty() && std::find(users.begin(), users.end(), u) == users.end()) {
            users.push_back(u);
        }
    };
    // Stored users go in before detected ones, and add drops empty names and repeats. A stored
    // list [a] and a detected list [b, a] give [a, b], so the user question is asked; if both hold
    // just a, it is skipped.
    for (const auto& u : store->ListUsersForHost(host)) {
        add(u);
    }
    for (const auto& u : hosts[host]) {
        add(u);
    }
    if (users.empty()) {
        return Errorf("no users for host %s", host);
    }
    std::string user = users.front();
    if (users.size() > 1) {
        auto chosen = prompts.AskForUserFromList(users);
        if (!chosen) {
            return chosen.error();
        }
        user = *chosen;
    }
    return GitAuthTarget{host, user};
}

// ---- account list ----

Result<output::ResultValue> accounts(const AuthScreenDeps& deps) {
    auto store = config::LoadAuthWithoutKeyring(deps.accounts.git.auth);
    if (!store) {
        return store.error();
    }
    auto table = executor::buildDetectedHostAccounts(*store, "", deps.accounts);
    // Token variables count on their platform's public host only.
    std::vector<std::pair<std::string, std::string_view>> variables;
    for (const auto& forge : models::Forges()) {
        for (auto name : forge.tokenVariables) {
            variables.emplace_back(name, forge.publicHost);
        }
    }
    for (const auto& [name, host] : variables) {
        auto value = envOf(deps, name);
        if (!value || trimmed(*value).empty()) {
            continue;
        }
        auto& list = table[std::string(host)];
        // The source string identifies a variable's account: if detection already listed it for
        // this host, no second row is added.
        const std::string source = std::string("env:") + name;
        if (std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.Source == source; })) {
            continue;
        }
        executor::AuthAccountInfo info;
        // A token alone gives no user name at this point, so the variable's name fills the user
        // column. The entry is active only if the host had no account before it: on an empty host
        // the first variable becomes active and the next one does not.
        info.User = name;
        info.Source = source;
        info.Active = list.empty();
        list.push_back(info);
    }
    // Validation comes after the variable entries are added, so that they are in the table it
    // works on, and before the copy below, which reads Authorized and AuthError.
    executor::validateDetectedAccounts(*store, table, deps.accounts);
    std::map<std::string, std::vector<tuiAccountInfo>> shown;
    for (const auto& [host, list] : table) {
        auto& out = shown[host];
        for (const auto& a : list) {
            out.push_back({a.User, a.Active, a.Source, a.Authorized, a.AuthError});
        }
    }
    return output::ResultValue(renderAccounts(shown));
}

// ---- add, remove, switch ----

Result<output::ResultValue> login(const Prompts& prompts, const AuthScreenDeps& deps) {
    auto platform = prompts.AskForPlatform();
    if (!platform) {
        return platform.error();
    }
    auto host = prompts.AskForHost(*platform);
    if (!host) {
        return host.error();
    }
    const auto& loginDeps = deps.login;
    // The three callbacks hold references into deps, and the UI built below refers to prompts and
    // the stream. These outlast this function's call, which is what the flow needs while it runs.
    auto validateToken = [&loginDeps](const std::string& p, const std::string& h, const std::string& t) {
        return executor::validateToken(p, h, t, loginDeps);
    };
    auto validatePassword = [&loginDeps](const std::string& p, const std::string& h, const std::string& u,
                                         const std::string& pw) {
        return executor::validatePassword(p, h, u, pw, loginDeps);
    };
    const auto& flow = deps.flow;
    auto exchange = [&flow](const std::string& p, const std::string& h, const std::string& u, const std::string& pw) {
        return authflow::ExchangePasswordForToken(p, h, u, pw, flow);
    };
    auto got = authflow::AcquireInteractive(*platform, *host, "", validateToken, validatePassword, exchange,
                                            tuiAuthUI(prompts, screenOut(deps)), deps.flow);
    if (!got) {
        return got.error();
    }
    std::string user = got->User;
    std::string token = got->Token;
    // The flow may return without a user or a token. What is missing is asked for here, before
    // anything is saved.
    if (user.empty()) {
        auto answer = prompts.AskForUserWithDefault("", true);
        if (!answer) {
            return answer.error();
        }
        user = *answer;
    }
    if (token.empty()) {
        auto answer = prompts.AskForToken();
        if (!answer) {
            return answer.error();
        }
        token = *answer;
    }
    auto saved = executor::ExecuteLoginWithoutKeyring(*host, *platform, user, token, deps.login);
    if (!saved) {
        return saved.error();
    }
    return output::ResultValue{};
}

Result<output::ResultValue> logout(const Prompts& prompts, const AuthScreenDeps& deps) {
    auto platform = prompts.AskForPlatform();
    if (!platform) {
        return platform.error();
    }
    auto store = config::LoadAuthWithoutKeyring(deps.accounts.git.auth);
    if (!store) {
        return store.error();
    }
    std::map<std::string, bool> hosts;
    for (const auto& [key, entry] : store->ListHosts()) {
        // A store key may carry a user in front of the host: u@h gives h, and a plain h stays as
        // it is. The map folds several users of one host into one entry, so two accounts on h do
        // not lead to a host question.
        const std::string host = key.find('@') == std::string::npos ? key : key.substr(key.find('@') + 1);
        std::string kind = executor::accountPlatformOfHost(*store, host, deps.accounts);
        // The kind worked out from the host wins; the platform recorded with the entry counts only
        // when that kind is unknown.
        if (kind == config::kPlatformUnknown) {
            kind = entry.Platform;
        }
        if (kind == *platform) {
            hosts[host] = true;
        }
    }
    Result<executor::LogoutResult> done = executor::LogoutResult{};
    if (hosts.size() > 1) {
        auto host = prompts.AskForHostFromList(hosts);
        if (!host) {
            return host.error();
        }
        done = executor::ExecuteLogoutWithoutKeyring(*host, "", false, deps.accounts);
    } else {
        // With one match or none, the choice is left to the logout operation, which gets the
        // platform and no host. Finding no match is therefore not an error here; the result of
        // that call decides.
        done = executor::ExecuteLogoutWithoutKeyring("", *platform, false, deps.accounts);
    }
    if (!done) {
        return done.error();
    }
    return output::ResultValue{};
}

Result<output::ResultValue> switchAccount(const Prompts& prompts, const AuthScreenDeps& deps) {
    auto target = selectGitAuthTarget(prompts, deps);
    if (!target) {
        return target.error();
    }
    if (Error err = executor::ExecuteSwitchAccountWithoutKeyring(target->host, target->user, "", deps.accounts)) {
        return err;
    }
    return output::ResultValue{};
}

// ---- Git ----

Result<std::string> doctorText(const Prompts& prompts, const AuthScreenDeps& deps) {
    // The repair runs before selectGitAuthTarget loads the store, so the selection comes after any
    // rewrite of the auth file. A failed repair ends the doctor without a report.
    auto repair = config::RepairPlaintextAuthFile(deps.accounts.git.auth.dirs);
    if (!repair) {
        return repair.error();
    }
    auto target = selectGitAuthTarget(prompts, deps);
    if (!target) {
        return target.error();
    }
    auto report = executor::ExecuteGitAuthDoctorWithoutKeyring(target->host, target->user, "", deps.accounts.git);
    if (!report) {
        return report.error();
    }
    std::string text = "Git Auth Doctor:\n\n";
    if (repair->Repaired) {
        text += Sprintf("  Repaired auth config: %s\n", repair->Path);
    }
    text += Sprintf("  Selected host: %s\n", report->SelectedHost);
    if (!report->SelectedUser.empty()) {
        text += Sprintf("  Selected user: %s\n", report->SelectedUser);
    }
    if (!report->Helper.empty()) {
        text += Sprintf("  Credential helper: %s\n", report->Helper);
    }
    for (const auto& issue : report->ZILHelperIssues) {
        text += Sprintf("  Warning: %s\n", issue);
    }
    if (!report->ZILHelperIssues.empty()) {
        text += "  Fix: use Auth Advanced > Git Push/Pull Setup to rewrite the zil credential helper path.\n";
    }
    if (!report->CredentialStore.empty()) {
        text += Sprintf("  Credential store: %s\n", report->CredentialStore);
    }
    text += Sprintf("  Git Credential Manager installed: %t\n", report->GCMInstalled);
    text += Sprintf("  Git credential present: %t\n", report->GitCredentialPresent);
    return text;
}

Result<std::string> setupGitText(const Prompts& prompts, const AuthScreenDeps& deps) {
    // Configuring the helper comes first and stands on its own. If no account can be selected
    // afterwards, the screen still succeeds and appends the reason to its text. A failed sync of a
    // selected account is an error, but nothing here undoes the helper configuration.
    if (Error err = executor::ExecuteSetupGit("zil", "", deps.accounts.git)) {
        return err;
    }
    std::string text =
        "✓ Git authentication configured to use ZIL\nGit will ask zil for HTTPS credentials automatically.";
    auto target = selectGitAuthTarget(prompts, deps);
    if (!target) {
        return text + "\nNo Git account synced: " + target.error().text();
    }
    if (Error err = executor::ExecuteSyncGitWithoutKeyring(target->host, target->user, "", deps.accounts.git)) {
        return err;
    }
    return text + Sprintf("\n✓ Synced %s on %s into Git credentials", target->user, target->host);
}

Result<std::string> syncGitText(const Prompts& prompts, const AuthScreenDeps& deps) {
    auto target = selectGitAuthTarget(prompts, deps);
    if (!target) {
        return target.error();
    }
    if (Error err = executor::ExecuteSyncGitWithoutKeyring(target->host, target->user, "", deps.accounts.git)) {
        return err;
    }
    return Sprintf("✓ Synced %s on %s into Git credentials\nGit helper refreshed for %s.", target->user, target->host,
                   target->host);
}

// ---- storage ----

bool inSSHSession(const AuthScreenDeps& deps) {
    // One of these variables with a non-blank value is enough to count as an SSH session.
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
        auto v = envOf(deps, name);
        if (v && !trimmed(*v).empty()) {
            return true;
        }
    }
    return false;
}

Result<std::string> storageSetupText(const Prompts& prompts, const AuthScreenDeps& deps) {
    const auto& authDeps = deps.accounts.git.auth;
    const bool keyring = authDeps.keyringAvailable ? authDeps.keyringAvailable() : secureauth::KeyringAvailable();
    // Without a keyring the user either agrees to install one, which ends the screen with the
    // retry message as an error, or declines and goes on to the key path. In guided setup that
    // error stops the sequence at step 1, before an account is added.
    if (!keyring) {
        auto install =
            prompts.AskForConfirm("Install a Linux system keyring first and retry setup? (Recommended)", true);
        if (!install) {
            return install.error();
        }
        if (*install) {
            return NewError(secureauth::LinuxKeyringRetryMessage("zil auth storage setup"));
        }
    }
    const bool ssh = inSSHSession(deps);
    // The keychain is offered only when a keyring is available and the shell is not an SSH
    // session. Declining is not a failure: control falls through to the private key question.
    if (keyring && !ssh) {
        auto useKeyring = prompts.AskForConfirm("Use system keychain for credential storage? (Recommended)", true);
        if (!useKeyring) {
            return useKeyring.error();
        }
        if (*useKeyring) {
            if (Error err = config::SetupKeyringStorage(authDeps)) {
                return err;
            }
            return std::string(
                "✓ System keychain storage has been configured\n"
                "Existing credentials were carried into the system keychain when present.");
        }
    }
    auto keyPath = prompts.AskForPrivateKeyPath();
    if (!keyPath) {
        return keyPath.error();
    }
    if (Error err = config::SetupSecureAuthStorage(*keyPath, authDeps)) {
        return err;
    }
    std::string text = ssh ? "System keychain access is being skipped for this SSH shell.\n" : "";
    return text +
           "✓ Encrypted zil auth storage has been configured\n"
           "Existing credentials were carried into SSH-encrypted storage when present.";
}

Result<std::string> guidedSetupText(const Prompts& prompts, const AuthScreenDeps& deps) {
    std::string text = "ZIL authentication setup\n\nStep 1/4: Configure credential storage\n";
    // The text is returned only at the end, so an error at any step hides the lines collected
    // before it. Nothing is rolled back either: after a failed sync the storage choice, the saved
    // account and the Git helper remain, and a new run starts again at step 1.
    auto storage = storageSetupText(prompts, deps);
    if (!storage) {
        return storage.error();
    }
    if (!storage->empty()) {
        text += *storage + "\n\n";
    }
    text += "Step 2/4: Add an account\n";
    if (auto added = login(prompts, deps); !added) {
        return added.error();
    }
    text += "✓ Account saved\n\nStep 3/4: Configure Git HTTPS authentication\n";
    if (Error err = executor::ExecuteSetupGit("zil", "", deps.accounts.git)) {
        return err;
    }
    // login returns no account, so the one to sync is selected afresh and may differ from the one
    // just added when several exist. A failed selection is an error here, in contrast to
    // setupGitText.
    auto target = selectGitAuthTarget(prompts, deps);
    if (!target) {
        return target.error();
    }
    if (Error err = executor::ExecuteSyncGitWithoutKeyring(target->host, target->user, "", deps.accounts.git)) {
        return err;
    }
    text += Sprintf("✓ Synced %s on %s into Git credentials\n\n", target->user, target->host);
    text += "Step 4/4: Verify authentication\n";
    // doctorText makes its own selection, so with several hosts or users the questions appear a
    // second time, and the report describes that second answer.
    auto doctor = doctorText(prompts, deps);
    if (!doctor) {
        return doctor.error();
    }
    return text + *doctor + "\n✓ Authentication setup complete";
}

template <class T>
Result<output::ResultValue> asText(Result<T> r) {
    if (!r) {
        return r.error();
    }
    return output::ResultValue(std::move(*r));
}

}  // namespace

bool isAuthAction(std::string_view action) {
    return std::find(std::begin(kAuthActions), std::end(kAuthActions), action) != std::end(kAuthActions);
}

std::string platformDisplayName(std::string_view platform) {
    const auto* forge = models::FindForge(platform);
    return std::string(forge != nullptr ? forge->displayName : platform);
}

authflow::UI tuiAuthUI(const Prompts& prompts, std::ostream& out) {
    // The callbacks capture prompts and out by reference, so both must outlive the returned UI and
    // its copies.
    authflow::UI ui;
    ui.SelectMethod = [&prompts](const std::string& platform,
                                 const std::vector<authflow::Method>& methods) -> Result<authflow::Method> {
        // front() on an empty list would be undefined, so the default is then an empty string;
        // otherwise it is the first method offered.
        return prompts.AskForAuthMethod(platformDisplayName(platform), methods,
                                        methods.empty() ? std::string() : methods.front());
    };
    ui.PromptUser = [&prompts](const std::string& def, bool required) {
        return prompts.AskForUserWithDefault(def, required);
    };
    ui.PromptToken = [&prompts]() { return prompts.AskForToken(); };
    ui.PromptPassword = [&prompts]() { return prompts.AskForPassword(); };
    ui.Confirm = [&prompts](const std::string& message, bool defaultYes) {
        return prompts.AskForConfirm(message, defaultYes);
    };
    ui.OpenURL = [](const std::string& url) { return authflow::OpenURL(url); };
    // Flushed so that the text is visible before the next question waits for input.
    ui.Println = [&out](const std::string& text) { out << text << "\n" << std::flush; };
    ui.Print = [&out](const std::string& text) { out << text << std::flush; };
    return ui;
}

std::string renderAuthHome(const authHomeSnapshot& snap) {
    std::string text = "Auth:\n\n";
    std::string storage;
    if (!snap.storageError.empty()) {
        storage = Sprintf("unavailable (%s)", snap.storageError);
    } else if (snap.storageType == "keyring") {
        storage = "system keychain";
    } else if (snap.storageType == "ssh-key") {
        storage = "SSH-encrypted storage";
    } else if (snap.storageType == "plaintext") {
        storage = "plaintext storage";
    } else {
        storage = snap.storageType;
    }
    text += Sprintf("  Storage: %s\n", storage);
    const auto& entries = snap.entries;
    std::string accounts;
    if (entries.empty()) {
        accounts = "none found";
    } else if (entries.size() == 1) {
        const auto& e = entries.front();
        accounts = e.Auth.User.empty() ? Sprintf("1 configured on %s", e.Host)
                                       : Sprintf("1 configured (%s on %s)", e.Auth.User, e.Host);
    } else {
        accounts = Sprintf("%d configured", entries.size());
    }
    text += Sprintf("  Accounts: %s\n", accounts);
    const executor::AuthStatusEntry* active = nullptr;
    // The first entry marked active wins. A lone unmarked entry is taken as the active one, but
    // with several unmarked entries the line is left out rather than guessed.
    for (const auto& e : entries) {
        if (e.IsActive) {
            active = &e;
            break;
        }
    }
    if (!active && entries.size() == 1) {
        active = &entries.front();
    }
    if (active) {
        text +=
            Sprintf("  Active account: %s\n",
                    active->Auth.User.empty() ? active->Host : Sprintf("%s on %s", active->Auth.User, active->Host));
    }
    if (snap.repo) {
        text += Sprintf("  Repository: %s/%s (%s)\n", snap.repo->Owner, snap.repo->Repo, snap.repo->AuthType);
    }
    if (!snap.helper) {
        text += "  Git HTTPS: not configured for zil\n";
    } else {
        std::string name = snap.helper->Name.empty() ? std::string(config::CredentialHelperTypeName(snap.helper->Type))
                                                     : snap.helper->Name;
        text += snap.helper->SupportsTokens ? Sprintf("  Git HTTPS: %s configured\n", name)
                                            : Sprintf("  Git HTTPS: %s configured but not usable for tokens\n", name);
    }
    if (snap.warnings > 0) {
        text += Sprintf("  Warnings: %d account(s) failed authorization checks\n", snap.warnings);
    }
    text += "\nRecommended next action: ";
    // The order ranks the problems, since only the first match is printed: no accounts,
    // unavailable or plaintext storage, a missing helper or one without token support, then
    // refused accounts. Plaintext storage with 2 warnings therefore gives the storage advice;
    // keyring storage with a token-capable helper and 2 warnings gives "Run Fix Auth."
    if (entries.empty()) {
        text += "Run Setup Auth.";
    } else if (!snap.storageError.empty() || snap.storageType == "plaintext") {
        text += "Run Setup Auth or Auth Advanced > Change Storage.";
    } else if (!snap.helper || !snap.helper->SupportsTokens) {
        text += "Run Fix Auth or Auth Advanced > Git Push/Pull Setup.";
    } else if (snap.warnings > 0) {
        text += "Run Fix Auth.";
    } else if (entries.size() < 2) {
        text += "Authentication looks configured.";
    } else {
        text += "Use Switch Account when Git uses the wrong account.";
    }
    return text;
}

std::string renderAccounts(const std::map<std::string, std::vector<tuiAccountInfo>>& accounts) {
    // Hosts can be present with empty lists, so accounts are counted and not hosts: two hosts
    // without accounts give 0 and the hint to add one.
    size_t total = 0;
    for (const auto& [host, list] : accounts) {
        total += list.size();
    }
    if (total == 0) {
        return "No accounts configured.\n\nTo add an account, run: zil auth login";
    }
    std::string text = "Configured Accounts:\n\n";
    for (const auto& [host, list] : accounts) {
        if (list.empty()) {
            continue;
        }
        text += Sprintf("  %s\n", host);
        for (const auto& a : list) {
            // An active, refused account u from source s prints as "★ u (active) [s]
            // [unauthorized]". Other rows get a space in place of the star.
            text += Sprintf("    %s %s", a.active ? "★" : " ", a.user);
            if (a.active) {
                text += " (active)";
            }
            if (!a.source.empty()) {
                text += Sprintf(" [%s]", a.source);
            }
            if (!a.authorized) {
                text += " [unauthorized]";
            }
            text += "\n";
        }
        text += "\n";
    }
    return text +
           "To switch accounts: zil auth switch --host <host> --account <user>\nTo add an account: zil auth login";
}

Result<output::ResultValue> RunAuthAction(std::string_view action, const Prompts& prompts, const AuthScreenDeps& deps) {
    if (action == "auth_home") {
        return authHome(deps);
    }
    if (action == "accounts") {
        return accounts(deps);
    }
    if (action == "login") {
        return login(prompts, deps);
    }
    if (action == "logout") {
        return logout(prompts, deps);
    }
    if (action == "switch") {
        return switchAccount(prompts, deps);
    }
    if (action == "doctor") {
        // The text screens return plain strings so that guided setup can join them; asText
        // converts them only here, where the dispatcher needs a ResultValue.
        return asText(doctorText(prompts, deps));
    }
    if (action == "setup_git") {
        return asText(setupGitText(prompts, deps));
    }
    if (action == "sync_git") {
        return asText(syncGitText(prompts, deps));
    }
    if (action == "storage_status") {
        auto type = config::DetectActiveStorageType(deps.accounts.git.auth);
        if (!type) {
            return type.error();
        }
        return output::ResultValue(Sprintf("Storage Type: %s", *type));
    }
    if (action == "storage_setup") {
        return asText(storageSetupText(prompts, deps));
    }
    if (action == "setup") {
        return asText(guidedSetupText(prompts, deps));
    }
    // An unknown action ends as an empty success, not an error, so a caller that must tell the two
    // apart asks isAuthAction first.
    return output::ResultValue{};
}

}  // namespace zil::tui
