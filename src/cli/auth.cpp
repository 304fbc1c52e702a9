/*
 * Builds the auth command group and carries out its Git side: setting up the credential helper,
 * handing one account to Git, diagnosing the state and answering Git's credential requests.
 * addAuthCommands registers flags that write into the global options or into one AuthGroupFlags
 * shared by the subcommands. When host or account is missing, askForGitSyncTarget completes the
 * pair from a repository pin, the known accounts or a prompt, and the executor functions then do
 * the work. With the zil provider, setup-git ends in the same sync that sync-git performs.
 */
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/auth_group.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "config/auth_file.hpp"
#include "config/auth_store.hpp"
#include "config/normalize_host.hpp"
#include "errors/zil_error.hpp"
#include "executor/auth_accounts.hpp"
#include "executor/auth_git.hpp"
#include "flags/global_options.hpp"
#include "util/format.hpp"
#include "util/prompt.hpp"
#include "util/terminal.hpp"

namespace zil::cli {
namespace {

// Decides whether askForGitSyncTarget may ask or must fail with a list of the candidates, and
// whether setup-git tries a sync when no target was given.
bool stdinIsTerminal() { return IsTerminal(STDIN_FILENO); }

std::string joinComma(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return out;
}

std::string upper(std::string s) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Host and account for a sync or the doctor, with what was chosen interactively.
struct SyncChoice {
    std::string host;
    std::string account;
    // Both flags become true only after a prompt. A value from an option, a pin or a sole
    // candidate leaves them false, and the verbose output of sync-git relies on that.
    bool hostChosen = false;
    bool accountChosen = false;
};

// Fills a missing host or account from the accounts zil knows, asking when there is a choice.
Result<SyncChoice> askForGitSyncTarget(std::string host, std::string account, const std::string& repoKey) {
    auto store = config::LoadAuthWithoutKeyring();
    if (!store) {
        return store.error();
    }
    SyncChoice choice{config::NormalizeHost(host), account};
    if (!repoKey.empty()) {
        // The pin fills only what is still empty, so a host or account given as an option wins
        // over it. A repository without a pin simply falls through to the discovery below.
        if (auto pin = store->GetRepoAuth(repoKey)) {
            if (choice.host.empty()) {
                choice.host = pin->Host;
            }
            if (choice.account.empty()) {
                choice.account = pin->User;
            }
        }
    }
    // Hosts and users come from the store and from the accounts other tools hold.
    executor::DetectedAccounts discovered;
    // Discovery is skipped when the pin has completed the pair. Otherwise its result serves twice:
    // its keys are the host candidates, and its entries for the chosen host add to the user
    // candidates.
    if (choice.host.empty() || choice.account.empty()) {
        discovered = executor::discoverAllAccounts(*store, choice.host);
    }
    // The host is settled before the account, because the users below are looked up for that one
    // host.
    if (choice.host.empty()) {
        std::vector<std::string> hosts;
        for (const auto& [h, accounts] : discovered) {
            hosts.push_back(h);
        }
        if (hosts.empty()) {
            return NewError("no accounts found from zil storage, native CLIs, or environment");
        }
        // A sole candidate is taken without asking, so scripts work without --host as long as one
        // host is known.
        if (hosts.size() == 1) {
            choice.host = hosts[0];
        } else if (!stdinIsTerminal()) {
            return Errorf("accounts are stored for several hosts (%s); choose one with --host", joinComma(hosts));
        } else {
            auto picked = PromptSelect("Which host do you want to sync to Git?", hosts);
            if (!picked) {
                return Wrapf("prompt cancelled: %w", picked.error());
            }
            // The prompt yields a position, so hosts must keep the order in which it was shown.
            choice.host = hosts[*picked];
            choice.hostChosen = true;
        }
    }
    // An account still missing here was also missing above, so discovery has already run. Stored
    // users come first, then discovered ones that are named and not yet listed: stored alice plus
    // discovered alice, bob and an unnamed account gives alice, bob.
    if (choice.account.empty()) {
        auto users = store->ListUsersForHost(choice.host);
        if (auto it = discovered.find(choice.host); it != discovered.end()) {
            for (const auto& a : it->second) {
                if (!a.User.empty() && std::find(users.begin(), users.end(), a.User) == users.end()) {
                    users.push_back(a.User);
                }
            }
        }
        // Reached when a host was given or pinned but neither source knows a user for it; there is
        // nothing to offer, even on a terminal.
        if (users.empty()) {
            return Errorf("no accounts found for %s", choice.host);
        }
        if (users.size() == 1) {
            choice.account = users[0];
        } else if (!stdinIsTerminal()) {
            return Errorf("%s has several accounts (%s); choose one with --account", choice.host, joinComma(users));
        } else {
            auto picked = PromptSelect(Sprintf("Which account do you want to sync for %s?", choice.host), users);
            if (!picked) {
                return Wrapf("prompt cancelled: %w", picked.error());
            }
            choice.account = users[*picked];
            choice.accountChosen = true;
        }
    }
    return choice;
}

// After `setup-git` with zil as provider: pushes the selected account into Git as well.
Error syncSelectedGitAccount(Command& cmd) {
    const auto& g = flags::Global();
    // Any one of the three options counts as a request to sync. It makes the sync run without a
    // terminal and turns a failed choice into an error.
    const bool given = !g.host.empty() || !g.account.empty() || !g.repo.empty();
    // An unattended setup-git that names no target stops here with success, leaving just the
    // helper configured.
    if (!stdinIsTerminal() && !given) {
        return {};
    }
    SyncChoice choice{g.host, g.account};
    if (choice.host.empty() || choice.account.empty()) {
        auto picked = askForGitSyncTarget(g.host, g.account, g.repo);
        if (!picked) {
            // Without an explicit target the sync is an extra step, so finding no account or
            // cancelling the prompt is only reported and setup-git still succeeds.
            if (given) {
                return picked.error();
            }
            cmd.out() << "  No Git account synced: " << picked.error().text() << "\n";
            return {};
        }
        choice = *picked;
    }
    // Host and account are both filled by now, either from the options or by askForGitSyncTarget.
    // A failure here is returned even when the user named no target.
    if (Error e = executor::ExecuteSyncGitWithoutKeyring(choice.host, choice.account, g.repo)) {
        return errors::WrapError(e, "sync-git");
    }
    cmd.out() << Sprintf("✓ Synced %s on %s into Git credentials\n", choice.account, choice.host);
    return {};
}

std::unique_ptr<Command> setupGitCommand(const std::shared_ptr<AuthGroupFlags>& f) {
    struct Opts {
        std::string provider;
        std::string store;
    };
    // Held by shared_ptr because the flags below store raw pointers into it and are written after
    // this function has returned; the copy captured by run keeps it alive.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "setup-git";
    c->shortHelp = "Configure Git authentication so git and zil use the same credentials";
    c->longHelp = longHelpText(
        "Configure Git's HTTPS authentication. With the zil provider (the default) Git asks zil for\n"
        "credentials through 'zil auth git-credential'; stale zil helpers and helpers that cannot work\n"
        "on this system are removed from the global Git configuration first. With gcm, Git Credential\n"
        "Manager is configured instead.",
        {"Running it again leaves exactly one zil helper in credential.helper."},
        {"zil auth sync-git", "zil auth doctor"});
    c->example = "  zil auth setup-git\n  zil auth setup-git --credential-provider gcm --credential-store cache";
    c->flags().addString(&o->provider, "credential-provider", 0, "zil", "credential provider to configure (zil or gcm)");
    c->flags().addString(&o->store, "credential-store", 0, "",
                         "credential store to configure for Git Credential Manager (e.g. cache or gpg)");
    c->args = NoArgs();
    c->run = [o, f](Command& cmd, const Args&) -> Error { return performSetupGit(cmd, *f, o->provider, o->store); };
    return c;
}

std::unique_ptr<Command> syncGitCommand(const std::shared_ptr<AuthGroupFlags>& f) {
    auto c = std::make_unique<Command>();
    c->use = "sync-git";
    c->shortHelp = "Sync the selected zil account into Git credentials";
    c->longHelp = longHelpText(
        "Hand one account's token to Git's credential storage (git credential approve) and make sure\n"
        "Git asks zil for that host. A missing host or account is chosen from the stored accounts.",
        {}, {"zil auth setup-git", "zil auth doctor"});
    c->example = "  zil auth sync-git --host github.com --account alice";
    // Bound to the global options rather than a local, so askForGitSyncTarget and the executor
    // call get the account from the same place as the host.
    c->flags().addString(&flags::Global().account, "account", 0, "", "account/user to sync to Git");
    c->args = NoArgs();
    c->run = [f](Command& cmd, const Args&) -> Error {
        const auto& g = flags::Global();
        SyncChoice choice{g.host, g.account};
        // With both values given, no account lookup or prompt takes place, and the two chosen
        // marks stay false.
        if (choice.host.empty() || choice.account.empty()) {
            auto picked = askForGitSyncTarget(g.host, g.account, g.repo);
            if (!picked) {
                return picked.error();
            }
            choice = *picked;
        }
        if (Error e = executor::ExecuteSyncGitWithoutKeyring(choice.host, choice.account, g.repo)) {
            return errors::WrapError(e, "sync-git");
        }
        auto& out = cmd.out();
        out << Sprintf("✓ Synced %s on %s into Git credentials\n", choice.account, choice.host);
        // The details include how the target was found, so a user can tell a prompted choice from
        // one made by options, a pin or a sole candidate.
        if (f->isVerbose()) {
            out << "  Host: " << choice.host << "\n  Account: " << choice.account << "\n";
            if (!g.repo.empty()) {
                out << "  Repo: " << g.repo << "\n";
            }
            if (choice.hostChosen) {
                out << "  Host was selected from your available authentication targets.\n";
            }
            if (choice.accountChosen) {
                out << "  Account was selected from your available authentication targets.\n";
            }
        }
        return {};
    };
    return c;
}

std::unique_ptr<Command> doctorCommand() {
    auto c = std::make_unique<Command>();
    c->use = "doctor";
    c->shortHelp = "Inspect Git and zil authentication state";
    c->longHelp = longHelpText(
        "Report how Git authenticates over HTTPS: the configured credential helpers (with warnings\n"
        "about stale or broken zil helpers), Git Credential Manager, and whether Git can produce a\n"
        "credential for the selected host and account. Tokens are shown masked only.",
        {"A damaged plaintext auth file is repaired first."}, {"zil auth setup-git", "zil auth sync-git"});
    c->example = "  zil auth doctor --host github.com --account alice";
    c->flags().addString(&flags::Global().account, "account", 0, "", "account/user to inspect");
    c->args = NoArgs();
    // Nothing is captured: performDoctor takes its target from the global options, including the
    // account flag registered above.
    c->run = [](Command& cmd, const Args&) -> Error { return performDoctor(cmd); };
    return c;
}

std::unique_ptr<Command> gitCredentialCommand() {
    auto c = std::make_unique<Command>();
    c->use = "git-credential [get|store|erase]";
    c->shortHelp = "Internal Git credential helper entrypoint";
    c->hidden = true;
    c->silenceErrors = true;
    // Extra words are accepted and ignored. Only the first is passed on as the operation, or an
    // empty string when there is none.
    c->args = ArbitraryArgs();
    c->run = [](Command&, const Args& args) -> Error {
        // The answer goes to Git on standard output, whatever stream the command tree writes to.
        return executor::ExecuteGitCredentialHelper(args.empty() ? "" : args[0], std::cin, std::cout);
    };
    return c;
}

}  // namespace

// Settles provider and store, configures Git, then reports. The store prompt comes before
// ExecuteSetupGit, so cancelling it leaves the configuration untouched. For the zil provider the
// result also depends on the account sync that follows.
Error performSetupGit(Command& cmd, const AuthGroupFlags& f, const std::string& providerIn,
                      const std::string& storeIn) {
    // An empty provider means zil, the same as the flag's default, so a caller can pass an empty
    // string to get it.
    std::string provider = providerIn.empty() ? "zil" : providerIn;
    std::string store = storeIn;
    // The question is asked for gcm alone, and only when no store was named; with another provider
    // an empty store is passed on as it is.
    if (provider == "gcm" && store.empty()) {
        std::vector<std::string> options = {
            "cache - Recommended for quick CLI setup; not durable across all sessions",
            "gpg - Persistent and secure; requires gpg and pass"};
        auto picked = PromptSelect("Which Git Credential Manager store do you want to use?", options);
        if (!picked) {
            return Wrapf("prompt cancelled: %w", picked.error());
        }
        // Relies on the order of options: position 0 is cache, the other is gpg. The option texts
        // carry explanations, so they cannot serve as the store name themselves.
        store = *picked == 0 ? "cache" : "gpg";
    }
    if (Error e = executor::ExecuteSetupGit(provider, store)) {
        return errors::WrapError(e, "setup-git");
    }
    auto& out = cmd.out();
    out << "✓ Git authentication configured to use " << upper(provider) << "\n";
    if (f.isVerbose()) {
        out << "  Credential provider: " << provider << "\n";
        if (provider == "gcm" && !store.empty()) {
            out << "  Credential store: " << store << "\n";
        }
    }
    // Git's configuration is already changed at this point, so an error from the sync makes the
    // command fail without undoing the setup.
    if (provider == "zil") {
        out << "  Git will now ask zil directly for HTTPS credentials.\n";
        return syncSelectedGitAccount(cmd);
    }
    out << "  Run 'zil auth sync-git --host <host> --account <user>' to sync an account into Git credentials.\n";
    return {};
}

// Repairs the auth file, settles the target, runs the diagnosis and prints it. Findings such as
// helper issues or an absent credential are part of the report and do not make the command fail.
Error performDoctor(Command& cmd) {
    // Comes first because askForGitSyncTarget loads the auth store; a damaged file would otherwise
    // be read before it is repaired.
    auto repaired = config::RepairPlaintextAuthFile();
    if (!repaired) {
        return errors::WrapError(repaired.error(), "repair auth config");
    }
    const auto& g = flags::Global();
    SyncChoice choice{g.host, g.account};
    if (choice.host.empty() || choice.account.empty()) {
        auto picked = askForGitSyncTarget(g.host, g.account, g.repo);
        if (!picked) {
            return picked.error();
        }
        choice = *picked;
    }
    auto result = executor::ExecuteGitAuthDoctorWithoutKeyring(choice.host, choice.account, g.repo);
    if (!result) {
        return errors::WrapError(result.error(), "doctor");
    }
    auto& out = cmd.out();
    out << "Git Auth Doctor:\n";
    // Shown only when the repair changed something, so a normal run does not mention the file.
    if (repaired->Repaired) {
        out << "  Repaired Auth Config: " << repaired->Path << "\n";
    }
    out << "  Selected Host: " << result->SelectedHost << "\n";
    out << "  Selected User: " << result->SelectedUser << "\n";
    out << "  GCM Installed: " << (result->GCMInstalled ? "true" : "false") << "\n";
    // Optional details are left out when empty, while the yes-or-no lines are always printed, so
    // their absence never has to be interpreted.
    if (!result->Helper.empty()) {
        out << "  Git Helper: " << result->Helper << "\n";
    }
    for (const auto& issue : result->ZILHelperIssues) {
        out << "  Warning: " << issue << "\n";
    }
    // Printed once after the whole list, since the same command addresses the helper warnings
    // together.
    if (!result->ZILHelperIssues.empty()) {
        out << "  Fix: run `zil auth setup-git` to rewrite the zil credential helper path.\n";
    }
    if (!result->CredentialStore.empty()) {
        out << "  Credential Store: " << result->CredentialStore << "\n";
    }
    out << "  Git Credential Present: " << (result->GitCredentialPresent ? "true" : "false") << "\n";
    if (!result->GitCredential.empty()) {
        out << "  Git Credential: " << result->GitCredential << "\n";
    }
    return {};
}

// Either switch is enough: the auth group's own or the global one.
bool AuthGroupFlags::isVerbose() const { return verbose || flags::Global().verbose; }

void addAuthCommands(Command& root) {
    // One instance is shared by the subcommands that receive it, so --user parsed on the group
    // reaches them. Host and platform go to the global options instead, where code without access
    // to f can read them.
    auto f = std::make_shared<AuthGroupFlags>();
    auto auth = newGroupCommand("auth", "Manage authentication",
                                "Manage authentication for GitHub, GitLab, Gitea, Forgejo, and Bitbucket platforms.");
    auto& p = auth->persistentFlags();
    p.addString(&flags::Global().host, "host", 0, "", "platform host (e.g. github.com)");
    p.addString(&flags::Global().platform, "platform", 0, "", "platform type (github|gitlab|gitea|forgejo|bitbucket)");
    p.addString(&f->user, "user", 0, "", "username (optional)");
    // The callback holds its own reference to f, and the subcommands copy it in turn. That matters
    // because the user flag stores a bare pointer into f, which must outlive this function.
    auth->addLater([f](Command& g) {
        g.add(newLoginCommand(f, "login", "Authenticate with a Git forge platform", {"add"}));
        g.add(setupGitCommand(f));
        g.add(syncGitCommand(f));
        g.add(doctorCommand());
        g.add(gitCredentialCommand());
        g.add(newLogoutCommand(f));
        g.add(newStatusCommand(f));
        g.add(newSwitchCommand(f));
        g.add(newAccountsCommand(f));
        g.add(newStorageCommand(f));
        g.add(newAuthSetupCommand(f));
    });
    root.add(std::move(auth));
}

}  // namespace zil::cli
