#pragma once

#include <memory>
#include <string>

#include "forge.hpp"
#include "world.hpp"

namespace zil::fakeforge::gitlab {

// A GitLab instance: GitLab's REST API v4 (under /api/v4) and its JSON shapes over the world.
// Projects are addressed by id or by their escaped full path ("group%2Fsub%2Fproject"); merge
// requests and issues by their project-local number (iid). Fills router and the GitLab parts of
// options (error bodies, raw-path routing). Returns the error text of a world it cannot serve,
// or "" on success.
std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options);

}  // namespace zil::fakeforge::gitlab
