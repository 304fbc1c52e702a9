#pragma once

namespace zil {

// Whether table output may use colour: not with --no-color, not with --output "json" or "yaml",
// not when NO_COLOR is set to a non-empty value; otherwise exactly when standard output is a
// character device (a terminal).
bool ShouldUseColor();

// The same decision for what goes to standard error (progress and closing lines): not with
// --no-color, --output "json" or "yaml", or NO_COLOR; otherwise exactly when standard error is a
// terminal.
bool ShouldUseColorOnStderr();

}  // namespace zil
