/*
 * Obtains a token for a forge account and records it in the auth store. performLogin settles
 * token, platform and host from flags and standard input, or hands over to performInteractiveLogin
 * when none were given. The authflow functions ask through the UI object built here and check
 * answers through the validator wrappers. Both ways store through ExecuteLoginWithoutKeyring, and
 * a login by flags inside a repository also ties that repository to the account. Parsing fills the
 * shared flag objects and the global options before a run function reads them.
 */
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "authflow/flows.hpp"
#include "cli/args.hpp"
#include "cli/auth_group.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "config/auth_store.hpp"
#include "config/builtin_pins.hpp"
#include "config/credential_helper.hpp"
#include "config/current_repo.hpp"
#include "config/normalize_host.hpp"
#include "config/validate.hpp"
#include "errors/zil_error.hpp"
#include "executor/auth_accounts.hpp"
#include "executor/auth_login.hpp"
#include "flags/global_options.hpp"
#include "models/forge.hpp"
#include "models/platform.hpp"
#include "util/format.hpp"
#include "util/prompt.hpp"
#include "util/terminal.hpp"

namespace zil::cli {
namespace {

bool stdinIsTerminal() {
    return IsTerminal(STDIN_FILENO);
}

std::string trim(std::string_view s) {
    return std::string(config::trimSpace(s));
}

// A hidden answer that may not be empty; asked again (a few times) on an empty one.
Result<std::string> promptHidden(const std::string& message) {
    // Only an empty answer leads to another attempt; a prompt that fails ends the loop at once.
    // The answer is trimmed first, so " abc " is returned as "abc" and blanks alone are asked
    // again. The fifth empty answer ends in an error.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto answer = PromptPassword(message);
        if (!answer) {
            return Wrapf("prompt cancelled: %w", answer.error());
        }
        std::string t = trim(*answer);
        if (!t.empty()) {
            return t;
        }
        std::cerr << "Value is required\n";
    }
    return Wrapf("prompt cancelled: %w", NewError("no value given"));
}

// The terminal implementation of the login flows' user interaction.
authflow::UI cliAuthUI() {
    // The lambdas capture nothing, so the returned object does not depend on this call. Failed
    // prompts are all wrapped as "prompt cancelled", whichever question was open.
    authflow::UI ui;
    ui.Confirm = [](const std::string& message, bool def) -> Result<bool> {
        auto r = PromptConfirm(message, def);
        if (!r) {
            return Wrapf("prompt cancelled: %w", r.error());
        }
        return *r;
    };
    ui.OpenURL = [](const std::string& url) { return authflow::OpenURL(url); };
    // Both print functions flush, since a prompt or a wait may follow and buffered text would then
    // appear too late.
    ui.Print = [](const std::string& text) { std::cout << text << std::flush; };
    ui.Println = [](const std::string& text) { std::cout << text << "\n" << std::flush; };
    ui.PromptPassword = [] { return promptHidden("Enter your password:"); };
    ui.PromptToken = [] { return promptHidden("Paste your authentication token:"); };
    // required changes the wording and the check: an optional name may come back as "", while a
    // required one gets a validator. The default is offered in both cases.
    ui.PromptUser = [](const std::string& def, bool required) -> Result<std::string> {
        InputOptions opts;
        opts.message = required ? "What is your username?" : "What is your username? (optional, press Enter to skip)";
        opts.defaultValue = def;
        if (required) {
            opts.validate = RequiredValidator();
        }
        auto r = PromptInput(opts);
        if (!r) {
            return Wrapf("prompt cancelled: %w", r.error());
        }
        return trim(*r);
    };
    ui.SelectMethod = [](const std::string&, const std::vector<authflow::Method>& methods) -> Result<authflow::Method> {
        // The answer is an index, which fits methods because the same list was offered.
        auto r = PromptSelect("How do you want to authenticate?", methods, 0);
        if (!r) {
            return Wrapf("prompt cancelled: %w", r.error());
        }
        return methods[*r];
    };
    return ui;
}

// The login checks with the real world, shaped for the flows.
authflow::TokenValidator tokenValidator() {
    return [](const std::string& p, const std::string& h, const std::string& t) {
        return executor::validateToken(p, h, t);
    };
}
authflow::PasswordValidator passwordValidator() {
    return [](const std::string& p, const std::string& h, const std::string& u, const std::string& pw) {
        return executor::validatePassword(p, h, u, pw);
    };
}
authflow::PasswordExchanger passwordExchanger() {
    return [](const std::string& p, const std::string& h, const std::string& u, const std::string& pw) {
        return authflow::ExchangePasswordForToken(p, h, u, pw);
    };
}

// Reads a token from standard input for --token - and --with-token: hidden on a terminal, else
// the whole input, trimmed.
Result<std::string> readTokenFromStdin() {
    // Reading a terminal to its end would show the token while it is typed and wait for an
    // end-of-file, so a hidden question is used there.
    if (stdinIsTerminal()) {
        return promptHidden("Paste your authentication token:");
    }
    // Reads raw characters to the end of input, blanks and newlines included; the trim then drops
    // the newline that a file or `echo` leaves. The extra parentheses keep this line from being
    // parsed as a function declaration.
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return trim(all);
}

// Asks in turn whether to go on if accounts exist, for platform and host, for the credentials and
// whether to save. A no at either yes/no question here returns success, while a failed prompt
// returns an error. The store call comes only after the last yes.
Error performInteractiveLogin() {
    auto& out = std::cout;
    out << "Let's authenticate you with a Git forge platform\n\n";
    auto helper = config::DetectCredentialHelper();
    if (helper) {
        out << "Detected credential helper: " << helper->Name << "\n"
            << "Git will handle authentication automatically for most operations.\n\n";
    }
    auto store = config::LoadAuthWithoutKeyring();
    // A store that cannot be loaded counts as having no accounts and does not stop the login. One
    // that loads but lists no hosts goes on without a message.
    if (!store) {
        out << "No existing authentication found.\n";
    } else if (auto hosts = store->ListHosts(); !hosts.empty()) {
        out << "You're already authenticated with these platforms:\n";
        for (const auto& [key, entry] : hosts) {
            if (!entry.User.empty()) {
                out << Sprintf("  ✓ %s (as %s) via %s\n", key, entry.User, authSourceLabel(entry.Source));
            } else {
                out << Sprintf("  ✓ %s via %s\n", key, authSourceLabel(entry.Source));
            }
        }
        out << "\n" << std::flush;
        auto again = PromptConfirm("Do you want to re-authenticate or add a new account?", false);
        if (!again) {
            return errors::ZILError(errors::ErrorTypeGeneral, "re-authenticate prompt cancelled by user");
        }
        if (!*again) {
            out << "\nAuthentication cancelled.\nTo logout from a platform, run: zil auth logout\n";
            return {};
        }
    }
    out << std::flush;
    const std::vector<std::string> platforms = models::ForgeKinds();
    auto picked = PromptSelect("What platform do you want to authenticate with?", platforms, 0);
    if (!picked) {
        return Wrapf("prompt cancelled: %w", picked.error());
    }
    const std::string platform = platforms[*picked];
    const std::string defHost = executor::DefaultHostFor(platform);
    InputOptions hostQuestion;
    hostQuestion.message = "What is your host?";
    hostQuestion.defaultValue = defHost;
    auto hostAnswer = PromptInput(hostQuestion);
    if (!hostAnswer) {
        return Wrapf("prompt cancelled: %w", hostAnswer.error());
    }
    std::string host = trim(*hostAnswer);
    // An answer of blanks only is trimmed to nothing and falls back to the platform's default
    // host.
    if (host.empty()) {
        host = defHost;
    }
    out << Sprintf("\nYou're authenticating with: %s (%s)\n", models::DisplayName(platform), host) << std::flush;

    auto got = authflow::AcquireInteractive(platform, host, "", tokenValidator(), passwordValidator(),
                                            passwordExchanger(), cliAuthUI());
    if (!got) {
        return got.error();
    }
    // A helper that does not support tokens is treated like no helper from here on, although it
    // was announced above.
    const bool helperKeepsTokens = helper && helper->SupportsTokens;
    auto summary = [&] {
        out << "Confirm authentication:\n"
            << "  Platform: " << models::DisplayName(platform) << "\n"
            << "  Host: " << host << "\n"
            << "  Auth Method: " << got->Used << "\n";
        if (!got->User.empty()) {
            out << "  Username: " << got->User << "\n";
        }
        out << std::flush;
    };
    Result<bool> save = false;
    std::string promptName;
    // The two questions have opposite defaults. With a helper that keeps tokens, a copy in zil's
    // store is optional and the default is no; without one, declining would discard the login, so
    // the default is yes.
    if (helperKeepsTokens) {
        out << Sprintf("Note: You have %s configured as your Git credential helper.\n", helper->Name)
            << "Git will handle authentication automatically for most operations.\n"
            << "Storing your token in zil's secure storage is optional but can be useful for some zil features.\n\n";
        summary();
        promptName = "store token prompt";
        save = PromptConfirm("Store token in zil's secure storage?", false);
    } else {
        summary();
        promptName = "save authentication prompt";
        save = PromptConfirm("Save this authentication?", true);
    }
    if (!save) {
        return errors::ZILError(errors::ErrorTypeGeneral, promptName + " cancelled by user");
    }
    if (!*save) {
        out << (helperKeepsTokens ? "\nToken not stored. Git will handle authentication via credential helper.\n"
                                  : "\nAuthentication cancelled.\n");
        return {};
    }
    out << "\nSaving authentication...\n" << std::flush;
    auto path = executor::ExecuteLoginWithoutKeyring(host, platform, got->User, got->Token);
    if (!path) {
        return errors::WrapError(path.error(), "login");
    }
    out << Sprintf("✓ Logged in as %s on %s\n\n", got->User, host);
    out << "Your token has been stored in " << *path << "\n"
        << "⚠ For stronger storage, run: zil auth storage setup\n\n"
        << "Next steps:\n"
        << "  Run 'zil pr list' to view pull requests\n"
        << "  Run 'zil pr create' to create a pull request\n"
        << "  Run 'zil auth status' to view your authentication status\n";
    return {};
}

// Holds only what belongs to the login itself; host and platform live in the global options and
// the user name in AuthGroupFlags. A default-constructed value means that no login flag was given,
// which runLoginStep relies on.
struct LoginFlags {
    std::string token;
    bool oauth = false;
    bool withToken = false;
};

// The order matters. Standard input is read first, because a token found there counts as a flag.
// The platform is settled before the default host, which is looked up by platform, and both before
// the token is checked against that host. Storing follows the checks, so a refused token is not
// saved.
Error performLogin(Command& cmd, const AuthGroupFlags& group, const LoginFlags& f) {
    std::string token = f.token;
    const bool tokenFromStdin = f.withToken || token == "-";
    if (tokenFromStdin) {
        // This refuses `--with-token --token -` too, although both name the same source, because
        // "-" is not empty.
        if (f.withToken && !token.empty()) {
            return NewError("specify only one of --token and --with-token");
        }
        auto read = readTokenFromStdin();
        if (!read) {
            return read.error();
        }
        token = *read;
        // Empty input has to stop here. Otherwise the code below would take this for a login
        // without a token and could start asking questions.
        if (token.empty()) {
            return errors::ZILError(errors::ErrorTypeAuth, "token is required")
                .WithSuggestion("Pass the token on standard input with --with-token or --token -");
        }
    }
    std::string host = flags::Global().host;
    std::string platform = flags::Global().platform;
    std::string user = group.user;
    // Computed after standard input was read, so a token piped to --with-token counts. --verbose
    // does not count, and alone it still leads to the interactive login.
    const bool anyFlag = !token.empty() || !host.empty() || !platform.empty() || !user.empty() || f.oauth;
    auto repo = config::DetectCurrentRepository();
    if (!anyFlag) {
        return performInteractiveLogin();
    }
    auto& out = cmd.out();
    // --oauth without host or platform means GitHub. With a host the platform follows from it, and
    // "github" is the fallback when the host cannot be resolved.
    if (f.oauth && platform.empty()) {
        if (!host.empty()) {
            auto target = executor::resolveLoginTarget(host);
            platform = target ? target->Platform : "github";
        } else {
            platform = "github";
        }
    }
    if (platform.empty()) {
        // With only --user or a token given, host is still empty here and the target supplies both
        // values. A host that was given is kept.
        auto target = executor::resolveLoginTarget(host);
        if (!target) {
            return target.error();
        }
        platform = target->Platform;
        if (host.empty()) {
            host = target->Host;
        }
    }
    if (host.empty()) {
        host = executor::DefaultHostFor(platform);
    }
    // Done once all sources have been merged, so the token check, the store and the repository pin
    // use the same spelling.
    host = config::NormalizeHost(host);
    if (f.oauth) {
        // The login flows know which forges have an OAuth login.
        const auto methods = authflow::MethodsFor(platform);
        if (std::find(methods.begin(), methods.end(), authflow::MethodOAuth) == methods.end()) {
            return errors::ZILError(errors::ErrorTypeValidation, "--oauth is only supported for GitHub and GitLab")
                .WithSuggestion("Check the value of 'oauth'")
                .WithContext("field", "oauth");
        }
        if (!stdinIsTerminal()) {
            return NewError("OAuth login requires an interactive terminal");
        }
        auto got = authflow::AcquireOAuth(platform, host);
        if (!got) {
            return got.error();
        }
        user = got->User;
        token = got->Token;
    }
    auto tokenRequired = [] {
        return Error(
            errors::ZILError(errors::ErrorTypeAuth, "token is required")
                .WithSuggestion("Use --token flag or run 'zil auth login' without flags for interactive mode"));
    };
    bool askedInteractively = false;  // the interactive flow checks the token with the forge itself
    // Still empty when neither flag, standard input nor OAuth gave a token, for example with
    // --host alone. Platform and host are settled by now, so the flow has only the credentials
    // left to ask for.
    if (token.empty()) {
        if (!stdinIsTerminal()) {
            return tokenRequired();
        }
        askedInteractively = true;
        auto got = authflow::AcquireInteractive(platform, host, user, tokenValidator(), passwordValidator(),
                                                passwordExchanger(), cliAuthUI());
        if (!got) {
            return got.error();
        }
        user = got->User;
        token = got->Token;
        if (token.empty()) {
            return tokenRequired();
        }
    }
    if (!f.oauth && !askedInteractively) {
        // A token from the command line or standard input is stored only once the forge has said
        // whose it is; that answer names the account when --user does not.
        if (Error e = config::ValidateAuthConfig(host, platform, user, token)) {
            return errors::WrapError(Wrapf("failed to validate auth config: %w", e), "login");
        }
        // Comes after ValidateAuthConfig, so values that fail that check are not sent to the
        // forge.
        auto owner = executor::TokenOwner(host, Secret(token), platform);
        if (!owner) {
            // Separates two failures: without an answer the token may still be good and a later
            // try can succeed, while a refusal calls for another token. Neither case stores it.
            if (executor::IsProbeUnreachable(owner.error())) {
                return errors::WrapError(Wrapf("cannot check the token: %s did not answer: %w", host, owner.error()),
                                         "login");
            }
            return errors::WrapError(Wrapf("%s did not accept the token: %w", host, owner.error()), "login");
        }
        if (user.empty()) {
            user = *owner;
        }
    }
    // Owner and name joined, as in "alice/tool". The pin lookup and SetRepoAuth below share this
    // key; outside a repository it is "" and goes unused.
    const std::string repoKey = repo ? repo->Owner + "/" + repo->Repo : "";
    if (repo) {
        out << Sprintf("Using repository: %s (detected from working directory)\n\n", repoKey);
        if (auto pin = config::LookupBuiltinRepoPin(repoKey)) {
            if (pin->AuthType != config::kAuthTypeZilFile && group.isVerbose()) {
                out << Sprintf("Note: This repository is configured to use %s authentication\n", pin->AuthType);
            }
        } else {
            out << "Note: This repository is not configured in RepoToAuth mapping\n";
        }
        out << "\n";
    }
    if (group.isVerbose()) {
        out << Sprintf("Logging in to %s (%s)\n", models::DisplayName(platform), host);
    }
    out << std::flush;
    auto path = executor::ExecuteLoginWithoutKeyring(host, platform, user, token);
    if (!path) {
        return errors::WrapError(path.error(), "login");
    }
    // Comes after the account was stored, so a failed store leaves no new pin. An error here does
    // not fail the login and is shown only in verbose mode.
    if (repo) {
        Error e = config::UpdateAuth(config::StorageScope::WithoutKeyring,
                                     [&](config::AuthConfig& store) -> Result<config::AuthChange> {
                                         store.SetRepoAuth(repoKey, host, user, config::kAuthTypeZilFile);
                                         return config::AuthChange::Save;
                                     });
        if (e && group.isVerbose()) {
            cmd.err() << "Warning: failed to persist repo auth mapping: " << e.text() << "\n";
        }
    }
    out << Sprintf("✓ Successfully authenticated with %s\n", models::DisplayName(platform));
    out << "  Host: " << host << "\n";
    if (!user.empty()) {
        out << "  User: " << user << "\n";
    }
    out << "\nYour token has been stored in " << *path << " (0600 permissions).\n"
        << "  For extra security, consider: zil auth storage setup\n";
    return {};
}

}  // namespace

