#include "util/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.hpp"

namespace zil::http {
namespace {

using namespace std::chrono_literals;
using zil::testing::HttpsServer;
using zil::testing::TestCerts;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A port on 127.0.0.1 that nothing listens on: bound by the OS, then released.
// text as one gzip member, as a server compresses a body.
std::string gzipped(std::string_view text) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Sets an environment variable for the scope and restores the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

const std::string kBigBody = [] {
    std::string s;
    for (int i = 0; s.size() < (1 << 20); ++i) {
        s += "chunk " + std::to_string(i) + "\n";
    }
    return s;
}();

// One server for the suite, trusted through SSL_CERT_FILE as the real program's tests trust the
// sandbox forge.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCerts();
        server_ = new HttpsServer(*certs_);
        auto& s = server_->server();
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Got-Method", req.method);
            res.set_header("X-Got-Type", req.get_header_value("Content-Type"));
            res.set_header("X-Got-Length", req.get_header_value("Content-Length"));
            res.set_header("X-Got-Agent", req.get_header_value("User-Agent"));
            res.set_header("X-Got-Auth", req.get_header_value("Authorization"));
            res.set_header("X-Got-Private-Token", req.get_header_value("PRIVATE-TOKEN"));
            res.set_header("X-Got-Accept", req.get_header_value("Accept"));
            res.set_header("X-Got-Port", std::to_string(req.remote_port));
            res.set_content(req.body, "application/octet-stream");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/created", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_header("X-Custom", "one");
            res.set_header("Link", "<https://x/?page=2>; rel=\"next\"");
            res.set_header("Link", "<https://x/?page=9>; rel=\"last\"");
            res.set_content(R"({"id":7})", "application/json");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(R"({"message":"Not Found"})", "application/json");
        });
        auto redirect = [](const httplib::Request& req, httplib::Response& res) {
            std::string host = req.matches[2] == "other" ? "localhost" : "127.0.0.1";
            res.set_redirect("https://" + host + ":" + std::to_string(server_->port()) + "/echo",
                             std::stoi(req.matches[1]));
        };
        s.Get(R"(/redirect/(\d+)/(same|other))", redirect);
        s.Post(R"(/redirect/(\d+)/(same|other))", redirect);
        s.Get("/relative", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/created"); });
        s.Get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://forge.invalid/echo");
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            server_->Sleep(3s);
            res.set_content("late", "text/plain");
        });
        s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            auto file = req.get_file_value("asset");
            res.set_header("X-Title", req.get_file_value("title").content);
            res.set_header("X-File-Name", file.filename);
            res.set_header("X-File-Type", file.content_type);
            res.set_content(file.content, "application/octet-stream");
        });
        s.Get("/download", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kBigBody, "application/octet-stream");
        });
        // Bodies compressed by hand: /gzip/NAME answers the body named in kGzipBodies.
        s.Get(R"(/gzip/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            const auto& bodies = gzipBodies();
            auto it = bodies.find(req.matches[1]);
            res.set_header("Content-Encoding", it->first == "upper" ? "GZIP" : "gzip");
            res.set_header("X-Got-Accept-Encoding", req.get_header_value("Accept-Encoding"));
            res.set_content(it->second, "application/octet-stream");  // not compressed again
        });
        s.Get("/compressed", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Got-Accept-Encoding", req.get_header_value("Accept-Encoding"));
            res.set_content(kBigBody.substr(0, 20000), "text/plain");
        });
        server_->Start();
    }

    static void TearDownTestSuite() {
        delete server_;
        delete certs_;
        server_ = nullptr;
        certs_ = nullptr;
    }

    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return server_->URL(path, host);
    }

    static const std::map<std::string, std::string>& gzipBodies() {
        static const std::map<std::string, std::string> bodies = {
            {"one", gzipped(kBigBody)},
            {"upper", gzipped("shouting")},
            {"two", gzipped("first member, ") + gzipped("second member")},
            {"trailing", gzipped("then zeros") + std::string(16, '\0')},
            {"broken", gzipped(kBigBody).substr(0, 200) + std::string(200, 'x')},
            {"bomb", gzipped(std::string(4 << 20, 'a'))},  // 4 MiB from a few kilobytes
        };
        return bodies;
    }

    static TestCerts* certs_;
    static HttpsServer* server_;
    ScopedEnv trust_{"SSL_CERT_FILE", certs_->caFile()};
    Context ctx_ = Context::Background();
};

