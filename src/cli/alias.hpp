#pragma once

#include <string>
#include <vector>

namespace zil::cli {

// Rewrites the first two words of the argument list through the fixed alias table
// ("issues ls" -> "issue list", "pull-request" -> "pr"); later words stay as they are.
std::vector<std::string> TranslateCommandAliases(std::vector<std::string> args);

}  // namespace zil::cli
