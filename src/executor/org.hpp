#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/organization.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Organizations of the signed-in user; the App must be connected.
Result<std::vector<models::Organization>> ExecuteOrgList(const Context& ctx, app::App& app, int64_t limit,
                                                         int64_t page);
Result<models::Organization> ExecuteOrgView(const Context& ctx, app::App& app, const std::string& name);

}  // namespace zil::executor
