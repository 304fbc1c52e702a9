#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/comment.hpp"
#include "models/options.hpp"
#include "models/pull_request.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Pull requests of the App's repository; the App must be connected.
Result<std::vector<models::PullRequest>> ExecutePRList(const Context& ctx, app::App& app, const std::string& state,
                                                       int64_t limit, bool showProgress);
// The same pull requests, each handed to take as soon as the listing has it (at most limit > 0 of
// them), so that the caller can print them while the next page is fetched.
Error ExecutePRListEach(const Context& ctx, app::App& app, const std::string& state, int64_t limit, bool showProgress,
                        const std::function<void(models::PullRequest&&)>& take);
Result<models::PullRequest> ExecutePRView(const Context& ctx, app::App& app, int64_t number);
// An empty SourceBranch becomes the branch checked out in the working directory, an empty
// TargetBranch the repository's default branch.
Result<models::PullRequest> ExecutePRCreate(const Context& ctx, app::App& app, const models::PRCreateOptions& opts);
// An empty comment closes without commenting; a failed comment does not prevent the close.
Error ExecutePRClose(const Context& ctx, app::App& app, int64_t number, const std::string& comment);
Error ExecutePRReopen(const Context& ctx, app::App& app, int64_t number);
// method: "merge", "squash" or "rebase".
Error ExecutePRMerge(const Context& ctx, app::App& app, int64_t number, const std::string& method,
                     const std::string& commitMessage, bool deleteBranch);
Result<std::string> ExecutePRDiff(const Context& ctx, app::App& app, int64_t number);
Result<std::vector<models::Comment>> ExecutePRComments(const Context& ctx, app::App& app, int64_t number);
Result<models::Comment> ExecutePRAddComment(const Context& ctx, app::App& app, int64_t number,
                                            const std::string& body);
Error ExecutePRRequestReview(const Context& ctx, app::App& app, int64_t number,
                             const std::vector<std::string>& reviewers);

}  // namespace zil::executor