TestCerts* HttpClientTest::certs_ = nullptr;
HttpsServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, SendsMethodsAndBodies) {
    struct Case {
        std::string method;
        std::string body;
        std::string contentType;
        std::string wantLength;
    };
    const Case cases[] = {
        {"GET", "", "", ""},
        {"POST", R"({"title":"x"})", "application/json", "13"},
        {"POST", "raw", "", "3"},  // no form-encoded label added behind the caller's back
        {"PUT", "", "", "0"},      // forges want Content-Length: 0 on empty PUTs
        {"PATCH", R"({"a":1})", "application/json", "7"},
        {"DELETE", "", "", ""},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        Request req;
        req.method = c.method;
        req.url = url("/echo");
        req.body = c.body;
        if (!c.contentType.empty()) {
            req.headers.Add("Content-Type", c.contentType);
        }
        auto resp = client.Do(ctx_, req);
        ASSERT_TRUE(resp) << resp.error().text();
        EXPECT_EQ(resp->statusCode, 200);
        EXPECT_EQ(resp->status, "200 OK");
        EXPECT_EQ(resp->headers.Get("X-Got-Method"), c.method);
        EXPECT_EQ(resp->headers.Get("X-Got-Type"), c.contentType);
        EXPECT_EQ(resp->headers.Get("X-Got-Length"), c.wantLength);
        EXPECT_EQ(resp->headers.Get("X-Got-Agent"), "zil/0.2.0");
        EXPECT_EQ(resp->body, c.body);
        EXPECT_EQ(resp->url, url("/echo"));
    }
}

TEST_F(HttpClientTest, ReusesTheConnection) {
    Client client;
    std::vector<std::string> ports;
    for (int i = 0; i < 5; ++i) {
        auto resp = client.Get(ctx_, url("/echo"));
        ASSERT_TRUE(resp) << resp.error().text();
        ports.push_back(resp->headers.Get("X-Got-Port"));
    }
    EXPECT_EQ(ports, std::vector<std::string>(5, ports.front()));
}

TEST_F(HttpClientTest, ReportsStatusLineAndHeaders) {
    Client client;
    auto created = client.Get(ctx_, url("/created"));
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(created->status, "201 Created");
    EXPECT_EQ(created->body, R"({"id":7})");
    EXPECT_EQ(created->headers.Get("x-custom"), "one");
    EXPECT_EQ(created->headers.Get("content-TYPE"), "application/json");
    EXPECT_EQ(created->headers.Values("link"),
              (std::vector<std::string>{"<https://x/?page=2>; rel=\"next\"", "<https://x/?page=9>; rel=\"last\""}));
    EXPECT_EQ(created->headers.Get("X-Absent"), "");

    auto missing = client.Get(ctx_, url("/missing"));
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_EQ(missing->statusCode, 404);
    EXPECT_EQ(missing->status, "404 Not Found");
    EXPECT_EQ(missing->body, R"({"message":"Not Found"})");
}

TEST_F(HttpClientTest, ClientDefaultsAndRequestOverrides) {
    ClientOptions opts;
    opts.userAgent = "custom-agent";
    opts.headers.Add("Accept", "application/vnd.github+json");
    opts.auth = Auth::Bearer(Secret("client-token"));
    Client client(opts);

    auto plain = client.Get(ctx_, url("/echo"));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(plain->headers.Get("X-Got-Agent"), "custom-agent");
    EXPECT_EQ(plain->headers.Get("X-Got-Accept"), "application/vnd.github+json");
    EXPECT_EQ(plain->headers.Get("X-Got-Auth"), "Bearer client-token");

    Request req;
    req.url = url("/echo");
    req.headers.Add("Accept", "application/json");
    req.headers.Add("User-Agent", "zil");
    req.auth = Auth::Basic("alice", Secret("pa:ss"));
    auto custom = client.Do(ctx_, req);
    ASSERT_TRUE(custom) << custom.error().text();
    EXPECT_EQ(custom->headers.Get("X-Got-Agent"), "zil");
    EXPECT_EQ(custom->headers.Get("X-Got-Accept"), "application/json");
    EXPECT_EQ(custom->headers.Get("X-Got-Auth"), "Basic YWxpY2U6cGE6c3M=");
}

