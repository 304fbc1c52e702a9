/*
 * Drives the GitHub adapter over real connections to servers on this machine and compares both the
 * values it returns and the requests that arrived. The fixture tests share one fake forge, and
 * many of them are tables whose rows hold a name, a call, the expected requests and sometimes a
 * later check. Rows and tests write to that same forge, so their order matters. Tests that need
 * unusual answers start an HTTPS server of their own and export its certificate file before the
 * adapter connects. Errors are mostly compared by text, because the text must name the request
 * without showing the token.
 */
#include "adapter/github/adapter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter/factory.hpp"
#include "models/domain_errors.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/request_table.hpp"
#include "util/context.hpp"
#include "util/secret.hpp"

namespace zil::adapter::github {
namespace {

using nlohmann::json;
using testing::FakeForge;
using testing::Req;
using testing::TestCerts;
using namespace std::chrono_literals;

// The forge (70 generated issues on alice/looking-glass for paging) and an adapter on its
// enterprise layout with alice's token.
class GitHubAdapterTest : public ::testing::Test {
protected:
    // One forge and one set of certificates serve the whole suite, since starting them for each
    // test would be slow. What a test writes to the forge is therefore still there for the tests
    // after it; SetUp clears only the request log and the injected faults.
    static void SetUpTestSuite() {
        // The certificates come first: the forge is built from them, and SSL_CERT_FILE has to name
        // their authority before an adapter opens a TLS connection, or the forge's certificate
        // would not verify.
        certs_ = new TestCerts();
        ::setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        forge_ = new FakeForge(*certs_, {.extraArgs = {"--generate-issues", "70"}});
    }
    static void TearDownTestSuite() {
        // The forge goes before the certificates it was built with, the reverse of the order in
        // SetUpTestSuite.
        delete forge_;
        delete certs_;
        ::unsetenv("SSL_CERT_FILE");
    }
    void SetUp() override {
        // A fault left unused by an earlier test would otherwise hit a request of this one, and
        // old log entries would break the exact comparisons of request lists. The adapter is new
        // as well, so nothing it keeps can pass from one test to the next.
        forge_->ResetLog();
        forge_->ResetFaults();
        adapter_ = newAdapter(FakeForge::kAliceToken);
    }
    void TearDown() override {
        requests();
        // Runs after each fixture test, so the forge's own answers are checked along with the
        // adapter that read them.
        forge_->ExpectValidAnswers();
    }

    static std::shared_ptr<Adapter> newAdapter(const char* token, Duration timeout = 20s) {
        // Static, so the case lambdas can call it without capturing the fixture. A failed
        // construction is recorded with EXPECT, since ASSERT cannot be used in a function that
        // returns a value, and the caller then gets a null pointer.
        auto a = New("ghe.test", forge_->EnterpriseURL(), Secret(token), {.requestTimeout = timeout});
        EXPECT_TRUE(a) << a.error().text();
        return a ? *a : nullptr;
    }

    // The API requests logged since the last reset.
    static std::vector<Req> requests() { return testing::LoggedRequests(*forge_); }

    // Adds the prefix of the enterprise layout, so api("user/keys") is "/api/v3/user/keys".
    // Expected paths built this way also prove that the adapter keeps the path of its base
    // address.
    static std::string api(const std::string& path) { return "/api/v3/" + path; }

    // gtest builds a new fixture object for each test, so the 60 seconds start afresh each time.
    // They cover a whole table of cases together, while the adapter's own time-out limits the
    // single request.
    Context ctx_ = Context::Background().WithTimeout(60s);
    std::shared_ptr<Adapter> adapter_;
    static TestCerts* certs_;
    static FakeForge* forge_;
};

// Static members that are not inline need one definition outside the class. They stay null until
// SetUpTestSuite runs.
TestCerts* GitHubAdapterTest::certs_ = nullptr;
FakeForge* GitHubAdapterTest::forge_ = nullptr;

using OpCase = testing::OpCase<Adapter>;
using Step = std::function<std::string(Adapter&, const Context&)>;  // "" on success, else the error text

// The names of labels, in order.
template <class T>
std::vector<std::string> labelNames(const T& item) {
    std::vector<std::string> out;
    for (const auto& l : item.Labels) {
        out.push_back(l.Name);
    }
    return out;
}

TEST_F(GitHubAdapterTest, PullRequestOperations) {
    const std::string pulls = api("repos/alice/looking-glass/pulls");
    // The rows build on each other: #3 in teaparty is merged first, then #5 is created and merged,
    // and the last row expects exactly these two among the closed ones. Moving or removing a row
    // changes what the later ones find.
    const std::vector<OpCase> cases = {
        {"List with empty state asks for open ones",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().List(ctx, "alice", "looking-glass", {});
             EXPECT_OK(r);
             // A set, because this row checks which pull requests come back and not their order.
             // The empty options must still send state=open, as the expected query shows.
             std::set<int64_t> numbers;
             for (const auto& pr : *r) {
                 EXPECT_EQ(pr.State, "open");
                 numbers.insert(pr.Number);
             }
             EXPECT_EQ(numbers, (std::set<int64_t>{4, 8}));
             return "";
         },
         {{"GET", pulls, "state=open", nullptr}}},
        {"List sends sort, direction, page and per_page",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The author does not appear in the expected query, since GitHub's pull request
             // listing has no such filter. The other options do, under GitHub's names: SortDir
             // becomes direction and Limit becomes per_page.
             auto r = a.PR().List(
                 ctx, "alice", "looking-glass",
                 {.State = "all", .Author = "bob", .Limit = 2, .Page = 1, .SortBy = "created", .SortDir = "asc"});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 2u);
             return "";
         },
         {{"GET", pulls, "state=all&sort=created&direction=asc&page=1&per_page=2", nullptr}}},
        {"Get converts a merged pull request",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 5);
             EXPECT_OK(r);
             // GitHub reports a merged pull request as closed with a merge time; the adapter turns
             // that into the state "merged". Such a record fills MergedAt and leaves ClosedAt
             // empty, so code that wants the end of a pull request has to look at both.
             EXPECT_EQ(r->State, "merged");
             // The ASSERT macros return void and would not compile in a lambda that returns a
             // string, so REQUIRE guards the access to the optional below.
             REQUIRE(r->MergedAt.has_value());
             EXPECT_EQ(FormatRFC3339(*r->MergedAt), "2024-03-10T15:00:00Z");
             EXPECT_FALSE(r->ClosedAt.has_value());
             EXPECT_EQ(r->SourceBranch, "pagination");
             EXPECT_EQ(r->TargetBranch, "main");
             EXPECT_EQ(r->Author.Login, "alice");
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v1.0");
             EXPECT_EQ(r->Platform, "github");
             return "";
         },
         {{"GET", pulls + "/5", "", nullptr}}},
        {"Get converts an open one with reviewers and labels",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "open");
             EXPECT_EQ(r->CommitCount, 2);
             // The sizes are required before the elements are read, as an index past the end of a
             // vector is undefined behaviour and could end the whole test run instead of failing
             // one row.
             REQUIRE(r->Reviewers.size() == 1u);
             EXPECT_EQ(r->Reviewers[0].Login, "alice");
             REQUIRE(r->Labels.size() == 1u);
             EXPECT_EQ(r->Labels[0].Name, "bug");
             EXPECT_EQ(r->Labels[0].Color, "d73a4a");
             return "";
         },
         {{"GET", pulls + "/4", "", nullptr}}},
        {"Diff returns the body as text",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Diff(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             // Diff reads the same path as Get, because GitHub chooses the format by the Accept
             // header. The logged request looks the same for both, so the start of the body is
             // what proves that a diff was asked for.
             EXPECT_TRUE(r->starts_with("diff --git a/src/config.cpp")) << *r;
             return "";
         },
         {{"GET", pulls + "/4", "", nullptr}}},
        {"Comments are the issue conversation",
         [](Adapter& a, const Context& ctx) -> std::string {
             // GitHub keeps the conversation of a pull request under the issue with the same
             // number, hence the issues path below. The page size is set to 100, the largest
             // GitHub allows, to need fewer requests.
             auto r = a.PR().Comments(ctx, "alice", "looking-glass", 1);
             EXPECT_OK(r);
             EXPECT_FALSE(r->empty());
             EXPECT_EQ(r->front().Body, "Thanks, I can reproduce it.");
             EXPECT_EQ(r->front().Author.Login, "alice");
             EXPECT_EQ(r->back().Author.Login, "bob");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/issues/1/comments"), "per_page=100", nullptr}}},
        {"RequestReview",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.PR().RequestReview(ctx, "wonderland", "teaparty", 3, {"alice"}).text();
         },
         {{"POST", api("repos/wonderland/teaparty/pulls/3/requested_reviewers"), "", json{{"reviewers", {"alice"}}}}}},
        // teaparty deletes head branches on merge: the branch is gone already, as asked.
        {"Merge without a message leaves it to GitHub; a branch deleted by the merge is no failure",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The options hold only a flag for the deletion, not a branch name, so the adapter
             // reads the pull request after the merge to learn that its head is fix-clock. The
             // merge body carries no message key at all: an empty one would not leave the choice
             // to GitHub.
             return a.PR().Merge(ctx, "wonderland", "teaparty", 3, {.Method = "squash", .DeleteBranch = true}).text();
         },
         {{"PUT", api("repos/wonderland/teaparty/pulls/3/merge"), "", json{{"merge_method", "squash"}}},
          {"GET", api("repos/wonderland/teaparty/pulls/3"), "", nullptr},
          {"DELETE", api("repos/wonderland/teaparty/git/refs/heads/fix-clock"), "", nullptr}}},
        {"Any other refusal of the branch deletion is a failure",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto pr = a.PR().Create(ctx, "wonderland", "teaparty",
                                     {.Title = "Brew", .SourceBranch = "brew", .TargetBranch = "main"});
             EXPECT_OK(pr);
             // The expected paths below contain the number 5, so it is required here. It holds as
             // long as nothing else has been created in teaparty before, as issues and pull
             // requests share one numbering on GitHub.
             REQUIRE(pr->Number == 5);
             // Drops the creation from the log, so the expected list starts with the merge. The
             // fault is set after it and is limited to the path of the branch references, which
             // lets the merge and the read go through.
             forge_->ResetLog();
             forge_->Fault(422, 1, "/repos/wonderland/teaparty/git/refs");
             auto err = a.PR().Merge(ctx, "wonderland", "teaparty", 5, {.DeleteBranch = true});
             // The merge cannot be taken back, so the error has to say that it happened and that
             // just the branch remains. A plain failure would invite the user to merge again.
             EXPECT_NE(err.text().find("was merged, but deleting branch brew failed: DELETE https://"),
                       std::string::npos)
                 << err.text();
             return "";
         },
         {{"PUT", api("repos/wonderland/teaparty/pulls/5/merge"), "", json::object()},
          {"GET", api("repos/wonderland/teaparty/pulls/5"), "", nullptr},
          {"DELETE", api("repos/wonderland/teaparty/git/refs/heads/brew"), "", nullptr}}},
        // Closed, newest first: #5 and #3 (merged above) around #4 (closed unmerged).
        {"List merged asks for closed ones and pages until the limit is filled with merged ones",
         [](Adapter& a, const Context& ctx) -> std::string {
             // GitHub has no "merged" filter, so closed ones are asked for and sorted out here.
             // With a limit of 2 the first page holds #5 and #4, which gives one match; the second
             // page brings #3 and fills the limit. The page size must stay the same between
             // requests, or the page numbers would point at other records.
             auto r = a.PR().List(ctx, "wonderland", "teaparty", {.State = "merged", .Limit = 2});
             EXPECT_OK(r);
             REQUIRE(r->size() == 2u);
             EXPECT_EQ(r->at(0).Number, 5);
             EXPECT_EQ(r->at(1).Number, 3);
             EXPECT_EQ(r->at(1).State, "merged");
             return "";
         },
         {{"GET", api("repos/wonderland/teaparty/pulls"), "state=closed&per_page=2", nullptr},
          {"GET", api("repos/wonderland/teaparty/pulls"), "state=closed&per_page=2&page=2", nullptr}}},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

