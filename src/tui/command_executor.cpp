/*
 * Turns a menu state and an action name into one operation and its result. The state is mapped to
 * a dispatcher, and the pair of dispatcher and action is looked up in a static table whose
 * handlers ask their questions through Prompts, call an executor function, in most cases on the
 * shared App, and wrap the outcome. Auth states bypass the table and go to RunAuthAction. Before
 * that, the app is connected if actionNeedsForge says the pair needs it. An unknown pair gives an
 * empty result, not an error.
 */
#include "tui/command_executor.hpp"

#include <iostream>
#include <map>
#include <utility>

#include "app/app.hpp"
#include "executor/board.hpp"
#include "executor/ci.hpp"
#include "executor/config_ops.hpp"
#include "executor/gist.hpp"
#include "executor/issue.hpp"
#include "executor/label.hpp"
#include "executor/org.hpp"
#include "executor/pr.hpp"
#include "executor/release.hpp"
#include "executor/repo.hpp"
#include "executor/ssh_key.hpp"
#include "executor/status.hpp"
#include "util/format.hpp"
#include "util/http.hpp"

namespace zil::tui {
namespace {

using Handler = Result<ActionResult> (*)(CommandExecutor& x);

// A new resource needs its name here, rows in the handlers table and, if it talks to a forge, a
// row in stateSupportsAction. With the name missing, dispatcherOf returns an empty name and the
// rows are not found; with the support row missing, the handlers run without the connection step.
constexpr std::string_view kResourceStates[] = {"pr",    "issue", "repo",   "release", "ci",    "gist",
                                                "label", "org",   "sshkey", "board",   "config"};

bool isResourceState(std::string_view state) {
    for (auto s : kResourceStates) {
        if (s == state) {
            return true;
        }
    }
    return false;
}

// The dispatcher a state belongs to: its resource, "hub" or "auth"; empty for none.
std::string_view dispatcherOf(std::string_view state) {
    // A resource state is its own dispatcher, while three menu states share the hub rows: browse
    // from main and browse from dashboard both look up {hub, browse}. The returned view may point
    // into the caller's state string, so it must not outlive it. An empty name matches no row.
    if (isResourceState(state)) {
        return state;
    }
    if (state == "main" || state == "dashboard" || state == "repository") {
        return "hub";
    }
    if (state == "auth" || state == "auth_advanced") {
        return "auth";
    }
    return {};
}

template <class T>
Result<ActionResult> shown(Result<T> r) {
    if (!r) {
        return r.error();
    }
    return ActionResult(std::move(*r));
}

Result<ActionResult> nothing(const Error& err) {
    // For operations that report only success or failure: an Error tests true when it holds a
    // failure, and success becomes an ActionResult without a value.
    if (err) {
        return err;
    }
    return ActionResult{};
}

// Evaluates expr once, keeps the Result in var and leaves the enclosing function with its error if
// it failed, so *var is valid after this line. It expands to two statements and declares var in
// the current scope, so it cannot serve as the body of an if without braces. A lambda that uses it
// has to declare its return type, because it returns both errors and ActionResults.
#define ASK(var, expr)      \
    auto var = (expr);      \
    if (!var) {             \
        return var.error(); \
    }

// A lane answer that is a whole number names a list; anything else a status.
std::pair<std::string, std::string> laneTarget(const std::string& lane) {
    // Lane 12 gives list 12 and an empty status; lane Doing gives an empty list and status Doing.
    // An empty lane gives two empty strings on either branch, which the next and worker handlers
    // use when no move was asked for.
    if (parseDecimal(lane, true)) {
        return {lane, ""};
    }
    return {"", lane};
}

Result<std::pair<std::string, std::string>> ownerRepo(CommandExecutor& x) {
    auto& a = x.App();
    // Both parts have to be known. If one is missing, the pair is asked for as a whole and the
    // known half is not used.
    if (!a.GetOwner().empty() && !a.GetRepo().empty()) {
        return std::make_pair(a.GetOwner(), a.GetRepo());
    }
    ASK(answer, x.prompts().AskForOwnerRepo());
    auto slash = answer->find('/');
    // The answer is split at the first slash: a/b gives a and b, a/b/c gives a and b/c. A bare b
    // gives an empty owner with repository b, which is passed on as it stands.
    if (slash == std::string::npos) {
        return std::make_pair(std::string(), *answer);
    }
    return std::make_pair(answer->substr(0, slash), answer->substr(slash + 1));
}

Result<ActionResult> repoView(CommandExecutor& x) {
    ASK(target, ownerRepo(x));
    return shown(executor::ExecuteRepoView(x.context(), x.App(), target->first, target->second));
}

std::string boardItemText(const models::BoardItem& item) {
    return output::FormatResult(item);
}

// ---- the operations, by dispatcher and action ----

const std::map<std::pair<std::string_view, std::string_view>, Handler>& handlers() {
    // Built once, on the first call, and not changed afterwards, so the returned reference and
    // iterators into the table stay valid. The string_view keys refer to string literals, which
    // live as long as the program; a key made from a temporary string would dangle. Handler is a
    // plain function pointer, so a lambda here cannot capture: what it needs comes through x.
    static const std::map<std::pair<std::string_view, std::string_view>, Handler> table = {
        // hub: main, dashboard, repository
        {{"hub", "status"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             // Owner and repository are printed whatever they hold, whereas an empty remote or
             // platform drops its line. With owner o, repository r and nothing else, the heading
             // is followed by just "Repository: o/r".
             auto info = executor::ExecuteStatus(x.context(), x.App());
             if (!info) {
                 return info.error();
             }
             std::string text = "Status:\n\n" + Sprintf("  Repository: %s/%s\n", info->Owner, info->Repo);
             if (!info->Remote.empty()) {
                 text += Sprintf("  Remote: %s\n", info->Remote);
             }
             if (!info->Platform.empty()) {
                 text += Sprintf("  Platform: %s\n", info->Platform);
             }
             return ActionResult(text);
         }},
        {{"hub", "auth_home"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             // The hub states do not reach the auth dispatcher, so the summary needs a row of its
             // own here. actionNeedsForge is false for it, so it can be shown without a
             // connection.
             return shown(RunAuthAction("auth_home", x.prompts(), x.deps().auth));
         }},
        {{"hub", "repo_view"}, repoView},
        {{"hub", "browse"},
         [](CommandExecutor& x) {
             // browse is the one action that asks for a connection in all three hub states. The
             // owner and repository are read from the app here, after that step, so they reflect
             // what the app holds by then.
             return nothing(executor::ExecuteBrowse(x.context(), x.App(), x.App().GetOwner(), x.App().GetRepo()));
         }},
        // pull requests
        {{"pr", "list"},
         [](CommandExecutor& x) { return shown(executor::ExecutePRList(x.context(), x.App(), "open", 30, false)); }},
        {{"pr", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             // The number is asked for first, and a failed answer ends the handler before the
             // operation is called. The other handlers that take a number or an ID follow the same
             // pattern.
             ASK(n, x.prompts().AskForPRNumber());
             return shown(executor::ExecutePRView(x.context(), x.App(), *n));
         }},
        {{"pr", "create"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             // All four answers are gathered before the create call, so a failure at the last
             // question leaves nothing created.
             ASK(title, x.prompts().AskForTitle());
             ASK(body, x.prompts().AskForBody());
             ASK(source, x.prompts().AskForBranch("source"));
             ASK(target, x.prompts().AskForBranch("target"));
             models::PRCreateOptions opts;
             opts.Title = *title;
             opts.Body = *body;
             opts.SourceBranch = *source;
             opts.TargetBranch = *target;
             return shown(executor::ExecutePRCreate(x.context(), x.App(), opts));
         }},
        {{"pr", "close"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             return nothing(executor::ExecutePRClose(x.context(), x.App(), *n, ""));
         }},
        {{"pr", "reopen"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             return nothing(executor::ExecutePRReopen(x.context(), x.App(), *n));
         }},
        {{"pr", "merge"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             // The menu asks only for the number. The remaining merge arguments are fixed here, so
             // a change in how the menu merges belongs on this line.
             return nothing(executor::ExecutePRMerge(x.context(), x.App(), *n, "merge", "", true));
         }},
        {{"pr", "diff"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             return shown(executor::ExecutePRDiff(x.context(), x.App(), *n));
         }},
        {{"pr", "comments"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             return shown(executor::ExecutePRComments(x.context(), x.App(), *n));
         }},
        {{"pr", "comment"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             ASK(body, x.prompts().AskForBody());
             return shown(executor::ExecutePRAddComment(x.context(), x.App(), *n, *body));
         }},
        {{"pr", "review"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForPRNumber());
             // This row asks who should review and sends a request to them; it does not collect a
             // verdict or a review text.
             ASK(reviewers, x.prompts().AskForReviewers());
             return nothing(executor::ExecutePRRequestReview(x.context(), x.App(), *n, *reviewers));
         }},
        // issues
        {{"issue", "list"},
         [](CommandExecutor& x) { return shown(executor::ExecuteIssueList(x.context(), x.App(), "open", 30)); }},
        {{"issue", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             return shown(executor::ExecuteIssueView(x.context(), x.App(), *n));
         }},
        {{"issue", "create"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(title, x.prompts().AskForTitle());
             ASK(body, x.prompts().AskForBody());
             models::IssueCreateOptions opts;
             opts.Title = *title;
             opts.Body = *body;
             return shown(executor::ExecuteIssueCreate(x.context(), x.App(), opts));
         }},
        {{"issue", "close"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             return nothing(executor::ExecuteIssueClose(x.context(), x.App(), *n, ""));
         }},
        {{"issue", "reopen"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             return nothing(executor::ExecuteIssueReopen(x.context(), x.App(), *n));
         }},
        {{"issue", "comments"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             return shown(executor::ExecuteIssueComments(x.context(), x.App(), *n));
         }},
        {{"issue", "comment"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             ASK(body, x.prompts().AskForBody());
             return shown(executor::ExecuteIssueAddComment(x.context(), x.App(), *n, *body));
         }},
        {{"issue", "labels"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             ASK(labels, x.prompts().AskForLabels());
             return nothing(executor::ExecuteIssueSetLabels(x.context(), x.App(), *n, *labels));
         }},
        {{"issue", "assign"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(n, x.prompts().AskForIssueNumber());
             ASK(assignees, x.prompts().AskForAssignees());
             return nothing(executor::ExecuteIssueSetAssignees(x.context(), x.App(), *n, *assignees));
         }},
        // repositories
        {{"repo", "view"}, repoView},
        {{"repo", "list"},
         [](CommandExecutor& x) {
             return shown(executor::ExecuteRepoList(x.context(), x.App(), 30, x.App().GetOwner()));
         }},
        {{"repo", "create"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(name, x.prompts().AskForRepoCreateName());
             ASK(description, x.prompts().AskForRepoCreateDescription());
             ASK(isPrivate, x.prompts().AskForRepoPrivate());
             ASK(readme, x.prompts().AskForRepoInitReadme());
             ASK(org, x.prompts().AskForRepoOrg());
             models::RepoCreateOptions opts;
             opts.Name = *name;
             opts.Description = *description;
             opts.Private = *isPrivate;
             opts.InitReadme = *readme;
             opts.Org = *org;
             return shown(executor::ExecuteRepoCreate(x.context(), x.App(), opts));
         }},
        {{"repo", "mirror_list"},
         [](CommandExecutor& x) {
             // The mirror rows take owner and repository straight from the app, without the
             // question that ownerRepo would ask, so they act on the repository the app currently
             // holds.
             return shown(
                 executor::ExecuteRepoMirrorList(x.context(), x.App(), x.App().GetOwner(), x.App().GetRepo(), 30, 0));
         }},
        {{"repo", "mirror_add"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             const auto& p = x.prompts();
             ASK(url, p.AskForRepoMirrorURL());
             // The optional answers are passed on even when empty. The prompts promise what an
             // empty answer means, so their wording has to stay in step with how
             // ExecuteRepoMirrorAdd treats empty fields.
             ASK(user, p.AskForOptionalText("Optional destination username (leave empty to use stored auth):"));
             ASK(authHost, p.AskForOptionalText("Optional auth host override (leave empty to infer from URL):"));
             ASK(account,
                 p.AskForOptionalText("Optional stored destination account (leave empty for active/default):"));
             ASK(interval, p.AskForRepoMirrorInterval("8h0m0s"));
             ASK(onCommit, p.AskForConfirm("Sync mirror when commits are pushed?", true));
             executor::RepoMirrorAddParams params;
             params.Owner = x.App().GetOwner();
             params.Repo = x.App().GetRepo();
             params.URL = *url;
             params.Username = *user;
             params.AuthFrom = *authHost;
             params.DestAccount = *account;
             params.Interval = *interval;
             params.SyncOnCommit = *onCommit;
             return shown(executor::ExecuteRepoMirrorAdd(x.context(), x.App(), params));
         }},
        {{"repo", "mirror_remove"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(name, x.prompts().AskForRepoMirrorRemoteName());
             return nothing(
                 executor::ExecuteRepoMirrorRemove(x.context(), x.App(), x.App().GetOwner(), x.App().GetRepo(), *name));
         }},
        {{"repo", "mirror_sync"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             if (Error e =
                     executor::ExecuteRepoMirrorSync(x.context(), x.App(), x.App().GetOwner(), x.App().GetRepo())) {
                 return e;
             }
             return ActionResult(std::string("Mirror sync queued"));
         }},
        // releases
        {{"release", "list"},
         [](CommandExecutor& x) {
             return shown(executor::ExecuteReleaseList(x.context(), x.App(), false, false, 20));
         }},
        {{"release", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(tag, x.prompts().AskForReleaseTag());
             return shown(executor::ExecuteReleaseView(x.context(), x.App(), *tag));
         }},
        {{"release", "create"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(tag, x.prompts().AskForReleaseTag());
             ASK(name, x.prompts().AskForTitle());
             ASK(notes, x.prompts().AskForBody());
             models::ReleaseCreateOptions opts;
             opts.TagName = *tag;
             opts.Name = *name;
             opts.Body = *notes;
             return shown(executor::ExecuteReleaseCreate(x.context(), x.App(), opts));
         }},
        {{"release", "delete"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(tag, x.prompts().AskForReleaseTag());
             return nothing(executor::ExecuteReleaseDelete(x.context(), x.App(), *tag));
         }},
        {{"release", "download"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(tag, x.prompts().AskForReleaseTag());
             ASK(asset, x.prompts().AskForAssetName());
             // The destination is worked out from the asset name and checked before the download
             // starts, so a path that is already taken ends the handler with "already exists".
             // Checking after the call would be too late to keep an existing file from being
             // replaced.
             auto dest = executor::AssetDestination(*asset, "");
             if (!dest) {
                 return dest.error();
             }
             if (executor::PathTaken(*dest)) {
                 return Errorf("%s already exists", *dest);
             }
             if (Error err = executor::ExecuteReleaseDownload(x.context(), x.App(), *tag, *asset, *dest)) {
                 return err;
             }
             return ActionResult(Sprintf("Downloaded %s to %s", *asset, *dest));
         }},
        // pipelines
        {{"ci", "status"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(ref, x.prompts().AskForBranch("ref"));
             return shown(executor::ExecuteCIStatus(x.context(), x.App(), *ref));
         }},
        {{"ci", "list"}, [](CommandExecutor& x) { return shown(executor::ExecuteCIList(x.context(), x.App(), 20)); }},
        {{"ci", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(id, x.prompts().AskForPipelineID());
             return shown(executor::ExecuteCIGet(x.context(), x.App(), *id));
         }},
        {{"ci", "trigger"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(ref, x.prompts().AskForBranch("ref"));
             return shown(executor::ExecuteCITrigger(x.context(), x.App(), *ref));
         }},
        {{"ci", "cancel"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(id, x.prompts().AskForPipelineID());
             return nothing(executor::ExecuteCICancel(x.context(), x.App(), *id));
         }},
        {{"ci", "retry"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(id, x.prompts().AskForPipelineID());
             return shown(executor::ExecuteCIRetry(x.context(), x.App(), *id));
         }},
        {{"ci", "logs"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             // Logs are fetched for a job, so this row asks for a job ID where the view, cancel
             // and retry rows ask for a pipeline ID.
             ASK(id, x.prompts().AskForJobID());
             return shown(executor::ExecuteCILogs(x.context(), x.App(), *id));
         }},
        // gists
        {{"gist", "list"}, [](CommandExecutor& x) { return shown(executor::ExecuteGistList(x.context(), x.App())); }},
        {{"gist", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(id, x.prompts().AskForGistID());
             return shown(executor::ExecuteGistView(x.context(), x.App(), *id));
         }},
        {{"gist", "create"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(description, x.prompts().AskForGistDescription());
             ASK(filename, x.prompts().AskForGistFilename());
             ASK(content, x.prompts().AskForGistContent());
             ASK(isPublic, x.prompts().AskForGistPublic());
             // The inner braces pair one file name with its content, so a gist made from this menu
             // is requested with exactly one file.
             return shown(
                 executor::ExecuteGistCreate(x.context(), x.App(), *description, *isPublic, {{*filename, *content}}));
         }},
        {{"gist", "delete"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(id, x.prompts().AskForGistID());
             return nothing(executor::ExecuteGistDelete(x.context(), x.App(), *id));
         }},
        // labels
        {{"label", "list"}, [](CommandExecutor& x) { return shown(executor::ExecuteLabelList(x.context(), x.App())); }},
        {{"label", "create"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(name, x.prompts().AskForLabelName());
             ASK(color, x.prompts().AskForLabelColor());
             ASK(description, x.prompts().AskForLabelDescription());
             return shown(executor::ExecuteLabelCreate(x.context(), x.App(), *name, *color, *description));
         }},
        {{"label", "delete"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(name, x.prompts().AskForLabelName());
             return nothing(executor::ExecuteLabelDelete(x.context(), x.App(), *name));
         }},
        // organisations
        {{"org", "list"},
         [](CommandExecutor& x) { return shown(executor::ExecuteOrgList(x.context(), x.App(), 30, 0)); }},
        {{"org", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(name, x.prompts().AskForOrgName());
             return shown(executor::ExecuteOrgView(x.context(), x.App(), *name));
         }},
        // SSH keys
        {{"sshkey", "list"},
         [](CommandExecutor& x) { return shown(executor::ExecuteSSHKeyList(x.context(), x.App())); }},
        {{"sshkey", "add"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(title, x.prompts().AskForSSHKeyTitle());
             ASK(key, x.prompts().AskForSSHKeyValue());
             return shown(executor::ExecuteSSHKeyAdd(x.context(), x.App(), *title, *key));
         }},
        {{"sshkey", "delete"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(id, x.prompts().AskForSSHKeyID());
             return nothing(executor::ExecuteSSHKeyDelete(x.context(), x.App(), *id));
         }},
        // boards
        {{"board", "list"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             // The board rows turn their values into text here with FormatResult instead of
             // passing them on through shown, so the caller receives a finished string.
             auto boards = executor::ExecuteBoardList(x.context(), x.App(), x.App().GetOwner(), x.App().GetRepo(), 30);
             if (!boards) {
                 return boards.error();
             }
             return ActionResult(output::FormatResult(*boards));
         }},
        {{"board", "view"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(board, x.prompts().AskForBoardID());
             auto b = executor::ExecuteBoardView(x.context(), x.App(), "", *board);
             if (!b) {
                 return b.error();
             }
             return ActionResult(output::FormatResult(*b));
         }},
        {{"board", "items"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(board, x.prompts().AskForBoardID());
             auto items = executor::ExecuteBoardItems(x.context(), x.App(), "", *board, 30, "");
             if (!items) {
                 return items.error();
             }
             return ActionResult(output::FormatResult(*items));
         }},
        {{"board", "add_issue"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(board, x.prompts().AskForBoardID());
             ASK(n, x.prompts().AskForIssueNumber());
             return nothing(executor::ExecuteBoardAddIssue(x.context(), x.App(), "", *board, *n));
         }},
        {{"board", "move"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(board, x.prompts().AskForBoardID());
             ASK(item, x.prompts().AskForBoardItemID());
             ASK(lane, x.prompts().AskForBoardLane());
             // One question serves both kinds of target: the answer 7 is passed as list 7 with no
             // status, the answer Done as status Done with no list.
             auto [listID, status] = laneTarget(*lane);
             return nothing(executor::ExecuteBoardMove(x.context(), x.App(), "", *board, *item, listID, status));
         }},
        {{"board", "next"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(board, x.prompts().AskForBoardID());
             // lane stays empty unless a move is confirmed and a lane is given. laneTarget then
             // yields neither a list nor a status, so the call below carries no move target.
             std::string lane;
             // A failed confirmation counts as no.
             auto move = x.prompts().AskForConfirm("Move selected item to a lane/status after choosing it?", false);
             if (move && *move) {
                 // Only the yes-or-no question is forgiving: after a yes, a failed lane answer
                 // ends the handler before an item is picked.
                 ASK(answer, x.prompts().AskForBoardLane());
                 lane = *answer;
             }
             auto [listID, status] = laneTarget(lane);
             auto item = executor::ExecuteBoardNext(x.context(), x.App(), "", *board, 30, "", listID, status);
             if (!item) {
                 return item.error();
             }
             return ActionResult(boardItemText(*item));
         }},
        {{"board", "worker"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             const auto& p = x.prompts();
             ASK(board, p.AskForBoardID());
             ASK(iterations, p.AskForIterations(1));
             // Here a failed confirmation ends the handler, in contrast to the next row, so the
             // run does not start unless each question was answered.
             ASK(move, p.AskForConfirm("Move selected item to a lane/status after choosing it?", false));
             std::string lane;
             if (*move) {
                 ASK(answer, p.AskForBoardLane());
                 lane = *answer;
             }
             ASK(comment, p.AskForOptionalText("Optional worker comment:"));
             ASK(closeIssue, p.AskForConfirm("Close selected issue after processing?", false));
             ASK(dryRun, p.AskForConfirm("Dry run only?", false));
             executor::WorkerRunOptions opts;
             opts.Board = *board;
             opts.Iterations = *iterations;
             // tie assigns both halves of the pair at once: lane 12 sets ListID and leaves Status
             // empty, lane Doing does the reverse, and no lane leaves both empty.
             std::tie(opts.ListID, opts.Status) = laneTarget(lane);
             opts.Comment = *comment;
             opts.CloseIssue = *closeIssue;
             opts.DryRun = *dryRun;
             std::ostream& out = x.out();
             // Prints an item when the run hands it over and flushes, so progress is visible
             // before the run ends. The empty Error means success. The lambda refers to the
             // stream, which has to live until ExecuteWorkerRun returns.
             opts.OnItem = [&out](const models::BoardItem& item) -> Error {
                 out << boardItemText(item) << "\n";
                 out.flush();
                 return {};
             };
             return nothing(executor::ExecuteWorkerRun(x.context(), x.App(), opts, {}));
         }},
        // settings
        {{"config", "get"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(key, x.prompts().AskForConfigKey());
             // The config rows call their operations without the app, which fits with
             // actionNeedsForge leaving the config state out.
             return shown(executor::ExecuteConfigGet(*key));
         }},
        {{"config", "set"},
         [](CommandExecutor& x) -> Result<ActionResult> {
             ASK(key, x.prompts().AskForConfigKey());
             ASK(value, x.prompts().AskForConfigValue());
             return nothing(executor::ExecuteConfigSet(*key, *value));
         }},
        {{"config", "list"},
         [](CommandExecutor&) -> Result<ActionResult> {
             auto cfg = executor::ExecuteConfigList();
             if (!cfg) {
                 return cfg.error();
             }
             const auto& d = cfg->Defaults;
             return ActionResult(
                 Sprintf("Configuration:\n  output:  %s\n  editor:  %s\n  browser: %s\n"
                         "  remote:  %s\n  color:   %s\n  prompt:  %s",
                         d.Output, d.Editor, d.Browser, d.Remote, d.Color, d.Prompt));
         }},
        {{"config", "validate"},
         [](CommandExecutor&) -> Result<ActionResult> {
             auto report = executor::ExecuteConfigValidate();
             if (!report) {
                 return report.error();
             }
             std::string text;
             for (const auto& line : *report) {
                 // The line break goes in front of a line once there is text before it: lines a
                 // and b are joined by a single break, with none at the end. An empty report gives
                 // an empty text.
                 text += (text.empty() ? "" : "\n") + line;
             }
             return ActionResult(text);
         }},
    };
    return table;
}

#undef ASK

}  // namespace