TEST_F(HttpClientTest, FollowsRedirectsLikeGo) {
    struct Case {
        std::string method;
        std::string path;
        std::optional<bool> follow;
        int wantCode;
        std::string wantMethod;  // at the final address, "" when not followed
        std::string wantBody;
    };
    const Case cases[] = {
        {"GET", "/redirect/302/same", std::nullopt, 200, "GET", ""},
        {"GET", "/redirect/301/same", true, 200, "GET", ""},
        {"POST", "/redirect/303/same", std::nullopt, 200, "GET", ""},  // 301-303 turn into a GET without body
        {"POST", "/redirect/302/same", std::nullopt, 200, "GET", ""},
        {"POST", "/redirect/307/same", std::nullopt, 200, "POST", "payload"},  // 307/308 resend the body
        {"POST", "/redirect/308/same", std::nullopt, 200, "POST", "payload"},
        {"GET", "/redirect/302/same", false, 302, "", ""},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Request req;
        req.method = c.method;
        req.url = url(c.path);
        req.followRedirects = c.follow;
        if (c.method == "POST") {
            req.body = "payload";
            req.headers.Add("Content-Type", "text/plain");
        }
        auto resp = client.Do(ctx_, req);
        ASSERT_TRUE(resp) << resp.error().text();
        EXPECT_EQ(resp->statusCode, c.wantCode);
        EXPECT_EQ(resp->headers.Get("X-Got-Method"), c.wantMethod);
        if (c.wantCode == 200) {
            EXPECT_EQ(resp->url, url("/echo"));
            EXPECT_EQ(resp->body, c.wantBody);
            EXPECT_EQ(resp->headers.Get("X-Got-Type"), c.wantBody.empty() ? "" : "text/plain");
        } else {
            EXPECT_EQ(resp->status, "302 Found");
            EXPECT_EQ(resp->url, url(c.path));
            EXPECT_EQ(resp->headers.Get("Location"), url("/echo"));
        }
    }

    auto relative = client.Get(ctx_, url("/relative"));
    ASSERT_TRUE(relative) << relative.error().text();
    EXPECT_EQ(relative->status, "201 Created");
    EXPECT_EQ(relative->url, url("/created"));

    auto loop = client.Get(ctx_, url("/loop"));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().text(), "Get \"" + url("/loop") + "\": stopped after 10 redirects");
}

// 127.0.0.1 and localhost are different hosts: credentials must not follow a redirect from one to
// the other, however they were given.
TEST_F(HttpClientTest, CredentialsStayWithTheFirstHost) {
    struct Case {
        std::string name;
        Auth auth;
        Headers headers;
        std::string header;  // the response header that reports what the server got
        std::string want;
    };
    const Case cases[] = {
        {"bearer", Auth::Bearer(Secret("tok-1")), {}, "X-Got-Auth", "Bearer tok-1"},
        {"basic", Auth::Basic("bob", Secret("pw")), {}, "X-Got-Auth", "Basic Ym9iOnB3"},
        {"custom", Auth::CustomHeader("PRIVATE-TOKEN", Secret("glpat-2")), {}, "X-Got-Private-Token", "glpat-2"},
        {"token prefix",
         Auth::CustomHeader("Authorization", Secret("tea-3"), "token "),
         {},
         "X-Got-Auth",
         "token tea-3"},
        {"plain header", Auth{}, {{"Authorization", "Bearer tok-4"}}, "X-Got-Auth", "Bearer tok-4"},
    };
    Client client;
    for (const auto& c : cases) {
        for (std::string target : {"same", "other"}) {
            SCOPED_TRACE(c.name + " -> " + target);
            Request req;
            req.url = url("/redirect/302/" + target);
            req.auth = c.auth;
            req.headers = c.headers;
            auto resp = client.Do(ctx_, req);
            ASSERT_TRUE(resp) << resp.error().text();
            ASSERT_EQ(resp->statusCode, 200);
            EXPECT_EQ(resp->url, url("/echo", target == "same" ? "127.0.0.1" : "localhost"));
            EXPECT_EQ(resp->headers.Get(c.header), target == "same" ? c.want : "");
        }
    }
}

