#pragma once

#include "cli/command.hpp"

namespace zil::cli {

// Argument-count rules with the parser's messages.
ArgsValidator NoArgs();
ArgsValidator ArbitraryArgs();
ArgsValidator ExactArgs(int n);          // "accepts %d arg(s), received %d"
ArgsValidator MaximumNArgs(int n);       // "accepts at most %d arg(s), received %d"
ArgsValidator MinimumNArgs(int n);       // "requires at least %d arg(s), only received %d"
ArgsValidator RangeArgs(int min, int max);
ArgsValidator OnlyValidArgs();           // every argument must be one of the command's validArgs
ArgsValidator MatchAll(std::vector<ArgsValidator> rules);

}  // namespace zil::cli
