/*
 * Runs a local imitation of the GitHub REST API and checks its answers by sending it real HTTP
 * requests. Tests mostly build a request with send(), read the answer with parse(), and then look
 * at the forge's own request log to see what arrived. One forge serves the whole suite, and
 * between tests just its log and faults are reset. Issues, labels, merges and workflow runs
 * written by one test are therefore still there in the next. A new test must not add issues or
 * pull requests to alice/looking-glass, because the pagination test counts exactly 78 there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fakeforge_launcher.hpp"
#include "util/context.hpp"
#include "util/http.hpp"
#include "util/secret.hpp"

namespace zil::testing {
namespace {

using nlohmann::json;

// Redirects are a choice per client: the fixture's client leaves them alone, so a test sees the
// raw status, while the download test builds a second client that follows them.
http::ClientOptions redirects(bool follow) {
    http::ClientOptions opts;
    opts.followRedirects = follow;
    return opts;
}

// One forge for the suite (70 generated issues on top of the fixture), trusted through
// SSL_CERT_FILE, and zil's HTTP client to talk to it.
class FakeForgeTest : public ::testing::Test {
protected:
    // Runs once, before gtest constructs the first fixture object. The variable is therefore
    // already set when each test's client_ is created.
    static void SetUpTestSuite() {
        certs_ = new TestCerts();
        ::setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        // The forge takes the certificates by reference, so certs_ has to exist first and stay
        // alive as long as forge_ does.
        forge_ = new FakeForge(*certs_, {.extraArgs = {"--generate-issues", "70"}});
    }
    // Tears down in reverse order: the forge goes before the certificates it was built from, and
    // the variable naming the CA file goes last.
    static void TearDownTestSuite() {
        delete forge_;
        delete certs_;
        ::unsetenv("SSL_CERT_FILE");
    }
    // Clears what would leak into log indexes and status checks: old log entries, and faults that
    // an earlier test queued but did not use up. Data written to repositories is not rolled back.
    void SetUp() override {
        forge_->ResetLog();
        forge_->ResetFaults();
    }

    // Sends one request with the fixture's client and returns the answer whatever its status. Just
    // a transport error fails the test here, and as a non-fatal failure: the caller then goes on
    // with a default-constructed Response. The path is relative to the forge and may carry the
    // /api/v3 prefix and a query string.
    http::Response send(const std::string& method, const std::string& path, const std::string& authHeader = "",
                        const std::string& body = "", http::Headers headers = {}) {
        http::Request req;
        req.method = method;
        req.url = forge_->URL(path);
        req.headers = std::move(headers);
        // The header is left out altogether when no credentials are given, which is how the
        // anonymous cases are made. The full value, scheme included, comes from the caller, so
        // both "token" and "Bearer" can be tried.
        if (!authHeader.empty()) {
            req.headers.Set("Authorization", authHeader);
        }
        if (!body.empty()) {
            req.body = body;
            req.headers.Set("Content-Type", "application/json");
        }
        auto res = client_.Do(ctx_, req);
        EXPECT_TRUE(res.ok()) << (res ? "" : res.error().text());
        return res ? *res : http::Response{};
    }

    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing here. Looking up a key in that value does throw, so a test still fails at its first
    // field check.
    static json parse(const http::Response& r) { return json::parse(r.body, nullptr, false); }

    // Static because gtest makes a new fixture object for each test, while the certificates and
    // the forge belong to the whole suite.
    static TestCerts* certs_;
    static FakeForge* forge_;
    http::Client client_{redirects(false)};
    // Each test gets its own 30 seconds, shared by all of its requests rather than granted to each
    // one, so a hanging forge ends in a failed request instead of a stuck run.
    Context ctx_ = Context::Background().WithTimeout(std::chrono::seconds(30));
};

TestCerts* FakeForgeTest::certs_ = nullptr;
FakeForge* FakeForgeTest::forge_ = nullptr;

TEST_F(FakeForgeTest, ChecksTokensAndKeepsThemOutOfTheLog) {
    const std::string alice = std::string("token ") + FakeForge::kAliceToken;
    const std::string bob = std::string("Bearer ") + FakeForge::kBobToken;
    // An empty wantLogin or wantMessage means that field is not checked. wantScheme is the
    // lower-case word that the forge's log should hold in place of the credentials.
    struct Case {
        std::string path, auth;
        int status;
        std::string wantLogin, wantMessage, wantScheme;
    };
    const Case cases[] = {
        {"/user", alice, 200, "alice", "", "token"},
        {"/api/v3/user", bob, 200, "bob", "", "bearer"},
        {"/user", "token not-a-token", 401, "", "Bad credentials", "token"},
        {"/repos/alice/looking-glass", "Bearer nope", 401, "", "Bad credentials", "bearer"},  // even public data
        {"/user", "", 401, "", "Requires authentication", "none"},
        {"/repos/alice/diary", "", 404, "", "Not Found", "none"},  // private repositories stay hidden
        {"/repos/alice/diary", alice, 200, "", "", "token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.wantScheme);
        // Each row starts from an empty log, so that log[0] below is the request of this row.
        forge_->ResetLog();
        auto res = send("GET", c.path, c.auth);
        EXPECT_EQ(res.statusCode, c.status);
        json body = parse(res);
        if (!c.wantLogin.empty()) {
            EXPECT_EQ(body["login"], c.wantLogin);
        }
        if (!c.wantMessage.empty()) {
            EXPECT_EQ(body["message"], c.wantMessage);
            EXPECT_EQ(body["documentation_url"], "https://docs.github.com/rest");
        }
        // The limit tells whether the forge accepted the credentials. A row that expects neither a
        // login nor a 200 must show the 60 of an anonymous caller. The last row checks no login
        // but answers 200, so it must show 5000.
        EXPECT_EQ(res.headers.Get("X-RateLimit-Limit"), c.wantLogin.empty() && c.status != 200 ? "60" : "5000");
        EXPECT_FALSE(res.headers.Get("X-RateLimit-Remaining").empty());
        json log = forge_->Requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["auth"], c.wantScheme);
        EXPECT_EQ(log[0]["status"], c.status);
        // The whole log is searched as text, so a token would be found in whichever field it
        // turned up, not just in the recorded headers.
        const std::string text = log.dump();
        EXPECT_EQ(text.find("fake-token"), std::string::npos);
        EXPECT_EQ(text.find("not-a-token"), std::string::npos);
        // An anonymous request has no Authorization header to mask, so this applies just to rows
        // that sent one.
        if (!c.auth.empty()) {
            EXPECT_EQ(log[0]["headers"]["Authorization"], "***");
        }
    }
}

TEST_F(FakeForgeTest, PaginatesWithGitHubLinkHeadersInBothLayouts) {
    // 5 issues + 3 pull requests in the fixture + 70 generated = 78 items: pages of 25 -> 4 pages.
    for (const std::string base : {"", "/api/v3"}) {
        SCOPED_TRACE(base);
        const std::string path = base + "/repos/alice/looking-glass/issues";
        // The links in the header are absolute and must keep the layout the client used, so the
        // expected URLs are built from the same base as the request.
        const std::string api = forge_->URL(path);
        // 78 items at 25 a page make three full pages and one of 3, so page 2 has both neighbours
        // and the last page is 4.
        auto page2 = send("GET", path + "?state=all&per_page=25&page=2");
        EXPECT_EQ(page2.headers.Get("Link"),
                  "<" + api + "?state=all&per_page=25&page=1>; rel=\"prev\", <" + api +
                      "?state=all&per_page=25&page=3>; rel=\"next\", <" + api + "?state=all&per_page=25&page=4>; rel=\"last\", <" +
                      api + "?state=all&per_page=25&page=1>; rel=\"first\"");
        EXPECT_EQ(parse(page2).size(), 25u);

        // Following rel="next" from the first page visits every item once.
        std::set<int> numbers;
        int pullRequests = 0;
        std::string url = forge_->URL(path + "?state=all&per_page=25");
        // The last page has no rel="next", which leaves url empty and ends the loop after four
        // rounds. The cap of 10 stops a forge whose links run in a circle.
        for (int i = 0; i < 10 && !url.empty(); ++i) {
            auto res = client_.Get(ctx_, url);
            ASSERT_TRUE(res.ok());
            for (const auto& item : parse(*res)) {
                numbers.insert(item["number"].get<int>());
                // Issues and pull requests share this list, and an item is a pull request when it
                // has this key. The bool adds 0 or 1.
                pullRequests += item.contains("pull_request");
                EXPECT_EQ(item["repository_url"], forge_->URL(base + "/repos/alice/looking-glass"));
            }
            url.clear();
            const std::string link = res->headers.Get("Link");
            // The search finds the '>' that closes the next link, then goes back to the nearest
            // '<' to skip links before it. In <A>; rel="prev", <B>; rel="next" it stops at the '>'
            // after B, and rfind gives the '<' before B, not the one before A.
            if (size_t end = link.find(">; rel=\"next\""); end != std::string::npos) {
                url = link.substr(link.rfind('<', end) + 1, end - link.rfind('<', end) - 1);
            }
        }
        EXPECT_EQ(numbers.size(), 78u);
        EXPECT_EQ(pullRequests, 3);
    }
    auto single = send("GET", "/repos/wonderland/teaparty/issues");
    EXPECT_FALSE(single.headers.Has("Link"));  // one page: no Link at all
}

// List pages are rendered once and kept (gzip for clients that ask) until a write changes the state.
TEST_F(FakeForgeTest, KeepsListPagesUntilAWrite) {
    const std::string alice = std::string("token ") + FakeForge::kAliceToken;
    // A page of 100 leaves room for the whole list, so the issue created below makes it one longer
    // instead of pushing another onto page 2.
    const std::string path = "/repos/wonderland/teaparty/issues?state=all&per_page=100";
    auto first = send("GET", path, alice);
    auto again = send("GET", path, alice);
    ASSERT_EQ(first.statusCode, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.headers.Get("Content-Encoding"), "gzip");  // zil's client asks for it
    EXPECT_EQ(send("GET", path, "token wrong").statusCode, 401);  // kept pages still check the token
    // The fault is good for one request and is spent by the next line. The POST further down
    // matches the same prefix and would otherwise get the 503.
    forge_->Fault(503, 1, "/repos/wonderland");
    EXPECT_EQ(send("GET", path, alice).statusCode, 503);  // and faults

    const size_t before = parse(first).size();
    auto created = send("POST", "/repos/wonderland/teaparty/issues", alice, R"({"title":"Kept no more"})");
    ASSERT_EQ(created.statusCode, 201);
    json after = parse(send("GET", path, alice));
    ASSERT_EQ(after.size(), before + 1);
    // The list puts the newest issue first.
    EXPECT_EQ(after[0]["title"], "Kept no more");
    json log = forge_->Requests();
    for (const auto& e : log) {
        EXPECT_EQ(e["routed"], true);
    }
}

TEST_F(FakeForgeTest, InjectsFaultsForTheNextMatchingRequests) {
    // The count of 2 is used up by matching requests alone: /users/alice leaves it untouched, the
    // next two calls get 503, and the third call under /repos gets through.
    forge_->Fault(503, 2, "/repos");
    EXPECT_EQ(send("GET", "/users/alice").statusCode, 200);  // another prefix: untouched
    auto first = send("GET", "/api/v3/repos/alice/looking-glass");  // the prefix applies without /api/v3
    EXPECT_EQ(first.statusCode, 503);
    EXPECT_EQ(parse(first)["message"], "Service Unavailable");
    EXPECT_EQ(send("GET", "/repos/alice/looking-glass/pulls").statusCode, 503);
    EXPECT_EQ(send("GET", "/repos/alice/looking-glass").statusCode, 200);

    // A status of 0 leaves the normal answer in place and just delays it, here by 300 ms for one
    // request. The second timing shows that the delay is gone once that request has used it.
    forge_->Fault(0, 1, "", 300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("GET", "/users/bob").statusCode, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("GET", "/users/bob").statusCode, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(FakeForgeTest, AssetAndLogDownloadsRedirectToAnotherHostWithoutTheToken) {
    http::Client following{redirects(true)};
    struct Case {
        std::string path, accept, wantBody;
    };
    const Case cases[] = {
        {"/repos/alice/looking-glass/releases/assets/9003", "application/octet-stream",
         "0123456789abcdef  looking-glass-1.0.0-linux-amd64.tar.gz\n"},
        {"/api/v3/repos/alice/looking-glass/actions/jobs/12003/logs", "",
         "Running tests...\nconfig_empty_test.cpp:2: Failure\nExpected: LoadFrom(\"\").ok() is true\n"
         "##[error]Process completed with exit code 1.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        forge_->ResetLog();
        http::Request req;
        req.url = forge_->URL(c.path);
        // The token is set through req.auth, not as a plain header, so the client knows it as a
        // credential that it can leave out when a redirect leads to another host.
        req.auth = http::Auth::Bearer(Secret(FakeForge::kAliceToken));
        if (!c.accept.empty()) {
            req.headers.Set("Accept", c.accept);
        }
        auto res = following.Do(ctx_, req);
        ASSERT_TRUE(res.ok()) << res.error().text();
        EXPECT_EQ(res->statusCode, 200);
        EXPECT_EQ(res->body, c.wantBody);
        // rfind with position 0 can match just at the start, so this is a prefix test. The
        // response's url is the one finally reached, after the redirect.
        EXPECT_EQ(res->url.rfind(forge_->URL("/downloads/", "localhost"), 0), 0u) << res->url;
        json log = forge_->Requests();
        // One call by the client makes two requests: the API answers 302 to the one carrying the
        // token, and the download host receives the other without it.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0]["status"], 302);
        EXPECT_EQ(log[0]["auth"], "bearer");
        EXPECT_EQ(log[1]["host"], "localhost:" + std::to_string(forge_->port()));
        EXPECT_EQ(log[1]["auth"], "none");
    }
    // Without the octet-stream Accept header the asset is its JSON description.
    json asset = parse(send("GET", "/repos/alice/looking-glass/releases/assets/9003"));
    EXPECT_EQ(asset["name"], "checksums.txt");
    // The size matches the text downloaded above: 16 digits, 2 spaces, a file name of 38
    // characters and a newline make 57 bytes.
    EXPECT_EQ(asset["size"], 57);
}

TEST_F(FakeForgeTest, WritesChangeTheStateAndValidate) {
    const std::string alice = std::string("token ") + FakeForge::kAliceToken;
    auto created = send("POST", "/repos/wonderland/teaparty/issues", alice,
                        R"({"title":"More tea","body":"Please.","labels":["bug"],"assignees":["bob"]})");
    ASSERT_EQ(created.statusCode, 201);
    json issue = parse(created);
    EXPECT_EQ(issue["user"]["login"], "alice");
    EXPECT_EQ(issue["labels"][0]["name"], "bug");
    EXPECT_EQ(issue["assignee"]["login"], "bob");
    // The path uses the number from the answer, because other tests add issues to this repository
    // and a fixed number would depend on their order.
    const std::string path = "/repos/wonderland/teaparty/issues/" + std::to_string(issue["number"].get<int>());
    EXPECT_EQ(parse(send("PATCH", path, alice, R"({"state":"closed"})"))["state"], "closed");
    // The PATCH gave no reason, so the forge fills in "completed" by itself.
    EXPECT_EQ(parse(send("GET", path))["state_reason"], "completed");

    auto missing = send("POST", "/repos/wonderland/teaparty/issues", alice, R"({"body":"no title"})");
    EXPECT_EQ(missing.statusCode, 422);
    EXPECT_EQ(parse(missing)["errors"][0], (json{{"resource", "Issue"}, {"code", "missing_field"}, {"field", "title"}}));
    // Without a token, a write to this public repository answers 401. A private one would answer
    // 404 instead, as the topics case for alice/diary shows.
    EXPECT_EQ(send("POST", "/repos/wonderland/teaparty/issues", "", R"({"title":"x"})").statusCode, 401);
    EXPECT_EQ(send("POST", "/repos/wonderland/teaparty/issues", alice, "{not json").statusCode, 400);

    // The same URL gives JSON or a diff depending on the Accept header. The two empty arguments
    // stand for no credentials and no body.
    auto diff = send("GET", "/repos/wonderland/teaparty/pulls/3", "", "",
                     http::Headers{{"Accept", "application/vnd.github.v3.diff"}});
    EXPECT_EQ(diff.body.rfind("diff --git a/clock/clock.go b/clock/clock.go\n", 0), 0u);
    auto merged = send("PUT", "/repos/wonderland/teaparty/pulls/3/merge", alice, R"({"merge_method":"squash"})");
    EXPECT_EQ(parse(merged)["merged"], true);
    json pull = parse(send("GET", "/repos/wonderland/teaparty/pulls/3"));
    EXPECT_EQ(pull["state"], "closed");
    EXPECT_EQ(pull["merged_by"]["login"], "alice");
    // A pull request can be merged just once, so the second attempt is refused with 405.
    EXPECT_EQ(send("PUT", "/repos/wonderland/teaparty/pulls/3/merge", alice, "{}").statusCode, 405);
    // The log is emptied so that the two 404 answers below are entries 0 and 1. They look alike to
    // a client, and the log's "routed" flag tells them apart.
    forge_->ResetLog();
    EXPECT_EQ(send("GET", "/repos/wonderland/teaparty/no-such-thing").statusCode, 404);
    EXPECT_EQ(send("GET", "/repos/wonderland/no-such-repo").statusCode, 404);
    json log = forge_->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["routed"], false);  // no route knows the path
    EXPECT_EQ(log[1]["routed"], true);   // a route that answers 404
}

// Labels, topics, contributors and workflow dispatch: the answers carry GitHub's shapes and the
// writes show in later reads, in both layouts.
TEST_F(FakeForgeTest, RepositoryExtrasKeepTheirState) {
    const std::string alice = std::string("token ") + FakeForge::kAliceToken;
    const std::string bob = std::string("token ") + FakeForge::kBobToken;
    struct Case {
        std::string method, path, auth, body;
        int status;
        json want;  // the answer body, or null for "not checked"; a string: the error message
    };
    for (const std::string base : {"", "/api/v3"}) {
        SCOPED_TRACE(base.empty() ? "public" : base);
        const std::string repo = base + "/repos/alice/diary";
        // The rows run in order and build on one another, because the forge keeps each accepted
        // write. The second read of the topics comes after three refused writes and shows that
        // none of them changed the stored names. The first row shows the clean-up of names:
        // "Notes" becomes "notes", and the repeated one is dropped.
        const Case cases[] = {
            {"PUT", repo + "/topics", alice, R"({"names":["Notes","private","notes"]})", 200,
             json{{"names", {"notes", "private"}}}},
            {"GET", repo + "/topics", alice, "", 200, json{{"names", {"notes", "private"}}}},
            {"PUT", repo + "/topics", alice, R"({"names":["two words"]})", 422, "Validation Failed"},
            {"PUT", repo + "/topics", alice, R"({"topics":[]})", 422, "Invalid request.\n\n\"names\" wasn't supplied."},
            {"PUT", repo + "/topics", "", R"({"names":[]})", 404, "Not Found"},  // private: hidden
            {"GET", repo + "/topics", alice, "", 200, json{{"names", {"notes", "private"}}}},
            {"PUT", repo + "/topics", alice, R"({"names":[]})", 200, json{{"names", json::array()}}},
            {"PUT", repo + "/issues/1/labels", alice, R"({"labels":["later","Later"]})", 200, nullptr},
            {"PUT", repo + "/issues/1/labels", alice, R"(["now"])", 200, nullptr},
            {"PUT", repo + "/issues/1/labels", alice, R"({"labels":[{"name":"soon"},"now"]})", 200, nullptr},
            {"PUT", repo + "/issues/1/labels", alice, R"({"labels":[7]})", 422, "Validation Failed"},
            {"PUT", repo + "/issues/99/labels", alice, R"({"labels":[]})", 404, "Not Found"},
            {"PUT", base + "/repos/alice/looking-glass/issues/1/labels", bob, R"({"labels":[]})", 403,
             "Must have push access to repository"},
            {"POST", base + "/repos/alice/looking-glass/actions/workflows/ci.yml/dispatches", alice, R"({})", 422,
             "Invalid request.\n\n\"ref\" wasn't supplied."},
            {"POST", base + "/repos/alice/looking-glass/actions/workflows/ci.yml/dispatches", alice,
             R"({"ref":"no-such-branch"})", 422, "No ref found for: no-such-branch"},
            {"POST", base + "/repos/alice/looking-glass/actions/workflows/99/dispatches", alice, R"({"ref":"main"})",
             404, "Not Found"},
            {"POST", base + "/repos/alice/looking-glass/actions/workflows/11/dispatches", bob, R"({"ref":"main"})", 403,
             "Must have admin rights to Repository."},
            {"POST", base + "/repos/alice/looking-glass/actions/workflows/ci.yml/dispatches", alice,
             R"({"ref":"refs/heads/main","inputs":{"level":"3"}})", 204, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
            auto res = send(c.method, c.path, c.auth, c.body);
            EXPECT_EQ(res.statusCode, c.status) << res.body;
            // A string is compared with the answer's "message" alone, while an object must equal
            // the whole body. Null leaves just the status checked, which suits the 204 row, whose
            // answer has no JSON to compare.
            if (c.want.is_string()) {
                EXPECT_EQ(parse(res)["message"], c.want);
            } else if (!c.want.is_null()) {
                EXPECT_EQ(parse(res), c.want);
            }
        }
        // The last label write replaced the earlier ones; new names became repository labels.
        json labels = parse(send("GET", repo + "/issues/1", alice))["labels"];
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0]["name"], "soon");
        EXPECT_EQ(labels[1]["name"], "now");
        EXPECT_EQ(labels[1]["url"], forge_->URL(repo + "/labels/now"));
        // "later" is no longer on the issue but stays a label of the repository: replacing an
        // issue's labels does not delete them.
        EXPECT_EQ(parse(send("GET", repo + "/labels/later", alice))["name"], "later");

        // The dispatch queued a run that the run list shows first.
        json runs = parse(send("GET", base + "/repos/alice/looking-glass/actions/runs?per_page=1", alice));
        json run = runs["workflow_runs"][0];
        EXPECT_EQ(run["event"], "workflow_dispatch");
        EXPECT_EQ(run["status"], "queued");
        EXPECT_EQ(run["conclusion"], nullptr);
        // The dispatch named the ref in full as refs/heads/main, and the run shows the short
        // branch name.
        EXPECT_EQ(run["head_branch"], "main");
        EXPECT_EQ(run["workflow_id"], 11);
        EXPECT_EQ(run["path"], ".github/workflows/ci.yml");
        EXPECT_EQ(run["actor"]["login"], "alice");
        // A lower bound rather than an exact number, because the loop queues a run in each layout
        // and the second pass finds the first one's run already there.
        EXPECT_GE(run["run_number"].get<int>(), 43);
        EXPECT_EQ(run["url"], forge_->URL(base + "/repos/alice/looking-glass/actions/runs/" + run["id"].dump()));
    }

    // With return_run_details the answer names the new run.
    auto details = send("POST", "/repos/alice/looking-glass/actions/workflows/12/dispatches", alice,
                        R"({"ref":"v1.0.0","return_run_details":true})");
    ASSERT_EQ(details.statusCode, 200) << details.body;
    json d = parse(details);
    // dump() writes the numeric id as plain digits, ready for the path.
    auto got = parse(send("GET", "/repos/alice/looking-glass/actions/runs/" + d["workflow_run_id"].dump()));
    EXPECT_EQ(got["name"], "Release");
    EXPECT_EQ(got["head_branch"], "v1.0.0");
    EXPECT_EQ(d["run_url"], got["url"]);
    EXPECT_EQ(d["html_url"], got["html_url"]);
}

TEST_F(FakeForgeTest, ContributorsArePagedAndCountMergedCommits) {
    // Reads go through /api/v3 while the merge below uses the plain layout, so this test also
    // shows that both work on the same state.
    const std::string path = "/api/v3/repos/alice/looking-glass/contributors";
    auto first = send("GET", path + "?per_page=1");
    ASSERT_EQ(first.statusCode, 200);
    json page = parse(first);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["login"], "alice");
    EXPECT_EQ(page[0]["id"], 1001);
    EXPECT_EQ(page[0]["type"], "User");
    EXPECT_EQ(page[0]["html_url"], forge_->URL("/alice"));
    EXPECT_TRUE(page[0]["contributions"].is_number_integer());
    EXPECT_NE(first.headers.Get("Link").find("page=2>; rel=\"next\""), std::string::npos);
    json second = parse(send("GET", path + "?per_page=1&page=2"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["login"], "bob");

    // Anonymous authors come only when asked for.
    json all = parse(send("GET", path));
    EXPECT_EQ(all.size(), 2u);
    json anon = parse(send("GET", path + "?anon=1"));
    ASSERT_EQ(anon.size(), 3u);
    // The whole object is compared, so an anonymous entry must have these four fields and nothing
    // more, such as a login. It comes after the two known users.
    EXPECT_EQ(
        anon[2],
        (json{{"email", "cat@example.com"}, {"name", "Cheshire Cat"}, {"type", "Anonymous"}, {"contributions", 2}}));

    // Merging bob's pull request adds its commits to his count.
    const int before = all[1]["contributions"].get<int>();
    auto merged =
        send("PUT", "/repos/alice/looking-glass/pulls/4/merge", std::string("token ") + FakeForge::kAliceToken, "{}");
    ASSERT_EQ(merged.statusCode, 200) << merged.body;
    json after = parse(send("GET", path));
    EXPECT_EQ(after[1]["login"], "bob");
    EXPECT_EQ(after[1]["contributions"].get<int>(), before + 2);

    // A repository without commits answers 204 with no body.
    auto empty = send("GET", "/repos/alice/diary/contributors", std::string("token ") + FakeForge::kAliceToken);
    EXPECT_EQ(empty.statusCode, 204);
    EXPECT_EQ(empty.body, "");
}

}  // namespace
}  // namespace zil::testing
