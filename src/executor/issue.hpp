#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/comment.hpp"
#include "models/issue.hpp"
#include "models/options.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Issues of the App's repository; the App must be connected.
Result<std::vector<models::Issue>> ExecuteIssueList(const Context& ctx, app::App& app, const std::string& state,
                                                    int64_t limit);
// The same issues, each handed to take as soon as the listing has it (at most limit > 0 of them),
// so that the caller can print them while the next page is fetched.
Error ExecuteIssueListEach(const Context& ctx, app::App& app, const std::string& state, int64_t limit,
                           const std::function<void(models::Issue&&)>& take);
Result<models::Issue> ExecuteIssueView(const Context& ctx, app::App& app, int64_t number);
// Uses Title, Body, Labels, Assignees and Milestone of opts.
Result<models::Issue> ExecuteIssueCreate(const Context& ctx, app::App& app, const models::IssueCreateOptions& opts);
// An empty comment closes without commenting; a failed comment does not prevent the close.
Error ExecuteIssueClose(const Context& ctx, app::App& app, int64_t number, const std::string& comment);
Error ExecuteIssueReopen(const Context& ctx, app::App& app, int64_t number);
Result<std::vector<models::Comment>> ExecuteIssueComments(const Context& ctx, app::App& app, int64_t number);
Result<models::Comment> ExecuteIssueAddComment(const Context& ctx, app::App& app, int64_t number,
                                               const std::string& body);
// An empty list clears the labels / assignees.
Error ExecuteIssueSetLabels(const Context& ctx, app::App& app, int64_t number, const std::vector<std::string>& labels);
Error ExecuteIssueSetAssignees(const Context& ctx, app::App& app, int64_t number,
                               const std::vector<std::string>& assignees);

}  // namespace zil::executor
