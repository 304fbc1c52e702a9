/*
 * Checks the text of a progress line for given options, position, elapsed time and terminal width,
 * using neither real time nor a real terminal. The table test builds a bar on a clock it controls,
 * sets a position, moves the clock and asks for the line. The remaining tests cover a bar
 * stretched to the terminal and a hidden one that still reports completion.
 */
#include "progress/terminal_bar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zil::progress {
namespace {

using namespace std::chrono_literals;

// Each case draws once (Set), so spinners show their second frame.
TEST(TerminalBar, LineShowsTheRequestedElements) {
    struct Case {
        const char* name;
        TerminalBarOptions opts;
        int64_t current;
        Duration elapsed;
        std::string want;
        int termWidth = 200;
    };
    // In the first row 500 kB of 2 MB is 25%, and 500 kB in 2 s gives 250 kB/s, so the missing 1.5
    // MB needs 6 s more. A quarter of 15 cells is 3.75, drawn as three cells with the arrow head
    // among them. A max of 0 or -1 means the total is unknown and brings up a spinner.
    const Case cases[] = {
        {"download",
         {.max = 2'000'000,
          .description = "Downloading",
          .width = 15,
          .showBytes = true,
          .showCount = true,
          .showRate = true,
          .showElapsed = true,
          .predictTime = true},
         500'000,
         2s,
         "Downloading  25% [==>            ] (500.0 kB/2.0 MB, 250.0 kB/s) [2s:6s]"},
        {"no progress yet",
         {.max = 10, .description = "d", .width = 4, .predictTime = true},
         0,
         0s,
         "d   0% [    ] [0s:?]"},
        {"full bar", {.max = 10, .description = "d", .width = 4}, 10, 0s, "d 100% [====]"},
        {"unknown total",
         {.max = -1, .description = "Items", .showCount = true, .showRate = true},
         30,
         3s,
         "/ Items (30, 10.00 it/s)"},
        {"dots spinner, small bytes",
         {.max = 0, .showBytes = true, .showCount = true, .spinnerType = kSpinnerDots},
         999,
         1s,
         "⠙ (999 B)"},
        {"cut to the terminal width at a character boundary",
         {.max = -1, .description = "héllo wörld", .spinnerType = kSpinnerDots},
         0,
         0s,
         "⠙ héllo",
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = TerminalBar::Clock::time_point(1h);
        std::string out;
        TerminalBarOptions opts = c.opts;
        opts.writer = StringWriter(out);
        // Captured by reference, so moving t later also moves the bar's clock.
        opts.now = [&t] { return t; };
        opts.termWidth = [w = c.termWidth] { return w; };
        TerminalBar bar(opts);
        bar.Set(c.current);
        // The clock moves after Set, so Line() has to work out time and rate afresh.
        t += c.elapsed;
        EXPECT_EQ(bar.Line(), c.want);
    }
}

TEST(TerminalBar, FullWidthBarFillsTheTerminalLessOneColumn) {
    std::string out;
    TerminalBar bar({.max = 10,
                     .writer = StringWriter(out),
                     .description = "abc",
                     .showCount = true,
                     .fullWidth = true,
                     .termWidth = [] { return 40; }});
    bar.Set(5);
    const std::string line = bar.Line();
    // Bytes equal columns here because the line is pure ASCII. The 10 leading and 8 trailing
    // characters leave 21 cells for the bar.
    EXPECT_EQ(line.size(), 39u) << line;
    EXPECT_EQ(line.substr(0, 10), "abc  50% [");
    EXPECT_EQ(line.substr(line.size() - 8), "] (5/10)");
}

TEST(TerminalBar, InvisibleBarDrawsNothingButCompletes) {
    std::string out;
    int completions = 0;
    TerminalBar bar({.max = 3,
                     .writer = StringWriter(out),
                     .visible = false,
                     .onCompletion = [&] { ++completions; },
                     .renderBlank = true});
    bar.Add(1);
    // 1 + 5 runs past the maximum of 3; this call and Finish together may report completion just
    // once.
    bar.Add(5);
    bar.Finish();
    EXPECT_EQ(out, "");
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(bar.IsFinished());
}

}  // namespace
}  // namespace zil::progress
