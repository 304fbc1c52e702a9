/*
 * Runs the GitLab adapter against a local HTTPS forge and checks both what the caller gets back
 * and the exact requests sent. The larger tests are tables of cases: a step drives the adapter,
 * then the logged requests are compared with the expected method, path, query and JSON body. One
 * forge serves the whole fixture suite, so records made by one case are there for the next and the
 * order of cases matters. The tests at the end use a bare HTTPS server with hand-written answers
 * instead, for replies a well-behaved forge would not give.
 */
#include "adapter/gitlab/adapter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/factory.hpp"
#include "models/domain_errors.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/request_table.hpp"
#include "support/https_server.hpp"
#include "util/context.hpp"
#include "util/secret.hpp"

namespace zil::adapter::gitlab {
namespace {

using nlohmann::json;
using testing::FakeForge;
using testing::Req;
using testing::TestCerts;
using namespace std::chrono_literals;


// The GitLab kind of the forge (250 generated issues on alice/looking-glass for paging), a nested
// group wonderland/tarts with the project oven.js, and an adapter with alice's token whose retries
// do not wait.
class GitLabAdapterTest : public ::testing::Test {
protected:
    // Builds the state shared by the suite. The ASSERT macros return from this function at the
    // first failure, so the project is not attempted when the group could not be made.
    static void SetUpTestSuite() {
        // The certificates come first: the forge is started with them, and SSL_CERT_FILE, which
        // OpenSSL reads for its default trust store, must name their CA file before the adapter
        // opens its first TLS connection.
        certs_ = new TestCerts();
        ::setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        // The 250 generated issues are chosen against the page size of 100 that the paging test
        // expects: they need three pages without a limit, and more than one page for a limit of
        // 200.
        forge_ = new FakeForge(*certs_, {.kind = "gitlab", .extraArgs = {"--generate-issues", "250"}});
        // A plain HTTP client prepares the nested group, so the setup does not lean on the adapter
        // that the tests are meant to judge.
        httplib::SSLClient c("127.0.0.1", forge_->port());
        c.set_ca_cert_path(certs_->caFile().c_str());
        c.enable_server_certificate_verification(true);
        httplib::Headers auth{{"PRIVATE-TOKEN", FakeForge::kAliceToken}};
        // The group must exist before the project, because the project names its namespace by the
        // path wonderland/tarts, which this request brings into being under the parent group 2001.
        auto group = c.Post("/api/v4/groups", auth, R"({"name":"Tarts","path":"tarts","parent_id":2001})",
                            "application/json");
        // The result is tested before its status is read: httplib gives an empty result when no
        // answer arrived, and following it then would be undefined.
        ASSERT_TRUE(group && group->status == 201) << (group ? group->body : "no answer");
        auto proj = c.Post("/api/v4/projects", auth,
                           R"({"name":"oven.js","namespace_id":"wonderland/tarts","visibility":"public"})",
                           "application/json");
        ASSERT_TRUE(proj && proj->status == 201) << (proj ? proj->body : "no answer");
    }
    // Takes things down in the reverse order of their making, so the certificates outlive the
    // forge that was started with them.
    static void TearDownTestSuite() {
        delete forge_;
        delete certs_;
        ::unsetenv("SSL_CERT_FILE");
    }
    // Clears the two things that would leak from one test into the next: logged requests, which
    // would spoil the comparison with a table, and faults that were set but not used up. Records
    // created on the forge are not cleared here, which is why some later expectations are lower
    // bounds or depend on case order.
    void SetUp() override {
        forge_->ResetLog();
        forge_->ResetFaults();
        adapter_ = newAdapter(FakeForge::kAliceToken);
    }
    void TearDown() override { requests(); }

    // Builds an adapter for the shared forge with the given token. EXPECT is used because ASSERT
    // cannot return from a function with a result; on failure the test is marked failed and the
    // caller gets a null pointer. The empty sleep function takes the waiting out of retries but
    // leaves their number as it is.
    static std::shared_ptr<Adapter> newAdapter(const char* token) {
        auto a = New("127.0.0.1", forge_->URL(""), Secret(token),
                     {.requestTimeout = 20s, .retry = {.sleep = [](Duration) {}}});
        EXPECT_TRUE(a) << a.error().text();
        return a ? *a : nullptr;
    }

    // The API requests logged since the last reset (paths as sent, escapes kept).
    static std::vector<Req> requests() { return testing::LoggedRequests(*forge_); }

    // The leading slash belongs here, so callers pass paths without one; api("users") gives
    // /api/v4/users.
    static std::string api(const std::string& path) { return "/api/v4/" + path; }

