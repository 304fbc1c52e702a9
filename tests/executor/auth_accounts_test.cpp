/*
 * Exercises account handling (probe classification, logout, switching, status and discovery)
 * against a store file in a temporary directory, with programs and environment variables faked.
 * The store tests build a World, write sampleStore() with save(), run one operation with deps(),
 * and read the file back with load(); the discovery tests start from an empty config instead.
 * Commands go through the fake runner into World::runs, where gitCredentialInputs() finds what git
 * was told. The callbacks in deps() point back into the World, so it must outlive them, and its
 * tables must be filled before the operation runs.
 */
#include "executor/auth_accounts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/auth_store.hpp"
#include "config/platform_routing.hpp"
#include "config/temp_dir.hpp"
#include "util/context.hpp"
#include "util/format.hpp"
#include "util/http.hpp"

namespace zil::executor {
namespace {

// Binary mode keeps the bytes as they are on disk, which the before/after comparisons rely on. A
// file that cannot be opened gives an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A store in a temporary data directory; git, gh and the environment answered by the test.
struct World {
    config::testing::TempDir dir;
    std::map<std::string, std::string> env{};
    std::map<std::string, std::string> ghTokens{};  // host -> what `gh auth token --hostname host` prints
    std::map<std::string, std::string> answers{};   // other programs: argv joined with blanks -> output
    std::vector<ProcessOptions> runs{};
    // Held by the fake runner while it records and answers, because an operation may start
    // programs from several threads. The helpers below read runs without it, so they belong after
    // the operation has returned.
    std::mutex mu{};

    // Builds the lookup key for answers: {"tea", "logins", "list"} becomes "tea logins list".
    // Arguments are not quoted, so one containing a blank looks the same as two.
    static std::string joined(const std::vector<std::string>& argv) {
        std::string out;
        for (const auto& a : argv) {
            out += (out.empty() ? "" : " ") + a;
        }
        return out;
    }

    // Has to agree with the ZIL_DATA_DIR answer in deps(); the tests compare this file byte for
    // byte.
    std::string authFile() const { return dir.path() + "/data/auth.yml"; }

