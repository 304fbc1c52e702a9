/*
 * Runs pull request operations on the forge that a connected App points to. Every operation first
 * obtains the adapter through connectedAdapter, directly or by way of ExecutePRListEach, then
 * calls the adapter's PR() service with the App's owner and repo. A forge failure comes back
 * through wrapFailure, which names the command and adds a hint. Operations that change something
 * draw a Progress spinner, listing draws one on request, and view, diff and comments draw none.
 * Nothing here connects, so the caller must have done that before.
 */
#include "executor/pr.hpp"

#include <chrono>

#include "app/app.hpp"
#include "executor/deps.hpp"
#include "executor/operation.hpp"
#include "util/format.hpp"
#include "util/process.hpp"

namespace zil::executor {

// Supports two kinds of adapter: one that hands records to opts.Records.take while it lists, and
// one that returns them all as a vector. Both routes end in the same AtMost, so take sees at most
// limit records in total, or all of them when limit is below one.
Error ExecutePRListEach(const Context& ctx, app::App& app, const std::string& state, int64_t limit, bool showProgress,
                        const std::function<void(models::PullRequest&&)>& take) {
    auto adapter = connectedAdapter(app, "pr list");
    if (!adapter) {
        // connectedAdapter has already named the command and added a suggestion, so its error is
        // returned without wrapFailure.
        return adapter.error();
    }
    const std::string& owner = app.GetOwner();
    const std::string& repo = app.GetRepo();
    models::PRListOptions opts;
    opts.State = state;
    opts.Limit = limit;
    AtMost<models::PullRequest> give(limit, take);
    // std::function copies what it is given, so std::ref is needed to keep a single counter. With
    // a plain copy, records streamed during List would not count for the give.all call below. give
    // must outlive the List call, which it does as a local.
    opts.Records.take = std::ref(give);
    Progress progress(Sprintf("Fetching %s pull requests for %s/%s", state, owner, repo), showProgress);
    auto prs = (*adapter)->PR().List(ctx, owner, repo, opts);
    // Records already handed to take before a later page failed stay with the caller, so an error
    // does not mean that nothing was delivered.
    if (!prs) {
        progress.Fail("Failed to fetch pull requests", prs.error());
        return wrapFailure(prs.error(), "pr list",
                           Sprintf("Check if the repository %s/%s exists and you have access to it", owner, repo));
    }
    // Continues the count of the streamed records. With limit 30 and 28 already streamed, only the
    // first 2 of this list still go out; for an adapter that streamed everything and returned an
    // empty list this does nothing.
    give.all(std::move(*prs));  // an adapter that returned its list instead
    progress.Succeed("Pull requests fetched");
    return {};
}

// Collects what ExecutePRListEach delivers, so both share the limit, spinner and error handling.
Result<std::vector<models::PullRequest>> ExecutePRList(const Context& ctx, app::App& app, const std::string& state,
                                                       int64_t limit, bool showProgress) {
    std::vector<models::PullRequest> prs;
    // An Error tests true when it holds a failure. Records gathered up to that point are then
    // dropped, so the caller gets the full list or an error, not a partial list.
    if (Error err = ExecutePRListEach(ctx, app, state, limit, showProgress,
                                      [&](models::PullRequest&& p) { prs.push_back(std::move(p)); })) {
        return err;
    }
    return prs;
}

// Draws no spinner; the forge's error reaches the caller only through the returned value.
Result<models::PullRequest> ExecutePRView(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "pr view");
    if (!adapter) {
        return adapter.error();
    }
    auto pr = (*adapter)->PR().Get(ctx, app.GetOwner(), app.GetRepo(), number);
    if (!pr) {
        return wrapFailure(pr.error(), "pr view",
                           Sprintf("Check if PR #%d exists in %s/%s", number, app.GetOwner(), app.GetRepo()));
    }
    return pr;
}

