// Which credential the built zil picks for the sandbox forge, in which order it tries the
// sources, what it says when none works, how it recovers from an authentication failure, how it
// asks for host and kind outside a working copy, and how it fails when the forge misbehaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/tmux.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;
using testing::HttpsServer;
using testing::Sandbox;
using testing::TestCerts;
using testing::Tmux;

constexpr const char* kRevokedToken = "revoked-token-dormouse";
const std::vector<std::string> kSecrets = {FakeForge::kAliceToken, FakeForge::kBobToken, kRevokedToken};

fs::path configDir(const Sandbox& sb) {
    return sb.root() / "home" / ".config" / "zil";
}
fs::path dataDir(const Sandbox& sb) {
    return sb.root() / "home" / ".local" / "share" / "zil";
}

bool runGit(const std::vector<std::string>& args) {
    ProcessOptions opts{.argv = args};
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
    return r && r->exitCode == 0;
}

// Makes sb's root a working copy whose origin is alice/looking-glass on host, and names host a
// GitHub forge with the enterprise API layout in config.yaml.
void makeWorkingCopy(const Sandbox& sb, const std::string& host) {
    ASSERT_TRUE(runGit({"git", "init", "-q", sb.root().string()}));
    ASSERT_TRUE(runGit(
        {"git", "-C", sb.root().string(), "remote", "add", "origin", "https://" + host + "/alice/looking-glass.git"}));
    fs::create_directories(configDir(sb));
    std::ofstream(configDir(sb) / "config.yaml") << "platforms:\n  - host: " << host << "\n    type: github\n"
                                                 << "    api_url: https://" << host << "/api/v3\n";
}

// One stored account: the host's default entry (key: the host) or a user entry (key: user@host).
struct Account {
    std::string user;
    std::string token;
    bool defaultEntry = false;
    std::string platform{};
};

// The plaintext auth file as a save writes it: sections and entry keys in ascending order,
// fields token, user, protocol, source (platform only when set).
std::string authYAML(const std::string& host, const std::vector<Account>& accounts, const std::string& active = "") {
    std::map<std::string, Account> byKey;
    for (const auto& a : accounts) {
        byKey[a.defaultEntry ? host : a.user + "@" + host] = a;
    }
    std::string out;
    if (!active.empty()) {
        out += "activeaccounts:\n  " + host + ": " + active + "\n";
    }
    out += "hosts:\n";
    for (const auto& [key, a] : byKey) {
        out += "  " + key + ":\n    token: " + a.token + "\n    user: " + a.user + "\n    protocol: \"\"\n" +
               "    source: \"\"\n";
        if (!a.platform.empty()) {
            out += "    platform: " + a.platform + "\n";
        }
    }
    return out;
}

