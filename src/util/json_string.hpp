#pragma once

#include <string>
#include <string_view>

namespace zil {

// Appends s as a JSON string literal the way Go's encoding/json writes it: quotes, backslash
// escapes for '"', '\\', \n, \r, \t, \u00XX for other control characters, \u2028 and \u2029,
// invalid UTF-8 replaced by \ufffd, and with escapeHTML also '<', '>', '&' as \u003c, \u003e, \u0026.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = true);

}  // namespace zil