    // GoogleTest makes a new fixture object for each test, so the 60 seconds start afresh with
    // each one and cover all its cases together.
    Context ctx_ = Context::Background().WithTimeout(60s);
    std::shared_ptr<Adapter> adapter_;
    // Static because they are shared by the fixture objects of all tests in the suite;
    // SetUpTestSuite fills them and TearDownTestSuite deletes them.
    static TestCerts* certs_;
    static FakeForge* forge_;
};

TestCerts* GitLabAdapterTest::certs_ = nullptr;
FakeForge* GitLabAdapterTest::forge_ = nullptr;

using Step = std::function<std::string(Adapter&, const Context&)>;  // "" on success, else the error text
using OpCase = testing::OpCase<Adapter>;

// The id of the record a case created, for its wantAfter.
int64_t gCreated = 0;

// Reduces records to the one text worth comparing, picked at compile time: Login where the type
// has such a member, otherwise Name. The order of the input is kept, so comparing the result with
// a vector also checks the order of the records.
template <class T>
std::vector<std::string> names(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        if constexpr (requires { i.Login; }) {
            out.push_back(i.Login);
        } else {
            out.push_back(i.Name);
        }
    }
    return out;
}

// GitLab takes a project's full path as a single path segment, so the slash between owner and name
// is written as %2F. The log keeps escapes as sent, so expected paths must carry them too.
const std::string kLG = "projects/alice%2Flooking-glass";

// Each case holds a title, a step and the requests it should cause, written as method, path, query
// and body, with nullptr where no body is expected. The step returns an empty string on success.
// Cases share merge requests 4 and 3 on the forge, so a change made by one is visible to those
// after it.
TEST_F(GitLabAdapterTest, MergeRequestOperations) {
    const std::string mrs = api(kLG + "/merge_requests");
    // The forge's port differs from run to run, and it is part of the web addresses in its
    // records, so the expected address has to be put together at run time.
    const std::string port = std::to_string(forge_->port());
    const std::vector<OpCase> cases = {
        {"List maps open to opened and fills the web address",
         [&](Adapter& a, const Context& ctx) -> std::string {
             // The state is translated in both directions: the caller's open goes out as
             // state=opened, and the answers must come back as open again.
             auto r = a.PR().List(ctx, "alice", "looking-glass", {.State = "open", .Limit = 30});
             EXPECT_OK(r);
             std::set<int64_t> numbers;
             for (const auto& pr : *r) {
                 EXPECT_EQ(pr.State, "open");
                 EXPECT_EQ(pr.URL, "https://127.0.0.1:" + port + "/alice/looking-glass/-/merge_requests/" +
                                       std::to_string(pr.Number));
                 numbers.insert(pr.Number);
             }
             // A set, since this case is about which merge requests are found and not about their
             // order.
             EXPECT_EQ(numbers, (std::set<int64_t>{4, 8}));
             return "";
         },
         {{"GET", mrs, "per_page=30&state=opened", nullptr}}},
        {"List sends the filters and the order under GitLab's names",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Three filters and two order fields change their names on the way: Author becomes
             // author_username, BaseBranch target_branch, Limit per_page, SortBy order_by and
             // SortDir sort. An explicit Page of 1 is sent as well, whereas the listing above,
             // which gives none, has no page in its query.
             auto r = a.PR().List(ctx, "alice", "looking-glass",
                                  {.State = "merged", .Author = "alice", .BaseBranch = "main", .Search = "pagination",
                                   .Limit = 5, .Page = 1, .SortBy = "updated_at", .SortDir = "asc"});
             EXPECT_OK(r);
             // The size is required before front() is called, because front() of an empty vector
             // is undefined.
             REQUIRE(r->size() == 1u);
             EXPECT_EQ(r->front().Number, 5);
             return "";
         },
         {{"GET", mrs,
           "per_page=5&page=1&state=merged&author_username=alice&target_branch=main&search=pagination&order_by="
           "updated_at&sort=asc",
           nullptr}}},
        {"Get converts a merged one",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 5);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "merged");
             // An optional must be known to hold a value before it is dereferenced on the next
             // line; a plain EXPECT would carry on into undefined behaviour.
             REQUIRE(r->MergedAt.has_value());
             EXPECT_EQ(FormatRFC3339(*r->MergedAt), "2024-03-10T15:00:00Z");
             EXPECT_EQ(r->SourceBranch, "pagination");
             EXPECT_EQ(r->TargetBranch, "main");
             EXPECT_EQ(r->Author.Login, "alice");
             EXPECT_EQ(names(r->Labels), std::vector<std::string>{"enhancement"});
             // Labels arrive on a merge request by name only, so the colour stays empty here;
             // callers that need colours have to list the labels themselves.
             EXPECT_TRUE(r->Labels[0].Color.empty());
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v1.0");
             // The milestone's number within its project is 1, which is not its id: the Create
             // case below finds the same v1.0 and sends it as milestone_id 5001.
             EXPECT_EQ(r->Milestone->Number, 1);
             EXPECT_EQ(r->Platform, "gitlab");
             return "";
         },
         {{"GET", mrs + "/5", "", nullptr}}},
        {"Get converts an open draft with its detailed merge status",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 8);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "open");
             EXPECT_TRUE(r->IsDraft);
             // GitLab's own word for the merge status is passed on unchanged and not translated
             // into a common set of values.
             EXPECT_EQ(r->MergeableState, "draft_status");
             return "";
         },
         {{"GET", mrs + "/8", "", nullptr}}},
        {"Diff is built from the changes",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Diff(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             // Only the beginning is compared: the two file header lines, with their a/ and b/
             // prefixes, must stand directly before the first hunk to make a patch that tools can
             // read.
             EXPECT_TRUE(r->starts_with("--- a/src/config.cpp\n+++ b/src/config.cpp\n@@")) << *r;
             return "";
         },
         {{"GET", mrs + "/4/changes", "", nullptr}}},
        {"Comments are the notes, oldest first",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The order is asked for in the query, created_at ascending, because GitLab lists
             // notes newest first by default.
             auto r = a.PR().Comments(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             REQUIRE(r->size() == 1u);
             EXPECT_EQ(r->front().Author.Login, "alice");
             EXPECT_FALSE(r->front().IsSystem);
             return "";
         },
         {{"GET", mrs + "/4/notes", "per_page=100&order_by=created_at&sort=asc", nullptr}}},
        {"Create sends draft, labels, assignees, reviewers and milestone, names resolved first",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Names cannot be sent as they are: GitLab wants numeric ids for people and
             // milestones. So the table expects three lookups before the POST, in the order
             // assignees, reviewers, milestone: bob becomes 1002, alice 1001 and v1.0 becomes
             // 5001. Labels need no lookup and travel as one comma-separated string.
             auto r = a.PR().Create(ctx, "alice", "looking-glass",
                                    {.Title = "Dark theme",
                                     .Body = "Easier on the eyes.",
                                     .SourceBranch = "dark-theme",
                                     .TargetBranch = "main",
                                     .IsDraft = true,
                                     .Labels = {"enhancement", "documentation"},
                                     .Assignees = {"bob"},
                                     .Reviewers = {"alice"},
                                     .Milestone = "v1.0"});
             EXPECT_OK(r);
             // A draft is marked by the title alone: IsDraft puts "Draft: " in front of it and no
             // separate field is sent. The returned title keeps that prefix, and IsDraft is true
             // again after conversion.
             EXPECT_EQ(r->Title, "Draft: Dark theme");
             EXPECT_TRUE(r->IsDraft);
             EXPECT_EQ(names(r->Labels), (std::vector<std::string>{"enhancement", "documentation"}));
             EXPECT_EQ(names(r->Assignees), std::vector<std::string>{"bob"});
             EXPECT_EQ(names(r->Reviewers), std::vector<std::string>{"alice"});
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v1.0");
             EXPECT_TRUE(r->URL.ends_with("/alice/looking-glass/-/merge_requests/" + std::to_string(r->Number)));
             return "";
         },
         {{"GET", api("users"), "username=bob", nullptr},
          {"GET", api("users"), "username=alice", nullptr},
          {"GET", api(kLG + "/milestones"), "title=v1.0&per_page=100", nullptr},
          {"POST", mrs, "",
           json{{"title", "Draft: Dark theme"},
                {"description", "Easier on the eyes."},
                {"source_branch", "dark-theme"},
                {"target_branch", "main"},
                {"labels", "enhancement,documentation"},
                {"assignee_ids", {1002}},
                {"reviewer_ids", {1001}},
                {"milestone_id", 5001}}}}},
        {"Create with an unknown name fails before anything is created",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The table for this case has no POST, which is the point: a name that cannot be
             // resolved ends the call while nothing has been created yet, so no half-filled merge
             // request is left on the forge.
             auto r = a.PR().Create(ctx, "alice", "looking-glass",
                                    {.Title = "X", .SourceBranch = "x", .TargetBranch = "main", .Assignees = {"nobody"}});
             REQUIRE(!r);
             EXPECT_EQ(r.error().text(), "user not found: nobody");
             // With no assignees or reviewers given there is nothing to look up among the users,
             // so the second attempt goes straight to the milestones.
             auto m = a.PR().Create(ctx, "alice", "looking-glass",
                                    {.Title = "X", .SourceBranch = "x", .TargetBranch = "main", .Milestone = "v9"});
             REQUIRE(!m);
             EXPECT_EQ(m.error().text(), "milestone not found: v9");
             return "";
         },
         {{"GET", api("users"), "username=nobody", nullptr},
          {"GET", api(kLG + "/milestones"), "title=v9&per_page=100", nullptr}}},
        {"Update sends title and description even when empty",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The empty body goes out as an empty description, which clears the text on the
             // forge. A caller who wants to change only the title must therefore pass the current
             // body along.
             auto r = a.PR().Update(ctx, "alice", "looking-glass", 4, {.Title = "Handle an empty config", .Body = ""});
             EXPECT_OK(r);
             EXPECT_EQ(r->Title, "Handle an empty config");
             return "";
         },
         {{"PUT", mrs + "/4", "", json{{"title", "Handle an empty config"}, {"description", ""}}}}},
        {"Close, Reopen, RequestReview and AddComment",
         [](Adapter& a, const Context& ctx) -> std::string {
             // These calls return an error value and not a result; its text is empty on success,
             // so comparing with "" both checks the call and prints the message when it fails.
             EXPECT_EQ(a.PR().Close(ctx, "alice", "looking-glass", 4).text(), "");
             EXPECT_EQ(a.PR().Reopen(ctx, "alice", "looking-glass", 4).text(), "");
             // The reviewer is resolved to an id first and then sent as the complete reviewer_ids
             // list in a PUT on the merge request.
             EXPECT_EQ(a.PR().RequestReview(ctx, "alice", "looking-glass", 4, {"bob"}).text(), "");
             auto c = a.PR().AddComment(ctx, "alice", "looking-glass", 4, "Rebased.");
             EXPECT_OK(c);
             EXPECT_EQ(c->Body, "Rebased.");
             // Closing and reopening left GitLab's own notes.
             auto notes = a.PR().Comments(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(notes);
             // Only the notes GitLab wrote by itself are collected, which leaves out the comment
             // added above and the one that was there before. As notes come oldest first, closing
             // has to appear before reopening.
             std::vector<std::string> system;
             for (const auto& n : *notes) {
                 if (n.IsSystem) {
                     system.push_back(n.Body);
                 }
             }
             EXPECT_EQ(system, (std::vector<std::string>{"closed", "reopened"}));
             return "";
         },
         {{"PUT", mrs + "/4", "", json{{"state_event", "close"}}},
          {"PUT", mrs + "/4", "", json{{"state_event", "reopen"}}},
          {"GET", api("users"), "username=bob", nullptr},
          {"PUT", mrs + "/4", "", json{{"reviewer_ids", {1002}}}},
          {"POST", mrs + "/4/notes", "", json{{"body", "Rebased."}}},
          {"GET", mrs + "/4/notes", "per_page=100&order_by=created_at&sort=asc", nullptr}}},
        {"Merge --rebase is refused without a request",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The empty request table shows that the refusal happens in the adapter, before any
             // request; the merge request is still open for the squash case that follows.
             auto err = a.PR().Merge(ctx, "wonderland", "teaparty", 3, {.Method = "rebase"});
             EXPECT_NE(err.text().find("GitLab does not support rebase merges in one step"), std::string::npos)
                 << err.text();
             return "";
         },
         {}},
        {"Merge --squash sends squash, the message and the branch removal",
         [](Adapter& a, const Context& ctx) -> std::string {
             // One CommitMessage fills two fields, merge_commit_message and squash_commit_message,
             // since a squash merge may write both commits. DeleteBranch becomes
             // should_remove_source_branch.
             EXPECT_EQ(a.PR()
                           .Merge(ctx, "wonderland", "teaparty", 3,
                                  {.Method = "squash", .CommitMessage = "Fix the clock", .DeleteBranch = true})
                           .text(),
                       "");
             // Reads the merge request again to see the merge in the forge's own state and not
             // just in the absence of an error. It stays merged for the rest of the suite.
             auto pr = a.PR().Get(ctx, "wonderland", "teaparty", 3);
             EXPECT_OK(pr);
             EXPECT_EQ(pr->State, "merged");
             return "";
         },
         {{"PUT", api("projects/wonderland%2Fteaparty/merge_requests/3/merge"), "",
           json{{"merge_commit_message", "Fix the clock"},
                {"squash", true},
                {"squash_commit_message", "Fix the clock"},
                {"should_remove_source_branch", true}}},
          {"GET", api("projects/wonderland%2Fteaparty/merge_requests/3"), "", nullptr}}},
    };
    // The steps capture locals of this test by reference, which holds because the table is run
    // here, before those locals go out of scope.
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