bool stateSupportsAction(std::string_view state, std::string_view action) {
    // Each pair listed here has a row in the handlers table, and a new resource action belongs in
    // both. The config, hub and auth states are absent, so the answer for them is false even
    // though their actions can run; executorKnowsAction is the function that tells whether an
    // action exists.
    static const std::map<std::string_view, std::vector<std::string_view>> support = {
        {"pr", {"list", "view", "create", "close", "reopen", "merge", "diff", "comments", "comment", "review"}},
        {"issue", {"list", "view", "create", "close", "reopen", "comments", "comment", "labels", "assign"}},
        {"repo", {"view", "list", "create", "mirror_list", "mirror_add", "mirror_remove", "mirror_sync"}},
        {"release", {"list", "view", "create", "delete", "download"}},
        {"ci", {"status", "list", "view", "trigger", "cancel", "retry", "logs"}},
        {"gist", {"list", "view", "create", "delete"}},
        {"label", {"list", "create", "delete"}},
        {"org", {"list", "view"}},
        {"sshkey", {"list", "add", "delete"}},
        {"board", {"list", "view", "items", "add_issue", "move", "next", "worker"}},
    };
    auto it = support.find(state);
    if (it == support.end()) {
        return false;
    }
    for (auto a : it->second) {
        if (a == action) {
            return true;
        }
    }
    return false;
}

