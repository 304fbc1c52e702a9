#include <gtest/gtest.h>

#include <random>

#include "config/bitbucket_env.hpp"
#include "config/credential_helper.hpp"
#include "config/current_repo.hpp"
#include "config/discovery_sandbox.hpp"
#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/tea.hpp"

namespace zil::config {
namespace {

using testing::Sandbox;
using testing::writeFile;

constexpr std::string_view kTeaLogins = R"(- name: work
  url: git.corp.example:3000
  token: FAKE-work
  default: false
  ssh_host: git.corp.example
- name: home
  url: https://code.example
  token: ""
  default: false
- name: backup
  url: http://code.example/
  token: FAKE-backup
  default: true
- name: broken
  url: "http://[::1"
  token: FAKE-broken
)";

TEST(TeaLogins, DecodesTheListAndTolerantlyReadsFields) {
    auto logins = parseTeaLogins(kTeaLogins);
    ASSERT_TRUE(logins) << logins.error().text();
    ASSERT_EQ(logins->size(), 4u);
    EXPECT_EQ((*logins)[0].SSHHost, "git.corp.example");
    EXPECT_TRUE((*logins)[2].Default);
    EXPECT_EQ(teaLoginURL((*logins)[0]), "https://git.corp.example:3000");

    auto empty = parseTeaLogins("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    for (std::string_view bad : {"name: x\n", "- name: [1, 2]\n", "- default: maybe\n", "- [unclosed\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseTeaLogins(bad));
    }
}

TEST(TeaLogins, HostsNamesAndTokensFromTheScript) {
    Sandbox box;
    box.script("tea",
               "[ \"$*\" = 'logins list -o yaml' ] || exit 9\ncat <<'EOF'\n" + std::string(kTeaLogins) + "EOF\n");
    auto deps = box.deps(box.root());

    auto hosts = GetTeaHosts(deps);
    ASSERT_TRUE(hosts) << hosts.error().text();
    EXPECT_EQ(*hosts, (std::vector<std::string>{"git.corp.example:3000", "code.example"}));

    auto names = GetTeaLoginNames("code.example", deps);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"home", "backup"}));
    auto all = GetTeaLoginNames("", deps);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);

    struct Case {
        std::string_view host, login, token;  // empty token: no match expected
    };
    const Case cases[] = {
        {"code.example", "", "FAKE-backup"},  // "home" has no token
        {"git.corp.example", "", "FAKE-work"},  {"", "", "FAKE-work"},
        {"unknown.example", "", "FAKE-backup"},  // the default login
        {"unknown.example", "work", ""},         // a named login never falls back to the default
        {"code.example", "home", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::string(c.login));
        auto token = GetTeaAuthTokenForLogin(c.host, c.login, deps);
        if (c.token.empty()) {
            ASSERT_FALSE(token);
            EXPECT_EQ(token.error().text(), "no matching tea login found for host " + std::string(c.host));
        } else {
            ASSERT_TRUE(token) << token.error().text();
            EXPECT_TRUE(*token == c.token) << "unexpected token";
        }
    }

    box.script("tea", "echo 'logins: nope'\n");
    auto bad = GetTeaLogins(deps);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("failed to parse tea logins: ")) << bad.error().text();
    box.script("tea", "exit 1\n");
    auto failed = GetTeaHosts(deps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "failed to get logins from tea CLI: exit status 1");
}

