// The menu loop driven through an injected line source (navigation, Back, Ctrl+C, Exit), the
// error classifiers, and the start-up sequence with its configuration fallback.
#include "tui/run.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "app/app.hpp"
#include "util/format.hpp"
#include "util/masked_input.hpp"

namespace zil::tui {
namespace {

// Counts occurrences that do not overlap. piece must not be empty: the search would then find the
// same place forever.
size_t count(const std::string& s, const std::string& piece) {
    size_t n = 0;
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

// Runs the menu loop on a fixed string of keys and keeps menu text, command output and errors in
// three separate streams. deps holds pointers to those members, so a Loop must not be moved or
// copied.
struct Loop {
    explicit Loop(std::string keys) {
        auto bytes = std::make_shared<std::string>(std::move(keys));
        deps.io.readByte = [bytes, pos = std::make_shared<size_t>(0)]() -> int {
            // After the last byte each further call gives -1 again. A script that runs out of keys
            // therefore meets the end of input in one menu after another and backs out until the
            // loop ends.
            return *pos < bytes->size() ? static_cast<unsigned char>((*bytes)[(*pos)++]) : -1;
        };
        deps.io.out = &menus;
        deps.io.terminal = false;
        deps.out = &out;
        deps.err = &err;
    }
    Error run() {
        app::App a(Context::Background(), config::Config{}, nullptr, nullptr);
        return Run(Context::Background(), a, deps);
    }
    std::ostringstream menus, out, err;
    RunDeps deps;
};

TEST(Run, NavigationBackAndExit) {
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> titles;  // menus shown, in order
    };
    // In the second case 2 and 1 open Work and Pull Requests, two zeros go back, and q quits. In
    // the third, \x03 is the byte Ctrl+C sends: the first leaves Advanced Auth, the second Account
    // & Auth, and the third ends the loop at the main menu. In the last, the end of input leaves
    // More and then the main menu.
    const Case cases[] = {
        {"exit item", "q\n", {"ZIL"}},
        {"down and back with 0", "2\n1\n0\n0\nq\n", {"ZIL", "Work", "Pull Requests", "Work", "ZIL"}},
        {"ctrl-c backs out, then quits",
         "5\n7\n\x03\x03\x03",
         {"ZIL", "Account & Auth", "Advanced Auth", "Account & Auth", "ZIL"}},
        {"end of input in a menu goes back", "6\n", {"ZIL", "More", "ZIL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l(c.keys);
        // An Error tests true when it holds a failure, so quitting by q, by Ctrl+C or by end of
        // input must all count as a normal end.
        EXPECT_FALSE(l.run());
        std::string shown = l.menus.str();
        size_t at = 0;
        for (const auto& title : c.titles) {
            // Each search starts behind the previous match, so the order counts and a title listed
            // twice must be found in two places.
            size_t next = shown.find(title + "\n", at);
            ASSERT_NE(next, std::string::npos) << "missing " << title << " after " << at << " in\n" << shown;
            at = next + title.size();
        }
        EXPECT_EQ(l.out.str(), "");
        EXPECT_EQ(l.err.str(), "");
    }
}

// An App that detects code.example (GitHub) from a fake remote and finds no credential anywhere.
app::appDeps offlineDeps(bool withRemote) {
    // Replaces the lookups of credentials, remotes and platform, so that the outcome does not hang
    // on the keyring, git setup or command line tools of the machine running the test.
    app::appDeps d;
    d.loadAuth = [] { return Result<config::AuthConfig>(config::AuthConfig{}); };
    d.loadAuthWithoutKeyring = d.loadAuth;
    d.detectCurrentRepository = [] { return Result<config::CurrentRepository>(NewError("no working copy")); };
    d.parseRemotes = [withRemote](Duration) {
        std::vector<detect::RemoteInfo> remotes;
        // The remote is the one difference between the two cases: with it there is a host but no
        // credential, without it there is no host to connect to.
        if (withRemote) {
            remotes.push_back({"origin", "code.example", "alice", "x", "https://code.example/alice/x.git", ""});
        }
        return Result<std::vector<detect::RemoteInfo>>(remotes);
    };
    d.resolvePlatformForHost = [](const config::AuthConfig*, const config::Config*, std::string_view) {
        return std::string("github");
    };
    d.fillGitCredential = [](const Context&, std::string_view, std::string_view, std::string_view) {
        return Result<gitcred::Credential>(NewError("no helper"));
    };
    d.resolveEnvironmentToken = [](std::string_view) { return Secret(); };
    // The generic lambda accepts any arguments, so one object fits callbacks with different
    // signatures.
    auto none = [](auto&&...) { return Result<std::string>(NewError("none")); };
    d.nativeAuth.getGHAuthTokenForHost = none;
    d.nativeAuth.getGlabAuthToken = none;
    d.nativeAuth.getGlabCurrentUser = none;
    d.nativeAuth.getTeaAuthToken = none;
    d.nativeAuth.getTeaAuthTokenForLogin = none;
    d.nativeAuth.getBitbucketTokenForHost = none;
    return d;
}

// An authentication failure reconnects exactly once; other failures never do. Both are reported
// and the same menu comes back.
TEST(Run, AuthenticationErrorsReconnectOnce) {
    for (bool withRemote : {true, false}) {
        SCOPED_TRACE(withRemote ? "not authenticated" : "nothing to connect to");
        // 2 opens Work, 1 opens Pull Requests and the second 1 runs its first item, which needs a
        // connection. After that the input ends and the loop backs out by itself.
        Loop l("2\n1\n1\n");
        int reconnects = 0;
        // The reconnect fails as well, but the output is expected to start with the error that
        // names the host, not with this text.
        l.deps.reconnect = [&reconnects](app::App&) {
            ++reconnects;
            return NewError("still not authenticated");
        };
        app::App a(Context::Background(), config::Config{}, nullptr, nullptr, offlineDeps(withRemote));
        // The failed command is reported inside the loop; it does not become the result of Run.
        EXPECT_FALSE(tui::Run(Context::Background(), a, l.deps));
        EXPECT_EQ(reconnects, withRemote ? 1 : 0);
        const std::string err = l.err.str();
        if (withRemote) {
            // rfind with position 0 can match only at the start, so this checks a prefix and
            // leaves the rest of the message open.
            EXPECT_EQ(err.rfind("\nError: not authenticated with code.example.", 0), 0u) << err;
            EXPECT_NE(err.find("\n\nTo sign in, choose Account & Auth > Add Account.\n\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err,
                      "\nError: no platform connection available. Set --host/--platform or authenticate first\n\n");
        }
        // Pull Requests follows a "Choice: " prompt once when it is opened from Work and once more
        // after the failure. A count of 1 would mean the loop had left the menu.
        EXPECT_EQ(count(l.menus.str(), "Choice: \nPull Requests\n"), 2u) << l.menus.str();
    }
}

TEST(Run, ClassifiesErrors) {
    // Interrupts are told by the error's type, also through a Wrapf with %w. An error that merely
    // reads "^C" is none.
    EXPECT_TRUE(isPromptInterrupt(MakeError<InterruptError>()));
    EXPECT_TRUE(isPromptInterrupt(Wrapf("x: %w", MakeError<EndOfInputError>())));
    EXPECT_FALSE(isPromptInterrupt(NewError("^C")));
    // Authentication errors are told by their text, and case matters: "403 forbidden" and
    // "unauthorized" match, while "Forbidden" and "Unauthorized" in the next list do not.
    for (const char* text : {"GET /user: 401 Bad credentials", "not authenticated", "token is empty", "403 forbidden",
                             "authentication failed for alice", "unauthorized"}) {
        EXPECT_TRUE(isAuthError(NewError(text))) << text;
    }
    for (const char* text : {"404 Not Found", "Forbidden", "Unauthorized", "no platform connection available"}) {
        EXPECT_FALSE(isAuthError(NewError(text))) << text;
    }
}

// Start-up dependencies that succeed without touching the real configuration. loadConfig is left
// for each test to set. run only notes in ran that the loop would have started; it captures this,
// so a Startup must stay in place.
struct Startup {
    tuiStartup deps;
    std::ostringstream err;
    bool ran = false;
    Startup() {
        deps.err = &err;
        deps.configDir = [] { return Result<std::string>(std::string("/home/u/.config/zil")); };
        deps.newForTUI = [](const Context& ctx, const config::Config* cfg) -> Result<std::unique_ptr<app::App>> {
            // Copies the configuration, so the App does not depend on cfg after this call; cfg
            // must not be null.
            return std::make_unique<app::App>(ctx, *cfg, nullptr, nullptr);
        };
        deps.run = [this](const Context&, app::App&) {
            ran = true;
            return Error();
        };
        deps.warn = [](std::string_view, const Error&) {};
        deps.verbose = [] { return false; };
    }
};

// A configuration that cannot be loaded does not stop the start: the loop runs on defaults, and
// the advice names the file as configDir plus "/config.yaml".
TEST(Startup, DamagedConfigurationFallsBackWithAdvice) {
    Startup s;
    s.deps.loadConfig = [] { return Result<config::Config>(NewError("yaml: line 3: bad indentation")); };
    EXPECT_FALSE(runStartup("explicit", s.deps));
    EXPECT_TRUE(s.ran);
    EXPECT_EQ(s.err.str(),
              "Warning: Failed to load config from /home/u/.config/zil/config.yaml: yaml: line 3: bad indentation\n"
              "Using default configuration instead.\n\n"
              "To fix this issue:\n"
              "  1. Run 'zil config set <key> <value>' to fix specific values\n"
              "  2. Or backup/delete the config file: /home/u/.config/zil/config.yaml\n\n"
              "Common issues:\n"
              "  - polish.show_colors should be 'true' or 'false', not 'auto'\n"
              "  - polish.show_progress should be 'true' or 'false'\n"
              "  - polish.cache_enabled should be 'true' or 'false'\n");
}

// Without an App there is nothing to run, so ran stays false. The wording tells the paths apart:
// "auto" passes the error on bare, "explicit" adds a prefix, and after a failed load the original
// configuration error is appended, so neither cause is lost.
TEST(Startup, ApplicationContextFailures) {
    struct Case {
        const char* mode;
        bool configFails;
        std::string want;
    };
    const Case cases[] = {
        {"auto", false, "failed to open log file: denied"},
        {"explicit", false, "failed to initialize app: failed to open log file: denied"},
        {"auto", true,
         "failed to initialize app with default config: failed to open log file: denied (original config error: bad)"},
    };
    for (const auto& c : cases) {
        Startup s;
        s.deps.loadConfig = [&c]() -> Result<config::Config> {
            if (c.configFails) {
                return NewError("bad");
            }
            return config::Config{};
        };
        // Fails for whatever configuration it gets, so falling back to the defaults does not help
        // in the third case.
        s.deps.newForTUI = [](const Context&, const config::Config*) -> Result<std::unique_ptr<app::App>> {
            return NewError("failed to open log file: denied");
        };
        Error err = runStartup(c.mode, s.deps);
        EXPECT_EQ(err.text(), c.want);
        EXPECT_FALSE(s.ran);
    }
}

TEST(Startup, DetectionFailureOnlyWarns) {
    Startup s;
    s.deps.loadConfig = [] { return Result<config::Config>(config::Config{}); };
    // Failing to detect a platform is milder than failing to build the App: it prints a warning,
    // and the loop still runs.
    s.deps.detectPlatform = [](app::App&) { return NewError("no remote"); };
    EXPECT_FALSE(runStartup("auto", s.deps));
    EXPECT_TRUE(s.ran);
    EXPECT_EQ(s.err.str(),
              "Warning: Failed to auto-detect platform for TUI startup: no remote\n"
              "The TUI will still start; commands may prompt for host/platform or require authentication later.\n\n");
}

}  // namespace
}  // namespace zil::tui
