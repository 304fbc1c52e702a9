#pragma once

#include <string_view>
#include <vector>

#include "models/options.hpp"
#include "models/organization.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace zil::service {

// Organisations (GitLab groups, Bitbucket workspaces).
class OrgService {
public:
    virtual ~OrgService() = default;

    // The organisation called name.
    virtual Result<models::Organization> Get(const Context& ctx, std::string_view name) = 0;
    // The organisations of the authenticated user.
    virtual Result<std::vector<models::Organization>> List(const Context& ctx, const models::OrgListOptions& opts) = 0;
};

}  // namespace zil::service
