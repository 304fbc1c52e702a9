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
    for (auto args : std::vector<std::vector<std::string>>{{"pr", "list", "-s", "all"},
                                                           {"pr", "view", "4"},
                                                           {"issue", "list", "-s", "all"},
                                                           {"issue", "view", "1"}}) {
        forge_->ResetLog();
        auto native = json(args);
        EXPECT_GE(graphqlCalls(), 1) << "gh did not serve " << args[0] << " " << args[1];
        env_.push_back("ZIL_NATIVE_CLI=off");
        auto rest = json(args);
        env_.pop_back();
        ASSERT_FALSE(native.is_discarded());
        ASSERT_FALSE(rest.is_discarded());
        // Every field gh can give agrees with REST, in the domain's words (gh has no numeric ids, and
        // no avatars or addresses of people and labels).
        auto pick = [](const nlohmann::json& j) {
            auto names = [](const nlohmann::json& list, const char* key) {
                nlohmann::json out = nlohmann::json::array();
                for (const auto& e : list.is_array() ? list : nlohmann::json::array()) {
                    out.push_back(e.value(key, ""));
                }
                return out;
            };
            nlohmann::json out = nlohmann::json::array();
            for (const auto& r : j.is_array() ? j : nlohmann::json::array({j})) {
                nlohmann::json picked = nlohmann::json::object();
                for (const char* key :
                     {"Number", "Title", "Body", "State", "SourceBranch", "TargetBranch", "URL", "Platform", "IsDraft",
                      "CreatedAt", "UpdatedAt", "ClosedAt", "MergedAt", "Additions", "Deletions", "ChangedFiles"}) {
                    if (r.contains(key)) {
                        picked[key] = r[key];
                    }
                }
                picked["Author"] = r["Author"].value("login", "");
                picked["Labels"] = r["Labels"];
                for (auto& l : picked["Labels"]) {
                    l.erase("id");
                }
                picked["Assignees"] = names(r["Assignees"], "login");
                picked["Reviewers"] = names(r.value("Reviewers", nlohmann::json()), "login");
                picked["Milestone"] = r["Milestone"].is_object() ? r["Milestone"].value("title", "") : "";
                out.push_back(picked);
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
    const auto runs = sb_.root() / "gh-runs";
    std::ofstream(bin / "gh") << "#!/bin/sh\necho \"$1 $2\" >> '" << runs.string() << "'\n"
                              << "[ \"$1\" = --version ] && { echo 'gh version 0'; exit 0; }\n"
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
    auto readRuns = [&] {
        std::ifstream in(runs);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(runs);
        return all;
    };
    EXPECT_EQ(readRuns(), "--version \npr list\n");

    // The next commands neither probe the same gh again nor run a listing it could not serve a
    // moment ago: REST answers at once.
    auto again = zil({"--log-level", "debug", "issue", "list"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE((again.out + again.err).find("could not serve this host recently"), std::string::npos) << again.err;
    EXPECT_EQ(readRuns(), "");

    // A changed gh is asked again.
    std::ofstream(bin / "gh", std::ios::app) << "# upgraded\n";
    zil({"pr", "view", "4"});
    EXPECT_EQ(readRuns().substr(0, 11), "--version \n");
}

}  // namespace
}  // namespace zil::testing