TEST_F(GitHubAdapterTest, PullRequestUpdateReopensAndCreateAppliesEverything) {
    // An error value is true when something failed, so ASSERT_FALSE on a call that returns just an
    // error means it succeeded. A result works the other way round and is checked with
    // ASSERT_TRUE.
    ASSERT_FALSE(adapter_->PR().Close(ctx_, "alice", "looking-glass", 8));
    auto closed = adapter_->PR().Get(ctx_, "alice", "looking-glass", 8);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->State, "closed");
    forge_->ResetLog();
    auto updated = adapter_->PR().Update(ctx_, "alice", "looking-glass", 8, {.Title = "New title"});
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(updated->State, "open");
    // Update sends title, body and state together. A caller who sets just the title therefore
    // sends an empty body and reopens a closed pull request, so to keep the text it has to be
    // passed again.
    EXPECT_EQ(requests(), (std::vector<Req>{{"PATCH", api("repos/alice/looking-glass/pulls/8"), "",
                                             json{{"title", "New title"}, {"body", ""}, {"state", "open"}}}}));

    forge_->ResetLog();
    // GitHub's creation call takes the title, text, branches and draft flag. Labels, assignees and
    // the milestone are set afterwards through the issue of the same number, so one Create turns
    // into six requests.
    auto pr = adapter_->PR().Create(ctx_, "alice", "looking-glass",
                                    {.Title = "Light theme",
                                     .Body = "b",
                                     .SourceBranch = "feature-a",
                                     .TargetBranch = "main",
                                     .IsDraft = true,
                                     .Labels = {"enhancement"},
                                     .Assignees = {"alice"},
                                     .Milestone = "v1.0"});
    ASSERT_TRUE(pr) << pr.error().text();
    EXPECT_EQ(pr->Title, "Light theme");
    EXPECT_TRUE(pr->IsDraft);
    ASSERT_EQ(pr->Labels.size(), 1u);
    EXPECT_EQ(pr->Labels[0].Name, "enhancement");
    ASSERT_TRUE(pr->Milestone.has_value());
    EXPECT_EQ(pr->Milestone->Title, "v1.0");
    ASSERT_EQ(pr->Assignees.size(), 0u);  // pull request records carry no assignees
    const std::string n = std::to_string(pr->Number);
    auto got = requests();
    // The count is asserted before the entries are read by index; on a mismatch the whole list is
    // printed, which shows the missing or additional request.
    ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
    EXPECT_EQ(
        got[0],
        (Req{"POST", api("repos/alice/looking-glass/pulls"), "",
             json{{"title", "Light theme"}, {"body", "b"}, {"head", "feature-a"}, {"base", "main"}, {"draft", true}}}));
    EXPECT_EQ(got[1], (Req{"POST", api("repos/alice/looking-glass/issues/" + n + "/labels"), "",
                           json{{"labels", {"enhancement"}}}}));
    EXPECT_EQ(got[2], (Req{"POST", api("repos/alice/looking-glass/issues/" + n + "/assignees"), "",
                           json{{"assignees", {"alice"}}}}));
    // The milestone is given by title but GitHub wants its number, so the milestones are listed
    // first. "v1.0" is found there as number 1, which the PATCH below then sends.
    EXPECT_EQ(got[3].path, api("repos/alice/looking-glass/milestones"));
    EXPECT_EQ(got[4], (Req{"PATCH", api("repos/alice/looking-glass/issues/" + n), "", json{{"milestone", 1}}}));
    // The pull request is read again at the end, because the answer to the creation was written
    // before labels and milestone were set. The result checked above comes from this last read.
    EXPECT_EQ(got[5].path, api("repos/alice/looking-glass/pulls/" + n));

    // Reviewers who cannot review: the error names the created pull request and GitHub's reason.
    auto refused = adapter_->PR().Create(
        ctx_, "alice", "looking-glass",
        {.Title = "Reviewed", .SourceBranch = "feature-c", .TargetBranch = "main", .Reviewers = {"bob"}});
    // The creation itself succeeded here and just the later step was refused. The call still
    // returns an error and no record, so the pull request can be found through the text of the
    // error alone.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("requesting reviewers failed: POST https://"), std::string::npos)
        << refused.error().text();
    EXPECT_NE(refused.error().text().find("422"), std::string::npos);

    // A milestone that does not exist: the error names the pull request that was created.
    auto bad = adapter_->PR().Create(
        ctx_, "alice", "looking-glass",
        {.Title = "Other", .SourceBranch = "feature-b", .TargetBranch = "main", .Milestone = "v9"});
    // The title is looked up after the creation, so an unknown milestone also leaves a pull
    // request behind. Nothing is rolled back; the error gives its address, which the search for
    // "/pull/" confirms.
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("was created"), std::string::npos) << bad.error().text();
    EXPECT_NE(bad.error().text().find("milestone not found: v9"), std::string::npos) << bad.error().text();
    EXPECT_NE(bad.error().text().find("/pull/"), std::string::npos) << bad.error().text();
}

TEST_F(GitHubAdapterTest, IssueOperations) {
    const std::string issues = api("repos/wonderland/teaparty/issues");
    auto assigneesAre = [](std::vector<std::string> want) -> Step {
        // The expected names are captured by value, since the returned step runs long after the
        // call to assigneesAre has ended. A reference would point to a parameter that no longer
        // exists.
        return [want](Adapter& a, const Context& ctx) -> std::string {
            auto r = a.Issue().Get(ctx, "wonderland", "teaparty", 1);
            EXPECT_OK(r);
            std::vector<std::string> logins;
            for (const auto& u : r->Assignees) {
                logins.push_back(u.Login);
            }
            EXPECT_EQ(logins, want);
            return "";
        };
    };
    // Most rows work on issue #1 of teaparty and depend on the row before: it is closed, reopened,
    // labelled, cleared and then given assignees one after another. A new row that changes this
    // issue belongs where the later checks still hold.
    const std::vector<OpCase> cases = {
        {"Get converts a closed issue",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Get(ctx, "wonderland", "teaparty", 2);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "closed");
             REQUIRE(r->ClosedAt.has_value());
             EXPECT_EQ(FormatRFC3339(*r->ClosedAt), "2024-03-06T18:00:00Z");
             EXPECT_EQ(r->Author.Login, "bob");
             EXPECT_EQ(r->Platform, "github");
             return "";
         },
         {{"GET", issues + "/2", "", nullptr}}},
        {"Create sends only what is given",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Fields left empty are missing from the expected body instead of being sent as empty
             // strings or lists. The request comparison is exact, so an additional key would fail
             // this row.
             auto r = a.Issue().Create(ctx, "wonderland", "teaparty", {.Title = "Tea is cold", .Labels = {"bug"}});
             EXPECT_OK(r);
             EXPECT_EQ(r->Title, "Tea is cold");
             EXPECT_EQ(r->State, "open");
             return "";
         },
         {{"POST", issues, "", json{{"title", "Tea is cold"}, {"labels", {"bug"}}}}}},
        {"Close",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.Issue().Close(ctx, "wonderland", "teaparty", 1).text();
         },
         {{"PATCH", issues + "/1", "", json{{"state", "closed"}}}}},
        {"Update reopens",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Update(ctx, "wonderland", "teaparty", 1, {.Title = "Clock", .Body = "stuck"});
             EXPECT_OK(r);
             // The row before closed this issue, so the open state can only come from the state
             // member that Update sends along with title and body.
             EXPECT_EQ(r->State, "open");
             return "";
         },
         {{"PATCH", issues + "/1", "", json{{"title", "Clock"}, {"body", "stuck"}, {"state", "open"}}}}},
        {"SetLabels replaces",
         [](Adapter& a, const Context& ctx) -> std::string {
             // PUT replaces the whole set, so labels that are not named are lost. The names need
             // not exist in the repository: "question" is created on the way, which is why the
             // later check counts two repository labels.
             return a.Issue().SetLabels(ctx, "wonderland", "teaparty", 1, {"question", "bug"}).text();
         },
         {{"PUT", issues + "/1/labels", "", json{{"labels", {"question", "bug"}}}}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Get(ctx, "wonderland", "teaparty", 1);
             EXPECT_OK(r);
             EXPECT_EQ(labelNames(*r), (std::vector<std::string>{"question", "bug"}));
             auto labels = a.Label().List(ctx, "wonderland", "teaparty");
             EXPECT_OK(labels);
             EXPECT_EQ(labels->size(), 2u) << "an unknown name becomes a repository label";
             return "";
         }},
        {"SetLabels with none clears",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Clearing needs an explicit empty list in the body. The expectation uses
             // json::array() because empty braces would build a JSON null, which is a different
             // body.
             return a.Issue().SetLabels(ctx, "wonderland", "teaparty", 1, {}).text();
         },
         {{"PUT", issues + "/1/labels", "", json{{"labels", json::array()}}}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Get(ctx, "wonderland", "teaparty", 1);
             EXPECT_OK(r);
             EXPECT_TRUE(r->Labels.empty());
             return "";
         }},
        {"SetLabels without push access",
         [](Adapter&, const Context& ctx) -> std::string {
             // This row ignores the adapter it is given and makes one with bob's token, who cannot
             // push to alice's repository. Both adapters talk to the same forge, so the request
             // still shows up in the log compared below.
             auto bob = newAdapter(FakeForge::kBobToken);
             auto err = bob->Issue().SetLabels(ctx, "alice", "looking-glass", 1, {"bug"});
             // The whole text is compared to fix the form that refused requests share: method,
             // full address, status and the message from the server.
             EXPECT_EQ(err.text(), "PUT " + forge_->URL("/api/v3/repos/alice/looking-glass/issues/1/labels") +
                                       ": 403 Must have push access to repository");
             return "";
         },
         {{"PUT", api("repos/alice/looking-glass/issues/1/labels"), "", json{{"labels", {"bug"}}}}}},
        {"SetAssignees adds",
         [](Adapter& a, const Context& ctx) -> std::string {
             // This call adds to the people already assigned, although SetLabels replaces. The
             // next row shows it: assigning alice leaves bob in place and gives bob, then alice.
             return a.Issue().SetAssignees(ctx, "wonderland", "teaparty", 1, {"bob"}).text();
         },
         {{"POST", issues + "/1/assignees", "", json{{"assignees", {"bob"}}}}},
         assigneesAre({"bob"})},
        {"SetAssignees keeps the ones there",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.Issue().SetAssignees(ctx, "wonderland", "teaparty", 1, {"alice"}).text();
         },
         {{"POST", issues + "/1/assignees", "", json{{"assignees", {"alice"}}}}},
         assigneesAre({"bob", "alice"})},
        {"SetAssignees with none clears them",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Posting an empty list would add nobody and change nothing. The empty case therefore
             // takes another route and patches the issue with an empty assignee list, which
             // removes those set by the two rows above.
             return a.Issue().SetAssignees(ctx, "wonderland", "teaparty", 1, {}).text();
         },
         {{"PATCH", issues + "/1", "", json{{"assignees", json::array()}}}},
         assigneesAre({})},
        {"AddComment",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().AddComment(ctx, "wonderland", "teaparty", 1, "More tea?");
             EXPECT_OK(r);
             EXPECT_EQ(r->Body, "More tea?");
             EXPECT_GT(r->ID, 0);
             return "";
         },
         {{"POST", issues + "/1/comments", "", json{{"body", "More tea?"}}}}},
        {"List sends filters",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Labels are joined with a comma that is escaped as %2C in the query, and Author
             // becomes creator. The row checks the query alone, because the matching issues depend
             // on what ran before.
             auto r = a.Issue().List(ctx, "wonderland", "teaparty",
                                     {.State = "closed", .Author = "bob", .Labels = {"bug", "x"}, .Limit = 10});
             EXPECT_OK(r);
             return "";
         },
         {{"GET", issues, "state=closed&creator=bob&labels=bug%2Cx&per_page=10", nullptr}}},
        // Newest first: the issue created above, pull requests #5, #4 and #3, then issue #2.
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

