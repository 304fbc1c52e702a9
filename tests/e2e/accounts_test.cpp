// The account commands of the built zil against the sandbox forge: status probes (authorized,
// another user, a refused token, a port nobody listens on), logout taking the credential back from
// Git, switch handing the new account to Git, accounts with the real GitHub CLI, and the guided
// create flows and confirmations on a real terminal.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/forge_e2e.hpp"
#include "support/tmux.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;
using testing::Tmux;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A port on 127.0.0.1 that refuses connections: bound, never listened on, released at the end.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class Accounts : public testing::ForgeE2E {
protected:
    fs::path home() const { return sb_.root() / "home"; }
    fs::path authFile() const { return home() / ".local/share/zil/auth.yml"; }
    void writeStore(const std::string& yaml) {
        fs::create_directories(authFile().parent_path());
        std::ofstream(authFile()) << yaml;
        fs::permissions(authFile(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Git keeps what it is given in a plain file the test can read.
    fs::path useGitStoreHelper() {
        fs::path creds = sb_.root() / "git-credentials";
        ProcessOptions cfg{.argv = {"git", "config", "--global", "credential.helper", "store --file=" + creds.string()},
                           .extraEnv = {"GIT_CONFIG_GLOBAL=" + (home() / ".gitconfig").string()}};
        EXPECT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), cfg));
        return creds;
    }
    // How Git's store file writes the host (the port's colon escaped).
    std::string storedHost() const { return "127.0.0.1%3a" + std::to_string(forge_->port()); }
    std::vector<std::string> noTokens() const {
        std::vector<std::string> env = env_;
        env.push_back("ZIL_TOKEN=");
        return env;
    }
    ProcessResult zilNoToken(std::vector<std::string> args, std::optional<std::string> in = std::nullopt) const {
        return sb_.run(std::move(args), noTokens(), std::move(in));
    }
    size_t userRequests() const {
        size_t n = 0;
        for (const auto& e : forge_->Requests()) {
            n += e["path"] == "/api/v3/user";
        }
        return n;
    }
};

