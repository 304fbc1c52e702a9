// zil as Git's credential helper, end to end: real git with a private global configuration,
// setup-git, sync-git and doctor, git talking smart HTTP to the sandbox forge through zil, the
// GitHub CLI as an external source, and what the helper does with bad requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/tmux.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;
using testing::Sandbox;
using testing::TestCerts;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ProcessResult run(std::vector<std::string> argv, std::vector<std::string> env = {},
                  std::optional<std::string> input = std::nullopt, std::string dir = "") {
    ProcessOptions opts{.argv = std::move(argv), .extraEnv = std::move(env), .stdinText = std::move(input), .dir = dir};
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
    if (!r) {
        return ProcessResult{.exitCode = -1, .err = r.error().text()};
    }
    return *r;
}

// A token in GitHub's classic format that the forge accepts for alice.
constexpr const char* kTmuxToken = "ghp_aliceThroughTheLookingGlass42";

// One forge for the suite, serving the bare repository alice/looking-glass.git over smart HTTP.
class GitAuthE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCerts();
        gitRoot_ = new fs::path(certs_->dir() / "git");
        fs::path bare = *gitRoot_ / "alice" / "looking-glass.git";
        fs::path work = certs_->dir() / "seed";
        std::vector<std::string> env = {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1", "HOME=" + certs_->dir().string()};
        ASSERT_EQ(run({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, env).exitCode, 0);
        ASSERT_EQ(run({"git", "init", "-q", "-b", "main", work.string()}, env).exitCode, 0);
        std::ofstream(work / "README") << "Down the rabbit hole\n";
        ASSERT_EQ(run({"git", "-C", work.string(), "add", "README"}, env).exitCode, 0);
        ASSERT_EQ(run({"git", "-C", work.string(), "-c", "user.name=Alice", "-c", "user.email=alice@example.invalid",
                       "commit", "-q", "-m", "seed"}, env).exitCode, 0);
        ASSERT_EQ(run({"git", "-C", work.string(), "push", "-q", bare.string(), "main"}, env).exitCode, 0);
        forge_ = new FakeForge(*certs_, {.extraArgs = {"--git-root", gitRoot_->string(), "--token",
                                                       std::string(kTmuxToken) + "=alice", "--password",
                                                       "alice=wonderland-pw"}});
    }
    static void TearDownTestSuite() {
        delete forge_;
        delete gitRoot_;
        delete certs_;
    }

    void SetUp() override {
        ASSERT_EQ(run({"git", "init", "-q", sb_.root().string()}).exitCode, 0);
        ASSERT_EQ(run({"git", "-C", sb_.root().string(), "remote", "add", "origin", repoURL()}).exitCode, 0);
        fs::create_directories(home() / ".config" / "zil");
        std::ofstream(home() / ".config" / "zil" / "config.yaml")
            << "platforms:\n  - host: " << host() << "\n    type: github\n    api_url: https://" << host() << "/api/v3\n";
        forge_->ResetLog();
    }

    static std::string host() { return "127.0.0.1:" + std::to_string(forge_->port()); }
    static std::string repoURL() { return "https://" + host() + "/alice/looking-glass.git"; }
    fs::path home() const { return sb_.root() / "home"; }
    fs::path authFile() const { return home() / ".local" / "share" / "zil" / "auth.yml"; }
    fs::path gitConfig() const { return home() / ".gitconfig"; }
    std::string zilPath() const { return std::string(std::getenv("ZIL_BIN_DIR")) + "/zil"; }

    void writeAuth(const std::string& text) const {
        fs::create_directories(authFile().parent_path());
        std::ofstream(authFile()) << text;
        ::chmod(authFile().c_str(), 0600);
    }
    std::string aliceStore() const {
        return "hosts:\n  " + host() + ":\n    token: " + FakeForge::kAliceToken + "\n    user: alice\n";
    }

    // The environment git and the zil it starts see: the sandbox's home and no token variables.
    std::vector<std::string> env() const {
        std::string h = home().string();
        return {"HOME=" + h, "ZIL_CONFIG_DIR=" + h + "/.config/zil", "ZIL_DATA_DIR=" + h + "/.local/share/zil",
                "GIT_CONFIG_GLOBAL=" + gitConfig().string(), "GIT_CONFIG_NOSYSTEM=1", "GIT_SSL_CAINFO=" + certs_->caFile(),
                "SSL_CERT_FILE=" + certs_->caFile(), "GIT_TERMINAL_PROMPT=0", "ZIL_TOKEN=", "GITHUB_TOKEN=",
                "GH_TOKEN=", "GITLAB_TOKEN=", "BITBUCKET_TOKEN=", "GH_CONFIG_DIR=" + h + "/.config/gh",
                "GH_NO_UPDATE_NOTIFIER=1", "GH_PROMPT_DISABLED=1"};
    }
    ProcessResult git(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
        args.insert(args.begin(), "git");
        return run(std::move(args), env(), std::move(input), sb_.root().string());
    }
    ProcessResult zil(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                      const std::string& bin = "") const {
        args.insert(args.begin(), bin.empty() ? zilPath() : bin);
        return run(std::move(args), env(), std::move(input), sb_.root().string());
    }
    std::vector<std::string> globalHelpers() const {
        auto r = git({"config", "--global", "--get-all", "credential.helper"});
        std::vector<std::string> out;
        std::istringstream lines(r.out);
        for (std::string l; std::getline(lines, l);) {
            out.push_back(l);
        }
        return out;
    }
    std::string fill(const std::string& extra = "") const {
        return git({"credential", "fill"}, "protocol=https\nhost=" + host() + "\n" + extra + "\n").out;
    }

    static TestCerts* certs_;
    static fs::path* gitRoot_;
    static FakeForge* forge_;
    Sandbox sb_;
};
TestCerts* GitAuthE2E::certs_ = nullptr;
fs::path* GitAuthE2E::gitRoot_ = nullptr;
FakeForge* GitAuthE2E::forge_ = nullptr;