// Follows the same scheme as the merge requests. Issue 6 is changed and read back within one case,
// and the issue created here remains on the forge, so the paging test cannot count on an exact
// total.
TEST_F(GitLabAdapterTest, IssueOperations) {
    const std::string issues = api(kLG + "/issues");
    const std::vector<OpCase> cases = {
        {"List maps open to opened and sends the filters",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The three filters leave exactly one issue. Labels and assignee go out as names
             // here, unlike in Create, where the assignee must be an id.
             auto r = a.Issue().List(ctx, "alice", "looking-glass",
                                     {.State = "open", .Assignee = "alice", .Labels = {"bug"}, .Limit = 10});
             EXPECT_OK(r);
             REQUIRE(r->size() == 1u);
             const auto& i = r->front();
             EXPECT_EQ(i.Number, 1);
             EXPECT_EQ(i.State, "open");
             EXPECT_EQ(names(i.Labels), std::vector<std::string>{"bug"});
             EXPECT_EQ(names(i.Assignees), std::vector<std::string>{"alice"});
             REQUIRE(i.Milestone.has_value());
             EXPECT_EQ(i.Milestone->Title, "v1.0");
             EXPECT_TRUE(i.URL.ends_with("/alice/looking-glass/-/issues/1"));
             EXPECT_EQ(i.Platform, "gitlab");
             return "";
         },
         {{"GET", issues, "per_page=10&state=opened&labels=bug&assignee_username=alice", nullptr}}},
        {"Get of a closed issue keeps its closing time",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Get(ctx, "alice", "looking-glass", 3);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "closed");
             // Only the presence of the time is checked, so the test does not depend on the
             // forge's sample date.
             EXPECT_TRUE(r->ClosedAt.has_value());
             return "";
         },
         {{"GET", issues + "/3", "", nullptr}}},
        {"Create sends labels, assignees and the milestone",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The lookups come first again: bob gives 1002 and v0.9 gives 5002. Both must be done
             // before the POST, which carries the ids.
             auto r = a.Issue().Create(ctx, "alice", "looking-glass",
                                       {.Title = "Mirror cracks", .Body = "Seven years.", .Labels = {"bug"},
                                        .Assignees = {"bob"}, .Milestone = "v0.9"});
             EXPECT_OK(r);
             EXPECT_EQ(names(r->Assignees), std::vector<std::string>{"bob"});
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v0.9");
             return "";
         },
         {{"GET", api("users"), "username=bob", nullptr},
          {"GET", api(kLG + "/milestones"), "title=v0.9&per_page=100", nullptr},
          {"POST", issues, "",
           json{{"title", "Mirror cracks"},
                {"description", "Seven years."},
                {"labels", "bug"},
                {"assignee_ids", {1002}},
                {"milestone_id", 5002}}}}},
        {"SetLabels replaces, SetAssignees by id, Close and Reopen by state event",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The whole label list is sent as one comma-separated string that replaces the old
             // one. Spaces inside a name are kept, so the body reads "bug,good first issue".
             EXPECT_EQ(a.Issue().SetLabels(ctx, "alice", "looking-glass", 6, {"bug", "good first issue"}).text(), "");
             // Each name costs one lookup, and the ids are sent in the order the names were given:
             // alice and bob become 1001 and 1002.
             EXPECT_EQ(a.Issue().SetAssignees(ctx, "alice", "looking-glass", 6, {"alice", "bob"}).text(), "");
             EXPECT_EQ(a.Issue().Close(ctx, "alice", "looking-glass", 6).text(), "");
             EXPECT_EQ(a.Issue().Reopen(ctx, "alice", "looking-glass", 6).text(), "");
             auto i = a.Issue().Get(ctx, "alice", "looking-glass", 6);
             EXPECT_OK(i);
             EXPECT_EQ(names(i->Labels), (std::vector<std::string>{"bug", "good first issue"}));
             EXPECT_EQ(names(i->Assignees), (std::vector<std::string>{"alice", "bob"}));
             // The issue ends open because the reopen came after the close; together with the PUT
             // requests in the table this shows that both took effect in turn.
             EXPECT_EQ(i->State, "open");
             return "";
         },
         {{"PUT", issues + "/6", "", json{{"labels", "bug,good first issue"}}},
          {"GET", api("users"), "username=alice", nullptr},
          {"GET", api("users"), "username=bob", nullptr},
          {"PUT", issues + "/6", "", json{{"assignee_ids", {1001, 1002}}}},
          {"PUT", issues + "/6", "", json{{"state_event", "close"}}},
          {"PUT", issues + "/6", "", json{{"state_event", "reopen"}}},
          {"GET", issues + "/6", "", nullptr}}},
        {"Comments and AddComment are notes",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The new comment is written before the list is read, so it has to be the last of the
             // three notes when they come oldest first.
             auto c = a.Issue().AddComment(ctx, "alice", "looking-glass", 1, "Fixed in !4.");
             EXPECT_OK(c);
             auto r = a.Issue().Comments(ctx, "alice", "looking-glass", 1);
             EXPECT_OK(r);
             REQUIRE(r->size() == 3u);
             EXPECT_EQ(r->front().Body, "Thanks, I can reproduce it.");
             EXPECT_EQ(r->back().Body, "Fixed in !4.");
             return "";
         },
         {{"POST", issues + "/1/notes", "", json{{"body", "Fixed in !4."}}},
          {"GET", issues + "/1/notes", "per_page=100&order_by=created_at&sort=asc", nullptr}}},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

