// The single-choice prompt of the menu UI driven key by key: movement, shortcuts, Back, Ctrl+C,
// what is redrawn, and lines made safe for one terminal row of a given width.
#include "interactive/select.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "output/table.hpp"
#include "util/masked_input.hpp"

namespace zil::interactive {
namespace {

// Supplies the keys and catches the output. The closure owns the text and the position, so copies
// of io read on from the same place; io.out points at shown, so the struct must not be copied.
struct Keys {
    Keys(std::string text, bool terminal) {
        auto bytes = std::make_shared<std::string>(std::move(text));
        io.readByte = [bytes, pos = std::make_shared<size_t>(0)]() -> int {
            return *pos < bytes->size() ? static_cast<unsigned char>((*bytes)[(*pos)++]) : -1;
        };
        io.out = &shown;
        io.terminal = terminal;
    }
    std::ostringstream shown;
    PromptIO io;
};

// Three options carry a shortcut in brackets. "Back" has none and is reached with the 0 key, at
// index 3.
const std::vector<std::string> kMenu = {"[1] List PRs", "[2] View PR", "[r] Request Review", "Back"};
// Reports a fixed size in place of the real terminal's, so the drawn output is the same wherever
// the tests run.
SelectOptions fixedSize(int columns = 80, int rows = 24) {
    SelectOptions o;
    o.size = [=] { return TerminalSize{columns, rows}; };
    return o;
}

TEST(SelectOne, KeysOnATerminal) {
    struct Case {
        const char* name;
        std::string keys;
        std::optional<size_t> want;  // nullopt: an error
        bool interrupt = false;
    };
    // Movement starts at index 0 and wraps over four options. End, Home, Down goes 3, 0, 1.
    // Shortcuts need no Enter, while a digit without an option, such as 9, and the right arrow
    // leave the selection alone.
    const Case cases[] = {
        {"enter takes the first", "\r", 0},
        {"down and j move", "\x1b[Bj\r", 2},
        {"up wraps to the last", "\x1b[A\r", 3},
        {"k wraps too", "k\r", 3},
        {"ss3 arrows", "\x1bOB\r", 1},
        {"digit shortcut selects at once", "2", 1},
        {"letter shortcut", "r", 2},
        {"0 is Back", "0", 3},
        {"unknown keys are ignored", "xyz9\x1b[C\r", 0},
        {"End and Home", "\x1b[F\x1b[H\x1b[B\r", 1},
        {"ctrl-c interrupts", "j\x03", std::nullopt, true},
        {"ctrl-d ends", "\x04", std::nullopt},
        {"end of input ends", "j", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(c.keys, true);
        auto r = SelectOne("Pull Requests", kMenu, fixedSize(), k.io);
        if (c.want) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, *c.want);
            // The list collapses into one answer line.
            EXPECT_NE(k.shown.str().find("Pull Requests " + kMenu[*c.want] + "\n"), std::string::npos);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(Is<InterruptError>(r.error()), c.interrupt);
            // Ctrl+D and exhausted input share one error type, which must stay apart from the
            // interrupt.
            EXPECT_EQ(Is<EndOfInputError>(r.error()), !c.interrupt);
        }
    }
}

// After the first draw, a move rewrites exactly the two lines whose marker changed.
TEST(SelectOne, RedrawsOnlyWhatChanged) {
    Keys k("j\r", true);
    ASSERT_TRUE(SelectOne("Pull Requests", kMenu, fixedSize(), k.io));
    std::string s = k.shown.str();
    size_t first = s.find("  Back\n");
    ASSERT_NE(first, std::string::npos) << s;
    // Skips the seven characters of "  Back\n", the last line of the first drawing, so what
    // remains starts with the move.
    std::string move = s.substr(first + 7);
    move = move.substr(0, move.find("\x1b[J"));  // up to the collapse
    // From below the list, the old line is four rows up and the new one three; after each rewrite
    // the cursor returns to where it was. The final five rows up, four options and the message,
    // already belong to the collapse.
    EXPECT_EQ(move,
              "\x1b[4A\r\x1b[2K  [1] List PRs\x1b[4B\r"
              "\x1b[3A\r\x1b[2K> [2] View PR\x1b[3B\r"
              "\x1b[5A\r");
}

TEST(SelectOne, NumbersPickInAListWithoutShortcuts) {
    const std::vector<std::string> kinds = {"github", "gitlab", "gitea"};
    // Without bracketed shortcuts a digit is a position counted from one, so '2' is index 1 and
    // '4' is past the end of three.
    EXPECT_EQ(optionForKey(kinds, '2'), 1u);
    EXPECT_EQ(optionForKey(kinds, '4'), std::nullopt);
    EXPECT_EQ(optionForKey(kMenu, '3'), std::nullopt);  // shortcuts rule: no "[3]"
    EXPECT_EQ(optionForKey(kMenu, '0'), 3u);
}

TEST(SelectOne, OffATerminalReadsLines) {
    struct Case {
        std::string input;
        std::optional<size_t> def;
        std::optional<size_t> want;
    };
    // A line may be a shortcut, an option's full text or 0 for Back. An unknown answer is asked
    // again, and an empty one takes the default if there is one.
    const Case cases[] = {
        {"r\n", std::nullopt, 2},
        {"[2] View PR\n", std::nullopt, 1},
        {"0\n", std::nullopt, 3},
        {"nope\n1\n", std::nullopt, 0},
        {"\n", 1, 1},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Keys k(c.input, false);
        SelectOptions o;
        o.defaultIndex = c.def;
        auto r = SelectOne("Pull Requests", kMenu, o, k.io);
        // Errors fold into nullopt, so the last row, where the input ends at once, can be compared
        // like the others.
        EXPECT_EQ(r ? std::optional<size_t>(*r) : std::nullopt, c.want);
    }
    EXPECT_EQ(SelectOne("Empty", {}, {}).error().text(), "no options to select from");
}

TEST(FitLine, HostileAndWideText) {
    // The width is in terminal columns, not in bytes or characters.
    struct Case {
        const char* name;
        std::string in;
        size_t width;
        std::string want;
    };
    // The cut mark takes one column of the width: at 6, five letters and the mark fit. At 7, three
    // wide characters take six columns and the mark the seventh. The accented row holds six code
    // points but three columns, so it is not cut.
    const Case cases[] = {
        {"plain fits", "List PRs", 20, "List PRs"},
        {"cut with a mark", "abcdefghij", 6, "abcde…"},
        {"escape sequences become visible", "a\x1b[2Jb\x07", 20, "a^[[2Jb^G"},
        {"line breaks stay on the line", "a\nb\r", 20, "a b^M"},
        {"bidi overrides visible", "x\u202Eevil\u202C", 20, "x\\u202eevil\\u202c"},
        {"wide characters count two", "日本語テキスト", 7, "日本語…"},
        {"combining marks count none", "e\u0301e\u0301e\u0301", 3, "e\u0301e\u0301e\u0301"},
        {"C1 control visible", "a\u009bb", 20, "a\\u009bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = fitLine(c.in, c.width);
        EXPECT_EQ(got, c.want);
        // Measured in columns because the byte length would be misleading: the cut mark alone is
        // several bytes in UTF-8.
        EXPECT_LE(output::DisplayWidth(got), c.width);
    }
}

// A 20x5 terminal: the message and a window of three options, each line within 19 columns.
TEST(SelectFrame, SmallTerminalShowsAWindow) {
    const std::vector<std::string> main = {"[1] Dashboard",      "[2] Work", "[3] Repository", "[4] Delivery",
                                           "[5] Account & Auth", "[6] More", "[q] Exit"};
    // Of five rows, one goes to the message and one stays free, which leaves three options. The
    // selection at index 5 becomes "6/7" in the message, and the window covers indexes 3 to 5 with
    // the selection at its bottom.
    auto frame = selectFrame("ZIL", main, 5, {20, 5});
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[0], "ZIL (6/7)");
    EXPECT_EQ(frame[1], "  [4] Delivery");
    // With its two-column indent the full text would take 20 columns, so 18 are kept and the mark
    // makes 19.
    EXPECT_EQ(frame[2], "  [5] Account & Au…");
    EXPECT_EQ(frame[3], "> [6] More");
    for (const auto& line : frame) {
        EXPECT_LE(output::DisplayWidth(line), 19u);
    }
    // With room enough, the message and the seven options are drawn. On a single row the frame
    // still keeps the message and one option, so the selection stays visible.
    EXPECT_EQ(selectFrame("ZIL", main, 0, {80, 24}).size(), 8u);
    EXPECT_EQ(selectFrame("ZIL", main, 6, {10, 1}).size(), 2u);
}

}  // namespace
}  // namespace zil::interactive
