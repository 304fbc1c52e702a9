/*
 * Turns caller text into pieces of a URL, with appendEncoded as the one place that decides whether
 * a byte is written as it is or as a percent triplet. Path gathers encoded segments and holds on
 * to the first error, so a whole chain of + needs a single check, at Text(). WithQuery appends
 * encoded pairs to an address put together beforehand.
 */
#include "adapter/rest/escape.hpp"

#include "util/format.hpp"

namespace zil::adapter::rest {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void appendEncoded(std::string& out, std::string_view s, std::string_view keep, bool blankAsPlus) {
    for (unsigned char c : s) {
        if (isAlnum(c) || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && blankAsPlus) {
            out += '+';
        } else {
            out += '%';
            // The high half of the byte comes first: '/' is 0x2F and becomes %2F. c is unsigned,
            // which keeps both indexes within 0 to 15.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace

std::string PercentEncode(std::string_view s, std::string_view keep) {
    std::string out;
    appendEncoded(out, s, keep, false);
    return out;
}

Result<std::string> PathSegment(std::string_view what, std::string_view value) {
    if (value.empty() || value == "." || value == "..") {
        return Errorf("invalid %s %q: not a path segment", what, value);
    }
    return PercentEncode(value);
}

Path::Path(Result<std::string> segment) {
    if (segment) {
        text_ = std::move(*segment);
    } else {
        err_ = segment.error();
    }
}

Path Path::Segment(std::string_view what, std::string_view value) {
    return Path(PathSegment(what, value));
}

Result<std::string> Path::Text() const {
    if (err_) {
        return err_;
    }
    return text_;
}

Path& Path::operator+=(const Path& more) {
    text_ += more.text_;
    // The earliest error stays, so the message names the segment that was refused first.
    if (!err_) {
        err_ = more.err_;
    }
    return *this;
}

std::string WithQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& query,
                      bool blankAsPlus) {
    // Only the first separator depends on url; an empty query leaves url unchanged.
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : query) {
        url += sep;
        appendEncoded(url, k, "-_.~", blankAsPlus);
        url += '=';
        appendEncoded(url, v, "-_.~", blankAsPlus);
        sep = '&';
    }
    return url;
}

}  // namespace zil::adapter::rest
