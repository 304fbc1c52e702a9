// The prompt toolkit driven through an injected byte source, in key mode (a terminal) and line mode.
#include "util/prompt.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zil {
namespace {

// Feeds text byte by byte, then reports the end of input.
struct Keys {
    // The terminal flag picks the mode: with true, keys are handled one by one and the editing
    // keys work; with false, a whole line is the answer.
    explicit Keys(std::string text, bool terminal) : bytes(std::make_shared<std::string>(std::move(text))) {
        io.readByte = [b = bytes, pos = std::make_shared<size_t>(0)]() -> int {
            // Without the cast, bytes such as those of a UTF-8 character could come out negative,
            // and 0xFF would equal the end mark.
            return *pos < b->size() ? static_cast<unsigned char>((*b)[(*pos)++]) : -1;
        };
        io.out = &shown;
        io.terminal = terminal;
    }
    std::shared_ptr<std::string> bytes;
    std::ostringstream shown;
    PromptIO io;
};

TEST(PromptInput, AnswersDefaultsEditingAndSuggestions) {
    struct Case {
        const char* name;
        std::string keys;
        bool terminal;
        std::string def;
        std::string want;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\x7fc" would be read as one escape. In the UTF-8 row, one backspace must remove both bytes
    // of the character, leaving "a" before "b" is typed.
    const Case cases[] = {
        {"line", "hello world\n", false, "", "hello world"},
        {"empty takes default", "\n", false, "main", "main"},
        {"carriage return dropped off a terminal", "abc\r\n", false, "", "abc"},
        {"backspace removes a character",
         "ab\x7f"
         "c\r",
         true, "", "ac"},
        {"backspace removes a whole UTF-8 character",
         "a\xc3\xa9\x7f"
         "b\r",
         true, "", "ab"},
        {"ctrl-u clears the line", "wrong\x15right\r", true, "", "right"},
        {"arrows are ignored", "a\x1b[Ab\x1b[3~\r", true, "", "ab"},
        {"tab completes a suggestion", "dev\t\r", true, "", "develop"},
        {"text at the end of input counts", "last", false, "", "last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(c.keys, c.terminal);
        // The suggestions are the same for each row, but they matter just for the tab key: "dev"
        // matches "develop" alone. The null validator accepts whatever is entered.
        auto r = PromptInput({"Branch:", c.def, nullptr, {"main", "develop"}}, k.io);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
}

TEST(PromptInput, ValidationAsksAgainAndShowsTheReason) {
    // The second line holds two spaces and is refused like the empty one, so blank text does not
    // count as a value.
    Keys k("\n  \nfinally\n", false);
    auto r = PromptInput({"Title:", "", RequiredValidator(), {}}, k.io);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "finally");
    // Three questions and two reasons: each refusal is shown on its own line before the question
    // is asked again.
    EXPECT_EQ(k.shown.str(), "Title: \n✗ Value is required\nTitle: \n✗ Value is required\nTitle: \n");
    // Input that ends while the answer is still refused is an end of input, not an endless loop.
    Keys ended("\n", false);
    auto failed = PromptInput({"Title:", "", RequiredValidator(), {}}, ended.io);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(Is<EndOfInputError>(failed.error()));
}

TEST(Prompts, InterruptAndEndOfInputAreDistinct) {
    struct Case {
        const char* name;
        std::string keys;
        bool terminal;
        bool interrupt;
    };
    // Keys typed before Ctrl+C are thrown away. Ctrl+D ends the input here because nothing has
    // been typed yet.
    const Case cases[] = {
        {"ctrl-c", "ab\x03", true, true},
        {"ctrl-c off a terminal", "\x03", false, true},
        {"ctrl-d on an empty line", "\x04", true, false},
        {"end of input", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        using Run = std::function<Error(const PromptIO&)>;
        // Five kinds of prompt reduced to their error, so that the four inputs above run against
        // each of them. The defaults offered by the confirmation and the selection must not hide
        // an interrupt or an end of input.
        const Run runs[] = {
            [](const PromptIO& io) {
                return PromptInput({"Q:", "", nullptr, {}}, io).error();
            },
            [](const PromptIO& io) { return PromptPassword("Token:", io).error(); },
            [](const PromptIO& io) { return PromptMultiline("Body:", nullptr, io).error(); },
            [](const PromptIO& io) { return PromptConfirm("Sure?", true, io).error(); },
            [](const PromptIO& io) {
                return PromptSelect("Pick:", {"a", "b"}, 0, io).error();
            },
        };
        for (const auto& run : runs) {
            // Each run needs its own source, since a prompt uses up the bytes it reads.
            Keys k(c.keys, c.terminal);
            Error err = run(k.io);
            ASSERT_TRUE(err);
            EXPECT_EQ(Is<InterruptError>(err), c.interrupt) << err.text();
            // Checking both types shows that neither error also passes for the other.
            EXPECT_EQ(Is<EndOfInputError>(err), !c.interrupt) << err.text();
        }
    }
}

TEST(PromptPassword, MasksTheEcho) {
    // The 0x7f removes the "r", so "s3cr" becomes "s3c" and then "s3ct!".
    Keys k("s3cr\x7ft!\r", true);
    auto r = PromptPassword("Token:", k.io);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "s3ct!");
    EXPECT_EQ(k.shown.str().find("s3c"), std::string::npos) << k.shown.str();
    // Four stars for the first four keys, then back, space, back to wipe one star, then two more
    // for "t" and "!".
    EXPECT_NE(k.shown.str().find("Token: ****\b \b**"), std::string::npos) << k.shown.str();
}

TEST(PromptMultiline, EndsAtAnEmptyLineOrTheEndOfInput) {
    struct Case {
        const char* name;
        std::string keys;
        bool terminal;
        std::string want;
    };
    // Lines are joined with a newline and none is left at the end. The end of input is a valid
    // finish once text has been collected, unlike in the empty case above, where it is an error.
    const Case cases[] = {
        {"empty line ends", "first\nsecond\n\nnot read\n", false, "first\nsecond"},
        {"end of input ends", "only\nlines", false, "only\nlines"},
        {"ctrl-d ends on a terminal", "one\rtwo\r\x04", true, "one\ntwo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(c.keys, c.terminal);
        auto r = PromptMultiline("Body:", nullptr, k.io);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
    // The first empty line ends a body with nothing in it, which the validator refuses; the prompt
    // starts over, and "text" is accepted at the next empty line.
    Keys required("\ntext\n\n", false);
    auto r = PromptMultiline("Comment body:", RequiredValidator(), required.io);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "text");
    EXPECT_NE(required.shown.str().find("✗ Value is required"), std::string::npos);
}

TEST(PromptConfirm, Answers) {
    struct Case {
        std::string keys;
        bool defaultYes;
        bool want;
    };
    // Letter case and surrounding spaces do not matter. "maybe" is neither yes nor no, so the
    // question comes again and the following "y" counts.
    const Case cases[] = {
        {"\n", false, false},  {"\n", true, true},          {"y\n", false, true},   {"YES\n", false, true},
        {"No\n", true, false}, {"maybe\ny\n", false, true}, {" n \n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Keys k(c.keys, false);
        auto r = PromptConfirm("Sure?", c.defaultYes, k.io);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.want);
        // Just the start is compared, because the "maybe" row shows the question more than once.
        // The capital letter marks the default.
        EXPECT_EQ(k.shown.str().rfind(c.defaultYes ? "Sure? (Y/n) " : "Sure? (y/N) ", 0), 0u);
    }
}

TEST(PromptSelect, KeysAndLineAnswers) {
    const std::vector<std::string> options = {"merge", "squash", "rebase"};
    struct Case {
        const char* name;
        std::string keys;
        bool terminal;
        size_t def;
        size_t want;
    };
    // In key mode, positions wrap: from 0, "k" goes to 2, and "jjj" goes 1, 2, 0. In line mode a
    // number counts from one, so "2" gives index 1; "7" is outside the three options and is asked
    // again, after which "1" gives index 0.
    const Case cases[] = {
        {"enter takes the default", "\r", true, 1, 1},
        {"down arrow", "\x1b[B\r", true, 0, 1},
        {"application-mode arrows", "\x1bOB\x1bOB\x1bOA\r", true, 0, 1},
        {"j and k", "jjk\r", true, 0, 1},
        {"up wraps to the last", "k\r", true, 0, 2},
        {"down wraps to the first", "jjj\r", true, 0, 0},
        {"other letters do nothing", "xq\r", true, 2, 2},
        {"number off a terminal", "2\n", false, 0, 1},
        {"text off a terminal", "rebase\n", false, 0, 2},
        {"empty takes the default", "\n", false, 2, 2},
        {"wrong answer asks again", "7\n1\n", false, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(c.keys, c.terminal);
        auto r = PromptSelect("Method:", options, c.def, k.io);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
    // An empty list fails outright, although an Enter key is waiting that would otherwise take the
    // default.
    Keys none("\r", true);
    auto empty = PromptSelect("Method:", {}, 0, none.io);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "no options to select from");
}

TEST(PromptSelect, TerminalDrawsTheCursorAndCollapsesToTheAnswer) {
    Keys k("j\r", true);
    auto r = PromptSelect("Method:", {"merge", "squash"}, 0, k.io);
    ASSERT_TRUE(r);
    const std::string shown = k.shown.str();
    // Each option line begins by returning to the first column and clearing the row, so a redraw
    // can write over older text.
    EXPECT_NE(shown.find("\r\x1b[2K> merge\n\r\x1b[2K  squash\n"), std::string::npos) << shown;
    // The cursor rests below the list, so a move goes up two rows, one for each option, and writes
    // both lines again.
    EXPECT_NE(shown.find("\x1b[2A\r\x1b[2K  merge\n\r\x1b[2K> squash\n"), std::string::npos) << shown;
    // The collapse goes up one row more to include the message, clears from there to the end of
    // the screen and leaves a single line with the answer.
    EXPECT_NE(shown.find("\x1b[3A\r\x1b[JMethod: squash\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace zil
