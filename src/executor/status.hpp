#pragma once

#include <string>

#include "executor/executor.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Detects the repository (no connection needed) and reports owner, repository, remote and kind.
Result<StatusInfo> ExecuteStatus(const Context& ctx, app::App& app);
// Opens the repository's web page in the browser; the App must be connected. owner/repo passed
// empty are taken from the App.
Error ExecuteBrowse(const Context& ctx, app::App& app, const std::string& owner, const std::string& repo);

}  // namespace zil::executor
