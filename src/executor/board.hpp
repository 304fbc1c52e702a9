#pragma once

// Board operations shared by `zil board`, `zil worker run` and the terminal UI: they call the
// connected adapter's board service (GitHub projects through gh, GitLab issue boards over REST).
// owner is an override: empty means the App's detected owner; the repository is always the
// App's detected one.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/board.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::executor {

// The query board next uses when it is given a blank one.
inline constexpr const char* kDefaultBoardNextQuery = "is:open -status:Done";

Result<std::vector<models::Board>> ExecuteBoardList(const Context& ctx, app::App& app, const std::string& owner,
                                                    const std::string& repo, int64_t limit);
Result<models::Board> ExecuteBoardView(const Context& ctx, app::App& app, const std::string& owner,
                                       const std::string& boardID);
Result<std::vector<models::BoardItem>> ExecuteBoardItems(const Context& ctx, app::App& app, const std::string& owner,
                                                         const std::string& boardID, int64_t limit,
                                                         const std::string& query);
Error ExecuteBoardAddIssue(const Context& ctx, app::App& app, const std::string& owner, const std::string& boardID,
                           int64_t issueNumber);
// Moves to lane listID when the forge moves by list, else to the lane or status named status.
Error ExecuteBoardMove(const Context& ctx, app::App& app, const std::string& owner, const std::string& boardID,
                       const std::string& itemID, const std::string& listID, const std::string& status);
// The first item matching query (blank: kDefaultBoardNextQuery) among the first limit. When
// listID or status is given, the item is moved there first and its Status is the new lane.
// Fails with "no matching board items found" when nothing matches.
Result<models::BoardItem> ExecuteBoardNext(const Context& ctx, app::App& app, const std::string& owner,
                                           const std::string& boardID, int64_t limit, const std::string& query,
                                           const std::string& listID, const std::string& status);

// What one `worker run` does; the flags of the command fill it.
struct WorkerRunOptions {
    std::string Board{};
    std::string Owner{};                                       // owner override
    Duration Interval = std::chrono::seconds(60);             // below 1ns: 60s
    int64_t Iterations = 1;                                    // below 1: 1
    int64_t Limit = 30;
    std::string Query{};
    std::string Status{};                                      // target lane, not in a dry run
    std::string ListID{};                                      // target list, not in a dry run
    bool DryRun = false;                                       // select and report only
    bool StopOnEmpty = true;                                   // no items (or a repeat): success
    std::string Comment{};                                     // added to the item's issue
    bool CloseIssue = false;                                   // close the item's issue
    std::function<Error(const models::BoardItem&)> OnItem{};  // each selected item
};

// The worker's collaborators; empty entries use the real ones.
struct WorkerDeps {
    // Waits d or until ctx ends; returns ctx's error when it ended first. Default: a timed wait
    // that wakes as soon as ctx is cancelled.
    std::function<Error(const Context& ctx, Duration d)> wait{};
};

// Selects the next item of opts.Board up to opts.Iterations times, waiting opts.Interval between
// iterations. A cancelled ctx ends the loop with its error, during the wait as during a request;
// an item whose comment was added but whose issue was not closed is named in the error.
Error ExecuteWorkerRun(const Context& ctx, app::App& app, const WorkerRunOptions& opts, const WorkerDeps& deps = {});

}  // namespace zil::executor