bool actionNeedsForge(std::string_view state, std::string_view action) {
    // config is a resource state but works on settings, so it skips this branch and ends at false.
    // For the other resources the support table decides: an unlisted pair such as label and view
    // asks for no connection and later gives an empty result.
    if (isResourceState(state) && state != "config") {
        return stateSupportsAction(state, action);
    }
    // dashboard also connects first for status and repo_view, while main and repository connect
    // only for browse; their other hub handlers run with the app as it is.
    if (state == "dashboard") {
        return action == "status" || action == "repo_view" || action == "browse";
    }
    if (state == "repository" || state == "main") {
        return action == "browse";
    }
    return false;
}

bool executorKnowsAction(std::string_view state, std::string_view action) {
    // This must agree with Execute about what can run: both use dispatcherOf, then isAuthAction
    // for the auth states and the handlers table for the rest. A state without a dispatcher looks
    // up an empty name and gives false.
    std::string_view dispatcher = dispatcherOf(state);
    if (dispatcher == "auth") {
        return isAuthAction(action);
    }
    return handlers().count({dispatcher, action}) > 0;
}

CommandExecutor::CommandExecutor(app::App& app, Prompts prompts, ExecutorDeps deps)
    : app_(app), prompts_(std::move(prompts)), deps_(std::move(deps)) {}

