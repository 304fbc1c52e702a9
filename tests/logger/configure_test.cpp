/*
 * Checks how a set of log options turns into the state of the process-wide logger: its level, its
 * format and where its lines go. Each test fills a LogOptions, passes it to ConfigureFromOptions,
 * whose returned error tests false on success, and then looks at Default() or at what Info writes.
 * Because that logger outlives a single test, the fixture puts its output, level and format back
 * afterwards and gives each test its own temporary directory for log files.
 */
#include "logger/configure.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logger/logger.hpp"

namespace zil::logger {
namespace {

namespace fs = std::filesystem;

class ConfigureFromOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/zil-logconf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // The logger goes back to standard error before the directory is removed, so later tests don't
    // log into a deleted file. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        SetOutput(FdWriter(STDERR_FILENO));
        SetLevel(LogLevel::Info);
        SetFormat("text");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string readFile(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

TEST_F(ConfigureFromOptionsTest, LevelPrecedence) {
    struct Case {
        std::string logLevel;
        bool verbose, quiet;
        LogLevel want;
    };
    const Case cases[] = {
        {"", false, false, LogLevel::Info},
        {"", true, false, LogLevel::Debug},
        {"warn", true, false, LogLevel::Warn},  // --log-level overrides --verbose
        {"fatal", false, false, LogLevel::Fatal},
        {"loud", true, false, LogLevel::Info},  // unknown names mean info
        {"", false, true, LogLevel::Error},     // --quiet keeps only errors
        {"", true, true, LogLevel::Error},
        {"debug", false, true, LogLevel::Debug},  // ... unless --log-level is given
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLevel + (c.verbose ? " verbose" : "") + (c.quiet ? " quiet" : ""));
        LogOptions opts;
        opts.logLevel = c.logLevel;
        opts.verbose = c.verbose;
        opts.quiet = c.quiet;
        ASSERT_FALSE(ConfigureFromOptions(opts));
        EXPECT_EQ(Default().level(), c.want);
    }
}

TEST_F(ConfigureFromOptionsTest, FormatAndAppendingLogFile) {
    struct Case {
        std::string logFormat, output;
        bool json;
    };
    // A non-empty logFormat decides alone. Otherwise output selects JSON only when it is exactly
    // "json", so "JSON" and " json" give text.
    const Case cases[] = {
        {"", "table", false},    {"", "json", true},     {"", "JSON", false},
        {"text", "json", false}, {"json", "yaml", true}, {"", " json", false},
    };
    const fs::path file = dir_ / "zil.log";
    std::ofstream(file) << "earlier line\n";
    ::mode_t oldMask = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logFormat + "|" + c.output);
        LogOptions opts;
        opts.logFormat = c.logFormat;
        opts.output = c.output;
        opts.logFile = file.string();
        ASSERT_FALSE(ConfigureFromOptions(opts));
        Info("configured", "format", c.logFormat);
        std::string all = readFile(file);
        // The text ends in a newline, so the search starts one character before it and stops at
        // the end of the previous line. The seeded first line guarantees that there is one.
        std::string last = all.substr(all.rfind('\n', all.size() - 2) + 1);
        EXPECT_EQ(last.starts_with("{"), c.json) << last;
    }
    std::string all = readFile(file);
    EXPECT_TRUE(all.starts_with("earlier line\n"));
    // One seeded line plus one per case makes 7: reopening the file for each case must not
    // truncate it.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + static_cast<long>(std::size(cases)));

    const fs::path fresh = dir_ / "new.log";
    LogOptions opts;
    opts.logFile = fresh.string();
    ASSERT_FALSE(ConfigureFromOptions(opts));
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ConfigureFromOptionsTest, WritesToStandardErrorWithoutLogFile) {
    LogOptions opts;
    opts.output = "json";
    ASSERT_FALSE(ConfigureFromOptions(opts));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Info("to stderr");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(err.starts_with("{\"level\":\"INFO\",\"msg\":\"to stderr\"")) << err;
}

TEST_F(ConfigureFromOptionsTest, MissingDirectoryFailsWithSystemError) {
    LogOptions opts;
    opts.logFile = (dir_ / "missing" / "zil.log").string();
    auto err = ConfigureFromOptions(opts);
    ASSERT_TRUE(err);
    // The outer text is a prefix followed by the text of the cause, which stays reachable through
    // cause().
    EXPECT_EQ(err.text(), "failed to open log file: open " + opts.logFile + ": no such file or directory");
    ASSERT_TRUE(err.cause());
    EXPECT_EQ(err.cause().text(), "open " + opts.logFile + ": no such file or directory");

    auto file = OpenLogFile(dir_.string());  // a directory cannot be a log file
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), "open " + dir_.string() + ": is a directory");
}

}  // namespace
}  // namespace zil::logger