TEST_F(GitAuthE2E, SetupGitInstallsOneHelperAndGitAuthenticatesThroughIt) {
    writeAuth(aliceStore());
    // A stale zil helper globally and per host, one only macOS can run, and one of the user's own.
    const std::string stale = "!/gone/zil auth git-credential";
    ASSERT_EQ(git({"config", "--global", "--add", "credential.helper", stale}).exitCode, 0);
    ASSERT_EQ(git({"config", "--global", "--add", "credential.helper", "osxkeychain"}).exitCode, 0);
    ASSERT_EQ(git({"config", "--global", "--add", "credential.helper", "cache --timeout=1"}).exitCode, 0);
    ASSERT_EQ(git({"config", "--global", "credential.https://old.example.helper", stale}).exitCode, 0);

    for (int i = 0; i < 2; ++i) {
        auto r = zil({"auth", "setup-git"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "✓ Git authentication configured to use ZIL\n  Git will now ask zil directly for HTTPS credentials.\n");
    }
    const std::string expected = "!f() { op=\"$1\"; if [ -z \"$op\" ]; then op=\"$0\"; fi; '" + zilPath() +
                                 "' auth git-credential \"$op\"; }; f";
    EXPECT_EQ(globalHelpers(), (std::vector<std::string>{"cache --timeout=1", expected}));
    EXPECT_NE(git({"config", "--global", "--get", "credential.https://old.example.helper"}).exitCode, 0);

    EXPECT_EQ(fill(), "protocol=https\nhost=" + host() + "\nusername=alice\npassword=" + FakeForge::kAliceToken + "\n");

    // git itself: the forge challenges, git asks zil, the forge sees alice's token.
    auto ls = git({"ls-remote", repoURL()});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("refs/heads/main"), std::string::npos);
    auto clone = git({"clone", "-q", repoURL(), (sb_.root() / "clone").string()});
    ASSERT_EQ(clone.exitCode, 0) << clone.err;
    EXPECT_EQ(readFile(sb_.root() / "clone" / "README"), "Down the rabbit hole\n");
    bool sawAlice = false;
    for (const auto& e : forge_->Requests()) {
        sawAlice = sawAlice || (e["auth"] == "basic" && e["login"] == "alice");
    }
    EXPECT_TRUE(sawAlice);
    EXPECT_EQ(ls.err.find(FakeForge::kAliceToken), std::string::npos);
}