// A limit beyond one page follows the pages (at most 100 records each); no limit takes them all.
TEST_F(GitLabAdapterTest, ListsFollowPagesUntilTheLimit) {
    // The page size is the smaller of the limit and 100, so a limit of 200 asks for per_page=100
    // twice: 100 records from the first page and 100 from the second.
    const std::string issues = api(kLG + "/issues");
    auto r = adapter_->Issue().List(ctx_, "alice", "looking-glass", {.State = "all", .Limit = 200});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), 200u);
    // The first request carries no page number and only the following ones do; the filters are
    // repeated each time, as a page is only meaningful within the same query.
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", issues, "per_page=100&state=all", nullptr},
                                            {"GET", issues, "per_page=100&state=all&page=2", nullptr}}));

    // Clears the two requests of the first listing, so the count at the end belongs to the second
    // one alone.
    forge_->ResetLog();
    auto all = adapter_->Issue().List(ctx_, "alice", "looking-glass", {.State = "all"});
    ASSERT_TRUE(all) << all.error().text();
    // A lower bound and not an equality, since the forge has issues besides the 250 generated ones
    // and other tests add some.
    EXPECT_GE(all->size(), 250u);
    std::set<int64_t> numbers;
    for (const auto& i : *all) {
        numbers.insert(i.Number);
    }
    // Equal sizes mean that no number came twice, which would happen if a page were fetched again
    // or two pages overlapped.
    EXPECT_EQ(numbers.size(), all->size());
    // A little over 250 records at 100 each makes three pages: 100, 100 and the rest. Should tests
    // ever add enough issues to pass 300, this number has to rise.
    EXPECT_EQ(requests().size(), 3u);
}

// A nested group puts a slash into the owner as well, so wonderland/tarts/oven.js must become one
// segment with both slashes as %2F and the dot as %2E. An unescaped slash would split the path and
// reach another route.
TEST_F(GitLabAdapterTest, NestedGroupsAndDotsInPaths) {
    const std::string oven = api("projects/wonderland%2Ftarts%2Foven%2Ejs");
    auto repo = adapter_->Repo().Get(ctx_, "wonderland/tarts", "oven.js");
    ASSERT_TRUE(repo) << repo.error().text();
    EXPECT_EQ(repo->Name, "oven.js");
    EXPECT_EQ(repo->FullName, "wonderland/tarts/oven.js");
    EXPECT_EQ(repo->Owner, "wonderland/tarts");  // the namespace, not the full path
    EXPECT_FALSE(repo->IsPrivate);
    auto issue = adapter_->Issue().Create(ctx_, "wonderland/tarts", "oven.js", {.Title = "Too hot"});
    ASSERT_TRUE(issue) << issue.error().text();
    auto group = adapter_->Org().Get(ctx_, "wonderland/tarts");
    ASSERT_TRUE(group) << group.error().text();
    // For a group, Name is the last part of its path and DisplayName the title it was given; the
    // path of the parent is in neither.
    EXPECT_EQ(group->Name, "tarts");
    EXPECT_EQ(group->DisplayName, "Tarts");
    // An owner with a slash in it cannot be a user name, so the group is asked for directly. For a
    // plain name such as wonderland the adapter tries the users first, as the repository cases
    // show.
    auto listed = adapter_->Repo().List(ctx_, {.Owner = "wonderland/tarts"});
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(names(*listed), std::vector<std::string>{"oven.js"});
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", oven, "", nullptr},
                                            {"POST", oven + "/issues", "", json{{"title", "Too hot"}, {"description", ""}}},
                                            {"GET", api("groups/wonderland%2Ftarts"), "", nullptr},
                                            {"GET", api("groups/wonderland%2Ftarts/projects"), "per_page=100", nullptr}}));
}

