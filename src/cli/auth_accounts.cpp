/*
 * Builds the logout, status, switch and accounts commands and carries out what they do. Each
 * builder fills a Command whose run closure calls the matching perform function, which reads the
 * global options, asks the executor for the work and prints the outcome. Options travel by two
 * routes: host and account come from flags::Global(), while the rest sit in the shared group
 * record or in an AccountFlags that the closure keeps alive. Logout and switch may ask for
 * confirmation first, and a declined question ends as success with nothing changed.
 */
#include "executor/auth_accounts.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/auth_group.hpp"
#include "cli/resource_common.hpp"
#include "config/auth_store.hpp"
#include "config/config.hpp"
#include "config/current_repo.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "detect/remotes.hpp"
#include "errors/zil_error.hpp"
#include "executor/auth_login.hpp"
#include "flags/global_options.hpp"
#include "interactive/interactive.hpp"
#include "models/platform.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

// The flags of logout, status and switch that are not shared with the group.
struct AccountFlags {
    std::string platform;  // logout's own --platform
    // Bound by logout alone; switch registers only yes, so platform and all keep their defaults
    // there.
    bool all = false;
    bool yes = false;
};

// Works in two passes over the same selection: a plan that finds the hosts and accounts concerned,
// then, after the question, the removal itself.
Error performLogout(Command& cmd, const AuthGroupFlags& group, const AccountFlags& f) {
    auto& out = cmd.out();
    const std::string host = config::NormalizeHost(flags::Global().host);
    // changed() tells a flag that was typed from its empty default. With a global platform of
    // gitlab, "--platform github" gives github, and leaving the flag out gives gitlab.
    const std::string platform = cmd.changed("platform") ? f.platform : flags::Global().platform;
    // An account given along with --all is dropped here, so it reaches neither the plan nor the
    // removal.
    const std::string account = f.all ? std::string() : flags::Global().account;
    // Either a host or a platform is enough to select something; an account alone is not, because
    // the same user name can exist on several hosts.
    if (!f.all && platform.empty() && host.empty()) {
        return errors::ErrRequired("--platform flag");
    }
    // What goes is known before the question, so that the question can name the accounts.
    auto plan = executor::PlanLogoutWithoutKeyring(host, platform, f.all, {}, account);
    if (!plan) {
        return errors::WrapError(plan.error(), "logout");
    }
    // Relies on a successful plan naming at least one host, since front() must not be called on an
    // empty list.
    const std::string target = plan->Hosts.front();
    interactive::Interactive ask(&out);
    auto go = confirmOrCancel(cmd, f.yes, [&] {
        if (f.all) {
            return ask.ConfirmLogout("", true);
        }
        // Two accounts on github.com, alice and one stored without a user, give "alice, (no user
        // name)", and the question then names "github.com (alice, (no user name))".
        std::string names;
        for (const auto& [h, user] : plan->Accounts) {
            names += (names.empty() ? "" : ", ") + (user.empty() ? std::string("(no user name)") : user);
        }
        return ask.ConfirmLogout(Sprintf("%s (%s)", target, names), false);
    });
    // A failed prompt and a plain no are different results: the first is returned as an error, the
    // second ends the command successfully before anything is removed.
    if (!go) {
        return go.error();
    }
    if (!*go) {
        return {};
    }
    // Both host and platform can be empty only with --all, and the messages for --all do not use
    // this name.
    const std::string named = host.empty() ? std::string(models::DisplayName(platform)) : host;
    if (group.isVerbose()) {
        out << (f.all ? std::string("Logging out from all platforms...\n")
                      : Sprintf("Logging out from %s...\n", named));
    }
    // Pushes the progress line out before the removal starts, so that it is not held back in the
    // buffer until the work is over.
    out.flush();
    // Takes the same arguments as the plan above. A change to one call has to be made in the other
    // too, or the removal would no longer match what the user confirmed.
    auto result = executor::ExecuteLogoutWithoutKeyring(host, platform, f.all, {}, account);
    if (!result) {
        return errors::WrapError(result.error(), "logout");
    }
    if (f.all) {
        out << "✓ Logged out from all platforms\n";
    } else if (!account.empty()) {
        out << Sprintf("✓ Logged out %s from %s\n", account, named);
    } else {
        out << Sprintf("✓ Logged out from %s\n", named);
    }
    if (group.isVerbose()) {
        for (const auto& [h, user] : result->GitErased) {
            out << Sprintf("  Removed %s on %s from Git's credential storage as well\n", user, h);
        }
    }
    return {};
}