// Writes the auth file into the sandbox's data directory (0700) with mode 0600.
void writeAuthFile(const Sandbox& sb, const std::string& text) {
    fs::create_directories(dataDir(sb));
    fs::permissions(dataDir(sb), fs::perms::owner_all, fs::perm_options::replace);
    auto path = dataDir(sb) / "auth.yml";
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// The current-user checks of the request log, one entry per request: the login it was accepted
// for, or the status when it was refused.
std::vector<std::string> userChecks(const nlohmann::json& log) {
    std::vector<std::string> out;
    for (const auto& e : log) {
        if (e["path"] == "/api/v3/user") {
            int status = e["status"].get<int>();
            out.push_back(status == 200 ? e["login"].get<std::string>() : std::to_string(status));
        }
    }
    return out;
}

// The logins of the requests other than the current-user checks.
std::vector<std::string> otherLogins(const nlohmann::json& log) {
    std::vector<std::string> out;
    for (const auto& e : log) {
        if (e["path"] != "/api/v3/user") {
            out.push_back(e["path"].get<std::string>() + " " + e["login"].get<std::string>());
        }
    }
    return out;
}

// The credential sources named by the debug log, in the order the candidates were checked.
std::vector<std::string> checkedSources(const std::string& log) {
    std::vector<std::string> out;
    for (size_t pos = log.find(" source="); pos != std::string::npos; pos = log.find(" source=", pos + 1)) {
        size_t start = pos + 8;
        out.push_back(log.substr(start, log.find_first_of(" \n", start) - start));
    }
    return out;
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

size_t linesContaining(const std::string& text, const std::string& needle) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

void expectNoSecrets(const ProcessResult& r) {
    for (const auto& s : kSecrets) {
        EXPECT_EQ(r.out.find(s), std::string::npos) << "standard output names a token";
        EXPECT_EQ(r.err.find(s), std::string::npos) << "standard error names a token";
    }
}

// Bytes, permission bits and modification time of every file under the sandbox's configuration
// and data directories.
std::map<std::string, std::string> snapshot(const Sandbox& sb) {
    std::map<std::string, std::string> out;
    for (const auto& dir : {configDir(sb), dataDir(sb)}) {
        if (!fs::exists(dir)) {
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) {
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            out[e.path().string()] = bytes.str() + "\nmode=" + std::to_string(st.st_mode & 07777) +
                                     " mtime=" + std::to_string(st.st_mtim.tv_sec) + "." +
                                     std::to_string(st.st_mtim.tv_nsec);
        }
    }
    return out;
}

class CredentialsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        forge_ = std::make_unique<FakeForge>(certs_);
        host_ = "127.0.0.1:" + std::to_string(forge_->port());
    }

    std::vector<std::string> env(std::vector<std::string> extra = {}) const {
        extra.insert(extra.begin(), "SSL_CERT_FILE=" + certs_.caFile());
        return extra;
    }
    // The first line of standard error that starts with "Error: ".
    static std::string errorLine(const std::string& err) {
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Error: ", 0) == 0) {
                return line;
            }
        }
        return "";
    }
    // The sandbox's own variables that Tmux does not set, plus the forge's certificate.
    std::vector<std::string> terminalEnv(const Sandbox& sb) const {
        std::string home = (sb.root() / "home").string();
        return env(
            {"XDG_CONFIG_HOME=" + home + "/.config", "GIT_CONFIG_NOSYSTEM=1", "GITLAB_TOKEN=", "BITBUCKET_TOKEN="});
    }
    std::string notAuthenticated() const {
        return "not authenticated with " + host_ + ". Use 'zil auth login --host " + host_ +
               "' or ensure your git credentials are set up";
    }

    TestCerts certs_;
    std::unique_ptr<FakeForge> forge_;
    std::string host_;
};