// The cases build on one another: rabbit-hole is created, given topics, forked into wonderland and
// then deleted. Moving or removing one of them breaks those after it.
TEST_F(GitLabAdapterTest, RepoOperations) {
    const std::vector<OpCase> cases = {
        {"List of a user's projects",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().List(ctx, {.Owner = "alice", .Limit = 10});
             EXPECT_OK(r);
             // A set of full names, as the case does not depend on the order in which the forge
             // lists projects.
             std::set<std::string> got;
             for (const auto& p : *r) {
                 got.insert(p.FullName);
             }
             EXPECT_EQ(got, (std::set<std::string>{"alice/looking-glass", "alice/diary"}));
             return "";
         },
         {{"GET", api("users/alice/projects"), "per_page=10", nullptr}}},
        {"List of a group's projects, after no user of that name",
         [](Adapter& a, const Context& ctx) -> std::string {
             // A name without a slash may be a user or a group. The users are asked first, and
             // when there is no such user the same query goes to the groups. This case must run
             // before the fork below, which adds a second project to wonderland.
             auto r = a.Repo().List(ctx, {.Owner = "wonderland", .Limit = 10});
             EXPECT_OK(r);
             EXPECT_EQ(names(*r), std::vector<std::string>{"teaparty"});
             return "";
         },
         {{"GET", api("users/wonderland/projects"), "per_page=10", nullptr},
          {"GET", api("groups/wonderland/projects"), "per_page=10", nullptr}}},
        {"Get converts a project",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Get(ctx, "alice", "diary");
             EXPECT_OK(r);
             EXPECT_TRUE(r->IsPrivate);
             EXPECT_EQ(r->DefaultBranch, "main");
             EXPECT_TRUE(r->CloneURL.ends_with("/alice/diary.git"));
             EXPECT_EQ(r->Platform, "gitlab");
             return "";
         },
         {{"GET", api("projects/alice%2Fdiary"), "", nullptr}}},
        {"Create without Private is public",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The visibility is always written out in this request: leaving Private unset sends
             // "public", so the result does not depend on a default of the server. InitReadme
             // becomes initialize_with_readme.
             auto r = a.Repo().Create(ctx, {.Name = "rabbit-hole", .Description = "Deep", .InitReadme = true});
             EXPECT_OK(r);
             EXPECT_FALSE(r->IsPrivate);
             EXPECT_EQ(r->FullName, "alice/rabbit-hole");
             return "";
         },
         {{"POST", api("projects"), "",
           json{{"name", "rabbit-hole"}, {"description", "Deep"}, {"visibility", "public"}, {"initialize_with_readme", true}}}}},
        {"SetTopics replaces, Topics reads the project",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The topics are a field of the project, so setting them is a PUT on the project with
             // the full list, and reading them fetches the whole project and takes that one field
             // from it.
             EXPECT_EQ(a.Repo().SetTopics(ctx, "alice", "rabbit-hole", {"falling", "tea"}).text(), "");
             auto t = a.Repo().Topics(ctx, "alice", "rabbit-hole");
             EXPECT_OK(t);
             EXPECT_EQ(*t, (std::vector<std::string>{"falling", "tea"}));
             return "";
         },
         {{"PUT", api("projects/alice%2Frabbit-hole"), "", json{{"topics", {"falling", "tea"}}}},
          {"GET", api("projects/alice%2Frabbit-hole"), "", nullptr}}},
        {"Fork into a group, Delete, Contributors",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The fork has to be made before its source is deleted. It lives on under
             // wonderland/rabbit-hole afterwards.
             auto f = a.Repo().Fork(ctx, "alice", "rabbit-hole", "wonderland");
             EXPECT_OK(f);
             EXPECT_TRUE(f->IsFork);
             EXPECT_EQ(f->FullName, "wonderland/rabbit-hole");
             EXPECT_EQ(a.Repo().Delete(ctx, "alice", "rabbit-hole").text(), "");
             // The contributors come from the project's user list, which gives logins; commits are
             // not read for this.
             auto c = a.Repo().Contributors(ctx, "wonderland", "teaparty");
             EXPECT_OK(c);
             EXPECT_EQ(names(*c), (std::vector<std::string>{"alice", "bob"}));
             return "";
         },
         {{"POST", api("projects/alice%2Frabbit-hole/fork"), "", json{{"namespace", "wonderland"}}},
          {"DELETE", api("projects/alice%2Frabbit-hole"), "", nullptr},
          {"GET", api("projects/wonderland%2Fteaparty/users"), "per_page=100", nullptr}}},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

TEST_F(GitLabAdapterTest, CIOperations) {
    const std::string pipelines = api(kLG + "/pipelines");
    const std::vector<OpCase> cases = {
        {"List maps failure to failed",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The status has two names, like the open state elsewhere: failure is sent as failed,
             // and the answer is turned back into failure.
             auto r = a.CI().List(ctx, "alice", "looking-glass", {.Status = "failure", .Limit = 5});
             EXPECT_OK(r);
             REQUIRE(r->size() == 1u);
             EXPECT_EQ(r->front().ID, 10002);
             EXPECT_EQ(r->front().Status, "failure");
             EXPECT_EQ(r->front().Ref, "fix-empty-config");
             return "";
         },
         {{"GET", pipelines, "per_page=5&status=failed", nullptr}}},
        {"Get converts a whole pipeline",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().Get(ctx, "alice", "looking-glass", 10001);
             EXPECT_OK(r);
             EXPECT_EQ(r->Status, "success");
             // The forge's number of seconds becomes a chrono duration, so 42 must compare equal
             // to seconds(42) and not to some other unit.
             EXPECT_EQ(r->Duration, std::chrono::seconds(42));
             EXPECT_TRUE(r->FinishedAt.has_value());
             // One pipeline costs one request, and the jobs are not fetched along with it. An
             // empty list here therefore does not mean that the pipeline has no jobs.
             EXPECT_TRUE(r->Jobs.empty());
             return "";
         },
         {{"GET", pipelines + "/10001", "", nullptr}}},
        {"Status is the newest pipeline of the ref; none is not found",
         [](Adapter& a, const Context& ctx) -> std::string {
             // One record is enough, as GitLab lists pipelines newest first; the query asks for
             // the ref with per_page=1.
             auto r = a.CI().Status(ctx, "alice", "looking-glass", "main");
             EXPECT_OK(r);
             EXPECT_EQ(r->ID, 10003);
             EXPECT_EQ(r->Status, "running");
             // An unknown ref gives an empty list and not an HTTP error, so the adapter has to
             // turn emptiness into ErrNotFound itself. The message names the ref, since there is
             // no pipeline id to name.
             auto none = a.CI().Status(ctx, "alice", "looking-glass", "nope");
             REQUIRE(!none);
             EXPECT_TRUE(Is<models::ErrNotFound>(none.error()));
             EXPECT_EQ(none.error().text(), "pipeline not found: nope");
             return "";
         },
         {{"GET", pipelines, "ref=main&per_page=1", nullptr}, {"GET", pipelines, "ref=nope&per_page=1", nullptr}}},
        {"Logs of a pipeline are its jobs' traces in order, each headed",
         [](Adapter& a, const Context& ctx) -> std::string {
             // A pipeline has no log of its own. Its jobs are listed first and then each trace is
             // fetched in that order, here 12002 and 12003, and joined under a heading with the
             // job's name and stage.
             auto r = a.CI().Logs(ctx, "alice", "looking-glass", 10002);
             EXPECT_OK(r);
             // The first heading stands at offset 0 and has no line break before it; the search
             // for the second one includes the break that separates it from the trace above.
             const auto build = r->find("==> build (stage test) <==\n");
             const auto test = r->find("\n==> test (stage test) <==\n");
             EXPECT_EQ(build, 0u) << *r;
             EXPECT_NE(test, std::string::npos) << *r;
             return "";
         },
         {{"GET", pipelines + "/10002/jobs", "per_page=100", nullptr},
          {"GET", api(kLG + "/jobs/12002/trace"), "", nullptr},
          {"GET", api(kLG + "/jobs/12003/trace"), "", nullptr}}},
        {"Logs of an id that is no pipeline is the job's trace",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The number 12004 is tried as a pipeline first. When that fails it is taken as a job
             // id, and the single trace comes back without a heading, as there is nothing to tell
             // apart.
             auto r = a.CI().Logs(ctx, "alice", "looking-glass", 12004);
             EXPECT_OK(r);
             EXPECT_FALSE(r->empty());
             EXPECT_EQ(r->find("==>"), std::string::npos);
             return "";
         },
         {{"GET", pipelines + "/12004/jobs", "per_page=100", nullptr}, {"GET", api(kLG + "/jobs/12004/trace"), "", nullptr}}},
        {"Trigger, Cancel and Retry",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto t = a.CI().Trigger(ctx, "alice", "looking-glass", "main");
             EXPECT_OK(t);
             EXPECT_EQ(t->Status, "pending");
             EXPECT_EQ(t->Event, "api");
             // The id is known only once the pipeline exists, so the expected requests cannot be
             // written in advance. It is kept here for the function at the end of the case, which
             // builds them after the step has run.
             gCreated = t->ID;
             EXPECT_EQ(a.CI().Cancel(ctx, "alice", "looking-glass", t->ID).text(), "");
             auto r = a.CI().Retry(ctx, "alice", "looking-glass", t->ID);
             EXPECT_OK(r);
             EXPECT_EQ(r->Status, "pending");
             return "";
         },
         {},
         {},
         [&] {
             // Creating uses the singular path /pipeline, while cancel and retry go to an existing
             // one under /pipelines with its id. Neither of those two sends a body.
             return std::vector<Req>{{"POST", api(kLG + "/pipeline"), "", json{{"ref", "main"}}},
                                     {"POST", pipelines + "/" + std::to_string(gCreated) + "/cancel", "", nullptr},
                                     {"POST", pipelines + "/" + std::to_string(gCreated) + "/retry", "", nullptr}};
         }},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

