#pragma once

#include <string>

#include "util/error.hpp"

namespace zil::logger {

// The command-line options that shape the logger; the command-line layer fills it.
struct LogOptions {
    std::string logLevel;   // --log-level
    std::string logFile;    // --log-file
    std::string logFormat;  // --log-format
    std::string output;     // --output
    bool verbose = false;   // --verbose
    bool quiet = false;     // --quiet
};

// Sets up the process-wide logger for one command run from the command-line options:
//  level:  --log-level when given (an unknown name means info); otherwise error with --quiet,
//          debug with --verbose, info else;
//  output: the file named by --log-file, opened for appending (created 0644), else standard error;
//  format: --log-format when given, else "json" when --output is exactly "json", else "text".
// Fails with "failed to open log file: %w" when the log file cannot be opened.
zil::Error ConfigureFromOptions(const LogOptions& opts);

}  // namespace zil::logger
