#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// Where asset assetName is saved: at output when that names a file; under the asset's base name
// (what follows its last "/") inside output when output is a directory or ends in "/", or in the
// current directory when output is empty. A forge's "../../x" thus never leaves the chosen
// directory; a name without a base name that can be a file ("", ".", "..", "dir/") is refused.
Result<std::string> AssetDestination(std::string_view assetName, std::string_view output);
// True when something (a file, a link, a directory) is already at path: a download replaces a file
// only when the user asked for that.
bool PathTaken(const std::string& path);
// Downloads asset assetName of release tag to destPath.
Error ExecuteReleaseDownload(const Context& ctx, app::App& app, const std::string& tag, const std::string& assetName,
                             const std::string& destPath);

}  // namespace zil::executor
