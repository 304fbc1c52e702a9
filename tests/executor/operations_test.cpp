/*
 * Runs the executor's operations against mock forges and checks both the call that goes out and
 * what comes back to the user. Two tables carry the bulk: operations that print a closing spinner
 * line, and operations that stay silent. Each row sets up its expected forge call, runs the
 * operation and names the command and hint a failure must carry. The separate tests cover
 * behaviour that doesn't fit a row, such as limits, default branches, comments made before a
 * close, missing targets and download paths. Spinner output gathers in the fixture for the length
 * of a test, so the loops compare line counts before and after.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "executor/ci.hpp"
#include "executor/fixture.hpp"
#include "executor/gist.hpp"
#include "executor/issue.hpp"
#include "executor/label.hpp"
#include "executor/operation.hpp"
#include "executor/org.hpp"
#include "executor/pr.hpp"
#include "executor/release.hpp"
#include "executor/repo.hpp"
#include "executor/ssh_key.hpp"
#include "flags/global_options.hpp"
#include "output/color.hpp"

namespace zil::executor {
namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;

// A plain error, not a ZILError, so the tests can see the operation do the wrapping itself. Its
// text must survive as the message.
const Error kCause = NewError("boom: 502 bad gateway");

// Result<T> for a mock: the failure when given, else a default record.
template <class T>
Result<T> outcome(const Error& fail) {
    // An Error that tests false means success, so one row can script both results of its call.
    if (fail) {
        return fail;
    }
    return T{};
}

// A write operation with a progress line: the forge call it makes, and what it reports.
struct SpinnerCase {
    std::string name;
    // Places the expectation on the mock it is given and makes the call answer with the given
    // error. It has to run before run, since gmock wants expectations set before the calls they
    // match.
    std::function<void(service::MockPlatform&, const Error&)> expectCall;
    // Performs the operation and reduces its result to an error, so operations that return a
    // record and those that return nothing fit the same table.
    std::function<Error(const Context&, app::App&)> run;
    std::string command;
    std::string suggestion;
    // The text without its success marking, which the test adds through output::Success.
    std::string successLine;
    std::string failureText;
};

// Builds the rows afresh for each caller. They hold no state of their own; the mock they act on is
// passed in.
std::vector<SpinnerCase> spinnerCases() {
    // The lambdas below capture this by value because they are called after this function has
    // returned.
    const std::vector<std::string> reviewers{"ann", "bob"};
    return {
        {"pr create",
         [](auto& f, const Error& e) {
             // Matches on the title alone, leaving the other options of the request free.
             EXPECT_CALL(f.pr, Create(_, "octo", "hello", Field(&models::PRCreateOptions::Title, "T")))
                 .WillOnce(Return(outcome<models::PullRequest>(e)));
         },
         [](auto& c, auto& a) {
             // Both branches are given, so the operation has no reason to ask for the checked-out
             // or the default branch, and creating is the one forge call.
             return ExecutePRCreate(c, a, {.Title = "T", .SourceBranch = "topic", .TargetBranch = "main"}).error();
         },
         "pr create", "Check that the source and target branches exist and you have push access",
         "Pull request created", "Failed to create pull request"},
        {"pr reopen",
         [](auto& f, const Error& e) { EXPECT_CALL(f.pr, Reopen(_, "octo", "hello", 4)).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecutePRReopen(c, a, 4); }, "pr reopen", "Check if PR #4 exists and is closed",
         "Pull request reopened", "Failed to reopen pull request"},
        {"pr merge",
         [](auto& f, const Error& e) {
             // Compared as a whole, so the method, the message and the delete flag must each land
             // in the right field.
             models::PRMergeOptions want{.Method = "squash", .CommitMessage = "msg", .DeleteBranch = true};
             EXPECT_CALL(f.pr, Merge(_, "octo", "hello", 5, want)).WillOnce(Return(e));
         },
         [](auto& c, auto& a) { return ExecutePRMerge(c, a, 5, "squash", "msg", true); }, "pr merge",
         "Check if PR #5 is mergeable and you have write access", "Pull request merged",
         "Failed to merge pull request"},
        {"pr comment",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.pr, AddComment(_, "octo", "hello", 6, "hi")).WillOnce(Return(outcome<models::Comment>(e)));
         },
         [](auto& c, auto& a) { return ExecutePRAddComment(c, a, 6, "hi").error(); }, "pr comment",
         "Check if PR #6 exists and you have write access", "Comment added", "Failed to add comment"},
        {"pr request-review",
         [reviewers](auto& f, const Error& e) {
             EXPECT_CALL(f.pr, RequestReview(_, "octo", "hello", 7, reviewers)).WillOnce(Return(e));
         },
         [reviewers](auto& c, auto& a) { return ExecutePRRequestReview(c, a, 7, reviewers); }, "pr request-review",
         "Check if PR #7 exists and reviewers are valid", "Review requested", "Failed to request review"},
        {"issue create",
         [](auto& f, const Error& e) {
             // The milestone is passed on as the text the user gave.
             EXPECT_CALL(f.issue, Create(_, "octo", "hello", Field(&models::IssueCreateOptions::Milestone, "v1")))
                 .WillOnce(Return(outcome<models::Issue>(e)));
         },
         [](auto& c, auto& a) { return ExecuteIssueCreate(c, a, {.Title = "T", .Milestone = "v1"}).error(); },
         "issue create", "Check that you have write access to the repository", "Issue created",
         "Failed to create issue"},
        {"issue reopen",
         [](auto& f, const Error& e) { EXPECT_CALL(f.issue, Reopen(_, "octo", "hello", 8)).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteIssueReopen(c, a, 8); }, "issue reopen",
         "Check if issue #8 exists and is closed", "Issue reopened", "Failed to reopen issue"},
        {"issue comment",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.issue, AddComment(_, "octo", "hello", 9, "yo"))
                 .WillOnce(Return(outcome<models::Comment>(e)));
         },
         [](auto& c, auto& a) { return ExecuteIssueAddComment(c, a, 9, "yo").error(); }, "issue comment",
         "Check if issue #9 exists and you have write access", "Comment added", "Failed to add comment"},
        {"issue labels (clearing)",
         [](auto& f, const Error& e) {
             // An empty list must still be sent to the forge: it is the request to remove the
             // labels, not a reason to skip the call.
             EXPECT_CALL(f.issue, SetLabels(_, "octo", "hello", 10, std::vector<std::string>{})).WillOnce(Return(e));
         },
         [](auto& c, auto& a) { return ExecuteIssueSetLabels(c, a, 10, {}); }, "issue labels",
         "Check if issue #10 exists and labels are valid", "Labels updated", "Failed to set labels"},
        {"issue assign",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.issue, SetAssignees(_, "octo", "hello", 11, std::vector<std::string>{"ann"}))
                 .WillOnce(Return(e));
         },
         [](auto& c, auto& a) { return ExecuteIssueSetAssignees(c, a, 11, {"ann"}); }, "issue assign",
         "Check if issue #11 exists and assignees are valid", "Assignees updated", "Failed to set assignees"},
        {"release create",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.release, Create(_, "octo", "hello", Field(&models::ReleaseCreateOptions::TagName, "v1")))
                 .WillOnce(Return(outcome<models::Release>(e)));
         },
         [](auto& c, auto& a) { return ExecuteReleaseCreate(c, a, {.TagName = "v1"}).error(); }, "release create",
         "Check that the tag exists and you have write access", "Release created", "Failed to create release"},
        {"release delete",
         [](auto& f, const Error& e) { EXPECT_CALL(f.release, Delete(_, "octo", "hello", "v1")).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteReleaseDelete(c, a, "v1"); }, "release delete",
         "Check if release v1 exists and you have write access", "Release deleted", "Failed to delete release"},
        {"release download",
         [](auto& f, const Error& e) {
             // The destination reaches the forge exactly as given. Choosing a file name from the
             // asset is left to AssetDestination, tested further down.
             EXPECT_CALL(f.release, DownloadAsset(_, "octo", "hello", "v1", "app.tgz", "/tmp/x/app.tgz"))
                 .WillOnce(Return(e));
         },
         [](auto& c, auto& a) { return ExecuteReleaseDownload(c, a, "v1", "app.tgz", "/tmp/x/app.tgz"); },
         "release download", "Check if release v1 and asset app.tgz exist", "Download complete",
         "Failed to download asset"},
        {"ci trigger (empty ref is main)",
         [](auto& f, const Error& e) {
             // The caller passes an empty ref, and the operation has to fill in main before it
             // calls the forge.
             EXPECT_CALL(f.ci, Trigger(_, "octo", "hello", "main")).WillOnce(Return(outcome<models::Pipeline>(e)));
         },
         [](auto& c, auto& a) { return ExecuteCITrigger(c, a, "").error(); }, "ci trigger",
         "Check if the ref exists and you have write access", "Pipeline triggered", "Failed to trigger pipeline"},
        {"ci cancel",
         [](auto& f, const Error& e) { EXPECT_CALL(f.ci, Cancel(_, "octo", "hello", 12)).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteCICancel(c, a, 12); }, "ci cancel",
         "Check if pipeline 12 exists and is running", "Pipeline canceled", "Failed to cancel pipeline"},
        {"ci retry",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.ci, Retry(_, "octo", "hello", 13)).WillOnce(Return(outcome<models::Pipeline>(e)));
         },
         [](auto& c, auto& a) { return ExecuteCIRetry(c, a, 13).error(); }, "ci retry",
         "Check if pipeline 13 exists and has failed", "Pipeline retry initiated", "Failed to retry pipeline"},
        {"pr close without comment",
         [](auto& f, const Error& e) { EXPECT_CALL(f.pr, Close(_, "octo", "hello", 14)).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecutePRClose(c, a, 14, ""); }, "pr close",
         "Check if PR #14 exists and you have write access", "Pull request closed", "Failed to close pull request"},
        {"issue close without comment",
         [](auto& f, const Error& e) { EXPECT_CALL(f.issue, Close(_, "octo", "hello", 15)).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteIssueClose(c, a, 15, ""); }, "issue close",
         "Check if issue #15 exists and you have write access", "Issue closed", "Failed to close issue"},
    };
}

// Takes the first table through its success path. The text shown while an operation runs isn't
// checked here, just the single line it leaves behind.
TEST_F(ExecutorTest, WriteOperationsCloseTheirSpinnerWithOneSuccessLine) {
    for (const auto& tc : spinnerCases()) {
        SCOPED_TRACE(tc.name);
        // A new mock and App for each row. gmock verifies a mock's expectations when it is
        // destroyed, so a missing call is reported while the trace still names the row.
        auto fresh = std::make_shared<service::MockPlatform>(models::PlatformGitea, "gitea.example.com", true);
        auto connected = makeApp(fresh);
        tc.expectCall(*fresh, Error());
        // The output string keeps the lines of earlier rows, so the row is judged by its increase.
        // With three rows done, before is 3 and the operation must bring it to 4.
        const size_t before = spinnerLines().size();
        EXPECT_FALSE(tc.run(ctx, *connected));
        auto lines = spinnerLines();
        // Stops the test when the count is off, so back() below reads the line this row wrote.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), output::Success(tc.successLine));
    }
}

// The same rows with a failing forge. Two outputs are checked: the error returned to the caller
// and the line printed for the user.
TEST_F(ExecutorTest, WriteOperationFailuresPrintOneFailureLineAndNameTheCommand) {
    for (const auto& tc : spinnerCases()) {
        SCOPED_TRACE(tc.name);
        auto fresh = std::make_shared<service::MockPlatform>(models::PlatformGitea, "gitea.example.com", true);
        auto connected = makeApp(fresh);
        tc.expectCall(*fresh, kCause);
        const size_t before = spinnerLines().size();
        Error err = tc.run(ctx, *connected);
        ASSERT_TRUE(err);
        const auto& zil = asZIL(err);
        EXPECT_EQ(zil.Type, errors::ErrorTypeGeneral);
        // The message is the cause's own text. The command and the hint sit in separate fields,
        // not inside the message.
        EXPECT_EQ(zil.Message, kCause.text());
        EXPECT_EQ(zil.Command, tc.command);
        EXPECT_EQ(zil.Suggestion, tc.suggestion);
        auto lines = spinnerLines();
        ASSERT_EQ(lines.size(), before + 1);
        // The printed line joins the row's failure text and the cause, as in "Failed to merge pull
        // request: boom: 502 bad gateway".
        EXPECT_EQ(lines.back(), output::Error(tc.failureText + ": " + kCause.text()));
    }
}

// A read operation: no progress line; failures name the command and may carry a hint.
struct ReadCase {
    std::string name;
    // Works as in the table above: an empty error makes the mock answer with a default record.
    std::function<void(service::MockPlatform&, const Error&)> expectCall;
    std::function<Error(const Context&, app::App&)> run;
    std::string command;
    // Empty when the operation adds no hint; the test then requires the field to be empty.
    std::string suggestion;
};

// Rows for operations without a progress line. Some of them change data, such as label create or
// gist delete; what they share is that they print nothing.
std::vector<ReadCase> readCases() {
    return {
        {"pr view",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.pr, Get(_, "octo", "hello", 3)).WillOnce(Return(outcome<models::PullRequest>(e)));
         },
         [](auto& c, auto& a) { return ExecutePRView(c, a, 3).error(); }, "pr view",
         "Check if PR #3 exists in octo/hello"},
        {"pr diff",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.pr, Diff(_, "octo", "hello", 3)).WillOnce(Return(outcome<std::string>(e)));
         },
         [](auto& c, auto& a) { return ExecutePRDiff(c, a, 3).error(); }, "pr diff", "Check if PR #3 exists"},
        {"pr comments",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.pr, Comments(_, "octo", "hello", 3))
                 .WillOnce(Return(outcome<std::vector<models::Comment>>(e)));
         },
         [](auto& c, auto& a) { return ExecutePRComments(c, a, 3).error(); }, "pr comments", "Check if PR #3 exists"},
        {"issue list",
         [](auto& f, const Error& e) {
             // The whole option struct is compared, so an operation that fills in a further field
             // would fail here.
             models::IssueListOptions want{.State = "closed", .Limit = 5};
             EXPECT_CALL(f.issue, List(_, "octo", "hello", want))
                 .WillOnce(Return(outcome<std::vector<models::Issue>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteIssueList(c, a, "closed", 5).error(); }, "issue list", ""},
        {"issue view",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.issue, Get(_, "octo", "hello", 2)).WillOnce(Return(outcome<models::Issue>(e)));
         },
         [](auto& c, auto& a) { return ExecuteIssueView(c, a, 2).error(); }, "issue view", ""},
        {"issue comments",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.issue, Comments(_, "octo", "hello", 2))
                 .WillOnce(Return(outcome<std::vector<models::Comment>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteIssueComments(c, a, 2).error(); }, "issue comments",
         "Check if issue #2 exists"},
        {"release list",
         [](auto& f, const Error& e) {
             // The two flags have the same type and follow each other in the call, so they get
             // different values: swapping them would break the match.
             models::ReleaseListOptions want{.IncludeDrafts = true, .IncludePrerelease = false, .Limit = 20};
             EXPECT_CALL(f.release, List(_, "octo", "hello", want))
                 .WillOnce(Return(outcome<std::vector<models::Release>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteReleaseList(c, a, true, false, 20).error(); }, "release list", ""},
        {"release view",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.release, Get(_, "octo", "hello", "v2")).WillOnce(Return(outcome<models::Release>(e)));
         },
         [](auto& c, auto& a) { return ExecuteReleaseView(c, a, "v2").error(); }, "release view", ""},
        {"ci status asks for main when the ref is empty",
         [](auto& f, const Error& e) {
             // An empty ref becomes main for the request, and the hint has to name main too, not
             // the empty string the user gave.
             EXPECT_CALL(f.ci, Status(_, "octo", "hello", "main")).WillOnce(Return(outcome<models::Pipeline>(e)));
         },
         [](auto& c, auto& a) { return ExecuteCIStatus(c, a, "").error(); }, "ci status",
         "Check if the ref main exists and has CI configured"},
        {"ci list",
         [](auto& f, const Error& e) {
             models::PipelineListOptions want{.Limit = 20};
             EXPECT_CALL(f.ci, List(_, "octo", "hello", want))
                 .WillOnce(Return(outcome<std::vector<models::Pipeline>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteCIList(c, a, 20).error(); }, "ci list",
         "Check if the repository octo/hello exists and has CI configured"},
        {"ci get",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.ci, Get(_, "octo", "hello", 77)).WillOnce(Return(outcome<models::Pipeline>(e)));
         },
         [](auto& c, auto& a) { return ExecuteCIGet(c, a, 77).error(); }, "ci get", "Check if pipeline 77 exists"},
        {"ci logs",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.ci, Logs(_, "octo", "hello", 78)).WillOnce(Return(outcome<std::string>(e)));
         },
         [](auto& c, auto& a) { return ExecuteCILogs(c, a, 78).error(); }, "ci logs", "Check if job 78 exists"},
        {"label list",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.label, List(_, "octo", "hello")).WillOnce(Return(outcome<std::vector<models::Label>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteLabelList(c, a).error(); }, "label list",
         "Check if the repository octo/hello exists"},
        {"label create",
         [](auto& f, const Error& e) {
             // Three strings in a row, again with different values so that a mix-up shows.
             models::LabelCreateOptions want{.Name = "bug", .Color = "ff0000", .Description = "d"};
             EXPECT_CALL(f.label, Create(_, "octo", "hello", want)).WillOnce(Return(outcome<models::Label>(e)));
         },
         [](auto& c, auto& a) { return ExecuteLabelCreate(c, a, "bug", "ff0000", "d").error(); }, "label create", ""},
        {"label delete",
         [](auto& f, const Error& e) { EXPECT_CALL(f.label, Delete(_, "octo", "hello", "bug")).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteLabelDelete(c, a, "bug"); }, "label delete", ""},
        {"org list",
         [](auto& f, const Error& e) {
             models::OrgListOptions want{.Limit = 30, .Page = 0};
             EXPECT_CALL(f.org, List(_, want)).WillOnce(Return(outcome<std::vector<models::Organization>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteOrgList(c, a, 30, 0).error(); }, "org list", ""},
        {"org view",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.org, Get(_, "acme")).WillOnce(Return(outcome<models::Organization>(e)));
         },
         [](auto& c, auto& a) { return ExecuteOrgView(c, a, "acme").error(); }, "org view",
         "Check if the organization acme exists"},
        {"gist list asks for 30",
         [](auto& f, const Error& e) {
             // The call gives no limit, so 30 is the operation's own. Public stays unset, which is
             // different from asking for non-public gists with false.
             models::GistListOptions want{.Limit = 30, .Page = 0, .Public = std::nullopt};
             EXPECT_CALL(f.gist, List(_, want)).WillOnce(Return(outcome<std::vector<models::Gist>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteGistList(c, a).error(); }, "gist list", ""},
        {"gist view",
         [](auto& f, const Error& e) { EXPECT_CALL(f.gist, Get(_, "g1")).WillOnce(Return(outcome<models::Gist>(e))); },
         [](auto& c, auto& a) { return ExecuteGistView(c, a, "g1").error(); }, "gist view", ""},
        {"gist create",
         [](auto& f, const Error& e) {
             // Files go out as pairs of name and content.
             models::GistCreateOptions want{.Description = "d", .Public = true, .Files = {{"a.txt", "hi"}}};
             EXPECT_CALL(f.gist, Create(_, want)).WillOnce(Return(outcome<models::Gist>(e)));
         },
         [](auto& c, auto& a) {
             return ExecuteGistCreate(c, a, "d", true, {{"a.txt", "hi"}}).error();
         },
         "gist create", ""},
        {"gist delete", [](auto& f, const Error& e) { EXPECT_CALL(f.gist, Delete(_, "g1")).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteGistDelete(c, a, "g1"); }, "gist delete", ""},
        {"ssh-key list",
         [](auto& f, const Error& e) {
             EXPECT_CALL(f.sshKey, List(_)).WillOnce(Return(outcome<std::vector<models::SSHKey>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteSSHKeyList(c, a).error(); }, "ssh-key list", ""},
        {"ssh-key add",
         [](auto& f, const Error& e) {
             models::SSHKeyAddOptions want{.Title = "laptop", .Key = "ssh-ed25519 AAAA"};
             EXPECT_CALL(f.sshKey, Add(_, want)).WillOnce(Return(outcome<models::SSHKey>(e)));
         },
         [](auto& c, auto& a) { return ExecuteSSHKeyAdd(c, a, "laptop", "ssh-ed25519 AAAA").error(); }, "ssh-key add",
         ""},
        {"ssh-key delete", [](auto& f, const Error& e) { EXPECT_CALL(f.sshKey, Delete(_, 42)).WillOnce(Return(e)); },
         [](auto& c, auto& a) { return ExecuteSSHKeyDelete(c, a, 42); }, "ssh-key delete", ""},
        {"repo list",
         [](auto& f, const Error& e) {
             // Owner and limit change places between the call and the option struct; their types
             // keep them apart.
             models::RepoListOptions want{.Owner = "acme", .Limit = 30};
             EXPECT_CALL(f.mirrorRepo, List(_, want)).WillOnce(Return(outcome<std::vector<models::Repository>>(e)));
         },
         [](auto& c, auto& a) { return ExecuteRepoList(c, a, 30, "acme").error(); }, "repo list", ""},
        {"repo create",
         [](auto& f, const Error& e) {
             models::RepoCreateOptions want{.Name = "new", .Private = true, .Org = "acme"};
             EXPECT_CALL(f.mirrorRepo, Create(_, want)).WillOnce(Return(outcome<models::Repository>(e)));
         },
         [](auto& c, auto& a) {
             return ExecuteRepoCreate(c, a, {.Name = "new", .Private = true, .Org = "acme"}).error();
         },
         "repo create", ""},
        {"repo view",
         [](auto& f, const Error& e) {
             // Empty owner and repository are replaced by the App's octo/hello, in the request as
             // well as in the hint.
             EXPECT_CALL(f.mirrorRepo, Get(_, "octo", "hello")).WillOnce(Return(outcome<models::Repository>(e)));
         },
         [](auto& c, auto& a) { return ExecuteRepoView(c, a, "", "").error(); }, "repo view",
         "Check if the repository octo/hello exists and you have access to it"},
    };
}

// Takes each row of the second table through success and failure, and finally checks that none of
// them printed anything.
TEST_F(ExecutorTest, ReadOperationsPassTheirArgumentsAndWrapFailures) {
    for (const auto& tc : readCases()) {
        SCOPED_TRACE(tc.name);
        // The empty error comes first and scripts a success; kCause then scripts the failure. Each
        // pass has its own mock, as the expectation in a row allows one call.
        for (const Error& fail : {Error(), kCause}) {
            auto fresh = std::make_shared<service::MockPlatform>(models::PlatformGitea, "gitea.example.com", true);
            auto connected = makeApp(fresh);
            tc.expectCall(*fresh, fail);
            Error err = tc.run(ctx, *connected);
            if (!fail) {
                EXPECT_FALSE(err) << err.text();
                continue;
            }
            ASSERT_TRUE(err);
            const auto& zil = asZIL(err);
            EXPECT_EQ(zil.Message, kCause.text());
            EXPECT_EQ(zil.Command, tc.command);
            EXPECT_EQ(zil.Suggestion, tc.suggestion);
        }
    }
    // Checked once after the loop, since output from any row would still be in the string.
    EXPECT_TRUE(spinnerLines().empty());
}

// The operations pass the global --quiet option to their spinners when no collaborator decides.
TEST_F(ExecutorTest, QuietOptionSilencesTheClosingLine) {
    // The fixture installs a collaborator that answers "not quiet". It has to go, or the global
    // option would never be asked.
    Deps().spinner.quiet = nullptr;
    flags::Global().quiet = true;
    {
        // The inner scope ends the Progress before the option is changed back, so its whole life
        // falls under the quiet setting.
        Progress p("Fetching", true);
        p.Succeed("done");
    }
    // The option belongs to the process, not to the fixture, and tear-down doesn't reset it. Left
    // on, it could silence spinners in later tests.
    flags::Global().quiet = false;
    EXPECT_TRUE(spinnerLines().empty());
    {
        Progress p("Fetching", true);
        p.Succeed("done");
    }
    // One line in total: the second Progress printed its closing line and the quiet one left
    // nothing.
    EXPECT_THAT(spinnerLines(), ElementsAre(output::Success("done")));
}

// The last argument of the call switches the spinner. The records returned must be the same with
// and without it.
TEST_F(ExecutorTest, PRListReturnsTheRecordsAndShowsProgressOnlyWhenAsked) {
    std::vector<models::PullRequest> prs{{.Number = 1}, {.Number = 2}};
    models::PRListOptions want{.State = "merged", .Limit = 7};
    // Both calls must send the same options, so the progress flag doesn't leak into the request.
    EXPECT_CALL(forge->pr, List(_, "octo", "hello", want)).Times(2).WillRepeatedly(Return(prs));

    auto quiet = ExecutePRList(ctx, *app, "merged", 7, false);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->size(), 2u);
    EXPECT_TRUE(spinnerLines().empty());

    auto shown = ExecutePRList(ctx, *app, "merged", 7, true);
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)[1].Number, 2);
    EXPECT_THAT(spinnerLines(), ElementsAre(output::Success("Pull requests fetched")));
}

// An adapter hands records over as it decodes them or returns its list; either way the caller
// gets each once, in order, and no more than the limit.
TEST_F(ExecutorTest, ListsHandOverStreamedAndReturnedRecordsUpToTheLimit) {
    // Uses both ways of delivery in a single call, to show that they are joined in order and
    // counted together.
    EXPECT_CALL(forge->issue, List(_, "octo", "hello", _))
        .WillOnce([](const Context&, std::string_view, std::string_view,
                     const models::IssueListOptions& opts) -> Result<std::vector<models::Issue>> {
            EXPECT_TRUE(opts.Records);
            // Records handed over here reach the caller ahead of the returned list.
            opts.Records.take(models::Issue{.Number = 1});
            opts.Records.take(models::Issue{.Number = 2});
            return std::vector<models::Issue>{{.Number = 3}, {.Number = 4}, {.Number = 5}};
        });
    std::vector<int64_t> got;
    // With a limit of 4, records 1 and 2 arrive through the sink and leave room for two more. The
    // returned list supplies 3 and 4, and 5 is dropped.
    ASSERT_FALSE(ExecuteIssueListEach(ctx, *app, "open", 4, [&](models::Issue&& i) { got.push_back(i.Number); }));
    EXPECT_THAT(got, ElementsAre(1, 2, 3, 4));

    EXPECT_CALL(forge->pr, List(_, "octo", "hello", _))
        .WillOnce(Return(std::vector<models::PullRequest>{{.Number = 7}, {.Number = 8}}));
    // A limit of 0 means no cap, not an empty result: both records come back.
    auto prs = ExecutePRList(ctx, *app, "open", 0, false);
    ASSERT_TRUE(prs);
    EXPECT_EQ(prs->size(), 2u);
}

// When the forge already returns a ZILError, its type, message and command are more exact than
// what the operation knows, so they are kept. Just the empty suggestion is filled in.
TEST_F(ExecutorTest, PRListFailureKeepsAnExistingZILErrorAndAddsTheHint) {
    Error forgeErr = errors::ZILError(errors::ErrorTypeAuth, "token expired", "connect");
    EXPECT_CALL(forge->pr, List(_, _, _, _)).WillOnce(Return(Result<std::vector<models::PullRequest>>(forgeErr)));
    Error err = ExecutePRList(ctx, *app, "open", 30, true).error();
    const auto& zil = asZIL(err);
    EXPECT_EQ(zil.Type, errors::ErrorTypeAuth);
    // "connect" stays instead of "pr list". The error's text starts with this command on a line of
    // its own, which is why the spinner output below has two lines.
    EXPECT_EQ(zil.Command, "connect");
    EXPECT_EQ(zil.Suggestion, "Check if the repository octo/hello exists and you have access to it");
    // The closing line carries the error's whole multi-line text.
    EXPECT_THAT(spinnerLines(),
                ElementsAre(output::Error("Failed to fetch pull requests: Command: connect"), "token expired"));
}

TEST_F(ExecutorTest, SuccessfulOperationsReturnTheForgeRecords) {
    EXPECT_CALL(forge->pr, Diff(_, "octo", "hello", 3)).WillOnce(Return(std::string("diff --git a b")));
    // The forge answers a retry of pipeline 9 with pipeline 10. The caller must get the returned
    // record, not the number it asked about.
    EXPECT_CALL(forge->ci, Retry(_, "octo", "hello", 9)).WillOnce(Return(models::Pipeline{.ID = 10}));
    EXPECT_CALL(forge->org, Get(_, "acme")).WillOnce(Return(models::Organization{.Name = "acme"}));
    EXPECT_EQ(*ExecutePRDiff(ctx, *app, 3), "diff --git a b");
    EXPECT_EQ(ExecuteCIRetry(ctx, *app, 9)->ID, 10);
    EXPECT_EQ(ExecuteOrgView(ctx, *app, "acme")->Name, "acme");
}

// Empty branches are filled before anything is created: the source with the checked-out branch,
// the target with the repository's default branch; what the user gave stays.
TEST_F(ExecutorTest, PRCreateFillsEmptyBranches) {
    using models::PRCreateOptions;
    // One row per combination of branches. An empty head means that no pull request may be
    // created, and error then holds the text to look for.
    struct Case {
        std::string name;
        PRCreateOptions given;
        // What the lookup of the checked-out branch answers. Rows that give a head put an error
        // here, so consulting the lookup anyway would make them fail.
        Result<std::string> current;
        // True when the target is empty and the repository record is needed for its default
        // branch.
        bool asksForRepo;
        std::string head, base;  // sent; empty: nothing is created
        std::string error = "";
    };
    // With nothing given, the checked-out "topic" becomes the head and the default "trunk" the
    // base. With a detached head the target is empty too, yet the repository isn't asked: the
    // source is settled first and its failure ends the operation.
    const Case cases[] = {
        {"both filled", {.Title = "T"}, std::string("topic"), true, "topic", "trunk"},
        {"head given", {.Title = "T", .SourceBranch = "mine"}, NewError("unused"), true, "mine", "trunk"},
        {"both given", {.Title = "T", .SourceBranch = "a", .TargetBranch = "b"}, NewError("unused"), false, "a", "b"},
        {"detached head",
         {.Title = "T"},
         NewError("no branch is checked out here"),
         false,
         "",
         "",
         "cannot use the current branch as --head: no branch is checked out here"},
    };
    // The rows share the fixture's forge, so expectations are verified and cleared at the end of
    // each pass. Otherwise a used-up expectation from one row would still be in force for the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced in each pass because it refers to the current row.
        Deps().currentBranch = [&](const Context&) { return c.current; };
        if (c.asksForRepo) {
            EXPECT_CALL(forge->mirrorRepo, Get(_, "octo", "hello"))
                .WillOnce(Return(models::Repository{.DefaultBranch = "trunk"}));
        }
        // Skipped for the failing row, which must stop before it creates anything.
        if (!c.head.empty()) {
            EXPECT_CALL(forge->pr, Create(_, "octo", "hello",
                                          AllOf(Field(&PRCreateOptions::SourceBranch, c.head),
                                                Field(&PRCreateOptions::TargetBranch, c.base))))
                .WillOnce(Return(models::PullRequest{.Number = 1}));
        }
        auto pr = ExecutePRCreate(ctx, *app, c.given);
        if (c.error.empty()) {
            EXPECT_TRUE(pr) << pr.error().text();
        } else {
            ASSERT_FALSE(pr);
            EXPECT_EQ(asZIL(pr.error()).Command, "pr create");
            // Searches within the text, since the full error text holds the command as well.
            EXPECT_NE(pr.error().text().find(c.error), std::string::npos) << pr.error().text();
        }
        ::testing::Mock::VerifyAndClearExpectations(&forge->mirrorRepo);
        ::testing::Mock::VerifyAndClearExpectations(&forge->pr);
    }
}

// The comment is a courtesy and the close is the actual request. A failed comment is printed for
// the user, but the operation goes on and returns success once the issue is closed.
TEST_F(ExecutorTest, ClosingWithAFailedCommentStillCloses) {
    EXPECT_CALL(forge->issue, AddComment(_, "octo", "hello", 4, "bye"))
        .WillOnce(Return(Result<models::Comment>(kCause)));
    EXPECT_CALL(forge->issue, Close(_, "octo", "hello", 4)).WillOnce(Return(Error()));
    EXPECT_FALSE(ExecuteIssueClose(ctx, *app, 4, "bye"));
    EXPECT_THAT(spinnerLines(),
                ElementsAre(output::Error("Failed to add comment: " + kCause.text()), output::Success("Issue closed")));
}

// A comment that succeeds prints no line of its own, so the failed close leaves the only one. The
// error names "pr close", the command the user ran.
TEST_F(ExecutorTest, ClosingAPullRequestCommentsFirst) {
    ::testing::InSequence order;
    EXPECT_CALL(forge->pr, AddComment(_, "octo", "hello", 4, "bye")).WillOnce(Return(models::Comment{.ID = 1}));
    EXPECT_CALL(forge->pr, Close(_, "octo", "hello", 4)).WillOnce(Return(kCause));
    Error err = ExecutePRClose(ctx, *app, 4, "bye");
    EXPECT_EQ(asZIL(err).Command, "pr close");
    EXPECT_THAT(spinnerLines(), ElementsAre(output::Error("Failed to close pull request: " + kCause.text())));
}

// No adapter is set, though owner and repository are. The operation has to return a wrapped error
// instead of calling through a null adapter.
TEST_F(ExecutorTest, OperationsOnAnUnconnectedAppFailInsteadOfCrashing) {
    auto unconnected = makeApp(nullptr);
    Error err = ExecutePRView(ctx, *unconnected, 1).error();
    ASSERT_TRUE(err);
    EXPECT_EQ(asZIL(err).Command, "pr view");
}

TEST_F(ExecutorTest, CIOperationsConnectThemselvesAndWrapConnectionFailures) {
    // No remotes, no --host or --platform: detection leaves the App unconnected and Connect fails.
    auto unconnected = makeApp(nullptr);
    // The failure comes from connecting, before any pipeline is requested, and still carries the
    // name of the command the user started.
    Error err = ExecuteCIStatus(ctx, *unconnected, "dev").error();
    ASSERT_TRUE(err);
    const auto& zil = asZIL(err);
    EXPECT_EQ(zil.Command, "ci status");
    EXPECT_EQ(zil.Message, "host and platform are required to connect");
}

// Covers targets that are incomplete, badly formed or unnamed. The first App is connected, so the
// missing names are the reason for the failures and not the lack of a forge.
TEST_F(ExecutorTest, RepoTargetChecks) {
    auto noRepo = makeApp(forge);
    noRepo->SetOwnerRepo("", "");
    // Two of the calls give an owner without a repository and the other gives neither. Half a
    // target must be refused in the same way as none.
    for (auto run : std::vector<std::function<Error()>>{
             [&] { return ExecuteRepoView(ctx, *noRepo, "octo", "").error(); },
             [&] { return ExecuteRepoMirrorList(ctx, *noRepo, "", "", 30, 0).error(); },
             [&] { return ExecuteRepoMirrorSync(ctx, *noRepo, "octo", ""); },
         }) {
        Error err = run();
        const auto& zil = asZIL(err);
        EXPECT_EQ(zil.Type, errors::ErrorTypeValidation);
        EXPECT_EQ(zil.Message, "owner and repo are required");
        EXPECT_EQ(zil.Context.at("field"), "owner/repo");
        EXPECT_EQ(zil.Suggestion, "Check the value of 'owner/repo'");
    }
    // An owner with a slash in it isn't accepted as a name, and the error still carries the
    // command.
    Error bad = ExecuteRepoView(ctx, *app, "a/b", "x").error();
    ASSERT_TRUE(bad);
    EXPECT_EQ(asZIL(bad).Command, "repo view");

    // The App's own repository name must not be used here: creating needs a name from the caller.
    Error noName = ExecuteRepoCreate(ctx, *app, {}).error();
    EXPECT_EQ(asZIL(noName).Message, "repository name is required");
    EXPECT_EQ(asZIL(noName).Context.at("field"), "name");
}

// Where a download is saved: the forge's name contributes only its base name.
TEST(AssetDestination, TheBaseNameInTheChosenDirectory) {
    // Needed for the case of an output that is recognised as a directory because it exists, not
    // because of a trailing slash.
    const std::string dir = ::testing::TempDir();  // an existing directory
    struct Case {
        std::string asset, output, want, error;
    };
    // "../../escaped.txt" is cut down to "escaped.txt" before it is joined to a directory, so the
    // forge's name can't lead out of it. "/tmp/x/" counts as a directory for its trailing slash. A
    // named output file is used as it is, even with ".." as the asset, because the asset's name
    // isn't needed then. "a/.." has the base name ".." and "dir/" has an empty one, so both are
    // refused.
    const Case cases[] = {
        {"app.tgz", "", "app.tgz", ""},
        {"../../escaped.txt", "", "escaped.txt", ""},
        {"/etc/cron.d/job", "", "job", ""},
        {"../../escaped.txt", "/tmp/x/", "/tmp/x/escaped.txt", ""},
        {"../../escaped.txt", dir, (std::filesystem::path(dir) / "escaped.txt").string(), ""},
        {"../../escaped.txt", "/tmp/x/named.txt", "/tmp/x/named.txt", ""},  // a file the user named
        {"..", "/tmp/x/named.txt", "/tmp/x/named.txt", ""},
        {"", "", "", "asset name \"\" has no file name to save it under"},
        {".", "", "", "asset name \".\" has no file name to save it under"},
        {"a/..", dir, "", "asset name \"a/..\" has no file name to save it under"},
        {"dir/", "", "", "asset name \"dir/\" has no file name to save it under"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset + " -> " + c.output);
        auto got = AssetDestination(c.asset, c.output);
        // For a successful result the error text is empty, so this one comparison covers both
        // kinds of row.
        EXPECT_EQ(got.error().text(), c.error);
        // The path is read only when there is one; a row that failed unexpectedly was already
        // reported by the line above.
        if (c.error.empty() && got) {
            EXPECT_EQ(*got, c.want);
        }
    }
}

}  // namespace
}  // namespace zil::executor
