#pragma once

// Routes outside a forge's REST API that logins and Git reach: GitHub's OAuth device flow, the
// Gitea/Forgejo user and token-creation endpoints with basic authentication, and Git's smart HTTP
// protocol served by `git http-backend`.

#include <map>
#include <string>

#include "forge.hpp"

namespace zil::fakeforge::auth {

struct Options {
    std::map<std::string, std::string> passwords;  // login -> password, for basic authentication
    std::string gitRoot;                           // bare repositories as <owner>/<name>.git; "" = no Git
};

// Adds the routes. Every login with a password also gets the token "fake-gitea-token-<login>",
// which the token-creation endpoint hands out.
void Setup(const Options& opts, Router& router, ForgeOptions& options);

}  // namespace zil::fakeforge::auth
