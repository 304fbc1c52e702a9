#pragma once

#include <string>
#include <string_view>

namespace zil {

// The origin of an absolute address: "scheme://host[:port]", scheme and host in lower case, the
// scheme's default port (https 443, http 80) and any user information left out. "" when url has
// no scheme or no host. Two addresses may share credentials only when their origins are equal.
std::string OriginOf(std::string_view url);

}  // namespace zil