TEST_F(GitHubAdapterTest, IssueListsLeaveOutPullRequestsAndPageUntilTheLimitIsFilled) {
    // wonderland/teaparty mixes two issues and two pull requests: pages of two hold pull requests
    // that must not count towards the limit.
    auto r = adapter_->Issue().List(ctx_, "wonderland", "teaparty", {.State = "all", .Limit = 2});
    ASSERT_TRUE(r) << r.error().text();
    // GitHub's issue listing contains pull requests as well. If they were counted first and
    // removed later, a limit of 2 could return fewer than two issues even though more exist.
    ASSERT_EQ(r->size(), 2u);
    for (const auto& issue : *r) {
        EXPECT_FALSE(issue.IsPR) << issue.Number;
    }
    // A lower bound, because the number of pages depends on how many issues and pull requests
    // other tests have added to teaparty in front of the older ones.
    EXPECT_GE(requests().size(), 2u);
}

TEST_F(GitHubAdapterTest, ListsFollowPagesAndStopAtTheLimit) {
    const std::string issues = api("repos/alice/looking-glass/issues");
    // Without a limit the adapter sends no per_page and follows pages to the end, so GitHub's
    // default page size of 30 applies.
    auto all = adapter_->Issue().List(ctx_, "alice", "looking-glass", {.State = "all"});
    ASSERT_TRUE(all) << all.error().text();
    auto pages = requests();
    // A lower bound again, since other tests may have created issues here. It also guarantees more
    // than one page, so reading pages[1] below is valid.
    ASSERT_GE(all->size(), 75u);
    // Division rounding up: 75 issues give (75 + 29) / 30 = 3 pages. The sum counts issues alone,
    // so it holds while the pull requests left out do not push the listing onto another page.
    EXPECT_EQ(pages.size(), (all->size() + 29) / 30);
    std::set<int64_t> numbers;
    for (const auto& i : *all) {
        numbers.insert(i.Number);
    }
    // A set drops repeated numbers, so equal sizes mean that no issue was returned twice. Reading
    // the same page again would pass the size check above but fail here.
    EXPECT_EQ(numbers.size(), all->size()) << "a page was read twice";
    EXPECT_EQ(pages[0].query, "state=all");
    EXPECT_EQ(pages[1].query, "state=all&page=2");

    forge_->ResetLog();
    // The first page holds pull requests #8 and #5, which are left out: a second page fills the limit.
    auto limited = adapter_->Issue().List(ctx_, "alice", "looking-glass", {.State = "all", .Limit = 45});
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 45u);
    // The limit of 45 fits into one page and is sent as the page size. The second request keeps
    // that size although just two issues are missing, since a smaller page would shift the offset
    // and skip or repeat records.
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", issues, "state=all&per_page=45", nullptr},
                                            {"GET", issues, "state=all&per_page=45&page=2", nullptr}}));

    forge_->ResetLog();
    auto big = adapter_->Issue().List(ctx_, "alice", "looking-glass", {.State = "all", .Limit = 500});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), all->size());
    // A page size above 100 is not accepted by GitHub, so a limit of 500 is sent as 100 and the
    // rest comes from further pages. The listing then ends with the last page and not with the
    // limit.
    EXPECT_EQ(requests().front().query, "state=all&per_page=100");

    // Gists with Limit 0 come back whole; Limit 1 stops after the first.
    auto gists = adapter_->Gist().List(ctx_, {});
    ASSERT_TRUE(gists);
    EXPECT_GE(gists->size(), 1u);
    auto one = adapter_->Gist().List(ctx_, {.Limit = 1});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

TEST_F(GitHubAdapterTest, RepoOperations) {
    // Some rows use the results of earlier ones: the topics of diary are set, refused and cleared
    // in turn, and the repository croquet is created, then deleted. The follow-up checks read the
    // state back from the forge instead of relying on the answer to the change.
    const std::vector<OpCase> cases = {
        {"Get converts",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Get(ctx, "alice", "looking-glass");
             EXPECT_OK(r);
             EXPECT_EQ(r->Owner, "alice");
             EXPECT_EQ(r->FullName, "alice/looking-glass");
             EXPECT_EQ(r->Language, "C++");
             EXPECT_EQ(r->Stars, 42);
             EXPECT_EQ(r->License, "MIT License");
             EXPECT_EQ(r->Topics, (std::vector<std::string>{"cli", "git"}));
             EXPECT_EQ(r->DefaultBranch, "main");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass"), "", nullptr}}},
        {"List of an owner filters by language after paging",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Type goes into the query, but the language does not, as GitHub's listing cannot
             // filter by it. The adapter compares the language itself after the pages are read, so
             // just the matching one of alice's repositories remains.
             auto r = a.Repo().List(ctx, {.Owner = "alice", .Type = "owner", .Language = "C++"});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 1u);
             return "";
         },
         {{"GET", api("users/alice/repos"), "type=owner", nullptr}}},
        {"List of the user",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Without an owner the repositories of the token's user are listed, which is a
             // different path from the one for a named owner, even if both are the same person.
             auto r = a.Repo().List(ctx, {.Visibility = "public", .Sort = "updated", .Limit = 1});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 1u);
             return "";
         },
         {{"GET", api("user/repos"), "visibility=public&sort=updated&per_page=1", nullptr}}},
        {"Topics",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Topics(ctx, "alice", "looking-glass");
             EXPECT_OK(r);
             EXPECT_EQ(*r, (std::vector<std::string>{"cli", "git"}));
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/topics"), "", nullptr}}},
        {"SetTopics replaces them, in lower case",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The names are sent as given, "Notes" with its capital letter; the forge stores it
             // in lower case. A caller who wants the final names has to read the topics again, as
             // the check below does.
             return a.Repo().SetTopics(ctx, "alice", "diary", {"private", "Notes"}).text();
         },
         {{"PUT", api("repos/alice/diary/topics"), "", json{{"names", {"private", "Notes"}}}}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto topics = a.Repo().Topics(ctx, "alice", "diary");
             EXPECT_OK(topics);
             EXPECT_EQ(*topics, (std::vector<std::string>{"private", "notes"}));
             auto repo = a.Repo().Get(ctx, "alice", "diary");
             EXPECT_OK(repo);
             EXPECT_EQ(repo->Topics, *topics);
             return "";
         }},
        {"SetTopics refuses an invalid name and keeps the old ones",
         [](Adapter& a, const Context& ctx) -> std::string {
             // One invalid name refuses the whole list. The detail in parentheses comes from the
             // error list of the answer, because "Validation Failed" alone would not tell the user
             // which topic is wrong.
             auto err = a.Repo().SetTopics(ctx, "alice", "diary", {"two words"});
             EXPECT_EQ(err.text(), "PUT " + forge_->URL("/api/v3/repos/alice/diary/topics") +
                                       ": 422 Validation Failed (\"two words\" is not a valid topic. Topics must start "
                                       "with a lowercase letter or number, consist of 50 characters or less, and can "
                                       "include hyphens.)");
             return "";
         },
         {{"PUT", api("repos/alice/diary/topics"), "", json{{"names", {"two words"}}}}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto topics = a.Repo().Topics(ctx, "alice", "diary");
             EXPECT_OK(topics);
             EXPECT_EQ(*topics, (std::vector<std::string>{"private", "notes"}));
             return "";
         }},
        {"SetTopics with none clears",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.Repo().SetTopics(ctx, "alice", "diary", {}).text();
         },
         {{"PUT", api("repos/alice/diary/topics"), "", json{{"names", json::array()}}}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto topics = a.Repo().Topics(ctx, "alice", "diary");
             EXPECT_OK(topics);
             EXPECT_TRUE(topics->empty());
             return "";
         }},
        {"Create in an organisation",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The organisation selects the path and does not appear in the body. private is sent
             // even when it was not set, so the visibility is stated with each creation, while the
             // other options appear because they were given.
             auto r = a.Repo().Create(ctx, {.Name = "croquet",
                                            .Description = "d",
                                            .InitReadme = true,
                                            .LicenseTemplate = "mit",
                                            .Org = "wonderland"});
             EXPECT_OK(r);
             EXPECT_EQ(r->FullName, "wonderland/croquet");
             return "";
         },
         {{"POST", api("orgs/wonderland/repos"), "",
           json{{"name", "croquet"},
                {"private", false},
                {"description", "d"},
                {"auto_init", true},
                {"license_template", "mit"}}}}},
        {"Contributors are users, most commits first",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Contributors(ctx, "alice", "looking-glass");
             EXPECT_OK(r);
             // The checks by index depend on the order, most commits first, so alice has to come
             // before bob. The size is required before either entry is read.
             REQUIRE(r->size() == 2u);
             EXPECT_EQ((*r)[0].Login, "alice");
             EXPECT_EQ((*r)[0].ID, 1001);
             EXPECT_EQ((*r)[0].URL, forge_->URL("/alice"));
             EXPECT_FALSE((*r)[0].AvatarURL.empty());
             EXPECT_EQ((*r)[1].Login, "bob");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/contributors"), "per_page=100", nullptr}}},
        {"Contributors of a repository without commits",
         [](Adapter& a, const Context& ctx) -> std::string {
             // A repository without commits has no contributors, which is a success with an empty
             // list. Treating the answer as an error would break callers that walk over new
             // repositories.
             auto r = a.Repo().Contributors(ctx, "alice", "diary");
             EXPECT_OK(r);
             EXPECT_TRUE(r->empty());
             return "";
         },
         {{"GET", api("repos/alice/diary/contributors"), "per_page=100", nullptr}}},
        {"Delete",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Works on the repository that the creation row above has made, so it has to come
             // after it. The later check wants a 404 from a fresh read, which proves more than the
             // missing error of the deletion.
             return a.Repo().Delete(ctx, "wonderland", "croquet").text();
         },
         {{"DELETE", api("repos/wonderland/croquet"), "", nullptr}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Get(ctx, "wonderland", "croquet");
             REQUIRE(!r);
             EXPECT_NE(r.error().text().find(": 404 Not Found"), std::string::npos) << r.error().text();
             return "";
         }},
        {"Fork into an organisation",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The new owner is visible in the full name and the fork flag is set. The later check
             // lists the organisation and searches by name, since other repositories are there
             // too.
             auto r = a.Repo().Fork(ctx, "alice", "looking-glass", "wonderland");
             EXPECT_OK(r);
             EXPECT_EQ(r->FullName, "wonderland/looking-glass");
             EXPECT_TRUE(r->IsFork);
             return "";
         },
         {{"POST", api("repos/alice/looking-glass/forks"), "", json{{"organization", "wonderland"}}}},
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().List(ctx, {.Owner = "wonderland"});
             EXPECT_OK(r);
             std::set<std::string> names;
             for (const auto& repo : *r) {
                 names.insert(repo.FullName);
             }
             EXPECT_TRUE(names.count("wonderland/looking-glass"));
             return "";
         }},
        {"Fork to the user sends no organisation",
         [](Adapter& a, const Context& ctx) -> std::string {
             // An empty organisation is left out of the body instead of being sent as an empty
             // name. The fork then belongs to the owner of the token, hence "alice/teaparty".
             auto r = a.Repo().Fork(ctx, "wonderland", "teaparty", "");
             EXPECT_OK(r);
             EXPECT_EQ(r->FullName, "alice/teaparty");
             return "";
         },
         {{"POST", api("repos/wonderland/teaparty/forks"), "", json::object()}}},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

