#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/options.hpp"
#include "models/release.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Releases of the App's repository; the App must be connected.
Result<std::vector<models::Release>> ExecuteReleaseList(const Context& ctx, app::App& app, bool includeDrafts,
                                                        bool includePrerelease, int64_t limit);
Result<models::Release> ExecuteReleaseView(const Context& ctx, app::App& app, const std::string& tag);
Result<models::Release> ExecuteReleaseCreate(const Context& ctx, app::App& app,
                                             const models::ReleaseCreateOptions& opts);
Error ExecuteReleaseDelete(const Context& ctx, app::App& app, const std::string& tag);
// Downloads asset assetName of release tag to destPath.
Error ExecuteReleaseDownload(const Context& ctx, app::App& app, const std::string& tag, const std::string& assetName,
                             const std::string& destPath);

}  // namespace zil::executor
