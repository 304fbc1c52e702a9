/*
 * Normalises an address by plain text search, without a full URL parser, into a string that can be
 * compared directly; two addresses without an origin both give "" and so compare equal.
 */
#include "util/origin.hpp"

namespace zil {

std::string OriginOf(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return {};
    }
    std::string scheme(url.substr(0, sep));
    for (char& c : scheme) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
            return {};
        }
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string host(authority);
    for (char& c : host) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The port follows the last ":" outside an IPv6 literal's brackets.
    const auto close = host.rfind(']');
    const auto colon = host.rfind(':');
    // In "[::1]" the last colon (2) lies before the bracket (4), so nothing is cut.
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        const std::string_view port = std::string_view(host).substr(colon + 1);
        if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80") || port.empty()) {
            host.resize(colon);
        }
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) {
        return {};
    }
    return scheme + "://" + host;
}

}  // namespace zil
