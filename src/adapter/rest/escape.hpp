#pragma once

// Addresses of the forges' REST APIs: path segments and query strings.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zil::adapter::rest {

// Percent-encodes every byte of s except ASCII letters, digits and the characters in keep.
std::string PercentEncode(std::string_view s, std::string_view keep = "-_.~");

// s as one path segment: percent-encoded, and "." or ".." encoded whole, so that no name taken from
// the command line or an answer can climb out of the path it is put in.
std::string PathSegment(std::string_view s);

// url with the query's pairs appended ("?" first, or "&" when url has a query already), names and
// values percent-encoded; a blank becomes "+" when blankAsPlus, else "%20".
std::string WithQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& query,
                      bool blankAsPlus = true);

}  // namespace zil::adapter::rest
