/*
 * Drives the Bitbucket adapter over HTTPS and checks two things: the records or errors it returns
 * and, through the server's request log, the exact requests it sent. The fixture tests share one
 * fake forge process for the whole suite, while each test gets its own adapter, cleared faults and
 * an empty log. Reading the log with requests() also empties it, so a test's calls and its log
 * checks must stay in order. Tests of step logs and of sparse answers run a small HTTPS server
 * with canned replies instead, and the last two call UUIDID and NextLink directly.
 */
#include "adapter/bitbucket/adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "adapter/factory.hpp"
#include "models/domain_errors.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/request_table.hpp"
#include "support/https_server.hpp"
#include "util/context.hpp"
#include "util/secret.hpp"

namespace zil::adapter::bitbucket {
namespace {

using nlohmann::json;
using testing::FakeForge;
using testing::Req;
using testing::TestCerts;
using namespace std::chrono_literals;


// Undoes percent escapes so that expected queries can be written as plain text: state%3D%22new%22
// becomes state="new". A plus sign is left as it is, and so is a percent sign with fewer than two
// characters after it. An escape such as %zz makes std::stoi throw.
std::string decoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bound asks for two characters after the percent sign: in "%41" i is 0 and 0 + 2 < 3
        // holds, while in "%4" 0 + 2 < 2 does not, and the sign is copied as text.
        if (s[i] == '%' && i + 2 < s.size()) {
            // Each escape gives one byte, so a character of several bytes in UTF-8 is put together
            // again over several rounds.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

constexpr const char* kAppPassword = "app:pass:word";  // colons after the first one belong to it

// The Bitbucket kind of the forge over the shared world, with 250 more issues on
// alice/looking-glass for paging, an app password for alice, the in-progress pipeline of
// alice/looking-glass without a build number (such pipelines are known by their UUID only), and a
// long history in alice/diary.
class BitbucketAdapterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Owned by the suite through a raw static pointer, like forge_ and fixture_:
        // TearDownTestSuite deletes all three. The certificates come first because both the CA
        // file setting and the forge's start use them.
        certs_ = new TestCerts();
        ::setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        json world = json::parse(std::ifstream(testing::SourceDir() / "tools/fakeforge/fixtures/github.json"));
        // Repositories are picked by their position in the fixture (0 here, 2 for the diary
        // below), so reordering them there would change the wrong one.
        for (auto& run : world["repos"][0]["runs"]) {
            if (run["status"] == "in_progress") {
                // Without its run_number the pipeline has no build number to serve as its ID,
                // which is the case PipelinesByBuildNumberOrUUID relies on.
                run.erase("run_number");
            }
        }
        // alice/diary: 1,500 commits of alice's, newest first, then bob's one.
        world["repos"][2]["contributors"] = {{{"login", "alice"}, {"contributions", 1500}}, {{"login", "bob"}, {"contributions", 1}}};
        // The process ID in the name keeps test processes running at the same time from
        // overwriting each other's fixture.
        fixture_ = new std::string((std::filesystem::temp_directory_path() /
                                    ("zil-bitbucket-fixture-" + std::to_string(::getpid()) + ".json"))
                                       .string());
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the forge is started with it.
        std::ofstream(*fixture_) << world.dump();
        forge_ = new FakeForge(*certs_, {.kind = "bitbucket",
                                         .fixture = *fixture_,
                                         .extraArgs = {"--generate-issues", "250", "--password",
                                                       std::string("alice=") + kAppPassword}});
    }
    static void TearDownTestSuite() {
        // The forge goes first, since it was started with the certificates and the fixture file.
        // The path string is freed only after it has been used to remove the file.
        delete forge_;
        delete certs_;
        std::filesystem::remove(*fixture_);
        delete fixture_;
        ::unsetenv("SSL_CERT_FILE");
    }
    void SetUp() override {
        // Faults are cleared before the adapter is made, so one left over from an earlier test
        // cannot hit it. The log is reset last, so that it starts with the test's own calls.
        forge_->ResetFaults();
        // A new adapter for each test matters because an adapter remembers its user:
        // RepositoriesWorkspacesAndTopics expects GET /user as its first request, which a reused
        // adapter might no longer send.
        adapter_ = newAdapter(FakeForge::kAliceToken);
        forge_->ResetLog();
    }
    void TearDown() override { forge_->ExpectValidAnswers(); }

    static std::shared_ptr<Adapter> newAdapter(const std::string& token) {
        auto a = New("127.0.0.1", forge_->URL("/2.0"), Secret(token), {.requestTimeout = 20s});
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and so cannot be used in a function that returns one. On failure the caller gets
        // nullptr.
        EXPECT_TRUE(a) << a.error().text();
        return a ? *a : nullptr;
    }

    // The API requests logged since the last reset; each must have found a route.
    // The path after /2.0 (escapes kept), the query decoded. The log is reset after reading.
    static std::vector<Req> requests() {
        auto out = testing::LoggedRequests(*forge_, [](Req& r) {
            // rfind with position 0 matches at the start only, so it serves as a prefix test:
            // "/2.0/user" becomes "/user", and a path without the prefix is kept whole.
            r.path = r.path.substr(r.path.rfind("/2.0", 0) == 0 ? 4 : 0);
            // Only the query is decoded. The path keeps its escapes, because tests check that
            // names and UUIDs were encoded in it.
            r.query = decoded(r.query);
        });
        // Each call therefore returns just what was sent since the previous one. A bare requests()
        // in a test throws away the requests of its preparation.
        forge_->ResetLog();
        return out;
    }

    // The UUID the forge gives login, read from alice's workspace members.
    static std::string uuidOf(const std::string& login) {
        // Asks the forge directly instead of through the adapter, so that the expected UUID does
        // not depend on the code under test. Callers empty the log afterwards, before they compare
        // requests.
        httplib::SSLClient c("127.0.0.1", forge_->port());
        // The forge's certificate comes from the test's own authority, so verification needs that
        // CA file.
        c.set_ca_cert_path(certs_->caFile().c_str());
        c.enable_server_certificate_verification(true);
        auto res = c.Get("/2.0/workspaces/wonderland/members", {{"Authorization", "Bearer fake-token-alice"}});
        const json page = json::parse(res->body);
        for (const auto& m : page["values"]) {
            if (m["user"]["nickname"] == login) {
                return m["user"]["uuid"];
            }
        }
        // An empty result means that no member on the page has this nickname.
        return "";
    }

