/*
 * Renders Go-style format strings, quotes strings and builds errors from formatted text. Sprintf
 * and Errorf share format, which parses each directive and hands it with the next argument to
 * formatOne; that picks a rendering by verb and argument kind, and pad brings it to the requested
 * width. A directive that does not fit its argument does not fail but leaves a visible "%!" text
 * in the result. Errorf also takes the cause of the new error from a %w argument.
 */
#include "util/format.hpp"

#include <cstring>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace zil {
namespace {

// One parsed directive. A width or precision of -1 means not given, which differs from 0: "%.0f"
// prints no decimals, while "%f" prints six.
struct Directive {
    bool minus = false, plus = false, space = false, zero = false, sharp = false;
    int width = -1;
    int precision = -1;
    char verb = 'v';
};

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). An é, stored as C3 A9,
// counts as one, so padding and width agree with Go, which also counts runes.
size_t runeCount(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

// Appends body filled up to the width; a body that is already as wide is never cut. The minus flag
// wins over zero, and zeros are used only for numbers. With "%05d" and -5 the fill is 3 and the
// result "-0005".
void pad(std::string& out, std::string_view body, const Directive& directive, bool numeric) {
    size_t len = runeCount(body);
    if (directive.width < 0 || len >= static_cast<size_t>(directive.width)) {
        out.append(body);
        return;
    }
    size_t fill = static_cast<size_t>(directive.width) - len;
    if (directive.minus) {
        out.append(body);
        out.append(fill, ' ');
    } else if (directive.zero && numeric) {
        // Zero padding goes after the sign.
        size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
        out.append(body.substr(0, signLen));
        out.append(fill, '0');
        out.append(body.substr(signLen));
    } else {
        out.append(fill, ' ');
        out.append(body);
    }
}

// Hex and octal print a sign and the magnitude, as Go does, not the two's complement: -255 with %x
// gives "-ff". Subtracting from 0 in uint64_t also works for the smallest int64_t, whose negation
// would overflow as a signed value.
std::string formatInt(int64_t v, const Directive& directive) {
    char buf[64];
    switch (directive.verb) {
    case 'x':
        std::snprintf(buf, sizeof buf, "%s%" PRIx64, v < 0 ? "-" : "", v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        break;
    case 'X':
        std::snprintf(buf, sizeof buf, "%s%" PRIX64, v < 0 ? "-" : "", v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        break;
    case 'o':
        std::snprintf(buf, sizeof buf, "%s%" PRIo64, v < 0 ? "-" : "", v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        break;
    default:
        std::snprintf(buf, sizeof buf, directive.plus ? "%+" PRId64 : "%" PRId64, v);
    }
    return buf;
}

// Verbs other than x, X and o, among them v and d, fall through to decimal.
std::string formatUint(uint64_t v, const Directive& directive) {
    char buf[64];
    const char* f = directive.verb == 'x' ? "%" PRIx64 : directive.verb == 'X' ? "%" PRIX64 : directive.verb == 'o' ? "%" PRIo64 : "%" PRIu64;
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The UTF-8 form of an integer argument taken as a code point; U+FFFD for what is not one.
std::string encodeRune(const FmtArg& a) {
    // A uint beyond the code point range is brought down to 0x110000 before the cast to signed;
    // that value is one past the last code point, so the next check turns it into U+FFFD.
    int64_t v = a.kind() == FmtArg::Kind::Int ? a.asInt()
                                              : static_cast<int64_t>(std::min<uint64_t>(a.asUint(), 0x110000));
    uint32_t cp = (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : static_cast<uint32_t>(v);
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example U+20AC becomes E2 82 AC: the top 4 bits go into the lead byte and two groups
        // of 6 follow.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Code points Quote escapes although they are valid: C1 controls, spaces other than U+0020,
// line/paragraph separators, invisible format characters (soft hyphen, zero-width and
// bidirectional controls, BOM) and private-use characters. Unassigned code points are kept.
bool isPrintable(uint32_t cp) {
    struct Range {
        uint32_t lo, hi;
    };
    // Both ends of a range are included, so U+200B is found in 0x2000 to 0x200F.
    static constexpr Range kHidden[] = {
        {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
        {0x70F, 0x70F},     {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
        {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    for (const auto& r : kHidden) {
        if (cp >= r.lo && cp <= r.hi) {
            return false;
        }
    }
    return true;
}

// Go's %v of a float64: the shortest representation that reads back, 'e' form for big exponents.
std::string shortestFloat(double v) {
    // NaN is handled before the loop, because it compares unequal even to itself and no precision
    // would ever match.
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "+Inf" : "-Inf";
    }
    char buf[64];
    // Stops at the first precision whose text parses back to the same value: 0.1 is done with one
    // digit, a third needs 16. Seventeen digits are enough for any double, so the last try fits
    // when the earlier ones do not.
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (std::strtod(buf, nullptr) == v) {
            break;
        }
    }
    std::string s = buf;
    // C writes e+06 where Go writes e+06 as well; both use at least two exponent digits.
    return s;
}

std::string formatFloat(double v, const Directive& directive) {
    // The largest double has 309 digits before the point, so it fits here together with the
    // default six decimals.
    char buf[512];
    int prec = directive.precision < 0 ? 6 : directive.precision;
    switch (directive.verb) {
    case 'f':
    case 'F':
        std::snprintf(buf, sizeof buf, directive.plus ? "%+.*f" : "%.*f", prec, v);
        return buf;
    case 'e':
        std::snprintf(buf, sizeof buf, "%.*e", prec, v);
        return buf;
    case 'g':
        // Without a precision, %g means the shortest text that reads back, not C's default of six
        // digits.
        if (directive.precision >= 0) {
            std::snprintf(buf, sizeof buf, "%.*g", prec, v);
            return buf;
        }
        return shortestFloat(v);
    default:
        return shortestFloat(v);
    }
}

// Go's form of a string slice: [a b], or ["a" "b"] when quoted; an empty list gives [].
std::string quoteList(const std::vector<std::string>& list, bool quote) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += quote ? Quote(list[i]) : list[i];
    }
    out += ']';
    return out;
}

// The Go type names shown in mismatch texts such as "%!d(string=abc)" and in the list of extra
// arguments.
const char* kindName(FmtArg::Kind k) {
    switch (k) {
    case FmtArg::Kind::Text: return "string";
    case FmtArg::Kind::Int: return "int";
    case FmtArg::Kind::Uint: return "uint";
    case FmtArg::Kind::Float: return "float64";
    case FmtArg::Kind::Bool: return "bool";
    case FmtArg::Kind::Err: return "error";
    case FmtArg::Kind::Dur: return "time.Duration";
    case FmtArg::Kind::Strings: return "[]string";
    }
    return "?";
}

// Renders an argument by its kind alone, with no regard to flags. Bool and Dur values are stored
// in the integer slot of FmtArg, which is why they are read with asInt. A null error prints as
// "<nil>".
std::string plainText(const FmtArg& a) {
    switch (a.kind()) {
    case FmtArg::Kind::Text: return a.text();
    case FmtArg::Kind::Int: return std::to_string(a.asInt());
    case FmtArg::Kind::Uint: return std::to_string(a.asUint());
    case FmtArg::Kind::Float: return shortestFloat(a.asFloat());
    case FmtArg::Kind::Bool: return a.asInt() ? "true" : "false";
    case FmtArg::Kind::Err: return a.asError() ? a.asError().text() : "<nil>";
    case FmtArg::Kind::Dur: return FormatDuration(Duration(a.asInt()));
    case FmtArg::Kind::Strings: return quoteList(a.asList(), false);
    }
    return {};
}

// Selects by verb first and then by argument kind. numeric is set only where body is a bare
// number, since pad would otherwise put zeros into text such as a mismatch message.
void formatOne(std::string& out, const Directive& directive, const FmtArg& a) {
    std::string body;
    bool numeric = false;
    switch (directive.verb) {
    case 'v':
    case 's':
    case 'w':
        // Only %v treats numbers as numbers here. With %s they go through plainText, so a plus
        // flag has no effect and zero padding turns into spaces.
        if (a.kind() == FmtArg::Kind::Float && directive.verb == 'v') {
            body = formatFloat(a.asFloat(), directive);
            numeric = true;
        } else if ((a.kind() == FmtArg::Kind::Int || a.kind() == FmtArg::Kind::Uint) && directive.verb == 'v') {
            body = a.kind() == FmtArg::Kind::Int ? formatInt(a.asInt(), directive) : formatUint(a.asUint(), directive);
            numeric = true;
        } else {
            body = plainText(a);
            if (directive.precision >= 0 && a.kind() == FmtArg::Kind::Text) {
                // Precision truncates strings to that many runes.
                size_t runes = 0, i = 0;
                // Stops at the first byte of the code point that would exceed the precision, so no
                // character is split. "%.2s" of "héllo" stops at index 3 and keeps "hé", which is
                // three bytes.
                for (; i < body.size(); ++i) {
                    if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80) {
                        if (runes == static_cast<size_t>(directive.precision)) {
                            break;
                        }
                        ++runes;
                    }
                }
                body.resize(i);
            }
        }
        break;
    case 'q':
        if (a.kind() == FmtArg::Kind::Strings) {
            body = quoteList(a.asList(), true);
        } else if (a.kind() == FmtArg::Kind::Int || a.kind() == FmtArg::Kind::Uint) {
            // Go's QuoteRune: single quotes; the double quote needs no escape there, the single one does.
            std::string ch = encodeRune(a);
            // Quote supplies the escapes and its outer double quotes are cut off: for 10 it
            // returns "\n" as four characters, of which the middle two end up between single
            // quotes.
            std::string q = Quote(ch);
            body = "'" + (ch == "'" ? std::string("\\'") : ch == "\"" ? ch : q.substr(1, q.size() - 2)) + "'";
        } else {
            body = Quote(plainText(a));
        }
        break;
    case 'd':
    case 'x':
    case 'X':
    case 'o':
        // A duration under %d prints its raw count, with no unit.
        if (a.kind() == FmtArg::Kind::Int || a.kind() == FmtArg::Kind::Dur) {
            body = formatInt(a.asInt(), directive);
            numeric = true;
        } else if (a.kind() == FmtArg::Kind::Uint) {
            body = formatUint(a.asUint(), directive);
            numeric = true;
        } else if (a.kind() == FmtArg::Kind::Text && (directive.verb == 'x' || directive.verb == 'X')) {
            static const char* lower = "0123456789abcdef";
            static const char* upper = "0123456789ABCDEF";
            const char* digits = directive.verb == 'x' ? lower : upper;
            // Two digits for each byte of the text, so "AZ" gives 415a with %x and 415A with %X.
            for (unsigned char c : a.text()) {
                body += digits[c >> 4];
                body += digits[c & 15];
            }
        } else {
            body = std::string("%!") + directive.verb + "(" + kindName(a.kind()) + "=" + plainText(a) + ")";
        }
        break;
    case 't':
        if (a.kind() == FmtArg::Kind::Bool) {
            body = a.asInt() ? "true" : "false";
        } else {
            body = std::string("%!t(") + kindName(a.kind()) + "=" + plainText(a) + ")";
        }
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'g':
        if (a.kind() == FmtArg::Kind::Float) {
            body = formatFloat(a.asFloat(), directive);
            numeric = true;
        } else {
            body = std::string("%!") + directive.verb + "(" + kindName(a.kind()) + "=" + plainText(a) + ")";
        }
        break;
    case 'c':
        if (a.kind() == FmtArg::Kind::Int || a.kind() == FmtArg::Kind::Uint) {
            body = encodeRune(a);
        } else {
            body = plainText(a);
        }
        break;
    default:
        body = std::string("%!") + directive.verb + "(" + kindName(a.kind()) + "=" + plainText(a) + ")";
    }
    pad(out, body, directive, numeric);
}

// Walks f once and uses up args from left to right, one for each directive except "%%". cause may
// be null, as Sprintf passes it; otherwise it receives the error wrapped by %w.
std::string format(std::string_view f, std::initializer_list<FmtArg> args, Error* cause) {
    std::string out;
    out.reserve(f.size() + 16 * args.size());
    auto it = args.begin();
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= f.size()) {
            out += "%!(NOVERB)";
            break;
        }
        if (f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Directive directive;
        // Flags come before the width, so a leading 0 is taken as a flag and not as a digit:
        // "%05d" sets zero and then a width of 5.
        for (; i < f.size(); ++i) {
            char flag = f[i];
            if (flag == '-') {
                directive.minus = true;
            } else if (flag == '+') {
                directive.plus = true;
            } else if (flag == ' ') {
                directive.space = true;
            } else if (flag == '0') {
                directive.zero = true;
            } else if (flag == '#') {
                directive.sharp = true;
            } else {
                break;
            }
        }
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            // The first digit replaces the -1 that stands for no width; "12" runs through 1 to 12.
            directive.width = (directive.width < 0 ? 0 : directive.width) * 10 + (f[i] - '0');
            ++i;
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            // A point without digits means precision 0, as in Go.
            directive.precision = 0;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                directive.precision = directive.precision * 10 + (f[i] - '0');
                ++i;
            }
        }
        if (i >= f.size()) {
            out += "%!(NOVERB)";
            break;
        }
        directive.verb = f[i++];
        // Running out of arguments does not end the loop: the text after the directive is still
        // written, and later directives are marked as missing too.
        if (it == args.end()) {
            out += std::string("%!") + directive.verb + "(MISSING)";
            continue;
        }
        // The first non-null error given to %w becomes the cause. Later ones are still rendered,
        // but they are not part of the chain that As and Is search.
        if (directive.verb == 'w' && cause != nullptr && it->kind() == FmtArg::Kind::Err && !*cause) {
            *cause = it->asError();
        }
        formatOne(out, directive, *it);
        ++it;
    }
    // Arguments without a directive are listed with their type, as in "%!(EXTRA int=3)", so that a
    // wrong format string shows in its output.
    if (it != args.end()) {
        out += "%!(EXTRA ";
        for (bool first = true; it != args.end(); ++it, first = false) {
            if (!first) {
                out += ", ";
            }
            out += std::string(kindName(it->kind())) + "=" + plainText(*it);
        }
        out += ")";
    }
    return out;
}

}  // namespace

std::string Sprintf(std::string_view f, std::initializer_list<FmtArg> args) { return format(f, args, nullptr); }

// Without a %w argument the cause stays null, and the result is a plain error that ends the chain.
Error Errorf(std::string_view f, std::initializer_list<FmtArg> args) {
    Error cause;
    std::string text = format(f, args, &cause);
    return MakeError<MessageError>(std::move(text), std::move(cause));
}

// Works through s by code point: ASCII by the switch, longer sequences after decoding and checking
// them. The input may be any bytes, since those that do not decode come out as \x escapes.
std::string Quote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; invalid bytes are escaped one at a time.
        size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Takes the payload bits of the lead byte: 3, 4 or 5 for lengths 4, 3 and 2. A length of 0
        // marks a byte that cannot start a sequence, and cp is then not used.
        uint32_t cp = len == 4 ? (c & 0x07) : len == 3 ? (c & 0x0F) : (c & 0x1F);
        // The length check keeps the loop below from reading past the end when the text stops in
        // the middle of a character.
        bool valid = len > 0 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, values past U+10FFFF and surrogates: E0 80 AF would decode to
        // 2F, which needs one byte. Two-byte forms need no check because their lead bytes start at
        // C2.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF))) {
            valid = false;
        }
        // Only one byte is used up, so a good character right after a broken one survives: C3 41
        // gives \xc3A.
        if (!valid) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        if (isPrintable(cp)) {
            out.append(s.substr(i, len));
        } else if (cp < 0x10000) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\U%08x", cp);
            out += buf;
        }
        i += len;
    }
    out += '"';
    return out;
}

// Compares addresses, not texts: two errors with equal messages are different here. A null err has
// no chain, so the answer is then false even for a null target.
bool IsSame(const Error& err, const Error& target) {
    for (Error e = err; e; e = e.cause()) {
        if (e.get() == target.get()) {
            return true;
        }
    }
    return false;
}

// Only a leading ASCII capital is changed; the rest of the message stays as the C library words
// it.
std::string ErrnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

}  // namespace zil