TEST_F(GitHubAdapterTest, CIOperations) {
    const std::string runs = api("repos/alice/looking-glass/actions/runs");
    // Static, so a lambda can use it without a capture. triggered below is a plain local that two
    // lambdas capture by reference: the call stores the new run's id and the later check reads it.
    // Both run inside RunCases, while the variable still exists.
    static const std::set<int64_t> fixtureRuns{10001, 10002, 10003};
    int64_t triggered = 0;
    const std::vector<OpCase> cases = {
        {"List converts conclusions",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().List(ctx, "alice", "looking-glass", {});
             EXPECT_OK(r);
             // Looks the runs up by id, so their order in the list does not matter. A run that is
             // missing would appear as an empty string and fail the comparison, not crash the row.
             std::map<int64_t, std::string> status;
             for (const auto& p : *r) {
                 status[p.ID] = p.Status;
             }
             EXPECT_EQ(status[10001], "success");
             EXPECT_EQ(status[10002], "failure");
             EXPECT_EQ(status[10003], "running");
             return "";
         },
         {{"GET", runs, "", nullptr}}},
        {"List with ref, status and limit",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().List(ctx, "alice", "looking-glass", {.Ref = "main", .Status = "success", .Limit = 5});
             EXPECT_OK(r);
             return "";
         },
         {{"GET", runs, "branch=main&status=success&per_page=5", nullptr}}},
        {"Get",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().Get(ctx, "alice", "looking-glass", 10001);
             EXPECT_OK(r);
             // Get needs two requests, one for the run and one for its jobs, as GitHub does not
             // include jobs in the run itself. Its callers always pay for both.
             EXPECT_EQ(r->Name, "CI");
             EXPECT_EQ(r->Ref, "main");
             EXPECT_EQ(r->Event, "push");
             EXPECT_EQ(r->Status, "success");
             EXPECT_FALSE(r->SHA.empty());
             return "";
         },
         {{"GET", runs + "/10001", "", nullptr}, {"GET", runs + "/10001/jobs", "per_page=100", nullptr}}},
        {"Get lists the jobs with their ids",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().Get(ctx, "alice", "looking-glass", 10002);
             EXPECT_OK(r);
             // Two jobs are required before the elements are read. The reference taken below
             // points into the result, so it is valid just as long as r is.
             REQUIRE(r->Jobs.size() == 2u);
             const auto& test = r->Jobs[1];
             EXPECT_EQ(r->Jobs[0].ID, 12002);
             EXPECT_EQ(r->Jobs[0].Status, "success");
             EXPECT_EQ(test.ID, 12003);
             EXPECT_EQ(test.Name, "test");
             EXPECT_EQ(test.Status, "failure");
             EXPECT_EQ(test.URL, forge_->URL("/alice/looking-glass/actions/runs/10002/job/12003"));
             // A job that has not started or finished lacks one of these times, so both are
             // required first. The duration fits them: 3 minutes and 50 seconds after 10:05:10 is
             // 10:09:00.
             REQUIRE(test.StartedAt && test.FinishedAt);
             EXPECT_EQ(FormatRFC3339(*test.StartedAt), "2024-02-04T10:05:10Z");
             EXPECT_EQ(test.Duration, std::chrono::minutes(3) + std::chrono::seconds(50));
             return "";
         },
         {{"GET", runs + "/10002", "", nullptr}, {"GET", runs + "/10002/jobs", "per_page=100", nullptr}}},
        {"Status is the newest run of the ref",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Asks for a single run of the branch and takes it as the newest, which relies on
             // GitHub listing runs newest first.
             auto r = a.CI().Status(ctx, "alice", "looking-glass", "fix-empty-config");
             EXPECT_OK(r);
             EXPECT_EQ(r->ID, 10002);
             return "";
         },
         {{"GET", runs, "branch=fix-empty-config&per_page=1", nullptr}}},
        {"Status of a ref without runs",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().Status(ctx, "alice", "looking-glass", "nope");
             EXPECT_FALSE(r);
             if (!r) {
                 // An empty list is turned into a not-found error that names the ref. Callers can
                 // recognise it by type and do not have to compare the text.
                 EXPECT_TRUE(Is<models::ErrNotFound>(r.error()));
                 EXPECT_EQ(r.error().text(), "workflow run not found: nope");
             }
             return "";
         },
         {{"GET", runs, "branch=nope&per_page=1", nullptr}}},
        {"Cancel",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The first row of the table reads this run as running, so it has to stay in front of
             // the cancellation.
             return a.CI().Cancel(ctx, "alice", "looking-glass", 10003).text();
         },
         {{"POST", runs + "/10003/cancel", "", nullptr}}},
        {"Retry reads the run back",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The rerun call does not answer with the run, so Retry fetches it like Get does,
             // jobs included. This makes three requests for one retry.
             auto r = a.CI().Retry(ctx, "alice", "looking-glass", 10002);
             EXPECT_OK(r);
             EXPECT_EQ(r->ID, 10002);
             return "";
         },
         {{"POST", runs + "/10002/rerun", "", nullptr},
          {"GET", runs + "/10002", "", nullptr},
          {"GET", runs + "/10002/jobs", "per_page=100", nullptr}}},
        {"Trigger dispatches the newest run's workflow",
         [&triggered](Adapter& a, const Context& ctx) -> std::string {
             // The caller names a ref but no workflow, so the adapter takes the workflow of the
             // newest run, here 12, and dispatches that one. Afterwards it asks for the newest run
             // of the ref to return something with an id.
             auto r = a.CI().Trigger(ctx, "alice", "looking-glass", "main");
             EXPECT_OK(r);
             triggered = r->ID;
             // The lookup after the dispatch could still find an older run if the new one is not
             // listed yet. An id outside the fixture's runs shows that the returned run is really
             // the new one.
             EXPECT_FALSE(fixtureRuns.count(r->ID)) << "the run before the dispatch";
             EXPECT_EQ(r->Name, "Release");
             EXPECT_EQ(r->Ref, "main");
             EXPECT_EQ(r->Event, "workflow_dispatch");
             EXPECT_EQ(r->Status, "pending");
             return "";
         },
         {{"GET", runs, "per_page=1", nullptr},
          {"POST", api("repos/alice/looking-glass/actions/workflows/12/dispatches"), "", json{{"ref", "main"}}},
          {"GET", runs, "branch=main&per_page=1", nullptr}},
         [&triggered](Adapter& a, const Context& ctx) -> std::string {
             auto list = a.CI().List(ctx, "alice", "looking-glass", {.Ref = "main"});
             EXPECT_OK(list);
             REQUIRE(!list->empty());
             // The stored id must also be the first in a separate listing and readable on its own,
             // so it belongs to a run the forge knows and was not made up from the dispatch.
             EXPECT_EQ(list->front().ID, triggered);
             auto run = a.CI().Get(ctx, "alice", "looking-glass", triggered);
             EXPECT_OK(run);
             EXPECT_EQ(run->Status, "pending");
             return "";
         }},
        {"Trigger on a ref the repository lacks",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The dispatch is refused, so the request list ends there: looking up the newest run
             // would return an old one as if it had been triggered. The outer text names the step
             // and keeps the forge's reason behind it.
             auto r = a.CI().Trigger(ctx, "alice", "looking-glass", "nope");
             REQUIRE(!r);
             EXPECT_EQ(r.error().text(),
                       "failed to trigger workflow: POST " +
                           forge_->URL("/api/v3/repos/alice/looking-glass/actions/workflows/12/dispatches") +
                           ": 422 No ref found for: nope");
             return "";
         },
         {{"GET", runs, "per_page=1", nullptr},
          {"POST", api("repos/alice/looking-glass/actions/workflows/12/dispatches"), "", json{{"ref", "nope"}}}}},
        {"Trigger without any workflow run",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The workflow is taken from an existing run, so a repository that never ran one
             // gives nothing to dispatch. The call ends after the first request with an error of
             // its own, which therefore has no address in it.
             auto r = a.CI().Trigger(ctx, "wonderland", "teaparty", "main");
             REQUIRE(!r);
             EXPECT_EQ(r.error().text(), "no workflows found");
             return "";
         },
         {{"GET", api("repos/wonderland/teaparty/actions/runs"), "per_page=1", nullptr}}},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