    // Created with each test's fixture object, so the 60 seconds cover one test and not the suite.
    // A single request is bounded more tightly, by the 20 seconds given in newAdapter.
    Context ctx_ = Context::Background().WithTimeout(60s);
    std::shared_ptr<Adapter> adapter_;
    static TestCerts* certs_;
    static FakeForge* forge_;
    static std::string* fixture_;
};

// Static members need a definition outside the class. They stay null until SetUpTestSuite fills
// them, which happens before the first test of the suite.
TestCerts* BitbucketAdapterTest::certs_ = nullptr;
FakeForge* BitbucketAdapterTest::forge_ = nullptr;
std::string* BitbucketAdapterTest::fixture_ = nullptr;

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<int64_t> numbers(const std::vector<models::PullRequest>& prs) {
    std::vector<int64_t> out;
    for (const auto& p : prs) {
        out.push_back(p.Number);
    }
    return out;
}

// Written without /2.0, because requests() strips that prefix from the logged paths.
const std::string kLG = "/repositories/alice/looking-glass";
const std::string kTP = "/repositories/wonderland/teaparty";

// Each case pairs the adapter's state word with the query it must turn into. "closed" covers two
// Bitbucket states, DECLINED and SUPERSEDED, and "all" names four. An empty state sends no filter
// at all, and the forge then answers with the open ones, 8 and 4.
TEST_F(BitbucketAdapterTest, PullRequestListsAskForBitbucketsStates) {
    struct Case {
        std::string state;
        int64_t limit;
        std::string repo, query;
        std::vector<int64_t> want;
    };
    const Case cases[] = {
        {"open", 0, "looking-glass", "pagelen=50&state=OPEN", {8, 4}},
        {"merged", 0, "looking-glass", "pagelen=50&state=MERGED", {5}},
        {"closed", 0, "looking-glass", "pagelen=50&state=DECLINED&state=SUPERSEDED", {}},
        {"all", 0, "looking-glass", "pagelen=50&state=OPEN&state=MERGED&state=DECLINED&state=SUPERSEDED", {8, 5, 4}},
        // A limit asks for pages of its size and stops there, though Bitbucket has more.
        {"all", 2, "looking-glass", "pagelen=2&state=OPEN&state=MERGED&state=DECLINED&state=SUPERSEDED", {8, 5}},
        {"", 0, "looking-glass", "pagelen=50", {8, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state + " " + std::to_string(c.limit));
        auto r = adapter_->PR().List(ctx_, "alice", c.repo, {.State = c.state, .Limit = c.limit});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(numbers(*r), c.want);
        // A single expected entry also proves that no further page was asked for. The parentheses
        // around the vector keep the commas inside its braces from splitting the macro's
        // arguments, and nullptr stands for a request without a body.
        EXPECT_EQ(requests(), (std::vector<Req>{{"GET", kLG + "/pullrequests", c.query, nullptr}}));
    }
    // Here a closed pull request exists, so the conversion of its state can be checked too. The
    // list holds just number 4 as long as the next test, which declines one of its own in this
    // repository, has not run yet on the shared forge.
    auto closed = adapter_->PR().List(ctx_, "wonderland", "teaparty", {.State = "closed"});
    ASSERT_TRUE(closed) << closed.error().text();
    EXPECT_EQ(numbers(*closed), std::vector<int64_t>{4});
    EXPECT_EQ(closed->front().State, "closed");
}

TEST_F(BitbucketAdapterTest, PullRequestConversionAndWrites) {
    auto pr = adapter_->PR().Get(ctx_, "alice", "looking-glass", 5);
    ASSERT_TRUE(pr) << pr.error().text();
    // Bitbucket's number serves as both ID and Number: the request for 5 gives ID 5.
    EXPECT_EQ(pr->ID, 5);
    EXPECT_EQ(pr->State, "merged");
    ASSERT_TRUE(pr->MergedAt.has_value());
    EXPECT_EQ(FormatRFC3339(*pr->MergedAt), "2024-03-10T15:00:00Z");
    EXPECT_EQ(pr->SourceBranch, "pagination");
    EXPECT_EQ(pr->TargetBranch, "main");
    EXPECT_EQ(pr->Author.Login, "alice");
    EXPECT_EQ(pr->Author.Name, "Alice Liddell");
    EXPECT_EQ(pr->URL, forge_->URL("/alice/looking-glass/pull-requests/5"));
    EXPECT_EQ(pr->Platform, "bitbucket");
    // Drops the GET above, so that the comparison below starts with the POST that creates the pull
    // request.
    requests();

    auto created = adapter_->PR().Create(ctx_, "wonderland", "teaparty",
                                         {.Title = "Jam", .Body = "Tomorrow", .SourceBranch = "jam", .TargetBranch = "main"});
    ASSERT_TRUE(created) << created.error().text();
    // The forge picks the number, so the later paths are built from it instead of a fixed value.
    const int64_t n = created->Number;
    const std::string path = kTP + "/pullrequests/" + std::to_string(n);
    auto updated = adapter_->PR().Update(ctx_, "wonderland", "teaparty", n, {.Title = "Jam today", .Body = "Now"});
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(updated->Title, "Jam today");
    auto comment = adapter_->PR().AddComment(ctx_, "wonderland", "teaparty", n, "Looks tasty");
    ASSERT_TRUE(comment) << comment.error().text();
    EXPECT_EQ(comment->Body, "Looks tasty");
    EXPECT_EQ(comment->Author.Login, "alice");
    auto comments = adapter_->PR().Comments(ctx_, "wonderland", "teaparty", n);
    ASSERT_TRUE(comments) << comments.error().text();
    ASSERT_EQ(comments->size(), 1u);
    EXPECT_EQ(comments->front().ID, comment->ID);
    // Comparing the text with "" checks for success and prints the error's message when the call
    // fails.
    EXPECT_EQ(adapter_->PR().Close(ctx_, "wonderland", "teaparty", n).text(), "");
    // Seen together, the log shows that no write is preceded by a lookup: five calls make five
    // requests. The update carries the title and description only, leaving the branches out, and
    // closing is a POST to decline without a body.
    EXPECT_EQ(requests(),
              (std::vector<Req>{{"POST", kTP + "/pullrequests", "",
                                 json{{"title", "Jam"},
                                      {"description", "Tomorrow"},
                                      {"source", {{"branch", {{"name", "jam"}}}}},
                                      {"destination", {{"branch", {{"name", "main"}}}}}}},
                                {"PUT", path, "", json{{"title", "Jam today"}, {"description", "Now"}}},
                                {"POST", path + "/comments", "", json{{"content", {{"raw", "Looks tasty"}}}}},
                                {"GET", path + "/comments", "pagelen=100", nullptr},
                                {"POST", path + "/decline", "", nullptr}}));
    // Read back to show that the forge's declined state comes out as "closed", with a closing
    // time.
    auto declined = adapter_->PR().Get(ctx_, "wonderland", "teaparty", n);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->State, "closed");
    EXPECT_TRUE(declined->ClosedAt.has_value());

    auto diff = adapter_->PR().Diff(ctx_, "alice", "looking-glass", 4);
    ASSERT_TRUE(diff) << diff.error().text();
    EXPECT_TRUE(diff->starts_with("diff --git")) << *diff;

    auto reopen = adapter_->PR().Reopen(ctx_, "alice", "looking-glass", 4);
    EXPECT_TRUE(Is<models::ErrNotSupported>(reopen));
    EXPECT_EQ(reopen.text(), "Bitbucket does not support reopen pull request");
}

TEST_F(BitbucketAdapterTest, MergeSendsTheStrategyAndTheBranchRemoval) {
    auto rebase = adapter_->PR().Merge(ctx_, "wonderland", "teaparty", 3, {.Method = "rebase"});
    EXPECT_TRUE(Is<models::ErrNotSupported>(rebase)) << rebase.text();
    EXPECT_EQ(rebase.text(), "Bitbucket does not support rebase merges (merge without --rebase, or use --squash)");
    // The refusal comes before any request, so an unsupported method cannot merge with some other
    // strategy by accident.
    EXPECT_EQ(requests(), std::vector<Req>{});

    EXPECT_EQ(adapter_->PR()
                  .Merge(ctx_, "wonderland", "teaparty", 3,
                         {.Method = "squash", .CommitMessage = "Fix the clock", .DeleteBranch = true})
                  .text(),
              "");
    auto created = adapter_->PR().Create(ctx_, "alice", "looking-glass", {.Title = "M", .SourceBranch = "m"});
    ASSERT_TRUE(created);
    EXPECT_EQ(adapter_->PR().Merge(ctx_, "alice", "looking-glass", created->Number, {.Method = "merge"}).text(), "");
    auto log = requests();
    // The squash merge, the creation and the second merge, in that order, which is why the second
    // merge is at index 2.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], (Req{"POST", kTP + "/pullrequests/3/merge", "",
                           json{{"merge_strategy", "squash"}, {"close_source_branch", true}, {"message", "Fix the clock"}}}));
    // "merge" is sent as merge_commit. With no commit message the message key is left out
    // altogether, whereas close_source_branch is sent even when it is false.
    EXPECT_EQ(log[2].body, (json{{"merge_strategy", "merge_commit"}, {"close_source_branch", false}}));
    auto merged = adapter_->PR().Get(ctx_, "wonderland", "teaparty", 3);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->State, "merged");
}

