#pragma once

#include <functional>

#include "cli/command.hpp"
#include "tuifallback/fallback.hpp"
#include "util/prompt.hpp"

namespace zil::cli {

struct FallbackDeps {
    // Whether prompting may engage. Empty: standard input and standard output are terminals.
    std::function<bool()> interactive{};
    PromptIO io{};
};

// Wraps cmd and every command below it: a command line that misses a required positional argument
// or a required flag is completed by prompting (on a terminal) before the command runs; otherwise
// the argument error stands.
void EnableTUIFallbackForAllCommands(Command& root, const FallbackDeps& deps = {});

}  // namespace zil::cli
