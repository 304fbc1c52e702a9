/*
 * Builds the checks that a command applies to its positional arguments. Each function returns a
 * closure that holds its limits by value, so it can outlive the call, and that answers with an
 * empty Error to accept or a message to reject. MatchAll joins several such closures into one.
 */
#include "cli/args.hpp"

#include <algorithm>

#include "util/format.hpp"

namespace zil::cli {

ArgsValidator NoArgs() {
    return [](const Command& cmd, const Args& args) -> Error {
        if (!args.empty()) {
            return Errorf("unknown command %q for %q", args[0], cmd.commandPath());
        }
        return {};
    };
}

ArgsValidator ArbitraryArgs() {
    return [](const Command&, const Args&) -> Error { return {}; };
}

ArgsValidator ExactArgs(int n) {
    return [n](const Command&, const Args& args) -> Error {
        // The count is made signed before comparing; against a size_t, a negative n would turn
        // into a huge number.
        if (static_cast<int>(args.size()) != n) {
            return Errorf("accepts %d arg(s), received %d", n, args.size());
        }
        return {};
    };
}

ArgsValidator MaximumNArgs(int n) {
    return [n](const Command&, const Args& args) -> Error {
        if (static_cast<int>(args.size()) > n) {
            return Errorf("accepts at most %d arg(s), received %d", n, args.size());
        }
        return {};
    };
}

ArgsValidator MinimumNArgs(int n) {
    return [n](const Command&, const Args& args) -> Error {
        if (static_cast<int>(args.size()) < n) {
            return Errorf("requires at least %d arg(s), only received %d", n, args.size());
        }
        return {};
    };
}

ArgsValidator RangeArgs(int min, int max) {
    return [min, max](const Command&, const Args& args) -> Error {
        int got = static_cast<int>(args.size());
        // Both ends are allowed: RangeArgs(1, 2) accepts one or two arguments and rejects none or
        // three.
        if (got < min || got > max) {
            return Errorf("accepts between %d and %d arg(s), received %d", min, max, got);
        }
        return {};
    };
}

ArgsValidator OnlyValidArgs() {
    return [](const Command& cmd, const Args& args) -> Error {
        // Without a validArgs list there is nothing to compare with, so every argument is
        // accepted.
        if (cmd.validArgs.empty()) {
            return {};
        }
        for (const auto& a : args) {
            if (std::find(cmd.validArgs.begin(), cmd.validArgs.end(), a) == cmd.validArgs.end()) {
                return Errorf("invalid argument %q for %q", a, cmd.commandPath());
            }
        }
        return {};
    };
}

ArgsValidator MatchAll(std::vector<ArgsValidator> rules) {
    return [rules = std::move(rules)](const Command& cmd, const Args& args) -> Error {
        for (const auto& rule : rules) {
            // The first failing rule ends the check, so the order decides which message the user
            // sees; an empty list accepts everything.
            if (Error e = rule(cmd, args)) {
                return e;
            }
        }
        return {};
    };
}

}  // namespace zil::cli