TEST_F(BitbucketAdapterTest, RequestReviewAddsReviewersAndNeverApproves) {
    const std::string bob = uuidOf("bob");
    ASSERT_FALSE(bob.empty());
    requests();
    // "Bob" is matched to the nickname "bob" whatever the case. The members list gives the UUID,
    // the GET gives the current title and reviewers, and the PUT sends the title along with the
    // reviewers.
    EXPECT_EQ(adapter_->PR().RequestReview(ctx_, "alice", "looking-glass", 8, {"Bob"}).text(), "");
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", "/workspaces/alice/members", "pagelen=100", nullptr},
                                            {"GET", kLG + "/pullrequests/8", "", nullptr},
                                            {"PUT", kLG + "/pullrequests/8", "",
                                             json{{"title", "WIP: light theme"}, {"reviewers", {{{"uuid", bob}}}}}}}));
    auto pr = adapter_->PR().Get(ctx_, "alice", "looking-glass", 8);
    ASSERT_TRUE(pr);
    ASSERT_EQ(pr->Reviewers.size(), 1u);
    EXPECT_EQ(pr->Reviewers[0].Login, "bob");

    // Asking again adds nobody twice; an unknown name changes nothing.
    EXPECT_EQ(adapter_->PR().RequestReview(ctx_, "alice", "looking-glass", 8, {"bob"}).text(), "");
    // The last request is the PUT, whose list still has one entry although bob was already a
    // reviewer. In the expected JSON the inner two brace pairs make the object {"uuid": bob}, and
    // the outer one makes the array around it.
    EXPECT_EQ(requests().back().body, (json{{"title", "WIP: light theme"}, {"reviewers", {{{"uuid", bob}}}}}));
    // One valid name next to an unknown one: the names are resolved before anything is written, so
    // alice is not added either and the log holds GET requests only.
    auto err = adapter_->PR().RequestReview(ctx_, "alice", "looking-glass", 4, {"alice", "cheshire"});
    EXPECT_EQ(err.text(), "user \"cheshire\" is not a member of workspace alice");
    for (const auto& r : requests()) {
        EXPECT_EQ(r.method, "GET") << r;
    }
}

