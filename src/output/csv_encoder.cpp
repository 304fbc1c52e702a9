/*
 * Writes the low-level pieces of CSV output: quoted text fields, decimal integers and the text
 * form of maps. Each appender adds to the caller's string and writes no separator, which leaves
 * commas and line ends to the row code.
 */
#include "output/csv_encoder.hpp"

#include <charconv>

#include "output/utf8.hpp"

namespace zil::output {
namespace {

// Unicode White_Space, as Go's unicode.IsSpace.
bool isSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

bool needsQuotes(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    // PostgreSQL's COPY reads a bare \. as its end-of-data mark, so it is quoted.
    if (s == "\\.") {
        return true;
    }
    if (s.find_first_of(",\"\r\n") != std::string_view::npos) {
        return true;
    }
    // Only the first character is tested; the empty case has already returned, so there is a byte
    // to decode.
    DecodedRune first = DecodeRune(s, 0);
    return first.valid && isSpace(first.rune);
}

}  // namespace

void AppendCSVField(std::string& out, std::string_view s) {
    if (!needsQuotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t quote = s.find('"', i);
        if (quote == std::string_view::npos) {
            out.append(s, i, std::string_view::npos);
            break;
        }
        // Copies up to and including the quote, then adds a second one: a"b becomes "a""b".
        out.append(s, i, quote + 1 - i);
        out += '"';
        i = quote + 1;
    }
    out += '"';
}

namespace csvdetail {

void AppendInt(std::string& out, int64_t value) {
    // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion always
    // fits and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::string MapText(const std::map<std::string, std::string>& m) {
    std::string out = "map[";
    bool first = true;
    // std::map iterates in key order, so equal maps give equal text; an empty one gives "map[]".
    for (const auto& [key, value] : m) {
        if (!first) {
            out += ' ';
        }
        first = false;
        out += key;
        out += ':';
        out += value;
    }
    out += ']';
    return out;
}

}  // namespace csvdetail
}  // namespace zil::output
