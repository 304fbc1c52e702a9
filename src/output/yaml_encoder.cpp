/*
 * Writes strings, keys, integers and times as YAML that reads back as the same kind of value.
 * chooseStyle scans a text once and picks the plain form only if no reader could take it for
 * syntax or for another type; otherwise the text becomes a literal block or a double-quoted
 * string. AppendTextValue follows that choice for values, and AppendKey reduces it to plain or
 * quoted. The checks lean towards quoting, since needless quotes do not change the value.
 */
#include "output/yaml_encoder.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "output/utf8.hpp"
#include "util/time.hpp"

namespace zil::output::yamldetail {
namespace {

// Plain is the bare text, Literal a block introduced by a bar, Quoted the double-quoted form,
// which alone can carry escapes.
enum class Style { Plain, Literal, Quoted };

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Characters YAML allows unescaped in a document (line breaks other than the line feed
// excluded: readers differ on them).
bool isPrintable(char32_t r) {
    return (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xD7FF && r != 0x2028 && r != 0x2029) ||
           (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Words that YAML 1.1 or 1.2 readers resolve to null, a boolean or a merge key.
bool isKeyword(std::string_view s) {
    static constexpr std::array<std::string_view, 28> kWords = {
        "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",   "Y",   "yes", "Yes",
        "YES", "n",    "N",    "no",   "No",   "NO",   "on",   "On",    "ON",    "off",   "Off", "OFF", "<<",  "=",
    };
    // The longest word has five characters, so longer texts skip the search.
    return s.size() <= 5 && std::find(kWords.begin(), kWords.end(), s) != kWords.end();
}

// Integers (decimal, 0x, 0o, 0b, sexagesimal), floats with optional exponent, .inf, .nan, in
// both YAML 1.1 and 1.2 spellings.
bool looksLikeNumber(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN") {
        return true;
    }
    // All three prefixes accept any hex digit, so "0b2f" also counts as a number; that only costs
    // a pair of quotes.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        return std::all_of(s.begin() + 2, s.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '_'; });
    }
    size_t i = 0;
    // Set once a real digit is seen, so that ".", ":" or "_" alone does not pass for a number.
    bool digits = false;
    auto run = [&](auto accept) {
        while (i < s.size() && accept(s[i])) {
            digits = digits || isDigit(s[i]);
            ++i;
        }
    };
    // Colons cover sexagesimal values: "12:30" is quoted, since a YAML 1.1 reader may turn it into
    // 750.
    run([](char c) { return isDigit(c) || c == '_' || c == ':'; });
    if (i < s.size() && s[i] == '.') {
        ++i;
        run([](char c) { return isDigit(c) || c == '_'; });
    }
    if (!digits) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        size_t start = i;
        run([](char c) { return isDigit(c); });
        if (i == start) {
            return false;
        }
    }
    // Anything left over means text: "1.2.3" stops at the second point and stays plain.
    return i == s.size();
}

// A date at the start ("2024-03-05", "2024-3-5T..."): readers may take it for a timestamp.
bool looksLikeDate(std::string_view s) {
    if (s.size() < 8 || !std::all_of(s.begin(), s.begin() + 4, isDigit) || s[4] != '-') {
        return false;
    }
    size_t i = 5;
    auto digits = [&]() {
        size_t start = i;
        while (i < s.size() && i - start < 2 && isDigit(s[i])) {
            ++i;
        }
        return i > start;
    };
    // The order matters, as each step moves i on. In "2024-3-5" the first call takes 3, the middle
    // step passes the hyphen and the last call takes 5; "2024-123" fails because the third digit
    // stands where the hyphen is due.
    return digits() && i < s.size() && s[i++] == '-' && digits();
}

// The order of the checks counts: characters that need an escape rule out every other form, line
// feeds come next, and only single-line texts are tested for syntax and for other types. A block
// is always read as a string, so a multi-line text needs none of those later tests.
Style chooseStyle(std::string_view s) {
    if (s.empty()) {
        return Style::Quoted;
    }
    bool multiLine = false;
    bool tab = false;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        DecodedRune d = DecodeRune(s, i);
        i += d.size;
        // Line feed and tab are tested before isPrintable, which rejects both. A carriage return
        // does reach it and forces quotes.
        if (d.rune == '\n') {
            multiLine = true;
        } else if (d.rune == '\t') {
            tab = true;
        } else if (!d.valid || !isPrintable(d.rune)) {
            return Style::Quoted;
        }
    }
    if (multiLine) {
        // A literal block cannot start with indentation or blank lines without extra indicators.
        char first = s.front();
        return first == ' ' || first == '\t' || first == '\n' ? Style::Quoted : Style::Literal;
    }
    // Readers strip spaces at the ends of a plain text, and a final colon would make it look like
    // a key.
    if (tab || s.front() == ' ' || s.back() == ' ' || s.back() == ':') {
        return Style::Quoted;
    }
    switch (s.front()) {
        case '?':
        case ':':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '#':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
            return Style::Quoted;
        // A hyphen is an indicator only before a space or alone, so "-v" stays plain, while "- v"
        // would start a list item and "---" a document.
        case '-':
            if (s.size() == 1 || s[1] == ' ' || s.starts_with("---")) {
                return Style::Quoted;
            }
            break;
        case '.':
            if (s.starts_with("...")) {
                return Style::Quoted;
            }
            break;
        default:
            break;
    }
    // Inside a text, a colon is syntax only before a space and a hash only after one: "a:b" and
    // "a#1" stay plain, "a: b" and "fix #1" are quoted.
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) {
        return Style::Quoted;
    }
    if (isKeyword(s) || looksLikeNumber(s) || looksLikeDate(s)) {
        return Style::Quoted;
    }
    return Style::Plain;
}