    // Each call builds a new set of callbacks over the same World, so save(), load() and the
    // operation under test share one directory, one set of tables and one list of runs. The
    // callbacks hold this and a pointer to warnings, so the World must neither move nor die while
    // they are in use.
    AccountDeps deps() {
        AccountDeps d;
        // The two directory variables are answered before env is searched, so an entry for them in
        // env has no effect. Other names come from env at call time, with an empty string for a
        // missing one.
        auto getenv = [this](const std::string& name) -> std::string {
            if (name == "ZIL_CONFIG_DIR") {
                return dir.path() + "/config";
            }
            if (name == "ZIL_DATA_DIR") {
                return dir.path() + "/data";
            }
            auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
        };
        d.git.auth.dirs.getenv = getenv;
        d.git.auth.dirs.homeDir = [this]() -> Result<std::string> { return dir.path() + "/home"; };
        // Discovery tells an unset variable from a set one through the optional, so the empty
        // string of the shared lookup is turned into nullopt here.
        d.git.discovery.getenv = [getenv](const std::string& name) -> std::optional<std::string> {
            auto v = getenv(name);
            return v.empty() ? std::nullopt : std::optional<std::string>(v);
        };
        // An empty environment list keeps variables of the machine running the tests out of
        // discovery.
        d.git.discovery.environ = [] { return std::vector<std::string>{}; };
        d.git.discovery.homeDir = [this] { return std::optional<std::string>(dir.path() + "/home"); };
        d.git.discovery.onPath = [](const std::string&) { return false; };
        // Answers in a fixed order: gh token requests, then git, then the exact command lines in
        // answers. Anything else exits with 1, as a failing program would. The run is recorded
        // before the answer is chosen, so failed commands show up in runs too.
        d.git.discovery.run = [this](const Context&, const ProcessOptions& opts) -> Result<ProcessResult> {
            std::lock_guard lock(mu);
            runs.push_back(opts);
            const auto& a = opts.argv;
            if (a.size() >= 3 && a[0] == "gh" && a[2] == "token") {
                // gh leaves out --hostname for its own public host.
                auto flag = std::find(a.begin(), a.end(), "--hostname");
                // The value is read from the argument after the flag, so the flag must not be the
                // last argument.
                auto it = ghTokens.find(flag == a.end() ? "github.com" : *(flag + 1));
                // gh knows one named user here, erin. A request for another user fails even when
                // the host has a token, while a request without --user gets the host's token.
                if (auto user = std::find(a.begin(), a.end(), "--user"); user != a.end() && *(user + 1) != "erin") {
                    return ProcessResult{.exitCode = 1};
                }
                return it == ghTokens.end() ? ProcessResult{.exitCode = 1} : ProcessResult{.out = it->second + "\n"};
            }
            // git succeeds silently whatever it is asked; tests judge its calls by the recorded
            // arguments and standard input.
            if (a[0] == "git") {
                return ProcessResult{};
            }
            if (auto it = answers.find(joined(a)); it != answers.end()) {
                return ProcessResult{.out = it->second};
            }
            return ProcessResult{.exitCode = 1};
        };
        d.git.executablePath = [] { return Result<std::string>(std::string("/usr/bin/zil")); };
        // There is no current repository in these tests, so a repository has to be named
        // explicitly to matter.
        d.git.detectCurrentRepository = []() -> Result<config::CurrentRepository> { return NewError("no repository"); };
        std::ostringstream* sink = &warnings;
        d.git.warnings = sink;
        d.parseRemotes = [] { return Result<std::vector<detect::RemoteInfo>>(std::vector<detect::RemoteInfo>{}); };
        // The platform recorded in the store wins, and the host name decides when none is recorded
        // or it is empty. Neither path needs a network request.
        d.platformOfHost = [](const config::AuthConfig& store, const std::string& host) {
            auto recorded = store.GetPlatformForHost(host);
            return recorded && !recorded->empty() ? *recorded : config::platformFromHostName(host);
        };
        return d;
    }

    // Returns void because ASSERT_FALSE needs it. A failure here leaves this helper, not the
    // calling test, which goes on to its next statement.
    void save(const config::AuthSections& s) {
        config::AuthConfig store(s, "plaintext");
        ASSERT_FALSE(store.SaveWithoutKeyring(deps().git.auth));
    }
    // Reads from disk again, so assertions on the result cover what was really written and not
    // what an operation held in memory. A failed load is reported and yields empty sections, which
    // lets the caller continue.
    config::AuthSections load() {
        auto store = config::LoadAuthWithoutKeyring(deps().git.auth);
        EXPECT_TRUE(store);
        return store ? store->Sections() : config::AuthSections{};
    }
    // The standard input of every `git credential <op>` run.
    std::vector<std::string> gitCredentialInputs(const std::string& op) {
        std::vector<std::string> inputs;
        for (const auto& r : runs) {
            // Matches on exactly three arguments and leaves argv[0] unchecked.
            if (r.argv.size() == 3 && r.argv[1] == "credential" && r.argv[2] == op) {
                // A run without standard input adds an empty string, so the number of inputs still
                // equals the number of runs.
                inputs.push_back(r.stdinText.value_or(""));
            }
        }
        return inputs;
    }