TEST_F(BitbucketAdapterTest, IssueStatesAssigneesAndPaging) {
    struct Case {
        std::string state, query;
        std::vector<int64_t> want;
    };
    // The adapter knows two states where Bitbucket has eight: "open" asks for new and open,
    // "closed" for the other six, and "all" sends no q filter. These lists must come before the
    // writes further down, which change issue 1.
    const Case cases[] = {
        {"open", R"(pagelen=100&q=state="new" OR state="open")", {1}},
        {"closed",
         R"(pagelen=100&q=state="resolved" OR state="on hold" OR state="invalid" OR state="duplicate" OR state="wontfix" OR state="closed")",
         {2}},
        {"all", "pagelen=100", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto r = adapter_->Issue().List(ctx_, "wonderland", "teaparty", {.State = c.state});
        ASSERT_TRUE(r) << r.error().text();
        std::vector<int64_t> got;
        for (const auto& i : *r) {
            got.push_back(i.Number);
            EXPECT_EQ(i.State, i.Number == 1 ? "open" : "closed");
        }
        EXPECT_EQ(got, c.want);
        auto log = requests();
        // Fatal on purpose: log[0] below must not be read from an empty log.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].query, c.query);
    }

    // 255 issues: every page without a limit, and no page past the limit.
    auto all = adapter_->Issue().List(ctx_, "alice", "looking-glass", {});
    ASSERT_TRUE(all) << all.error().text();
    // The forge generated 250 issues on top of the fixture's 5. At 100 to a page that makes 100 +
    // 100 + 55, hence the three requests.
    EXPECT_EQ(all->size(), 255u);
    EXPECT_EQ(requests().size(), 3u);
    auto some = adapter_->Issue().List(ctx_, "alice", "looking-glass", {.Limit = 120});
    ASSERT_TRUE(some) << some.error().text();
    // A limit of 120 needs two pages. The second is still 100 long, so 200 issues arrive and the
    // last 80 are dropped. A third page must not be requested.
    EXPECT_EQ(some->size(), 120u);
    auto log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].query, "pagelen=100");
    EXPECT_EQ(log[1].query, "pagelen=100&page=2");

    const std::string bob = uuidOf("bob");
    requests();
    // An empty list of assignees sends nothing, as the log below shows by starting with the
    // members lookup for bob.
    EXPECT_EQ(adapter_->Issue().SetAssignees(ctx_, "wonderland", "teaparty", 1, {}).text(), "");
    EXPECT_EQ(adapter_->Issue().SetAssignees(ctx_, "wonderland", "teaparty", 1, {"bob"}).text(), "");
    EXPECT_EQ(adapter_->Issue().Close(ctx_, "wonderland", "teaparty", 1).text(), "");
    // Bitbucket's issue holds one assignee, so the PUT carries a single object and not a list.
    // Closing sets the state to resolved, one of the six that read back as "closed".
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", "/workspaces/wonderland/members", "pagelen=100", nullptr},
                                            {"PUT", kTP + "/issues/1", "", json{{"assignee", {{"uuid", bob}}}}},
                                            {"PUT", kTP + "/issues/1", "", json{{"state", "resolved"}}}}));
    auto one = adapter_->Issue().Get(ctx_, "wonderland", "teaparty", 1);
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ(one->State, "closed");
    ASSERT_EQ(one->Assignees.size(), 1u);
    EXPECT_EQ(one->Assignees[0].Login, "bob");
    EXPECT_EQ(adapter_->Issue().Reopen(ctx_, "wonderland", "teaparty", 1).text(), "");
    EXPECT_EQ(adapter_->Issue().SetAssignees(ctx_, "wonderland", "teaparty", 1, {"nobody"}).text(),
              "user \"nobody\" is not a member of workspace wonderland");
    EXPECT_EQ(adapter_->Issue().SetLabels(ctx_, "wonderland", "teaparty", 1, {"bug"}).text(),
              "Bitbucket does not support set labels");

    auto created = adapter_->Issue().Create(ctx_, "wonderland", "teaparty", {.Title = "Tea", .Body = "More"});
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(created->State, "open");
    EXPECT_EQ(created->Body, "More");
    EXPECT_EQ(created->Author.Login, "alice");
}

