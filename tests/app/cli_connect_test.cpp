/*
 * Tests what the command line does when a connection or a valid credential is lacking.
 * EnsureConnected tries detection first and then asks for a host and, if needed, a platform;
 * runAppCommandWithAuthRecovery reacts to an authentication failure by syncing credentials and
 * running the action once more. The classifier that tells such failures from others is tested by
 * itself. Prompts, stores and the sync are hooks that record how they were called, so each table
 * row checks the questions and counts as well as the final error.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/fixture.hpp"
#include "errors/zil_error.hpp"
#include "models/domain_errors.hpp"

namespace zil::app {
namespace {

using testing::AppTest;
using testing::makeApp;
using testing::makeStore;
using testing::quietDeps;

class EnsureConnectedTest : public AppTest {};

TEST_F(EnsureConnectedTest, AsksForHostAndKindAndWritesThemBack) {
    struct Case {
        std::string name;
        std::shared_ptr<config::AuthConfig> plainStore;  // null: loading fails
        std::string kindForHost;                         // what the host rules say
        // An empty hostAnswer makes the prompt fail; an empty kindAnswer means that the second
        // prompt is not expected.
        std::string hostAnswer, kindAnswer;
        std::vector<std::string> wantPrompts;
        // Checked only when it is not empty, so rows that never reach the host prompt leave it
        // blank.
        std::vector<std::string> wantHostOptions;
        std::string wantErr, wantHost, wantKind;
    };
    const Case cases[] = {
        {"known kind: one prompt",
         makeStore({{"z.example", {"a", "t-1"}}, {"bob@a.example", {"bob", "t-2"}}, {"a.example", {"x", "t-3"}}}),
         "gitlab",
         "z.example",
         "",
         {"Select host:"},
         {"a.example", "z.example"},
         "",
         "z.example",
         "gitlab"},
        {"unknown kind: second prompt",
         makeStore({{"me@own.example", {"me", "t-1"}}}),
         "unknown",
         "own.example",
         "forgejo",
         {"Select host:", "Unknown platform for host own.example. Select platform type:"},
         {"own.example"},
         "",
         "own.example",
         "forgejo"},
        {"no hosts",
         makeStore({}),
         "github",
         "",
         "",
         {},
         {},
         "no authenticated hosts found. Use 'zil auth login' to authenticate first",
         "",
         ""},
        {"store unreadable", nullptr, "github", "", "", {}, {}, "failed to load auth config: broken", "", ""},
        {"prompt fails",
         makeStore({{"h.example", {"a", "t"}}}),
         "github",
         "",
         "",
         {"Select host:"},
         {"h.example"},
         "failed to select host: prompt requires an interactive terminal",
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flags::Global() = {};
        auto deps = quietDeps();
        auto plain = c.plainStore;
        deps.loadAuthWithoutKeyring = [plain]() -> Result<config::AuthConfig> {
            if (!plain) {
                return NewError("broken");
            }
            return *plain;
        };
        deps.loadAuth = deps.loadAuthWithoutKeyring;  // the same store, keyring or not
        auto kind = c.kindForHost;
        deps.resolvePlatformForHost = [kind](const config::AuthConfig*, const config::Config*, std::string_view) {
            return kind;
        };
        // The hook captures by value, so it gets copies of these pointers and fills the same
        // vectors that the test reads afterwards.
        auto prompts = std::make_shared<std::vector<std::string>>();
        auto hostOptions = std::make_shared<std::vector<std::string>>();
        auto hostAnswer = c.hostAnswer;
        auto kindAnswer = c.kindAnswer;
        deps.selectOption = [=](std::string_view msg, const std::vector<std::string>& options) -> Result<std::string> {
            prompts->push_back(std::string(msg));
            // The message tells the two prompts apart; anything other than the host question is
            // answered as the platform question.
            if (msg == "Select host:") {
                *hostOptions = options;
                // No answer plays a session without a terminal, where the prompt itself returns an
                // error.
                if (hostAnswer.empty()) {
                    return NewError("prompt requires an interactive terminal");
                }
                return hostAnswer;
            }
            // The platform prompt must offer these five kinds in exactly this order.
            EXPECT_EQ(options, (std::vector<std::string>{"github", "gitlab", "gitea", "forgejo", "bitbucket"}));
            return kindAnswer;
        };
        // A token is always available and accepted, so the connection succeeds as soon as host and
        // kind are known.
        deps.resolveEnvironmentToken = [](std::string_view) { return Secret("fake-env"); };
        deps.validatePlatformCredential = [](const Context&, std::string_view, std::string_view, std::string_view,
                                             const Secret&) -> Result<std::string> { return std::string("me"); };
        auto app = makeApp(deps);
        Error err = EnsureConnected(*app);
        // Compared before the error is looked at, so rows that fail also verify what the user was
        // asked.
        EXPECT_EQ(*prompts, c.wantPrompts);
        if (!c.wantHostOptions.empty()) {
            EXPECT_EQ(*hostOptions, c.wantHostOptions);
        }
        if (!c.wantErr.empty()) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err.text(), c.wantErr);
            continue;
        }
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(app->GetHost(), c.wantHost);
        EXPECT_EQ(app->GetPlatform(), c.wantKind);
        // The answers have to reach the global flags as well as the App, so that later code
        // reading either one sees the same host and kind.
        EXPECT_EQ(flags::Global().host, c.wantHost);
        EXPECT_EQ(flags::Global().platform, c.wantKind);
        EXPECT_TRUE(app->GetAdapter());
    }
}

TEST_F(EnsureConnectedTest, DetectionErrorAndFailedConnection) {
    // Detection found host and kind but no credential: its error is returned.
    flags::Global().platform = "github";
    auto app = makeApp(quietDeps());
    Error err = EnsureConnected(*app);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(),
              "not authenticated with github.com. Use 'zil auth login --host github.com' or ensure your git "
              "credentials are set up");

    // Already connected: nothing is asked.
    auto connected = makeApp(quietDeps());
    connected->SetHost("h.example");
    connected->SetPlatform("github");
    connected->SetAdapter(std::make_shared<service::MockPlatform>());
    EXPECT_FALSE(EnsureConnected(*connected));
}

TEST(IsCLIAuthRecoveryError, Cases) {
    struct Case {
        std::string name;
        Error err;
        bool want;
    };
    // Typed errors count by their kind, even through a wrapper; others are judged by their text,
    // whatever its case. A 401 counts where it stands as a status, as in "GET /user: 401", but not
    // in port 47401, in "#401" or in 14012.
    const Case cases[] = {
        {"null", Error(), false},
        {"domain auth error, wrapped", Wrapf("listing: %w", models::AuthError("h", "token expired")), true},
        {"ZILError of kind auth", errors::ErrMultipleAccounts("h"), true},
        {"ZILError of other kind", Error(errors::ZILError(errors::ErrorTypeGeneral, "boom")), false},
        {"invalid credentials text", NewError("invalid username, password or token"), true},
        {"not authenticated text", NewError("not authenticated with h"), true},
        {"mixed case authentication failed", NewError("Authentication Failed for repo"), true},
        {"unauthorized", NewError("HTTP UNAUTHORIZED"), true},
        {"bad credentials", NewError("Bad credentials"), true},
        {"401", NewError("GET /user: 401"), true},
        {"401 with its reason", NewError("request failed with status 401 Unauthorized"), true},
        // 401 inside a port, a path or a number is no status code
        {"port ending in 401", NewError("GET https://127.0.0.1:47401/x: 409 Conflict"), false},
        {"port 401", NewError("dial tcp 127.0.0.1:401: connection refused"), false},
        {"number 401 in a path", NewError("GET /repos/o/r/pulls/401: 404 Not Found"), false},
        {"issue reference", NewError("issue #401 is locked"), false},
        {"longer number", NewError("pipeline 14012 not found"), false},
        {"not found", NewError("GET /repos/x: 404 Not Found"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCLIAuthRecoveryError(c.err), c.want);
    }
}

class RecoveryTest : public AppTest {};

// Follows a failing action through recovery: run, sync the host, build a new App, run again. There
// is one retry at most, and when recovery does not help the first error leads the message.
TEST_F(RecoveryTest, RetriesOnceAfterSync) {
    struct Case {
        std::string name;
        // Holds one entry for each expected run. An extra run would read past the end, and at()
        // would then throw and fail the test.
        std::vector<std::string> actionErrors;  // per run; "" = success
        std::string appHost, hostFlag;
        std::string syncErr;  // "" = sync succeeds
        int wantRuns, wantSyncs, wantApps;
        std::string wantErr;
    };
    // In "retry succeeds", the first run gives "bad credentials", h.example is synced and the
    // second run returns no error: 2 runs, 1 sync, 2 Apps. A 404 starts no sync, and neither does
    // a 401 when neither the App nor the flag names a host.
    const Case cases[] = {
        {"success", {""}, "h", "", "", 1, 0, 1, ""},
        {"other failure", {"404 Not Found"}, "h", "", "", 1, 0, 1, "404 Not Found"},
        {"401 without host", {"request failed: 401"}, "", "", "", 1, 0, 1, "request failed: 401"},
        {"retry succeeds", {"bad credentials", ""}, "h.example", "", "", 2, 1, 2, ""},
        {"host from flag", {"bad credentials", ""}, "", "flag.example", "", 2, 1, 2, ""},
        {"sync fails",
         {"bad credentials"},
         "h.example",
         "",
         "git credential sync is not available",
         1,
         1,
         1,
         "bad credentials; automatic auth sync failed for h.example: git credential sync is not available"},
        {"retry fails",
         {"401 first", "401 second"},
         "h.example",
         "",
         "",
         2,
         1,
         2,
         "401 first; automatic auth sync completed for h.example but retry failed: 401 second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flags::Global() = {};
        flags::Global().host = c.hostFlag;
        // The sync hook checks that this account and the repository below reach it unchanged.
        flags::Global().account = "acct";
        flags::Global().repo = "o/r";
        int runs = 0, syncs = 0, apps = 0;
        RecoveryDeps deps;
        // Called again for the retry, so the second run works on an App of its own rather than the
        // one that failed.
        deps.newApp = [&](const Context&) -> Result<std::unique_ptr<App>> {
            ++apps;
            auto app = makeApp(quietDeps());
            app->SetHost(c.appHost);
            return app;
        };
        std::string syncedHost;
        deps.syncGitWithoutKeyring = [&](std::string_view host, std::string_view account,
                                         std::string_view repo) -> Error {
            ++syncs;
            syncedHost = std::string(host);
            EXPECT_EQ(account, "acct");
            EXPECT_EQ(repo, "o/r");
            // An empty syncErr becomes a null Error, which reports success.
            return c.syncErr.empty() ? Error() : NewError(c.syncErr);
        };
        std::vector<App*> seenApps;
        Error err = runAppCommandWithAuthRecovery(
            "pr list",
            [&](const Context& ctx, App& app) -> Error {
                // The action must get a context without a deadline, on the first run and on the
                // retry.
                EXPECT_FALSE(ctx.Deadline().has_value());
                seenApps.push_back(&app);
                // The count goes up after the lookup, so the first run reads entry 0 and the retry
                // entry 1.
                const auto& e = c.actionErrors.at(static_cast<size_t>(runs++));
                return e.empty() ? Error() : NewError(e);
            },
            deps);
        EXPECT_EQ(runs, c.wantRuns);
        EXPECT_EQ(syncs, c.wantSyncs);
        EXPECT_EQ(apps, c.wantApps);
        if (c.wantSyncs > 0) {
            // The host of the App comes first; the flag is used only when the App has none.
            EXPECT_EQ(syncedHost, c.appHost.empty() ? c.hostFlag : c.appHost);
        }
        // A null Error has an empty text, so rows that succeed can use the same comparison.
        EXPECT_EQ(err.text(), c.wantErr);
        if (c.wantErr.find("; automatic auth sync") != std::string::npos) {
            // The first failure stays reachable through the chain.
            EXPECT_EQ(err.cause().text(), c.actionErrors.front());
        }
    }
}

TEST_F(RecoveryTest, DefaultSyncIsUnavailableAndAppFailureIsReturned) {
    // No sync hook is set here, so the built-in one runs. It reports that syncing is not
    // available, and the action's 401 still leads the resulting message.
    RecoveryDeps deps;
    deps.newApp = [](const Context&) -> Result<std::unique_ptr<App>> {
        auto app = makeApp(quietDeps());
        app->SetHost("h.example");
        return app;
    };
    Error err = runAppCommandWithAuthRecovery(
        "issue list", [](const Context&, App&) { return NewError("401"); }, deps);
    EXPECT_EQ(err.text(), "401; automatic auth sync failed for h.example: git credential sync is not available");

    RecoveryDeps failing;
    // Without an App there is nothing to run the action on. The construction error comes back as
    // it is, with no word about a sync, and the action is never called.
    failing.newApp = [](const Context&) -> Result<std::unique_ptr<App>> {
        return NewError("failed to load config: bad");
    };
    int runs = 0;
    err = runAppCommandWithAuthRecovery(
        "issue list",
        [&](const Context&, App&) {
            ++runs;
            return Error();
        },
        failing);
    EXPECT_EQ(err.text(), "failed to load config: bad");
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace zil::app