TEST_F(Accounts, StatusTellsAuthorizedWrongUserRefusedAndUnreachable) {
    ClosedPort closed;
    const std::string down = "127.0.0.1:" + std::to_string(closed.port());
    std::ofstream(home() / ".config/zil/config.yaml", std::ios::app)
        << "  - host: " << down << "\n    type: github\n    api_url: https://" << down << "/api/v3\n";
    writeStore(
        "hosts:\n"
        "  " +
        host() + ":\n    token: " + FakeForge::kAliceToken +
        "\n    user: alice\n    platform: github\n"
        "  carol@" +
        host() + ":\n    token: " + FakeForge::kBobToken +
        "\n    user: carol\n    platform: github\n"
        "  dinah@" +
        host() +
        ":\n    token: ghp_revokedToken0000\n    user: dinah\n    platform: github\n"
        "  " +
        down +
        ":\n    token: ghp_nobodyHome000000\n    user: alice\n    platform: github\n"
        "activeAccounts:\n  " +
        host() +
        ": alice\n"
        "repoToAuth:\n  alice/looking-glass:\n    host: " +
        host() + "\n    user: alice\n    authType: zil-file\n");
    for (const auto& args : {std::vector<std::string>{"auth", "status"}, std::vector<std::string>{"login", "status"}}) {
        forge_->ResetLog();
        auto r = zilNoToken(args);
        // As gh: an account that is not authenticated makes the status fail, said by the listing alone.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err, "Using repository: alice/looking-glass (detected from working directory)\n");
        const std::string h = host();
        std::string want = "Authentication Status:\n\n";
        EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
        EXPECT_NE(r.out.find("  GitHub (" + down + " as alice)\n  Status: ! Unreachable\n  Error: "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("connection refused\n  Credential Source: zil secure storage\n\n"), std::string::npos)
            << r.out;
        for (const std::string& block :
             {"  GitHub (" + h +
                  " as alice)\n  Status: ✓ Authenticated\n  Active Account: yes\n"
                  "  Credential Source: zil secure storage\n  Repository Pin: alice/looking-glass\n\n",
              "  GitHub (" + h +
                  " as carol)\n  Status: ✗ Unauthorized\n  Error: authorized as bob, not carol\n"
                  "  Credential Source: zil secure storage\n\n",
              "  GitHub (" + h + " as dinah)\n  Status: ✗ Unauthorized\n  Error: ",
              std::string("Total: 4 account(s) configured\n")}) {
            EXPECT_NE(r.out.find(block), std::string::npos) << block << "\n---\n" << r.out;
        }
        EXPECT_NE(r.out.find("401"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ghp_revoked"), std::string::npos) << "token shown";
        EXPECT_EQ(userRequests(), 3u);
    }
}

// Logout takes the account out of the store and out of Git's credential storage, where the
// login put it; the top-level `login logout` runs the same code.
TEST_F(Accounts, LogoutErasesTheLoginsGitCredential) {
    fs::path creds = useGitStoreHelper();
    auto login =
        zilNoToken({"auth", "login", "--host", host(), "--platform", "github", "--user", "alice", "--with-token"},
                   std::string(FakeForge::kAliceToken) + "\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;
    ASSERT_NE(readFile(creds).find("alice:" + std::string(FakeForge::kAliceToken) + "@" + storedHost()),
              std::string::npos)
        << readFile(creds);
    auto keep = readFile(creds);

    // Declined or interrupted confirmations leave everything as it was.
    auto declined = zilNoToken({"login", "logout", "--host", host()}, std::string("n\n"));
    EXPECT_EQ(declined.exitCode, 0) << declined.err;
    EXPECT_NE(declined.out.find("Cancelled.\n"), std::string::npos) << declined.out;
    EXPECT_EQ(readFile(creds), keep);

    auto out = zilNoToken({"login", "logout", "--host", host(), "--yes", "-v"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.out, "Logging out from " + host() + "...\n✓ Logged out from " + host() + "\n  Removed alice on " +
                           host() + " from Git's credential storage as well\n");
    EXPECT_EQ(readFile(creds).find(FakeForge::kAliceToken), std::string::npos) << readFile(creds);
    EXPECT_EQ(readFile(authFile()).find(FakeForge::kAliceToken), std::string::npos);
    auto status = zilNoToken({"auth", "status"});
    EXPECT_EQ(status.out.find(host()), std::string::npos) << status.out;
    auto again = zilNoToken({"auth", "logout", "--host", host(), "--yes"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("not logged in to " + host()), std::string::npos) << again.err;

    auto none = zilNoToken({"auth", "logout", "--yes"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("Error: --platform flag is required"), std::string::npos) << none.err;
}

TEST_F(Accounts, SwitchChecksTheAccountAndHandsItToGit) {
    fs::path creds = useGitStoreHelper();
    const std::string h = host();
    writeStore(
        "hosts:\n"
        "  " +
        h + ":\n    token: " + FakeForge::kAliceToken +
        "\n    user: alice\n    platform: github\n"
        "  bob@" +
        h + ":\n    token: " + FakeForge::kBobToken +
        "\n    user: bob\n    platform: github\n"
        "  carol@" +
        h + ":\n    token: " + FakeForge::kAliceToken +
        "\n    user: carol\n    platform: github\n"
        "activeAccounts:\n  " +
        h + ": alice\n");
    const std::string original = readFile(authFile());
    auto declined = zilNoToken({"auth", "switch", "--host", h, "--account", "bob"}, std::string("n\n"));
    EXPECT_EQ(declined.exitCode, 0) << declined.err;
    EXPECT_EQ(declined.out, "Cancelled.\n");
    EXPECT_NE(declined.err.find("Switch active account on " + h + " from alice to bob"), std::string::npos)
        << declined.err;
    EXPECT_EQ(readFile(authFile()), original);

    auto r = zilNoToken({"auth", "switch", "--host", h, "--account", "bob", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Active account for " + h + " is now bob\n");
    EXPECT_NE(readFile(creds).find("bob:" + std::string(FakeForge::kBobToken) + "@" + storedHost()), std::string::npos)
        << readFile(creds);
    EXPECT_NE(readFile(authFile()).find(h + ": bob"), std::string::npos) << readFile(authFile());

    // A token of another user is refused and nothing changes.
    const std::string before = readFile(authFile());
    auto wrong = zilNoToken({"auth", "switch", "--host", h, "--account", "carol", "--yes"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("account \"carol\" on " + h + " is not authorized: authorized as alice, not carol"),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(readFile(authFile()), before);

    // Without --host inside the working copy the repository is pinned instead.
    auto pin = zilNoToken({"auth", "switch", "--account", "alice", "--yes"});
    ASSERT_EQ(pin.exitCode, 0) << pin.err;
    EXPECT_EQ(pin.out, "✓ Repository alice/looking-glass is now pinned to alice on " + h + "\n");
    ProcessOptions local{
        .argv = {"git", "-C", sb_.root().string(), "config", "--local", "credential.https://" + h + ".username"}};
    auto username = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), local);
    ASSERT_TRUE(username);
    EXPECT_EQ(username->out, "alice\n");
}

// An account the user names is that account or none: never the active one in its place.
TEST_F(Accounts, NamedAccountThatIsNotStoredSendsNothing) {
    const std::string h = host();
    writeStore("hosts:\n  " + h + ":\n    token: " + FakeForge::kAliceToken +
               "\n    user: alice\n    platform: github\n" + "  bob@" + h + ":\n    token: " + FakeForge::kBobToken +
               "\n    user: bob\n    platform: github\n" + "activeAccounts:\n  " + h + ": alice\n");
    forge_->ResetLog();
    auto r = zilNoToken({"--account", "carol", "issue", "create", "-t", "Written as whom?"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no account \"carol\" for " + h + "; accounts: alice, bob"), std::string::npos) << r.err;
    EXPECT_EQ(forge_->Requests().size(), 0u) << forge_->Requests().dump(1);

    auto bob = zilNoToken({"--account", "bob", "issue", "create", "-t", "Written as bob"});
    ASSERT_EQ(bob.exitCode, 0) << bob.err;
    auto view = zilNoToken({"issue", "view", "9", "-o", "json"});
    EXPECT_NE(view.out.find("\"login\": \"bob\""), std::string::npos) << view.out;

    // Logging out one account leaves the other; the question names what goes.
    auto asked = zilNoToken({"auth", "logout", "--host", h, "--account", "bob"}, std::string("n\n"));
    EXPECT_NE((asked.out + asked.err).find("Logout from " + h + " (bob)"), std::string::npos) << asked.out << asked.err;
    auto out = zilNoToken({"auth", "logout", "--host", h, "--account", "bob", "--yes"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.out, "✓ Logged out bob from " + h + "\n");
    EXPECT_NE(readFile(authFile()).find("user: alice"), std::string::npos) << readFile(authFile());
    EXPECT_EQ(readFile(authFile()).find("user: bob"), std::string::npos) << readFile(authFile());
    auto again = zilNoToken({"auth", "logout", "--host", h, "--account", "bob", "--yes"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("no account \"bob\" for " + h + "; accounts: alice"), std::string::npos) << again.err;
}

// A store that cannot be read fails every account command with the load error and stays as it was.
TEST_F(Accounts, UnreadableStoreIsLeftAlone) {
    const std::string damaged = "\x01\x02 not an auth file \xff\n";
    writeStore(damaged);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"auth", "status"},
                                               {"auth", "logout", "--host", host(), "--yes"},
                                               {"auth", "switch", "--host", host(), "--account", "alice", "--yes"},
                                               {"auth", "accounts"}}) {
        SCOPED_TRACE(args[1]);
        auto r = zilNoToken(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.err.find("auth config must be a YAML mapping"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(authFile()), damaged);
        EXPECT_EQ(fs::status(authFile()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

// gh's accounts (real gh, its hosts file in GH_CONFIG_DIR) are listed and checked with gh's token.
TEST_F(Accounts, AccountsListsTheGitHubCLIsAccount) {
    fs::path ghDir = sb_.root() / "gh";
    fs::create_directories(ghDir);
    std::ofstream(ghDir / "hosts.yml") << host() << ":\n    user: alice\n    oauth_token: " << FakeForge::kAliceToken
                                       << "\n    git_protocol: https\n";
    writeStore("hosts:\n  " + host() + ":\n    token: " + FakeForge::kBobToken +
               "\n    user: bob\n    platform: github\n");
    auto env = noTokens();
    env.insert(env.end(), {"GH_CONFIG_DIR=" + ghDir.string(), "GH_NO_UPDATE_NOTIFIER=1", "GH_PROMPT_DISABLED=1"});
    auto r = sb_.run({"auth", "accounts", "-v"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want = "Configured Accounts:\n\n  " + host() + "\n    ★ bob (active)\n";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n      (alice|github-user) \\[gh CLI\\]\n"))) << r.out;
    EXPECT_NE(r.out.find("To switch accounts: zil auth switch --host <host> --account <user>\n"), std::string::npos);
    std::set<std::string> logins;
    for (const auto& e : forge_->Requests()) {
        if (e["path"] == "/api/v3/user") {
            logins.insert(e["login"].get<std::string>());
        }
    }
    EXPECT_EQ(logins, (std::set<std::string>{"alice", "bob"}));
}

// A token variable and nothing stored: the public host is listed with the variable as its user.
// The probe would go to the public GitHub API, so zil runs without any network (unshare -n).
TEST_F(Accounts, TokenVariableAloneIsAnAccountOfThePublicHost) {
    fs::remove(home() / ".config/zil/config.yaml");
    const std::string h = home().string();
    ProcessOptions opts{
        .argv = {"unshare", "-n", std::string(std::getenv("ZIL_BIN_DIR")) + "/zil", "auth", "accounts", "-v"},
        .extraEnv = {"HOME=" + h, "ZIL_CONFIG_DIR=" + h + "/.config/zil", "ZIL_DATA_DIR=" + h + "/.local/share/zil",
                     "GIT_CONFIG_GLOBAL=" + h + "/.gitconfig", "GIT_CONFIG_NOSYSTEM=1",
                     "XDG_CONFIG_HOME=" + h + "/.config", "GH_CONFIG_DIR=" + h + "/.config/gh",
                     "GH_NO_UPDATE_NOTIFIER=1", "ZIL_TOKEN=", "GH_TOKEN=", "GITLAB_TOKEN=", "BITBUCKET_TOKEN=",
                     "GH_HOST=", "GITHUB_TOKEN=ghp_fromTheEnvironment01"},
        .dir = (sb_.root() / "home").string(),
    };
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(60)), opts);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->exitCode, 0) << r->err;
    const std::string want =
        "Configured Accounts:\n\n  github.com\n    ★ GITHUB_TOKEN (active) [env:GITHUB_TOKEN] [unauthorized] (";
    EXPECT_EQ(r->out.substr(0, want.size()), want) << r->out;
    EXPECT_EQ(r->out.find("ghp_fromTheEnvironment01"), std::string::npos);
}

// ---- guided create flows and confirmations on a terminal ----

class Guided : public Accounts {
protected:
    std::vector<std::string> terminalEnv() const {
        std::vector<std::string> env = env_;
        env.insert(env.end(), {"XDG_CONFIG_HOME=" + home().string() + "/.config", "GIT_CONFIG_NOSYSTEM=1"});
        return env;
    }
    size_t posts() const {
        size_t n = 0;
        for (const auto& e : forge_->Requests()) {
            n += e["method"] == "POST";
        }
        return n;
    }
    // Answers prompts in order: each pair is the prompt to wait for and the keys to send.
    void answer(Tmux& t, const std::vector<std::pair<std::string, std::string>>& steps) {
        for (const auto& [prompt, keys] : steps) {
            ASSERT_TRUE(t.waitFor(prompt, std::chrono::milliseconds(15000))) << prompt << "\n" << t.screen();
            if (!keys.empty()) {
                t.keys(keys);
            }
            t.key("Enter");
        }
    }
};

TEST_F(Guided, PullRequestWithDefaultsAndSummary) {
    ProcessOptions branch{.argv = {"git", "-C", sb_.root().string(), "symbolic-ref", "HEAD", "refs/heads/mirror-text"}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), branch));
    Tmux t(sb_);
    ASSERT_TRUE(t.start("pr create", terminalEnv()));
    answer(t, {{"PR title:", "Mirror text"},
               {"PR description (optional):", "Reads backwards"},
               {"Reads backwards", ""},
               {"Target branch (base):", ""},
               {"Source branch (head):", ""},
               {"Create as draft?", "y"},
               {"Labels (comma-separated, optional):", "a, b,, c"},
               {"a, b,, c", ""},
               {"Reviewers (comma-separated, optional):", ""}});
    ASSERT_TRUE(t.waitFor("Create this pull request?")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find("PR Details:\n  Title: Mirror text\n  Branch: mirror-text → main\n  Draft: yes\n"
                     "  Labels: a, b, , c\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("  Reviewers:"), std::string::npos) << s;
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    s = t.screen();
    EXPECT_NE(s.find("✓ Pull request created: "), std::string::npos) << s;
    EXPECT_NE(s.find("[exit 0]"), std::string::npos) << s;
    bool created = false;
    for (const auto& e : forge_->Requests()) {
        if (e["method"] == "POST" && e["path"] == "/api/v3/repos/alice/looking-glass/pulls") {
            created = true;
            std::string body = e["body"];
            EXPECT_NE(body.find("\"base\":\"main\""), std::string::npos) << body;
            EXPECT_NE(body.find("\"head\":\"mirror-text\""), std::string::npos) << body;
            EXPECT_NE(body.find("\"draft\":true"), std::string::npos) << body;
        }
    }
    EXPECT_TRUE(created);
}

// Ctrl+C at any question of the three guided flows and at the logout confirmation ends the
// command with status 1 and sends nothing; a declined final question prints "Cancelled.".
TEST_F(Guided, InterruptAtEveryPromptCreatesNothing) {
    struct Flow {
        std::string args;
        std::vector<std::pair<std::string, std::string>> steps;  // prompts answered before the interrupt
    };
    const std::vector<std::pair<std::string, std::string>> pr = {{"PR title:", "T"},
                                                                 {"PR description (optional):", ""},
                                                                 {"Target branch (base):", ""},
                                                                 {"Source branch (head):", "feature"},
                                                                 {"Create as draft?", ""},
                                                                 {"Labels (comma-separated, optional):", ""},
                                                                 {"Reviewers (comma-separated, optional):", ""},
                                                                 {"Create this pull request?", ""}};
    const std::vector<std::pair<std::string, std::string>> issue = {{"Issue title:", "T"},
                                                                    {"Issue description (optional):", ""},
                                                                    {"Labels (comma-separated, optional):", ""},
                                                                    {"Create this issue?", ""}};
    const std::vector<std::pair<std::string, std::string>> release = {{"Release title:", ""},
                                                                      {"Release notes (optional):", ""},
                                                                      {"Is this a prerelease?", ""},
                                                                      {"Create as draft?", ""},
                                                                      {"Create this release?", ""}};
    std::vector<Flow> flows;
    for (const auto& [args, steps] :
         {std::pair{std::string("pr create"), pr}, std::pair{std::string("issue create --labels bug"), issue},
          std::pair{std::string("release create v9.0 --prerelease"), release}}) {
        for (size_t k = 0; k < steps.size(); ++k) {
            flows.push_back({args, std::vector(steps.begin(), steps.begin() + static_cast<long>(k + 1))});
        }
    }
    for (const auto& f : flows) {
        SCOPED_TRACE(f.args + " at " + f.steps.back().first);
        forge_->ResetLog();
        Tmux t(sb_);
        ASSERT_TRUE(t.start(f.args, terminalEnv()));
        answer(t, std::vector(f.steps.begin(), f.steps.end() - 1));
        ASSERT_TRUE(t.waitFor(f.steps.back().first, std::chrono::milliseconds(15000))) << t.screen();
        t.key("C-c");
        ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
        std::string s = t.screen();
        EXPECT_NE(s.find("[exit 1]"), std::string::npos) << s;
        EXPECT_NE(s.find("prompt cancelled"), std::string::npos) << s;
        EXPECT_EQ(posts(), 0u);
    }

    forge_->ResetLog();
    Tmux t(sb_);
    ASSERT_TRUE(t.start("issue create", terminalEnv()));
    answer(t, {{"Issue title:", "Declined"},
               {"Issue description (optional):", ""},
               {"Labels (comma-separated, optional):", ""},
               {"Create this issue?", "n"}});
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    EXPECT_NE(t.screen().find("Cancelled.\n[exit 0]"), std::string::npos) << t.screen();
    EXPECT_TRUE(forge_->Requests().empty());

    writeStore("hosts:\n  " + host() + ":\n    token: " + FakeForge::kAliceToken + "\n    user: alice\n");
    const std::string before = readFile(authFile());
    Tmux l(sb_);
    ASSERT_TRUE(l.start("auth logout --host " + host(), terminalEnv()));
    ASSERT_TRUE(l.waitFor("Are you sure you want to proceed?", std::chrono::milliseconds(15000))) << l.screen();
    l.key("C-c");
    ASSERT_TRUE(l.waitFor("[exit ", std::chrono::milliseconds(15000))) << l.screen();
    EXPECT_NE(l.screen().find("operation cancelled by user"), std::string::npos) << l.screen();
    EXPECT_NE(l.screen().find("[exit 1]"), std::string::npos) << l.screen();
    EXPECT_EQ(readFile(authFile()), before);
}

TEST_F(Guided, ReleaseTitleDefaultsToTheTag) {
    Tmux t(sb_);
    ASSERT_TRUE(t.start("release create v9.1", terminalEnv()));
    answer(t, {{"Release title:", ""},
               {"Release notes (optional):", ""},
               {"Is this a prerelease?", "y"},
               {"Create as draft?", ""}});
    ASSERT_TRUE(t.waitFor("Create this release?")) << t.screen();
    EXPECT_NE(t.screen().find("Release Details:\n  Tag: v9.1\n  Title: v9.1\n  Prerelease: yes\n"), std::string::npos)
        << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    EXPECT_NE(t.screen().find("✓ Release created: "), std::string::npos) << t.screen();
    bool created = false;
    for (const auto& e : forge_->Requests()) {
        if (e["method"] == "POST" && e["path"] == "/api/v3/repos/alice/looking-glass/releases") {
            created = true;
            std::string body = e["body"];
            EXPECT_NE(body.find("\"prerelease\":true"), std::string::npos) << body;
            EXPECT_NE(body.find("\"name\":\"v9.1\""), std::string::npos) << body;
        }
    }
    EXPECT_TRUE(created);
}

}  // namespace
}  // namespace zil