// Unknown names come back unchanged, so a source without a label here still shows its own name.
std::string authSourceLabel(const std::string& source) {
    if (source == "gcm") {
        return "Git Credential Manager";
    }
    if (source == "git") {
        return "Git Credential Helper";
    }
    if (source == "zil-file") {
        return "zil secure storage";
    }
    if (source == "osxkeychain") {
        return "macOS Keychain";
    }
    return source;
}

// Starts a login without any login flags. The global host and platform and group.user still count,
// so it turns interactive only when all three are empty.
Error runLoginStep(Command& cmd, const AuthGroupFlags& group) {
    return performLogin(cmd, group, LoginFlags{});
}

// Builds a login command under the caller's name and aliases. LoginFlags is new for each command,
// while group is shared with whatever else the caller gives it to.
std::unique_ptr<Command> newLoginCommand(const std::shared_ptr<AuthGroupFlags>& group, std::string use,
                                         std::string shortHelp, std::vector<std::string> aliases) {
    auto f = std::make_shared<LoginFlags>();
    auto c = std::make_unique<Command>();
    // Has to be worked out before use and aliases are moved from below. A command named "login"
    // that has aliases does not count as top level.
    const bool topLevel = use == "login" && aliases.empty();
    c->use = std::move(use);
    c->aliases = std::move(aliases);
    c->shortHelp = std::move(shortHelp);
    c->longHelp = longHelpText(
        "Record a forge account in zil's auth store. Without flags, zil asks for the platform, the host\n"
        "and the way to authenticate (OAuth, a pasted token, or user name and password where the forge\n"
        "can exchange them for a token), checks the token against the forge and asks before saving.\n"
        "With flags it works without questions: the token is checked for length and characters only.\n"
        "Prefer --with-token (or --token -) to read the token from standard input: a token on the\n"
        "command line stays in the shell history and shows in process listings.",
        {"Inside a working copy the repository is pinned to the new account.",
         "The account is also handed to Git's credential helpers, so git push and pull use it."},
        {"zil auth setup-git", "zil auth doctor"});
    c->example =
        "  zil auth login\n"
        "  gh auth token | zil auth login --with-token\n"
        "  zil auth login --host gitea.example.com --platform gitea --token - < token.txt\n"
        "  zil auth login --oauth";
    // Persistent flags also reach subcommands, such as the two that addLoginCommand adds. In the
    // other form they are not registered here, though performLogin reads the same storage.
    if (topLevel) {
        auto& p = c->persistentFlags();
        p.addString(&flags::Global().host, "host", 0, "", "platform host (e.g. github.com)");
        p.addString(&flags::Global().platform, "platform", 0, "",
                    "platform type (github|gitlab|gitea|forgejo|bitbucket)");
        p.addString(&group->user, "user", 0, "", "username (optional)");
    }
    c->flags().addString(&f->token, "token", 0, "", "Personal access token (\"-\" reads it from standard input)");
    c->flags().addBool(&f->withToken, "with-token", 0, false, "Read the token from standard input");
    c->flags().addBool(&f->oauth, "oauth", 0, false, "Authenticate with provider OAuth via native CLI");
    c->flags().addBool(&group->verbose, "verbose", 0, false, "verbose output");
    c->args = ArbitraryArgs();
    c->run = [group, f, topLevel](Command& cmd, const Args& args) -> Error {
        // At top level a leftover word is taken for a mistyped subcommand: `zil login statsu`
        // fails here instead of starting a login. In the other form extra words are ignored.
        if (topLevel && !args.empty()) {
            return Errorf("unknown command: %s", args[0]);
        }
        return performLogin(cmd, *group, *f);
    };
    return c;
}

void addLoginCommand(Command& root) {
    auto group = std::make_shared<AuthGroupFlags>();
    auto login = newLoginCommand(group, "login", "Authenticate with GitHub, GitLab, Gitea, Forgejo, or Bitbucket", {});
    // The lambda copies the shared pointer, so login, logout and status use one AuthGroupFlags,
    // which outlives this function.
    login->addLater([group](Command& g) {
        g.add(newLogoutCommand(group));
        g.add(newStatusCommand(group));
    });
    root.add(std::move(login));
}

}  // namespace zil::cli
