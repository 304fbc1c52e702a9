/*
 * Tests how an App is constructed, how it settles on a host, platform and repository, and how it
 * connects. Outside effects such as git, the network, credential stores and printers come in as
 * functions in a deps object: a test takes quietDeps(), replaces the hooks it cares about and
 * passes the result to makeApp or newApp. Command-line input travels through flags::Global(),
 * which is shared by the process and must be set before the call that reads it. Outcomes are read
 * back from the App's getters and its registry.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/fixture.hpp"

namespace zil::app {
namespace {

using testing::AppTest;
using testing::makeApp;
using testing::makeStore;
using testing::quietDeps;

detect::RemoteInfo remote(std::string name, std::string host, std::string owner, std::string repo) {
    return detect::RemoteInfo{
        .Name = std::move(name), .Host = std::move(host), .Owner = std::move(owner), .Repo = std::move(repo)};
}

// Either value can stand in for the other: a kind without a host gives that kind's public host,
// and a host the rules recognise gives its kind. A custom host needs the kind spelled out, and
// when both are given they are taken as they are.
TEST(ResolveExplicitPlatform, HostAndKindRules) {
    struct Case {
        std::string host, kind, wantHost, wantKind, wantErr;
    };
    const Case cases[] = {
        {"", "gitlab", "gitlab.com", "gitlab", ""},
        {"", "github", "github.com", "github", ""},
        {"", "gitea", "gitea.com", "gitea", ""},
        {"", "forgejo", "codeberg.org", "forgejo", ""},
        {"", "bitbucket", "bitbucket.org", "bitbucket", ""},
        {"", "svn", "", "", "unsupported platform: svn"},
        {"", "", "", "", "host or platform is required"},
        {"gitlab.example.org", "", "gitlab.example.org", "gitlab", ""},
        {"git.corp.internal", "", "", "", "platform is required for custom host git.corp.internal"},
        {"git.corp.internal", "anything", "git.corp.internal", "anything", ""},  // not checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + "|" + c.kind);
        auto r = resolveExplicitPlatform(c.host, c.kind);
        // Refused rows leave wantHost and wantKind unused, as there is no pair to read.
        if (!c.wantErr.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.wantErr);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->first, c.wantHost);
        EXPECT_EQ(r->second, c.wantKind);
    }
}

// Adds nothing to AppTest; it only gives these tests a suite name of their own.
class DetectPlatformTest : public AppTest {};

TEST_F(DetectPlatformTest, Branches) {
    struct Case {
        std::string name;
        std::vector<detect::RemoteInfo> remotes;
        bool inRepo = false;  // detectCurrentRepository finds cur/rent
        flags::GlobalOptions opts;
        std::string wantHost, wantKind, wantOwner, wantRepo, wantDetected;
        // Whether an adapter exists afterwards. A row can end without an error and still be
        // unconnected, as when the kind of a host stays unknown outside a working copy.
        bool wantConnected = false;
        // Whether the network probe ran at all, not how often.
        bool wantProbe = false;
        // The default lets rows that succeed leave this field out.
        std::string wantErr = "";
    };
    auto opts = [](std::string host, std::string platform, std::string remoteName = "", std::string repo = "") {
        flags::GlobalOptions o;
        o.host = std::move(host);
        o.platform = std::move(platform);
        o.remote = std::move(remoteName);
        o.repo = std::move(repo);
        return o;
    };
    // Covers a plain owner and a nested one: in upstream the owner is "grp/sub" and the repository
    // "proj".
    const std::vector<detect::RemoteInfo> two = {remote("origin", "github.com", "gh-owner", "gh-repo"),
                                                 remote("upstream", "gitlab.example.org", "grp/sub", "proj")};
    // The only remote is not called origin and its host is unknown to the stubbed rules, so these
    // rows reach both the fallback to the first remote and the probe.
    const std::vector<detect::RemoteInfo> odd = {remote("mine", "forge.unknown.test", "o", "r")};
    const Case cases[] = {
        {"outside, no flags", {}, false, opts("", ""), "", "", "", "", "", false, false},
        {"outside, --platform gitlab", {}, false, opts("", "gitlab"), "gitlab.com", "gitlab", "", "", "", true, false},
        {"outside, unknown --host",
         {},
         false,
         opts("https://git.corp.internal/", ""),
         "git.corp.internal",
         "",
         "",
         "",
         "",
         false,
         false},
        // Outside a working copy --repo names the repository; with no stored login the host is
        // the public GitHub host.
        {"outside, --repo", {}, true, opts("", "", "", "x/y"), "github.com", "github", "x", "y", "x/y", true, false},
        {"outside, --repo with --host",
         {},
         false,
         opts("gitlab.example.org", "", "", "x/y"),
         "gitlab.example.org",
         "gitlab",
         "x",
         "y",
         "x/y",
         true,
         false},
        {"origin by default", two, true, opts("", ""), "github.com", "github", "gh-owner", "gh-repo",
         "gh-owner/gh-repo", true, false},
        {"--remote upstream", two, false, opts("", "", "upstream"), "gitlab.example.org", "gitlab", "grp/sub", "proj",
         "grp/sub/proj", true, false},
        // A remote or repository the user names must exist and be one: nothing falls back.
        {"missing --remote is refused", odd, false, opts("", "", "nope"), "", "", "", "", "", false, false,
         "no git remote named \"nope\""},
        {"missing --remote outside a working copy", {}, false, opts("", "", "origin"), "", "", "", "", "", false, false,
         "no git remote named \"origin\""},
        {"missing --remote that looks like a repository", two, false, opts("", "", "o/r"), "", "", "", "", "", false,
         false, "no git remote named \"o/r\"; use --repo OWNER/REPO for a repository"},
        {"three-segment --repo refused", two, true, opts("", "", "", "g/s/r"), "", "", "", "", "", false,
         false, "invalid --repo value \"g/s/r\": expected OWNER/REPO"},
        {"nested group --repo on GitLab", two, false, opts("", "", "upstream", "g/s/r"), "gitlab.example.org",
         "gitlab", "g/s", "r", "g/s/r", true, false},
        {"empty segment in a nested --repo refused", two, false, opts("", "", "upstream", "g//r"), "", "", "", "",
         "", false, false, "invalid --repo value \"g//r\": owner name cannot be empty"},
        {"empty owner in --repo refused", two, true, opts("", "", "", "/r"), "", "", "", "", "", false,
         false, "invalid --repo value \"/r\": owner name cannot be empty"},
        {"dot-dot in --repo refused", two, true, opts("", "", "", "../user"), "", "", "", "", "", false,
         false, "invalid --repo value \"../user\": owner name \"..\" is not allowed"},
        {"the configured default remote falls back to the first", odd, false, opts("", ""), "forge.unknown.test",
         "unknown", "o", "r", "o/r", true, true},
        {"two-segment --repo wins", two, false, opts("", "", "", "x/y/"), "github.com", "github", "x", "y", "x/y", true,
         false},
        {"--platform in repo: no probing, remote host", odd, false, opts("", "gitea"), "forge.unknown.test", "gitea",
         "o", "r", "o/r", true, false},
        {"--host known to the rules", odd, false, opts("gitlab.example.org", ""), "gitlab.example.org", "gitlab", "o",
         "r", "o/r", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole options object, so no flag of the previous row survives.
        flags::Global() = c.opts;
        auto deps = quietDeps();
        // Shared ownership lets every copy of the hook count into the one number that the test
        // reads.
        auto probed = std::make_shared<int>(0);
        auto remotes = c.remotes;
        deps.parseRemotes = [remotes](Duration timeout) -> Result<std::vector<detect::RemoteInfo>> {
            // The check sits inside the hook, so it pins the timeout that the App passes when it
            // reads the git remotes.
            EXPECT_EQ(timeout, std::chrono::seconds(10));
            return remotes;
        };
        if (c.inRepo) {
            deps.detectCurrentRepository = []() -> Result<config::CurrentRepository> {
                return config::CurrentRepository{.Owner = "cur", .Repo = "rent", .AuthType = "zil-file"};
            };
        }
        // Stands in for the host rules and knows two hosts. "unknown" is the answer that makes
        // detection go on to the probe, unless --platform has already settled the kind.
        deps.resolvePlatformForHost = [](const config::AuthConfig*, const config::Config*, std::string_view host) {
            if (host == "github.com") {
                return std::string("github");
            }
            if (host == "gitlab.example.org") {
                return std::string("gitlab");
            }
            return std::string("unknown");
        };
        // The probe finds nothing either. The App still connects, with "unknown" as its kind,
        // which the row with the fallback remote expects.
        deps.detectPlatform = [probed](const detect::RemoteInfo&, const config::Config&, Duration timeout) {
            EXPECT_EQ(timeout, std::chrono::seconds(5));
            ++*probed;
            return std::string("unknown");
        };
        // A token is always found and always accepted, so whether a row connects depends on the
        // host and kind alone.
        deps.resolveEnvironmentToken = [](std::string_view) { return Secret("fake-env-token"); };
        deps.validatePlatformCredential = [](const Context&, std::string_view, std::string_view, std::string_view,
                                             const Secret&) -> Result<std::string> { return std::string("someone"); };
        // Every host of the table is configured for its kind, so the environment's token may go there.
        config::Config cfg;
        // forge.unknown.test is listed twice because one row ends with the kind "unknown" and
        // another with "gitea".
        cfg.Platforms = {{.Host = "gitlab.example.org", .Type = "gitlab"},
                         {.Host = "forge.unknown.test", .Type = "unknown"},
                         {.Host = "forge.unknown.test", .Type = "gitea"}};
        auto app = makeApp(deps, nullptr, cfg);
        Error err = app->DetectPlatform();
        // Refused rows go through the same checks below: after an error, the host, owner,
        // repository and adapter must all be empty.
        EXPECT_EQ(err ? err.text() : "", c.wantErr);
        EXPECT_EQ(app->GetHost(), c.wantHost);
        EXPECT_EQ(app->GetPlatform(), c.wantKind);
        EXPECT_EQ(app->GetOwner(), c.wantOwner);
        EXPECT_EQ(app->GetRepo(), c.wantRepo);
        EXPECT_EQ(app->GetDetectedRepo(), c.wantDetected);
        EXPECT_EQ(app->GetAdapter() != nullptr, c.wantConnected);
        EXPECT_EQ(*probed > 0, c.wantProbe);
        if (c.wantConnected) {
            // Connecting also registers the adapter. It becomes the default host's entry, and the
            // registry and the App must hold the same object.
            EXPECT_EQ(app->GetRegistry().DefaultHost(), c.wantHost);
            EXPECT_EQ(app->GetRegistry().Get(c.wantHost), app->GetAdapter());
        }
    }
}

TEST_F(DetectPlatformTest, BuiltinPinAndNoOpWhenConnected) {
    auto deps = quietDeps();
    deps.detectCurrentRepository = []() -> Result<config::CurrentRepository> {
        return config::CurrentRepository{.Owner = "mirror-owner", .Repo = "tool", .AuthType = "zil-file"};
    };
    // The pin is looked up by the OWNER/REPO of the current repository. It supplies the host
    // pinned.example and the owner pin-user, while the repository name stays "tool".
    deps.lookupBuiltinPin = [](std::string_view key) -> std::optional<config::BuiltinRepoPin> {
        if (key == "mirror-owner/tool") {
            return config::BuiltinRepoPin{"mirror-owner/tool", "pinned.example", "pin-user", "zil-file"};
        }
        return std::nullopt;
    };
    auto app = makeApp(deps);
    // An Error converts to true when it holds a failure, so EXPECT_FALSE here means that detection
    // succeeded.
    EXPECT_FALSE(app->DetectPlatform());
    EXPECT_EQ(app->GetHost(), "pinned.example");
    EXPECT_EQ(app->GetOwner(), "pin-user");
    EXPECT_EQ(app->GetRepo(), "tool");
    EXPECT_EQ(app->GetDetectedAuthType(), "zil-file");

    // Connected already: detection does not run again.
    auto calls = std::make_shared<int>(0);
    auto deps2 = quietDeps();
    // Counts its calls and fails as well, so a second detection would show up in the count.
    deps2.detectCurrentRepository = [calls]() -> Result<config::CurrentRepository> {
        ++*calls;
        return NewError("x");
    };
    auto connected = makeApp(deps2);
    connected->SetHost("h.example");
    // Setting an adapter by hand is enough to make the App count as connected, without credentials
    // or a factory call.
    connected->SetAdapter(std::make_shared<service::MockPlatform>());
    EXPECT_FALSE(connected->DetectPlatform());
    EXPECT_EQ(*calls, 0);
}

// Goes through Connect() one obstacle at a time: no host or kind, then no credential, then
// success, and at last a forced reconnect.
TEST_F(DetectPlatformTest, ConnectAndReconnect) {
    auto deps = quietDeps();
    auto app = makeApp(deps);
    Error err = app->Connect();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "host and platform are required to connect");

    // The scheme and the trailing slash are dropped: the message below names just git.example.com.
    flags::Global().host = "https://git.example.com/";
    flags::Global().platform = "gitea";
    err = app->Connect();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(),
              "not authenticated with git.example.com. Use 'zil auth login --host git.example.com' or ensure your git "
              "credentials are set up");

    auto counter = std::make_shared<int>(0);
    deps.resolveEnvironmentToken = [](std::string_view) { return Secret("fake-token"); };
    deps.validatePlatformCredential = [](const Context&, std::string_view, std::string_view, std::string_view,
                                         const Secret&) -> Result<std::string> { return std::string("me"); };
    // Takes a copy of the default factory before replacing it. The new hook counts and then
    // delegates to that copy; calling through deps instead would make it call itself.
    auto inner = deps.newPlatformAdapter;
    deps.newPlatformAdapter = [inner, counter](std::string_view k, std::string_view h, std::string_view a,
                                               const Secret& t, std::string_view acc) {
        ++*counter;
        return inner(k, h, a, t, acc);
    };
    config::Config cfg;
    cfg.Platforms = {{.Host = "git.example.com", .Type = "gitea"}};  // the environment's token may go there
    // The host and platform flags set above are still in force for this second App.
    auto app2 = makeApp(deps, nullptr, cfg);
    ASSERT_FALSE(app2->Connect());
    auto first = app2->GetAdapter();
    ASSERT_TRUE(first);
    EXPECT_FALSE(app2->Connect());  // no-op once connected
    EXPECT_EQ(*counter, 1);
    // Unlike Connect(), this builds a new adapter although one is present, so the count goes to 2,
    // and the registry must follow to the new object.
    ASSERT_FALSE(app2->Reconnect());
    EXPECT_EQ(*counter, 2);
    EXPECT_NE(app2->GetAdapter(), first);
    EXPECT_EQ(app2->GetRegistry().Get("git.example.com"), app2->GetAdapter());
}

class NewAppTest : public AppTest {};

// Records the format and colour it was asked for.
struct PrinterSpy {
    std::shared_ptr<std::string> format = std::make_shared<std::string>("<none>");
    auto fn() const {
        // Captures a copy of the pointer rather than the spy itself, so the hook writes to the
        // string that the test reads.
        return [format = format](std::string_view f, std::ostream& out, bool color) {
            *format = std::string(f);
            return output::NewPrinter(f, out, color);
        };
    }
};

TEST_F(NewAppTest, ConstructionSteps) {
    struct Case {
        std::string name;
        bool forTUI;
        bool configFails;
        bool authFails;
        std::string outputFlag;
        std::string wantErr, wantFormat;
        bool wantAuth;
        std::string wantLoader;
    };
    // The output flag wins over the configuration: "json" is used as given, while an empty flag
    // falls back to the configured "yaml". An unreadable credential store leaves GetAuth() null
    // but construction goes on. A broken config stops it before any store is tried, so wantLoader
    // is empty there.
    const Case cases[] = {
        {"cli loads auth with keyring", false, false, false, "json", "", "json", true, "keyring"},
        {"tui loads auth without keyring", true, false, false, "", "", "yaml", true, "plain"},
        {"auth failure is not fatal", false, false, true, "table", "", "table", false, "keyring"},
        {"config failure is fatal", false, true, false, "table", "failed to load config: bad yaml", "<none>", false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flags::Global() = {};
        flags::Global().output = c.outputFlag;
        // Marks the flag as given only when the row has a value; otherwise the configured default
        // would not be used.
        flags::Global().outputSet = !c.outputFlag.empty();
        auto deps = quietDeps();
        auto loader = std::make_shared<std::string>();
        deps.loadConfig = [&c]() -> Result<config::Config> {
            if (c.configFails) {
                return NewError("bad yaml");
            }
            config::Config cfg;
            cfg.Defaults.Output = "yaml";
            return cfg;
        };
        // Builds a loader that notes its tag before it can fail, so the row with the unreadable
        // store still shows which of the two was asked.
        auto store = [&c](std::string tag, std::shared_ptr<std::string> seen) {
            return [&c, tag, seen]() -> Result<config::AuthConfig> {
                *seen = tag;
                if (c.authFails) {
                    return NewError("unreadable");
                }
                return *makeStore({{"h.example", {"u", "fake"}}});
            };
        };
        deps.loadAuth = store("keyring", loader);
        deps.loadAuthWithoutKeyring = store("plain", loader);
        PrinterSpy spy;
        deps.newPrinter = spy.fn();
        // The null config is what makes newApp call loadConfig.
        auto app = newApp(Context::Background(), nullptr, c.forTUI, deps);
        if (!c.wantErr.empty()) {
            ASSERT_FALSE(app);
            EXPECT_EQ(app.error().text(), c.wantErr);
            continue;
        }
        ASSERT_TRUE(app) << app.error().text();
        EXPECT_EQ(*spy.format, c.wantFormat);
        EXPECT_EQ((*app)->GetAuth() != nullptr, c.wantAuth);
        EXPECT_EQ(*loader, c.wantLoader);
        // Construction alone neither detects nor connects, so host and adapter are still empty.
        EXPECT_EQ((*app)->GetHost(), "");
        EXPECT_EQ((*app)->GetAdapter(), nullptr);
    }
}

TEST_F(NewAppTest, GivenConfigIsNotLoadedAndBadLogFileFails) {
    auto deps = quietDeps();
    // Loading would fail, so a successful newApp proves that the given config was used instead.
    deps.loadConfig = []() -> Result<config::Config> { return NewError("must not load"); };
    config::Config cfg;
    cfg.Defaults.Remote = "upstream";
    auto app = newApp(Context::Background(), &cfg, false, deps);
    ASSERT_TRUE(app) << app.error().text();
    EXPECT_EQ((*app)->GetConfig().Defaults.Remote, "upstream");

    // The directory does not exist, so the log file cannot be opened.
    flags::Global().logFile = "/nonexistent-dir-zil-test/x.log";
    auto bad = newApp(Context::Background(), &cfg, false, deps);
    ASSERT_FALSE(bad);
    // Searching from position 0 makes this a test for the prefix. The system's own reason that
    // follows it is left out of the comparison.
    EXPECT_EQ(bad.error().text().rfind("failed to open log file: ", 0), 0u) << bad.error().text();
    // The flags must be cleared before the next newApp, or it would try the same log file again.
    flags::Global() = {};
    // Put the process logger back on standard error for the tests that follow.
    ASSERT_TRUE(newApp(Context::Background(), &cfg, false, deps));
}

}  // namespace
}  // namespace zil::app
