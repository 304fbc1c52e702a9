// zil with the native path on: Debian's gh serves listings and views from the sandbox forge (as an
// enterprise host, through GraphQL), REST answers whatever gh cannot or fails to.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/forge_e2e.hpp"

namespace zil::testing {
namespace {

class NativeCLI : public ForgeE2E {
protected:
    void SetUp() override {
        ForgeE2E::SetUp();
        const auto ghConfig = sb_.root() / "gh";
        std::filesystem::create_directories(ghConfig);
        env_.push_back("ZIL_NATIVE_CLI=on");
        env_.push_back("GH_CONFIG_DIR=" + ghConfig.string());
        env_.push_back("GH_NO_UPDATE_NOTIFIER=1");
        env_.push_back("GH_PROMPT_DISABLED=1");
    }

    // The JSON output of a zil command.
    nlohmann::json json(std::vector<std::string> args) {
        args.insert(args.end(), {"-o", "json"});
        auto r = zil(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    // How many requests of the log went to GraphQL (gh) and to the REST listing of path.
    int graphqlCalls() const {
        int n = 0;
        for (const auto& e : forge_->Requests()) {
            n += e.value("path", "").ends_with("/graphql") ? 1 : 0;
        }
        return n;
    }
};

TEST_F(NativeCLI, GhServesListingsAndViewsWithTheSameRecordsAsREST) {
    if (::access("/usr/bin/gh", X_OK) != 0) {
        GTEST_SKIP() << "gh is not installed";
    }
    for (auto args : std::vector<std::vector<std::string>>{{"pr", "list", "-s", "all"}, {"pr", "view", "4"}}) {
        forge_->ResetLog();
        auto native = json(args);
        EXPECT_GE(graphqlCalls(), 1) << "gh did not serve " << args[0] << " " << args[1];
        env_.push_back("ZIL_NATIVE_CLI=off");
        auto rest = json(args);
        env_.pop_back();
        ASSERT_FALSE(native.is_discarded());
        ASSERT_FALSE(rest.is_discarded());
        // The fields both paths fill agree, in the domain's words.
        auto pick = [](const nlohmann::json& j) {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& pr : j.is_array() ? j : nlohmann::json::array({j})) {
                out.push_back({pr["Number"], pr["Title"], pr["State"], pr["SourceBranch"], pr["URL"], pr["Platform"]});
            }
            return out;
        };
        EXPECT_EQ(pick(native), pick(rest)) << args[0] << " " << args[1];
    }
}

TEST_F(NativeCLI, RESTAnswersWhatGhFailsOrIsNotAskedAndTheDebugLogSaysWhy) {
    // A gh that fails every operation, first on the search path.
    const auto bin = sb_.root() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "gh") << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'gh version 0'; exit 0; }\n"
                                 "echo 'HTTP 502: bad gateway' >&2; exit 1\n";
    ::chmod((bin / "gh").c_str(), 0755);
    env_.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
    auto r = zil({"--log-level", "debug", "pr", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Handle an empty config file"), std::string::npos) << r.out;
    const std::string log = r.out + r.err;
    EXPECT_NE(log.find("Native CLI failed"), std::string::npos);
    EXPECT_NE(log.find("HTTP 502: bad gateway"), std::string::npos);
    EXPECT_EQ(log.find(FakeForge::kAliceToken), std::string::npos);
}

}  // namespace
}  // namespace zil::testing
