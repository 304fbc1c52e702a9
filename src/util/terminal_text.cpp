/*
 * Makes control characters in text visible before it reaches a terminal. AppendVisibleControls
 * copies plain runs whole and treats the byte after each run as a control, a UTF-8 sequence or a
 * stray byte. WriteForgeText applies this only when the stream writes to a terminal, so files and
 * pipes receive the bytes unchanged.
 */
#include "util/terminal_text.hpp"

#include <unistd.h>

#include <iostream>

#include "util/terminal.hpp"

namespace zil {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for bytes that are plain text on their own: printable ASCII, line feed and tab.
bool plain(unsigned char c) {
    return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t';
}

// Length of the UTF-8 sequence at s[i] when it is a valid one, otherwise 0.
size_t sequenceLength(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // C0 and C1 could only start overlong forms, and bytes from F5 up would lie beyond U+10FFFF,
    // so they get length 0.
    size_t len = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
        return 0;  // overlong forms, surrogates, beyond U+10FFFF
    }
    return len;
}

// The bidirectional embedding, override and isolate controls.
bool isBidiControl(char32_t r) {
    return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

void appendEscapedRune(std::string& out, char32_t r) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(r >> shift) & 15];
    }
}

}  // namespace

// Line feed and tab count as controls here, although AppendVisibleControls leaves them as they
// are.
bool IsTerminalControl(char32_t r) {
    return r < 0x20 || (r >= 0x7F && r < 0xA0) || isBidiControl(r);
}

void AppendVisibleControls(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        out.append(s.data() + start, i - start);
        if (i == s.size()) {
            break;
        }
        auto c = static_cast<unsigned char>(s[i]);
        // Caret notation adds 0x40: ESC, 0x1b, becomes 0x5b, which prints as "^[".
        if (c < 0x20) {
            out += '^';
            out += static_cast<char>(c + 0x40);
            ++i;
        } else if (c == 0x7f) {
            out += "^?";
            ++i;
        } else if (size_t len = sequenceLength(s, i); len > 0) {
            // A two-byte sequence led by C2 has a code point equal to its second byte, so c1 can
            // be passed on directly. For E2 80 AE, r is 0x2000 | 0 | 0x2E = 0x202E, a
            // bidirectional control.
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            // U+2000-U+2FFF: E2 followed by two continuation bytes.
            char32_t r = c == 0xE2 ? 0x2000 | ((c1 & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu) : 0;
            if (c == 0xC2 && c1 < 0xA0) {
                appendEscapedRune(out, c1);
            } else if (isBidiControl(r)) {
                appendEscapedRune(out, r);
            } else {
                out.append(s.data() + i, len);
            }
            i += len;
        } else {
            // Bytes below 0x80 were handled above, so this covers 0x80 to 0x9F: 0x9b becomes \x9b.
            // Higher stray bytes are copied as they are.
            if (c < 0xA0) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        }
    }
}

std::string VisibleControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendVisibleControls(out, s);
    return out;
}

bool WritesToTerminal(const std::ostream& out) {
    // Comparing buffers instead of stream objects also recognises another stream that shares the
    // buffer of std::cout or std::cerr.
    const std::streambuf* buf = out.rdbuf();
    if (buf == nullptr) {
        return false;
    }
    return (buf == std::cout.rdbuf() && IsTerminal(STDOUT_FILENO)) ||
           (buf == std::cerr.rdbuf() && IsTerminal(STDERR_FILENO));
}

void WriteForgeText(std::ostream& out, std::string_view text) {
    if (WritesToTerminal(out)) {
        std::string visible = VisibleControls(text);
        out.write(visible.data(), static_cast<std::streamsize>(visible.size()));
    } else {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

}  // namespace zil
