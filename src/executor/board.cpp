/*
 * Runs the board commands and the worker loop built on them. The commands get the board service
 * from the connected adapter, fill in a missing owner from the app and forward the call.
 * ExecuteBoardNext joins two of them, fetching items and moving the first; ExecuteWorkerRun
 * repeats it, then comments on or closes the issue behind the item. An empty board travels as an
 * error whose text the worker looks for.
 */
#include "executor/board.hpp"

#include <set>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "config/normalize_host.hpp"
#include "executor/operation.hpp"
#include "util/format.hpp"

namespace zil::executor {
namespace {

using config::trimSpace;

// Also a signal: ExecuteWorkerRun searches error texts for it to tell an empty board from a
// failure, so an error that wraps this one must keep the words.
constexpr const char* kNoBoardItems = "no matching board items found";
constexpr Duration kDefaultWorkerInterval = std::chrono::seconds(60);
// How often a wait looks at its context: the delay between Ctrl+C and the end of a wait.
constexpr Duration kWaitSlice = std::chrono::milliseconds(20);

std::string ownerOr(const app::App& app, const std::string& owner) {
    return owner.empty() ? app.GetOwner() : owner;
}

Result<service::BoardService*> boards(app::App& app, std::string_view command) {
    auto adapter = connectedAdapter(app, command);
    if (!adapter) {
        return adapter.error();
    }
    return &(*adapter)->Board();
}

// Waits d, or until ctx ends (then its error).
Error waitOrDone(const Context& ctx, Duration d) {
    // The deadline is fixed once, so oversleeping in one slice does not add up: 50 ms sleeps 20,
    // 20 and about 10. The context is looked at before the clock, so a wait that is both cancelled
    // and over reports the cancellation.
    const auto end = Context::Clock::now() + d;
    while (true) {
        if (Error err = ctx.Err()) {
            return err;
        }
        const auto now = Context::Clock::now();
        if (now >= end) {
            return {};
        }
        std::this_thread::sleep_for(std::min<Duration>(kWaitSlice, end - now));
    }
}

// Comments on and closes the issue behind item, as opts asks. A cancelled ctx stops before the
// next request; an issue that got its comment but could not be closed is named as such.
Error processItem(const Context& ctx, app::App& app, const WorkerRunOptions& opts, const models::BoardItem& item) {
    // The item's own owner and repository come before the app's, so an issue from another
    // repository on the board is handled where it lives.
    const std::string owner = trimSpace(item.Owner).empty() ? app.GetOwner() : item.Owner;
    const std::string repo = trimSpace(item.Repo).empty() ? app.GetRepo() : item.Repo;
    const bool comment = !trimSpace(opts.Comment).empty();
    if (!comment && !opts.CloseIssue) {
        return {};
    }
    if (Error err = ctx.Err()) {
        return err;
    }
    auto adapter = connectedAdapter(app, "worker run");
    if (!adapter) {
        return adapter.error();
    }
    auto& issues = (*adapter)->Issue();
    if (comment) {
        // A failed comment returns here, so the issue is not closed without it.
        if (auto added = issues.AddComment(ctx, owner, repo, item.Number, opts.Comment); !added) {
            return added.error();
        }
    }
    if (!opts.CloseIssue) {
        return {};
    }
    Error err = ctx.Err();
    if (!err) {
        err = issues.Close(ctx, owner, repo, item.Number);
    }
    // The comment is already posted, and running the item again would post it twice; the message
    // makes that visible, as in "commented on issue #12 but did not close it".
    if (err && comment) {
        return Wrapf("commented on issue #%d but did not close it: %w", item.Number, err);
    }
    return err;
}

}  // namespace

// repo is passed as given, even when empty; the other board commands take it from the app.
Result<std::vector<models::Board>> ExecuteBoardList(const Context& ctx, app::App& app, const std::string& owner,
                                                    const std::string& repo, int64_t limit) {
    auto service = boards(app, "board list");
    if (!service) {
        return service.error();
    }
    return (*service)->List(ctx, ownerOr(app, owner), repo, {.Owner = "", .Repo = repo, .Limit = limit});
}

Result<models::Board> ExecuteBoardView(const Context& ctx, app::App& app, const std::string& owner,
                                       const std::string& boardID) {
    auto service = boards(app, "board view");
    if (!service) {
        return service.error();
    }
    return (*service)->Get(ctx, ownerOr(app, owner), app.GetRepo(), boardID);
}

Result<std::vector<models::BoardItem>> ExecuteBoardItems(const Context& ctx, app::App& app, const std::string& owner,
                                                         const std::string& boardID, int64_t limit,
                                                         const std::string& query) {
    auto service = boards(app, "board items");
    if (!service) {
        return service.error();
    }
    return (*service)->Items(ctx, ownerOr(app, owner), app.GetRepo(), boardID, {.Limit = limit, .Query = query});
}

Error ExecuteBoardAddIssue(const Context& ctx, app::App& app, const std::string& owner, const std::string& boardID,
                           int64_t issueNumber) {
    auto service = boards(app, "board add-issue");
    if (!service) {
        return service.error();
    }
    return (*service)->AddIssue(ctx, ownerOr(app, owner), app.GetRepo(), boardID, issueNumber);
}

Error ExecuteBoardMove(const Context& ctx, app::App& app, const std::string& owner, const std::string& boardID,
                       const std::string& itemID, const std::string& listID, const std::string& status) {
    auto service = boards(app, "board move");
    if (!service) {
        return service.error();
    }
    return (*service)->MoveItem(ctx, ownerOr(app, owner), app.GetRepo(), boardID, itemID,
                                {.ListID = listID, .Status = status});
}

// Takes the first item of the answer, so the service's order decides. With a list or status given,
// the item is moved before it is returned, and a failed move returns its error instead, so the
// caller does not start on an item that was not moved.
Result<models::BoardItem> ExecuteBoardNext(const Context& ctx, app::App& app, const std::string& owner,
                                           const std::string& boardID, int64_t limit, const std::string& query,
                                           const std::string& listID, const std::string& status) {
    const std::string q = trimSpace(query).empty() ? std::string(kDefaultBoardNextQuery) : query;
    auto items = ExecuteBoardItems(ctx, app, owner, boardID, limit, q);
    if (!items) {
        return items.error();
    }
    if (items->empty()) {
        return NewError(kNoBoardItems);
    }
    models::BoardItem item = std::move(items->front());
    if (!trimSpace(status).empty() || !trimSpace(listID).empty()) {
        if (Error err = ExecuteBoardMove(ctx, app, owner, boardID, item.ID, listID, status)) {
            return err;
        }
        // Set by hand, since the item was fetched before the move. A move by list alone leaves the
        // old status.
        if (!status.empty()) {
            item.Status = status;
        }
    }
    return item;
}

Error ExecuteWorkerRun(const Context& ctx, app::App& app, const WorkerRunOptions& opts, const WorkerDeps& deps) {
    // Zero or negative iterations mean one pass, and a zero or negative interval means 60 seconds.
    const int64_t iterations = opts.Iterations < 1 ? 1 : opts.Iterations;
    const Duration interval = opts.Interval < Duration(1) ? kDefaultWorkerInterval : opts.Interval;
    const auto wait = deps.wait ? deps.wait : waitOrDone;
    std::set<std::string> seen;
    for (int64_t i = 1; i <= iterations; ++i) {
        // With both targets empty ExecuteBoardNext moves nothing, which keeps a dry run from
        // changing the board.
        auto item = ExecuteBoardNext(ctx, app, opts.Owner, opts.Board, opts.Limit, opts.Query,
                                     opts.DryRun ? "" : opts.ListID, opts.DryRun ? "" : opts.Status);
        if (!item) {
            if (opts.StopOnEmpty && item.error().text().find(kNoBoardItems) != std::string::npos) {
                return {};
            }
            return item.error();
        }
        // An ID seen before means the earlier pass did not take the item out of the query; going
        // on could comment on it again. A dry run moves nothing, so its second pass can end here.
        if (!seen.insert(item->ID).second) {
            if (opts.StopOnEmpty) {
                return {};
            }
            return Errorf("worker selected duplicate board item %s without advancing state", item->ID);
        }
        // The callback runs after the move but before the comment and the closing, so its error
        // stops those two. It gets a copy, which keeps the "dry-run" label off the real item.
        if (opts.OnItem) {
            models::BoardItem shown = *item;
            if (opts.DryRun && trimSpace(shown.Status).empty()) {
                shown.Status = "dry-run";
            }
            if (Error err = opts.OnItem(shown)) {
                return err;
            }
        }
        // Items without a positive issue number are shown but not processed.
        if (!opts.DryRun && item->Number > 0) {
            if (Error err = processItem(ctx, app, opts, *item)) {
                return err;
            }
        }
        // No wait after the last pass: three iterations wait twice.
        if (i == iterations) {
            break;
        }
        if (Error err = wait(ctx, interval)) {
            return err;
        }
    }
    return {};
}

}  // namespace zil::executor