// Releases and labels are both addressed by name and not by number, so tags and label names have
// to be escaped in the path when they are deleted.
TEST_F(GitLabAdapterTest, ReleasesAndLabels) {
    const std::vector<OpCase> cases = {
        {"List converts links to assets",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Release().List(ctx, "alice", "looking-glass", {.Limit = 10});
             EXPECT_OK(r);
             REQUIRE(r->size() == 2u);
             const auto& v1 = r->front();
             EXPECT_EQ(v1.TagName, "v1.0.0");
             EXPECT_EQ(names(v1.Assets),
                       (std::vector<std::string>{"looking-glass-1.0.0-linux-amd64.tar.gz", "checksums.txt"}));
             // The link's host is localhost while the adapter talks to 127.0.0.1. That difference
             // in names is what the download test uses to stand for a foreign host.
             EXPECT_TRUE(v1.Assets[1].DownloadURL.starts_with("https://localhost:"));
             // The release's own page and author, not its commit's page.
             EXPECT_TRUE(v1.URL.ends_with("/alice/looking-glass/-/releases/v1.0.0")) << v1.URL;
             EXPECT_EQ(v1.Author.Login, "alice");
             EXPECT_TRUE(v1.PublishedAt.has_value());
             return "";
         },
         {{"GET", api(kLG + "/releases"), "per_page=10", nullptr}}},
        {"Create sends all four fields; Delete by tag",
         [](Adapter& a, const Context& ctx) -> std::string {
             // Only two fields are given, yet ref and description go out as well, as empty
             // strings.
             auto r = a.Release().Create(ctx, "alice", "looking-glass", {.TagName = "v2.0.0", .Name = "Two"});
             EXPECT_OK(r);
             EXPECT_EQ(r->Name, "Two");
             // The tag's dots are escaped just like those in project names, so v2.0.0 becomes
             // v2%2E0%2E0.
             EXPECT_EQ(a.Release().Delete(ctx, "alice", "looking-glass", "v2.0.0").text(), "");
             return "";
         },
         {{"POST", api(kLG + "/releases"), "",
           json{{"tag_name", "v2.0.0"}, {"name", "Two"}, {"ref", ""}, {"description", ""}}},
          {"DELETE", api(kLG + "/releases/v2%2E0%2E0"), "", nullptr}}},
        {"Label Create adds the # to the colour; Delete escapes the name",
         [](Adapter& a, const Context& ctx) -> std::string {
             // GitLab expects a colour with a leading #. It is added to ff0000, while the second
             // label, which already has one, keeps it single and keeps its capitals.
             auto l = a.Label().Create(ctx, "alice", "looking-glass",
                                       {.Name = "needs tea", .Color = "ff0000", .Description = "Urgent"});
             EXPECT_OK(l);
             EXPECT_EQ(l->Color, "#ff0000");
             auto kept = a.Label().Create(ctx, "alice", "looking-glass", {.Name = "sugar", .Color = "#00FF00"});
             EXPECT_OK(kept);
             auto all = a.Label().List(ctx, "alice", "looking-glass");
             EXPECT_OK(all);
             // Four labels were there before and two were just created. The number holds because
             // needs tea is deleted only after the listing; sugar remains on the forge.
             EXPECT_EQ(all->size(), 6u);
             EXPECT_EQ(a.Label().Delete(ctx, "alice", "looking-glass", "needs tea").text(), "");
             return "";
         },
         {{"POST", api(kLG + "/labels"), "", json{{"name", "needs tea"}, {"color", "#ff0000"}, {"description", "Urgent"}}},
          {"POST", api(kLG + "/labels"), "", json{{"name", "sugar"}, {"color", "#00FF00"}, {"description", ""}}},
          {"GET", api(kLG + "/labels"), "per_page=100", nullptr},
          {"DELETE", api(kLG + "/labels/needs%20tea"), "", nullptr}}},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

// The file arrives whole under its name; the token stays on the forge's own host.
TEST_F(GitLabAdapterTest, DownloadAssetTransfersTheLink) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // directories.
    const fs::path dir = fs::temp_directory_path() / ("zil-gitlab-dl-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string dest = (dir / "sums.txt").string();

    // The file gets the mode a plain create gives under the user's umask (it was always 0600).
    const mode_t mask = ::umask(027);
    // The text is stored and the mask put back before any assertion, because a failing ASSERT
    // returns at once and would leave the changed mask in force for the whole process. The mode
    // follows from the usual 0666 without the bits of 027: 0640.
    const std::string got0 = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "checksums.txt", dest).text();
    ::umask(mask);
    ASSERT_EQ(got0, "");
    EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0640));
    std::ifstream in(dest);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_FALSE(got.str().empty());
    // The forge's raw log is read here in place of requests(), since the host and the kind of
    // authentication are needed. The first entry looks up the release, the second fetches the
    // file.
    auto log = forge_->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["path"], "/downloads/assets/9003/checksums.txt");
    // Same process and same port, but another host name than the adapter was set up with; that is
    // enough to count as a different host, so no token goes along.
    EXPECT_EQ(log[1]["host"], "localhost:" + std::to_string(forge_->port()));
    EXPECT_EQ(log[1]["auth"], "none");

    // A link on the forge's own host gets the token.
    httplib::SSLClient c("127.0.0.1", forge_->port());
    c.set_ca_cert_path(certs_->caFile().c_str());
    auto link = c.Post("/api/v4/" + kLG + "/releases/v0.9.0/assets/links",
                       httplib::Headers{{"PRIVATE-TOKEN", FakeForge::kAliceToken}},
                       json{{"name", "mirror.tar.gz"}, {"url", forge_->URL("/downloads/assets/9001/looking-glass-0.9.0.tar.gz")}}.dump(),
                       "application/json");
    ASSERT_TRUE(link && link->status == 201);
    // Drops the POST that made the link, so that index 1 is the file transfer again.
    forge_->ResetLog();
    ASSERT_EQ(adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v0.9.0", "mirror.tar.gz", dest).text(), "");
    log = forge_->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["auth"], "private-token");

    // No such link: an error naming it, and no file.
    forge_->ResetLog();
    const std::string none = (dir / "none").string();
    EXPECT_EQ(adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "missing.zip", none).text(),
              "asset not found: missing.zip");
    // A failed transfer leaves nothing behind either.
    forge_->Fault(500, 1, "/downloads/");
    auto err = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "checksums.txt", none);
    EXPECT_NE(err.text().find(": 500 Internal Server Error"), std::string::npos) << err.text();
    // The one entry left is sums.txt from the transfers above. Counting the directory catches a
    // leftover under a temporary name too, which looking for the destination alone would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
    requests();
}