    std::ostringstream warnings;
};

// Shows both key forms: the bare host for one account and user@host for a further one on the same
// host. github.com has two accounts, with alice active and bob pinned to a repository, so tests
// can see which of these an operation touches. Two gitlab hosts make that platform name ambiguous.
// Expected keys, orders and counts in the tests below depend on these four entries.
config::AuthSections sampleStore() {
    config::AuthSections s;
    s.Hosts["github.com"] = {.Token = "ghp_alice_token_1", .User = "alice", .Platform = "github"};
    s.Hosts["bob@github.com"] = {.Token = "ghp_bob_token_22", .User = "bob", .Platform = "github"};
    s.Hosts["gl1.example"] = {.Token = "glpat-carol-1234", .User = "carol", .Platform = "gitlab"};
    s.Hosts["gl2.example"] = {.Token = "glpat-dave-12345", .User = "dave", .Platform = "gitlab"};
    s.ActiveAccounts["github.com"] = "alice";
    s.RepoToAuth["alice/looking-glass"] = {.Host = "github.com", .User = "bob", .AuthType = "zil-file"};
    return s;
}

// Separates "could not reach the forge" from "the forge said no". Deadlines and network errors
// must be recognised when wrapped in another error, and a lookup failure also when just its text
// is left. A 401 or a user mismatch proves that an answer arrived, so those count as reachable.
TEST(ProbeOutcome, UnreachableOnlyWhenTheForgeWasNotReached) {
    struct Case {
        std::string name;
        Error err;
        bool unreachable;
    };
    const Case cases[] = {
        {"deadline", ErrDeadlineExceeded(), true},
        {"wrapped deadline", Wrapf("GET user: %w", ErrDeadlineExceeded()), true},
        {"refused",
         MakeError<http::RequestError>(
             "Get", "https://h/user",
             MakeError<http::NetError>(http::NetError::Kind::Connect, "dial tcp: connect: x", ECONNREFUSED)),
         true},
        {"dns", MakeError<http::NetError>(http::NetError::Kind::DNS, "cannot resolve"), true},
        {"text only", NewError("dial tcp: lookup gitlab.internal: no such host"), true},
        {"refused credentials", NewError("GET https://h/user: 401 Bad credentials"), false},
        {"other user", NewError("authorized as alice, not bob"), false},
        {"no error", Error(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsProbeUnreachable(c.err), c.unreachable);
    }
    // The first call names a valid platform, so the empty token alone explains its error; the
    // second has a token, so the platform does.
    EXPECT_EQ(ProbeAccountAuthorization("h.example", "", Secret(""), "github").text(), "missing token");
    EXPECT_EQ(ProbeAccountAuthorization("h.example", "", Secret("t0ken"), "unknown").text(),
              "unknown platform for h.example");
}

// Each row runs on a newly saved store. A successful logout is checked in the file, in the
// returned list and in the git commands; a refused one must leave no trace in the file or in git.
TEST(Logout, RemovesHostsAndErasesTheirUsersFromGit) {
    struct Case {
        // A row gives a host, a platform or neither, and the three lead to different ways of
        // choosing what to remove.
        std::string name, host, platform;
        bool all;
        std::vector<std::string> keysLeft;
        std::vector<std::string> erased;  // "user@host" handed to git credential reject
        // Compared as a prefix of the message; empty means the logout should succeed.
        std::string error;
        // Placed last with a default so that rows about a whole host can leave it out.
        std::string account{};
    };
    const Case cases[] = {
        {"host",
         "https://github.com/",
         "",
         false,
         {"gl1.example", "gl2.example"},
         {"bob@github.com", "alice@github.com"},
         ""},
        {"only host of the platform",
         "",
         "github",
         false,
         {"gl1.example", "gl2.example"},
         {"bob@github.com", "alice@github.com"},
         ""},
        {"two hosts of the platform",
         "",
         "gitlab",
         false,
         {},
         {},
         "multiple hosts are configured for gitlab. Use --host to choose one: gl1.example, gl2.example"},
        {"no host of the platform", "", "bitbucket", false, {}, {}, "not logged in to bitbucket.org"},
        {"host with nothing stored", "gl9.example", "", false, {}, {}, "not logged in to gl9.example"},
        // One account of the host: the other stays, with the host's active account and pins of others.
        {"one account",
         "github.com",
         "",
         false,
         {"github.com", "gl1.example", "gl2.example"},
         {"bob@github.com"},
         "",
         "bob"},
        {"account not stored",
         "github.com",
         "",
         false,
         {},
         {},
         "no account \"carol\" for github.com; accounts: ",
         "carol"},
        {"all", "", "", true, {}, {"bob@github.com", "alice@github.com", "carol@gl1.example", "dave@gl2.example"}, ""},
        {"neither", "", "", false, {}, {}, "platform is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.save(sampleStore());
        // Taken after save(), so a refused logout is held to the exact bytes the store had.
        const std::string before = readFile(w.authFile());
        auto result = ExecuteLogoutWithoutKeyring(c.host, c.platform, c.all, w.deps(), c.account);
        if (!c.error.empty()) {
            ASSERT_FALSE(result);
            // Cutting the message to the expected length lets a row stop early: "no account
            // \"carol\" for github.com; accounts: " leaves the list that follows open.
            EXPECT_EQ(result.error().text().substr(0, c.error.size()), c.error);
            EXPECT_EQ(readFile(w.authFile()), before);
            EXPECT_TRUE(w.gitCredentialInputs("reject").empty());
            continue;
        }
        ASSERT_TRUE(result) << result.error().text();
        auto after = w.load();
        std::vector<std::string> keys;
        // The keys are compared in map order, so keysLeft must be written sorted.
        for (const auto& [k, v] : after.Hosts) {
            keys.push_back(k);
        }
        EXPECT_EQ(keys, c.keysLeft);
        if (!c.account.empty()) {
            // Removing bob must not disturb alice's active status. at() throws when the entry is
            // gone, which also fails the test.
            EXPECT_EQ(after.ActiveAccounts.at("github.com"), "alice");
            EXPECT_TRUE(after.RepoToAuth.empty());  // the pin named bob
        } else if (!c.host.empty() || c.all) {
            // Removing the host takes its active account along with the pin, since both would
            // otherwise name accounts that no longer exist. The row that gives just a platform is
            // not checked for this.
            EXPECT_TRUE(after.RepoToAuth.empty());
            EXPECT_EQ(after.ActiveAccounts.count("github.com"), 0u);
        }
        std::vector<std::string> erased;
        for (const auto& [h, u] : result->GitErased) {
            erased.push_back(u + "@" + h);
        }
        EXPECT_EQ(erased, c.erased);
        auto inputs = w.gitCredentialInputs("reject");
        // One reject per erased account, no more and no fewer.
        ASSERT_EQ(inputs.size(), c.erased.size());
        for (const auto& in : inputs) {
            // The username limits the erase to one account of the host, and the stored token has
            // no need to be handed over for it.
            EXPECT_EQ(in.find("password"), std::string::npos) << in;
            EXPECT_NE(in.find("username="), std::string::npos) << in;
        }
    }
}

// Covers the two things a switch can change: the host's active account, or with a repoKey the pin
// of that repository. The probe has to agree before anything is written, so in the rows that fail
// the store stays byte for byte the same and git is told nothing.
TEST(Switch, ActiveAccountPinAndExternalAccounts) {
    struct Case {
        std::string name, host, user, repoKey;
        std::string probeError;  // what the forge says; "" = authorized
        std::string error;
        // The pin row expects alice here, because pinning bob to one repository leaves the host's
        // active account alone.
        std::string activeAfter;  // github.com's active account afterwards
        std::string approved;     // the token handed to git credential approve
    };
    const Case cases[] = {
        {"switch to a stored user", "github.com", "bob", "", "", "", "bob", "ghp_bob_token_22"},
        {"forge says another user", "github.com", "bob", "", "authorized as alice, not bob",
         "account \"bob\" on github.com is not authorized: authorized as alice, not bob", "alice", ""},
        {"user only gh knows", "github.com", "erin", "", "", "", "erin", "gho_erin_from_gh"},
        {"unknown user", "github.com", "zed", "", "", "account \"zed\" is not configured for github.com", "alice", ""},
        {"pin", "github.com", "bob", "alice/wonderland", "", "", "alice", "ghp_bob_token_22"},
        {"bad pin", "github.com", "bob", "alice", "", "invalid repo format, expected owner/repo, got: alice", "alice",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.save(sampleStore());
        // Gives gh an account the store lacks. The fake releases it for erin and refuses zed,
        // which makes zed unknown to both sources.
        w.ghTokens["github.com"] = "gho_erin_from_gh";
        auto deps = w.deps();
        std::vector<std::string> probed;
        deps.probe = [&](const std::string& host, const std::string& user, const Secret& token,
                         const std::string& platform) -> Error {
            // Records the platform and token as well as the user, so the test can tell that the
            // chosen account's own token was checked.
            probed.push_back(user + "@" + host + " " + platform + " " + token.reveal());
            return c.probeError.empty() ? Error() : NewError(c.probeError);
        };
        const std::string before = readFile(w.authFile());
        Error err = ExecuteSwitchAccountWithoutKeyring(c.host, c.user, c.repoKey, deps);
        auto after = w.load();
        // Indexing yields an empty account when the entry is missing, so a lost active account
        // shows up as a plain mismatch.
        EXPECT_EQ(after.ActiveAccounts["github.com"], c.activeAfter);
        if (!c.error.empty()) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err.text(), c.error);
            EXPECT_EQ(readFile(w.authFile()), before);
            EXPECT_TRUE(w.gitCredentialInputs("approve").empty());
            continue;
        }
        ASSERT_FALSE(err) << err.text();
        // One probe per switch: just the requested account is checked, not its neighbours on the
        // host.
        ASSERT_EQ(probed.size(), 1u);
        EXPECT_EQ(probed[0], c.user + "@github.com github " + c.approved);
        auto approved = w.gitCredentialInputs("approve");
        ASSERT_EQ(approved.size(), 1u);
        // The trailing blank line ends the description in git's credential format. For bob the
        // text carries username=bob and password=ghp_bob_token_22.
        EXPECT_EQ(approved[0],
                  "protocol=https\nhost=github.com\nusername=" + c.user + "\npassword=" + c.approved + "\n\n");
        // Argument lists can be read by other processes on many systems, so the token may appear
        // on standard input but in no argument of any program run.
        for (const auto& r : w.runs) {
            for (const auto& arg : r.argv) {
                EXPECT_EQ(arg.find(c.approved), std::string::npos) << "token in an argument list";
            }
        }
        if (!c.repoKey.empty()) {
            EXPECT_EQ(after.RepoToAuth[c.repoKey].User, c.user);
        }
        if (c.user == "erin") {
            EXPECT_EQ(after.Hosts["erin@github.com"].Token, "gho_erin_from_gh");
        }
    }
}

// The store order is the key order, and it must hold although the probes finish in no fixed order.
// The four entries also cover a pinned, an active, a refused and an unreachable account.
TEST(Status, ProbesEveryEntryConcurrentlyAndKeepsTheStoreOrder) {
    World w;
    auto s = sampleStore();
    // A token of its own lets the fake probe pick this entry for the refusal.
    s.Hosts["gl1.example"].Token = "glpat-refused-00";
    w.save(s);
    auto deps = w.deps();
    // Every probe waits until all four have started: only concurrent probes get past it in time.
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    deps.probe = [&](const std::string& host, const std::string&, const Secret& token, const std::string&) -> Error {
        // Waiting on the condition variable releases the lock, which lets the other probes enter
        // and raise the count.
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        // The limit turns sequential probing into a failed expectation instead of a hang. The
        // count must match the number of stored entries: with one more entry in sampleStore() the
        // 4 has to change as well.
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == 4; })) {
            return NewError("probes ran one after another");
        }
        // Wrapped as a real request error would be, so the status code has to find the deadline
        // inside it.
        if (host == "gl2.example") {
            return Wrapf("GET https://gl2.example/api/v4/user: %w", ErrDeadlineExceeded());
        }
        if (token.reveal() == "glpat-refused-00") {
            return NewError("GET https://gl1.example/api/v4/user: 401 Unauthorized");
        }
        return {};
    };
    auto result = ExecuteAuthStatusWithoutKeyring(deps);
    ASSERT_TRUE(result) << result.error().text();
    // Stops here on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ(result->Entries.size(), 4u);
    struct Want {
        std::string key, host, repo, error;
        bool active, authorized, unreachable;
    };
    // Just the github.com entry is active: the gitlab hosts have no recorded active account, even
    // though each has a single user. The two failures differ in the last column, where gl1
    // answered with a 401 and gl2 did not answer in time.
    const Want want[] = {
        {"bob@github.com", "github.com", "alice/looking-glass", "", false, true, false},
        {"github.com", "github.com", "", "", true, true, false},
        {"gl1.example", "gl1.example", "", "GET https://gl1.example/api/v4/user: 401 Unauthorized", false, false,
         false},
        {"gl2.example", "gl2.example", "", "GET https://gl2.example/api/v4/user: context deadline exceeded", false,
         false, true},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].key);
        const auto& e = result->Entries[i];
        EXPECT_EQ(e.Key, want[i].key);
        EXPECT_EQ(e.Host, want[i].host);
        EXPECT_EQ(e.Repo, want[i].repo);
        EXPECT_EQ(e.Source, "zil-file");
        EXPECT_EQ(e.IsActive, want[i].active);
        EXPECT_EQ(e.Authorized, want[i].authorized);
        EXPECT_EQ(e.AuthError, want[i].error);
        EXPECT_EQ(e.AuthProbeUnavailable, want[i].unreachable);
    }
}

