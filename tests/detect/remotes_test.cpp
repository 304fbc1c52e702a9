#include "detect/remotes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "config/discovery_sandbox.hpp"
#include "logger/logger.hpp"

namespace zil::detect {
namespace {

using config::testing::Sandbox;

// Captures the process-wide logger's debug lines for the scope.
class LogCapture {
public:
    LogCapture() {
        logger::SetOutput([this](std::string_view line) {
            std::lock_guard lock(mu_);
            text_ += line;
        });
        logger::SetLevel(logger::LogLevel::Debug);
    }
    ~LogCapture() {
        logger::SetLevel(logger::LogLevel::Info);
        logger::SetOutput(logger::FdWriter(2));
    }
    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    std::mutex mu_;
    std::string text_;
};

TEST(ParseRemoteURL, EveryForm) {
    struct Case {
        std::string_view url, host, owner, repo;  // empty host: rejected
    };
    const Case cases[] = {
        {"https://code.example/owner/repo.git", "code.example", "owner", "repo"},
        {"https://code.example:8443/owner/repo", "code.example:8443", "owner", "repo"},
        {"http://user:pw@code.example/group/sub/project.git", "code.example", "group/sub", "project"},
        {"https://code.example/owner/repo.git/", "code.example", "owner", "repo.git"},  // ".git" goes first
        {"git@code.example:group/subgroup/project.git", "code.example", "group/subgroup", "project"},
        {"ssh://git@code.example:2222/owner/repo.git", "code.example:2222", "owner", "repo"},
        {"ssh://code.example/owner/repo", "code.example", "owner", "repo"},
        {"git://code.example/owner/repo.git", "code.example", "owner", "repo"},
        {"https://code.example/single", "", "", ""},
        {"deploy@code.example:owner/repo.git", "", "", ""},  // scp form with another user
        {"code.example:owner/repo.git", "", "", ""},         // scp form without user
        {"/srv/git/owner/repo.git", "", "", ""},
        {"../sibling", "", "", ""},
        {"git@code.example", "", "", ""},
        {"git@:owner/repo", "", "", ""},
        {"https://code.example/o%zz/r", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto info = parseRemoteURL(c.url);
        if (c.host.empty()) {
            ASSERT_FALSE(info);
            continue;
        }
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->Host, c.host);
        EXPECT_EQ(info->Owner, c.owner);
        EXPECT_EQ(info->Repo, c.repo);
        EXPECT_EQ(info->URL, c.url);
        EXPECT_EQ(info->Platform, "");
    }
    auto err = parseRemoteURL("file:///srv/repo");
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "failed to parse remote URL: file:///srv/repo");
}

TEST(ParseRemoteURL, MasksUserInformationInErrors) {
    auto err = parseRemoteURL("https://x-access-token:FAKE-SECRET@code.example/one-segment");
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "failed to parse remote URL: https://x-access-token:xxxxx@code.example/one-segment");
    auto bare = parseRemoteURL("https://FAKE-SECRET@code.example/x");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().text().find("FAKE-SECRET"), std::string::npos);
}