TEST_F(BitbucketAdapterTest, RepositoriesWorkspacesAndTopics) {
    auto created = adapter_->Repo().Create(ctx_, {.Name = "rabbit-hole", .Description = "Deep", .Private = true});
    ASSERT_TRUE(created) << created.error().text();
    // No Org was given, so the workspace is the login of the token's user. That explains the GET
    // /user in the log below, which the second creation, with its Org, does not need.
    EXPECT_EQ(created->FullName, "alice/rabbit-hole");
    EXPECT_TRUE(created->IsPrivate);
    EXPECT_EQ(created->CloneURL, forge_->URL("/alice/rabbit-hole.git"));
    EXPECT_EQ(created->SSHURL, "git@127.0.0.1:alice/rabbit-hole.git");
    auto inOrg = adapter_->Repo().Create(ctx_, {.Name = "croquet", .Org = "wonderland"});
    ASSERT_TRUE(inOrg) << inOrg.error().text();
    EXPECT_EQ(inOrg->Owner, "wonderland");
    // The repository's name is sent in the path only. An unset Private is sent as false and an
    // unset Description as an empty text, so both keys are present in each body.
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", "/user", "", nullptr},
                                            {"POST", "/repositories/alice/rabbit-hole", "",
                                             json{{"scm", "git"}, {"is_private", true}, {"description", "Deep"}}},
                                            {"POST", "/repositories/wonderland/croquet", "",
                                             json{{"scm", "git"}, {"is_private", false}, {"description", ""}}}}));

    auto mine = adapter_->Repo().List(ctx_, {});
    ASSERT_TRUE(mine) << mine.error().text();
    std::set<std::string> names;
    for (const auto& r : *mine) {
        names.insert(r.Name);
    }
    // croquet is absent because it was created in wonderland: a list without an owner covers
    // alice's own workspace. Comparing sets leaves the order open.
    EXPECT_EQ(names, (std::set<std::string>{"looking-glass", "diary", "rabbit-hole"}));

    auto none = adapter_->Repo().Topics(ctx_, "alice", "looking-glass");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Reading topics gives the name of the project the repository belongs to, or nothing where
    // there is none. Setting them is refused below without a request.
    auto project = adapter_->Repo().Topics(ctx_, "wonderland", "teaparty");
    ASSERT_TRUE(project);
    EXPECT_EQ(*project, std::vector<std::string>{"Wonderland"});
    requests();
    auto topics = adapter_->Repo().SetTopics(ctx_, "alice", "looking-glass", {"cli"});
    EXPECT_TRUE(Is<models::ErrNotSupported>(topics));
    EXPECT_EQ(topics.text(), "Bitbucket does not support topics");
    EXPECT_EQ(requests(), std::vector<Req>{});

    auto people = adapter_->Repo().Contributors(ctx_, "alice", "looking-glass");
    ASSERT_TRUE(people) << people.error().text();
    std::vector<std::string> logins;
    for (const auto& u : *people) {
        logins.push_back(u.Login);
    }
    EXPECT_EQ(logins, (std::vector<std::string>{"alice", "bob"}));
    // The commit walk stops after ten pages: the oldest author is not reached.
    requests();
    // The 1,500 newest commits are alice's and ten pages end before bob's single one, so the
    // result has one person. The request count pins the bound itself.
    auto diary = adapter_->Repo().Contributors(ctx_, "alice", "diary");
    ASSERT_TRUE(diary) << diary.error().text();
    ASSERT_EQ(diary->size(), 1u);
    EXPECT_EQ(diary->front().Login, "alice");
    EXPECT_EQ(requests().size(), 10u);

    // An empty target forks into the user's own workspace, here alice.
    auto fork = adapter_->Repo().Fork(ctx_, "wonderland", "teaparty", "");
    ASSERT_TRUE(fork) << fork.error().text();
    EXPECT_TRUE(fork->IsFork);
    EXPECT_EQ(fork->FullName, "alice/teaparty");

    auto orgs = adapter_->Org().List(ctx_, {});
    ASSERT_TRUE(orgs) << orgs.error().text();
    ASSERT_EQ(orgs->size(), 2u);
    EXPECT_EQ((*orgs)[1].Name, "wonderland");
    EXPECT_EQ((*orgs)[1].DisplayName, "Wonderland");
    auto ws = adapter_->Org().Get(ctx_, "wonderland");
    ASSERT_TRUE(ws);
    // List and Get must agree on the ID of the same workspace.
    EXPECT_EQ(ws->ID, (*orgs)[1].ID);
}

TEST_F(BitbucketAdapterTest, PipelinesByBuildNumberOrUUID) {
    auto list = adapter_->CI().List(ctx_, "alice", "looking-glass", {});
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 3u);
    // Newest first; a finished pipeline's result decides its status.
    std::map<int64_t, std::pair<std::string, std::string>> byID;
    for (const auto& p : *list) {
        byID[p.ID] = {p.Status, p.Ref};
    }
    EXPECT_EQ(byID[42], (std::pair<std::string, std::string>{"failure", "fix-empty-config"}));
    EXPECT_EQ(byID[41], (std::pair<std::string, std::string>{"success", "main"}));
    // The running pipeline is the newest and the one whose build number was removed from the
    // fixture. Its Name holds the UUID, and its ID is derived from that.
    const auto& running = (*list)[0];
    EXPECT_EQ(running.Status, "running");
    EXPECT_EQ(running.ID, UUIDID(running.Name));
    EXPECT_GT(running.ID, 0);

    auto status = adapter_->CI().Status(ctx_, "alice", "looking-glass", "main");
    ASSERT_TRUE(status);
    // Pipeline 41 ran on main as well, so this shows that Status picks the newest pipeline of the
    // branch and not the last finished one.
    EXPECT_EQ(status->ID, running.ID);
    auto missing = adapter_->CI().Status(ctx_, "alice", "looking-glass", "nowhere");
    EXPECT_TRUE(Is<models::ErrNotFound>(missing.error()));

    requests();
    EXPECT_EQ(adapter_->CI().Cancel(ctx_, "alice", "looking-glass", running.ID).text(), "");
    auto log = requests();
    // The derived ID cannot be turned back into a UUID, so cancelling takes a lookup first and
    // then the POST. The UUID's braces have to be escaped in the path.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (Req{"POST", kLG + "/pipelines/" + rest::PercentEncode(running.Name) + "/stopPipeline", "",
                           json::object()}));
    auto got = adapter_->CI().Get(ctx_, "alice", "looking-glass", running.ID);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Status, "canceled");
    // A number that matches neither a build number nor a derived ID ends as ErrNotFound, which
    // carries the number as text.
    auto unknown = adapter_->CI().Cancel(ctx_, "alice", "looking-glass", 123456789012345);
    const auto* nf = As<models::ErrNotFound>(unknown);
    ASSERT_NE(nf, nullptr) << unknown.text();
    EXPECT_EQ(nf->ID, "123456789012345");

    auto logs = adapter_->CI().Logs(ctx_, "alice", "looking-glass", 42);
    ASSERT_TRUE(logs) << logs.error().text();
    EXPECT_NE(logs->find("==> build <==\n"), std::string::npos) << *logs;
    // The newline in front of the second heading shows that it starts on a line of its own, after
    // the first step's output.
    EXPECT_NE(logs->find("\n==> test <==\n"), std::string::npos) << *logs;
    EXPECT_LT(logs->find("==> build"), logs->find("==> test"));

    auto triggered = adapter_->CI().Trigger(ctx_, "alice", "looking-glass", "");
    ASSERT_TRUE(triggered) << triggered.error().text();
    // An empty ref runs the pipeline on main. The forge gives the new one the next build number,
    // 43 after 42.
    EXPECT_EQ(triggered->Ref, "main");
    EXPECT_EQ(triggered->ID, 43);
    EXPECT_EQ(adapter_->CI().Retry(ctx_, "alice", "looking-glass", 42).error().text(),
              "Bitbucket does not support retry pipeline");
}

