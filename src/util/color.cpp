#include "util/color.hpp"

#include <unistd.h>

#include <cstdlib>

#include "flags/global_options.hpp"
#include "util/terminal.hpp"

namespace zil {

namespace {

// Rules 1 to 3 of the decision: --no-color, a machine format, NO_COLOR.
bool colorForbidden() {
    const auto& opts = flags::Global();
    if (opts.noColor) {
        return true;
    }
    if (opts.output == "json" || opts.output == "yaml") {
        return true;
    }
    const char* noColor = std::getenv("NO_COLOR");
    return noColor != nullptr && *noColor != '\0';
}

}  // namespace

bool ShouldUseColor() {
    return !colorForbidden() && IsCharDevice(STDOUT_FILENO);
}

bool ShouldUseColorOnStderr() {
    return !colorForbidden() && IsTerminal(STDERR_FILENO);
}

}  // namespace zil
