/*
 * Checks that VisibleControls turns terminal controls into visible text, and that WriteForgeText
 * leaves bytes alone when the stream is not a terminal.
 */
#include "util/terminal_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zil {
namespace {

using namespace std::string_literals;

TEST(VisibleControls, ShowsWhatCouldSteerATerminal) {
    struct Case {
        std::string name, in, want;
    };
    // Apart from tabs and line feeds, bytes below 0x20 and DEL become a caret and the byte with
    // bit 0x40 flipped: ESC 0x1b gives ^[ (0x5b), DEL 0x7f gives ^? (0x3f). Stray bytes from 0x80
    // to 0x9f are spelled out, so the cut-off e2 9c keeps e2 and shows \x9c. Some literals are
    // split after \x9b because the hex escape would swallow the 2 that follows.
    const Case cases[] = {
        {"plain text, line feeds and tabs stay", "a\tb\nc d", "a\tb\nc d"},
        {"clipboard write (OSC 52)", "x\x1b]52;c;ZXZpbA==\x07y", "x^[]52;c;ZXZpbA==^Gy"},
        {"clear screen", "\x1b[2J", "^[[2J"},
        {"hyperlink with string terminator", "\x1b]8;;http://e\x1b\\t\x1b]8;;\x1b\\", "^[]8;;http://e^[\\t^[]8;;^[\\"},
        {"carriage return, backspace, NUL, DEL", "a\rb\bc\0d\x7f"s, "a^Mb^Hc^@d^?"},
        {"C1 CSI and OSC as characters",
         "a\xc2\x9b"
         "2Jb\xc2\x9d",
         "a\\u009b2Jb\\u009d"},
        {"stray C1 bytes",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"other UTF-8 and invalid bytes are kept", "é ✓ \xc2\xa0 \xff\xfe", "é ✓ \xc2\xa0 \xff\xfe"},
        {"a truncated sequence", "\xe2\x9c", "\xe2\\x9c"},
        {"right-to-left override hides the real extension", "invoice\u202Egpj.exe", "invoice\\u202egpj.exe"},
        {"every embedding, override and isolate control", "\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
         "\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069"},
        {"their neighbours are text", "\u2029\u202F\u2065\u206A\u200E", "\u2029\u202F\u2065\u206A\u200E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VisibleControls(c.in), c.want);
    }
}

TEST(WriteForgeText, KeepsBytesOffTheTerminal) {
    std::ostringstream out;
    EXPECT_FALSE(WritesToTerminal(out));
    // A string stream is no terminal, so the escape sequence and the carriage return must arrive
    // unchanged.
    WriteForgeText(out, "\x1b[2Jdiff\r\n");
    EXPECT_EQ(out.str(), "\x1b[2Jdiff\r\n");
}

}  // namespace
}  // namespace zil
