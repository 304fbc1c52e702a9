#pragma once

#include <memory>
#include <string>

#include "forge.hpp"
#include "world.hpp"

namespace zil::fakeforge::github {

// A GitHub instance: GitHub's routes and JSON shapes over the world. Fills router and the GitHub
// parts of options (error bodies, rate-limit headers). Returns the error text of a world it cannot
// serve, or "" on success.
std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options);

}  // namespace zil::fakeforge::github