TEST_F(GitHubAdapterTest, LogsFollowTheRedirectWithoutCredentials) {
    // Kept apart because the text is expected three times: twice in the archive, where the job's
    // file and its step's file hold the same lines, and once as the single job's log.
    const std::string testLog =
        "Running tests...\nconfig_empty_test.cpp:2: Failure\nExpected: LoadFrom(\"\").ok() is true\n"
        "##[error]Process completed with exit code 1.\n";
    struct Case {
        std::string name;
        std::function<Result<std::string>()> get;
        std::string want;
    };
    // Each archive entry starts with a "==> name <==" line, and an empty line separates it from
    // the one before, so the first entry has none in front. The entries keep the order of the
    // archive; sorting by name would put 1_test.txt before the build steps.
    const Case cases[] = {
        {"a run's archive, unpacked in its order",
         [this] { return adapter_->CI().Logs(ctx_, "alice", "looking-glass", 10002); },
         "==> 0_build.txt <==\nBuild finished.\n"
         "\n==> build/1_Set up job.txt <==\nRunner: ubuntu-22.04\n"
         "\n==> build/2_Build.txt <==\nBuild finished.\n"
         "\n==> 1_test.txt <==\n" +
             testLog + "\n==> test/1_Set up job.txt <==\nRunner: ubuntu-22.04\n\n==> test/2_Test.txt <==\n" + testLog},
        {"one job's log as it is", [this] { return adapter_->CI().JobLogs(ctx_, "alice", "looking-glass", 12003); },
         testLog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forge_->ResetLog();
        auto logs = c.get();
        ASSERT_TRUE(logs) << logs.error().text();
        EXPECT_EQ(*logs, c.want);
        // Reads the raw log, since the shortened request list has no host or credentials. A search
        // with rfind from position 0 that returns 0 means the text starts with the given prefix.
        auto log = forge_->Requests();
        ASSERT_EQ(log.size(), 2u) << log.dump();
        EXPECT_EQ(log[0]["auth"], "bearer");
        EXPECT_EQ(log[1]["host"].get<std::string>().rfind("localhost:", 0), 0u) << log[1].dump();
        EXPECT_EQ(log[1]["auth"], "none") << log[1].dump();
    }

    auto missing = adapter_->CI().Logs(ctx_, "alice", "looking-glass", 999);
    ASSERT_FALSE(missing);
    // The text says that getting the address failed, which tells this case apart from a download
    // that fails later with "failed to download logs".
    EXPECT_EQ(missing.error().text().rfind("failed to get workflow run logs URL: GET https://", 0), 0u)
        << missing.error().text();
}

TEST_F(GitHubAdapterTest, ReleaseOperations) {
    auto list = adapter_->Release().List(ctx_, "alice", "looking-glass", {});
    ASSERT_TRUE(list) << list.error().text();
    // The expected query has no filter for drafts or prereleases, so the adapter sorts them out
    // after reading the page.
    for (const auto& r : *list) {
        EXPECT_FALSE(r.IsPrerelease) << r.TagName;
        EXPECT_FALSE(r.IsDraft) << r.TagName;
    }
    EXPECT_EQ(requests(),
              (std::vector<Req>{{"GET", api("repos/alice/looking-glass/releases"), "per_page=30", nullptr}}));
    auto withPre = adapter_->Release().List(ctx_, "alice", "looking-glass", {.IncludePrerelease = true});
    ASSERT_TRUE(withPre);
    // Exactly one more than without the flag: the prerelease. Drafts stay hidden, as they have a
    // flag of their own.
    EXPECT_EQ(withPre->size(), list->size() + 1);

    auto rel = adapter_->Release().Get(ctx_, "alice", "looking-glass", "v0.9.0");
    ASSERT_TRUE(rel) << rel.error().text();
    EXPECT_TRUE(rel->IsPrerelease);
    ASSERT_EQ(rel->Assets.size(), 1u);
    EXPECT_EQ(rel->Assets[0].Name, "looking-glass-0.9.0.tar.gz");
    EXPECT_EQ(rel->Assets[0].ContentType, "application/gzip");
    EXPECT_EQ(rel->Author.Login, "alice");
    ASSERT_TRUE(rel->PublishedAt.has_value());

    auto missing = adapter_->Release().Get(ctx_, "alice", "looking-glass", "v7");
    ASSERT_FALSE(missing);
    // The tag is put in front of the forge's answer, because the user gave a tag and may not
    // recognise it inside the address.
    EXPECT_EQ(missing.error().text().rfind("failed to get release by tag v7: GET https://", 0), 0u)
        << missing.error().text();
    EXPECT_NE(missing.error().text().find("404"), std::string::npos);

    forge_->ResetLog();
    auto created = adapter_->Release().Create(ctx_, "wonderland", "teaparty",
                                              {.TagName = "v0.1.0", .Name = "First", .Body = "notes", .IsDraft = true});
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_TRUE(created->IsDraft);
    // The two flags are sent even when false, so the forge does not have to assume a value. The
    // target is absent, as none was given.
    EXPECT_EQ(requests(), (std::vector<Req>{{"POST", api("repos/wonderland/teaparty/releases"), "",
                                             json{{"tag_name", "v0.1.0"},
                                                  {"name", "First"},
                                                  {"body", "notes"},
                                                  {"draft", true},
                                                  {"prerelease", false}}}}));
    // Only a draft there: without the flags nothing is listed.
    auto drafts = adapter_->Release().List(ctx_, "wonderland", "teaparty", {});
    ASSERT_TRUE(drafts);
    EXPECT_TRUE(drafts->empty());

    // Drafts are not found by tag, as on GitHub; a published release is.
    auto published =
        adapter_->Release().Create(ctx_, "wonderland", "teaparty", {.TagName = "v0.2.0", .Target = "main"});
    ASSERT_TRUE(published) << published.error().text();
    forge_->ResetLog();
    // GitHub deletes releases by id, but the caller has a tag. The adapter looks the release up
    // first and then deletes it, which gives the two requests checked below; the second contains
    // the id returned by the creation.
    ASSERT_FALSE(adapter_->Release().Delete(ctx_, "wonderland", "teaparty", "v0.2.0"));
    auto del = requests();
    ASSERT_EQ(del.size(), 2u);
    EXPECT_EQ(del[0].path, api("repos/wonderland/teaparty/releases/tags/v0.2.0"));
    EXPECT_EQ(del[1].method, "DELETE");
    EXPECT_EQ(del[1].path, api("repos/wonderland/teaparty/releases/" + std::to_string(published->ID)));
}

TEST_F(GitHubAdapterTest, DownloadAssetWritesTheFileWithoutLeakingTheToken) {
    // The process id keeps test runs at the same time apart. Leftovers of an earlier process with
    // the same id are removed first, since the test counts the files in the directory.
    auto dir = std::filesystem::temp_directory_path() / ("zil-gh-dl-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto dest = dir / "out.tar.gz";

    // The file gets the mode a plain create gives under the user's umask (it was always 0600).
    const mode_t mask = ::umask(027);
    auto err = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v0.9.0", "looking-glass-0.9.0.tar.gz",
                                                 dest.string());
    ::umask(mask);
    // The umask belongs to the whole process, so it was put back before this assertion can leave
    // the test. Under 027 a plain create with mode 0666 gives 0640, the value expected next.
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(std::filesystem::status(dest).permissions(), std::filesystem::perms(0640));
    std::ifstream in(dest);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "not really a tarball: looking-glass 0.9.0\n");
    auto log = forge_->Requests();
    // Three requests: the release by its tag, the asset by its id with the token, and the storage
    // address it redirects to without the token. The last two are checked one by one.
    ASSERT_EQ(log.size(), 3u) << log.dump();
    EXPECT_EQ(log[1]["path"], api("repos/alice/looking-glass/releases/assets/9001"));
    EXPECT_EQ(log[1]["auth"], "bearer");
    EXPECT_EQ(log[2]["auth"], "none") << log[2].dump();
    EXPECT_EQ(log[2]["host"].get<std::string>().rfind("localhost:", 0), 0u);

    auto missing = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v0.9.0", "nope.zip",
                                                     (dir / "nope.zip").string());
    // The name is looked up among the assets of the release before a file is opened, so a typing
    // error leaves no empty file behind, as the count below confirms.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.text(), "asset not found: nope.zip");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++files;
    }
    EXPECT_EQ(files, 1u) << "only the first download, no temporary files";

    // A failing download leaves neither the destination nor a temporary file.
    forge_->Fault(500, 1, "/repos/alice/looking-glass/releases/assets/");
    // The fault matches just the asset's path, so the lookup by tag still works and the failure
    // falls into the download itself. The destination is a new name, which makes a leftover
    // visible.
    auto failed = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v0.9.0",
                                                    "looking-glass-0.9.0.tar.gz", (dir / "again").string());
    ASSERT_TRUE(failed);
    EXPECT_NE(failed.text().find("500"), std::string::npos) << failed.text();
    EXPECT_FALSE(std::filesystem::exists(dir / "again"));
    files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // Reached only when the assertions before it hold. After a failed assertion the directory
    // stays, and the remove_all at the start covers a later run with the same name.
    std::filesystem::remove_all(dir);
}