namespace {

// Asks git for the branch that HEAD refers to, in short form: "refs/heads/main" gives "main". The
// run is limited to 10 seconds so that a hanging git cannot block the command.
Result<std::string> gitCurrentBranch(const Context& ctx) {
    auto res = RunProcess(ctx.WithTimeout(std::chrono::seconds(10)),
                          {.argv = {"git", "symbolic-ref", "--quiet", "--short", "HEAD"}});
    // This covers a run that produced no result at all; a git that ran and exited non-zero is
    // handled further down through exitCode.
    if (!res) {
        return res.error();
    }
    std::string branch = res->out;
    // git ends its output with a newline, which would otherwise become part of the branch name
    // sent to the forge. "main\r\n" loses both characters and becomes "main".
    while (!branch.empty() && (branch.back() == '\n' || branch.back() == '\r')) {
        branch.pop_back();
    }
    // On a detached HEAD git symbolic-ref exits non-zero, and --quiet suppresses its message, so
    // the reason is supplied here.
    if (res->exitCode != 0 || branch.empty()) {
        return NewError("no branch is checked out here");
    }
    return branch;
}

// Fills an empty source branch with the current branch and an empty target branch with the
// repository's default branch.
Error fillBranches(const Context& ctx, service::Platform& forge, const app::App& app, models::PRCreateOptions& opts) {
    if (opts.SourceBranch.empty()) {
        // A currentBranch hook set in Deps() replaces the git run.
        const auto& current = Deps().currentBranch;
        auto branch = current ? current(ctx) : gitCurrentBranch(ctx);
        if (!branch) {
            return Errorf("cannot use the current branch as --head: %v", branch.error());
        }
        opts.SourceBranch = *branch;
    }
    // The forge is asked about the repository only when no target was given, which saves a request
    // otherwise.
    if (opts.TargetBranch.empty()) {
        auto repo = forge.Repo().Get(ctx, app.GetOwner(), app.GetRepo());
        if (!repo) {
            // Wrapped with %w, not flattened to text, so that wrapFailure in ExecutePRCreate can
            // still find an HTTP status inside and choose its advice for 500 and above.
            return Wrapf("cannot find the repository's default branch for --base: %w", repo.error());
        }
        // A successful lookup may still name no default branch; stopping here keeps an empty
        // target from reaching Create.
        if (repo->DefaultBranch.empty()) {
            return NewError("cannot find the repository's default branch for --base: the forge names none");
        }
        opts.TargetBranch = repo->DefaultBranch;
    }
    return {};
}

}  // namespace

// Completes the branches first and creates the pull request second. With both branches given,
// neither git nor the repository lookup runs.
Result<models::PullRequest> ExecutePRCreate(const Context& ctx, app::App& app, const models::PRCreateOptions& opts) {
    auto adapter = connectedAdapter(app, "pr create");
    if (!adapter) {
        return adapter.error();
    }
    // opts is const and belongs to the caller, so the defaults are filled into a copy.
    models::PRCreateOptions filled = opts;
    // Runs before Progress is constructed, so a missing branch is reported by the returned error
    // alone, without a spinner line.
    if (Error err = fillBranches(ctx, **adapter, app, filled)) {
        return wrapFailure(err, "pr create", "Give the branches with --head and --base");
    }
    Progress progress(Sprintf("Creating pull request in %s/%s", app.GetOwner(), app.GetRepo()), true);
    auto pr = (*adapter)->PR().Create(ctx, app.GetOwner(), app.GetRepo(), filled);
    if (!pr) {
        progress.Fail("Failed to create pull request", pr.error());
        return wrapFailure(pr.error(), "pr create",
                           "Check that the source and target branches exist and you have push access");
    }
    progress.Succeed("Pull request created");
    return pr;
}

// The result reflects the close alone: a comment that could not be added is shown through progress
// but does not turn a successful close into an error.
Error ExecutePRClose(const Context& ctx, app::App& app, int64_t number, const std::string& comment) {
    auto adapter = connectedAdapter(app, "pr close");
    if (!adapter) {
        return adapter.error();
    }
    auto& prs = (*adapter)->PR();
    Progress progress(Sprintf("Closing PR #%d in %s/%s", number, app.GetOwner(), app.GetRepo()), true);
    // The comment goes first, while the pull request has not yet been closed by this call.
    if (!comment.empty()) {
        auto added = prs.AddComment(ctx, app.GetOwner(), app.GetRepo(), number, comment);
        if (!added) {
            // The close is still attempted; the comment failure is only reported.
            progress.Fail("Failed to add comment", added.error());
        }
    }
    if (Error err = prs.Close(ctx, app.GetOwner(), app.GetRepo(), number)) {
        progress.Fail("Failed to close pull request", err);
        return wrapFailure(err, "pr close", Sprintf("Check if PR #%d exists and you have write access", number));
    }
    progress.Succeed("Pull request closed");
    return {};
}

