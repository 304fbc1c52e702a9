#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zil::fakeforge {

// A zip archive of the files (name, content), stored without compression: what the forges send
// for a workflow run's logs, small enough for tests to build by hand.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace zil::fakeforge