std::ostream& CommandExecutor::out() const {
    // The worker handler prints its items here. The login flow prints to the stream in deps_.auth
    // instead, so redirecting both kinds of output means setting both streams.
    return deps_.out ? *deps_.out : std::cout;
}

Error CommandExecutor::ensureAdapterForAction(std::string_view action, std::string_view state) {
    // An existing adapter is reused, so detection and connection are not repeated for later
    // actions once the app is connected.
    if (app_.GetAdapter() || !actionNeedsForge(state, action)) {
        return {};
    }
    http::PreloadNetwork();  // loads while detection reads the working copy
    if (Error err = app_.DetectPlatform()) {
        return err;
    }
    if (!app_.GetAdapter()) {
        // Without a host and kind there is nothing to connect to: that is reported below.
        Error err = app_.Connect();
        // With host and platform both known, a Connect error is returned as it is, since it tells
        // what went wrong. With either one empty the error is dropped, and the missing adapter
        // leads to the message below, which names what to set.
        if (err && !app_.GetHost().empty() && !app_.GetPlatform().empty()) {
            return err;
        }
    }
    if (!app_.GetAdapter()) {
        return NewError("no platform connection available. Set --host/--platform or authenticate first");
    }
    return {};
}

Result<ActionResult> CommandExecutor::Execute(std::string_view action, std::string_view state) {
    // The connection step comes before the lookup and before the handler's questions, so the user
    // does not type answers that a missing connection would waste. It returns at once for auth,
    // config and unknown actions.
    if (Error err = ensureAdapterForAction(action, state)) {
        return err;
    }
    std::string_view dispatcher = dispatcherOf(state);
    if (dispatcher == "auth") {
        // An unknown action gives an empty result here and in the table lookup below. A caller
        // that must tell this from a success without a value asks executorKnowsAction beforehand.
        if (!isAuthAction(action)) {
            return ActionResult{};
        }
        return shown(RunAuthAction(action, prompts_, deps_.auth));
    }
    auto it = handlers().find({dispatcher, action});
    if (it == handlers().end()) {
        return ActionResult{};
    }
    return it->second(*this);
}

}  // namespace zil::tui
