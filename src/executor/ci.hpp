#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/pipeline.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Pipelines of the App's repository. These operations detect the platform and connect by
// themselves when the App is not yet connected. An empty ref means "main".
Result<models::Pipeline> ExecuteCIStatus(const Context& ctx, app::App& app, const std::string& ref);
Result<std::vector<models::Pipeline>> ExecuteCIList(const Context& ctx, app::App& app, int64_t limit);
Result<models::Pipeline> ExecuteCIGet(const Context& ctx, app::App& app, int64_t pipelineID);
Result<models::Pipeline> ExecuteCITrigger(const Context& ctx, app::App& app, const std::string& ref);
Error ExecuteCICancel(const Context& ctx, app::App& app, int64_t pipelineID);
// Returns the new pipeline.
Result<models::Pipeline> ExecuteCIRetry(const Context& ctx, app::App& app, int64_t pipelineID);
Result<std::string> ExecuteCILogs(const Context& ctx, app::App& app, int64_t jobID);
// The log of one job of a pipeline (an ID from the pipeline's Jobs).
Result<std::string> ExecuteCIJobLogs(const Context& ctx, app::App& app, int64_t jobID);

}  // namespace zil::executor
