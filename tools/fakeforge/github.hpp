#pragma once

#include <string>

#include "forge.hpp"

namespace zil::fakeforge::github {

// A GitHub instance: routes over in-memory state seeded from the fixture (see fixtures/github.json),
// plus generateIssues extra issues in the first repository. Returns the error text of a fixture it
// cannot use, or "" on success; fills router and the GitHub parts of options (tokens from the
// fixture's "tokens", error bodies, rate-limit headers).
std::string Setup(const Json& fixture, int generateIssues, Router& router, ForgeOptions& options);

}  // namespace zil::fakeforge::github
