#pragma once

#include <string>
#include <string_view>

namespace zil::config {

// The one host normaliser: trims blanks, takes the host (with port) of a URL, or strips a leading
// "https://"/"http://", surrounding slashes and any path from a bare host. Keeps the case.
std::string NormalizeHost(std::string_view host);

// `s` without surrounding ASCII white space.
std::string_view trimSpace(std::string_view s);

}  // namespace zil::config
