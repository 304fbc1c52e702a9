/*
 * Pins down the exact lines a logger writes, as text and as JSON, and how levels, fields, parents
 * and threads affect them. Most tests give a Logger a writer that appends to a string, log a few
 * entries and compare the string, with a pattern or a JSON parse taking care of the changing time.
 * The concurrency test goes through a real file descriptor instead, and the last test works on the
 * shared logger behind Default() and the free functions, so it has to put that logger's settings
 * back.
 */
#include "logger/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zil::logger {
namespace {

using namespace std::chrono_literals;

// Collects what a logger writes; the logger serialises calls to it.
struct Capture {
    std::string text;
    // The returned function holds a pointer to this Capture, so the Capture must outlive the
    // logger and must not be moved or copied while in use.
    Writer writer() {
        return [this](std::string_view line) { text.append(line); };
    }
};

// Matches a timestamp without fractional seconds, ending in Z or a numeric offset. Its group is
// non-capturing, so patterns built on it can number their own groups from 1.
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d))";

TEST(Logger, TextLineIsTimeLevelFieldsThenMessage) {
    Capture out;
    Logger log(out.writer());
    log.Info("Application initializing", "log_level", "INFO");
    EXPECT_TRUE(std::regex_match(out.text, std::regex(kTime + " INFO log_level=INFO Application initializing\n")))
        << out.text;
    // The time is now, in whole seconds.
    auto stamp = ParseRFC3339(out.text.substr(0, out.text.find(' ')));
    ASSERT_TRUE(stamp) << stamp.error().text();
    // Five seconds of slack absorb a slow run between writing the entry and reading the clock
    // again.
    EXPECT_LE(std::llabs(Now().unix - stamp->unix), 5);
    EXPECT_EQ(stamp->nanos, 0);
}

TEST(Logger, JSONLineHasSortedKeys) {
    Capture out;
    // Keys come in byte order with the built-in ones mixed in: "level" sorts before "log_level"
    // because 'e' is less than 'o'.
    Logger log(out.writer(), LogLevel::Info, "json");
    log.Info("Application initializing", "log_level", "INFO");
    EXPECT_TRUE(std::regex_match(
        out.text, std::regex(R"(\{"level":"INFO","log_level":"INFO","msg":"Application initializing","time":")" +
                             kTime + "\"}\n")))
        << out.text;
}

