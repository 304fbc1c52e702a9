/*
 * Builds one line per accepted log call, as a JSON object or as plain text, and hands it to a
 * writer function. Logger::log checks the level, merges the call's fields with those of the logger
 * and its parents, then formats and writes under the logger's lock. WithParent derives a logger
 * that copies its parent's settings and keeps the parent alive for its fields. The free functions
 * at the end act on the one process-wide logger from Default.
 */
#include "logger/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/format.hpp"
#include "util/json_string.hpp"
#include "util/terminal_text.hpp"
#include "util/time.hpp"

namespace zil::logger {
namespace {

// Indexed by the numeric value of LogLevel in LevelName, so the order must follow the enumeration.
constexpr std::string_view kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

struct LevelEntry {
    std::string_view name;
    LogLevel level;
};
// Names match exactly and in lower case: "info" parses, "INFO" does not.
constexpr LevelEntry kLevelTable[] = {
    {"debug", LogLevel::Debug}, {"info", LogLevel::Info},   {"warn", LogLevel::Warn},
    {"error", LogLevel::Error}, {"fatal", LogLevel::Fatal},
};

// A write may take only part of the data, so the rest is sent again until nothing is left. An
// interrupted write is retried.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // write errors on the log output are ignored
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// The system's text for errnum the way Go prints it: "no such file or directory".
std::string errnoText(int errnum) {
    std::string s = std::strerror(errnum);
    if (!s.empty()) {
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    }
    return s;
}

// The bidirectional control (U+202A-U+202E, U+2066-U+2069) encoded at s[i], 0 when there is none:
// terminals obey them and reorder the line.
char32_t bidiControlAt(std::string_view s, size_t i) {
    // These characters take three bytes in UTF-8, all starting with 0xe2, so a cheap test of the
    // first byte rules out most text.
    if (static_cast<unsigned char>(s[i]) != 0xe2 || i + 2 >= s.size()) {
        return 0;
    }
    auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    if ((b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80) {
        return 0;
    }
    // Rebuilds the code point from the low six bits of each following byte: e2 80 ae gives 0x2000
    // | 0 | 0x2e = U+202E.
    char32_t r = 0x2000 | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
    return IsTerminalControl(r) ? r : 0;
}

// Text lines keep one entry per line: line breaks and other control characters in keys, values and
// messages (multi-line error texts, hostile input) are written escaped.
void appendTextSafe(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        auto c = static_cast<unsigned char>(ch);
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
            static_cast<unsigned char>(s[i + 1]) >= 0x80) {
            // A C1 control (U+0080 to U+009F): terminals take U+009B for ESC "[".
            auto c1 = static_cast<unsigned char>(s[++i]);
            out += "\\u00";
            out += kHex[c1 >> 4];
            out += kHex[c1 & 0xf];
        } else if (char32_t r = bidiControlAt(s, i); r != 0) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(r >> shift) & 0xf];
            }
            // Skips the two remaining bytes of the sequence; the loop's own step covers the first.
            i += 2;
        } else if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else if (c == '\t') {
            out += '\t';
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
}

// Closes the descriptor when destroyed. Copying is disabled, as two holders of one descriptor
// would close it twice.
class FdHolder {
public:
    explicit FdHolder(int fd) : fd_(fd) {}
    ~FdHolder() { ::close(fd_); }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string_view LevelName(LogLevel level) {
    auto i = static_cast<int>(level);
    // A value outside the table, as a cast from an integer can produce, gets a name instead of an
    // out-of-range read.
    if (i < 0 || i >= static_cast<int>(std::size(kLevelNames))) {
        return "UNKNOWN";
    }
    return kLevelNames[i];
}

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
    for (const auto& e : kLevelTable) {
        if (e.name == name) {
            return e.level;
        }
    }
    return std::nullopt;
}

Writer FdWriter(int fd) {
    return [fd](std::string_view line) { writeAll(fd, line); };
}

Result<Writer> OpenLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return NewError("open " + path + ": " + errnoText(errno));
    }
    // Copies of the writer, such as the one WithParent hands to a child logger, share this holder,
    // so the file stays open until the last copy is gone.
    auto holder = std::make_shared<FdHolder>(fd);
    return Writer([holder](std::string_view line) { writeAll(holder->fd(), line); });
}

