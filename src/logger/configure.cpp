/*
 * Turns the command-line options into level, output and format calls on the process-wide logger,
 * in that order.
 */
#include "logger/configure.hpp"

#include <unistd.h>

#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::logger {

zil::Error ConfigureFromOptions(const LogOptions& opts) {
    LogLevel level = LogLevel::Info;
    if (!opts.logLevel.empty()) {
        level = ParseLogLevel(opts.logLevel).value_or(LogLevel::Info);
    } else if (opts.quiet) {
        level = LogLevel::Error;
    } else if (opts.verbose) {
        level = LogLevel::Debug;
    }
    SetLevel(level);

    // A failed open returns with the new level already in force but the previous output and format
    // untouched.
    if (!opts.logFile.empty()) {
        auto file = OpenLogFile(opts.logFile);
        if (!file) {
            return Wrapf("failed to open log file: %w", file.error());
        }
        SetOutput(std::move(*file));
    } else {
        // This writer does not own its descriptor, so replacing it later leaves standard error
        // open.
        SetOutput(FdWriter(STDERR_FILENO));
    }

    if (!opts.logFormat.empty()) {
        SetFormat(opts.logFormat);
    } else if (opts.output == "json") {
        SetFormat("json");
    } else {
        SetFormat("text");
    }
    return {};
}

}  // namespace zil::logger
