/*
 * Runs the REST client against a real HTTPS server inside the test process and checks status
 * mapping, retries, paging and downloads; OriginOf is tested by itself at the end. One server with
 * its certificates lives for the whole suite, and its handlers take their behaviour from the query
 * string, so a test scripts the server through the URL it asks for. Clients built by client()
 * record their sleeps in slept_ instead of waiting, so backoff is checked as a list of durations.
 * The flaky handler keeps its call counts for the life of the process, so each retry case needs a
 * key of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/rest/client.hpp"
#include "adapter/rest/pages.hpp"
#include "support/https_server.hpp"
#include "util/context.hpp"
#include "util/origin.hpp"
#include "wire/record.hpp"

namespace zil::adapter::rest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Item {
    int64_t id = 0;
};
// Ties the JSON key id to Item::id. The paging test hands this record to arrayPages, which needs
// it to turn the elements of "values" into Items.
inline constexpr auto kItem = wire::record<Item>(wire::field<&Item::id>("id"));

// One HTTPS server for the suite; each test installs the handlers it needs on fresh paths.
class RestClientTest : public ::testing::Test {
protected:
    // The order matters: the server is built from the certificates, the environment variable must
    // name the test CA before a client verifies the server, and the handlers are registered before
    // Start().
    static void SetUpTestSuite() {
        certs_ = new testing::TestCerts();
        ::setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        server_ = new testing::HttpsServer(*certs_);
        auto& s = server_->server();
        // /status/<code>: that status, with the body and headers the query names.
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // matches[1] is the part captured by (\d+), so /status/404 sets the status to 404.
            res.status = std::stoi(req.matches[1]);
            // Copies rate-limit headers from the query into the answer.
            // "403?X-RateLimit-Remaining=0" thus gives a 403 that also carries
            // X-RateLimit-Remaining: 0, while a plain "403" carries none of them.
            for (const char* h : {"X-RateLimit-Remaining", "X-RateLimit-Reset", "Retry-After"}) {
                if (req.has_param(h)) {
                    res.set_header(h, req.get_param_value(h));
                }
            }
            // The message is the same for every status, so a test can look for one fixed text
            // whatever code it asked for.
            res.set_content(R"({"message":"the forge says no"})", "application/json");
        });
        // /flaky: fails with the status of ?fail= the first ?times= calls of ?key=, then answers.
        s.Get("/flaky", flaky);
        // GET and POST share the handler but not the counts, because the method is part of the
        // counter's key.
        s.Post("/flaky", flaky);
        // /pages?n=: pages of one record; the next link of the last page names ?away=.
        s.Get("/pages", [](const httplib::Request& req, httplib::Response& res) {
            const int n = req.has_param("n") ? std::stoi(req.get_param_value("n")) : 1;
            // Carries the chosen mode into the next link. Without it page 2 or 3 would no longer
            // know that it belongs to an away or loop listing.
            const std::string extra = req.has_param("away") ? "&away=1" : req.has_param("loop") ? "&loop=1" : "";
            // Pages 1 and 2 link onwards and page 3 ends the listing: n=1 names n=2, n=2 names
            // n=3, and n=3 leaves next empty.
            std::string next = n < 3 ? server_->URL("/pages?n=" + std::to_string(n + 1) + extra) : "";
            // The link names the host localhost instead of the one URL() uses by default. That
            // alone makes it a different origin, even though it is the same server.
            if (n == 3 && req.has_param("away")) {
                next = server_->URL("/pages?n=4", "localhost");
            }
            // Points page 2 back at the very URL the listing started from, which closes a cycle of
            // two pages.
            if (n == 2 && req.has_param("loop")) {
                next = server_->URL("/pages?n=1&loop=1");
            }
            // When next is empty the key is left out of the body altogether, so the last page is
            // {"values":[{"id":3}]}.
            res.set_content(R"({"values":[{"id":)" + std::to_string(n) + "}]" +
                                (next.empty() ? std::string() : R"(,"next":")" + next + "\"") + "}",
                            "application/json");
        });
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "application/octet-stream");
        });
        server_->Start();
    }
    // The server goes first because it was built from the certificates.
    static void TearDownTestSuite() {
        delete server_;
        delete certs_;
        ::unsetenv("SSL_CERT_FILE");
    }

    static void flaky(const httplib::Request& req, httplib::Response& res) {
        // The server may run handlers on several threads, so the shared counts are only touched
        // under this lock.
        static std::mutex mu;
        static std::map<std::string, int> calls;
        std::lock_guard lock(mu);
        // Counts from 1 for each method and key. With key=a and times=2, GET calls 1 and 2 fail
        // and call 3 answers {"calls":3}. Reusing a key in another case would start past its
        // failures.
        const int n = ++calls[req.method + req.get_param_value("key")];
        const int times = std::stoi(req.get_param_value("times"));
        if (n <= times) {
            res.status = std::stoi(req.get_param_value("fail"));
            if (req.has_param("after")) {
                res.set_header("Retry-After", req.get_param_value("after"));
            }
            res.set_content("{}", "application/json");
            return;
        }
        res.set_content(R"({"calls":)" + std::to_string(n) + "}", "application/json");
    }

    // A client on the test server whose sleeps are recorded instead of slept.
    Client client(Policy policy = {}) {
        // Only fills a gap: a test that sets its own auth scheme in the policy keeps it.
        if (!policy.auth) {
            policy.auth = [](const Secret& t) { return http::Auth::Bearer(t); };
        }
        // The sleep hook captures this, so the client must not outlive the fixture that holds
        // slept_.
        return Client(std::move(policy), server_->URL("/"), Secret("s3cret-token"), 10s,
                      {.sleep = [this](Duration d) { slept_.push_back(d); }});
    }

    // One deadline for the whole test, shared by all of its calls, so that a hanging request ends
    // in an error.
    Context ctx_ = Context::Background().WithTimeout(60s);
    std::vector<Duration> slept_;
    // Static because the suite's server outlives each fixture object; GoogleTest makes a new
    // fixture for every test.
    static testing::TestCerts* certs_;
    static testing::HttpsServer* server_;
};

testing::TestCerts* RestClientTest::certs_ = nullptr;
testing::HttpsServer* RestClientTest::server_ = nullptr;

TEST_F(RestClientTest, StatusBecomesItsKindAndKeepsTheForgesMessage) {
    struct Case {
        std::string query;
        StatusKind kind;
        bool auth, notFound, rateLimited;
    };
    // The query starts with the status code. The two 403 rows differ only in their headers: an
    // exhausted quota turns a permission failure into a rate limit. Plain 403, 409, 422 and 500
    // have a kind but match none of the three domain errors.
    const Case cases[] = {
        {"401", StatusKind::Auth, true, false, false},
        {"403", StatusKind::Permission, false, false, false},
        {"403?X-RateLimit-Remaining=0&X-RateLimit-Reset=1900000000", StatusKind::RateLimit, false, false, true},
        {"404", StatusKind::NotFound, false, true, false},
        {"409", StatusKind::Rejected, false, false, false},
        {"422", StatusKind::Rejected, false, false, false},
        {"429?Retry-After=600", StatusKind::RateLimit, false, false, true},
        {"500", StatusKind::Failed, false, false, false},
    };
    Policy policy;
    // Takes the forge's message out of the body; a body without it yields an empty string.
    policy.errorMessage = [](int, const std::string& body) {
        return body.find("the forge says no") != std::string::npos ? std::string("the forge says no") : "";
    };
    auto c = client(policy);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.query);
        auto r = c.Do(ctx_, Call{.path = "status/" + tc.query});
        ASSERT_FALSE(r);
        const auto* api = As<APIError>(r.error());
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->Kind, tc.kind);
        // The first three characters of the query are the code, so
        // "403?X-RateLimit-Remaining=0..." contributes "403", while the URL in the text keeps its
        // whole query.
        EXPECT_EQ(r.error().text(),
                  "GET " + server_->URL("/status/" + tc.query) + ": " + tc.query.substr(0, 3) + " the forge says no");
        EXPECT_EQ(Is<models::ErrAuth>(r.error()), tc.auth);
        EXPECT_EQ(Is<models::ErrNotFound>(r.error()), tc.notFound);
        EXPECT_EQ(Is<models::ErrRateLimit>(r.error()), tc.rateLimited);
        // The token from client() must not show up in an error that may be printed.
        EXPECT_EQ(r.error().text().find("s3cret"), std::string::npos);
    }
    // The reset time of the rate headers reaches the domain error.
    auto limited = c.Do(ctx_, Call{.path = "status/403?X-RateLimit-Remaining=0&X-RateLimit-Reset=1900000000"});
    const auto* rl = As<models::ErrRateLimit>(limited.error());
    ASSERT_NE(rl, nullptr);
    // 1900000000 seconds after the epoch falls on 2030-03-17 in UTC. Only the first ten
    // characters, the date, are compared.
    EXPECT_EQ(rl->ResetAt.substr(0, 10), "2030-03-17");
}

TEST_F(RestClientTest, RetriesOnlyIdempotentRequestsAndWithinBounds) {
    struct Case {
        std::string name, method, query;
        bool ok;
        std::vector<Duration> sleeps;
    };
    // The wait starts at 250ms and doubles, and three tries leave room for two sleeps. With
    // times=3 the fourth call would succeed, but it is never sent. A Retry-After of 2 replaces the
    // 250ms, whereas one of 30 ends the call without any sleep.
    const Case cases[] = {
        {"503 twice, then an answer", "GET", "key=a&fail=503&times=2", true, {250ms, 500ms}},
        {"502 and 504 too", "GET", "key=b&fail=502&times=1", true, {250ms}},
        {"at most three tries", "GET", "key=c&fail=504&times=3", false, {250ms, 500ms}},
        {"429 waits as long as Retry-After says", "GET", "key=d&fail=429&times=1&after=2", true, {2s}},
        {"a Retry-After past the budget is not waited for", "GET", "key=e&fail=429&times=1&after=30", false, {}},
        {"500 is not retried", "GET", "key=f&fail=500&times=1", false, {}},
        {"POST is never retried", "POST", "key=g&fail=503&times=1", false, {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The fixture is shared by all rows, so the sleeps of the previous one must be dropped
        // first.
        slept_.clear();
        auto c = client();
        Call call{.method = tc.method, .path = "flaky?" + tc.query};
        if (tc.method == "POST") {
            call.jsonBody = "{}";
        }
        auto r = c.Do(ctx_, call);
        EXPECT_EQ(static_cast<bool>(r), tc.ok) << (r ? r->Body : r.error().text());
        EXPECT_EQ(slept_, tc.sleeps);
    }
}

TEST_F(RestClientTest, RetriesAConnectionThatWasNeverMade) {
    // Nothing listens on port 1 of the loopback address.
    Client c(Policy{}, "https://127.0.0.1:1/", Secret(), 5s, {.sleep = [this](Duration d) { slept_.push_back(d); }});
    auto get = c.Do(ctx_, Call{.path = "x"});
    EXPECT_FALSE(get);
    // Two sleeps mean three tries; their lengths are not checked here.
    EXPECT_EQ(slept_.size(), 2u);
    slept_.clear();
    // A DELETE is sent once even though no connection was made, so no sleep is recorded.
    auto del = c.Do(ctx_, Call{.method = "DELETE", .path = "x"});
    EXPECT_FALSE(del);
    EXPECT_TRUE(slept_.empty());
}

TEST_F(RestClientTest, NextLinksStayAtTheOriginAndNeverLoop) {
    Policy policy;
    policy.next = NextRule::BodyNext;
    policy.sameOriginOnly = true;
    auto c = client(policy);
    // Returns the ids read so far along with the error text. Keeping both shows how far a listing
    // got before it was refused.
    auto list = [&](std::string query) {
        std::vector<int64_t> ids;
        auto err = eachItem<Item>(c, ctx_, Call{.path = "pages?" + query}, 0, Paging{}, arrayPages(kItem, "values"), {},
                                  [&](Item& i) {
                                      ids.push_back(i.id);
                                      // Returning true asks for the next item, so the listing ends
                                      // only by itself or by an error.
                                      return true;
                                  });
        return std::make_pair(ids, err ? err.text() : std::string());
    };
    EXPECT_EQ(list("n=1"), std::make_pair(std::vector<int64_t>{1, 2, 3}, std::string()));
    auto [ids, err] = list("n=1&away=1");
    // Page 3 carries id 3 as well as the foreign link. The link is refused before the page's items
    // are handed out, so the ids stop at 2.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(err, "GET " + server_->URL("/pages?n=4", "localhost") + ": refusing to follow a next link away from " +
                       server_->URL(""));
    // A next link back to a page already read ends the listing.
    EXPECT_EQ(list("n=1&loop=1"), std::make_pair(std::vector<int64_t>{1, 2}, std::string()));
}

TEST_F(RestClientTest, DownloadsFollowTheUmaskAndLeaveNothingBehindOnFailure) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("zil-rest-download-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto c = client();
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so it is put back straight after the download,
        // before an assertion can leave the test early.
        const mode_t old = ::umask(mask);
        const fs::path dest = dir / "asset.bin";
        fs::remove(dest);
        auto r = c.Download(ctx_, Call{.path = "file"}, dest.string());
        ::umask(old);
        ASSERT_TRUE(r) << r.error().text();
        struct stat st {};
        ASSERT_EQ(::stat(dest.c_str(), &st), 0);
        // A new file asks for 0666 and the umask takes bits away: 022 gives 0644, 077 gives 0600
        // and 002 gives 0664.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(fs::file_size(dest), 4096u);
    }
    // Too large, or an error answer: the old file stays and no temporary file is left.
    {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the download looks at it.
        std::ofstream(dir / "kept.bin") << "old";
        // The server sends 4096 bytes, well over the limit of 1000.
        auto big = c.Download(ctx_, Call{.path = "file", .maxBodyBytes = 1000}, (dir / "kept.bin").string());
        ASSERT_FALSE(big);
        EXPECT_NE(big.error().text().find("too large"), std::string::npos) << big.error().text();
        auto missing = c.Download(ctx_, Call{.path = "status/404"}, (dir / "kept.bin").string());
        EXPECT_FALSE(missing);
        std::ifstream in(dir / "kept.bin");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "old");
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            // A leftover temporary file counts as 100, so it cannot pass for an expected one.
            // asset.bin and kept.bin make 2; with one leftover the sum would be 102.
            files += e.path().filename().string().find(".zil-download-") == std::string::npos ? 1 : 100;
        }
        EXPECT_EQ(files, 2u);
    }
    // Progress goes to a terminal only, and never under -q.
    std::string shown;
    // Tries all four combinations; only a terminal without quiet may show the label. Both answers
    // come from hooks, so the result does not depend on where the test's own output goes.
    for (bool terminal : {false, true}) {
        for (bool quiet : {true, false}) {
            shown.clear();
            auto w = progress::StringWriter(shown);
            w.fd = 2;
            auto r = c.Download(ctx_, Call{.path = "file"}, (dir / "p.bin").string(),
                                {.label = "Downloading p.bin",
                                 .writer = w,
                                 .quiet = [quiet] { return quiet; },
                                 .isTerminal = [terminal](int) { return terminal; }});
            ASSERT_TRUE(r);
            EXPECT_EQ(shown.find("Downloading p.bin") != std::string::npos, terminal && !quiet)
                << terminal << quiet << shown;
        }
    }
    fs::remove_all(dir);
}

// An origin is lower case and drops user info, path, query, fragment and the scheme's default
// port. Port 443 therefore vanishes from https but stays on http. A URL without a scheme or
// without a host has no origin and gives an empty string.
TEST(OriginOf, SchemeHostAndPortOnly) {
    struct Case {
        std::string_view url, want;
    };
    const Case cases[] = {
        {"https://Example.COM/api/v4/", "https://example.com"},
        {"https://example.com:443/x", "https://example.com"},
        {"http://example.com:80", "http://example.com"},
        {"https://example.com:8443?q", "https://example.com:8443"},
        {"http://example.com:443/", "http://example.com:443"},
        {"https://user:pw@host.test:1/x#f", "https://host.test:1"},
        {"https://[::1]:443/", "https://[::1]"},
        {"HTTPS://[::1]:8443/", "https://[::1]:8443"},
        {"host.test/x", ""},
        {"https:///x", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(OriginOf(c.url), c.want);
    }
}

}  // namespace
}  // namespace zil::adapter::rest
