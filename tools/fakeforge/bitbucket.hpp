#pragma once

#include <memory>
#include <string>

#include "forge.hpp"
#include "world.hpp"

namespace zil::fakeforge::bitbucket {

// A Bitbucket Cloud instance: the REST API 2.0 (under /2.0) and its JSON shapes over the world.
// Repositories by workspace and slug; users, pipelines, steps and SSH keys by UUID ("{...}",
// escaped in paths), users also by account id but never by nickname; pages as
// {"size", "page", "pagelen", "values", "next", "previous"} (10 records by default, at most 50
// pull requests or 100 of anything else). Bearer tokens and Basic (an app password, or a token, as
// the password). Fills router and the Bitbucket parts of options. Returns the error text of a
// world it cannot serve, or "" on success.
std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options);

}  // namespace zil::fakeforge::bitbucket