TEST_F(HttpClientTest, PlainHttpIsRefusedBeyondLoopback) {
    // Both refusals come before any connection, so forge.invalid is never looked up.
    struct Case {
        std::string name;
        std::string url;
        Auth auth;
        std::string want;  // a piece of the error
        bool httpsOnly = false;
    };
    const Case cases[] = {
        {"a redirect from HTTPS to plain HTTP", url("/to-plain"), Auth{},
         "refusing to follow a redirect from HTTPS to plain HTTP (http://forge.invalid/echo)"},
        {"a token over plain HTTP", "http://forge.invalid/api/v3/user", Auth::Bearer(Secret("tok-1")),
         "refusing to send credentials over plain HTTP"},
        {"a private token header over plain HTTP", "http://forge.invalid/api/v4/user",
         Auth::CustomHeader("PRIVATE-TOKEN", Secret("glpat-2")), "refusing to send credentials over plain HTTP"},
        {"a token to a loopback forge over plain HTTP", "http://127.0.0.1:1/api/v3/user", Auth::Bearer(Secret("tok-1")),
         "connection refused"},
        // A download's address may be signed: it is a credential of its own.
        {"a download without credentials over plain HTTP", "http://forge.invalid/logs.zip?X-Amz-Signature=sig-1",
         Auth{}, "Get \"http://forge.invalid/logs.zip\": refusing to download over plain HTTP", true},
        {"a download redirected to plain HTTP", url("/to-plain"), Auth{},
         "Get \"http://forge.invalid/echo\": refusing to download over plain HTTP", true},
        {"a download from a loopback host over plain HTTP", "http://127.0.0.1:1/logs.zip", Auth{}, "connection refused",
         true},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request req;
        req.url = c.url;
        req.auth = c.auth;
        req.httpsOnly = c.httpsOnly;
        auto resp = client.Do(ctx_, req);
        ASSERT_FALSE(resp);
        EXPECT_NE(resp.error().text().find(c.want), std::string::npos) << resp.error().text();
        EXPECT_EQ(resp.error().text().find("tok-1"), std::string::npos);
        EXPECT_EQ(resp.error().text().find("sig-1"), std::string::npos);
    }
}

// A command's network budget is shared by its requests: each may use what is left of it, and the
// one that runs it out ends with an error naming the limit.
TEST_F(HttpClientTest, NetworkBudgetBoundsRequestsTogether) {
    Client client;
    const Context ctx = Context::Background().WithNetworkBudget(700ms);
    for (int i = 0; i < 3; ++i) {
        auto fast = client.Get(ctx, url("/created"));
        ASSERT_TRUE(fast) << fast.error().text();
    }
    auto start = std::chrono::steady_clock::now();
    auto slow = client.Get(ctx, url("/slow"));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text(),
              "Get \"" + url("/slow") + "\": network time limit of 700ms exceeded (config key network_timeout)");
    EXPECT_TRUE(Is<DeadlineExceededError>(slow.error()));
    EXPECT_TRUE(As<RequestError>(slow.error())->Timeout());
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1500ms);
    // Spent: the next request fails at once, without being sent.
    auto after = client.Get(ctx, url("/created"));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(),
              "Get \"" + url("/created") + "\": network time limit of 700ms exceeded (config key network_timeout)");
    // Zero sets no limit.
    EXPECT_EQ(ctx.WithNetworkBudget(Duration(0)).Budget(), nullptr);
}

TEST_F(HttpClientTest, LineBreaksNeverReachAHeader) {
    // The sources of credentials refuse control characters; the client is the last guard.
    struct Case {
        std::string name;
        Auth auth;
        Headers headers;
        std::string want;
    };
    const Case cases[] = {
        {"bearer",
         Auth::Bearer(Secret("tok-1\r\nX-Injected: yes")),
         {},
         "refusing to send a credential that contains control characters"},
        {"custom header",
         Auth::CustomHeader("PRIVATE-TOKEN", Secret("tok-1\nX-Injected: yes")),
         {},
         "refusing to send a credential that contains control characters"},
        {"basic user",
         Auth::Basic("bob\r\nX-Injected: yes", Secret("tok-1")),
         {},
         "refusing to send a credential that contains control characters"},
        {"plain header",
         Auth{},
         {{"Authorization", "Bearer tok-1\r\nX-Injected: yes"}},
         "refusing to send a header that contains a line break"},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request req;
        req.url = url("/echo");
        req.auth = c.auth;
        req.headers = c.headers;
        auto resp = client.Do(ctx_, req);
        ASSERT_FALSE(resp);
        EXPECT_NE(resp.error().text().find(c.want), std::string::npos) << resp.error().text();
        EXPECT_EQ(resp.error().text().find("tok-1"), std::string::npos);
    }
}