TEST_F(BitbucketAdapterTest, SSHKeysAndSnippetsUseTheUsersUUIDAndWorkspace) {
    // Makes the adapter learn its user before the log is emptied, so that the key and snippet
    // calls below need no GET /user of their own.
    auto me = adapter_->User().Me(ctx_);
    ASSERT_TRUE(me) << me.error().text();
    const std::string keys = "/users/" + rest::PercentEncode(uuidOf("alice")) + "/ssh-keys";
    requests();
    auto added = adapter_->SSHKey().Add(ctx_, {.Title = "tablet", .Key = "ssh-ed25519 AAAAC3NzaTablet alice@tablet"});
    ASSERT_TRUE(added) << added.error().text();
    auto list = adapter_->SSHKey().List(ctx_);
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->back().ID, added->ID);
    EXPECT_EQ(list->back().Title, "tablet");
    EXPECT_TRUE(list->back().Fingerprint.starts_with("SHA256:"));
    EXPECT_EQ(adapter_->SSHKey().Delete(ctx_, added->ID).text(), "");
    auto log = requests();
    ASSERT_EQ(log.size(), 4u);  // the user was asked for once, by Me
    EXPECT_EQ(log[0].path, keys);
    EXPECT_EQ(log[3].method, "DELETE");
    // `gone` has to stay alive while nf is used, since As returns a pointer into the error.
    auto gone = adapter_->SSHKey().Delete(ctx_, added->ID);
    const auto* nf = As<models::ErrNotFound>(gone);
    ASSERT_NE(nf, nullptr) << gone.text();
    EXPECT_EQ(nf->Resource, "ssh key");
    requests();

    auto snippet = adapter_->Gist().Create(
        ctx_, {.Description = "notes", .Public = true, .Files = {{"../up.txt", "up"}, {"dir/notes.md", "# hi"}}});
    ASSERT_TRUE(snippet) << snippet.error().text();
    EXPECT_TRUE(snippet->IsPublic);
    EXPECT_EQ(snippet->Author.Login, "alice");
    ASSERT_EQ(snippet->Files.size(), 2u);
    // Directories are cut from file names: "../up.txt" becomes "up.txt" and "dir/notes.md" becomes
    // "notes.md".
    EXPECT_EQ(snippet->Files[0].Filename, "up.txt");
    EXPECT_EQ(snippet->Files[1].Filename, "notes.md");
    // Taken from the forge's own log to see the raw multipart text, and before requests() below,
    // which empties that log.
    const std::string form = forge_->Requests()[0]["body"];
    // The description travels as the title, and Public = true is turned round into is_private =
    // false.
    for (const char* part : {"name=\"scm\"\r\n\r\ngit\r\n", "name=\"title\"\r\n\r\nnotes\r\n",
                             "name=\"is_private\"\r\n\r\nfalse\r\n", "name=\"file\"; filename=\"up.txt\"\r\n\r\nup\r\n",
                             "name=\"file\"; filename=\"notes.md\"\r\n\r\n# hi\r\n"}) {
        EXPECT_NE(form.find(part), std::string::npos) << part << " in " << form;
    }
    log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/snippets/alice");
    auto listed = adapter_->Gist().List(ctx_, {});
    ASSERT_TRUE(listed) << listed.error().text();
    // Looks for the new snippet anywhere in the list, so neither its place nor other snippets
    // matter.
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [&](const models::Gist& g) { return g.ID == snippet->ID; }));
    EXPECT_EQ(adapter_->Gist().Delete(ctx_, snippet->ID).text(), "");
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", "/snippets/alice", "pagelen=100&role=owner", nullptr},
                                            {"DELETE", "/snippets/alice/" + snippet->ID, "", nullptr}}));
    // The last segment of "dir/.." is "..", which is no file name, so the snippet is refused. The
    // message quotes the name as the caller gave it.
    auto bad = adapter_->Gist().Create(ctx_, {.Files = {{"dir/..", "x"}}});
    EXPECT_EQ(bad.error().text(), "invalid snippet file name \"dir/..\"");
}

TEST_F(BitbucketAdapterTest, CredentialsAndStatusesBecomeDomainErrors) {
    // user:app-password as Basic authentication, split at the first colon only.
    auto basic = newAdapter(std::string("alice:") + kAppPassword);
    auto me = basic->User().Me(ctx_);
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ(me->Login, "alice");
    // Reads the forge's log directly, because the auth field is needed here.
    auto log = forge_->Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["auth"], "basic");
    forge_->ResetLog();
    ASSERT_TRUE(adapter_->User().Me(ctx_));
    EXPECT_EQ(forge_->Requests()[0]["auth"], "bearer");

    auto revoked = newAdapter("revoked-token")->Repo().Get(ctx_, "alice", "looking-glass");
    const auto* auth = As<models::ErrAuth>(revoked.error());
    ASSERT_NE(auth, nullptr) << revoked.error().text();
    // The host in the error includes the port, although the adapter was created with the plain
    // address.
    EXPECT_EQ(auth->Host, "127.0.0.1:" + std::to_string(forge_->port()));
    EXPECT_NE(revoked.error().text().find(": 401 Bad credentials"), std::string::npos)
        << revoked.error().text();

    auto missing = adapter_->Repo().Get(ctx_, "alice", "no-such-repo");
    EXPECT_TRUE(Is<models::ErrNotFound>(missing.error()));
    EXPECT_NE(missing.error().text().find("Repository alice/no-such-repo not found"), std::string::npos)
        << missing.error().text();

    // Names go into the path as one escaped segment each, never as path structure; "." and ".."
    // are refused before anything is sent.
    requests();
    // "no such/.." is not ".." as a whole, so it is sent, with its slash escaped as %2F so that it
    // cannot split the segment. Of the three calls here, only this one reaches the forge.
    EXPECT_TRUE(Is<models::ErrNotFound>(adapter_->Repo().Get(ctx_, "a b", "no such/..").error()));
    EXPECT_EQ(adapter_->Repo().Get(ctx_, "..", "looking-glass").error().text(),
              "invalid workspace \"..\": not a path segment");
    EXPECT_EQ(adapter_->PR().Get(ctx_, "alice", ".", 1).error().text(), "invalid repository \".\": not a path segment");
    EXPECT_EQ(requests(), (std::vector<Req>{{"GET", "/repositories/a%20b/no%20such%2F..", "", nullptr}}));

    // Three tries of a GET, each answered 429.
    forge_->Fault(429, 3, "/repositories", 0, "Rate limit for this resource has been exceeded");
    auto limited = adapter_->PR().List(ctx_, "alice", "looking-glass", {});
    EXPECT_TRUE(Is<models::ErrRateLimit>(limited.error())) << limited.error().text();
    EXPECT_NE(limited.error().text().find("Rate limit for this resource has been exceeded"), std::string::npos);

    forge_->Fault(500, 1, "/user");
    // A new adapter is needed because adapter_ has already read its user and could answer from
    // memory. The fault covers one request only, so a second try would have succeeded: the error
    // shows that this 500 is not retried.
    auto broken = newAdapter(FakeForge::kAliceToken)->User().Me(ctx_);
    const auto* api = As<APIError>(broken.error());
    ASSERT_NE(api, nullptr) << broken.error().text();
    EXPECT_EQ(api->StatusCode, 500);
}