// Prints one block for each entry and then judges the whole: the listing is complete even when
// some accounts failed, and the returned error only sets the outcome afterwards.
Error performStatus(Command& cmd, const AuthGroupFlags& group) {
    auto result = executor::ExecuteAuthStatusWithoutKeyring();
    if (!result) {
        // The command keeps its failures quiet (see newStatusCommand): this one is said here.
        Error err = errors::WrapError(result.error(), "status");
        cmd.err() << "Error: " << err.text() << "\n";
        return err;
    }
    auto& out = cmd.out();
    if (result->DetectedRepo) {
        // Goes to the error stream so that standard output carries nothing but the listing.
        cmd.err() << Sprintf("Using repository: %s/%s (detected from working directory)\n", result->DetectedRepo->Owner,
                             result->DetectedRepo->Repo);
    }
    if (result->Entries.empty()) {
        out << "No authentication configured.\n"
            << "\nTo authenticate, run:\n"
            << "  zil auth login --token <your-token>\n"
            << "  zil login --token <your-token>\n";
        return {};
    }
    // The store and the configuration are loaded here just to name the platform of entries that do
    // not carry one. A store that fails to load leaves lookup empty, and the listing goes on
    // without it.
    auto store = config::LoadAuthWithoutKeyring();
    auto cfg = config::LoadSafe();
    config::StoredPlatformLookup lookup;
    if (store) {
        // The closure refers to the local store, so lookup must not outlive this function.
        lookup = [&store](const std::string& h) { return store->GetPlatformForHost(h); };
    }
    out << "Authentication Status:\n\n";
    for (const auto& e : result->Entries) {
        // A credential helper entry has no account to show as authorized or refused, so it gets
        // its own short block and skips the account lines below.
        if (e.IsCredentialHelper) {
            out << Sprintf("  Credential Helper Available (%s)\n", authSourceLabel(e.Source))
                << "  Status: ✓ Configured\n"
                << Sprintf("  Note: Credentials will be retrieved from %s\n", authSourceLabel(e.Source));
            if (group.isVerbose()) {
                out << "  Protocol: " << e.Auth.Protocol << "\n";
            }
            out << "\n";
            continue;
        }
        std::string platform = e.Auth.Platform;
        if (platform.empty()) {
            platform = config::ResolvePlatformForHostDeterministic(lookup, &cfg, e.Host);
        }
        const std::string name(models::DisplayName(platform));
        if (!e.Auth.User.empty()) {
            out << Sprintf("  %s (%s as %s)\n", name, e.Host, e.Auth.User);
        } else {
            out << Sprintf("  %s (%s)\n", name, e.Host);
        }
        if (e.Authorized) {
            out << "  Status: ✓ Authenticated\n";
        } else {
            // Both outcomes leave Authorized false and therefore count as failing below; the flag
            // only separates a forge that gave no answer from one that refused.
            out << (e.AuthProbeUnavailable ? "  Status: ! Unreachable\n" : "  Status: ✗ Unauthorized\n");
            if (!e.AuthError.empty()) {
                out << "  Error: " << e.AuthError << "\n";
            }
        }
        if (e.IsActive) {
            out << "  Active Account: yes\n";
        }
        out << "  Credential Source: " << authSourceLabel(e.Source) << "\n";
        if (!e.Repo.empty()) {
            out << "  Repository Pin: " << e.Repo << "\n";
        }
        if (group.isVerbose()) {
            out << "  Protocol: " << e.Auth.Protocol << "\n";
        }
        out << "\n";
    }
    out << Sprintf("Total: %d account(s) configured\n", result->Entries.size());
    size_t failing = 0;
    for (const auto& e : result->Entries) {
        // The condition adds 0 or 1. With one authorized account, one unreachable account and one
        // credential helper the sum is 1, as helpers are left out.
        failing += !e.IsCredentialHelper && !e.Authorized;
    }
    if (failing > 0) {
        // As gh: the listing says which; the exit status tells scripts that one failed.
        return Errorf("%d account(s) not authenticated", failing);
    }
    return {};
}