TEST(SplitRemotePath, KeepsNestedGroupsInOwner) {
    struct Case {
        std::string_view path, owner, repo;
    };
    const Case cases[] = {
        {"group/sub/project.git", "group/sub", "project"},
        {"/owner/repo.git/", "owner", "repo.git"},
        {"//owner//repo//", "owner/", "repo"},
        {"single", "", ""},
        {"/single.git", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto [owner, repo] = splitRemotePath(c.path);
        EXPECT_EQ(owner, c.owner);
        EXPECT_EQ(repo, c.repo);
    }
}

TEST(ParseRemotesWithTimeout, RealRepositoryWithEveryForm) {
    Sandbox box;
    auto repo = box.makeRepo("repo");
    box.git({"remote", "add", "origin", "https://code.example:8443/owner/repo.git"}, repo);
    box.git({"remote", "set-url", "--push", "origin", "git@push.example:owner/repo.git"}, repo);
    box.git({"remote", "add", "nested", "git@code.example:group/subgroup/project.git"}, repo);
    box.git({"remote", "add", "ssh", "ssh://git@code.example:2222/team/tool.git"}, repo);
    box.git({"remote", "add", "plain", "git://code.example/a/b"}, repo);
    box.git({"remote", "add", "local", "/srv/git/owner/repo.git"}, repo);
    box.git({"remote", "add", "short", "https://code.example/single"}, repo);

    LogCapture log;
    auto remotes = ParseRemotesWithTimeout(std::chrono::seconds(10), box.deps(repo));
    ASSERT_TRUE(remotes) << remotes.error().text();
    std::vector<std::string> seen;
    for (const auto& r : *remotes) {
        seen.push_back(r.Name + " " + r.Host + " " + r.Owner + " " + r.Repo);
    }
    const std::vector<std::string> want{
        "nested code.example group/subgroup project",
        "origin push.example owner repo",  // the push line comes after the fetch line
        "plain code.example a b",
        "ssh code.example:2222 team tool",
    };
    EXPECT_EQ(seen, want);
    auto text = log.text();
    for (std::string_view line :
         {"Starting to parse git remotes", "timeout=10s", "Git remote command completed successfully",
          "Failed to parse remote URL", "url=/srv/git/owner/repo.git", "Parsed remote", "Completed parsing git remotes",
          "count=4"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(ParseRemotesWithTimeout, FailuresOfTheGitCommand) {
    Sandbox box;
    auto outside = ParseRemotesWithTimeout(std::chrono::seconds(10), box.deps(box.home()));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text(), "failed to get git remotes: exit status 128");

    auto deps = box.deps(box.home(), [](std::vector<std::string>) { return std::vector<std::string>{"sleep", "10"}; });
    auto start = std::chrono::steady_clock::now();
    auto slow = ParseRemotesWithTimeout(std::chrono::milliseconds(200), deps);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text(), "git remote command timed out after 200ms");
    EXPECT_LT(took, std::chrono::seconds(5));

    deps = box.deps(box.home(), [](std::vector<std::string>) { return std::vector<std::string>{"zil-no-such-git"}; });
    auto missing = ParseRemotes(deps);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "failed to get git remotes: exec: \"zil-no-such-git\": executable file not found in $PATH");
}

// The listing passes safe.directory, so a working copy owned by another user still answers.
TEST(ParseRemotesWithTimeout, RepositoryOwnedByAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a directory's owner needs root";
    }
    Sandbox box;
    auto repo = box.makeRepo("foreign");
    box.git({"remote", "add", "origin", "https://code.example/owner/repo.git"}, repo);
    ASSERT_EQ(::system(("chown -R 65534:65534 '" + repo.string() + "'").c_str()), 0);

    ProcessOptions plain{.argv = {"git", "remote", "-v"}, .extraEnv = box.env(), .dir = repo.string()};
    auto refused = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), plain);
    ASSERT_TRUE(refused);
    ASSERT_NE(refused->exitCode, 0) << "git accepted a foreign repository without safe.directory";

    auto remotes = ParseRemotesWithTimeout(std::chrono::seconds(10), box.deps(repo));
    ASSERT_TRUE(remotes) << remotes.error().text();
    ASSERT_EQ(remotes->size(), 1u);
    EXPECT_EQ((*remotes)[0].Owner, "owner");
    ::system(("chown -R 0:0 '" + repo.string() + "'").c_str());
}

TEST(ParseRemotesWithTimeout, OddOutputNeverBreaksTheListing) {
    std::string output;
    output += "origin\n";                                         // one field
    output += "huge " + std::string(100000, 'a') + " (fetch)\n";  // longer than a line may be
    constexpr char kControl[] = "bin\thttps://h.example/\0\x01/r\n";
    output += std::string(kControl, sizeof kControl - 1);         // control bytes
    output += "utf\thttps://h.example/\xff\xfe/r\xc3 (fetch)\n";  // not UTF-8, still a path
    output += "origin https://h.example/o/r.git (fetch)";         // no final line feed
    config::DiscoveryDeps deps;
    deps.run = [&](const Context&, const ProcessOptions&) -> Result<ProcessResult> {
        return ProcessResult{.exitCode = 0, .out = output, .err = ""};
    };
    LogCapture log;
    auto remotes = ParseRemotesWithTimeout(std::chrono::seconds(1), deps);
    ASSERT_TRUE(remotes);
    ASSERT_EQ(remotes->size(), 2u);
    EXPECT_EQ((*remotes)[0].Name, "origin");
    EXPECT_EQ((*remotes)[1].Name, "utf");
    EXPECT_EQ((*remotes)[1].Owner, "\xff\xfe");
}

TEST(ParseRemoteURL, SurvivesRandomAndMutatedInput) {
    const std::vector<std::string> seeds{"https://u:p@code.example:8443/g/s/p.git", "git@code.example:g/p.git",
                                         "ssh://git@[::1]:22/o/r", "git://h/o/r"};
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n; ++e) {
            size_t pos = rng() % (s.size() + 1);
            if (rng() % 3 == 0 && pos < s.size()) {
                s.erase(pos, 1 + rng() % 3);
            } else if (rng() % 2 == 0) {
                s.insert(pos, std::string(1 + rng() % 3000, "/:@[]%\0\xe2"[rng() % 8]));
            } else {
                s.insert(pos, 1, static_cast<char>(rng()));
            }
        }
        auto info = parseRemoteURL(s);
        if (info) {
            ASSERT_FALSE(info->Host.empty());
            ASSERT_FALSE(info->Owner.empty());
            ASSERT_FALSE(info->Repo.empty());
        }
    }
}

}  // namespace
}  // namespace zil::detect
