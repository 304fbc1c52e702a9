#include "config/native_cli.hpp"

#include <gtest/gtest.h>

#include "config/discovery_sandbox.hpp"

namespace zil::config {
namespace {

using testing::Sandbox;
using testing::writeFile;

// A fake token: compared, never printed.
constexpr std::string_view kFakeToken = "gho_FAKEFAKEFAKEFAKE0123456789abcdef";

DiscoveryDeps withEnv(DiscoveryDeps deps, std::map<std::string, std::string> vars) {
    deps.getenv = [vars](const std::string& name) -> std::optional<std::string> {
        if (auto it = vars.find(name); it != vars.end()) {
            return it->second;
        }
        return std::nullopt;
    };
    return deps;
}

TEST(GetGHHosts, VariableFirstThenBothFilesWithoutRepeats) {
    Sandbox box;
    auto gh = box.home() / ".config" / "gh";
    writeFile(gh / "hosts.yml", "code.example:\n  user: a\n  oauth_token: x\n\"  https://second.example \": {}\n");
    writeFile(gh / "hosts.yaml", "code.example: {}\nthird.example:\n  user: b\n");
    auto deps = withEnv(box.deps(box.root()), {{"GH_HOST", " https://code.example "}});
    auto hosts = GetGHHosts(deps);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], "code.example");
    EXPECT_EQ(hosts[1], "second.example");
    EXPECT_EQ(hosts[2], "third.example");
}

TEST(GetGHHosts, SkipsBrokenFilesAndAnUnknownHome) {
    Sandbox box;
    auto gh = box.home() / ".config" / "gh";
    writeFile(gh / "hosts.yml", "- a list\n- not a mapping\n");
    writeFile(gh / "hosts.yaml", "key: [unclosed\n\x01\xff");
    auto deps = withEnv(box.deps(box.root()), {{"GH_HOST", "env.example"}});
    EXPECT_EQ(GetGHHosts(deps), std::vector<std::string>{"env.example"});

    writeFile(gh / "hosts.yml", "file.example: {}\n");
    deps.homeDir = [] { return std::optional<std::string>(); };
    EXPECT_EQ(GetGHHosts(deps), std::vector<std::string>{"env.example"});
}

TEST(GetGlabHosts, VariablesThenKeysOfBothLevels) {
    Sandbox box;
    auto glab = box.home() / ".config" / "glab-cli";
    writeFile(
        glab / "config.yml",
        "git_protocol: ssh\nhosts:\n  gitlab.corp.example:\n    token: x\n  http://other.example:\n    token: y\n");
    writeFile(glab / "hosts.yml", "self.example:\n  api_host: self.example\n");
    auto deps = withEnv(box.deps(box.root()), {{"GL_HOST", "gl.example"}, {"GITLAB_HOST", "https://gl.example/"}});
    auto hosts = GetGlabHosts(deps);
    // GITLAB_HOST keeps its trailing slash: only schemes are stripped.
    const std::vector<std::string> want{"gl.example",   "gl.example/", "self.example",        "api_host",
                                        "git_protocol", "hosts",       "gitlab.corp.example", "other.example"};
    EXPECT_EQ(hosts, want);
}

TEST(ParseGHStatusUser, FindsTheAccountOfTheFirstLoggedInLine) {
    struct Case {
        std::string_view output, user;
    };
    const Case cases[] = {
        {"code.example\n  ✓ Logged in to code.example account alice (keyring)\n  - Active account: true\n", "alice"},
        {"✓ Logged in to a.example account  (x)\n✓ Logged in to b.example account bob\n", "bob"},
        {"✓ Logged in to code.example as carol (oauth_token)\n", ""},  // older wording has no "account"
        {"X code.example: authentication failed\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parseGHStatusUser(c.output), c.user);
    }
}

TEST(ParseGlabStatusUser, UsernameLineOrTheWordAfterAs) {
    struct Case {
        std::string_view output, user;
    };
    const Case cases[] = {
        {"gitlab.example\n  Username: dave\n", "dave"},
        {"  USERNAME:   erin  \n", "erin"},
        {"✓ Logged in to gitlab.example as carol (/home/x/.config/glab-cli/config.yml)\n", "carol"},
        {"x as y as z\n", ""},  // three parts
        {"logged in as \n", ""},
        {"API calls for gitlab.example are made over https protocol\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parseGlabStatusUser(c.output), c.user);
    }
}

// Records the argument lists it is asked to run and answers with a canned result.
struct FakeRunner {
    std::vector<std::vector<std::string>> calls;
    ProcessResult answer;
    DiscoveryDeps deps() {
        DiscoveryDeps d;
        d.run = [this](const Context&, const ProcessOptions& opts) -> Result<ProcessResult> {
            calls.push_back(opts.argv);
            return answer;
        };
        return d;
    }
};

TEST(NativeCLIArguments, HostnameOnlyForNonPublicHosts) {
    FakeRunner fake;
    fake.answer.out = "tok\n";
    auto deps = fake.deps();
    (void)GetGHAuthTokenForHost("github.com", "bob", deps);
    (void)GetGHAuthTokenForHost("", "", deps);
    (void)GetGHAuthTokenForHost("ghe.example", "", deps);
    (void)GetGlabAuthToken("gitlab.com", deps);
    (void)GetGlabAuthToken("gl.example", deps);
    (void)GetGlabCurrentUser("", deps);
    using V = std::vector<std::string>;
    const std::vector<V> want{
        V{"gh", "auth", "token", "--user", "bob"},
        V{"gh", "auth", "token"},
        V{"gh", "auth", "token", "--hostname", "ghe.example"},
        V{"glab", "auth", "status", "-t"},
        V{"glab", "auth", "status", "-t", "--hostname", "gl.example"},
        V{"glab", "auth", "status"},
    };
    EXPECT_EQ(fake.calls, want);
}

// gh's own files in a temporary HOME; `gh auth token` reads them without any network access.
TEST(RealGH, TokenFromFabricatedHostsFile) {
    Sandbox box;
    writeFile(box.home() / ".config" / "gh" / "hosts.yml", "code.example:\n    user: zil-user\n    oauth_token: " +
                                                               std::string(kFakeToken) + "\n    git_protocol: https\n");
    auto deps = box.deps(box.root());
    auto token = GetGHAuthTokenForHost("code.example", "", deps);
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_TRUE(*token == kFakeToken) << "gh returned another token";

    auto missing = GetGHAuthTokenForHost("nothere.example", "", deps);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "failed to get token from gh CLI: exit status 1");

    EXPECT_EQ(GetGHHosts(deps), std::vector<std::string>{"code.example"});
}

// `gh auth status` checks the token over the network, so it runs in an empty network namespace:
// the fabricated token cannot be verified and gh fails.
TEST(RealGH, StatusWithoutNetworkFindsNoUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "unshare -n needs root";
    }
    Sandbox box;
    writeFile(box.home() / ".config" / "gh" / "hosts.yml",
              "code.example:\n    user: zil-user\n    oauth_token: " + std::string(kFakeToken) + "\n");
    auto deps = box.deps(box.root(), [](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"unshare", "-n"});
        return argv;
    });
    auto user = GetGHCurrentUser("code.example", deps);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().text(), "failed to get user from gh CLI: exit status 1");
}

