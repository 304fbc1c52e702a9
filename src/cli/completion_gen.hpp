#pragma once

#include <string>

#include "cli/command.hpp"

namespace zil::cli {

// Shell completion scripts for the whole tree under root, generated from the commands, aliases,
// flags and valid arguments registered at the time of the call.
std::string GenBashCompletion(const Command& root);
std::string GenZshCompletion(const Command& root);         // with command and flag descriptions
std::string GenFishCompletion(const Command& root);        // with descriptions
std::string GenPowerShellCompletion(const Command& root);  // with descriptions

}  // namespace zil::cli