TEST_F(GitAuthE2E, HelperPathWithBlankAndQuoteAndDoctorOnAMissingOne) {
    writeAuth(aliceStore());
    fs::path odd = sb_.root() / "it's a dir" / "zil";
    fs::create_directories(odd.parent_path());
    fs::copy_file(zilPath(), odd);
    ASSERT_EQ(zil({"auth", "setup-git"}, std::nullopt, odd.string()).exitCode, 0);
    auto helpers = globalHelpers();
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_NE(helpers[0].find("'" + (sb_.root() / "it'\"'\"'s a dir" / "zil").string() + "'"), std::string::npos);
    EXPECT_EQ(fill(), "protocol=https\nhost=" + host() + "\nusername=alice\npassword=" + FakeForge::kAliceToken + "\n");

    auto healthy = zil({"auth", "doctor", "--host", host()}, std::nullopt, odd.string());
    ASSERT_EQ(healthy.exitCode, 0) << healthy.err;
    EXPECT_EQ(healthy.out.find("Warning:"), std::string::npos) << healthy.out;
    EXPECT_NE(healthy.out.find("  Git Credential Present: true\n  Git Credential: alice:fake****lice\n"), std::string::npos)
        << healthy.out;
    EXPECT_EQ(healthy.out.find(FakeForge::kAliceToken), std::string::npos);

    fs::remove(odd);
    auto doctor = zil({"auth", "doctor", "--host", host()});
    ASSERT_EQ(doctor.exitCode, 0) << doctor.err;
    EXPECT_NE(doctor.out.find("  Warning: stale zil credential helper: "), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("  Warning: zil credential helper path does not exist: " + odd.string() + "\n"),
              std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("  Fix: run `zil auth setup-git` to rewrite the zil credential helper path.\n"),
              std::string::npos);
    EXPECT_EQ(doctor.out.find(FakeForge::kAliceToken), std::string::npos);

    // A choice it cannot ask for without a terminal names the flag that makes it.
    writeAuth(aliceStore() + "  bob@" + host() + ":\n    token: " + FakeForge::kBobToken + "\n    user: bob\n");
    auto choice = zil({"auth", "doctor", "--host", host()});
    EXPECT_EQ(choice.exitCode, 1);
    EXPECT_NE(choice.err.find(host() + " has several accounts (alice, bob); choose one with --account"),
              std::string::npos)
        << choice.err;
}

TEST_F(GitAuthE2E, HelperAnswersAndBadRequests) {
    writeAuth(aliceStore() + "  mad-hatter.example:\n    token: hatter-token-123\n    user: hatter\n"
                             "  bob@mad-hatter.example:\n    token: bob-token-4567\n    user: bob\n");
    const std::string answer = "username=alice\npassword=" + std::string(FakeForge::kAliceToken) + "\n";
    std::string big(1 << 20, 'x');
    struct Case {
        std::string name, input, out;
        int exitCode;
    };
    const Case cases[] = {
        {"plain", "protocol=https\nhost=" + host() + "\n\n", answer, 0},
        {"CRLF and unknown keys", "protocol=https\r\nhost=" + host() + "\r\nwwwauth[]=Basic\r\ncapability[]=x\r\n\r\n", answer, 0},
        {"named user", "host=" + host() + "\nusername=alice\n", answer, 0},
        {"1 MiB line", "protocol=https\npath=" + big + "\nhost=" + host() + "\n", answer, 0},
        {"http to a loopback forge", "protocol=http\nhost=" + host() + "\n", answer, 0},
        {"http elsewhere", "protocol=http\nhost=mad-hatter.example\nusername=bob\n", "", 0},
        {"another protocol", "protocol=ftp\nhost=" + host() + "\n", "", 0},
        {"unknown host", "protocol=https\nhost=nowhere.invalid\n", "", 0},
        {"two accounts, none active", "protocol=https\nhost=mad-hatter.example\n", "", 1},
        {"no host", "protocol=https\nusername=alice\n", "", 1},
        {"empty", "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = zil({"auth", "git-credential", "get"}, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");  // Git shows a helper's standard error; the parser's error line stays out
    }
    // Answering costs no network library: the lazily loaded HTTP backend stays unloaded.
    auto traced = run({zilPath(), "auth", "git-credential", "get"}, [&] {
        auto e = env();
        e.push_back("LD_DEBUG=files");
        return e;
    }(), "host=" + host() + "\n", sb_.root().string());
    EXPECT_EQ(traced.out, answer);
    EXPECT_NE(traced.err.find("libc.so"), std::string::npos);  // the trace did work
    EXPECT_EQ(traced.err.find("zil-net.so"), std::string::npos);
    auto bad = zil({"auth", "git-credential", "fetch"}, "host=" + host() + "\n");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
}

