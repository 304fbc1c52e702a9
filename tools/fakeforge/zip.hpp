#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zil::fakeforge {

// A zip archive of the files (name, content), stored without compression: small enough for tests
// to build by hand.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files);

// The same archive with every file compressed with deflate, as GitHub sends a workflow run's logs.
std::string DeflatedZip(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace zil::fakeforge