// Retries: a GET answered 502, 503, 504 or 429 is tried at most three times; a POST may have been
// applied and is never sent again, whatever the answer.
TEST_F(GitLabAdapterTest, RetriesAreBoundedAndSparePosts) {
    // Two faults and then a proper answer make three requests, which just fits the allowed number
    // of attempts.
    forge_->Fault(503, 2, "/projects/alice%2Flooking-glass/labels");
    auto labels = adapter_->Label().List(ctx_, "alice", "looking-glass");
    ASSERT_TRUE(labels) << labels.error().text();
    EXPECT_EQ(requests().size(), 3u);

    forge_->ResetLog();
    // More faults than attempts, so the limit ends the loop and not the supply: three are used and
    // 17 remain.
    forge_->Fault(503, 20, "/projects/alice%2Flooking-glass/labels");
    labels = adapter_->Label().List(ctx_, "alice", "looking-glass");
    ASSERT_FALSE(labels);
    EXPECT_NE(labels.error().text().find(": 503 Service Unavailable"), std::string::npos) << labels.error().text();
    EXPECT_EQ(requests().size(), 3u);
    // The remaining faults would hit the next listing of these labels, so they are removed before
    // going on.
    forge_->ResetFaults();

    forge_->ResetLog();
    // One fault is enough to expose a repeated POST: a second attempt would succeed and change
    // both the result and the request count.
    forge_->Fault(500, 1, "/projects/alice%2Flooking-glass/issues/2/notes");
    auto note = adapter_->Issue().AddComment(ctx_, "alice", "looking-glass", 2, "Once only");
    ASSERT_FALSE(note);
    EXPECT_EQ(requests().size(), 1u);

    forge_->ResetLog();
    forge_->Fault(429, 1, "/projects/alice%2Flooking-glass/issues/2/notes");
    note = adapter_->Issue().AddComment(ctx_, "alice", "looking-glass", 2, "Not after the rate limit either");
    ASSERT_FALSE(note);
    // The answer 429 keeps its own error type, so a caller can tell a rate limit from other
    // failures even though nothing was repeated.
    EXPECT_TRUE(Is<models::ErrRateLimit>(note.error())) << note.error().text();
    EXPECT_EQ(requests().size(), 1u);
}

// Covers the services that belong to the account and not to a project. Where an id is handed out
// during the step, the expected requests are built afterwards from gCreated.
TEST_F(GitLabAdapterTest, AccountServices) {
    const std::vector<OpCase> cases = {
        {"Me carries e-mail and admin flag; Get finds by username or gives an empty record",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto me = a.User().Me(ctx);
             EXPECT_OK(me);
             EXPECT_EQ(me->Login, "alice");
             EXPECT_EQ(me->Email, "alice@example.com");
             auto bob = a.User().Get(ctx, "bob");
             EXPECT_OK(bob);
             EXPECT_EQ(bob->ID, 1002);
             // Looking up a user is a search by name, so no match is an empty list. It becomes a
             // record with an empty Login and not an error; callers have to check that field.
             auto nobody = a.User().Get(ctx, "nobody");
             EXPECT_OK(nobody);
             EXPECT_TRUE(nobody->Login.empty());
             // The status is taken from the account again, not remembered from Me above, hence the
             // second request for the user in the table.
             auto status = a.Auth().Status(ctx);
             EXPECT_OK(status);
             REQUIRE(status->size() == 1u);
             EXPECT_EQ(status->front().User, "alice");
             EXPECT_EQ(status->front().Platform, "gitlab");
             return "";
         },
         {{"GET", api("user"), "", nullptr},
          {"GET", api("users"), "username=bob", nullptr},
          {"GET", api("users"), "username=nobody", nullptr},
          {"GET", api("user"), "", nullptr}}},
        {"Login checks the given token",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The adapter itself holds a valid token, so a 401 can only come from sending the one
             // passed to Login.
             auto err = a.Auth().Login(ctx, "127.0.0.1", Secret("wrong-token"));
             const auto* api = As<APIError>(err);
             REQUIRE(api != nullptr);
             EXPECT_EQ(api->StatusCode, 401);
             EXPECT_EQ(api->Message, "Unauthorized");
             // Error texts end up on screens and in logs, so the rejected token must not appear in
             // them.
             EXPECT_EQ(err.text().find("wrong-token"), std::string::npos);
             return "";
         },
         {{"GET", api("user"), "", nullptr}}},
        {"Groups, SSH keys",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto orgs = a.Org().List(ctx, {.Limit = 10});
             EXPECT_OK(orgs);
             EXPECT_EQ(names(*orgs), (std::vector<std::string>{"wonderland", "tarts"}));
             auto key = a.SSHKey().Add(ctx, {.Title = "tablet", .Key = "ssh-ed25519 AAAAC3NzaTablet"});
             EXPECT_OK(key);
             auto keys = a.SSHKey().List(ctx);
             EXPECT_OK(keys);
             EXPECT_EQ(keys->size(), 3u);
             // The id is saved before the key is deleted, as the expected DELETE path is put
             // together from it later. The count of three above includes this key.
             gCreated = key->ID;
             EXPECT_EQ(a.SSHKey().Delete(ctx, key->ID).text(), "");
             return "";
         },
         {},
         {},
         [] {
             return std::vector<Req>{
                 {"GET", api("groups"), "per_page=10", nullptr},
                 {"POST", api("user/keys"), "", json{{"title", "tablet"}, {"key", "ssh-ed25519 AAAAC3NzaTablet"}}},
                 {"GET", api("user/keys"), "per_page=100", nullptr},
                 {"DELETE", api("user/keys/" + std::to_string(gCreated)), "", nullptr}};
         }},
        {"Snippets serve as gists; an id that is no number is refused unsent",
         [](Adapter& a, const Context& ctx) -> std::string {
             // The two models differ in their names: the description is sent as the snippet's
             // title, Public as visibility and the file's name as file_path.
             auto g = a.Gist().Create(ctx, {.Description = "Recipe", .Public = true, .Files = {{"tea.txt", "Brew."}}});
             EXPECT_OK(g);
             EXPECT_TRUE(g->IsPublic);
             REQUIRE(g->Files.size() == 1u);
             EXPECT_EQ(g->Files[0].Filename, "tea.txt");
             // Gist ids are text while GitLab numbers its snippets, so the text is converted back
             // to a number; stoll would throw if it did not start with one.
             gCreated = std::stoll(g->ID);
             auto got = a.Gist().Get(ctx, g->ID);
             EXPECT_OK(got);
             EXPECT_EQ(got->Description, "Recipe");
             // The id is checked before it goes into a path, so the table below has no request for
             // it.
             auto bad = a.Gist().Get(ctx, "abc");
             REQUIRE(!bad);
             auto list = a.Gist().List(ctx, {.Limit = 10});
             EXPECT_OK(list);
             EXPECT_EQ(list->size(), 3u);
             EXPECT_EQ(a.Gist().Delete(ctx, g->ID).text(), "");
             return "";
         },
         {},
         {},
         [] {
             const std::string id = std::to_string(gCreated);
             // In nlohmann's brace notation a list of pairs that begin with a string becomes an
             // object. The extra pair of braces around the file makes it an array with one such
             // object, which is the form the snippets request has.
             return std::vector<Req>{{"POST", api("snippets"), "",
                                      json{{"title", "Recipe"},
                                           {"visibility", "public"},
                                           {"files", {{{"file_path", "tea.txt"}, {"content", "Brew."}}}}}},
                                     {"GET", api("snippets/" + id), "", nullptr},
                                     {"GET", api("snippets"), "per_page=10", nullptr},
                                     {"DELETE", api("snippets/" + id), "", nullptr}};
         }},
    };
    testing::RunCases(*adapter_, ctx_, *forge_, cases, requests);
}