TEST_F(HttpClientTest, TimeoutsEndTheRequest) {
    struct Case {
        std::string name;
        Duration requestTimeout;
        std::optional<Duration> ctxTimeout;
        std::string wantCause;
    };
    const Case cases[] = {
        {"request timeout", 200ms, std::nullopt,
         "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
        {"context deadline", 0ms, 200ms, "context deadline exceeded"},
        {"context earlier than timeout", 5s, 200ms, "context deadline exceeded"},
        {"timeout earlier than context", 200ms, 5s,
         "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx = c.ctxTimeout ? Context::Background().WithTimeout(*c.ctxTimeout) : Context::Background();
        Request req;
        req.url = url("/slow");
        req.timeout = c.requestTimeout;
        auto start = std::chrono::steady_clock::now();
        auto resp = client.Do(ctx, req);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(resp);
        EXPECT_EQ(resp.error().text(), "Get \"" + url("/slow") + "\": " + c.wantCause);
        EXPECT_TRUE(Is<DeadlineExceededError>(resp.error()));
        ASSERT_NE(As<RequestError>(resp.error()), nullptr);
        EXPECT_TRUE(As<RequestError>(resp.error())->Timeout());
        EXPECT_GE(took, 190ms);
        EXPECT_LT(took, 1500ms);
    }

    // The handle stays usable after an aborted exchange.
    auto after = client.Get(ctx_, url("/created"));
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->statusCode, 201);
}

TEST_F(HttpClientTest, CancellationEndsTheRequest) {
    Client client;
    Context ctx = Context::Background().WithCancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        ctx.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto resp = client.Get(ctx, url("/slow"));
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().text(), "Get \"" + url("/slow") + "\": context canceled");
    EXPECT_TRUE(Is<CanceledError>(resp.error()));
    EXPECT_LT(took, 2500ms);

    auto again = client.Get(ctx, url("/created"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Get \"" + url("/created") + "\": context canceled");
}

TEST_F(HttpClientTest, ReportsFailuresInGoWords) {
    int port = closedPort();
    std::string refused = "https://127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string method;
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"GET", refused + "/x",
         "Get \"" + refused + "/x\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused"},
        {"POST", "https://alice:hunter2@127.0.0.1:" + std::to_string(port) + "/x",
         "Post \"https://alice:***@127.0.0.1:" + std::to_string(port) +
             "/x\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused"},
        {"GET", "ftp://127.0.0.1/x", "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
        {"DELETE", "127.0.0.1/x", "Delete \"127.0.0.1/x\": unsupported protocol scheme \"\""},
        {"GET", "https:///x", "Get \"https:///x\": http: no Host in request URL"},
    };
    ClientOptions opts;
    opts.auth = Auth::Bearer(Secret("s3cr3t-token"));
    Client client(opts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Request req;
        req.method = c.method;
        req.url = c.url;
        auto resp = client.Do(ctx_, req);
        ASSERT_FALSE(resp);
        EXPECT_EQ(resp.error().text(), c.want);
        EXPECT_EQ(resp.error().text().find("s3cr3t"), std::string::npos);
        EXPECT_EQ(resp.error().text().find("hunter2"), std::string::npos);
    }

    Request req;
    req.url = refused;
    auto resp = client.Do(ctx_, req);
    ASSERT_FALSE(resp);
    const auto* net = As<NetError>(resp.error());
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->kind(), NetError::Kind::Connect);
    EXPECT_EQ(net->sysErrno(), ECONNREFUSED);
}

TEST_F(HttpClientTest, RejectsUntrustedCertificates) {
    TestCerts otherCA;
    ScopedEnv trustOther("SSL_CERT_FILE", otherCA.caFile());
    ScopedEnv noDir("SSL_CERT_DIR", otherCA.dir().string());
    Client client;
    auto resp = client.Get(ctx_, url("/created"));
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().text(), "Get \"" + url("/created") +
                                       "\": tls: failed to verify certificate: x509: certificate signed by unknown "
                                       "authority");
    ASSERT_NE(As<NetError>(resp.error()), nullptr);
    EXPECT_EQ(As<NetError>(resp.error())->kind(), NetError::Kind::TLS);
}

