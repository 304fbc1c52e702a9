// InferTeaPlatform over real HTTPS against a local server trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "config/platform_routing.hpp"
#include "config/probe_http.hpp"
#include "support/https_server.hpp"

namespace zil::config {
namespace {

using zil::testing::HttpsServer;
using zil::testing::TestCerts;

TEST(InferTeaPlatform, AsksTheVersionEndpointOverHTTPS) {
    TestCerts certs;
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);

    // Load the HTTP backend outside the probe's 2-second deadline: under the sanitizers the first
    // load of libcurl and its libraries alone can take that long.
    {
        HttpsServer warm(certs);
        warm.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        warm.Start();
        ASSERT_TRUE(probeHTTP(Context::Background().WithTimeout(std::chrono::seconds(30)), warm.URL("/"), 16));
    }

    struct Case {
        std::string name, header, headerValue, body, want;
    };
    const Case cases[] = {
        {"forgejo in the Server header", "Server", "Forgejo", "{\"version\":\"7.0.1\"}", "forgejo"},
        {"forgejo in body", "", "", "{\"version\":\"1.21.0+gitea-1.22.0 forgejo\"}", "forgejo"},
        {"gitea", "Server", "gitea", "{\"version\":\"1.22.0\"}", "gitea"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server(certs);
        std::string asked;
        server.server().Get("/api/v1/version", [&](const httplib::Request& req, httplib::Response& res) {
            asked = req.path;
            if (!c.header.empty()) {
                res.set_header(c.header, c.headerValue);
            }
            res.set_content(c.body, "application/json");
        });
        server.Start();
        EXPECT_EQ(InferTeaPlatform("127.0.0.1:" + std::to_string(server.port())), c.want);
        EXPECT_EQ(asked, "/api/v1/version");
    }

    // A server that never answers: the probe gives up at its deadline and the answer is gitea.
    HttpsServer silent(certs);
    silent.server().Get("/api/v1/version", [&](const httplib::Request&, httplib::Response& res) {
        silent.Sleep(std::chrono::seconds(6));
        res.set_content("{}", "application/json");
    });
    silent.Start();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InferTeaPlatform("127.0.0.1:" + std::to_string(silent.port())), "gitea");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace zil::config