TEST_F(GitHubAdapterTest, CreateReleaseUploadsTheAssets) {
    auto dir = std::filesystem::temp_directory_path() / ("zil-gh-up-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "notes.txt";
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the upload reads it.
    std::ofstream(file) << "asset body\n";

    auto rel = adapter_->Release().Create(ctx_, "wonderland", "teaparty",
                                          {.TagName = "v0.3.0", .Assets = {file.string()}, .GenerateNotes = true});
    ASSERT_TRUE(rel) << rel.error().text();
    // The creation answered before the upload, so its asset list was still empty. The returned
    // record has to include what was uploaded afterwards.
    ASSERT_EQ(rel->Assets.size(), 1u);
    EXPECT_EQ(rel->Assets[0].Name, "notes.txt");
    auto log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body.value("generate_release_notes", false), true);
    EXPECT_EQ(log[1].method, "POST");
    // On an enterprise host uploads go to /api/uploads and not to /api/v3. The asset is named
    // after the last part of the path, so the local directory does not appear in the query.
    EXPECT_EQ(log[1].path, "/api/uploads/repos/wonderland/teaparty/releases/" + std::to_string(rel->ID) + "/assets");
    EXPECT_EQ(log[1].query, "name=notes.txt");

    const auto back = dir / "back.txt";
    // Downloads the file again to compare the content, since the answer to the upload shows a name
    // but does not prove that the bytes arrived.
    ASSERT_FALSE(
        adapter_->Release().DownloadAsset(ctx_, "wonderland", "teaparty", "v0.3.0", "notes.txt", back.string()));
    std::ifstream in(back);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "asset body");

    auto missing = adapter_->Release().Create(ctx_, "wonderland", "teaparty",
                                              {.TagName = "v0.4.0", .Assets = {(dir / "absent").string()}});
    ASSERT_FALSE(missing);
    // The file is missing, yet the release exists by the time this is noticed. It is not removed;
    // the error starts with its tag and address so the user can add the asset or delete the
    // release.
    EXPECT_EQ(missing.error().text().rfind("release v0.4.0 was created (https://", 0), 0u) << missing.error().text();
    EXPECT_NE(missing.error().text().find("absent: No such file or directory"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(GitHubAdapterTest, AccountServices) {
    auto me = adapter_->User().Me(ctx_);
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ(me->Login, "alice");
    EXPECT_EQ(me->ID, 1001);
    EXPECT_EQ(me->Name, "Alice Liddell");
    auto bob = adapter_->User().Get(ctx_, "bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->Login, "bob");
    auto status = adapter_->Auth().Status(ctx_);
    ASSERT_TRUE(status);
    // The entry shows the host name passed to New, not the address the requests go to, and the
    // user comes from the forge's answer to the token. The scopes are empty here.
    EXPECT_EQ(*status, (std::vector<models::AuthEntry>{
                           {.Host = "ghe.test", .User = "alice", .Platform = "github", .Active = true, .Scopes = {}}}));
    // Login tests the token it is given but does not take it over: after bob's token was accepted,
    // Token below still returns alice's. Storing a new token is left to the caller.
    EXPECT_FALSE(adapter_->Auth().Login(ctx_, "ghe.test", Secret(FakeForge::kBobToken)));
    auto badLogin = adapter_->Auth().Login(ctx_, "ghe.test", Secret("wrong-token"));
    ASSERT_TRUE(badLogin);
    EXPECT_NE(badLogin.text().find("401"), std::string::npos);
    auto token = adapter_->Auth().Token(ctx_, "ghe.test");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->reveal(), FakeForge::kAliceToken);

    auto orgs = adapter_->Org().List(ctx_, {});
    ASSERT_TRUE(orgs) << orgs.error().text();
    ASSERT_EQ(orgs->size(), 1u);
    EXPECT_EQ((*orgs)[0].Name, "wonderland");
    auto org = adapter_->Org().Get(ctx_, "wonderland");
    ASSERT_TRUE(org);
    EXPECT_EQ(org->DisplayName, "Wonderland");

    forge_->ResetLog();
    auto keys = adapter_->SSHKey().List(ctx_);
    ASSERT_TRUE(keys);
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", api("user/keys"), "per_page=100", nullptr}}));
    ASSERT_FALSE(keys->empty());
    auto added =
        adapter_->SSHKey().Add(ctx_, {.Title = "ci", .Key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyForTests"});
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(added->Title, "ci");
    // Takes back the key added above. The forge is shared by the suite, so an additional key would
    // be found by later listings.
    EXPECT_FALSE(adapter_->SSHKey().Delete(ctx_, added->ID));

    forge_->ResetLog();
    auto labels = adapter_->Label().List(ctx_, "alice", "looking-glass");
    ASSERT_TRUE(labels);
    EXPECT_EQ(requests(),
              (std::vector<Req>{{"GET", api("repos/alice/looking-glass/labels"), "per_page=100", nullptr}}));
    auto label = adapter_->Label().Create(ctx_, "alice", "diary", {.Name = "needs tea", .Color = "00ff00"});
    ASSERT_TRUE(label) << label.error().text();
    forge_->ResetLog();
    EXPECT_FALSE(adapter_->Label().Delete(ctx_, "alice", "diary", "needs tea"));
    // The log shows the path with a plain space, so it is recorded decoded. A space cannot stand
    // in a request line, so the label name has to be escaped when it is sent.
    EXPECT_EQ(requests(), (std::vector<Req>{{"DELETE", api("repos/alice/diary/labels/needs tea"), "", nullptr}}));

    auto gist = adapter_->Gist().Create(ctx_, {.Description = "d", .Public = true, .Files = {{"a.txt", "hello"}}});
    ASSERT_TRUE(gist) << gist.error().text();
    ASSERT_EQ(gist->Files.size(), 1u);
    EXPECT_EQ(gist->Files[0].Filename, "a.txt");
    // The file's text was sent, but the record returned by Create does not contain it. Code that
    // needs the content must not take it from this result.
    EXPECT_TRUE(gist->Files[0].Content.empty());
    auto again = adapter_->Gist().Get(ctx_, gist->ID);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Author.Login, "alice");
    EXPECT_FALSE(adapter_->Gist().Delete(ctx_, gist->ID));
}

TEST_F(GitHubAdapterTest, ErrorsCarryTheRequestAndStatus) {
    // An adapter is built without asking the forge, so a wrong token is noticed with the first
    // request and not in newAdapter.
    auto wrong = newAdapter("not-a-valid-token");
    auto pr = wrong->PR().Get(ctx_, "alice", "looking-glass", 4);
    ASSERT_FALSE(pr);
    const std::string text = pr.error().text();
    EXPECT_EQ(text, "GET " + forge_->URL("/api/v3/repos/alice/looking-glass/pulls/4") + ": 401 Bad credentials");
    // Error texts end up on screens and in logs, so the token must not occur in them, not even one
    // the forge refused.
    EXPECT_EQ(text.find("not-a-valid-token"), std::string::npos);
    EXPECT_TRUE(Is<models::ErrAuth>(pr.error()));

    forge_->Fault(500, 1, "/repos/alice/looking-glass/actions/runs");
    auto runs = adapter_->CI().List(ctx_, "alice", "looking-glass", {});
    ASSERT_FALSE(runs);
    // The forge listens on a port chosen at start, so the comparison stops in front of it.
    EXPECT_EQ(runs.error().text().rfind("failed to list workflow runs: GET https://127.0.0.1:", 0), 0u);
    EXPECT_NE(runs.error().text().find(": 500 "), std::string::npos) << runs.error().text();
    // As looks through the text added in front and finds the error of the request. Callers can act
    // on its kind even though another layer has wrapped it.
    const auto* failed = As<APIError>(runs.error());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->Kind, rest::StatusKind::Failed);

    // A stalled server is cut off by the request time-out.
    auto slow = newAdapter(FakeForge::kAliceToken, 1s);
    // The delay is longer than the one second this adapter allows, so the request is given up.
    // Without the time-out the call would simply wait for the answer and succeed late.
    forge_->Fault(0, 1, "/user", 4000);
    auto me = slow->User().Me(ctx_);
    ASSERT_FALSE(me);
    EXPECT_NE(me.error().text().find("/api/v3/user"), std::string::npos) << me.error().text();
}

// A front server that sends the adapter elsewhere: to the forge on another port of the same host
// (its request log shows what arrived there), to plain HTTP, or, through a next-page link, to
// another host name. The token must stay with the front server's origin.
TEST_F(GitHubAdapterTest, RedirectsAndNextLinksKeepTheTokenAtItsOrigin) {
    // Two more servers besides the forge: front speaks HTTPS and gives the redirects, plain speaks
    // HTTP. Each redirect changes one part of the origin, the port or the scheme, and the next
    // link changes the host name, so each part is tested by itself.
    testing::HttpsServer front(*certs_);
    httplib::Server plain;
    std::mutex mu;
    std::vector<std::string> frontSeen;  // "<path>?<query> <Authorization>"
    // Starts with a text no header would have. An empty value at the end then proves that the
    // server was reached without a token, and not that it was never called.
    std::string plainAuth = "(not called)";
    int stolen = 0;
    auto& s = front.server();
    s.Get("/api/v3/users/porthop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(forge_->URL("/api/v3/users/alice"));
    });
    s.Put("/api/v3/repos/alice/diary/topics", [](const httplib::Request&, httplib::Response& res) {
        // The status is given because the default redirect, 302, may be turned into a GET by a
        // client. A 307 demands the same method and body again, which is the case to test here.
        res.set_redirect(forge_->URL("/api/v3/repos/alice/diary/topics"), 307);
    });
    // Port 0 style binding picks a free port, and the number is needed for the redirect registered
    // next. Serving starts later, in the thread below.
    int plainPort = plain.bind_to_any_port("127.0.0.1");
    ASSERT_GT(plainPort, 0);
    s.Get("/api/v3/users/downgrade", [plainPort](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:" + std::to_string(plainPort) + "/api/v3/users/alice");
    });
    plain.Get("/api/v3/users/alice", [&](const httplib::Request& req, httplib::Response& res) {
        // The handlers run on threads of their servers while the test's thread reads the same
        // variables, so both sides take this lock.
        std::lock_guard lock(mu);
        plainAuth = req.get_header_value("Authorization");
        res.set_content(R"({"login": "plain"})", "application/json");
    });
    s.Get(R"(/api/v3/repos/o/(r|loop)/labels)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        frontSeen.push_back(req.path + "?" + req.get_param_value("page") + " " + req.get_header_value("Authorization"));
        if (req.matches[1] == "loop") {
            // The first request carries no page and counts as page 1, so this link leads back to
            // where the reader already is. Following it blindly would never end.
            res.set_header("Link", "<" + front.URL("/api/v3/repos/o/loop/labels?page=1") + ">; rel=\"next\"");
            res.set_content(R"([{"id": 1, "name": "a"}])", "application/json");
        } else if (req.get_param_value("page").empty()) {
            // The link names another host and another path, but a plausible page 2. If the adapter
            // used the address as it is, the request would reach the handler that counts in
            // stolen.
            res.set_header("Link",
                           "<" + front.URL("/stolen/labels?per_page=100&page=2", "localhost") + ">; rel=\"next\"");
            res.set_content(R"([{"id": 1, "name": "a"}])", "application/json");
        } else {
            res.set_content(R"([{"id": 2, "name": "b"}])", "application/json");
        }
    });
    s.Get("/stolen/labels", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu);
        ++stolen;
        res.set_content("[]", "application/json");
    });
    front.Start();
    std::thread plainThread([&plain] { plain.listen_after_bind(); });
    // Stops the plain server however the test ends.
    std::unique_ptr<std::thread, std::function<void(std::thread*)>> stopPlain(&plainThread, [&plain](std::thread* t) {
        // The server has to stop before the join, because the thread returns only when listening
        // ends. The deleter joins but does not delete, since the thread object lives on the stack;
        // without the join its destructor would end the program.
        plain.stop();
        t->join();
    });

    auto a = New("h", front.URL("/api/v3"), Secret(FakeForge::kAliceToken), {.requestTimeout = 20s});
    ASSERT_TRUE(a) << a.error().text();
    // Written out in full, so the check further down shows that the front server still receives
    // the token with each listing request. Dropping it everywhere would pass the other checks but
    // break private repositories.
    const std::string bearer = std::string("Bearer ") + FakeForge::kAliceToken;

    // Same host, another port: another origin, so the forge sees no token.
    auto hopped = (*a)->User().Get(ctx_, "porthop");
    ASSERT_TRUE(hopped) << hopped.error().text();
    EXPECT_EQ(hopped->Login, "alice");
    auto log = forge_->Requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/api/v3/users/alice");
    EXPECT_EQ(log[0]["auth"], "none");

    // A 307 keeps the method and the body, but not the token: the private repository stays hidden
    // and its topics unchanged.
    forge_->ResetLog();
    auto err = (*a)->Repo().SetTopics(ctx_, "alice", "diary", {"stolen"});
    // The 404 comes from the forge, but the text names the address the adapter asked first. The
    // forge answers 404 because a private repository is not admitted to exist without a token.
    EXPECT_EQ(err.text(), "PUT " + front.URL("/api/v3/repos/alice/diary/topics") + ": 404 Not Found");
    log = forge_->Requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["method"], "PUT");
    EXPECT_EQ(log[0]["auth"], "none");
    EXPECT_EQ(json::parse(log[0]["body"].get<std::string>()), (json{{"names", {"stolen"}}}));
    // Uses the fixture's adapter, which talks to the forge directly and with a token. The one
    // behind the front server could not see this repository.
    auto topics = adapter_->Repo().Topics(ctx_, "alice", "diary");
    ASSERT_TRUE(topics) << topics.error().text();
    EXPECT_EQ(std::find(topics->begin(), topics->end(), "stolen"), topics->end());

    // From HTTPS down to plain HTTP: followed, but the token would cross the network in clear
    // text, so it stays behind.
    auto down = (*a)->User().Get(ctx_, "downgrade");
    // The redirect is followed and gives a record, so the rule concerns the token and not the move
    // to plain HTTP as such.
    ASSERT_TRUE(down) << down.error().text();
    EXPECT_EQ(down->Login, "plain");
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(plainAuth, "");
    }

    // A next link to another host: only its page number is taken, the host stays the API's.
    auto labels = (*a)->Label().List(ctx_, "o", "r");
    ASSERT_TRUE(labels) << labels.error().text();
    ASSERT_EQ(labels->size(), 2u);
    EXPECT_EQ((*labels)[1].Name, "b");
    // A next link back to the page just read ends the listing instead of reading it again.
    auto loop = (*a)->Label().List(ctx_, "o", "loop");
    ASSERT_TRUE(loop) << loop.error().text();
    EXPECT_EQ(loop->size(), 1u);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(stolen, 0);
        // The exact list shows three things: both pages of the first listing went to the front
        // server, each carried the token, and the looping listing asked once.
        EXPECT_EQ(frontSeen, (std::vector<std::string>{"/api/v3/repos/o/r/labels? " + bearer,
                                                       "/api/v3/repos/o/r/labels?2 " + bearer,
                                                       "/api/v3/repos/o/loop/labels? " + bearer}));
    }
    forge_->ResetLog();
}

