#pragma once

#include <string>
#include <vector>

namespace zil::adapter::rest {

// The page number of the rel="next" address among the Link header values (its "page" query
// parameter), or 0 when there is no next link or it names no page.
int NextPageFromLinks(const std::vector<std::string>& linkHeaders);

}  // namespace zil::adapter::rest
