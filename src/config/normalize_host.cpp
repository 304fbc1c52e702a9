/*
 * Reduces host text to a plain host or host:port. Text with "://" goes through parseURL first, and
 * prefix and slash stripping handles what remains.
 */
#include "config/normalize_host.hpp"

#include "config/parse_url.hpp"

namespace zil::config {

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string NormalizeHost(std::string_view host) {
    host = trimSpace(host);
    if (host.empty()) {
        return {};
    }
    if (host.find("://") != std::string_view::npos) {
        if (auto url = parseURL(host); url && !url->Host.empty()) {
            return url->Host;
        }
    }
    if (host.starts_with("https://")) {
        host.remove_prefix(8);
    }
    if (host.starts_with("http://")) {
        host.remove_prefix(7);
    }
    auto first = host.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    host = host.substr(first, host.find_last_not_of('/') - first + 1);
    return std::string(host.substr(0, host.find('/')));
}

}  // namespace zil::config
