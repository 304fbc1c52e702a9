/*
 * Runs the menu loop of the terminal UI and the start-up that leads into it. runStartup fills the
 * empty collaborators through withDefaults, loads the configuration or falls back to defaults,
 * builds the application and hands it to Run. Run then repeats one cycle: ask for a choice in the
 * router's current menu, let the router move or the executor run the action, and report the
 * outcome. The router holds the position in the menus and the App holds the accounts and
 * connection, so both carry over from one turn to the next.
 */
#include "tui/run.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/app.hpp"
#include "flags/global_options.hpp"
#include "logger/logger.hpp"
#include "tui/menu.hpp"
#include "util/format.hpp"
#include "util/masked_input.hpp"
#include "util/terminal.hpp"
#include "util/terminal_text.hpp"

namespace zil::tui {
namespace {

// Bounds the loop: menus shown in one run.
constexpr size_t kMaxTurns = 1000000;

// Prints one action's outcome. An error goes to err, with a sign-in hint when isAuthError matches.
// A result holding monostate, or one that formats to empty text, prints nothing at all, not even
// the blank line.
void report(std::ostream& out, std::ostream& err, const Result<ActionResult>& result) {
    if (!result) {
        err << "\nError: " << VisibleControls(result.error().text()) << "\n\n";
        if (isAuthError(result.error())) {
            err << "To sign in, choose Account & Auth > Add Account.\n\n";
        }
        err.flush();
        return;
    }
    if (std::holds_alternative<std::monostate>(*result)) {
        return;
    }
    std::string text = output::FormatResult(*result);
    if (text.empty()) {
        return;
    }
    WriteForgeText(out, text);
    out << "\n\n";
    out.flush();
}

// Matches whole action names, so an action missing from this list does not trigger the account
// reload in Run.
bool changesAccounts(std::string_view action) {
    return action == "login" || action == "logout" || action == "switch" || action == "setup" ||
           action == "storage_setup";
}

}  // namespace

bool isPromptInterrupt(const Error& err) {
    return Is<InterruptError>(err) || Is<EndOfInputError>(err);
}

// Searches the full error text, so a wrapped error still matches when its cause is named further
// in. The search is case-sensitive: "unauthorized" matches and "Unauthorized" does not. Both the
// retry in Run and the hint in report depend on this answer.
bool isAuthError(const Error& err) {
    if (!err) {
        return false;
    }
    const std::string text = err.text();
    for (const char* needle :
         {"not authenticated", "unauthorized", "token is empty", "forbidden", "401", "authentication failed"}) {
        if (text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Errors of single actions are reported and the loop goes on; only a missing menu or a prompt
// failure other than an interrupt ends the run with an error. Reaching kMaxTurns ends it as a
// success.
Error Run(const Context& /*ctx*/, app::App& app, const RunDeps& deps) {
    std::ostream& out = deps.out ? *deps.out : std::cout;
    std::ostream& err = deps.err ? *deps.err : std::cerr;
    Router router;
    CommandExecutor executor(app, Prompts(deps.io), deps.executor);
    // The UI's own screens may have added the account the forge wants: read the store again.
    auto reconnect = deps.reconnect ? deps.reconnect : [](app::App& a) {
        // The accounts have to be read before connecting, since the connection is meant to use
        // them. A failed reload returns here and skips Reconnect.
        if (Error err = a.ReloadAuthWithoutKeyring()) {
            return err;
        }
        return a.Reconnect();
    };
    for (size_t turn = 0; turn < kMaxTurns; ++turn) {
        // Fetched again on each turn because NavigateTo and GoBack change which menu is current.
        const Menu* menu = router.CurrentMenu();
        if (menu == nullptr) {
            return NewError("no menu available");
        }
        auto chosen = askChoice(menu->Title, buildMenuOptions(*menu), {}, deps.io);
        if (!chosen) {
            if (!isPromptInterrupt(chosen.error())) {
                return Wrapf("tui prompt failed: %w", chosen.error());
            }
            // An interrupt leaves the program only from the main menu. In a submenu it acts like
            // the "back" item and goes up one step.
            if (menu->State == "main") {
                return {};
            }
            router.GoBack();
            continue;
        }
        // The prompt returns the option's text, so the item is found again by its label. This
        // relies on buildMenuOptions and findMenuItemByLabel agreeing on how a label is written.
        const MenuItem* item = findMenuItemByLabel(menu->Items, *chosen);
        if (item == nullptr) {
            err << "\nError: Could not find selected menu item\n\n" << std::flush;
            continue;
        }
        if (item->Action == "back") {
            router.GoBack();
            continue;
        }
        if (item->Action == "exit") {
            return {};
        }
        if (item->Action == "navigate") {
            router.NavigateTo(staticMenuCatalog().StateForItemID(item->ID));
            continue;
        }
        auto result = executor.Execute(item->Action, menu->State);
        // An authentication error earns one reconnect and one second attempt. If reconnecting
        // fails, the first error stays in result and is what gets reported; if the second attempt
        // fails, its error replaces the first and is not retried.
        if (!result && isAuthError(result.error())) {
            if (!reconnect(app)) {
                result = executor.Execute(item->Action, menu->State);
            }
        }
        // The state is compared by prefix, so submenus whose state begins with "auth" count too.
        // The reload follows successful actions only.
        if (result && changesAccounts(item->Action) && menu->State.rfind("auth", 0) == 0) {
            // The next forge action connects with the accounts as they are now; a store that
            // cannot be read is reported by that connection.
            (void)app.ReloadAuthWithoutKeyring();
        }
        report(out, err, result);
    }
    return {};
}

// The override is checked first and wins even over a "dumb" TERM. Only the exact value "1" counts,
// so "true" or "yes" falls through to the normal checks.
bool isInteractiveTerminal() {
    const char* force = std::getenv("ZIL_FORCE_TUI");
    if (force != nullptr && std::strcmp(force, "1") == 0) {
        return true;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
        return false;
    }
    return IsTerminal(STDIN_FILENO);
}

// Takes its argument by value, so the caller's struct stays unchanged. Only empty functions are
// replaced; the err stream may remain null and is resolved in runStartup.
tuiStartup withDefaults(tuiStartup deps) {
    if (!deps.loadConfig) {
        deps.loadConfig = [] { return config::Load(); };
    }
    if (!deps.configDir) {
        deps.configDir = [] { return config::ConfigDir(); };
    }
    if (!deps.defaultConfig) {
        deps.defaultConfig = config::DefaultConfig;
    }
    if (!deps.newForTUI) {
        deps.newForTUI = [](const Context& ctx, const config::Config* cfg) {
            // The menu's screen is no log: without a logging option only errors are logged there.
            auto& opts = flags::Global();
            // Changes the process-wide options, and does so before newApp is called. Any one of
            // the three options given by the user leaves the level alone.
            if (opts.logLevel.empty() && !opts.verbose && opts.logFile.empty()) {
                opts.logLevel = "error";
            }
            // NewForTUI without its early load of the network library: the menu may never need
            // it, and the first action that does loads it while detection runs.
            return app::newApp(ctx, cfg, true, {});
        };
    }
    if (!deps.detectPlatform) {
        // Detection validates the credential with the forge as soon as host and kind are known,
        // so it waits for the first action that needs a forge (CommandExecutor). Starting the
        // menu sends nothing.
        deps.detectPlatform = [](app::App&) { return Error(); };
    }
    if (!deps.run) {
        deps.run = [](const Context& ctx, app::App& a) { return Run(ctx, a); };
    }
    if (!deps.isInteractiveTerminal) {
        deps.isInteractiveTerminal = isInteractiveTerminal;
    }
    if (!deps.warn) {
        deps.warn = [](std::string_view msg, const Error& e) { logger::Warn(msg, "error", e); };
    }
    if (!deps.verbose) {
        deps.verbose = [] { return flags::Global().verbose; };
    }
    return deps;
}

Error runStartup(std::string_view mode, const tuiStartup& given) {
    const tuiStartup deps = withDefaults(given);
    std::ostream& err = deps.err ? *deps.err : std::cerr;
    const bool automatic = mode == "auto";

    // Declared before app and therefore destroyed after it, so the pointer passed to newForTUI
    // stays valid for the application's whole life.
    config::Config cfg;
    Error loadError;
    if (auto loaded = deps.loadConfig()) {
        cfg = std::move(*loaded);
    } else {
        loadError = loaded.error();
        // Automatic mode logs the failure, while explicit mode prints the detail only when
        // verbose. The longer warning with the advice below is written in both modes.
        if (automatic) {
            deps.warn("Config load error", loadError);
        } else if (deps.verbose()) {
            err << Sprintf("Config load error: %v\n", loadError);
        }
        auto dir = deps.configDir();
        const std::string location = dir ? *dir + "/config.yaml" : "unknown location";
        err << Sprintf("Warning: Failed to load config from %s: %v\n", location, loadError)
            << "Using default configuration instead.\n\n"
            << "To fix this issue:\n"
            << "  1. Run 'zil config set <key> <value>' to fix specific values\n"
            << Sprintf("  2. Or backup/delete the config file: %s\n\n", location) << "Common issues:\n"
            << "  - polish.show_colors should be 'true' or 'false', not 'auto'\n"
            << "  - polish.show_progress should be 'true' or 'false'\n"
            << "  - polish.cache_enabled should be 'true' or 'false'\n";
        err.flush();
        cfg = deps.defaultConfig();
    }

    const Context ctx = Context::Background();
    auto app = deps.newForTUI(ctx, &cfg);
    if (!app) {
        // When the defaults were already in use, the message carries both failures, because the
        // original configuration error may be the more useful one. Otherwise explicit mode adds a
        // prefix and automatic mode passes the error on unchanged.
        if (loadError) {
            return Errorf("failed to initialize app with default config: %w (original config error: %s)", app.error(),
                          loadError.text());
        }
        if (!automatic) {
            return Wrapf("failed to initialize app: %w", app.error());
        }
        return app.error();
    }
    if (Error detect = deps.detectPlatform(**app)) {
        err << Sprintf("Warning: Failed to auto-detect platform for TUI startup: %v\n", detect)
            << "The TUI will still start; commands may prompt for host/platform or require authentication later.\n\n";
        err.flush();
    }
    return deps.run(ctx, **app);
}

}  // namespace zil::tui