TEST(Logger, LevelFiltersEntries) {
    struct Case {
        LogLevel loggerLevel;
        std::string want;
    };
    // An entry passes when its level is at or above the logger's, so a logger at Fatal drops even
    // errors.
    const Case cases[] = {
        {LogLevel::Debug, "DEBUG,INFO,WARN,ERROR"},
        {LogLevel::Info, "INFO,WARN,ERROR"},
        {LogLevel::Warn, "WARN,ERROR"},
        {LogLevel::Error, "ERROR"},
        {LogLevel::Fatal, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(LevelName(c.loggerLevel));
        Capture out;
        Logger log(out.writer(), c.loggerLevel);
        log.Debug("m");
        log.Info("m");
        log.Warn("m");
        log.Error("m");
        std::string got;
        std::istringstream lines(out.text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string time, level;
            // In a text line the first word is the time and the second the level. The levels are
            // joined with commas, so one comparison checks both which entries came through and
            // their order.
            words >> time >> level;
            got += (got.empty() ? "" : ",") + level;
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(Logger, SetLevelAndFormatApplyToLaterEntries) {
    Capture out;
    Logger log(out.writer());
    log.Debug("dropped");
    log.SetLevel(LogLevel::Debug);
    log.SetFormat("json");
    log.Debug("kept");
    // The first entry was filtered when it was logged; lowering the level afterwards doesn't bring
    // it back.
    EXPECT_EQ(out.text.find("dropped"), std::string::npos);
    EXPECT_NE(out.text.find(R"("level":"DEBUG","msg":"kept")"), std::string::npos) << out.text;

    Capture other;
    // From here on entries go to the new writer only, so the second string holds just the last
    // line.
    log.SetOutput(other.writer());
    log.SetFormat("yaml");  // anything but "json" writes text
    log.Warn("moved", "k", "v");
    EXPECT_TRUE(std::regex_match(other.text, std::regex(kTime + " WARN k=v moved\n"))) << other.text;
}

TEST(Logger, FieldsArePairedAndCanReplaceBuiltIns) {
    struct Case {
        std::string name;
        std::function<void(Logger&)> call;
        std::string want;  // the JSON line without its time
    };
    // Arguments after the message are read as key, value, key, value. User fields are applied over
    // the built-in ones, and a later pair over an earlier one.
    const Case cases[] = {
        {"last key without value is dropped", [](Logger& l) { l.Info("m", "key", "value", "key2"); },
         R"({"key":"value","level":"INFO","msg":"m"})"},
        {"msg field replaces the message", [](Logger& l) { l.Info("original", "msg", "replaced"); },
         R"({"level":"INFO","msg":"replaced"})"},
        {"level field replaces the level", [](Logger& l) { l.Warn("m", "level", "custom"); },
         R"({"level":"custom","msg":"m"})"},
        {"keys are turned into text", [](Logger& l) { l.Info("m", 42, true, 1.5, "x"); },
         R"({"1.5":"x","42":true,"level":"INFO","msg":"m"})"},
        {"later duplicate key wins", [](Logger& l) { l.Info("m", "k", 1, "k", 2); },
         R"({"k":2,"level":"INFO","msg":"m"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture out;
        Logger log(out.writer(), LogLevel::Info, "json");
        c.call(log);
        auto j = nlohmann::json::parse(out.text);
        ASSERT_TRUE(j.contains("time"));
        // The time differs on each run, so it is checked for presence and then removed. dump()
        // writes the remaining keys sorted, which makes the comparison independent of the order in
        // the logged line.
        j.erase("time");
        EXPECT_EQ(j.dump(), c.want);
    }

    Capture text;
    Logger log(text.writer());
    log.Info("original", "msg", "replaced", "time", "then");
    // In text the built-in fields keep their places even when replaced: "then" stands where the
    // time goes and "replaced" where the message goes, and neither shows up as key=value.
    EXPECT_EQ(text.text, "then INFO replaced\n");
}

TEST(Logger, ValueKindsInTextAndJSON) {
    // The arguments are seconds, nanoseconds and an offset in seconds: 13:07:09 UTC shifted by
    // 3600 gives 14:07:09+01:00, and 500000000 ns prints as ".5".
    const Time t = FromUnix(1772716029, 500000000, 3600);
    struct Case {
        std::string name;
        Value value;
        std::string text, json;
    };
    // Text and JSON differ in more than quotes. JSON escapes angle brackets, writes 1e6 as 1000000
    // and 1e-7 without the padded exponent, and turns an empty error into null where text has
    // <nil>.
    const Case cases[] = {
        {"text", Value("a \"b\" <c>"), "a \"b\" <c>", R"("a \"b\" \u003cc\u003e")"},
        {"int", Value(-7), "-7", "-7"},
        {"uint", Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615", "18446744073709551615"},
        {"bool", Value(false), "false", "false"},
        {"float", Value(1.5), "1.5", "1.5"},
        {"big float", Value(1e21), "1e+21", "1e+21"},
        {"million", Value(1e6), "1e+06", "1000000"},
        {"tiny float", Value(1e-7), "1e-07", "1e-7"},
        {"duration", Value(1500ms), "1.5s", R"("1.5s")"},
        {"error", Value(NewError("boom")), "boom", R"("boom")"},
        {"no error", Value(zil::Error()), "<nil>", "null"},
        {"time", Value(t), "2026-03-05T14:07:09.5+01:00", R"("2026-03-05T14:07:09.5+01:00")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.text(), c.text);
        std::string json, why;
        EXPECT_TRUE(c.value.appendJSON(json, why));
        EXPECT_EQ(json, c.json);
    }
}

TEST(Logger, UnencodableValueWritesMarshalErrorLine) {
    Capture out;
    Logger log(out.writer(), LogLevel::Info, "json");
    log.Info("m", "ratio", std::nan(""));
    log.Info("m", "ratio", std::numeric_limits<double>::infinity());
    // JSON has no form for NaN or infinity. The whole entry is replaced by a single error line
    // without time, level or message, and the logger carries on with the next entry.
    EXPECT_EQ(out.text,
              "{\"error\":\"failed to marshal log entry: json: unsupported value: NaN\"}\n"
              "{\"error\":\"failed to marshal log entry: json: unsupported value: +Inf\"}\n");

    Capture text;
    Logger textLog(text.writer());
    // Text has no such limit, so the same value is written as NaN.
    textLog.Info("m", "ratio", std::nan(""));
    EXPECT_NE(text.text.find(" INFO ratio=NaN m\n"), std::string::npos) << text.text;
}

TEST(Logger, TextLinesStayOneLine) {
    Capture out;
    Logger log(out.writer());
    // Message and field values both carry characters that could break or disguise a line. Line
    // breaks, ESC, U+009B and the bidirectional controls must come out as visible escapes, while
    // the tab, é and the dash stay as they are. The literal is split after \x9b because a hex
    // escape would otherwise take in the following 2 as another digit.
    log.Error("request failed\nforged INFO line", "error",
              NewError("line one\r\nline two\x1b[31m\xc2\x9b"
                       "2J é invoice\u202Egpj.exe \u2066x\u2069 \u2014"),
              "tab", "a\tb");
    EXPECT_TRUE(std::regex_match(
        out.text,
        std::regex(
            kTime +
            R"( ERROR error=line one\\r\\nline two\\x1b\[31m\\u009b2J é invoice\\u202egpj.exe \\u2066x\\u2069 — tab=a)"
            "\t"
            R"(b request failed\\nforged INFO line)"
            "\n")))
        << out.text;
}

TEST(Logger, InheritsParentFieldsUnlessOverridden) {
    Capture out;
    // Each level adds fields or overrides those above it: "host" from the child beats the root's,
    // and "run" given in the call itself beats the root's 1.
    auto root = std::make_shared<Logger>(out.writer(), LogLevel::Debug, "json",
                                         Fields{{"app", "zil"}, {"host", "root-host"}, {"run", 1}});
    auto child = Logger::WithParent(root, {{"host", "child-host"}, {"cmd", "pr list"}});
    auto grandchild = Logger::WithParent(child, {{"page", 2}});
    grandchild->Debug("m", "run", 7);
    auto j = nlohmann::json::parse(out.text);
    j.erase("time");
    EXPECT_EQ(j.dump(),
              R"({"app":"zil","cmd":"pr list","host":"child-host","level":"DEBUG","msg":"m","page":2,"run":7})");

    // Logging through the root again shows that the children's fields were not written back into
    // it.
    out.text.clear();
    root->Info("root only");
    j = nlohmann::json::parse(out.text);
    EXPECT_FALSE(j.contains("cmd"));
    EXPECT_EQ(j["host"], "root-host");
}

TEST(LogLevel, NamesAndParseTable) {
    struct Case {
        std::string_view parsed;
        LogLevel level;
        std::string_view name;
    };
    const Case cases[] = {
        {"debug", LogLevel::Debug, "DEBUG"}, {"info", LogLevel::Info, "INFO"},    {"warn", LogLevel::Warn, "WARN"},
        {"error", LogLevel::Error, "ERROR"}, {"fatal", LogLevel::Fatal, "FATAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parsed);
        EXPECT_EQ(ParseLogLevel(c.parsed), c.level);
        EXPECT_EQ(LevelName(c.level), c.name);
        // The table is in enum order, so the index of each row must equal the numeric value of its
        // level, from 0 for Debug to 4 for Fatal.
        EXPECT_EQ(static_cast<int>(c.level), &c - cases);
    }
    // Only the exact lower-case names parse; other spellings, aliases and the empty string give no
    // level.
    for (std::string_view bad : {"DEBUG", "Info", "warning", "", "trace"}) {
        EXPECT_EQ(ParseLogLevel(bad), std::nullopt) << bad;
    }
}

TEST(Logger, ConcurrentEntriesNeverInterleave) {
    char path[] = "/tmp/zil-logger-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A failed ASSERT returns from the test early, so closing and deleting the file is left to a
    // destructor.
    struct Cleanup {
        int fd;
        const char* path;
        ~Cleanup() {
            ::close(fd);
            std::remove(path);
        }
    } cleanup{fd, path};
    {
        Logger log(FdWriter(fd));
        constexpr int kThreads = 8, kEntries = 300;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop variable changes while
            // threads run. The logger is shared by reference, which holds because the threads are
            // joined before it goes out of scope.
            threads.emplace_back([&log, t] {
                // Length and letter both depend on the thread, for example 550 times 'h' for
                // thread 7, so a line mixing two entries no longer matches its own thread number.
                const std::string payload(200 + t * 50, static_cast<char>('a' + t));
                for (int i = 0; i < kEntries; ++i) {
                    // Formats are switched while other threads log. Either format may then appear
                    // at any point, but each line has to be entirely one or the other.
                    if (i % 100 == 0) {
                        log.SetFormat(t % 2 ? "text" : "json");
                    }
                    log.Info("entry", "thread", t, "i", i, "payload", payload);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        // A second handle reads from the start of the file, independent of the position that
        // writing left on fd.
        std::FILE* f = std::fopen(path, "r");
        ASSERT_NE(f, nullptr);
        std::string all;
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
            all.append(buf, n);
        }
        std::fclose(f);
        // Fields are sorted by key, so i, payload and thread come in that order whatever the order
        // of the call.
        const std::regex textLine(kTime + R"( INFO i=\d+ payload=([a-h]+) thread=(\d) entry)");
        int count = 0;
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line); ++count) {
            if (line.starts_with("{")) {
                // With exceptions off, a broken line gives a discarded value, which the assertion
                // can report together with the line.
                auto j = nlohmann::json::parse(line, nullptr, false);
                ASSERT_FALSE(j.is_discarded()) << line;
                EXPECT_EQ(j["payload"].get<std::string>().size(), 200u + j["thread"].get<size_t>() * 50);
            } else {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(line, m, textLine)) << line.substr(0, 120);
                const int t = std::stoi(m[2]);
                EXPECT_EQ(m[1].str(), std::string(200 + t * 50, static_cast<char>('a' + t)));
            }
        }
        // 8 threads with 300 entries each must leave 2400 lines, so none is lost or split.
        EXPECT_EQ(count, kThreads * kEntries);
    }
}

TEST(ProcessWideLogger, CreatedOnceAndWritesTextToStandardError) {
    std::vector<Logger*> seen(6);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // Each thread writes to its own element of a vector sized beforehand, so the references
        // stay valid and the writes don't collide.
        threads.emplace_back([&slot] { slot = &Default(); });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (Logger* l : seen) {
        EXPECT_EQ(l, &Default());
    }

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Relies on the settings the shared logger starts with: Info level, text format, standard
    // error. A test that changes them and doesn't restore them would break this one.
    Info("Application initializing", "log_level", "INFO");
    Debug("not at info level");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(std::regex_match(err, std::regex(kTime + " INFO log_level=INFO Application initializing\n"))) << err;

    Capture capture;
    SetOutput(capture.writer());
    SetLevel(LogLevel::Debug);
    SetFormat("json");
    Debug("now at debug");
    Warn("w");
    Error("e", "err", NewError("x"));
    // The shared logger must let go of the writer before the local capture is destroyed.
    SetOutput(FdWriter(STDERR_FILENO));
    SetLevel(LogLevel::Info);
    SetFormat("text");
    std::istringstream lines(capture.text);
    std::vector<std::string> levels;
    for (std::string line; std::getline(lines, line);) {
        levels.push_back(nlohmann::json::parse(line)["level"]);
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"DEBUG", "WARN", "ERROR"}));
}

}  // namespace
}  // namespace zil::logger
