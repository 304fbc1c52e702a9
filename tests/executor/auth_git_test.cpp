/*
 * Checks how a credential for git is chosen and stored, how login picks its host and platform, and
 * how Git Credential Manager is set up. The first two groups use FakeWorld, which answers programs
 * from its fields and records their arguments; the setup test takes its deps() but replaces the
 * runner and the path lookup. The login test builds its own dependencies and also sets a
 * process-wide flag. The tests are tables in which an empty error means success, and each row gets
 * new fakes so that nothing carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/zil_error.hpp"
#include "executor/auth_git.hpp"

namespace zil::executor {
namespace {

// The Git integration with every outside source replaced: no environment, git and gh answered
// from the table, the working copy given.
struct FakeWorld {
    std::vector<ProcessOptions> runs{};
    std::string ghToken{};             // what `gh auth token` prints; "" = gh fails
    std::optional<std::string> repo{}; // the working copy's owner/repo
    // Counts lookups, failed ones included, so a test can check that the working copy is not
    // examined needlessly.
    int repoLookups = 0;

    // The callbacks read the fields when they are called, so fields may be set before or after
    // this, but the object must stay alive and in place.
    GitAuthDeps deps() {
        GitAuthDeps d;
        // The configuration directory points to a path that should not exist, which keeps the
        // settings of whoever runs the tests out of the results. Other variables read as empty.
        d.auth.dirs.getenv = [](const std::string& name) {
            return name == "ZIL_CONFIG_DIR" ? std::string("/nonexistent/zil-test") : std::string();
        };
        d.auth.dirs.homeDir = []() -> Result<std::string> { return std::string("/nonexistent/home"); };
        d.discovery.getenv = [](const std::string&) { return std::optional<std::string>(); };
        d.discovery.environ = [] { return std::vector<std::string>{}; };
        d.discovery.homeDir = [] { return std::optional<std::string>("/nonexistent/home"); };
        d.discovery.onPath = [](const std::string&) { return false; };
        d.discovery.run = [this](const Context&, const ProcessOptions& opts) -> Result<ProcessResult> {
            runs.push_back(opts);
            // The host is not looked at, so ghToken is the answer for whichever host is asked
            // about.
            if (opts.argv.size() >= 3 && opts.argv[0] == "gh" && opts.argv[2] == "token") {
                return ProcessResult{.exitCode = ghToken.empty() ? 1 : 0, .out = ghToken + "\n"};
            }
            if (opts.argv[0] == "git") {
                return ProcessResult{};
            }
            return ProcessResult{.exitCode = 1};
        };
        d.executablePath = [] { return Result<std::string>(std::string("/usr/bin/zil")); };
        // The count goes up before the check, so a working copy without a repository is counted as
        // well.
        d.detectCurrentRepository = [this]() -> Result<config::CurrentRepository> {
            ++repoLookups;
            if (!repo) {
                return NewError("failed to detect repository from git remotes");
            }
            // Expects a slash in repo: "alice/looking-glass" splits into "alice" and
            // "looking-glass".
            auto slash = repo->find('/');
            return config::CurrentRepository{repo->substr(0, slash), repo->substr(slash + 1), "unknown"};
        };
        return d;
    }
};

// Each host stands for one situation: two accounts with a pin to bob, a single account, an entry
// without a user, and an entry with an empty token that has to be filled from gh. The active
// accounts are left to the caller, because they decide between alice and bob when no pin applies.
config::AuthConfig store(std::map<std::string, std::string> active = {}) {
    config::AuthSections s;
    s.Hosts["hatter.example"] = {.Token = "t-alice-1234", .User = "alice"};
    s.Hosts["bob@hatter.example"] = {.Token = "t-bob-12345", .User = "bob"};
    s.Hosts["one.example"] = {.Token = "t-carol-123", .User = "carol"};
    s.Hosts["anon.example"] = {.Token = "t-anon-1234"};
    s.Hosts["gh.github.example"] = {.Token = "", .User = ""};
    s.RepoToAuth["alice/looking-glass"] = {.Host = "hatter.example", .User = "bob", .AuthType = "zil-file"};
    s.ActiveAccounts = std::move(active);
    return config::AuthConfig(std::move(s), "plaintext");
}

// The order under test is a user named in the request, the pin of the working copy, the active
// account, the host's single entry, then gh.
TEST(ResolveGitCredential, ChoiceOrder) {
    struct Case {
        std::string name, host, username;
        std::map<std::string, std::string> active;
        std::optional<std::string> repo;
        std::string ghToken;
        std::string user, password, error;
    };
    // In the pin row alice is active and bob is pinned, so getting bob shows that the pin ranks
    // higher. The next row keeps alice active but sits in a repository without a pin, and gets
    // alice. With neither, two accounts are an error and not a guess.
    const Case cases[] = {
        {"named user", "hatter.example", "bob", {}, std::nullopt, "", "bob", "t-bob-12345", ""},
        {"pin of the working copy", "hatter.example", "", {{"hatter.example", "alice"}}, "alice/looking-glass", "", "bob", "t-bob-12345", ""},
        {"active account", "hatter.example", "", {{"hatter.example", "alice"}}, "other/repo", "", "alice", "t-alice-1234", ""},
        {"two accounts, nothing chosen", "hatter.example", "", {}, std::nullopt, "", "", "", "multiple accounts configured for hatter.example"},
        {"only account", "one.example", "", {}, std::nullopt, "", "carol", "t-carol-123", ""},
        {"default entry without user", "anon.example", "", {}, std::nullopt, "", "", "t-anon-1234", ""},
        {"gh for a GitHub host", "gh.github.example", "", {}, std::nullopt, "gho_from_gh_cli", "", "gho_from_gh_cli", ""},
        {"nothing anywhere", "gh.github.example", "", {}, std::nullopt, "", "", "", "no zil credentials configured for gh.github.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.ghToken = c.ghToken;
        world.repo = c.repo;
        gitcred::GitCredentialRequest req{.Protocol = "https", .Host = c.host, .Username = c.username};
        auto cred = resolveGitCredential(store(c.active), req, world.deps());
        if (!c.error.empty()) {
            ASSERT_FALSE(cred);
            // Compared as a prefix, so advice following the expected words does not matter.
            EXPECT_EQ(cred.error().text().substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_TRUE(cred) << cred.error().text();
        EXPECT_EQ(cred->Username, c.user);
        EXPECT_EQ(cred->Password.reveal(), c.password);
        // The working copy is only asked about when a pin could apply to the host.
        EXPECT_EQ(world.repoLookups > 0, c.host == "hatter.example" && c.username.empty());
    }
}

// A secret may hold "user:password". The halves must reach git as separate fields, except where
// the colon belongs to the token itself.
TEST(SyncGitCredential, SplitsUserPasswordSecretsAndConfiguresGit) {
    struct Case {
        // An empty usernameSet means that no username may be written to git's configuration.
        std::string name, user, secret, approveInput, usernameSet;
    };
    // "carol:pa55word" becomes username carol and password pa55word. With dave given, the secret
    // is still split, but carol is dropped. "token abc:def" also has a colon, yet stays one
    // password and yields no username line.
    const Case cases[] = {
        {"user:password, no user", "", "carol:pa55word", "protocol=https\nhost=h.example\nusername=carol\npassword=pa55word\n\n", "carol"},
        {"given user wins", "dave", "carol:pa55word", "protocol=https\nhost=h.example\nusername=dave\npassword=pa55word\n\n", "dave"},
        {"token prefix is kept whole", "", "token abc:def", "protocol=https\nhost=h.example\npassword=token abc:def\n\n", ""},
        {"plain token", "erin", "ghp_plain", "protocol=https\nhost=h.example\nusername=erin\npassword=ghp_plain\n\n", "erin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        ASSERT_FALSE(syncGitCredential("h.example", c.user, Secret(c.secret), false, world.deps()));
        std::vector<std::vector<std::string>> argvs;
        std::string approveInput;
        for (const auto& r : world.runs) {
            argvs.push_back(r.argv);
            if (r.argv.size() == 3 && r.argv[2] == "approve") {
                approveInput = r.stdinText.value_or("");
                // The secret travels on standard input only.
                for (const auto& a : r.argv) {
                    EXPECT_EQ(a.find("pa55word"), std::string::npos);
                }
            }
        }
        // The helper setting and the approve call happen in each row, so the first two commands
        // can be relied on before indexing.
        ASSERT_GE(argvs.size(), 2u);
        // The helper is set first, and --replace-all leaves one value under the key even if
        // several were there. The leading exclamation mark makes git run the value as a shell
        // snippet with the operation appended, so "get" arrives as $1 and ends up as "auth
        // git-credential get". The quotes keep a program path with blanks in one piece.
        EXPECT_EQ(argvs[0], (std::vector<std::string>{"git", "config", "--global", "--replace-all",
                                                      "credential.https://h.example.helper",
                                                      "!f() { op=\"$1\"; if [ -z \"$op\" ]; then op=\"$0\"; fi; "
                                                      "'/usr/bin/zil' auth git-credential \"$op\"; }; f"}));
        EXPECT_EQ(approveInput, c.approveInput);
        // With two commands in total, the second must be the approve. A known user adds a third
        // that records the name for this host, so git can ask for that account later.
        if (c.usernameSet.empty()) {
            EXPECT_EQ(argvs.size(), 2u);
        } else {
            ASSERT_EQ(argvs.size(), 3u);
            EXPECT_EQ(argvs[2], (std::vector<std::string>{"git", "config", "--global",
                                                          "credential.https://h.example.username", c.usernameSet}));
        }
    }
}

}  // namespace
}  // namespace zil::executor

#include "executor/auth_login.hpp"
#include "flags/global_options.hpp"

namespace zil::executor {
namespace {

// An explicit host is used or refused. Without one, the remotes are tried in the order --remote,
// origin, first by name, and github.com remains as the fallback.
TEST(ResolveLoginTarget, HostRemoteThenPublicGitHub) {
    struct Case {
        std::string name, host, remoteFlag;
        std::vector<std::pair<std::string, std::string>> remotes;  // name, host
        std::string wantHost, wantPlatform, error;
    };
    // The remotes are listed against the expected order: upstream stands before origin, and zeta
    // before alpha, so a pick by position would fail. The unknown host is an error when the user
    // typed it, but as a remote it just leads to the github.com fallback.
    const Case cases[] = {
        {"host by name", "gitlab.corp.example", "", {}, "gitlab.corp.example", "gitlab", ""},
        {"host answered by the probe", "https://code.example/", "", {}, "code.example", "gitea", ""},
        {"host nobody knows", "nowhere.example", "", {}, "", "", "platform is required for custom host"},
        {"origin wins", "", "", {{"upstream", "gitlab.com"}, {"origin", "code.example"}}, "code.example", "gitea", ""},
        {"--remote wins", "", "upstream", {{"upstream", "gitlab.com"}, {"origin", "code.example"}}, "gitlab.com", "gitlab", ""},
        {"first by name", "", "", {{"zeta", "code.example"}, {"alpha", "bitbucket.org"}}, "bitbucket.org", "bitbucket", ""},
        {"remote of unknown kind", "", "", {{"origin", "nowhere.example"}}, "github.com", "github", ""},
        {"no remotes", "", "", {}, "github.com", "github", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginDeps deps;
        // rfind with position 0 tests for a prefix, so each variable starting with ZIL_ gives the
        // nonexistent path and no real configuration is read.
        deps.git.auth.dirs.getenv = [](const std::string& name) {
            return name.rfind("ZIL_", 0) == 0 ? std::string("/nonexistent/zil-login-test") : std::string();
        };
        deps.git.auth.dirs.homeDir = []() -> Result<std::string> { return std::string("/nonexistent/home"); };
        // Takes the place of the network check. code.example can be recognised through this answer
        // alone, as its name gives no hint of gitea.
        deps.probe = [](const std::string& host) { return host == "code.example" ? "gitea" : "unknown"; };
        deps.parseRemotes = [&c]() -> Result<std::vector<detect::RemoteInfo>> {
            std::vector<detect::RemoteInfo> out;
            for (const auto& [name, host] : c.remotes) {
                out.push_back(detect::RemoteInfo{.Name = name, .Host = host});
            }
            return out;
        };
        // This option is shared by the whole process, so it is set just around the call and
        // cleared before the first assertion. Clearing it later would let an early exit carry it
        // into the next row.
        flags::Global().remote = c.remoteFlag;
        auto target = resolveLoginTarget(c.host, deps);
        flags::Global().remote.clear();
        if (!c.error.empty()) {
            ASSERT_FALSE(target);
            // Searched for anywhere in the message, unlike the prefix comparison in the credential
            // tests.
            EXPECT_NE(target.error().text().find(c.error), std::string::npos) << target.error().text();
            continue;
        }
        ASSERT_TRUE(target) << target.error().text();
        EXPECT_EQ(target->Host, c.wantHost);
        EXPECT_EQ(target->Platform, c.wantPlatform);
    }
}

}  // namespace
}  // namespace zil::executor

namespace zil::executor {
namespace {

// Requirements are checked before anything is configured, so a row with a missing program expects
// no configuring command. The one command a failing row may show is "pass ls", since running pass
// is how its initialised state is found out.
TEST(SetupGit, GitCredentialManagerAndItsStores) {
    struct Case {
        std::string name, provider, store;
        std::vector<std::string> onPath;
        // Affects pass alone; a nonzero code means it is installed but not initialised.
        int passExit;
        std::string error;
        std::vector<std::string> commands;  // argv[0..2] of every program run
    };
    // The gpg rows add one requirement at a time: gpg, then pass, then a working "pass ls".
    // Without a store there is no git setting to write, so that row ends after the manager's own
    // configure.
    const Case cases[] = {
        {"gcm with cache", "gcm", "cache", {"git-credential-manager"}, 0, "",
         {"git-credential-manager configure", "git config --global"}},
        {"gcm without store", "gcm", "", {"git-credential-manager"}, 0, "", {"git-credential-manager configure"}},
        {"gcm missing", "gcm", "cache", {}, 0, "git-credential-manager is not installed", {}},
        {"gpg without gpg", "gcm", "gpg", {"git-credential-manager"}, 0, "credential store gpg requires gpg to be installed", {}},
        {"gpg without pass", "gcm", "gpg", {"git-credential-manager", "gpg"}, 0,
         "credential store gpg requires pass to be installed and initialized", {}},
        {"pass not initialised", "gcm", "gpg", {"git-credential-manager", "gpg", "pass"}, 1,
         "credential store gpg requires pass to be initialized. Run 'pass init <gpg-key-id>'", {"pass ls"}},
        {"gpg ready", "gcm", "gpg", {"git-credential-manager", "gpg", "pass"}, 0, "",
         {"pass ls", "git-credential-manager configure", "git config --global"}},
        {"unknown store", "gcm", "vault", {"git-credential-manager"}, 0, "unsupported credential store: vault", {}},
        {"unknown provider", "netrc", "", {}, 0, "unsupported git credential provider: netrc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        auto deps = world.deps();
        // Replaces FakeWorld's answer that nothing is installed with the programs of the row.
        deps.discovery.onPath = [&c](const std::string& name) {
            return std::find(c.onPath.begin(), c.onPath.end(), name) != c.onPath.end();
        };
        std::vector<std::string> commands;
        // Takes over from FakeWorld's runner, so world.runs stays empty and the commands are
        // collected here in shortened form.
        deps.discovery.run = [&](const Context&, const ProcessOptions& opts) -> Result<ProcessResult> {
            // Needs at least two arguments, and three for git. The third is kept for git so that
            // the expected text reads "git config --global" without spelling out the setting.
            std::string cmd = opts.argv[0] + " " + opts.argv[1];
            if (opts.argv[0] == "git") {
                cmd += " " + opts.argv[2];
            }
            commands.push_back(cmd);
            return ProcessResult{.exitCode = opts.argv[0] == "pass" ? c.passExit : 0};
        };
        Error e = ExecuteSetupGit(c.provider, c.store, deps);
        // An error that is not set has an empty text, so one comparison serves both outcomes.
        EXPECT_EQ(e.text(), c.error);
        // Compared on failure as well, which is what shows that a refused setup stopped in time.
        EXPECT_EQ(commands, c.commands);
    }
}

}  // namespace
}  // namespace zil::executor
