#pragma once

#include <string_view>

namespace zil {

// What the colour decision needs from the command line; the caller fills it from its options.
struct ColorOptions {
    bool noColor = false;     // --no-color
    std::string_view output;  // the output format, "table" by default
};

// Whether table output may use colour: not with noColor, not with output "json" or "yaml",
// not when NO_COLOR is set to a non-empty value; otherwise exactly when standard output is a
// character device (a terminal).
bool ShouldUseColor(const ColorOptions& opts);

// The same decision for what goes to standard error (progress and closing lines): not with
// noColor, output "json" or "yaml", or NO_COLOR; otherwise exactly when standard error is a
// terminal.
bool ShouldUseColorOnStderr(const ColorOptions& opts);

}  // namespace zil
