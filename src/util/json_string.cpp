#include "util/json_string.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zil {
namespace {

// The bytes that end a run copied as it is: controls, '"', '\\', every byte of a multi-byte
// sequence (checked as UTF-8 one by one) and, when HTML characters are escaped, '<', '>', '&'.
constexpr std::array<bool, 256> stopBytes(bool html) {
    std::array<bool, 256> stop{};
    for (int c = 0; c < 256; ++c) {
        stop[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || (html && (c == '<' || c == '>' || c == '&'));
    }
    return stop;
}
constexpr std::array<bool, 256> kStopPlain = stopBytes(false);
constexpr std::array<bool, 256> kStopHTML = stopBytes(true);

// The index of the first byte at or after i that ends a plain run (s.size() when none does):
// sixteen bytes at a time where the processor allows, the rest through the table.
size_t plainRunEnd(std::string_view s, size_t i, bool html) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    for (; i + 16 <= s.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed: the bytes from 0x80 up compare below 0x20 as well.
        __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (html) {
            stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                                                   _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
        }
        if (int mask = _mm_movemask_epi8(stop); mask != 0) {
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    const auto& stop = html ? kStopHTML : kStopPlain;
    while (i < s.size() && !stop[static_cast<unsigned char>(s[i])]) {
        ++i;
    }
    return i;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t validUTF8Length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        return 0;
    }
    uint32_t cp = len == 4 ? (c & 0x07) : len == 3 ? (c & 0x0F) : (c & 0x1F);
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t start = 0;
    size_t i = 0;
    auto flush = [&](size_t upTo) { out.append(s.data() + start, upTo - start); };
    while (i < s.size()) {
        i = plainRunEnd(s, i, escapeHTML);
        if (i == s.size()) {
            break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            flush(i);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            start = ++i;
            continue;
        }
        size_t len = validUTF8Length(s, i);
        if (len == 0) {
            flush(i);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            flush(i);
            out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
            start = i += 3;
            continue;
        }
        i += len;
    }
    flush(i);
    out += '"';
}

}  // namespace zil
