/*
 * Decides on colour separately for standard output and standard error: both share the same vetoes,
 * then each tests its own descriptor.
 */
#include "util/color.hpp"

#include <unistd.h>

#include <cstdlib>

#include "util/terminal.hpp"

namespace zil {

namespace {

// Rules 1 to 3 of the decision: --no-color, a machine format, NO_COLOR.
bool colorForbidden(const ColorOptions& opts) {
    if (opts.noColor) {
        return true;
    }
    if (opts.output == "json" || opts.output == "yaml") {
        return true;
    }
    // An empty NO_COLOR counts as unset.
    const char* noColor = std::getenv("NO_COLOR");
    return noColor != nullptr && *noColor != '\0';
}

}  // namespace

bool ShouldUseColor(const ColorOptions& opts) {
    // The descriptor is queried only when nothing forbids colour.
    return !colorForbidden(opts) && IsCharDevice(STDOUT_FILENO);
}

bool ShouldUseColorOnStderr(const ColorOptions& opts) {
    return !colorForbidden(opts) && IsTerminal(STDERR_FILENO);
}

}  // namespace zil
