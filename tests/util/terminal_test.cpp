/*
 * Checks how file descriptors are classified and how the terminal width is chosen. The width is
 * asked of a pipe, which has none, so TerminalWidth has to use COLUMNS and then the default.
 * ScopedColumns keeps each case apart from the environment of the test run.
 */
#include "util/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zil {
namespace {

// Sets COLUMNS for one scope and puts the old value back.
class ScopedColumns {
public:
    explicit ScopedColumns(const char* value) {
        if (const char* old = std::getenv("COLUMNS")) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv("COLUMNS", value, 1);
        } else {
            unsetenv("COLUMNS");
        }
    }
    ~ScopedColumns() {
        if (old_) {
            setenv("COLUMNS", old_->c_str(), 1);
        } else {
            unsetenv("COLUMNS");
        }
    }

private:
    // Holds a copy, because setenv may invalidate the pointer getenv returned. nullopt means
    // COLUMNS was not set, which the destructor restores by unsetting it, not by writing an empty
    // value.
    std::optional<std::string> old_;
};

TEST(Terminal, TellsCharacterDevicesFromPipes) {
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);

    EXPECT_TRUE(IsCharDevice(devNull));
    EXPECT_FALSE(IsTerminal(devNull));  // a character device, but not a terminal
    EXPECT_FALSE(IsCharDevice(p[0]));
    EXPECT_FALSE(IsTerminal(p[0]));
    EXPECT_FALSE(IsCharDevice(-1));

    close(devNull);
    close(p[0]);
    close(p[1]);
}

TEST(Terminal, WidthFallsBackToColumnsThenDefault) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct Case {
        const char* columns;
        int want;
    };
    // The whole text has to be a positive number: "12x" gives 80, not 12.
    const Case cases[] = {
        {"132", 132}, {nullptr, 80}, {"", 80}, {"wide", 80}, {"0", 80}, {"-5", 80}, {"12x", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns ? c.columns : "(unset)");
        ScopedColumns columns(c.columns);
        EXPECT_EQ(TerminalWidth(p[0]), c.want);
    }
    ScopedColumns unset(nullptr);
    // The second argument replaces the default of 80.
    EXPECT_EQ(TerminalWidth(p[0], 100), 100);
    close(p[0]);
    close(p[1]);
}

}  // namespace
}  // namespace zil
