#include "detect/host_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "config/discovery_sandbox.hpp"
#include "detect/platform_detection.hpp"
#include "support/https_server.hpp"

namespace zil::detect {
namespace {

using zil::testing::HttpsServer;
using zil::testing::TestCerts;

// One HTTPS server for the suite whose answers per path each test sets.
class HostProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCerts();
        server_ = new HttpsServer(*certs_);
        server_->server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            seen_.push_back(req.path);
            if (req.has_header("Authorization") || req.has_header("PRIVATE-TOKEN")) {
                credentialsSeen_ = true;
            }
            auto it = answers_.find(req.path);
            if (it == answers_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "text/plain");
        });
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete certs_;
    }
    void SetUp() override {
        std::lock_guard lock(mu_);
        answers_.clear();
        seen_.clear();
        credentialsSeen_ = false;
    }

    static void answer(const std::string& path, int status, std::string body = "ok") {
        std::lock_guard lock(mu_);
        answers_[path] = {status, std::move(body)};
    }
    static std::vector<std::string> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

    static TestCerts* certs_;
    static HttpsServer* server_;
    static std::mutex mu_;
    static std::map<std::string, std::pair<int, std::string>> answers_;
    static std::vector<std::string> seen_;
    static bool credentialsSeen_;
    config::testing::ScopedEnv trust_{"SSL_CERT_FILE", certs_->caFile()};
};

TestCerts* HostProbeTest::certs_ = nullptr;
HttpsServer* HostProbeTest::server_ = nullptr;
std::mutex HostProbeTest::mu_;
std::map<std::string, std::pair<int, std::string>> HostProbeTest::answers_;
std::vector<std::string> HostProbeTest::seen_;
bool HostProbeTest::credentialsSeen_ = false;

TEST_F(HostProbeTest, AnswersOfTheThreePaths) {
    struct Case {
        std::map<std::string, std::pair<int, std::string>> answers;
        std::string want;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {{{"/api/v3/zen", {200, "Keep it logically awesome."}}},
         "github",
         {"/api/v4/version", "/api/v1/version", "/api/v3/zen"}},
        {{{"/api/v4/version", {200, "{}"}}, {"/api/v3/zen", {200, "zen"}}}, "gitlab", {"/api/v4/version"}},
        {{{"/api/v1/version", {200, "{\"version\":\"7.0.0+forgejo\"}"}}},
         "forgejo",  // the body names Forgejo
         {"/api/v4/version", "/api/v1/version", "/api/v1/version"}},
        {{{"/api/v1/version", {200, "{\"version\":\"1.21.0\"}"}}},
         "gitea",
         {"/api/v4/version", "/api/v1/version", "/api/v1/version"}},
        {{{"/api/v4/version", {401, "{}"}}, {"/api/v1/version", {500, ""}}, {"/api/v3/zen", {301, ""}}},
         "unknown",
         {"/api/v4/version", "/api/v1/version", "/api/v3/zen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        SetUp();
        for (const auto& [path, a] : c.answers) {
            answer(path, a.first, a.second);
        }
        EXPECT_EQ(probeHostWithTimeout(host(), std::chrono::seconds(5)), c.want);
        EXPECT_EQ(seen(), c.asked);
    }
    EXPECT_FALSE(credentialsSeen_);
}

TEST_F(HostProbeTest, RefusedAndSilentHosts) {
    // A port that was just free refuses connections.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int closedPort = ntohs(addr.sin_port);
    ::close(fd);
    EXPECT_EQ(probeHostWithTimeout("127.0.0.1:" + std::to_string(closedPort), std::chrono::seconds(2)), "unknown");

    // A listener that never accepts: the TLS handshake never completes and each request times out.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    addr.sin_port = 0;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    len = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    auto start = std::chrono::steady_clock::now();
    auto kind =
        probeHostWithTimeout("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - start;
    ::close(silent);
    EXPECT_EQ(kind, "unknown");
    EXPECT_LT(took, std::chrono::seconds(5));  // three requests of 300 ms, generously
}

TEST(HostProbe, CodebergNamesAndHostsThatCannotBeAsked) {
    std::vector<std::string> asked;
    HostProbeDeps deps;
    deps.get = [&](const std::string& url, Duration) -> Result<int> {
        asked.push_back(url);
        return NewError("dial tcp: connection refused");
    };
    EXPECT_EQ(probeHostWithTimeout("codeberg.org.invalid", std::chrono::seconds(1), deps), "forgejo");
    EXPECT_EQ(asked.size(), 3u);
    asked.clear();
    // User information or a path in the host text would change where the request goes.
    EXPECT_EQ(probeHostWithTimeout("user:pw@attacker.invalid", std::chrono::seconds(1), deps), "unknown");
    EXPECT_EQ(probeHostWithTimeout("a.invalid/x?y", std::chrono::seconds(1), deps), "unknown");
    EXPECT_EQ(probeHostWithTimeout("bad host", std::chrono::seconds(1), deps), "unknown");
    EXPECT_TRUE(asked.empty());
}

PlatformDetectionDeps noCLIHosts() {
    PlatformDetectionDeps deps;
    deps.routing.ghHosts = [] { return std::vector<std::string>{}; };
    deps.routing.glabHosts = [] { return std::vector<std::string>{}; };
    deps.routing.bitbucketHostsFromEnv = [] { return std::vector<std::string>{"bb.corp.example"}; };
    return deps;
}

TEST(DetectPlatformWithTimeout, RulesFirstThenTheProber) {
    auto cfg = config::DefaultConfig();
    cfg.Platforms = {{.Host = "forge.corp.example", .Type = "gitea"}};
    std::vector<std::pair<std::string, Duration>> probed;
    auto deps = noCLIHosts();
    deps.probeHost = [&](const std::string& host, Duration timeout) {
        probed.emplace_back(host, timeout);
        return std::string("gitlab");
    };
    struct Case {
        std::string remoteHost, want;
        bool probes;
    };
    const Case cases[] = {
        {"forge.corp.example", "gitea", false},
        {"https://bb.corp.example/", "bitbucket", false},
        {"my-github-mirror.example", "github", false},
        {"plain.example:8443", "gitlab", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remoteHost);
        probed.clear();
        RemoteInfo remote{.Name = "origin", .Host = c.remoteHost};
        EXPECT_EQ(DetectPlatformWithTimeout(&cfg, std::chrono::seconds(5), remote, deps), c.want);
        ASSERT_EQ(probed.size(), c.probes ? 1u : 0u);
        if (c.probes) {
            EXPECT_EQ(probed[0].first, c.remoteHost);
            EXPECT_EQ(probed[0].second, std::chrono::seconds(5));
        }
    }
    EXPECT_EQ(DetectPlatformFromHost("plain.example", &cfg, deps), "unknown");
    EXPECT_EQ(DetectPlatformFromHost(" https://forge.corp.example/x ", &cfg, deps), "gitea");
}

TEST_F(HostProbeTest, DefaultProberThroughPlatformDetection) {
    answer("/api/v3/zen", 200);
    RemoteInfo remote{.Name = "origin", .Host = host()};
    EXPECT_EQ(DetectPlatformWithTimeout(nullptr, std::chrono::seconds(5), remote, noCLIHosts()), "github");
}

}  // namespace
}  // namespace zil::detect
