#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zil::adapter::rest {

// The page number of the rel="next" address among the Link header values (its "page" query
// parameter), or 0 when there is no next link or it names no page.
int NextPageFromLinks(const std::vector<std::string>& linkHeaders);

// The top-level "next" member of a paged answer object, or "" when there is none. Reads only the
// object's outer level, so that the next page can be asked for before the values are decoded.
std::string NextLink(std::string_view body);

}  // namespace zil::adapter::rest
