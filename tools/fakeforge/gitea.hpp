#pragma once

#include <memory>
#include <string>

#include "forge.hpp"
#include "world.hpp"

namespace zil::fakeforge::gitea {

// A Gitea instance (SetupForgejo: a Forgejo one, which tells itself apart by its version): Gitea's API v1
// routes and JSON shapes over the world, under /api/v1, with page/limit pagination (Link and
// X-Total-Count headers, at most kMaxPageSize records a page), "token X" and Basic authentication
// (a user's password from options.passwords, or a token as the password). Fills router and the
// Gitea parts of options. Returns the error text of a world it cannot serve, or "" on success.
std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options);
// The same for a Forgejo instance.
std::string SetupForgejo(std::shared_ptr<World> world, Router& router, ForgeOptions& options);

// The most records a list page holds, whatever limit asks for (Gitea's MAX_RESPONSE_ITEMS).
inline constexpr int kMaxPageSize = 50;

}  // namespace zil::fakeforge::gitea