// Uses three sources of hosts (the public host, gh's hosts file and the platform configuration)
// and two of tokens (a variable and gh). It checks what is listed and then which token really goes
// to which host.
TEST(Discovery, TokenVariablesCLIsAndCandidateHosts) {
    World w;
    // The directories must exist first, because an output stream does not create them.
    std::filesystem::create_directories(w.dir.path() + "/config");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // discovery reads it.
    std::ofstream(w.dir.path() + "/config/config.yaml") << "platforms:\n  - host: ghe.example\n    type: github\n";
    std::filesystem::create_directories(w.dir.path() + "/home/.config/gh");
    std::ofstream(w.dir.path() + "/home/.config/gh/hosts.yml") << "gh-cli.example:\n    user: erin\n";
    w.env["GITHUB_TOKEN"] = "ghp_from_env_123";
    // gh has no token for github.com or ghe.example, which leaves the variable as the source of
    // their accounts.
    w.ghTokens["gh-cli.example"] = "gho_gh_cli_token";
    auto deps = w.deps();
    EXPECT_EQ(candidateHostsForPlatform("github", "", deps),
              (std::vector<std::string>{"github.com", "gh-cli.example", "ghe.example"}));
    // Naming a host narrows the candidates to that host, leaving the public one out.
    EXPECT_EQ(candidateHostsForPlatform("github", "ghe.example", deps), (std::vector<std::string>{"ghe.example"}));

    config::AuthConfig empty;
    auto table = discoverAllAccounts(empty, "", deps);
    ASSERT_EQ(table.size(), 3u);
    const auto& gh = table.at("github.com");
    ASSERT_EQ(gh.size(), 1u);
    // A variable carries no user name, so its own name stands in for one.
    EXPECT_EQ(gh[0].User, "GITHUB_TOKEN");
    EXPECT_EQ(gh[0].Source, "env:GITHUB_TOKEN");
    EXPECT_TRUE(gh[0].Active);
    // gh's account comes first on its host; the variable joins it.
    const auto& cli = table.at("gh-cli.example");
    ASSERT_EQ(cli.size(), 2u);
    EXPECT_EQ(cli[0].Source, "gh CLI");
    EXPECT_EQ(cli[0].User, "github-user");
    EXPECT_TRUE(cli[0].Active);
    EXPECT_EQ(cli[1].Source, "env:GITHUB_TOKEN");
    EXPECT_FALSE(cli[1].Active);

    std::vector<std::string> probed;
    std::mutex mu;
    deps.probe = [&](const std::string& host, const std::string& user, const Secret& token, const std::string&) {
        // Validation may call the probe from several threads, so the shared list is guarded.
        std::lock_guard lock(mu);
        probed.push_back(host + " " + user + " " + token.reveal());
        return Error();
    };
    // Writes each verdict back into the table, which is why the table is passed without const and
    // read again below.
    validateDetectedAccounts(empty, table, deps);
    // The order of the calls is not part of the contract, so it is removed before comparing.
    std::sort(probed.begin(), probed.end());
    // The variable's token goes to hosts configured for GitHub, never to one only gh's file names;
    // gh's placeholder user is not asked for.
    EXPECT_EQ(probed, (std::vector<std::string>{"gh-cli.example  gho_gh_cli_token", "ghe.example  ghp_from_env_123",
                                                "github.com  ghp_from_env_123"}));
    // Index 1 is the variable's account on the host from gh's file. It is withheld from the probe
    // and gets a reason instead of a verdict.
    EXPECT_FALSE(table.at("gh-cli.example")[1].Authorized);
    EXPECT_EQ(table.at("gh-cli.example")[1].AuthError, "GITHUB_TOKEN is only sent to hosts configured as github");
}

