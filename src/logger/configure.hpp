#pragma once

#include "flags/global_options.hpp"
#include "util/error.hpp"

namespace zil::logger {

// Sets up the process-wide logger for one command run from the global options:
//  level:  --log-level when given (an unknown name means info); otherwise error with --quiet,
//          debug with --verbose, info else;
//  output: the file named by --log-file, opened for appending (created 0644), else standard error;
//  format: --log-format when given, else "json" when --output is exactly "json", else "text".
// Fails with "failed to open log file: %w" when the log file cannot be opened.
zil::Error ConfigureFromOptions(const flags::GlobalOptions& opts);

}  // namespace zil::logger
