#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zil::output {

// One decoded UTF-8 sequence. An invalid or truncated sequence decodes as one byte with
// valid == false (rune U+FFFD), so that a scan always advances.
struct DecodedRune {
    char32_t rune;
    unsigned size;
    bool valid;
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the sequence that starts at s[i] (i < s.size()), rejecting overlong forms,
// surrogates and values above U+10FFFF.
inline DecodedRune DecodeRune(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    const size_t left = s.size() - i;
    auto cont = [&](size_t k) { return k < left && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        return {(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), 2, true};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
            return {r, 3, true};
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t r = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        if (r >= 0x10000 && r <= 0x10FFFF) {
            return {r, 4, true};
        }
    }
    return {kReplacementChar, 1, false};
}

// Appends the UTF-8 encoding of rune r (a valid scalar value).
inline void AppendRune(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

}  // namespace zil::output