TEST_F(HttpClientTest, UploadsMultipartForms) {
    auto dir = std::filesystem::path(certs_->dir()) / "upload";
    std::filesystem::create_directories(dir);
    auto path = dir / "release.tar.gz";
    std::string content = kBigBody.substr(0, 300000);
    std::ofstream(path, std::ios::binary) << content;

    Request req;
    req.method = "POST";
    req.url = url("/upload");
    req.form = MultipartForm{{{"title", "v1.0"}}, {{"asset", path.string(), "", "application/gzip"}}};
    std::vector<std::pair<int64_t, int64_t>> progress;
    req.uploadProgress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    Client client;
    auto resp = client.Do(ctx_, req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->statusCode, 200);
    EXPECT_EQ(resp->headers.Get("X-Title"), "v1.0");
    EXPECT_EQ(resp->headers.Get("X-File-Name"), "release.tar.gz");
    EXPECT_EQ(resp->headers.Get("X-File-Type"), "application/gzip");
    EXPECT_EQ(resp->body, content);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_GT(progress.back().first, static_cast<int64_t>(content.size()));

    req.form->files[0].path = (dir / "absent").string();
    auto missing = client.Do(ctx_, req);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "open " + (dir / "absent").string() + ": no such file or directory");
}

TEST_F(HttpClientTest, DownloadsToFileWithProgress) {
    auto path = std::filesystem::path(certs_->dir()) / "asset.bin";
    std::ofstream(path) << "old content that must go";
    Request req;
    req.url = url("/download");
    req.downloadPath = path.string();
    std::vector<std::pair<int64_t, int64_t>> progress;
    req.downloadProgress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    Client client;
    auto resp = client.Do(ctx_, req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->statusCode, 200);
    EXPECT_EQ(resp->body, "");
    EXPECT_EQ(readFile(path), kBigBody);
    auto size = static_cast<int64_t>(kBigBody.size());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), std::make_pair(int64_t{0}, size));
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    }

    // An error answer keeps its body in memory and leaves the destination alone.
    auto other = std::filesystem::path(certs_->dir()) / "never.bin";
    req.url = url("/missing");
    req.downloadPath = other.string();
    auto missing = client.Do(ctx_, req);
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_EQ(missing->statusCode, 404);
    EXPECT_EQ(missing->body, R"({"message":"Not Found"})");
    EXPECT_FALSE(std::filesystem::exists(other));

    // An unwritable destination is the file's error, and the request leaves nothing behind.
    req.url = url("/download");
    req.downloadPath = (std::filesystem::path(certs_->dir()) / "no-such-dir" / "a.bin").string();
    auto unwritable = client.Do(ctx_, req);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().text(), "open " + req.downloadPath + ": no such file or directory");
}

TEST_F(HttpClientTest, DecodesCompressedResponses) {
    struct Case {
        std::string acceptEncoding;  // "" lets the client choose: gzip for a body kept in memory
        std::vector<std::string> wantEncodings;
    };
    // The test server prefers brotli over gzip when both are offered.
    const Case cases[] = {{"", {"gzip"}}, {"gzip", {"gzip"}}, {"br, gzip", {"br"}}};
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acceptEncoding);
        Request req;
        req.url = url("/compressed");
        if (!c.acceptEncoding.empty()) {
            req.headers.Add("Accept-Encoding", c.acceptEncoding);
        }
        auto resp = client.Do(ctx_, req);
        ASSERT_TRUE(resp) << resp.error().text();
        EXPECT_NE(resp->headers.Get("X-Got-Accept-Encoding").find("gzip"), std::string::npos);
        std::string encoding = resp->headers.Get("Content-Encoding");
        EXPECT_NE(std::find(c.wantEncodings.begin(), c.wantEncodings.end(), encoding), c.wantEncodings.end())
            << encoding;
        EXPECT_EQ(resp->body, kBigBody.substr(0, 20000));
    }
}