TEST(Bitbucket, VariablesInOrderOfPrecedence) {
    const std::string host = "git-server.corp.example";
    const std::string b64 = std::string(kBitbucketHostVarPrefix) + encodeBase64URLRaw(host);
    EXPECT_EQ(b64, "BITBUCKET_TOKEN_HOST_Z2l0LXNlcnZlci5jb3JwLmV4YW1wbGU");
    struct Case {
        std::map<std::string, std::string> env;
        std::string host, want;  // empty want: no token
    };
    const Case cases[] = {
        {{{"BITBUCKET_TOKEN_GIT_SERVER_CORP_EXAMPLE", "FAKE-upper"}, {"BITBUCKET_TOKEN", "FAKE-plain"}},
         host,
         "FAKE-upper"},
        {{{b64, "FAKE-b64"}, {"BITBUCKET_TOKEN_GIT_SERVER_CORP_EXAMPLE", "FAKE-upper"}}, host, "FAKE-b64"},
        {{{b64, ""}, {"BITBUCKET_TOKEN", "FAKE-plain"}}, "https://" + host + "/x", "FAKE-plain"},
        {{{"BITBUCKET_TOKEN_GIT_SERVER_CORP_EXAMPLE", "FAKE-upper"}}, "", ""},  // empty host: only BITBUCKET_TOKEN
        {{}, host, ""},
    };
    for (const auto& c : cases) {
        DiscoveryDeps deps;
        deps.getenv = [&c](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto token = GetBitbucketTokenForHost(c.host, deps);
        if (c.want.empty()) {
            ASSERT_FALSE(token);
            EXPECT_EQ(token.error().text(), "no Bitbucket CLI available, set BITBUCKET_TOKEN environment variable");
        } else {
            ASSERT_TRUE(token);
            EXPECT_TRUE(*token == c.want) << "unexpected token for case with host " << c.host;
        }
    }
}

TEST(Bitbucket, HostsFromTheEnvironment) {
    std::string port = encodeBase64URLRaw("bb.example:7990");
    DiscoveryDeps deps;
    deps.environ = [&] {
        return std::vector<std::string>{
            "BITBUCKET_TOKEN_HOST_" + encodeBase64URLRaw("https://bb.example:7990/scm") + "=x",
            "BITBUCKET_TOKEN_HOST_" + port + "=y",                                // the same host once more
            "BITBUCKET_TOKEN_HOST_" + encodeBase64URLRaw("empty.example") + "=",  // no value
            "BITBUCKET_TOKEN_HOST_bm90IGJhc2U2N=z",                               // a length no encoding has
            "BITBUCKET_TOKEN_HOST_a+b=z",                                         // not the URL-safe alphabet
            "BITBUCKET_TOKEN_HOST_" + encodeBase64URLRaw("second.example") + "=z",
            "OTHER=1",
        };
    };
    EXPECT_EQ(GetBitbucketHostsFromEnv(deps), (std::vector<std::string>{"bb.example:7990", "second.example"}));

    // The real environment.
    testing::ScopedEnv var(("BITBUCKET_TOKEN_HOST_" + encodeBase64URLRaw("env.bb.example")).c_str(), "FAKE");
    auto hosts = GetBitbucketHostsFromEnv();
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "env.bb.example"), hosts.end());
}

TEST(Bitbucket, Base64RoundTripsAnyBytes) {
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string bytes(static_cast<size_t>(rng() % 40), '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(rng());
        }
        auto back = decodeBase64URLRaw(encodeBase64URLRaw(bytes));
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, bytes);
    }
    EXPECT_FALSE(decodeBase64URLRaw("abcde"));  // a length no encoding has
}

TEST(ParseCredentialHelper, ClassifiesByFirstWordOrCommand) {
    DiscoveryDeps gcmInstalled;
    gcmInstalled.onPath = [](const std::string& name) { return name == "git-credential-manager-core"; };
    gcmInstalled.isMacOS = [] { return false; };
    DiscoveryDeps nothing;
    nothing.onPath = [](const std::string&) { return false; };
    nothing.isMacOS = [] { return true; };
    using T = CredentialHelperType;
    struct Case {
        std::string_view value;
        const DiscoveryDeps* deps;
        T type;
        std::string_view name, command;
        bool tokens;
    };
    const Case cases[] = {
        {"  store --file=/tmp/creds ", &nothing, T::Git, "store", "store", true},
        {"cache --timeout 300", &nothing, T::Git, "cache", "cache", true},
        {"/usr/lib/git-core/git-credential-libsecret", &nothing, T::Git, "/usr/lib/git-core/git-credential-libsecret",
         "/usr/lib/git-core/git-credential-libsecret", true},
        {"!f() { echo password=x; }; f", &nothing, T::Git, "Git Credential Helper", "f() { echo password=x; }; f",
         false},
        {"! /opt/bin/git-credential-manager-core get", &gcmInstalled, T::GCM, "Git Credential Manager",
         "/opt/bin/git-credential-manager-core get", true},
        {"!gcloud-gcloud.sh", &nothing, T::GCM, "GCM (Google Cloud)", "gcloud-gcloud.sh", false},
        {"manager", &gcmInstalled, T::GCM, "Git Credential Manager", "manager", true},
        {"git-credential-manager --no-ui", &nothing, T::GCM, "Git Credential Manager", "git-credential-manager", false},
        {"gcloud-gcloud.sh", &gcmInstalled, T::GCM, "GCM (Google Cloud)", "gcloud-gcloud.sh", true},
        {"osxkeychain", &nothing, T::OSXKeychain, "macOS Keychain", "osxkeychain", false},
        {"osxkeychain", &gcmInstalled, T::OSXKeychain, "macOS Keychain", "osxkeychain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto info = parseCredentialHelper(c.value, *c.deps);
        EXPECT_EQ(info.Type, c.type);
        EXPECT_EQ(info.Name, c.name);
        EXPECT_EQ(info.Command, c.command);
        EXPECT_EQ(info.SupportsTokens, c.tokens);
    }
    EXPECT_EQ(CredentialHelperTypeName(T::OSXKeychain), "osxkeychain");
}

TEST(DetectCredentialHelper, ReadsGlobalThenLocalFromRealGit) {
    Sandbox box;
    auto repo = box.makeRepo("repo");
    auto deps = box.deps(repo);
    EXPECT_FALSE(DetectCredentialHelper(deps));  // nothing configured

    box.git({"config", "--global", "--add", "credential.helper", "!f() { echo username=x; }; f"}, repo);
    EXPECT_FALSE(DetectCredentialHelper(deps));  // a shell function keeps no tokens

    box.git({"config", "--local", "--add", "credential.helper", "cache --timeout=60"}, repo);
    box.git({"config", "--global", "--add", "credential.helper", "store --file=" + (box.root() / "c").string()}, repo);
    auto found = DetectCredentialHelper(deps);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Name, "store");  // global before local

    // Outside a repository only the global scope answers.
    auto outside = box.deps(box.home());
    box.git({"config", "--global", "--unset-all", "credential.helper", "^store"}, repo);
    EXPECT_FALSE(DetectCredentialHelper(outside));
    auto local = DetectCredentialHelper(deps);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->Name, "cache");
}

