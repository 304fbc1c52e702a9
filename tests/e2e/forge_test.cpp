// The built zil in a working copy whose origin is the sandbox forge, over HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include "support/forge_e2e.hpp"

namespace zil {
namespace {

using testing::FakeForge;
using testing::ForgeE2E;

TEST_F(ForgeE2E, PRListCostsTwoRequestsAndPrintsTheTable) {
    auto r = zil({"-q", "pr", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Handle an empty config file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nShowing 2 of 2 pull requests\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("fake-token"), std::string::npos);
    // A healthy setup: one current-user request to validate the token, one list request.
    auto log = forge_->Requests();
    ASSERT_EQ(log.size(), 2u) << log.dump(2);
    EXPECT_EQ(log[0]["path"], "/api/v3/user");
    EXPECT_EQ(log[1]["path"], "/api/v3/repos/alice/looking-glass/pulls");
}

TEST_F(ForgeE2E, StructuredOutputKeepsStandardOutputClean) {
    auto r = zil({"issue", "list", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), '[');  // no log or spinner line before the document
    EXPECT_NE(r.err.find("Application initializing"), std::string::npos);  // logs go to standard error
}

TEST_F(ForgeE2E, BadInputFailsBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string errLine;
    };
    const Case cases[] = {
        {{"pr", "view", "abc"}, "Error: invalid PR number format\nSuggestion: Check the value of 'abc'\n"},
        {{"issue", "close", "x1", "--yes"}, "Error: invalid issue number format\nSuggestion: Check the value of 'x1'\n"},
        {{"pr", "view"}, "Error: accepts 1 arg(s), received 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = zil(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.errLine.size()), c.errLine) << r.err;
    }
    EXPECT_EQ(forge_->Requests().size(), 0u);
}

TEST_F(ForgeE2E, ReleaseDownloadWritesTheAsset) {
    std::string dest = (sb_.root() / "asset.tar.gz").string();
    auto r = zil({"-q", "release", "download", "v1.0.0", "--asset", "looking-glass-1.0.0-linux-amd64.tar.gz", "-o", dest});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dest));
    // The redirected download reached the other host name without the token.
    bool sawDownload = false;
    for (const auto& entry : forge_->Requests()) {
        if (entry["path"].get<std::string>().rfind("/downloads/", 0) == 0) {
            sawDownload = true;
            EXPECT_EQ(entry["auth"], "none");
        }
    }
    EXPECT_TRUE(sawDownload);
}

}  // namespace
}  // namespace zil
