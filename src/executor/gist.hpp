#pragma once

#include <map>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/gist.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Gists of the signed-in user; the App must be connected.
Result<std::vector<models::Gist>> ExecuteGistList(const Context& ctx, app::App& app);
Result<models::Gist> ExecuteGistView(const Context& ctx, app::App& app, const std::string& id);
// files maps file name to content.
Result<models::Gist> ExecuteGistCreate(const Context& ctx, app::App& app, const std::string& description,
                                       bool isPublic, const std::map<std::string, std::string>& files);
Error ExecuteGistDelete(const Context& ctx, app::App& app, const std::string& id);

}  // namespace zil::executor
