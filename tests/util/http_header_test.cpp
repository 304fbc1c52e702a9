// Response headers beyond libcurl's limits, from a real HTTPS server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/https_server.hpp"
#include "util/http.hpp"

namespace zil::http {
namespace {

using zil::testing::HttpsServer;
using zil::testing::TestCerts;

TEST(HttpClientHeaders, AnOversizedResponseHeaderIsNamedAsSuch) {
    TestCerts certs;
    HttpsServer server(certs);
    server.server().Get("/one-huge", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Huge", std::string(1 << 20, 'a'));  // one 1 MB header line
        res.set_content("{}", "application/json");
    });
    server.server().Get("/many", [](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 20; ++i) {
            res.set_header("X-Part-" + std::to_string(i), std::string(60 << 10, 'b'));  // 1.2 MB in all
        }
        res.set_content("{}", "application/json");
    });
    server.Start();
    ::setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    Client client{ClientOptions{}};
    const std::string remote = "127.0.0.1:" + std::to_string(server.port());
    for (const std::string path : {"/one-huge", "/many"}) {
        SCOPED_TRACE(path);
        Request req;
        req.url = server.URL(path);
        auto resp = client.Do(Context::Background(), req);
        ASSERT_FALSE(resp);
        EXPECT_EQ(resp.error().text(), "Get \"" + req.url + "\": the response header from " + remote + " is too large");
    }
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace zil::http