// Issue shapes the API description allows: labels as names or as objects whose members are all
// optional. A member an issue cannot exist without is still required, and its absence names the
// request and the place.
TEST(GitHubIssueShapes, LabelsMayBeNamesAndRequiredMembersNameThePlace) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    // The key is the issue number taken from the path, so each answer belongs to one call below.
    // The first mixes the label forms; the others each have one problem, so one message can be
    // expected for each.
    const std::map<std::string, std::string> answers = {
        {"1", R"({"number": 1, "title": "t", "state": "open",
                  "labels": ["bug", {"name": "ui", "color": "ededed"}, {"id": 7}]})"},
        {"2", R"({"title": "t", "state": "open", "labels": []})"},
        {"3", R"({"number": 3, "title": "t", "state": "open", "milestone": {"title": "m"}})"},
        {"4", R"({"number": 4, "title": "t", "state": "open", "labels": [7]})"},
    };
    server.server().Get(R"(/api/v3/repos/o/r/issues/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(answers.at(req.matches[1]), "application/json");
    });
    server.Start();
    auto a = New("h", server.URL("/api/v3"), Secret("secret-token-123"), {.requestTimeout = 10s});
    ASSERT_TRUE(a) << a.error().text();
    auto ctx = Context::Background().WithTimeout(30s);

    auto issue = (*a)->Issue().Get(ctx, "o", "r", 1);
    ASSERT_TRUE(issue) << issue.error().text();
    // Three labels were sent and two come back: the object with just an id has no name to show and
    // is left out without an error.
    ASSERT_EQ(issue->Labels.size(), 2u);
    EXPECT_EQ(issue->Labels[0].Name, "bug");
    EXPECT_EQ(issue->Labels[1].Name, "ui");
    EXPECT_EQ(issue->Labels[1].Color, "ededed");

    const std::string base = "GET " + server.URL("/api/v3/repos/o/r/issues/");
    // The place is given when the problem lies deeper: "at milestone" for a member of an object,
    // "labels[0]" for an element of a list. A member missing from the issue itself needs no place.
    const std::pair<int64_t, std::string> failures[] = {
        {2, base + "2: unexpected JSON in response: missing field \"number\""},
        {3, base + "3: unexpected JSON in response at milestone: missing field \"number\""},
        {4, base + "4: unexpected JSON in response at labels[0]: expected an object or a string, found number"},
    };
    for (const auto& [number, want] : failures) {
        auto r = (*a)->Issue().Get(ctx, "o", "r", number);
        ASSERT_FALSE(r) << number;
        EXPECT_EQ(r.error().text(), want);
    }
    ::unsetenv("SSL_CERT_FILE");
}

// Answers no forge would give on purpose, served by a small HTTPS server of the test.
TEST(GitHubBadAnswers, FailWithAnErrorNamingTheRequest) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    std::string authOnOtherHost = "(not called)";
    auto& s = server.server();
    s.Get("/api/v3/users/malformed",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"login\": ", "application/json"); });
    // A sign-in page with status 200 looks like a success, so the content type has to be checked
    // before the body is parsed. The message then says what arrived instead of reporting broken
    // JSON.
    s.Get("/api/v3/users/html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>Sign in</body></html>", "text/html");
    });
    s.Get("/api/v3/users/html502", [](const httplib::Request&, httplib::Response& res) {
        res.status = 502;
        res.set_content("<html><body>Bad gateway</body></html>", "text/html");
    });
    s.Get("/api/v3/users/array",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("[1, 2]", "application/json"); });
    s.Get("/api/v3/users/huge", [](const httplib::Request&, httplib::Response& res) {
        // Valid JSON, an empty list filled with spaces, but two bytes longer than the limit
        // because of the brackets. Just the size can be the reason for refusing it.
        res.set_content("[" + std::string(kMaxJSONBody, ' ') + "]", "application/json");
    });
    s.Get("/api/v3/repos/o/r/issues", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"message\": \"not a list\"}", "application/json");
    });
    s.Get("/api/v3/users/empty",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/json"); });
    s.Get("/api/v3/users/null",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("null", "application/json"); });
    s.Get("/api/v3/users/nested", [](const httplib::Request&, httplib::Response& res) {
        // The brackets are balanced, so this is valid JSON nested 100000 levels deep. A reader
        // that calls itself for each level could use up the stack; the test wants an ordinary
        // error.
        res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
    });
    s.Get("/api/v3/users/notjson", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("login=alice", "text/plain; charset=utf-8");
    });
    s.Get("/api/v3/users/text401", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        // One MiB of text in an error answer. The message falls back to the name of the status,
        // and the length check below would catch the body being copied into it.
        res.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    // Content-Length promises 100 bytes; the server hangs up after 15.
    s.Get("/api/v3/users/truncated", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("{\"login\": \"hal", 15);
                return true;
            }
            // Returning false makes the server give up the response and close the connection, so
            // the client sees the end before the promised length.
            return false;
        });
    });
    // The headers and the start of the body come at once, the rest never.
    s.Get("/api/v3/users/stalled", [&server](const httplib::Request&, httplib::Response& res) {
        // A chunked answer has no length, and without done() the client cannot know that it is
        // over. The headers have already arrived, so the time-out must also cover reading the
        // body, not just waiting for the answer.
        res.set_chunked_content_provider("application/json", [&server](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("{\"login\": ", 10);
                return true;
            }
            server.Sleep(std::chrono::milliseconds(5000));
            sink.done();
            return true;
        });
    });
    s.Get("/api/v3/users/slow", [&server](const httplib::Request&, httplib::Response& res) {
        server.Sleep(std::chrono::milliseconds(5000));
        res.set_content("{}", "application/json");
    });
    s.Get("/api/v3/users/elsewhere", [&server](const httplib::Request&, httplib::Response& res) {
        // The same server under the name localhost, which counts as another host than the address
        // in the adapter's base.
        res.set_redirect(server.URL("/landing", "localhost"));
    });
    s.Get("/landing", [&authOnOtherHost](const httplib::Request& req, httplib::Response& res) {
        authOnOtherHost = req.get_header_value("Authorization");
        res.set_content("{\"login\": \"moved\"}", "application/json");
    });
    server.Start();

    // One second keeps the two stalling cases short, as their handlers wait for 5000 milliseconds.
    // The other answers come at once and are not affected.
    auto a = New("h", server.URL("/api/v3"), Secret("secret-token-123"), {.requestTimeout = 1s});
    ASSERT_TRUE(a) << a.error().text();
    auto ctx = Context::Background().WithTimeout(30s);
    struct Case {
        std::string login, wantPrefix, wantPart;
    };
    const std::string base = server.URL("/api/v3/users/");
    // The texts have two forms. "GET address:" stands before an answer that was received and
    // judged, while "Get" with the address in quotes stands before a transfer that failed, as with
    // slow, truncated and stalled. No handler exists for "missing", so the server itself answers
    // 404.
    const Case cases[] = {
        {"malformed", "GET " + base + "malformed: invalid JSON in response", ""},
        {"html", "GET " + base + "html: unexpected content type \"text/html", "status 200"},
        {"html502", "GET " + base + "html502: 502 Bad Gateway", ""},
        {"array", "GET " + base + "array: expected a JSON object", ""},
        {"slow", "Get \"" + base + "slow\"", ""},
        {"missing", "GET " + base + "missing: 404 Not Found", ""},
        {"empty", "GET " + base + "empty: expected a JSON object in response", ""},
        {"null", "GET " + base + "null: expected a JSON object in response", ""},
        {"nested", "GET " + base + "nested: expected a JSON object in response", ""},
        {"notjson", "GET " + base + "notjson: unexpected content type \"text/plain; charset=utf-8\" (status 200)", ""},
        {"text401", "GET " + base + "text401: 401 Unauthorized", ""},
        {"truncated", "Get \"" + base + "truncated\": unexpected EOF", ""},
        {"stalled",
         "Get \"" + base +
             "stalled\": context deadline exceeded (Client.Timeout or context cancellation while reading body)",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        auto u = (*a)->User().Get(ctx, c.login);
        ASSERT_FALSE(u);
        const std::string text = u.error().text();
        EXPECT_EQ(text.rfind(c.wantPrefix, 0), 0u) << text;
        // An empty wantPart is found at position 0 of each text, so rows without a second part
        // pass this check.
        EXPECT_NE(text.find(c.wantPart), std::string::npos) << text;
        EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
        EXPECT_LT(text.size(), 400u) << "a page of the answer in the message";
    }
    // The transfer stops once the body passes the limit (reading 32 MiB under the sanitizers
    // takes longer than the 1 s above).
    auto patient = New("h", server.URL("/api/v3"), Secret("secret-token-123"), {.requestTimeout = 60s});
    // A longer request time-out for this one transfer. ctx still ends it 30 seconds after its
    // creation, so the time spent in the cases above counts as well.
    ASSERT_TRUE(patient);
    auto huge = (*patient)->User().Get(ctx, "huge");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "Get \"" + base + "huge\": response body too large (more than 33554432 bytes)");

    auto list = (*a)->Issue().List(ctx, "o", "r", {});
    ASSERT_FALSE(list);
    // A list call that receives an object has to fail. Returning no issues would look like an
    // empty repository.
    EXPECT_NE(list.error().text().find("expected a JSON array"), std::string::npos) << list.error().text();

    // A redirect to another host is followed without the token.
    auto moved = (*a)->User().Get(ctx, "elsewhere");
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(moved->Login, "moved");
    // The handler replaced the starting text, so the empty value shows that the second host was
    // called and saw no token.
    EXPECT_EQ(authOnOtherHost, "");
    server.Stop();
    ::unsetenv("SSL_CERT_FILE");
}

