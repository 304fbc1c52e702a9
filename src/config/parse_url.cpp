/*
 * Parses URL text into a ParsedURL by cutting it from the outside in. parseURL takes the fragment
 * off, then parseWithoutFragment removes scheme and query, splits authority from path and hands
 * the host to parseHost. Pieces are cut out while still escaped and decoded by unescape only
 * afterwards, so an escaped "/" or "@" cannot act as a separator. Errors travel up as Result
 * values, and parseURL puts the quoted input in front of them.
 */
#include "config/parse_url.hpp"

#include "util/format.hpp"

namespace zil::config {
namespace {

// Selects the rules of unescape: Host and Zone restrict literal characters, Host also restricts
// escapes, and the other three are decoded alike.
enum class Part { Host, Zone, Path, UserPassword, Fragment };

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int unhex(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

// Whether an ASCII byte may appear literally in a host name.
bool allowedInHost(unsigned char c) {
    constexpr std::string_view kAllowed = "!$&'()*+,;=:[]<>\"-_.~";
    return isAlnum(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

Error escapeError(std::string_view bad) {
    return Errorf("invalid URL escape %s", Quote(bad));
}

// Decodes percent escapes, rejecting malformed ones and, in a host, characters a host cannot hold.
Result<std::string> unescape(std::string_view s, Part part) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Two digits must follow the "%". In "%4" the size is 2, so i + 2 reaches it and the
            // text is refused before s[i + 2] is read.
            if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
                !isHex(static_cast<unsigned char>(s[i + 2]))) {
                return escapeError(s.substr(i, 3));
            }
            // Only bytes outside ASCII may be escaped in a host name (and "%25" introducing a zone).
            if (part == Part::Host && unhex(static_cast<unsigned char>(s[i + 1])) < 8 && s.substr(i, 3) != "%25") {
                // A first digit below 8 means a byte below 0x80: "%41" is refused, "%C3" passes.
                return escapeError(s.substr(i, 3));
            }
            out.push_back(static_cast<char>(unhex(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            unhex(static_cast<unsigned char>(s[i + 2]))));
            i += 3;
            continue;
        }
        if ((part == Part::Host || part == Part::Zone) && c < 0x80 && !allowedInHost(c)) {
            return Errorf("invalid character %s in host name", Quote(s.substr(i, 1)));
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

// Takes the colon along with the port: "", ":" and ":443" pass, ":http" does not.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) {
        return true;
    }
    if (port[0] != ':') {
        return false;
    }
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Lets "%" through, since the caller runs unescape on the same text to catch malformed escapes.
bool validUserinfo(std::string_view s) {
    constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
    for (char c : s) {
        if (!isAlnum(static_cast<unsigned char>(c)) && kAllowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Checks brackets and port on the escaped text and decodes afterwards; both stay part of the
// result.
Result<std::string> parseHost(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        auto close = host.rfind(']');
        if (close == std::string_view::npos) {
            return NewError("missing ']' in host");
        }
        auto colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) {
            return Errorf("invalid port %s after host", Quote(colonPort));
        }
        // A zone has looser escape rules than the address, so the three pieces are decoded apart
        // and joined again: "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and "]:80" and
        // gives "[fe80::1%en0]:80".
        auto zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            auto head = unescape(host.substr(0, zone), Part::Host);
            if (!head) {
                return head.error();
            }
            auto mid = unescape(host.substr(zone, close - zone), Part::Zone);
            if (!mid) {
                return mid.error();
            }
            auto tail = unescape(host.substr(close), Part::Host);
            if (!tail) {
                return tail.error();
            }
            return *head + *mid + *tail;
        }
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        auto colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort)) {
            return Errorf("invalid port %s after host", Quote(colonPort));
        }
    }
    return unescape(host, Part::Host);
}

// Splits "scheme:rest"; no scheme when the text does not begin with one.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        auto c = static_cast<unsigned char>(raw[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            continue;
        }
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) {
                return std::pair<std::string, std::string_view>{"", raw};
            }
            continue;
        }
        if (c == ':') {
            if (i == 0) {
                return NewError("missing protocol scheme");
            }
            return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)), raw.substr(i + 1)};
        }
        return std::pair<std::string, std::string_view>{"", raw};
    }
    return std::pair<std::string, std::string_view>{"", raw};
}

Result<ParsedURL> parseWithoutFragment(std::string_view raw) {
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            return NewError("net/url: invalid control character in URL");
        }
    }
    ParsedURL url;
    if (raw == "*") {
        url.Path = "*";
        return url;
    }
    auto split = splitScheme(raw);
    if (!split) {
        return split.error();
    }
    url.Scheme = split->first;
    for (auto& c : url.Scheme) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    std::string_view rest = split->second;
    // The query goes first, so that a "/" or ":" inside it cannot affect the authority and path
    // rules below.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.RawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // A scheme without a following slash, as in "mailto:x", ends here: the rest goes undecoded
    // into Opaque, and Host and Path stay empty.
    if (rest.empty() || rest[0] != '/') {
        if (!url.Scheme.empty()) {
            url.Opaque = std::string(rest);
            return url;
        }
        auto segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos) {
            return NewError("first path segment in URL cannot contain colon");
        }
    }
    if ((!url.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
        auto authority = rest.substr(2);
        rest = {};
        if (auto slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        // The last "@" divides, so "a@b@host" has user "a@b" and host "host".
        auto at = authority.rfind('@');
        auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
        if (!host) {
            return host.error();
        }
        if (at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            if (!validUserinfo(userinfo)) {
                return NewError("net/url: invalid userinfo");
            }
            // Decoding serves only as a check here; the escaped form is what gets stored.
            if (auto user = unescape(userinfo, Part::UserPassword); !user) {
                return user.error();
            }
            url.User = std::string(userinfo);
        }
        url.Host = std::move(*host);
    }
    auto path = unescape(rest, Part::Path);
    if (!path) {
        return path.error();
    }
    url.Path = std::move(*path);
    return url;
}

}  // namespace

Result<ParsedURL> parseURL(std::string_view raw) {
    // The first "#" ends everything else, so a "?" after it belongs to the fragment. Without a
    // "#", hash is npos and substr keeps the whole text.
    auto hash = raw.find('#');
    auto head = raw.substr(0, hash);
    auto url = parseWithoutFragment(head);
    if (!url) {
        return Errorf("parse %s: %w", Quote(head), url.error());
    }
    if (hash != std::string_view::npos) {
        auto fragment = unescape(raw.substr(hash + 1), Part::Fragment);
        if (!fragment) {
            return Errorf("parse %s: %w", Quote(raw), fragment.error());
        }
        url->Fragment = std::move(*fragment);
    }
    return url;
}

}  // namespace zil::config