TEST_F(GitAuthE2E, StoreFromGitPinsTheWorkingCopyAndRefusesControlCharacters) {
    writeAuth(aliceStore());
    ASSERT_EQ(zil({"auth", "setup-git"}).exitCode, 0);
    const std::string before = readFile(authFile());
    // A token with a control character never reaches the store.
    git({"credential", "approve"}, "protocol=https\nhost=" + host() + "\nusername=bob\npassword=bad\x1b" "token-123\n\n");
    EXPECT_EQ(readFile(authFile()), before);

    auto r = git({"credential", "approve"},
                 "protocol=https\nhost=" + host() + "\nusername=bob\npassword=" + FakeForge::kBobToken + "\n\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string stored = readFile(authFile());
    EXPECT_NE(stored.find("  bob@" + host() + ":\n    token: " + FakeForge::kBobToken + "\n    user: bob\n"),
              std::string::npos) << stored;
    EXPECT_NE(stored.find("activeaccounts:\n  " + host() + ": bob\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("repotoauth:\n  alice/looking-glass:\n    host: " + host() + "\n    user: bob\n    authType: zil-file\n"),
              std::string::npos) << stored;
    EXPECT_EQ(fill(), "protocol=https\nhost=" + host() + "\nusername=bob\npassword=" + FakeForge::kBobToken + "\n");
}

// Git hands every credential that worked to its helpers' "store". zil keeps it only for a host it
// already holds an account for, and never when the token came from a variable or another program.
TEST_F(GitAuthE2E, StoreKeepsNoTokenFromOutsideTheStoreNorForAnUnknownHost) {
    ASSERT_EQ(zil({"auth", "setup-git"}).exitCode, 0);
    // A Bitbucket host in the configuration with no account in zil: a fetch succeeds with the
    // variable's token, and the store that follows writes nothing.
    std::ofstream(home() / ".config" / "zil" / "config.yaml")
        << "platforms:\n  - host: " << host() << "\n    type: bitbucket\n";
    std::vector<std::string> withVariable = env();
    withVariable.push_back(std::string("BITBUCKET_TOKEN=") + FakeForge::kAliceToken);
    auto ls = run({"git", "ls-remote", repoURL()}, withVariable, std::nullopt, sb_.root().string());
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("refs/heads/main"), std::string::npos);
    EXPECT_FALSE(fs::exists(authFile())) << readFile(authFile());
    auto approve = run({"git", "credential", "approve"}, withVariable,
                       "protocol=https\nhost=" + host() + "\nusername=alice\npassword=" + FakeForge::kBobToken + "\n\n",
                       sb_.root().string());
    ASSERT_EQ(approve.exitCode, 0) << approve.err;
    EXPECT_FALSE(fs::exists(authFile())) << readFile(authFile());

    // A GitHub host where zil holds alice: a token from a variable or from the GitHub CLI is not
    // recorded for bob, nor made the active account.
    std::ofstream(home() / ".config" / "zil" / "config.yaml")
        << "platforms:\n  - host: " << host() << "\n    type: github\n";
    writeAuth(aliceStore());
    const std::string before = readFile(authFile());
    fs::create_directories(home() / ".config" / "gh");
    std::ofstream(home() / ".config" / "gh" / "hosts.yml")
        << host() << ":\n    user: bob\n    oauth_token: gho_fromTheGitHubCLI0000002\n    git_protocol: https\n";
    struct Case {
        std::string name, variable, token;
    };
    const Case cases[] = {
        {"GITHUB_TOKEN", "GITHUB_TOKEN=ghp_fromTheEnvironment00001", "ghp_fromTheEnvironment00001"},
        {"another forge's variable", "GITLAB_TOKEN= glpat-fromTheEnvironment02 ", "glpat-fromTheEnvironment02"},
        {"the GitHub CLI", "", "gho_fromTheGitHubCLI0000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> e = env();
        if (!c.variable.empty()) {
            e.push_back(c.variable);
        }
        auto r =
            run({"git", "credential", "approve"}, e,
                "protocol=https\nhost=" + host() + "\nusername=bob\npassword=" + c.token + "\n\n", sb_.root().string());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readFile(authFile()), before);
    }
}

TEST_F(GitAuthE2E, SyncGitHandsTheAccountToGitsOwnStore) {
    writeAuth(aliceStore());
    const fs::path storeFile = sb_.root() / "git-credentials";
    ASSERT_EQ(git({"config", "--global", "credential.helper", "store --file=" + storeFile.string()}).exitCode, 0);
    auto r = zil({"auth", "sync-git", "--host", host(), "--account", "alice"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Synced alice on " + host() + " into Git credentials\n");
    // git's store file writes the port's colon as %3a.
    EXPECT_EQ(readFile(storeFile), "https://alice:" + std::string(FakeForge::kAliceToken) + "@127.0.0.1%3a" +
                                       std::to_string(forge_->port()) + "\n");
    EXPECT_EQ(git({"config", "--global", "--get", "credential.https://" + host() + ".username"}).out, "alice\n");
    auto hostHelper = git({"config", "--global", "--get", "credential.https://" + host() + ".helper"}).out;
    EXPECT_NE(hostHelper.find(" auth git-credential "), std::string::npos);
}

TEST_F(GitAuthE2E, GitHubCLIIsAnExternalSource) {
    // gh knows the forge as an enterprise host; zil's store is empty. (Debian's gh 2.23 has no
    // `auth token --user`, so the request names no user.)
    fs::create_directories(home() / ".config" / "gh");
    std::ofstream(home() / ".config" / "gh" / "hosts.yml")
        << host() << ":\n    user: alice\n    oauth_token: " << FakeForge::kAliceToken << "\n    git_protocol: https\n";
    auto r = zil({"auth", "git-credential", "get"}, "protocol=https\nhost=" + host() + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\npassword=" + std::string(FakeForge::kAliceToken) + "\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zil

namespace zil {
namespace {

// `zil auth login` / `zil login` without questions: where the token comes from, what is stored and
// said, and that a refused login leaves the store and Git's configuration as they were.
TEST_F(GitAuthE2E, NonInteractiveLogin) {
    const std::string token = FakeForge::kAliceToken;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        int exitCode;
        std::string out, err;  // err: a part of standard error
        bool stored;
    };
    const std::string success = "Using repository: alice/looking-glass (detected from working directory)\n\n"
                                "Note: This repository is not configured in RepoToAuth mapping\n\n"
                                "✓ Successfully authenticated with GitHub\n  Host: " + host() + "\n  User: alice\n";
    const Case cases[] = {
        {"--with-token",
         {"auth", "login", "--host", host(), "--platform", "github", "--user", "alice", "--with-token"},
         "  " + token + "\n",
         0,
         success,
         "",
         true},
        {"--token -",
         {"login", "--host", host(), "--platform", "github", "--user", "alice", "--token", "-"},
         token + "\n",
         0,
         success,
         "",
         true},
        {"auth add --token",
         {"auth", "add", "--host", host(), "--platform", "github", "--user", "alice", "--token", token},
         std::nullopt,
         0,
         success,
         "",
         true},
        // A user name from the forge's answer when --user is not given.
        {"user from the forge",
         {"auth", "login", "--host", host(), "--platform", "github", "--with-token"},
         token + "\n",
         0,
         success,
         "",
         true},
        // Checked before anything is stored or sent: text no header may carry, a token the forge refuses.
        {"control character",
         {"login", "--host", host(), "--platform", "github", "--token", "-"},
         "fake\x07token-alice\n",
         1,
         "",
         "token contains invalid characters",
         false},
        {"refused token",
         {"login", "--host", host(), "--platform", "github", "--with-token"},
         "ghp_notKnownToTheForge0\n",
         1,
         "",
         host() + " did not accept the token: GET ",
         false},
        {"empty standard input", {"login", "--host", host(), "--with-token"}, "\n", 1, "", "token is required", false},
        {"no token, no terminal", {"login", "--host", host(), "--platform", "github"}, std::nullopt, 1, "",
         "Error: token is required\nSuggestion: Use --token flag or run 'zil auth login' without flags for interactive mode\n", false},
        {"oauth for gitea", {"auth", "login", "--oauth", "--platform", "gitea"}, std::nullopt, 1, "",
         "Error: --oauth is only supported for GitHub and GitLab\n", false},
        {"oauth without terminal", {"auth", "login", "--oauth", "--host", host(), "--platform", "github"}, std::nullopt, 1,
         "", "Error: OAuth login requires an interactive terminal\n", false},
        {"custom host nobody knows", {"login", "--host", "127.0.0.2:9", "--token", token}, std::nullopt, 1, "",
         "Error: platform is required for custom host. Use --platform with --host for unknown hosts\n", false},
        {"positional argument", {"login", "alice"}, std::nullopt, 1, "", "Error: unknown command: alice\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(authFile());
        fs::remove(gitConfig());
        auto r = zil(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
            EXPECT_NE(r.out.find("\nYour token has been stored in " + authFile().string() + " (0600 permissions).\n"),
                      std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(token), std::string::npos);
        EXPECT_EQ(r.err.find(token), std::string::npos);
        EXPECT_EQ(fs::exists(authFile()), c.stored);
        EXPECT_EQ(fs::exists(gitConfig()), c.stored);  // a refused login touches no Git configuration
        if (!c.stored) {
            continue;
        }
        struct stat st{};
        ASSERT_EQ(::stat(authFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string stored = readFile(authFile());
        EXPECT_NE(stored.find("  " + host() + ":\n    token: " + token + "\n    user: alice\n"), std::string::npos) << stored;
        EXPECT_NE(stored.find("repotoauth:\n  alice/looking-glass:\n    host: " + host() + "\n    user: alice\n    authType: zil-file\n"),
                  std::string::npos) << stored;
        // Git got the account too: its helper is zil for this host, and zil answers.
        EXPECT_EQ(fill(), "protocol=https\nhost=" + host() + "\nusername=alice\npassword=" + token + "\n");
    }
}

// Outside a working copy a login goes to GitHub's public host, whose answer decides: zil runs
// without any network (unshare -n), so nothing is stored and the error says who did not answer.
TEST_F(GitAuthE2E, LoginOutsideAWorkingCopyGoesToGitHub) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "unshare -n needs root";
    }
    char tmpl[] = "/tmp/zil-login-XXXXXX";  // not inside the sandbox's working copy
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path elsewhere = tmpl;
    auto r = run({"unshare", "-n", zilPath(), "login", "--token", "ghp_fromTheCommandLine1"}, env(), std::nullopt,
                 elsewhere.string());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot check the token: github.com did not answer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ghp_fromTheCommandLine1"), std::string::npos);
    EXPECT_FALSE(fs::exists(authFile()));
    fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace zil

namespace zil {
namespace {

using testing::Tmux;

// The interactive login on a real terminal: choices, a masked token, the confirmation, and Ctrl+C
// at every prompt leaving the store and Git's configuration untouched.
class InteractiveLoginE2E : public GitAuthE2E {
protected:
    std::vector<std::string> tmuxEnv() const {
        return {"SSL_CERT_FILE=" + certs_->caFile(), "GIT_CONFIG_NOSYSTEM=1", "NO_COLOR=1"};
    }
    // Walks the prompts in order; stops before the step named stopAt and presses Ctrl+C there.
    // Returns what the terminal showed at the end.
    std::string walk(Tmux& t, const std::string& stopAt) {
        struct Step {
            std::string name, waitFor;
            std::vector<std::string> keys;  // "=text" types text literally, anything else is a key name
        };
        const std::vector<Step> steps = {
            {"platform", "What platform do you want to authenticate with?", {"Enter"}},
            {"host", "What is your host?", {"=" + host(), "Enter"}},
            {"method", "How do you want to authenticate?", {"Down", "Enter"}},
            {"browser", "Open browser to generate a token?", {"=n", "Enter"}},
            {"username", "What is your username?", {"=alice", "Enter"}},
            {"token", "Paste your authentication token:", {"=" + std::string(kTmuxToken), "Enter"}},
            {"save", "Save this authentication?", {"Enter"}},
        };
        for (const auto& step : steps) {
            EXPECT_TRUE(t.waitFor(step.waitFor)) << step.name << "\n" << t.screen();
            if (step.name == stopAt) {
                t.key("C-c");
                break;
            }
            for (const auto& k : step.keys) {
                if (k.rfind("=", 0) == 0) {
                    t.keys(k.substr(1));
                } else {
                    t.key(k);
                }
            }
        }
        EXPECT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
        return t.screen();
    }
};

TEST_F(InteractiveLoginE2E, PasteATokenAndSave) {
    Tmux t(sb_);
    ASSERT_TRUE(t.start("auth login", tmuxEnv()));
    std::string screen = walk(t, "");
    EXPECT_NE(screen.find("Token generation URL: https://" + host() + "/settings/tokens"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Validating token...\n✓ Token validated successfully"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Confirm authentication:\n  Platform: GitHub\n  Host: " + host() +
                          "\n  Auth Method: token\n  Username: alice\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("✓ Logged in as alice on " + host()), std::string::npos) << screen;
    EXPECT_NE(screen.find("Your token has been stored in " + authFile().string() + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[exit 0]"), std::string::npos);
    EXPECT_EQ(screen.find(kTmuxToken), std::string::npos) << "the token was echoed";
    EXPECT_NE(readFile(authFile()).find("token: " + std::string(kTmuxToken)), std::string::npos);
    // The forge checked the pasted token before anything was stored.
    bool checked = false;
    for (const auto& e : forge_->Requests()) {
        checked = checked || (e["path"] == "/api/v3/user" && e["login"] == "alice");
    }
    EXPECT_TRUE(checked);
}

TEST_F(InteractiveLoginE2E, CtrlCAtEachPromptChangesNothing) {
    writeAuth("");  // an empty store: no re-authentication question
    ASSERT_EQ(git({"config", "--global", "user.name", "Alice"}).exitCode, 0);
    const std::string store = readFile(authFile()), gitcfg = readFile(gitConfig());
    for (const char* stopAt : {"platform", "host", "method", "browser", "username", "token", "save"}) {
        SCOPED_TRACE(stopAt);
        Tmux t(sb_);
        ASSERT_TRUE(t.start("login", tmuxEnv()));
        std::string screen = walk(t, stopAt);
        EXPECT_NE(screen.find("[exit 1]"), std::string::npos) << screen;
        EXPECT_EQ(readFile(authFile()), store);
        EXPECT_EQ(readFile(gitConfig()), gitcfg);
        EXPECT_EQ(screen.find(kTmuxToken), std::string::npos);
    }
}

TEST_F(InteractiveLoginE2E, GiteaPasswordExchangedForAToken) {
    fs::remove(home() / ".config" / "zil" / "config.yaml");  // the host is only known as what the user says
    Tmux t(sb_);
    ASSERT_TRUE(t.start("login", tmuxEnv()));
    ASSERT_TRUE(t.waitFor("What platform do you want to authenticate with?")) << t.screen();
    t.key("Down");
    t.key("Down");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("What is your host?")) << t.screen();
    t.keys(host());
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("How do you want to authenticate?")) << t.screen();
    t.key("Down");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("What is your username?")) << t.screen();
    t.keys("alice");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Enter your password:")) << t.screen();
    t.keys("wonderland-pw");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Save this authentication?")) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    std::string screen = t.screen();
    EXPECT_NE(screen.find("Creating access token...\n✓ Access token created successfully"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  Auth Method: username/password\n  Username: alice\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[exit 0]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("wonderland-pw"), std::string::npos);
    const std::string stored = readFile(authFile());
    EXPECT_NE(stored.find("token: fake-gitea-token-alice\n    user: alice\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("platform: gitea"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("wonderland-pw"), std::string::npos);
}

TEST_F(InteractiveLoginE2E, TokenKeepingGitHelperMakesSavingOptional) {
    ASSERT_EQ(git({"config", "--global", "credential.helper", "store"}).exitCode, 0);
    const std::string gitcfg = readFile(gitConfig());
    Tmux t(sb_);
    ASSERT_TRUE(t.start("auth login", tmuxEnv()));
    std::string screen;
    ASSERT_TRUE(t.waitFor("Detected credential helper: store")) << t.screen();
    for (auto [prompt, keys] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"What platform", {"Enter"}}, {"What is your host?", {"=" + host(), "Enter"}},
             {"How do you want", {"Down", "Enter"}}, {"Open browser", {"=n", "Enter"}},
             {"What is your username?", {"Enter"}}, {"Paste your authentication token:", {"=" + std::string(kTmuxToken), "Enter"}},
             {"Store token in zil's secure storage? (y/N)", {"Enter"}}}) {
        ASSERT_TRUE(t.waitFor(prompt)) << prompt << "\n" << t.screen();
        for (const auto& k : keys) {
            k.rfind("=", 0) == 0 ? t.keys(k.substr(1)) : t.key(k);
        }
    }
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    screen = t.screen();
    EXPECT_NE(screen.find("Note: You have store configured as your Git credential helper."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Token not stored. Git will handle authentication via credential helper.\n"), std::string::npos);
    EXPECT_NE(screen.find("[exit 0]"), std::string::npos);
    EXPECT_FALSE(fs::exists(authFile()));
    EXPECT_EQ(readFile(gitConfig()), gitcfg);
}

TEST_F(InteractiveLoginE2E, DeviceFlowThroughTheCommand) {
    {
        httplib::SSLClient c("127.0.0.1", forge_->port());
        c.set_ca_cert_path(certs_->caFile().c_str());
        auto r = c.Post("/login/device/_script", R"({"code":{"interval":1},"outcomes":["authorization_pending","success"]})",
                        "application/json");
        ASSERT_TRUE(r && r->status == 204);
    }
    Tmux t(sb_);
    ASSERT_TRUE(t.start("auth login --oauth --host " + host() + " --platform github", tmuxEnv()));
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(20000))) << t.screen();
    std::string screen = t.screen();
    EXPECT_NE(screen.find("GitHub OAuth login URL: https://" + host() + "/login/device\nGitHub OAuth one-time code: ABCD-1234\n"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find("✓ Successfully authenticated with GitHub\n  Host: " + host() + "\n  User: alice\n"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find("[exit 0]"), std::string::npos);
    EXPECT_NE(readFile(authFile()).find("token: " + std::string(FakeForge::kAliceToken)), std::string::npos);
}

}  // namespace
}  // namespace zil