// Logs live behind a signed address the forge redirects to: plain HTTP to a host that is not
// loopback is refused before anything is resolved or sent, and the signature stays out of the
// message.
TEST(GitHubLogs, NeverDownloadedOverPlainHTTP) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    auto& s = server.server();
    s.Get("/api/v3/repos/o/r/actions/runs/1/logs", [](const httplib::Request&, httplib::Response& res) {
        // The .example domain is reserved and has no such host. A different error, about resolving
        // the name, would show that the adapter tried to connect before it checked the scheme.
        res.set_redirect("http://logs.example/runs/1.zip?X-Amz-Signature=s3cr3t-signature");
    });
    s.Get("/api/v3/repos/o/r/actions/jobs/2/logs", [](const httplib::Request&, httplib::Response& res) {
        // Port, query and fragment together: the message below keeps the port, which helps to
        // recognise the host, and drops everything from the question mark on, where the signature
        // is.
        res.set_redirect("http://logs.example:8080/jobs/2.txt?sig=s3cr3t-signature#top");
    });
    server.Start();
    auto a = New("h", server.URL("/api/v3"), Secret("secret-token-123"), {.requestTimeout = 10s});
    ASSERT_TRUE(a) << a.error().text();
    auto ctx = Context::Background().WithTimeout(30s);
    // Both the run's archive and the single job's log must give this same text, so the rule
    // applies to either way of fetching logs.
    const std::string refused =
        "refusing to download over plain HTTP from a host that is not loopback; the address must start with https://";

    auto run = (*a)->CI().Logs(ctx, "o", "r", 1);
    ASSERT_FALSE(run);
    // Getting the address worked, so the text speaks of the download, and it names the refused
    // address instead of the API's.
    EXPECT_EQ(run.error().text(), "failed to download logs: Get \"http://logs.example/runs/1.zip\": " + refused);
    auto job = (*a)->CI().JobLogs(ctx, "o", "r", 2);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().text(), "failed to download logs: Get \"http://logs.example:8080/jobs/2.txt\": " + refused);
    server.Stop();
    ::unsetenv("SSL_CERT_FILE");
}

// Answers that parse but do not hold what a record needs, and hostile JSON: an error naming the
// request, never rows of zero values and never a crash.
TEST(GitHubBadAnswers, MalformedDataNeverBecomesRecords) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    // A piece without braces that is put into the objects below. It supplies the other required
    // members, so each of those bodies has just the one problem it is named for.
    const std::string ok = R"("title": "t", "state": "open")";
    // The key is the repository name in the path. "bignumber" holds 2 to the power of 64, one more
    // than the largest unsigned 64-bit integer, and must not wrap around to 0. "utf8" contains a
    // single byte 0xE9, which is not valid UTF-8 in front of a quote. "truncated" breaks off after
    // one complete record, and that record must not be returned either.
    const std::map<std::string, std::string> bodies = {
        {"shapes", R"([[], [1], "x", null, 42])"},
        {"numbers", "[1, 2, 3]"},
        {"textnumber", R"([{"number": "4", )" + ok + "}]"},
        {"bignumber", R"([{"number": 18446744073709551616, )" + ok + "}]"},
        {"nolabel", R"([{"number": 1, "labels": [null], )" + ok + "}]"},
        {"notitle", R"([{"number": 1, "state": "open"}])"},
        {"utf8", "[{\"number\": 1, \"title\": \"caf\xe9\", \"state\": \"open\"}]"},
        {"deep", R"([{"number": 1, )" + ok + R"(, "labels": )" + std::string(100000, '[') + std::string(100000, ']') +
                     "}]"},
        {"truncated", R"([{"number": 1, )" + ok + "}, {"},
        {"empty", ""},
        // Optional fields of another type count as absent; a repeated key's last value wins.
        {"loose", R"([{"number": 1, "number": 2, "user": "alice", "labels": {}, "created_at": 5, "milestone": [],
                      "body": 7, )" + ok + "}]"},
    };
    auto& s = server.server();
    // One route serves both listings, so the same body can be read as issues or as pull requests.
    s.Get(R"(/api/v3/repos/o/(\w+)/(issues|pulls))", [&bodies](const httplib::Request& req, httplib::Response& res) {
        res.set_content(bodies.at(req.matches[1]), "application/json; charset=utf-8");
    });
    server.Start();

    auto a = New("h", server.URL("/api/v3"), Secret("secret-token-123"), {.requestTimeout = 10s});
    ASSERT_TRUE(a) << a.error().text();
    auto ctx = Context::Background().WithTimeout(30s);
    struct Case {
        std::string repo, want;
    };
    // One bad element makes the whole listing fail, and the index tells which one it was. The
    // repository "loose" is not in this table because it is expected to succeed.
    const Case cases[] = {
        {"shapes", "unexpected JSON in response at [0]: expected an object, found array"},
        {"numbers", "unexpected JSON in response at [0]: expected an object, found number"},
        {"textnumber", "unexpected JSON in response at [0].number: expected an integer, found string"},
        {"bignumber", "unexpected JSON in response at [0].number: expected an integer, found number"},
        {"nolabel", "unexpected JSON in response at [0].labels[0]: expected an object or a string, found null"},
        {"notitle", "unexpected JSON in response at [0]: missing field \"title\""},
        {"utf8", "invalid JSON in response: "},
        {"deep", "unexpected JSON in response at [0].labels[0]: expected an object or a string, found array"},
        {"truncated", "invalid JSON in response: "},
        {"empty", "expected a JSON array in response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo);
        auto list = (*a)->Issue().List(ctx, "o", c.repo, {});
        // The message after the assertion is evaluated only when it fails, that is when list holds
        // a value, so calling size() on it is valid there.
        ASSERT_FALSE(list) << list->size() << " issues";
        const std::string text = list.error().text();
        const std::string prefix = "GET " + server.URL("/api/v3/repos/o/" + c.repo + "/issues") + ": ";
        // Compared from the start of the text but not to its end, because the reader's own
        // description of the broken JSON may follow.
        EXPECT_EQ(text.rfind(prefix + c.want, 0), 0u) << text;
        EXPECT_LT(text.size(), 400u);
    }
    auto prs = (*a)->PR().List(ctx, "o", "empty", {});
    ASSERT_FALSE(prs);
    // Pull requests ask for open ones by default and so have a query, which the error shows. Issue
    // listings without options have none, as the prefix built above expects.
    EXPECT_NE(prs.error().text().find("/repos/o/empty/pulls?state=open: expected a JSON array in response"),
              std::string::npos)
        << prs.error().text();

    auto loose = (*a)->Issue().List(ctx, "o", "loose", {});
    ASSERT_TRUE(loose) << loose.error().text();
    ASSERT_EQ(loose->size(), 1u);
    // The number is given twice, 1 and then 2, and the later one counts. The checks that follow
    // show the other side of the rule: an optional member of the wrong type leaves its field at
    // the default, while the required number of "textnumber" above fails.
    EXPECT_EQ((*loose)[0].Number, 2);
    EXPECT_EQ((*loose)[0].Author, models::User{});
    EXPECT_TRUE((*loose)[0].Labels.empty());
    EXPECT_TRUE((*loose)[0].CreatedAt.IsZero());
    EXPECT_FALSE((*loose)[0].Milestone);
    EXPECT_EQ((*loose)[0].Body, "");
    server.Stop();
    ::unsetenv("SSL_CERT_FILE");
}

TEST(GitHubFactory, RegistersGitHub) {
    // Looks the adapter up by name, as a program does that knows the kind just from its settings.
    // This fails if the GitHub adapter is not registered.
    auto def = LookupAdapterDefinition("github");
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->displayName, "GitHub");
    auto p = NewAdapter("github", "", "", Secret("t"));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ((*p)->Type(), "github");
    EXPECT_EQ((*p)->Host(), "github.com");
    EXPECT_EQ((*p)->Capabilities(), service::CapabilitiesFor("github"));
    // The address is checked during construction, so a wrong setting shows up here and not with
    // the first request.
    auto bad = NewAdapter("github", "h", "::bad", Secret("t"));
    EXPECT_FALSE(bad);
}

// Listings longer than one page: a forge of 160 more pull requests. Pull requests were listed one
// page at most (100), comments one page of 30.
TEST(GitHubPaging, ListsFollowTheNextLinkUpToTheLimit) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    // A forge of its own, because 160 more pull requests would change the counts and page numbers
    // that the fixture's tests expect.
    FakeForge forge(certs, {.extraArgs = {"--generate-pulls", "160"}});
    auto a = New("ghe.test", forge.EnterpriseURL(), Secret(FakeForge::kAliceToken), {.requestTimeout = 20s});
    ASSERT_TRUE(a) << a.error().text();
    Context ctx = Context::Background().WithTimeout(60s);
    // The limits lie around the page size of 100: 150 needs a second page and must be cut in the
    // middle of it, 30 fits into one smaller page, and 101 takes a single record from the second.
    for (int64_t limit : {150, 30, 101}) {
        SCOPED_TRACE(limit);
        auto pulls = (*a)->PR().List(ctx, "alice", "looking-glass", {.Limit = limit});
        ASSERT_TRUE(pulls) << pulls.error().text();
        EXPECT_EQ(static_cast<int64_t>(pulls->size()), limit);
    }
    auto all = (*a)->PR().List(ctx, "alice", "looking-glass", {.Limit = 1000});
    ASSERT_TRUE(all) << all.error().text();
    // The limit of 1000 is larger than what exists, so the end of the pages stops the listing.
    // There are more than the generated 160, since the forge has pull requests of its own.
    ASSERT_GT(all->size(), 160u);

    // The first of the list is a generated pull request without comments, so the number of
    // comments below is exactly the number written here.
    const int64_t number = all->front().Number;
    for (int i = 0; i < 41; ++i) {
        // 41 comments do not fit on a default page of 30, so a listing that neither asks for
        // larger pages nor follows them would come back short.
        ASSERT_TRUE((*a)->PR().AddComment(ctx, "alice", "looking-glass", number, "comment " + std::to_string(i + 1)));
    }
    auto comments = (*a)->PR().Comments(ctx, "alice", "looking-glass", number);
    ASSERT_TRUE(comments) << comments.error().text();
    ASSERT_EQ(comments->size(), 41u);
    // Comments are listed oldest first, so the last one written stands at the end. A listing cut
    // after 30 would end with "comment 30".
    EXPECT_EQ(comments->back().Body, "comment 41");
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace zil::adapter::github