// Checks the form of an error text: method, full address with its escapes, then status and
// message. The typed error must be reachable as well, so that callers can act on the status
// without reading the text.
TEST_F(GitLabAdapterTest, ErrorsCarryTheRequestAndGitLabsMessage) {
    auto r = adapter_->Repo().Get(ctx_, "alice", "nothing");
    ASSERT_FALSE(r);
    const auto* api = As<APIError>(r.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->StatusCode, 404);
    EXPECT_EQ(r.error().text(),
              "GET " + forge_->URL("/api/v4/projects/alice%2Fnothing") + ": 404 Project Not Found");
    // GitLab's field problems are kept readable.
    auto l = adapter_->Label().Create(ctx_, "alice", "looking-glass", {.Name = "x", .Color = "red"});
    ASSERT_FALSE(l);
    EXPECT_NE(l.error().text().find(": 400 color must be a valid color code"), std::string::npos) << l.error().text();
    // Building an adapter does not check the token; a wrong one shows only with the first request.
    auto wrong = newAdapter("wrong-token");
    auto me = wrong->User().Me(ctx_);
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().text(), "GET " + forge_->URL("/api/v4/user") + ": 401 Unauthorized");
    requests();
}

// What the GitHub adapter withstands holds here too, through the same HTTP layer.
TEST(GitLabBadAnswers, FailWithAnErrorNamingTheRequestAndKeepTheTokenHome) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    // The starting text is a marker: if the redirect's target is never reached it stays, while a
    // request without the token leaves an empty string. The check at the end can thus tell the two
    // apart.
    std::string tokenElsewhere = "(not called)";
    int loops = 0;
    auto& s = server.server();
    // The limit must lie well above the 100 pages of the endless listing, or the server would
    // close the connection in the middle of it.
    s.set_keep_alive_max_count(1000);  // one connection for the whole listing, as a forge keeps it
    s.set_tcp_nodelay(true);
    s.Get("/api/v4/projects/o/html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>Sign in</body></html>", "text/html");
    });
    s.Get("/api/v4/projects/o/html502", [](const httplib::Request&, httplib::Response& res) {
        res.status = 502;
        res.set_content("<html><body>Bad gateway</body></html>", "text/html");
    });
    s.Get("/api/v4/projects/o/elsewhere", [&server](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.URL("/landing", "localhost"));
    });
    s.Get("/landing", [&tokenElsewhere](const httplib::Request& req, httplib::Response& res) {
        tokenElsewhere = req.get_header_value("PRIVATE-TOKEN");
        res.set_content("{\"path\": \"moved\"}", "application/json");
    });
    // A forge that always announces another page (an empty page ends a listing by itself).
    s.Get("/api/v4/projects/o/loop/labels", [&loops](const httplib::Request& req, httplib::Response& res) {
        ++loops;
        // The first request has no page parameter and counts as page 1, so the answers announce 2,
        // 3, 4 and so on without end.
        const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        res.set_header("X-Next-Page", std::to_string(page + 1));
        res.set_content(R"([{"id": 1, "name": "again", "color": "#ffffff"}])", "application/json");
    });
    server.Start();
    // The 502 below is given on every attempt, so the retries are used up; the empty sleep
    // function keeps that from taking time.
    auto a = New("127.0.0.1", server.URL(""), Secret("the-token"),
                 {.requestTimeout = 20s, .retry = {.sleep = [](Duration) {}}});
    ASSERT_TRUE(a) << a.error().text();
    const auto ctx = Context::Background().WithTimeout(60s);
    auto& repos = (*a)->Repo();
    const std::string base = server.URL("/api/v4/projects/o%2F");
    struct Case {
        std::string repo, want;
    };
    // The first case is a success status with a body that is not JSON, as a sign-in page would be;
    // it must not be taken for an empty project. In the second the status decides, and the message
    // is the standard phrase and not the HTML of the body.
    const Case cases[] = {
        {"html", "GET " + base + "html: unexpected content type \"text/html\" (status 200), expected JSON"},
        {"html502", "GET " + base + "html502: 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo);
        auto r = repos.Get(ctx, "o", c.repo);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find(c.want), std::string::npos) << r.error().text();
        EXPECT_EQ(r.error().text().find("the-token"), std::string::npos);
    }
    auto moved = repos.Get(ctx, "o", "elsewhere");
    ASSERT_TRUE(moved) << moved.error().text();
    // The redirect was followed and its answer converted, so the next line speaks about a request
    // that really arrived. The answer has only a path, which is where Name comes from.
    EXPECT_EQ(moved->Name, "moved");
    EXPECT_EQ(tokenElsewhere, "");
    // No limit is given, so only the adapter's own bound can end this listing. It reports an error
    // and does not return the part gathered so far as if it were complete.
    auto labels = (*a)->Label().List(ctx, "o", "loop");
    ASSERT_FALSE(labels);
    EXPECT_NE(labels.error().text().find("the listing was cut after 100 pages"), std::string::npos)
        << labels.error().text();
    // Leaves room for one request beyond the 100 pages, so the test fixes the bound without fixing
    // where in the loop it is checked.
    EXPECT_LE(loops, 101);
    ::unsetenv("SSL_CERT_FILE");
}

// A release link is an address the forge was given by anyone: over plain HTTP to a host that is
// not loopback it is refused before anything is resolved or sent, and no file is left behind.
TEST(GitLabReleaseLinks, NeverDownloadedOverPlainHTTP) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    // The host is under .example, a domain reserved for such uses, so an attempted lookup would
    // fail with a different message than the one expected below.
    server.server().Get("/api/v4/projects/o/r/releases/v1", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"tag_name": "v1", "assets": {"links": [
            {"id": 1, "name": "tool.tar.gz", "url": "http://downloads.example/tool.tar.gz?token=s3cr3t-signature"}]}})",
                        "application/json");
    });
    server.Start();
    auto a = New("127.0.0.1", server.URL(""), Secret("the-token"), {.requestTimeout = 10s});
    ASSERT_TRUE(a) << a.error().text();
    // A fresh directory that nothing else writes to, so the final check for emptiness also covers
    // a partial or temporary file.
    const std::filesystem::path dir = certs.dir() / "out";
    std::filesystem::create_directories(dir);
    auto err = (*a)->Release().DownloadAsset(Context::Background().WithTimeout(30s), "o", "r", "v1", "tool.tar.gz",
                                             (dir / "tool.tar.gz").string());
    // The address is shown without its query string, because the query of a download link may
    // carry a signature that should not reach a log. Comparing the whole text makes sure of that.
    EXPECT_EQ(err.text(),
              "failed to download asset tool.tar.gz: Get \"http://downloads.example/tool.tar.gz\": refusing to "
              "download over plain HTTP from a host that is not loopback; the address must start with https://");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    ::unsetenv("SSL_CERT_FILE");
}

// Goes through the factory and not through New, so it covers the registration under the name
// gitlab and the defaults: an empty host becomes gitlab.com.
TEST(GitLabFactory, RegistersGitLab) {
    auto def = LookupAdapterDefinition("gitlab");
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->displayName, "GitLab");
    auto a = NewAdapter("gitlab", "", "", Secret("t"));  // builds only, sends nothing
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ((*a)->Type(), "gitlab");
    EXPECT_EQ((*a)->Host(), "gitlab.com");
    // Callers can ask this before they offer reviews, which the adapter declares it does not
    // support.
    EXPECT_FALSE((*a)->Capabilities().Review);
}

}  // namespace
}  // namespace zil::adapter::gitlab
