/*
 * Carries out the issue commands on the App's repository through the connected adapter's Issue()
 * service. Unlike the pipeline operations, these do not connect by themselves: connectedAdapter
 * must find a connected App, or its error is returned before any request. Listing hands records to
 * a callback as they arrive, and ExecuteIssueList is a thin collector on top of that. Operations
 * that change an issue show a Progress and end it before returning, and service failures are
 * wrapped with the command name.
 */
#include "executor/issue.hpp"

#include "app/app.hpp"
#include "executor/operation.hpp"
#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::executor {

// Delivers issues to take one at a time, which lets a caller show them before the whole list is
// in. A failure can come after some records were already delivered, so a caller must not read an
// error as "nothing was received".
Error ExecuteIssueListEach(const Context& ctx, app::App& app, const std::string& state, int64_t limit,
                           const std::function<void(models::Issue&&)>& take) {
    auto adapter = connectedAdapter(app, "issue list");
    if (!adapter) {
        return adapter.error();
    }
    logger::Default().Debug("Executing issue list", "state", state, "limit", limit);
    models::IssueListOptions opts;
    opts.State = state;
    opts.Limit = limit;
    AtMost<models::Issue> give(limit, take);
    // Passed by reference because std::function would otherwise store a copy with its own count.
    // The streamed records, the list handled below and the final count must all go through this
    // one object. It is a local, so the callback is usable only during this call.
    opts.Records.take = std::ref(give);
    auto issues = (*adapter)->Issue().List(ctx, app.GetOwner(), app.GetRepo(), opts);
    if (!issues) {
        return wrapFailure(issues.error(), "issue list");
    }
    // Runs after the streaming has ended; a returned list that is empty adds nothing, so both
    // kinds of adapter share this path.
    give.all(std::move(*issues));  // an adapter that returned its list instead
    logger::Default().Debug("Issue list completed", "count", give.count());
    return {};
}

// Keeps all or nothing: if the listing fails midway, the issues gathered so far are dropped and
// only the error is returned.
Result<std::vector<models::Issue>> ExecuteIssueList(const Context& ctx, app::App& app, const std::string& state,
                                                    int64_t limit) {
    std::vector<models::Issue> issues;
    // The parameter i has a name and so counts as an lvalue; without std::move each issue would be
    // copied into the vector.
    if (Error err = ExecuteIssueListEach(ctx, app, state, limit,
                                         [&](models::Issue&& i) { issues.push_back(std::move(i)); })) {
        return err;
    }
    return issues;
}

Result<models::Issue> ExecuteIssueView(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "issue view");
    if (!adapter) {
        return adapter.error();
    }
    auto issue = (*adapter)->Issue().Get(ctx, app.GetOwner(), app.GetRepo(), number);
    if (!issue) {
        // No hint is given here, so the user sees only the command name and the service's own
        // error.
        return wrapFailure(issue.error(), "issue view");
    }
    return issue;
}

// Passes opts on unchanged; checking its contents is left to the service. The issue returned is
// the one the service reports after creating it.
Result<models::Issue> ExecuteIssueCreate(const Context& ctx, app::App& app, const models::IssueCreateOptions& opts) {
    auto adapter = connectedAdapter(app, "issue create");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Creating issue in %s/%s", app.GetOwner(), app.GetRepo()), true);
    auto issue = (*adapter)->Issue().Create(ctx, app.GetOwner(), app.GetRepo(), opts);
    if (!issue) {
        progress.Fail("Failed to create issue", issue.error());
        return wrapFailure(issue.error(), "issue create", "Check that you have write access to the repository");
    }
    progress.Succeed("Issue created");
    return issue;
}

