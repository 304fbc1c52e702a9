#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zil::config {

// The parts of a URL that host and address rules look at.
struct ParsedURL {
    std::string Scheme;  // lower case; empty when the text has none
    std::string Opaque;  // "host:port" of "host:port" and the like: text after "scheme:" without "/"
    std::string User;    // user information before "@", still escaped
    std::string Host;    // host with port, brackets of IPv6 literals kept; empty when there is no authority
    std::string Path;
    std::string RawQuery;
    std::string Fragment;
};

// Parses a URL or a relative reference with the leniency of Go's url.Parse (so that hosts and
// addresses accepted elsewhere in the tool are accepted here too). Fails with texts such as
// `parse "://x": missing protocol scheme` or `parse "https://a b": invalid character " " in host name`.
Result<ParsedURL> parseURL(std::string_view raw);

}  // namespace zil::config
