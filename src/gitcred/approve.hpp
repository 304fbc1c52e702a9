#pragma once

#include <string_view>

#include "gitcred/fill.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace zil::gitcred {

// Hands a credential to Git's helpers with `git credential approve` (the password travels on the
// child's standard input only). Fails with "password/token is required" for an empty password, or
// "git credential approve failed: %w (stderr: %s)".
Error Approve(const Context& ctx, std::string_view host, std::string_view protocol, std::string_view username,
              const Secret& password, const FillDeps& deps = {});

// Asks Git's helpers to forget the credential of username on host (`git credential reject`).
// Fails with "host and username are required" or "git credential reject failed: %w (stderr: %s)".
Error Reject(const Context& ctx, std::string_view host, std::string_view protocol, std::string_view username,
             const FillDeps& deps = {});

// Sets credential.https://<host>.username in the user's global Git configuration. Fails with
// "host and username are required" or "git config username failed: %w (stderr: %s)".
Error ConfigureGlobalUsername(std::string_view host, std::string_view username, const FillDeps& deps = {});

// The same in the configuration of the repository in the working directory.
Error ConfigureLocalUsername(std::string_view host, std::string_view username, const FillDeps& deps = {});

}  // namespace zil::gitcred
