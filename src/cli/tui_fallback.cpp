/*
 * Lets a command that lacks arguments or required flags ask for them instead of failing. For each
 * command with both a handler and an argument rule, wrap replaces the two with a pair that shares
 * one State. The new rule turns the error into success and sets pending; the new handler sees
 * pending, prompts, injects the answers, checks them with the original rule and calls the original
 * handler. The other functions translate a Command into the CommandView that the tuifallback
 * module works on.
 */
#include "cli/tui_fallback.hpp"

#include <unistd.h>

#include <memory>

#include "cli/resource_common.hpp"
#include "util/format.hpp"
#include "util/terminal.hpp"

namespace zil::cli {
namespace {

std::string flagType(const Flag& f) {
    switch (f.kind) {
        case Flag::Kind::Bool:
            return "bool";
        case Flag::Kind::String:
            return "string";
        case Flag::Kind::Int:
            return "int64";
        case Flag::Kind::StringSlice:
            return "stringSlice";
        case Flag::Kind::StringArray:
            return "stringArray";
        case Flag::Kind::Duration:
            return "duration";
    }
    return "string";
}

// The placeholders of a use line: "view <number>" gives {"number"}, "remove [owner/repo] <remote>"
// gives {"owner/repo", "remote"}.
std::vector<std::string> placeholders(std::string_view use) {
    std::vector<std::string> names;
    for (size_t i = 0; i < use.size(); ++i) {
        char open = use[i];
        if (open != '<' && open != '[') {
            continue;
        }
        // Looks for the closer of the same kind and then jumps to it, so "[a <b>]" gives the one
        // name "a <b>". An unclosed bracket ends the scan with the names found so far.
        size_t close = use.find(open == '<' ? '>' : ']', i);
        if (close == std::string_view::npos) {
            break;
        }
        std::string name(use.substr(i + 1, close - i - 1));
        // Drops a repeat mark: "path..." becomes "path".
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0) {
            name.resize(name.size() - 3);
        }
        if (name != "flags") {
            names.push_back(name);
        }
        i = close;
    }
    return names;
}

// The flags marked required that args leaves unset: the required-flag check follows the argument
// check, so a command line short of arguments is padded until the argument rule is met.
std::vector<std::string> unsetRequiredFlags(const Command& cmd, const ArgsValidator& rule, const Args& args) {
    Args padded = args;
    // Tries the rule with zero to three extra words. For a rule wanting one argument and --title,
    // empty args fail on the count, then "0" satisfies it and the second try yields the flag
    // names. Too many arguments cannot be cured by padding and end in an empty list.
    for (int extra = 0; extra < 4; ++extra) {
        Error e = rule(cmd, padded);
        if (const auto* req = As<RequiredFlagsError>(e)) {
            return req->names();
        }
        if (!e) {
            return {};
        }
        padded.push_back("0");
    }
    return {};
}

tuifallback::CommandView viewOf(const Command& cmd, const ArgsValidator& rule, const Args& args) {
    tuifallback::CommandView view;
    std::string path = cmd.commandPath();
    auto space = path.find(' ');
    // Drops the program name: "zil ssh-key add" becomes "ssh-key add", and the root's bare "zil"
    // becomes empty.
    view.name = space == std::string::npos ? std::string() : path.substr(space + 1);
    view.argNames = placeholders(cmd.use);
    auto required = rule ? unsetRequiredFlags(cmd, rule, args) : std::vector<std::string>{};
    for (const auto& f : cmd.flags().all()) {
        bool isRequired = false;
        for (const auto& r : required) {
            isRequired = isRequired || r == f->name;
        }
        view.flags.push_back({f->name, flagType(*f), f->usage, f->defValue, f->hidden, f->changed, isRequired});
    }
    if (rule) {
        view.validateArgs = [&cmd, rule](const Args& a) { return rule(cmd, a); };
    }
    // Writes to the command's real flag, so an injected value lands where the handler reads it.
    // The view holds a reference to cmd and must not outlive it.
    view.setFlag = [&cmd](std::string_view name, std::string_view value) -> Error {
        Flag* f = cmd.flags().lookup(name);
        if (!f) {
            return Errorf("flag %s not found", name);
        }
        return f->set(value);
    };
    return view;
}

bool missingSomething(const Command& cmd, const ArgsValidator& rule, const Args& args) {
    auto view = viewOf(cmd, rule, args);
    auto info = tuifallback::GetCommandInfo(view, args);
    return !info.MissingArgs.empty() || !info.MissingFlag.empty();
}

void wrap(Command& cmd, const FallbackDeps& deps) {
    // A command without an argument rule has nothing to complete (and a group's empty rule is what
    // reports unknown subcommands), so only commands with a rule are wrapped.
    if (cmd.run && cmd.args) {
        struct State {
            bool pending = false;
        };
        auto state = std::make_shared<State>();
        // Copies taken before the fields are overwritten; the new functions must call these, not
        // themselves.
        ArgsValidator rule = cmd.args;
        RunFunc run = cmd.run;
        cmd.args = [rule, state, deps](const Command& self, const Args& args) -> Error {
            // Clears what an earlier validation left behind.
            state->pending = false;
            Error e = rule ? rule(self, args) : Error();
            if (!e) {
                return {};
            }
            bool terminal =
                deps.interactive ? deps.interactive() : IsTerminal(STDIN_FILENO) && IsTerminal(STDOUT_FILENO);
            // Off a terminal the argument error stands.
            if (!terminal || !missingSomething(self, rule, args)) {
                return e;
            }
            // Success here lets execution go on to the handler, which does the prompting.
            state->pending = true;
            return {};
        };
        cmd.run = [rule, run, state, deps](Command& self, const Args& args) -> Error {
            if (!state->pending) {
                return run(self, args);
            }
            state->pending = false;
            auto view = viewOf(self, rule, args);
            auto info = tuifallback::GetCommandInfo(view, args);
            auto values = tuifallback::PromptForMissingParams(info, deps.io);
            if (!values) {
                return Wrapf("TUI fallback failed: %w",
                             Wrapf("failed to prompt for missing parameters: %w", values.error()));
            }
            auto filled = tuifallback::InjectValues(view, args, *values);
            if (!filled) {
                return Wrapf("TUI fallback failed: %w", Wrapf("failed to inject values: %w", filled.error()));
            }
            if (rule) {
                // Uses the original rule because cmd.args now holds the wrapper, which could
                // swallow the error again.
                if (Error e = rule(self, *filled)) {
                    return Wrapf("validation failed after TUI fallback: %w", e);
                }
            }
            return run(self, *filled);
        };
    }
    // Children are visited even when their parent was left unwrapped.
    cmd.eachSubcommand([deps](Command& child) { wrap(child, deps); });
}

}  // namespace

void EnableTUIFallbackForAllCommands(Command& root, const FallbackDeps& deps) {
    wrap(root, deps);
}

}  // namespace zil::cli