// Settles the host first, from --host, then the platform's default, then the working copy, and
// lets repoKey decide between pinning a repository and changing the host's active account.
Error performSwitch(Command& cmd, const AccountFlags& f) {
    const auto& g = flags::Global();
    const std::string account = g.account;
    if (account.empty()) {
        return errors::ErrRequired("--account flag");
    }
    std::string repoKey = g.repo;
    std::string host = config::NormalizeHost(g.host);
    // An explicit host wins; the platform is consulted only when there is none.
    if (host.empty() && !g.platform.empty()) {
        host = executor::DefaultHostFor(g.platform);
    }
    // Filling repoKey here turns the switch into a repository pin. In a working copy of owner/repo
    // whose first remote is on github.com, "--account bob" alone pins owner/repo to bob on
    // github.com.
    if (host.empty()) {
        if (auto repo = config::DetectCurrentRepository()) {
            repoKey = repo->Owner + "/" + repo->Repo;
            // A timeout, a failure or an empty list of remotes leaves host empty, which the check
            // below reports.
            if (auto remotes = detect::ParseRemotesWithTimeout(std::chrono::seconds(30));
                remotes && !remotes->empty()) {
                host = config::NormalizeHost((*remotes)[0].Host);
            }
        }
    }
    if (host.empty()) {
        return errors::ZILError(errors::ErrorTypeValidation,
                                "host is required. Use --host <host> or run from a repository with a detectable remote")
            .WithSuggestion("Check the value of 'host'")
            .WithContext("field", "host");
    }
    // The question is put only when another account would be replaced. With no active account, the
    // same account already active, or a store that cannot be loaded, the switch goes ahead without
    // asking.
    if (!f.yes) {
        if (auto store = config::LoadAuthWithoutKeyring()) {
            auto current = store->GetActiveAccount(host);
            if (current && !current->empty() && *current != account) {
                interactive::Interactive ask(&cmd.out());
                // Passes false because --yes has already been ruled out by the enclosing
                // condition.
                auto go = confirmOrCancel(cmd, false, [&] { return ask.ConfirmAuthSwitch(host, account, *current); });
                if (!go) {
                    return go.error();
                }
                if (!*go) {
                    return {};
                }
            }
        }
    }
    if (Error e = executor::ExecuteSwitchAccountWithoutKeyring(host, account, repoKey)) {
        return errors::WrapError(e, "switch");
    }
    if (!repoKey.empty()) {
        cmd.out() << Sprintf("✓ Repository %s is now pinned to %s on %s\n", repoKey, account, host);
    } else {
        cmd.out() << Sprintf("✓ Active account for %s is now %s\n", host, account);
    }
    return {};
}

// Unlike performStatus, a refused account is only marked in the list and does not make the command
// fail; an error comes back just when the table itself cannot be built.
Error performAccounts(Command& cmd, const AuthGroupFlags& group) {
    auto table = executor::ExecuteListAccountsWithoutKeyring(flags::Global().host);
    if (!table) {
        return errors::WrapError(table.error(), "accounts");
    }
    auto& out = cmd.out();
    if (table->empty()) {
        out << "No accounts configured.\n\nTo add an account, run: zil auth login\n";
        return {};
    }
    out << "Configured Accounts:\n\n";
    for (const auto& [host, accounts] : *table) {
        out << "  " << host << "\n";
        for (const auto& a : accounts) {
            // The blank in place of the star keeps the user names in one column.
            out << Sprintf("    %s %s", a.Active ? "★" : " ", a.User);
            if (a.Active) {
                out << " (active)";
            }
            if (group.isVerbose() && !a.Source.empty()) {
                out << " [" << a.Source << "]";
            }
            if (!a.Authorized) {
                out << " [unauthorized]";
                // The reason is left to verbose output; the [unauthorized] mark itself is shown
                // either way.
                if (group.isVerbose() && !a.AuthError.empty()) {
                    out << " (" << a.AuthError << ")";
                }
            }
            out << "\n";
        }
        out << "\n";
    }
    out << "To switch accounts: zil auth switch --host <host> --account <user>\n"
        << "To add an account: zil auth login\n";
    return {};
}

// Each command registers its own switch, but they write to the one field of the group, where
// isVerbose() looks. The flag holds a plain pointer into the group, so the group has to live as
// long as the command.
void addVerbose(Command& c, const std::shared_ptr<AuthGroupFlags>& group) {
    c.flags().addBool(&group->verbose, "verbose", 'v', false, "verbose output");
}

}  // namespace