Logger::Logger(Writer output, LogLevel level, std::string format, Fields fields, std::shared_ptr<const Logger> parent)
    : level_(level),
      output_(std::move(output)),
      format_(std::move(format)),
      fields_(std::move(fields)),
      parent_(std::move(parent)) {}

// Takes a snapshot: later changes to the parent's level, output or format do not reach the child.
// The parent's lock is released before the pointer is moved on.
std::shared_ptr<Logger> Logger::WithParent(std::shared_ptr<const Logger> parent, Fields fields) {
    Writer output;
    LogLevel level;
    std::string format;
    {
        std::shared_lock lock(parent->mu_);
        output = parent->output_;
        level = parent->level_;
        format = parent->format_;
    }
    return std::make_shared<Logger>(std::move(output), level, std::move(format), std::move(fields), std::move(parent));
}

void Logger::log(LogLevel level, std::string_view msg, std::initializer_list<Value> kv) {
    {
        // Checked first under a shared lock, so a filtered message costs no timestamp, merging or
        // formatting.
        std::shared_lock lock(mu_);
        if (level < level_) {
            return;
        }
    }

    Fields entry;
    entry.insert_or_assign("time", Value(FormatRFC3339(Now())));
    entry.insert_or_assign("level", Value(LevelName(level)));
    entry.insert_or_assign("msg", Value(msg));
    // Arguments are read as key, value pairs; a last key without a value is dropped. Later pairs
    // replace earlier ones, including the time, level and msg set above.
    for (auto it = kv.begin(); it != kv.end() && std::next(it) != kv.end(); it += 2) {
        entry.insert_or_assign(it->text(), *std::next(it));
    }
    // Inherited fields fill in only what the call did not set; nearer loggers win.
    for (const Logger* l = this; l != nullptr; l = l->parent_.get()) {
        for (const auto& [key, value] : l->fields_) {
            entry.try_emplace(key, value);
        }
    }

    // Held through the write, so lines logged through this logger by several threads do not mix.
    // The writer must not call back into this logger, as it would wait on the same lock.
    std::unique_lock lock(mu_);
    std::string line;
    if (format_ == "json") {
        line += '{';
        std::string why;
        bool ok = true;
        for (const auto& [key, value] : entry) {
            if (line.size() > 1) {
                line += ',';
            }
            AppendJSONString(line, key);
            line += ':';
            // A value that cannot be encoded discards the partial object. A complete object
            // holding just the error replaces it, so the output stays one valid JSON value per
            // line.
            if (!value.appendJSON(line, why)) {
                ok = false;
                break;
            }
        }
        if (ok) {
            line += "}\n";
        } else {
            line = "{\"error\":";
            AppendJSONString(line, Sprintf("failed to marshal log entry: %v", why));
            line += "}\n";
        }
    } else {
        // Text lines run time, level, key=value pairs, message. The three standard entries are
        // fetched by key and skipped in the loop, so they do not appear twice.
        auto textOf = [&](std::string_view key) {
            auto it = entry.find(key);
            return it == entry.end() ? std::string() : it->second.text();
        };
        appendTextSafe(line, textOf("time"));
        line += ' ';
        appendTextSafe(line, textOf("level"));
        for (const auto& [key, value] : entry) {
            if (key == "time" || key == "level" || key == "msg") {
                continue;
            }
            line += ' ';
            appendTextSafe(line, key);
            line += '=';
            appendTextSafe(line, value.text());
        }
        line += ' ';
        appendTextSafe(line, textOf("msg"));
        line += '\n';
    }
    // An empty writer is allowed and drops the line.
    if (output_) {
        output_(line);
    }
}

void Logger::SetLevel(LogLevel level) {
    std::unique_lock lock(mu_);
    level_ = level;
}

void Logger::SetOutput(Writer output) {
    std::unique_lock lock(mu_);
    output_ = std::move(output);
}

void Logger::SetFormat(std::string format) {
    std::unique_lock lock(mu_);
    format_ = std::move(format);
}

LogLevel Logger::level() const {
    std::shared_lock lock(mu_);
    return level_;
}

Logger& Default() {
    // Never destroyed: code running during static destruction may still log.
    static Logger* const instance = new Logger(FdWriter(STDERR_FILENO));
    return *instance;
}

void SetLevel(LogLevel level) {
    Default().SetLevel(level);
}
void SetOutput(Writer output) {
    Default().SetOutput(std::move(output));
}
void SetFormat(std::string format) {
    Default().SetFormat(std::move(format));
}

}  // namespace zil::logger