Error ExecutePRReopen(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "pr reopen");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Reopening PR #%d in %s/%s", number, app.GetOwner(), app.GetRepo()), true);
    if (Error err = (*adapter)->PR().Reopen(ctx, app.GetOwner(), app.GetRepo(), number)) {
        progress.Fail("Failed to reopen pull request", err);
        return wrapFailure(err, "pr reopen", Sprintf("Check if PR #%d exists and is closed", number));
    }
    progress.Succeed("Pull request reopened");
    return {};
}

// Packs the three settings into PRMergeOptions and leaves merging and branch deletion to one
// adapter call. method and commitMessage are passed on as given, empty values included.
Error ExecutePRMerge(const Context& ctx, app::App& app, int64_t number, const std::string& method,
                     const std::string& commitMessage, bool deleteBranch) {
    auto adapter = connectedAdapter(app, "pr merge");
    if (!adapter) {
        return adapter.error();
    }
    models::PRMergeOptions opts;
    opts.Method = method;
    opts.CommitMessage = commitMessage;
    opts.DeleteBranch = deleteBranch;
    Progress progress(Sprintf("Merging PR #%d in %s/%s", number, app.GetOwner(), app.GetRepo()), true);
    if (Error err = (*adapter)->PR().Merge(ctx, app.GetOwner(), app.GetRepo(), number, opts)) {
        progress.Fail("Failed to merge pull request", err);
        return wrapFailure(err, "pr merge", Sprintf("Check if PR #%d is mergeable and you have write access", number));
    }
    progress.Succeed("Pull request merged");
    return {};
}

// Returns the diff as one string, exactly as the adapter delivered it; no cutting or colouring
// happens here.
Result<std::string> ExecutePRDiff(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "pr diff");
    if (!adapter) {
        return adapter.error();
    }
    auto diff = (*adapter)->PR().Diff(ctx, app.GetOwner(), app.GetRepo(), number);
    if (!diff) {
        return wrapFailure(diff.error(), "pr diff", Sprintf("Check if PR #%d exists", number));
    }
    return diff;
}

// Reports failures as "pr comments", while adding a comment uses the singular "pr comment"; keep
// the two labels apart.
Result<std::vector<models::Comment>> ExecutePRComments(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "pr comments");
    if (!adapter) {
        return adapter.error();
    }
    auto comments = (*adapter)->PR().Comments(ctx, app.GetOwner(), app.GetRepo(), number);
    if (!comments) {
        return wrapFailure(comments.error(), "pr comments", Sprintf("Check if PR #%d exists", number));
    }
    return comments;
}

// On success returns the comment as the forge reports it, not merely the body that was sent.
Result<models::Comment> ExecutePRAddComment(const Context& ctx, app::App& app, int64_t number,
                                            const std::string& body) {
    auto adapter = connectedAdapter(app, "pr comment");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Adding comment to PR #%d", number), true);
    auto comment = (*adapter)->PR().AddComment(ctx, app.GetOwner(), app.GetRepo(), number, body);
    if (!comment) {
        progress.Fail("Failed to add comment", comment.error());
        return wrapFailure(comment.error(), "pr comment",
                           Sprintf("Check if PR #%d exists and you have write access", number));
    }
    progress.Succeed("Comment added");
    return comment;
}

// Sends the whole reviewer list in one request, so there is one outcome for all of them and no
// result per reviewer.
Error ExecutePRRequestReview(const Context& ctx, app::App& app, int64_t number,
                             const std::vector<std::string>& reviewers) {
    auto adapter = connectedAdapter(app, "pr request-review");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Requesting review from %v for PR #%d", reviewers, number), true);
    if (Error err = (*adapter)->PR().RequestReview(ctx, app.GetOwner(), app.GetRepo(), number, reviewers)) {
        progress.Fail("Failed to request review", err);
        return wrapFailure(err, "pr request-review",
                           Sprintf("Check if PR #%d exists and reviewers are valid", number));
    }
    progress.Succeed("Review requested");
    return {};
}

}  // namespace zil::executor