TEST_F(BitbucketAdapterTest, RegisteredWithItsCapabilitiesAndRefusals) {
    // An empty host and an empty address select the defaults, checked below.
    auto p = NewAdapter("bitbucket", "", "", Secret("t"));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ((*p)->Host(), "bitbucket.org");
    EXPECT_EQ((*p)->Type(), "bitbucket");
    auto caps = (*p)->Capabilities();
    EXPECT_TRUE(caps.PR && caps.Review && caps.CICancel && caps.Gist && caps.Fork);
    EXPECT_FALSE(caps.Release || caps.Label || caps.Board || caps.Draft || caps.CIRetry);
    // The registry returns the general adapter type, while APIBaseURL belongs to this one. The
    // downcast is valid because the kind asked for was "bitbucket".
    EXPECT_EQ(static_cast<Adapter&>(**p).APIBaseURL(), "https://api.bitbucket.org/2.0");

    const std::pair<Error, std::string> refusals[] = {
        {adapter_->Release().List(ctx_, "alice", "looking-glass", {}).error(), "Bitbucket does not support releases"},
        {adapter_->Label().List(ctx_, "alice", "looking-glass").error(), "Bitbucket does not support list labels"},
        {adapter_->Label().Create(ctx_, "alice", "looking-glass", {}).error(), "Bitbucket does not support create label"},
        {adapter_->Board().List(ctx_, "alice", "looking-glass", {}).error(), "Bitbucket does not support board"},
    };
    for (const auto& [err, text] : refusals) {
        EXPECT_TRUE(Is<models::ErrNotSupported>(err));
        EXPECT_EQ(err.text(), text);
    }
    // The adapter hands out its token for its own host only. Asking for any other host is an
    // authentication error, even though the adapter holds a token.
    auto token = adapter_->Auth().Token(ctx_, "bitbucket.org");
    EXPECT_TRUE(Is<models::ErrAuth>(token.error()));
    auto own = adapter_->Auth().Token(ctx_, "127.0.0.1");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->reveal(), FakeForge::kAliceToken);
    // Neither the refusals nor the token questions may reach the network.
    EXPECT_EQ(requests(), std::vector<Req>{});
}

// The derivation over code points (not bytes), with the nineteen-digit starting value.
// A step's log is bounded like GitLab's and GitHub's (the transfer stops at the bound, so memory
// stays bounded too), and never comes over plain HTTP, whose address may be a signed one.
TEST(BitbucketStepLogs, BoundedAndNeverOverPlainHTTP) {
    TestCerts certs;
    testing::HttpsServer server(certs);
    auto& s = server.server();
    const std::string steps = "/2.0/repositories/alice/looking-glass/pipelines/7/steps";
    s.Get(steps, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"values": [{"uuid": "s1", "name": "build"}, {"uuid": "s2", "name": "test"}]})",
                        "application/json");
    });
    s.Get(steps + "/s1/log", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("built\n", "application/octet-stream");
    });
    // Counts the bytes produced by the server, to show that the client ended the transfer early
    // and did not just discard a long answer.
    size_t sent = 0;
    s.Get(steps + "/s2/log", [&sent](const httplib::Request&, httplib::Response& res) {
        // Endless, in 1 MiB chunks: only the client's bound ends it.
        res.set_chunked_content_provider("application/octet-stream", [&sent](size_t, httplib::DataSink& sink) {
            static const std::string chunk(1 << 20, 'x');
            sent += chunk.size();
            // Returning false ends the transfer. The cap of 256 MiB is a backstop, so that the
            // test still finishes if the client never stops reading.
            return sent <= (size_t{256} << 20) && sink.write(chunk.data(), chunk.size());
        });
    });
    s.Get("/2.0/repositories/alice/plain/pipelines/7/steps", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"values": [{"uuid": "s1", "name": "build"}]})", "application/json");
    });
    s.Get("/2.0/repositories/alice/plain/pipelines/7/steps/s1/log",
          [](const httplib::Request&, httplib::Response& res) {
              // The signature is in the query of the redirect, and the error expected below shows
              // the address without that query, so the signature does not end up in a message.
              res.set_redirect("http://logs.example/step.log?X-Amz-Signature=s3cr3t-signature");
          });
    server.Start();
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    auto a = New("127.0.0.1", server.URL("/2.0"), Secret("the-token"), {.requestTimeout = 60s});
    ASSERT_TRUE(a) << a.error().text();
    const Context ctx = Context::Background().WithTimeout(120s);

    auto big = (*a)->CI().Logs(ctx, "alice", "looking-glass", 7);
    ASSERT_FALSE(big);
    // The bound is 32 x 1024 x 1024 = 33554432 bytes. Step build was read without trouble, yet the
    // call fails as a whole and names the step at fault.
    EXPECT_EQ(big.error().text(), "failed to get the log of step test: Get \"" + server.URL(steps) +
                                      "/s2/log\": response body too large (more than 33554432 bytes)");
    // Twice the client's bound leaves room for chunks already written but not yet read when the
    // client stops.
    EXPECT_LT(sent, size_t{64} << 20);

    auto plain = (*a)->CI().Logs(ctx, "alice", "plain", 7);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(),
              "failed to get the log of step build: Get \"http://logs.example/step.log\": refusing to download over "
              "plain HTTP from a host that is not loopback; the address must start with https://");
    ::unsetenv("SSL_CERT_FILE");
}

