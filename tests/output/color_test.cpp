/*
 * Checks the escape sequences behind the color names, the decision whether to use color, and the
 * helpers that obey it. That decision is a pure function of two environment values, while the
 * helpers read a process-wide switch that tests have to restore.
 */
#include "output/color.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zil::output {
namespace {

TEST(Color, EveryCodeMapsToItsSGRSequence) {
    // Indexed by the numeric value of Color, so reordering the enum breaks the match; index 28,
    // for example, is 47.
    const int sgr[] = {0,  1,  2,  3,  4,  30, 31, 32, 33, 34, 35, 36, 37, 90, 91,
                       92, 93, 94, 95, 96, 97, 40, 41, 42, 43, 44, 45, 46, 47};
    for (int i = 0; i < 29; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ANSI(static_cast<Color>(i)), "\x1b[" + std::to_string(sgr[i]) + "m");
    }
    EXPECT_EQ(ANSI(Color::BgWhite), "\x1b[47m");
    EXPECT_EQ(ANSI(Color::BrightBlack), "\x1b[90m");
}

TEST(Color, SwitchFromEnvironment) {
    struct Case {
        const char* noColor;
        const char* term;
        bool want;
    };
    // An empty first value counts as unset, but "0" still turns color off. "dumb" matches anywhere
    // in the second, case-sensitively.
    const Case cases[] = {
        {nullptr, nullptr, true},
        {nullptr, "xterm-256color", true},
        {"", "xterm", true},
        {"1", "xterm", false},
        {"0", nullptr, false},
        {nullptr, "dumb", false},
        {nullptr, "emacs-dumb-x", false},
        {nullptr, "Dumb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noColor ? c.noColor : "<unset>") + " / " + (c.term ? c.term : "<unset>"));
        EXPECT_EQ(ColorSwitchFromEnv(c.noColor, c.term), c.want);
    }
}

TEST(Color, FunctionsFollowTheProcessWideSwitch) {
    const bool saved = ColorEnabled();
    SetColorEnabled(true);
    EXPECT_EQ(Red("x"), "\x1b[31mx\x1b[0m");
    EXPECT_EQ(Green("x"), "\x1b[32mx\x1b[0m");
    EXPECT_EQ(Success("done"), "\x1b[32m✓\x1b[0m done");
    EXPECT_EQ(Error("failed"), "\x1b[31m✗\x1b[0m failed");
    SetColorEnabled(false);
    EXPECT_EQ(Red("x"), "x");
    EXPECT_EQ(Green("x"), "x");
    EXPECT_EQ(Success("done"), "✓ done");
    EXPECT_EQ(Error("failed"), "✗ failed");
    // Reached even after failed checks, because EXPECT doesn't leave the test.
    SetColorEnabled(saved);
}

}  // namespace
}  // namespace zil::output