// Writes the lowest digits * 4 bits, highest digit first: prefix x, value 0x85 and two digits give
// \x85.
void appendHex(std::string& out, char prefix, uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

// Double-quoted with escapes for quotes, backslashes and every character YAML does not
// allow as it stands; invalid UTF-8 becomes U+FFFD.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            size_t start = i;
            while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
                   static_cast<unsigned char>(s[i]) < 0x7F && s[i] != '"' && s[i] != '\\') {
                ++i;
            }
            out.append(s, start, i - start);
            continue;
        }
        DecodedRune d = DecodeRune(s, i);
        // Advanced before the switch, so that each continue there goes on with the next character;
        // the copy at the end steps back by d.size for the same reason.
        i += d.size;
        char32_t r = d.rune;
        switch (r) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case 0x00:
                out += "\\0";
                continue;
            case 0x07:
                out += "\\a";
                continue;
            case 0x08:
                out += "\\b";
                continue;
            case 0x09:
                out += "\\t";
                continue;
            case 0x0A:
                out += "\\n";
                continue;
            case 0x0B:
                out += "\\v";
                continue;
            case 0x0C:
                out += "\\f";
                continue;
            case 0x0D:
                out += "\\r";
                continue;
            case 0x1B:
                out += "\\e";
                continue;
            case 0x2028:
                out += "\\L";
                continue;
            case 0x2029:
                out += "\\P";
                continue;
            default:
                break;
        }
        if (r < 0x20 || (r >= 0x7F && r < 0xA0)) {
            // \x85 rather than \N for U+0085: yaml-cpp reads \N as a lone byte.
            appendHex(out, 'x', r, 2);
        } else if (!d.valid) {
            // Must come before the isPrintable test: the rune of an invalid byte is U+FFFD, which
            // is printable, so the raw byte would be copied.
            AppendRune(out, kReplacementChar);
        } else if (!isPrintable(r)) {
            // Four digits are enough, because isPrintable accepts every value above U+FFFF that
            // DecodeRune can return.
            appendHex(out, 'u', r, 4);
        } else {
            out.append(s, i - d.size, d.size);
        }
    }
    out += '"';
}

// Needs a text that does not start with a line feed, which chooseStyle ensures. The header tells
// the reader how many final line feeds to keep: "|-" none, "|" one, "|+" all of them.
void appendLiteral(std::string& out, std::string_view s, int contentIndent) {
    size_t end = s.find_last_not_of('\n') + 1;  // s has text before its final line feeds
    size_t trailing = s.size() - end;
    out += trailing == 0 ? " |-\n" : (trailing == 1 ? " |\n" : " |+\n");
    std::string_view body = s.substr(0, end);
    while (true) {
        size_t nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        // Empty lines get no indentation, which leaves no trailing spaces and does not change the
        // text read back.
        if (!line.empty()) {
            AppendIndent(out, contentIndent);
            out += line;
        }
        out += '\n';
        if (nl == std::string_view::npos) {
            break;
        }
        body.remove_prefix(nl + 1);
    }
    // The loop above already ended the last line, so one line feed fewer is due: "a\n\n" has two,
    // one written there and one here.
    for (size_t i = 1; i < trailing; ++i) {
        out += '\n';
    }
}

}  // namespace

// Continues a line that already holds the key or list marker, hence the leading space, and ends
// that line in every style. Only a literal block uses contentIndent.
void AppendTextValue(std::string& out, std::string_view s, int contentIndent) {
    switch (chooseStyle(s)) {
        case Style::Plain:
            out += ' ';
            out += s;
            out += '\n';
            break;
        case Style::Literal:
            appendLiteral(out, s, contentIndent);
            break;
        case Style::Quoted:
            out += ' ';
            appendQuoted(out, s);
            out += '\n';
            break;
    }
}

// A literal block cannot serve as a simple key, so a key with line feeds is quoted, with \n
// escapes. The caller adds the colon.
void AppendKey(std::string& out, std::string_view s) {
    if (chooseStyle(s) == Style::Plain) {
        out += s;
    } else {
        appendQuoted(out, s);
    }
}

void AppendInt(std::string& out, int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// Left unquoted, unlike a text that looks like a date, so that readers can resolve it as a
// timestamp.
void AppendTime(std::string& out, const Time& t) {
    AppendRFC3339Nano(out, t);
}

}  // namespace zil::output::yamldetail