std::unique_ptr<Command> newLogoutCommand(const std::shared_ptr<AuthGroupFlags>& group) {
    // Shared because the flags write through raw pointers into it after this builder has returned;
    // the copy captured by run keeps it alive until then.
    auto f = std::make_shared<AccountFlags>();
    auto c = std::make_unique<Command>();
    c->use = "logout";
    c->aliases = {"rm", "delete"};
    c->shortHelp = "Logout from a Git platform";
    c->longHelp = longHelpText(
        "Remove stored accounts: those of --host, those of the one host configured for --platform, or with\n"
        "--all every account; with --account only that account of the host. The removed users' credentials\n"
        "are also erased from Git's credential storage, where login put them.",
        {"Asks for confirmation unless --yes is given."}, {"zil auth login", "zil auth status"});
    c->example =
        "  zil auth logout --host github.com\n  zil auth logout --platform gitlab --yes\n  zil auth logout --all";
    // performLogout asks changed() for this flag by name, so renaming it here means renaming it
    // there.
    c->flags().addString(&f->platform, "platform", 0, "", "platform to logout from");
    addVerbose(*c, group);
    c->flags().addBool(&f->all, "all", 0, false, "logout from all platforms");
    c->flags().addBool(&f->yes, "yes", 'y', false, "skip confirmation");
    c->args = NoArgs();
    c->run = [group, f](Command& cmd, const Args&) { return performLogout(cmd, *group, *f); };
    return c;
}

std::unique_ptr<Command> newStatusCommand(const std::shared_ptr<AuthGroupFlags>& group) {
    auto c = std::make_unique<Command>();
    c->use = "status";
    c->shortHelp = "Show authentication status";
    c->longHelp = longHelpText(
        "List every stored account and check each against its forge: Authenticated, Unreachable (the forge\n"
        "did not answer) or Unauthorized (it refused the token), with the active account, the credential\n"
        "source and any repository pinned to it.",
        {"The checks run side by side, each for at most 10 seconds."}, {"zil auth accounts", "zil auth switch"});
    c->example = "  zil auth status\n  zil auth status -v";
    addVerbose(*c, group);
    c->args = NoArgs();
    c->silenceErrors = true;  // a failing account is shown in the listing, not again as an error
    c->run = [group](Command& cmd, const Args&) { return performStatus(cmd, *group); };
    return c;
}

std::unique_ptr<Command> newSwitchCommand(const std::shared_ptr<AuthGroupFlags>& group) {
    auto f = std::make_shared<AccountFlags>();
    auto c = std::make_unique<Command>();
    c->use = "switch";
    c->shortHelp = "Switch the active account for a host or pin an account to a repository";
    c->longHelp = longHelpText(
        "Make --account the active account of --host (or of --platform's public host). Inside a working copy\n"
        "without --host, or with --repo, the repository is pinned to the account instead. The account's token\n"
        "is checked against the forge first and then handed to Git.",
        {"An account known only to gh, glab, tea or a token variable is stored on the way."},
        {"zil auth accounts", "zil auth status"});
    c->example =
        "  zil auth switch --host github.com --account alice\n  zil auth switch --account bob --repo owner/repo";
    addVerbose(*c, group);
    c->flags().addBool(&f->yes, "yes", 'y', false, "skip confirmation");
    // Bound straight to the global options, where performSwitch reads the account, and not to f,
    // which carries only the confirmation switch.
    c->flags().addString(&flags::Global().account, "account", 0, "", "account/user to use");
    c->args = NoArgs();
    c->run = [f](Command& cmd, const Args&) { return performSwitch(cmd, *f); };
    return c;
}

std::unique_ptr<Command> newAccountsCommand(const std::shared_ptr<AuthGroupFlags>& group) {
    auto c = std::make_unique<Command>();
    c->use = "accounts";
    c->aliases = {"users"};
    c->shortHelp = "List all configured accounts";
    c->longHelp = longHelpText(
        "List the accounts zil can use, per host: stored ones, those of gh, glab and tea, the token\n"
        "variables and what Git's credential helpers hold for the working copy's remotes. Each is checked\n"
        "against its forge; -v shows where each comes from and why a check failed.",
        {}, {"zil auth switch", "zil auth status"});
    c->example = "  zil auth accounts\n  zil auth users --host github.com -v";
    addVerbose(*c, group);
    c->args = NoArgs();
    // The --host filter is not registered here: performAccounts takes it from the global options.
    c->run = [group](Command& cmd, const Args&) { return performAccounts(cmd, *group); };
    return c;
}

}  // namespace zil::cli