TEST_F(CredentialsE2E, CandidatesAreTriedInOrderUntilOneValidates) {
    const std::string alice = FakeForge::kAliceToken;
    const std::string bob = FakeForge::kBobToken;
    struct Case {
        std::string name;
        std::vector<Account> accounts;
        std::string active;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> sources;  // as the debug log names them
        std::vector<std::string> checks;   // login per current-user request, or its refusal status
        std::string listedAs;              // login of the list request; "" when zil fails
    };
    const Case cases[] = {
        {"revoked active account, then the next stored account",
         {{"alice", kRevokedToken, true}, {"bob", bob}},
         "alice",
         {},
         {},
         {"config", "config-fallback-user"},
         {"401", "bob"},
         "bob"},
        // The revoked default entry is tried as the active account, and not again as the default token.
        {"revoked store, then GH_TOKEN",
         {{"alice", kRevokedToken, true}},
         "alice",
         {},
         {"GH_TOKEN=" + bob},
         {"config", "environment"},
         {"401", "bob"},
         "bob"},
        {"GH_TOKEN without a store", {}, "", {}, {"GH_TOKEN=" + bob}, {"environment"}, {"bob"}, "bob"},
        {"two accounts, none active: the default entry first",
         {{"alice", alice, true}, {"bob", bob}},
         "",
         {},
         {},
         {"config"},
         {"alice"},
         "alice"},
        {"two user entries, none active: the first that validates",
         {{"alice", kRevokedToken}, {"bob", bob}},
         "",
         {},
         {},
         {"config-fallback-user", "config-fallback-user"},
         {"401", "bob"},
         "bob"},
        // A named account is never exchanged for another stored one: alice's entries are not tried.
        {"--account bob holding alice's token is refused, then GH_TOKEN for bob",
         {{"alice", kRevokedToken, true}, {"bob", alice}},
         "",
         {"--account", "bob"},
         {"GH_TOKEN=" + bob},
         {"config", "environment"},
         {"alice", "bob"},
         "bob"},
        {"--account bob holding alice's token and nothing else",
         {{"bob", alice}},
         "",
         {"--account", "bob"},
         {},
         {"config"},
         {"alice"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        makeWorkingCopy(sb, host_);
        if (!c.accounts.empty()) {
            writeAuthFile(sb, authYAML(host_, c.accounts, c.active));
        }
        forge_->ResetLog();
        std::vector<std::string> args = {"--log-level", "debug"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"pr", "list"});
        auto r = sb.run(args, env(c.env));
        auto log = forge_->Requests();
        EXPECT_EQ(checkedSources(r.err), c.sources) << r.err;
        EXPECT_EQ(userChecks(log), c.checks) << log.dump(1);
        expectNoSecrets(r);
        if (c.listedAs.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(otherLogins(log), std::vector<std::string>{});
            EXPECT_EQ(errorLine(r.err).rfind("Error: " + notAuthenticated(), 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(otherLogins(log),
                      std::vector<std::string>{"/api/v3/repos/alice/looking-glass/pulls " + c.listedAs});
            EXPECT_NE(r.out.find("Handle an empty config file"), std::string::npos) << r.out;
        }
    }
}

TEST_F(CredentialsE2E, WithoutAnyCredentialTheErrorNamesTheHostTwice) {
    Sandbox sb;
    makeWorkingCopy(sb, host_);
    forge_->ResetLog();
    auto r = sb.run({"-q", "pr", "list"}, env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The recovery wrapper adds why it could not repair the credentials.
    EXPECT_EQ(errorLine(r.err), "Error: " + notAuthenticated() + "; automatic auth sync failed for " + host_ +
                                    ": git credential sync is not available")
        << r.err;
    EXPECT_EQ(forge_->Requests().size(), 0u);
}

TEST_F(CredentialsE2E, AnAuthFailureIsRecoveredOnceAndNeverLoops) {
    Sandbox sb;
    makeWorkingCopy(sb, host_);
    const std::string syncFailed =
        "; automatic auth sync failed for " + host_ + ": git credential sync is not available";

    // The token validates, then the forge refuses the listing: one recovery attempt, whose Git
    // sync is not available, so the original error is reported with the reason.
    writeAuthFile(sb, authYAML(host_, {{"alice", FakeForge::kAliceToken, true}}, "alice"));
    forge_->ResetLog();
    forge_->Fault(401, 5, "/repos");
    auto r = sb.run({"pr", "list"}, env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(countOf(r.err, "Syncing Git credentials after authentication failure"), 1u) << r.err;
    EXPECT_EQ(countOf(r.err, syncFailed), 1u) << r.err;
    EXPECT_EQ(linesContaining(r.err, "Error: "), 1u) << r.err;
    EXPECT_NE(r.err.find("pulls?state=open&per_page=30: 401 Unauthorized"), std::string::npos) << r.err;
    auto log = forge_->Requests();
    EXPECT_EQ(userChecks(log), std::vector<std::string>{"alice"});
    EXPECT_EQ(otherLogins(log), std::vector<std::string>{"/api/v3/repos/alice/looking-glass/pulls alice"});
    expectNoSecrets(r);
    forge_->ResetFaults();

    // Only a revoked token: one validation, one recovery attempt, no second round of requests.
    writeAuthFile(sb, authYAML(host_, {{"bob", kRevokedToken}}));
    forge_->ResetLog();
    r = sb.run({"pr", "list"}, env());
    EXPECT_EQ(r.exitCode, 1);
    // The error says whose token the forge refused.
    EXPECT_EQ(errorLine(r.err), "Error: not authenticated with " + host_ +
                                    " (the forge rejected the token from the auth store (bob)). Use 'zil auth login "
                                    "--host " + host_ + "' or ensure your git credentials are set up" + syncFailed)
        << r.err;
    EXPECT_EQ(countOf(r.err, "Authentication failed, attempting recovery"), 1u) << r.err;
    EXPECT_EQ(userChecks(forge_->Requests()), std::vector<std::string>{"401"});
    expectNoSecrets(r);
}

TEST_F(CredentialsE2E, OutsideAWorkingCopyHostAndKindAreAskedFor) {
    // No repository, so nothing is detected: the host is chosen among the stored ones and, as no
    // rule knows it, the kind is asked for too. A kind recorded at login spares that question,
    // --host the first one.
    struct Case {
        std::string name;
        std::string platform;
        std::string args;
        bool asksHost;
        bool asksKind;
    };
    const Case cases[] = {
        {"host and kind asked", "", "-q repo list", true, true},
        {"kind recorded at login", "github", "-q repo list", true, false},
        {"--host given", "", "-q --host " + host_ + " repo list", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        writeAuthFile(sb, authYAML(host_, {{"alice", FakeForge::kAliceToken, true, c.platform}}) +
                              "  carol@forge.invalid:\n    token: carol-token\n    user: carol\n");
        forge_->ResetLog();
        Tmux t(sb);
        ASSERT_TRUE(t.start(c.args, terminalEnv(sb)));
        if (c.asksHost) {
            ASSERT_TRUE(t.waitFor("Choose [1-2]:")) << t.screen();
            EXPECT_NE(t.screen().find("Select host:\n  1) " + host_ + "\n  2) forge.invalid\n"), std::string::npos)
                << t.screen();
            t.keys(host_);
            t.key("Enter");
        }
        if (c.asksKind) {
            ASSERT_TRUE(t.waitFor("Choose [1-5]:")) << t.screen();
            EXPECT_NE(t.screen().find("Unknown platform for host " + host_ +
                                      ". Select platform type:\n  1) github\n  2) gitlab\n  3) gitea\n"
                                      "  4) forgejo\n  5) bitbucket\n"),
                      std::string::npos)
                << t.screen();
            t.keys("1");
            t.key("Enter");
        }
        ASSERT_TRUE(t.waitFor("[exit ")) << t.screen();
        std::string s = t.screen();
        EXPECT_NE(s.find("[exit 0]"), std::string::npos) << s;
        EXPECT_NE(s.find("alice/looking-glass"), std::string::npos) << s;
        EXPECT_EQ(s.find("Select host:") != std::string::npos, c.asksHost) << s;
        EXPECT_EQ(s.find("Unknown platform") != std::string::npos, c.asksKind) << s;
        auto log = forge_->Requests();
        EXPECT_EQ(userChecks(log), std::vector<std::string>{"alice"});
        EXPECT_EQ(otherLogins(log), std::vector<std::string>{"/api/v3/user/repos alice"});
    }

    // Without a terminal the question cannot be asked; with an empty store there is nothing to ask.
    Sandbox sb;
    writeAuthFile(sb, authYAML(host_, {{"alice", FakeForge::kAliceToken, true}}));
    auto r = sb.run({"-q", "repo", "list"}, env(), std::string());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(errorLine(r.err), "Error: failed to select host: prompt requires an interactive terminal") << r.err;
    writeAuthFile(sb, "hosts: {}\n");
    r = sb.run({"-q", "repo", "list"}, env(), std::string());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(errorLine(r.err), "Error: no authenticated hosts found. Use 'zil auth login' to authenticate first")
        << r.err;
}

// What a broken forge leaves behind: one error, one closing line of the spinner at most, and the
// configuration and auth store untouched.
void expectCleanFailure(const ProcessResult& r, const std::map<std::string, std::string>& before, const Sandbox& sb,
                        const std::string& errorText, size_t spinnerLines) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(linesContaining(r.err, "Error: "), 1u) << r.err;
    EXPECT_NE(r.err.find(errorText), std::string::npos) << r.err;
    EXPECT_EQ(linesContaining(r.err, "Failed to fetch pull requests"), spinnerLines) << r.err;
    EXPECT_EQ(r.err.find("Fetching open pull requests"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(sb), before);
    expectNoSecrets(r);
}

TEST_F(CredentialsE2E, ABrokenForgeGivesOneErrorAndChangesNothing) {
    // A user entry only, so the token is checked once (a default entry would be checked again
    // as the host's default token).
    Sandbox sb;
    makeWorkingCopy(sb, host_);
    writeAuthFile(sb, authYAML(host_, {{"alice", FakeForge::kAliceToken}}, "alice"));
    const auto before = snapshot(sb);
    ASSERT_EQ(before.size(), 2u);

    {
        SCOPED_TRACE("500 on the listing");
        forge_->ResetLog();
        forge_->Fault(500, 10, "/repos");
        auto r = sb.run({"pr", "list"}, env());
        expectCleanFailure(r, before, sb, "pulls?state=open&per_page=30: 500 Internal Server Error", 1);
        EXPECT_EQ(countOf(r.err, "automatic auth sync"), 0u) << r.err;  // not an auth failure
        forge_->ResetFaults();
    }
    {
        // A check the forge could not answer is reported as such, not as a missing login.
        SCOPED_TRACE("500 on the token check");
        forge_->ResetLog();
        forge_->Fault(500, 10, "/user");
        auto r = sb.run({"pr", "list"}, env());
        expectCleanFailure(r, before, sb,
                           "Error: cannot check the credentials for " + host_ + ": GET https://" + host_ +
                               "/api/v3/user: 500 Internal Server Error",
                           0);
        EXPECT_EQ(countOf(r.err, "not authenticated"), 0u) << r.err;
        EXPECT_EQ(countOf(r.err, "automatic auth sync"), 0u) << r.err;
        EXPECT_EQ(userChecks(forge_->Requests()), std::vector<std::string>{"500"});
        forge_->ResetFaults();
    }
    {
        // The current-user check has 5 seconds; a forge that does not answer in time is unreachable.
        SCOPED_TRACE("the token check times out");
        forge_->ResetLog();
        forge_->Fault(0, 1, "/user", 8000);
        auto start = std::chrono::steady_clock::now();
        auto r = sb.run({"pr", "list"}, env());
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(4));
        EXPECT_LT(took, std::chrono::seconds(9));
        expectCleanFailure(r, before, sb, "Error: cannot reach " + host_ + ": Get \"https://" + host_ + "/api/v3/user\"",
                           0);
        forge_->ResetFaults();
    }
}

TEST_F(CredentialsE2E, GarbageFromTheForgeGivesOneErrorAndChangesNothing) {
    HttpsServer server(certs_);
    std::atomic<int> listCalls = 0;
    std::string userBody = R"({"login":"alice","id":1001,"type":"User"})";
    std::string listBody;
    server.server().Get("/api/v3/user", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(userBody, "application/json");
    });
    server.server().Get("/api/v3/repos/alice/looking-glass/pulls",
                        [&](const httplib::Request&, httplib::Response& res) {
                            ++listCalls;
                            res.set_content(listBody, "application/json");
                        });
    server.Start();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    Sandbox sb;
    makeWorkingCopy(sb, host);
    writeAuthFile(sb, authYAML(host, {{"alice", FakeForge::kAliceToken}}, "alice"));
    const auto before = snapshot(sb);
    const std::string listFailed = "pulls?state=open&per_page=30: invalid JSON in response: ";

    struct Case {
        std::string name;
        std::string userBody;
        std::string listBody;
        std::string errorText;
        size_t spinnerLines;
    };
    const Case cases[] = {
        {"an HTML page for the listing", userBody, "<html><body>502 Bad Gateway</body></html>", listFailed, 1},
        {"a cut-off listing", userBody, R"([{"number": 4, "title": "Handle an)", listFailed, 1},
        {"garbage for the token check", "\x01\x02 not json", "[]",
         "Error: cannot check the credentials for " + host + ": GET https://" + host + "/api/v3/user: invalid JSON", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        userBody = c.userBody;
        listBody = c.listBody;
        listCalls = 0;
        auto r = sb.run({"pr", "list"}, env());
        expectCleanFailure(r, before, sb, c.errorText, c.spinnerLines);
        EXPECT_LE(listCalls, 1);
    }
}

TEST_F(CredentialsE2E, TheSpinnerRedrawsOneLineOnATerminal) {
    Sandbox sb;
    makeWorkingCopy(sb, host_);
    writeAuthFile(sb, authYAML(host_, {{"alice", FakeForge::kAliceToken, true}}, "alice"));
    const auto before = snapshot(sb);
    // The listing is held for a second and a half, long enough for a dozen frames, then fails.
    forge_->Fault(500, 1, "/repos", 1500);
    Tmux t(sb);
    ASSERT_TRUE(t.start("pr list", terminalEnv(sb), true));
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find("[exit 1]"), std::string::npos) << s;
    EXPECT_EQ(linesContaining(s, "Failed to fetch pull requests"), 1u) << s;
    EXPECT_EQ(s.find("Fetching open pull requests"), std::string::npos) << s;

    // Frames overwrite each other (carriage return, erase line); the closing line ends the only
    // line they were drawn on.
    std::string raw = t.raw();
    ASSERT_GE(countOf(raw, "Fetching open pull requests for alice/looking-glass"), 3u) << raw;
    EXPECT_EQ(linesContaining(raw, "Fetching open pull requests"), 1u) << raw;
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Fetching open pull requests") != std::string::npos) {
            EXPECT_NE(line.find("Failed to fetch pull requests"), std::string::npos) << line;
            EXPECT_GT(line.rfind("Failed to fetch pull requests"), line.rfind("Fetching open pull requests"));
        }
    }
    EXPECT_EQ(snapshot(sb), before);
}

}  // namespace
}  // namespace zil