Error ExecuteIssueClose(const Context& ctx, app::App& app, int64_t number, const std::string& comment) {
    auto adapter = connectedAdapter(app, "issue close");
    if (!adapter) {
        return adapter.error();
    }
    // Bound once because closing with a comment takes two requests to the same service.
    auto& issues = (*adapter)->Issue();
    Progress progress(Sprintf("Closing issue #%d in %s/%s", number, app.GetOwner(), app.GetRepo()), true);
    // The comment goes out before the close, and an empty one is skipped. Closing issue 12 with
    // "done" sends AddComment and then Close; with "" it sends Close alone.
    if (!comment.empty()) {
        auto added = issues.AddComment(ctx, app.GetOwner(), app.GetRepo(), number, comment);
        if (!added) {
            // The close is still attempted; the comment failure is only reported.
            progress.Fail("Failed to add comment", added.error());
        }
    }
    // This request alone decides the return value.
    if (Error err = issues.Close(ctx, app.GetOwner(), app.GetRepo(), number)) {
        progress.Fail("Failed to close issue", err);
        return wrapFailure(err, "issue close", Sprintf("Check if issue #%d exists and you have write access", number));
    }
    progress.Succeed("Issue closed");
    return {};
}

Error ExecuteIssueReopen(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "issue reopen");
    if (!adapter) {
        return adapter.error();
    }
    // For issue 12 in a/b the text reads "Reopening issue #12 in a/b".
    Progress progress(Sprintf("Reopening issue #%d in %s/%s", number, app.GetOwner(), app.GetRepo()), true);
    if (Error err = (*adapter)->Issue().Reopen(ctx, app.GetOwner(), app.GetRepo(), number)) {
        progress.Fail("Failed to reopen issue", err);
        return wrapFailure(err, "issue reopen", Sprintf("Check if issue #%d exists and is closed", number));
    }
    progress.Succeed("Issue reopened");
    return {};
}

// Takes no limit, so the caller gets every comment the service returns. As a pure read it shows no
// progress.
Result<std::vector<models::Comment>> ExecuteIssueComments(const Context& ctx, app::App& app, int64_t number) {
    auto adapter = connectedAdapter(app, "issue comments");
    if (!adapter) {
        return adapter.error();
    }
    auto comments = (*adapter)->Issue().Comments(ctx, app.GetOwner(), app.GetRepo(), number);
    if (!comments) {
        return wrapFailure(comments.error(), "issue comments", Sprintf("Check if issue #%d exists", number));
    }
    return comments;
}

// Returns the created comment, whereas ExecuteIssueClose sends its comment directly through the
// service and drops the record.
Result<models::Comment> ExecuteIssueAddComment(const Context& ctx, app::App& app, int64_t number,
                                               const std::string& body) {
    auto adapter = connectedAdapter(app, "issue comment");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Adding comment to issue #%d", number), true);
    auto comment = (*adapter)->Issue().AddComment(ctx, app.GetOwner(), app.GetRepo(), number, body);
    if (!comment) {
        progress.Fail("Failed to add comment", comment.error());
        return wrapFailure(comment.error(), "issue comment",
                           Sprintf("Check if issue #%d exists and you have write access", number));
    }
    progress.Succeed("Comment added");
    return comment;
}

// The whole vector goes to the service in one call, so there is no partly finished loop to undo
// here. An empty vector is passed on as well, not treated as "nothing to do".
Error ExecuteIssueSetLabels(const Context& ctx, app::App& app, int64_t number, const std::vector<std::string>& labels) {
    auto adapter = connectedAdapter(app, "issue labels");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Setting labels on issue #%d", number), true);
    if (Error err = (*adapter)->Issue().SetLabels(ctx, app.GetOwner(), app.GetRepo(), number, labels)) {
        progress.Fail("Failed to set labels", err);
        return wrapFailure(err, "issue labels", Sprintf("Check if issue #%d exists and labels are valid", number));
    }
    progress.Succeed("Labels updated");
    return {};
}

// Works like ExecuteIssueSetLabels, with user names in place of labels: one call for the full
// vector, and no check of the names beforehand. A name the forge refuses shows up as the wrapped
// error, whose hint points to the assignees.
Error ExecuteIssueSetAssignees(const Context& ctx, app::App& app, int64_t number,
                               const std::vector<std::string>& assignees) {
    auto adapter = connectedAdapter(app, "issue assign");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Assigning users to issue #%d", number), true);
    if (Error err = (*adapter)->Issue().SetAssignees(ctx, app.GetOwner(), app.GetRepo(), number, assignees)) {
        progress.Fail("Failed to set assignees", err);
        return wrapFailure(err, "issue assign", Sprintf("Check if issue #%d exists and assignees are valid", number));
    }
    progress.Succeed("Assignees updated");
    return {};
}

}  // namespace zil::executor
