/*
 * Builds the config command group: each builder fills in a Command with its help text, argument
 * check and run callback, and the group is then moved into the root. The callbacks pass their work
 * to the executor's config functions, and none of them goes through runForge. They write to
 * cmd.out() only once the executor call has succeeded, so a failure returns its Error with nothing
 * printed by the callback. Text meant for several commands lives in shared constants at the top.
 */
#include <memory>
#include <string>

#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "executor/config_ops.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

// Shared by the help of get, set and the group itself. The list is plain text with no link to the
// code that accepts keys, so a new or renamed key has to be edited here by hand.
constexpr const char* kKeysNote =
    "Keys: output, editor, browser, remote, color, prompt, pager, native_cli, network_timeout.";
constexpr const char* kNativeNote =
    "native_cli: on (the default) lets gh, glab or tea, where installed, serve listings, views and\n"
    "    simple creates, with the REST API answering whenever they fail; off sends everything to the\n"
    "    REST API, which is faster and returns complete records. ZIL_NATIVE_CLI=on|off overrides it.\n"
    "network_timeout: the most time one command may spend waiting on the network, all its requests\n"
    "    together (default 10m; 0 for no limit). Downloads to a file have a limit of their own.";

std::unique_ptr<Command> configGet() {
    auto c = std::make_unique<Command>();
    c->use = "get <key>";
    c->shortHelp = "Get a configuration value";
    c->longHelp = longHelpText("Print one value of the defaults section of the configuration file.", {kKeysNote, kNativeNote},
                               {"zil config set", "zil config list"});
    c->example = "  zil config get output";
    c->args = ExactArgs(1);
    // args[0] is read without a size check, so this relies on ExactArgs(1) above; loosening that
    // check would need a guard here.
    c->run = [](Command& cmd, const Args& args) -> Error {
        auto value = executor::ExecuteConfigGet(args[0]);
        if (!value) {
            return value.error();
        }
        // Only the bare value and a newline are written, with no key or label, which lets a script
        // capture the result directly.
        cmd.out() << *value << "\n";
        return {};
    };
    return c;
}

std::unique_ptr<Command> configSet() {
    auto c = std::make_unique<Command>();
    c->use = "set <key> <value>";
    c->shortHelp = "Set a configuration value";
    c->longHelp = longHelpText("Set one value of the defaults section and save the configuration file.", {kKeysNote, kNativeNote},
                               {"zil config get", "zil config validate"});
    c->example = "  zil config set output json\n  zil config set remote upstream";
    c->args = ExactArgs(2);
    c->run = [](Command& cmd, const Args& args) -> Error {
        // An Error tests true when it holds a failure, so the confirmation below is reached only
        // after the executor reports success. Returning {} is the success value.
        if (Error e = executor::ExecuteConfigSet(args[0], args[1])) {
            return e;
        }
        cmd.out() << Sprintf("Config updated: %s = %s\n", args[0], args[1]);
        return {};
    };
    return c;
}

std::unique_ptr<Command> configList() {
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->shortHelp = "List all configuration values";
    c->longHelp = longHelpText("Print the defaults and the custom platforms of the configuration file.", {},
                               {"zil config get", "zil config set"});
    c->example = "  zil config list";
    c->args = ArbitraryArgs();
    c->run = [](Command& cmd, const Args&) -> Error {
        auto cfg = executor::ExecuteConfigList();
        if (!cfg) {
            return cfg.error();
        }
        // A reference into cfg, which stays alive until the callback returns.
        const auto& d = cfg->Defaults;
        auto& out = cmd.out();
        // These six rows are printed even when their value is empty, so an unset editor shows as a
        // label with nothing after it. The padding after each colon lines the values up by hand.
        out << "Configuration:\n"
            << "  output:  " << d.Output << "\n"
            << "  editor:  " << d.Editor << "\n"
            << "  browser: " << d.Browser << "\n"
            << "  remote:  " << d.Remote << "\n"
            << "  color:   " << d.Color << "\n"
            << "  prompt:  " << d.Prompt << "\n";
        // The two settings from here on get a row only when they hold a value. With
        // network_timeout unset, for example, the output has no such row instead of a blank one.
        if (!d.NativeCLI.empty()) {
            out << "  native_cli: " << d.NativeCLI << "\n";
        }
        if (!d.NetworkTimeout.empty()) {
            out << "  network_timeout: " << d.NetworkTimeout << "\n";
        }
        // The heading depends on the list too, so a configuration without custom platforms ends
        // after the defaults.
        if (!cfg->Platforms.empty()) {
            out << "\nCustom Platforms:\n";
            for (const auto& p : cfg->Platforms) {
                out << Sprintf("  %s (%s)\n", p.Host, p.Type);
            }
        }
        return {};
    };
    return c;
}

std::unique_ptr<Command> configValidate() {
    auto c = std::make_unique<Command>();
    c->use = "validate";
    c->shortHelp = "Validate configuration";
    c->longHelp = longHelpText("Check the configuration file and the stored authentication for mistakes.", {},
                               {"zil config list", "zil auth status"});
    c->example = "  zil config validate";
    c->args = ArbitraryArgs();
    c->run = [](Command& cmd, const Args&) -> Error {
        auto report = executor::ExecuteConfigValidate();
        if (!report) {
            // The prefix ends in a newline, so the details of the failure start on a line of their
            // own. The %w verb carries the underlying error in the wrapped one.
            return Wrapf("configuration validation failed:\n%w", report.error());
        }
        cmd.out() << "Configuration validation:\n";
        // Report lines are printed as the executor worded them, in its order; nothing here
        // interprets them.
        for (const auto& line : *report) {
            cmd.out() << line << "\n";
        }
        return {};
    };
    return c;
}

}  // namespace

void addConfigCommands(Command& root) {
    auto cfg = newGroupCommand("config", "Manage zil configuration",
                               longHelpText("Read, change, list and validate zil's configuration file. "
                                            "These commands contact no forge.",
                                            {kKeysNote, kNativeNote}, {"zil auth", "zil status"}));
    cfg->example = "  zil config list\n  zil config set output json";
    // The callback captures nothing and works on the group it is handed, so it doesn't depend on
    // the local cfg, which is moved away just below.
    cfg->addLater([](Command& g) {
        g.add(configGet());
        g.add(configSet());
        g.add(configList());
        g.add(configValidate());
    });
    root.add(std::move(cfg));
}

}  // namespace zil::cli