// glab is not packaged for Debian: small scripts stand in for it and for a newer gh.
TEST(FakeCLIs, StatusAndTokenOutput) {
    Sandbox box;
    box.script("gh", "echo 'github.example' >&2\necho '  ✓ Logged in to github.example account alice (keyring)' >&2\n");
    box.script("glab",
               "if [ \"$4\" = -t ] || [ \"$3\" = -t ]; then echo '  glpat-FAKEFAKEFAKE  '; exit 0; fi\n"
               "echo 'gitlab.example'\necho '  ✓ Logged in to gitlab.example as carol (/x/config.yml)' >&2\n");
    auto deps = box.deps(box.root());
    auto ghUser = GetGHCurrentUser("github.example", deps);
    ASSERT_TRUE(ghUser) << ghUser.error().text();
    EXPECT_EQ(*ghUser, "alice");
    auto glUser = GetGlabCurrentUser("gitlab.example", deps);
    ASSERT_TRUE(glUser) << glUser.error().text();
    EXPECT_EQ(*glUser, "carol");
    auto glToken = GetGlabAuthToken("gitlab.example", deps);
    ASSERT_TRUE(glToken) << glToken.error().text();
    EXPECT_TRUE(*glToken == "glpat-FAKEFAKEFAKE") << "trimmed token expected";

    box.script("glab", "echo 'not logged in'\n");
    auto none = GetGlabCurrentUser("gitlab.example", deps);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no authenticated GitLab user found for host gitlab.example");
    box.script("gh", "exit 4\n");
    auto failed = GetGHCurrentUser("github.example", deps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "failed to get user from gh CLI: exit status 4");

    auto gone = GetGlabAuthToken("x.example", {.run = [](const Context& ctx, const ProcessOptions& o) {
                                     ProcessOptions renamed = o;
                                     renamed.argv[0] = "zil-no-such-glab";
                                     return RunProcess(ctx, renamed);
                                 }});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(),
              "failed to get token from glab CLI: exec: \"zil-no-such-glab\": executable file not found in $PATH");
}

// A gh that hangs or floods must cost neither time nor memory: every git fetch waits for it.
TEST(FakeCLIs, TokenLookupsAreBoundedAndTakeOnlyOnePlausibleLine) {
    Sandbox box;
    auto deps = box.deps(box.root());
    deps.cliLookupTimeout = std::chrono::milliseconds(300);
    struct Case {
        std::string name, script, error;
    };
    const Case cases[] = {
        {"hangs", "exec sleep 30\n", "failed to get token from gh CLI: context deadline exceeded"},
        {"300 MB without a line break", "head -c 300000000 /dev/zero | tr '\\0' a\n", "output exceeds 65536 bytes"},
        {"a second line", "printf 'gho_first\\ngho_second\\n'\n",
         "failed to get token from gh CLI: the output of gh auth token is not a token: more than one line"},
        {"a carriage return", "printf 'gho_tok\\r X-Injected: yes\\n'\n",
         "failed to get token from gh CLI: the output of gh auth token contains control characters"},
        {"a blank", "echo 'Logged in as alice'\n",
         "failed to get token from gh CLI: the output of gh auth token is not a token: it holds blanks or non-ASCII "
         "characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.script("gh", c.script);
        auto started = std::chrono::steady_clock::now();
        auto token = GetGHAuthTokenForHost("ghe.example", "", deps);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_FALSE(token);
        EXPECT_NE(token.error().text().find(c.error), std::string::npos) << token.error().text();
        EXPECT_EQ(token.error().text().find("X-Injected"), std::string::npos);
    }
    box.script("glab", "printf 'glpat-FAKE\\n\\n'\n");
    auto glab = GetGlabAuthToken("gitlab.example", deps);
    ASSERT_TRUE(glab) << glab.error().text();
    EXPECT_TRUE(*glab == "glpat-FAKE");
    box.script("glab", "exec sleep 30\n");
    auto hung = GetGlabCurrentUser("gitlab.example", deps);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().text(), "failed to get user from glab CLI: context deadline exceeded");
}

}  // namespace
}  // namespace zil::config