// Shapes Bitbucket's description allows: a repository without its slug (optional there) is named
// by its full name, a snippet's id is a number and paths take the encoded id its links end with. A
// repository without any name is refused, naming the request.
TEST(BitbucketShapes, OptionalMembersMayBeMissing) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    testing::HttpsServer server(certs);
    auto& s = server.server();
    // The body is captured by value because the handler runs long after this call has returned.
    auto answer = [&s](const std::string& path, std::string body) {
        s.Get(path,
              [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    };
    const std::string slugless =
        R"({"type": "repository", "full_name": "alice/looking-glass", "name": "Looking Glass"})";
    answer("/2.0/repositories/alice/looking-glass", slugless);
    answer("/2.0/repositories/alice/nameless", R"({"type": "repository", "is_private": true})");
    answer("/2.0/repositories/alice", R"({"values": [)" + slugless + R"(, {"type": "repository", "name": "diary"}]})");
    // Listing snippets without naming a workspace needs the user's nickname for the path.
    answer("/2.0/user", R"({"type": "user", "nickname": "alice", "uuid": "{u-1}"})");
    answer("/2.0/snippets/alice", R"({"values": [{"type": "snippet", "id": 12, "title": "a",
        "links": {"self": {"href": "https://127.0.0.1/2.0/snippets/alice/kypj"}}}, {"type": "snippet", "id": 13}]})");
    server.Start();
    auto a = New("127.0.0.1", server.URL("/2.0"), Secret("the-token"), {.requestTimeout = 10s});
    ASSERT_TRUE(a) << a.error().text();
    const Context ctx = Context::Background().WithTimeout(30s);

    auto repo = (*a)->Repo().Get(ctx, "alice", "looking-glass");
    ASSERT_TRUE(repo) << repo.error().text();
    // The name is the last part of full_name and not the display name "Looking Glass", which could
    // not be used in a path.
    EXPECT_EQ(repo->Name, "looking-glass");
    EXPECT_EQ(repo->FullName, "alice/looking-glass");
    auto repos = (*a)->Repo().List(ctx, {.Owner = "alice"});
    ASSERT_TRUE(repos) << repos.error().text();
    ASSERT_EQ(repos->size(), 2u);
    EXPECT_EQ((*repos)[0].Name, "looking-glass");
    // With neither slug nor full_name, the plain name is the last resort.
    EXPECT_EQ((*repos)[1].Name, "diary");
    auto snippets = (*a)->Gist().List(ctx, {});
    ASSERT_TRUE(snippets) << snippets.error().text();
    ASSERT_EQ(snippets->size(), 2u);
    // The ID is the last segment of the self link and not the number 12. The second snippet has no
    // links, so its number is used as text: "13".
    EXPECT_EQ((*snippets)[0].ID, "kypj");
    EXPECT_EQ((*snippets)[0].Description, "a");
    EXPECT_EQ((*snippets)[1].ID, "13");

    auto nameless = (*a)->Repo().Get(ctx, "alice", "nameless");
    ASSERT_FALSE(nameless);
    // The reason concerns the root object, so no " at ..." path stands between "response" and the
    // colon. The request in front is added by the adapter.
    EXPECT_EQ(nameless.error().text(),
              "GET " + server.URL("/2.0/repositories/alice/nameless") +
                  ": unexpected JSON in response: missing field \"slug\", \"full_name\" or \"name\"");
    ::unsetenv("SSL_CERT_FILE");
}

TEST(BitbucketUUIDID, DerivesFromCodePoints) {
    // Fixed numbers are needed here: the pipeline test compares against UUIDID itself, so it would
    // not notice a change in the derivation.
    EXPECT_EQ(UUIDID("{8e4b8348-aeec-460c-8133-d391ccfc5cbf}"), 6827633664209086535);
    // U+00E9 is one code point but two bytes in UTF-8, so a loop over bytes would give a different
    // number.
    EXPECT_EQ(UUIDID("{\u00e9}"), 6985490590945111158);
    EXPECT_EQ(UUIDID(""), 1469598103934665603);
}

TEST(BitbucketNextLink, ReadsOnlyTheOuterObject) {
    struct Case {
        std::string body, want;
    };
    // In turn: an inner "next" that comes before the outer one, escaped slashes that must be
    // unescaped, the word inside a string value, a null link, a link deep within arrays, and an
    // empty body. The last four have no outer link and give an empty text, which means there is no
    // further page.
    const Case cases[] = {
        {R"({"values":[{"next":"inner"}],"next":"https://h/2.0/x?page=2"})", "https://h/2.0/x?page=2"},
        {R"({"next": "https:\/\/h\/p?a=1&page=3", "values": []})", "https://h/p?a=1&page=3"},
        {R"({"values":[{"title":"a \"next\": \"x\" b"}],"page":1})", ""},
        {R"({"values":[],"next":null})", ""},
        {R"({"values":[[1,2],{"a":{"next":"deep"}}]})", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(NextLink(c.body), c.want);
    }
}

}  // namespace
}  // namespace zil::adapter::bitbucket