TEST(DetectCurrentRepository, OriginOfARealRepository) {
    Sandbox box;
    auto repo = box.makeRepo("repo");
    auto deps = box.deps(repo);
    box.git({"remote", "add", "upstream", "https://code.example/up/stream.git"}, repo);
    auto none = DetectCurrentRepository(deps);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "failed to detect repository from git remotes");

    box.git({"remote", "add", "origin", "git@code.example:group/sub/project.git"}, repo);
    auto found = DetectCurrentRepository(deps);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->Owner, "group/sub");
    EXPECT_EQ(found->Repo, "project");
    EXPECT_EQ(found->AuthType, "unknown");

    const BuiltinRepoPin pins[] = {{"group/sub/project", "code.example", "pinned", "zil-file"}};
    auto pinned = DetectCurrentRepository(deps, pins);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->AuthType, "zil-file");

    // git:// and local paths are not looked at; https and ssh forms are.
    box.git({"remote", "set-url", "origin", "git://code.example/a/b.git"}, repo);
    EXPECT_FALSE(DetectCurrentRepository(deps));
    box.git({"remote", "set-url", "origin", "ssh://git@code.example:2222/team/tool.git"}, repo);
    auto ssh = DetectCurrentRepository(deps);
    ASSERT_TRUE(ssh);
    EXPECT_EQ(ssh->Owner + "|" + ssh->Repo, "team|tool");

    auto outside = DetectCurrentRepository(box.deps(box.home()));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text(), "failed to get git remotes: exit status 128");
}

TEST(DetectCurrentRepository, DeadlineAndUnusualOutput) {
    DiscoveryDeps deps;
    deps.run = [](const Context& ctx, const ProcessOptions&) -> Result<ProcessResult> {
        return RunProcess(ctx.WithTimeout(std::chrono::milliseconds(100)), {.argv = {"sleep", "5"}});
    };
    auto slow = DetectCurrentRepository(deps);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text(), "git remote command timed out");

    std::string output = "origin\n" + std::string(70000, 'x') + "\norigin\thttps://h.example/" +
                         std::string("\0\xff", 2) + "/r (fetch)\r\norigin https://h.example/o/r.git (push)\n";
    deps.run = [&](const Context&, const ProcessOptions&) -> Result<ProcessResult> {
        return ProcessResult{.exitCode = 0, .out = output, .err = ""};
    };
    auto found = DetectCurrentRepository(deps);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->Owner + "/" + found->Repo, "o/r");
}

// Random and mutated inputs must only ever produce answers or errors.
TEST(DiscoveryParsers, SurviveRandomAndMutatedInput) {
    const std::vector<std::string> seeds{
        std::string(kTeaLogins),
        "✓ Logged in to code.example account alice (keyring)\n",
        "Username: dave\n✓ Logged in to x as carol (y)\n",
        "https://user:pw@host.example:8443/a/b.git",
        "  [::1]:80/path ",
    };
    std::mt19937 rng(20240601);
    auto mutate = [&](std::string s) {
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 4) {
                case 0:
                    s.insert(pos, 1, static_cast<char>(rng()));
                    break;
                case 1:
                    if (pos < s.size()) {
                        s.erase(pos, 1 + rng() % 4);
                    }
                    break;
                case 2:
                    s.insert(pos, std::string(1 + rng() % 5000, "\0:/-[{\n\xc3"[rng() % 8]));
                    break;
                default:
                    if (pos < s.size()) {
                        s[pos] = static_cast<char>(rng());
                    }
            }
        }
        return s;
    };
    for (int i = 0; i < 1500; ++i) {
        std::string input;
        if (i % 3 == 0) {
            input.resize(rng() % 300);
            for (auto& c : input) {
                c = static_cast<char>(rng());
            }
        } else {
            input = mutate(seeds[rng() % seeds.size()]);
        }
        (void)parseTeaLogins(input);
        (void)parseGHStatusUser(input);
        (void)parseGlabStatusUser(input);
        (void)NormalizeHost(input);
        (void)splitRepositoryPath(input);
        (void)cleanCLIHost(input);
        (void)decodeBase64URLRaw(input);
        (void)parseCredentialHelper(input, {.onPath = [](const std::string&) { return false; }});
    }
    SUCCEED();
}

}  // namespace
}  // namespace zil::config
