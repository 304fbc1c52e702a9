#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "logger/value.hpp"
#include "util/result.hpp"

namespace zil::logger {

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

// "DEBUG", "INFO", "WARN", "ERROR" or "FATAL".
std::string_view LevelName(LogLevel level);
// The level named by a lower-case name ("debug", "info", "warn", "error", "fatal"); nullopt otherwise.
std::optional<LogLevel> ParseLogLevel(std::string_view name);

// Where entries go: called once per entry with the whole line, line feed included.
using Writer = std::function<void(std::string_view)>;

// A writer that writes every line with write(2) to fd (which stays open); write errors are ignored.
Writer FdWriter(int fd);
// Opens path for appending (created with permission 0644 when missing) and returns a writer for it.
// The file is closed when the last copy of the writer goes away. Fails with the system error in
// Go's form, e.g. "open /x/y: no such file or directory".
Result<Writer> OpenLogFile(const std::string& path);

// Fields attached to every entry of a logger.
using Fields = std::map<std::string, Value, std::less<>>;

// A structured logger: each entry is a message plus key/value fields, written as one line of
// text ("<time> <LEVEL> k=v ... <message>") or one JSON object with sorted keys. Safe for use
// from several threads; each entry is written as a whole.
class Logger {
public:
    // format "json" writes JSON lines; any other text writes text lines.
    Logger(Writer output, LogLevel level = LogLevel::Info, std::string format = "text", Fields fields = {},
           std::shared_ptr<const Logger> parent = nullptr);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // A logger with the same level, output and format whose entries also carry this logger's fields
    // (and its parents'), overridden by `fields`.
    static std::shared_ptr<Logger> WithParent(std::shared_ptr<const Logger> parent, Fields fields);

    // Write msg at the level when it is not below the logger's level. The arguments after msg are
    // taken as key, value pairs; a last key without a value is dropped.
    template <class... A>
    void Debug(std::string_view msg, const A&... kv) {
        log(LogLevel::Debug, msg, {Value(kv)...});
    }
    template <class... A>
    void Info(std::string_view msg, const A&... kv) {
        log(LogLevel::Info, msg, {Value(kv)...});
    }
    template <class... A>
    void Warn(std::string_view msg, const A&... kv) {
        log(LogLevel::Warn, msg, {Value(kv)...});
    }
    template <class... A>
    void Error(std::string_view msg, const A&... kv) {
        log(LogLevel::Error, msg, {Value(kv)...});
    }

    void log(LogLevel level, std::string_view msg, std::initializer_list<Value> kv);

    void SetLevel(LogLevel level);
    void SetOutput(Writer output);
    void SetFormat(std::string format);
    LogLevel level() const;

private:
    mutable std::shared_mutex mu_;
    LogLevel level_;
    Writer output_;
    std::string format_;
    const Fields fields_;
    const std::shared_ptr<const Logger> parent_;
};

// The process-wide logger, created on first use (exactly once) at level info, writing text lines
// to standard error. Logs stay off standard output, which carries results (JSON, CSV, ...).
Logger& Default();

void SetLevel(LogLevel level);
void SetOutput(Writer output);
void SetFormat(std::string format);

template <class... A>
void Debug(std::string_view msg, const A&... kv) {
    Default().log(LogLevel::Debug, msg, {Value(kv)...});
}
template <class... A>
void Info(std::string_view msg, const A&... kv) {
    Default().log(LogLevel::Info, msg, {Value(kv)...});
}
template <class... A>
void Warn(std::string_view msg, const A&... kv) {
    Default().log(LogLevel::Warn, msg, {Value(kv)...});
}
template <class... A>
void Error(std::string_view msg, const A&... kv) {
    Default().log(LogLevel::Error, msg, {Value(kv)...});
}

}  // namespace zil::logger
