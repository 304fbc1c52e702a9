// What the built zil puts into request paths and how long a command may wait on the network,
// against the sandbox forge of every kind: user text goes into a path as exactly one segment, or
// is refused before it is sent; defaults.network_timeout ends a slow command as a whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/command_table.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

using testing::FakeForge;
using testing::Sandbox;
using testing::TestCerts;

struct ForgeKind {
    std::string kind;
    std::string apiPrefix;  // the API's path below the host
    std::string tokenVar;
};

std::ostream& operator<<(std::ostream& out, const ForgeKind& k) {
    return out << k.kind;
}

const ForgeKind kKinds[] = {
    {"github", "/api/v3", "ZIL_TOKEN"},  {"gitlab", "/api/v4", "GITLAB_TOKEN"},    {"gitea", "/api/v1", "ZIL_TOKEN"},
    {"forgejo", "/api/v1", "ZIL_TOKEN"}, {"bitbucket", "/2.0", "BITBUCKET_TOKEN"},
};

// A working copy of alice/looking-glass on a fresh forge of the kind, configured as that kind,
// with alice's token in the kind's variable.
class RequestBounds : public ::testing::TestWithParam<ForgeKind> {
protected:
    void SetUp() override {
        forge_ = std::make_unique<FakeForge>(certs_, testing::FakeForgeOptions{.kind = GetParam().kind});
        const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(RunProcess(ctx, {.argv = {"git", "init", "-q", sb_.root().string()}}));
        ASSERT_TRUE(RunProcess(ctx, {.argv = {"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                              "https://" + host() + "/alice/looking-glass.git"}}));
        writeConfig("");
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), GetParam().tokenVar + "=" + FakeForge::kAliceToken,
                "ZIL_NATIVE_CLI=off"};
        forge_->ResetLog();
    }

    void writeConfig(const std::string& defaults) {
        auto configDir = sb_.root() / "home" / ".config" / "zil";
        std::filesystem::create_directories(configDir);
        std::ofstream cfg(configDir / "config.yaml");
        cfg << defaults << "platforms:\n  - host: " << host() << "\n    type: " << GetParam().kind << "\n";
        if (GetParam().kind != "gitlab" && GetParam().kind != "bitbucket") {
            cfg << "    api_url: https://" << host() << GetParam().apiPrefix << "\n";
        }
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(forge_->port()); }

    ProcessResult zil(const std::vector<std::string>& args) { return sb_.run(args, env_); }

    // The logged requests other than the token check (GET .../user) every command starts with.
    std::vector<nlohmann::json> commandRequests() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : forge_->Requests()) {
            if (!(e["method"] == "GET" && e["target"].get<std::string>().ends_with("/user"))) {
                out.push_back(e);
            }
        }
        return out;
    }

    TestCerts certs_;
    Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::vector<std::string> env_;
};

// "", "." and ".." never reach the forge: as a path segment each would name the path above it
// (`label delete ..` would be DELETE /repos/OWNER/REPO/, the repository itself).
TEST_P(RequestBounds, DotSegmentsAreRefusedBeforeAnyRequest) {
    const ForgeKind& k = GetParam();
    struct Case {
        std::vector<std::string> args;
        std::string err;
        bool applies;  // the kind puts this value into a path at all
    };
    const bool hasReleases = k.kind != "bitbucket";
    const Case cases[] = {
        {{"org", "view", ".."},
         k.kind == "gitlab"      ? "invalid group \"..\": not a path segment"
         : k.kind == "bitbucket" ? "invalid workspace \"..\": not a path segment"
                                 : "invalid organization \"..\": not a path segment",
         true},
        {{"org", "view", "."},
         k.kind == "gitlab"      ? "invalid group \".\": not a path segment"
         : k.kind == "bitbucket" ? "invalid workspace \".\": not a path segment"
                                 : "invalid organization \".\": not a path segment",
         true},
        {{"release", "view", ".."}, "invalid tag \"..\": not a path segment", hasReleases},
        {{"release", "delete", "..", "--yes"}, "invalid tag \"..\": not a path segment", hasReleases},
        {{"label", "delete", ".."},
         "invalid label name \"..\": not a path segment",
         k.kind == "github" || k.kind == "gitlab"},
        {{"repo", "list", ".."},
         k.kind == "bitbucket" ? "invalid workspace \"..\": not a path segment"
                               : "invalid owner \"..\": not a path segment",
         true},
    };
    for (const auto& c : cases) {
        if (!c.applies) {
            continue;
        }
        SCOPED_TRACE(testing::join(c.args));
        forge_->ResetLog();
        auto r = zil(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(commandRequests().size(), 0u) << forge_->Requests().dump(1);
    }
}

// A name holding "/", "?", "#", "%" or a blank goes as one escaped segment: the forge sees it in
// the place of one name, never as more path, a query or a fragment.
TEST_P(RequestBounds, NamesGoAsOneEscapedSegment) {
    const ForgeKind& k = GetParam();
    auto r = zil({"org", "view", "a/b?c#d%e f"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // no such organisation
    const std::string where = k.kind == "gitlab" ? "/groups/" : k.kind == "bitbucket" ? "/workspaces/" : "/orgs/";
    auto sent = commandRequests();
    ASSERT_EQ(sent.size(), 1u) << forge_->Requests().dump(1);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["target"], k.apiPrefix + where + "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(sent[0]["query"], "");
}

// An answer that takes longer than defaults.network_timeout, though well within the per-request
// time-out, ends the command at the limit with an error that names it.
TEST_P(RequestBounds, NetworkTimeoutEndsASlowCommand) {
    writeConfig("defaults:\n  network_timeout: 2s\n");
    const std::string kind = GetParam().kind;
    forge_->Fault(0, 5, kind == "gitlab" ? "/projects" : kind == "bitbucket" ? "/repositories" : "/repos", 6000);
    const auto start = std::chrono::steady_clock::now();
    auto r = zil({"pr", "list"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("network time limit of 2s exceeded (config key network_timeout)"), std::string::npos) << r.err;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
}

// The setting is read, written, listed and validated like the others.
TEST(NetworkTimeoutSetting, SetListedAndValidated) {
    Sandbox sb;
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out, err;  // pieces of the output
    };
    const Case cases[] = {
        {{"config", "set", "network_timeout", "90s"}, 0, "Config updated: network_timeout = 90s\n", ""},
        {{"config", "get", "network_timeout"}, 0, "90s\n", ""},
        {{"config", "list"}, 0, "  network_timeout: 90s\n", ""},
        {{"config", "validate"}, 0, "✓ Network time limit: 90s\n", ""},
        {{"config", "set", "network_timeout", "soon"},
         1,
         "",
         "invalid network_timeout: soon (expected a duration such as 10m or 90s, or 0 for no limit)"},
        {{"config", "get", "network_timeout"}, 0, "90s\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::join(c.args));
        auto r = sb.run(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    std::ofstream(sb.root() / "home" / ".config" / "zil" / "config.yaml") << "defaults:\n  network_timeout: later\n";
    auto r = sb.run({"config", "validate"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("invalid network_timeout: later"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RequestBounds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ForgeKind>& info) { return info.param.kind; });

}  // namespace
}  // namespace zil