// Stand-ins for glab and tea: their accounts are listed under their hosts and probed with their
// own tokens, on the platform the store or the host name gives. The public Gitea and Forgejo
// hosts, for which tea has no login, get nothing (tea would offer its default login's token).
TEST(Discovery, GitLabAndGiteaCLIs) {
    World w;
    // Names the host that glab is asked about, and must match the host in the two glab commands
    // below.
    w.env["GL_HOST"] = "gl.example";
    // The keys are complete command lines, so a changed flag or argument order gets exit code 1
    // and the account disappears from the listing.
    w.answers["glab auth status -t --hostname gl.example"] = "glpat-from-glab-cli\n";
    // The user name comes from this status text, since the token output does not contain it.
    w.answers["glab auth status --hostname gl.example"] =
        "gl.example\n  ✓ Logged in to gl.example as carol (keyring)\n";
    // Two logins share one URL, which shows that a login is told apart by its name and not by its
    // host.
    w.answers["tea logins list -o yaml"] =
        "- name: work\n  url: https://gitea.example\n  token: tea-token-work\n  default: true\n"
        "- name: home\n  url: https://gitea.example\n  token: tea-token-home\n";
    auto deps = w.deps();
    config::AuthConfig empty;
    auto table = discoverAllAccounts(empty, "", deps);
    std::vector<std::string> listed;
    // Flattened into one list to check the order of hosts and, within a host, that of accounts.
    // work is both the first and the default login, and it alone is active on gitea.example.
    for (const auto& [host, accounts] : table) {
        for (const auto& a : accounts) {
            listed.push_back(host + " " + a.User + " " + a.Source + (a.Active ? " active" : ""));
        }
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"gitea.example work tea CLI active", "gitea.example home tea CLI",
                                                "gl.example carol glab CLI active"}));
    std::vector<std::string> probed;
    std::mutex mu;
    deps.probe = [&](const std::string& host, const std::string& user, const Secret& token,
                     const std::string& platform) {
        std::lock_guard lock(mu);
        probed.push_back(host + " " + user + " " + platform + " " + token.reveal());
        return Error();
    };
    validateDetectedAccounts(empty, table, deps);
    std::sort(probed.begin(), probed.end());
    // Each tea login is checked with its own token, not the default login's.
    EXPECT_EQ(probed, (std::vector<std::string>{"gitea.example home gitea tea-token-home",
                                                "gitea.example work gitea tea-token-work",
                                                "gl.example carol gitlab glpat-from-glab-cli"}));
}

}  // namespace
}  // namespace zil::executor