// Bodies kept in memory are asked for as gzip and decoded whole; what is not a valid gzip body
// is an error, and the limit counts decoded bytes however small the compressed body is.
TEST_F(HttpClientTest, DecodesGzipBodiesWhole) {
    struct Case {
        std::string name;
        std::string want;  // the body, or the error after the request's name
        size_t limit = 0;
    };
    const Case cases[] = {
        {"one", kBigBody},
        {"upper", "shouting"},
        {"two", "first member, second member"},
        {"trailing", "then zeros"},
        {"broken", "error: the response body is not valid gzip data"},
        {"bomb", std::string(4 << 20, 'a')},
        {"bomb", "error: response body too large (more than 1048576 bytes)", 1 << 20},
    };
    Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request req;
        req.url = url("/gzip/" + c.name);
        req.maxBodyBytes = c.limit;
        auto resp = client.Do(ctx_, req);
        if (c.want.starts_with("error: ")) {
            ASSERT_FALSE(resp);
            EXPECT_NE(resp.error().text().find(c.want.substr(7)), std::string::npos) << resp.error().text();
            continue;
        }
        ASSERT_TRUE(resp) << resp.error().text();
        EXPECT_EQ(resp->headers.Get("X-Got-Accept-Encoding"), "gzip");
        EXPECT_EQ(resp->body.size(), c.want.size());
        EXPECT_TRUE(resp->body == c.want);
    }
    // The connection is still good after a body that was refused.
    auto after = client.Get(ctx_, url("/gzip/upper"));
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->body, "shouting");
}

// A body kept in memory is limited by its decoded size (a compressed answer can be far larger
// than what travels); a body written to a file is not.
TEST_F(HttpClientTest, LimitsBodiesKeptInMemory) {
    Client client;
    for (const std::string& path : {std::string("/compressed"), std::string("/echo")}) {
        SCOPED_TRACE(path);
        Request req;
        req.method = path == "/echo" ? "POST" : "GET";
        req.url = url(path);
        req.body = path == "/echo" ? std::string(20000, 'x') : std::string();
        req.maxBodyBytes = 19999;
        auto over = client.Do(ctx_, req);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().text(),
                  std::string(path == "/echo" ? "Post" : "Get") + " \"" + url(path) +
                      "\": response body too large (more than 19999 bytes)");
        req.maxBodyBytes = 20000;
        auto exact = client.Do(ctx_, req);
        ASSERT_TRUE(exact) << exact.error().text();
        EXPECT_EQ(exact->body.size(), 20000u);
    }
    Request toFile;
    toFile.url = url("/compressed");
    toFile.maxBodyBytes = 10;
    toFile.downloadPath = (std::filesystem::path(certs_->dir()) / "big.txt").string();
    auto saved = client.Do(ctx_, toFile);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(std::filesystem::file_size(toFile.downloadPath), 20000u);
}

// Constructing a client must not cost libcurl's start-up; the first request loads it. Runs in a
// fresh process so that no earlier test has loaded the backend already.
TEST(HttpClientLoading, BackendLoadsWithTheFirstRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto loaded = [](std::string_view what) {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find(what) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_EXIT(
        {
            if (loaded("zil-net.so") || loaded("libcurl")) {
                std::_Exit(1);
            }
            Client client;
            if (loaded("zil-net.so") || loaded("libcurl")) {
                std::_Exit(2);
            }
            auto resp = client.Get(Context::Background(), "https://127.0.0.1:" + std::to_string(closedPort()) + "/");
            if (resp || !loaded("zil-net.so") || !loaded("libcurl")) {
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ParseLinkHeader, MapsRelationsToURLs) {
    struct Case {
        std::string_view header;
        std::map<std::string, std::string> want;
    };
    const Case cases[] = {
        {R"(<https://api.x/repos?page=2>; rel="next", <https://api.x/repos?page=5>; rel="last")",
         {{"next", "https://api.x/repos?page=2"}, {"last", "https://api.x/repos?page=5"}}},
        {R"(<https://a/?q=a,b&page=3>; rel=next)", {{"next", "https://a/?q=a,b&page=3"}}},  // comma inside <>
        {R"(<https://a/1>; title="x, y"; rel="prev first")", {{"prev", "https://a/1"}, {"first", "https://a/1"}}},
        {R"(<https://a/1>; rel="next", <https://a/2>; rel="next")", {{"next", "https://a/1"}}},  // first wins
        {R"(<https://a/1>; REL="Next")", {{"next", "https://a/1"}}},
        {R"(<https://a/1>; type="text/html")", {}},
        {"", {}},
        {"garbage, <unterminated", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(ParseLinkHeader(c.header), c.want);
    }
}

}  // namespace
}  // namespace zil::http
