#include "util/color.hpp"

#include <unistd.h>

#include <cstdlib>

#include "flags/global_options.hpp"
#include "util/terminal.hpp"

namespace zil {

bool ShouldUseColor() {
    const auto& opts = flags::Global();
    if (opts.noColor) {
        return false;
    }
    if (opts.output == "json" || opts.output == "yaml") {
        return false;
    }
    if (const char* noColor = std::getenv("NO_COLOR"); noColor != nullptr && *noColor != '\0') {
        return false;
    }
    return IsCharDevice(STDOUT_FILENO);
}

}  // namespace zil
