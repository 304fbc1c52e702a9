/*
 * Escapes text for XML and formats the integers and times that the templates in the header write.
 * AppendXMLEscaped copies runs of harmless ASCII in one go and decodes only at a byte that may
 * need replacing, so the output stays well-formed even when the input is not valid UTF-8.
 */
#include "output/xml_encoder.hpp"

#include <charconv>

#include "output/utf8.hpp"
#include "util/time.hpp"

namespace zil::output {
namespace {

bool isXMLChar(char32_t r) {
    return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
           (r >= 0x10000 && r <= 0x10FFFF);
}

// Bytes from 0x80 up count as work because their sequence must be decoded before it is known to be
// valid.
bool needsWork(unsigned char c) {
    return c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

}  // namespace

void AppendXMLEscaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        while (i < s.size() && !needsWork(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        out.append(s, start, i - start);
        if (i == s.size()) {
            break;
        }
        DecodedRune d = DecodeRune(s, i);
        switch (d.rune) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\t':
                out += "&#x9;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default:
                if (d.valid && isXMLChar(d.rune)) {
                    out.append(s, i, d.size);
                } else {
                    // An invalid sequence has size 1, so each bad byte gives its own U+FFFD and
                    // the scan resumes at the next byte.
                    AppendRune(out, kReplacementChar);
                }
        }
        i += d.size;
    }
}

namespace xmldetail {

void AppendInt(std::string& out, int64_t value) {
    // The longest value, the minimum int64_t, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void AppendTime(std::string& out, const Time& t) {
    AppendRFC3339Nano(out, t);
}

}  // namespace xmldetail
}  // namespace zil::output
