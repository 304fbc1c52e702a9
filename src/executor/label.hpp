/*
 * Declares the operations that list, create and delete labels in the repository of an already
 * connected App, with failures returned through Result or Error.
 */
#pragma once

#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/label.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Labels of the App's repository; the App must be connected.
Result<std::vector<models::Label>> ExecuteLabelList(const Context& ctx, app::App& app);
Result<models::Label> ExecuteLabelCreate(const Context& ctx, app::App& app, const std::string& name,
                                         const std::string& color, const std::string& description);
// The label is addressed by its name, not by an id.
Error ExecuteLabelDelete(const Context& ctx, app::App& app, const std::string& name);

}  // namespace zil::executor
