// The login flows and checks over real HTTPS against the sandbox forge: GitHub's device flow,
// Gitea's token creation and the token and password checks; plus the pure rules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "authflow/flows.hpp"
#include "executor/auth_login.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"

namespace zil::authflow {
namespace {

using testing::FakeForge;
using testing::TestCerts;

// The path follows the platform kind while the host is kept as given, so ghe.corp.example gets the
// same /settings/tokens as github.com. Two rows differ: about.gitea.com is turned into gitea.com,
// and sourcehut, which has no token page here, yields just the address of its host.
TEST(TokenGenerationURL, NamesTheUsersOwnInstance) {
    struct Case {
        std::string platform, host, url;
    };
    const Case cases[] = {
        {"github", "github.com", "https://github.com/settings/tokens"},
        {"github", "ghe.corp.example", "https://ghe.corp.example/settings/tokens"},
        {"gitlab", "gitlab.com", "https://gitlab.com/-/user_settings/personal_access_tokens"},
        {"gitlab", "git.corp.example", "https://git.corp.example/-/user_settings/personal_access_tokens"},
        {"gitea", "gitea.corp.example", "https://gitea.corp.example/user/settings/applications"},
        {"gitea", "about.gitea.com", "https://gitea.com/user/settings/applications"},
        {"forgejo", "codeberg.org", "https://codeberg.org/user/settings/applications"},
        {"bitbucket", "bitbucket.org", "https://bitbucket.org/account/settings/app-passwords"},
        {"sourcehut", "git.sr.ht", "https://git.sr.ht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform + " " + c.host);
        EXPECT_EQ(TokenGenerationURL(c.platform, c.host), c.url);
    }
}

TEST(ValidateTokenFormat, PublishedPrefixesAndLengths) {
    struct Case {
        std::string platform, token, error;
    };
    // An empty error means the token is accepted. The rows sit on both sides of each limit: 40 hex
    // digits pass in mixed case, 39 fail, and 40 characters ending in g fail; for Bitbucket 9
    // characters fail and 10 pass. Gitea takes any token that isn't empty.
    const Case cases[] = {
        {"github", "ghp_abc", ""},
        {"github", "github_pat_11AB", ""},
        {"github", "gho_x", ""},
        // classic 40-hex tokens, which older GitHub Enterprise Server hosts still issue
        {"github", "0123456789abcdef0123456789ABCDEF01234567", ""},
        {"github", "0123456789abcdef0123456789abcdef0123456", "invalid GitHub token format"},
        {"github", "0123456789abcdef0123456789abcdef0123456g", "invalid GitHub token format"},
        {"github", "glpat-abc",
         "invalid GitHub token format. Expected format: ghp_xxx, gho_xxx, ghu_xxx, github_pat_xxx, or a classic "
         "40-character hexadecimal token"},
        {"gitlab", "glpat-abc", ""},
        {"gitlab", "ghp_abc", "invalid GitLab token format. Expected format: glpat-xxx"},
        {"bitbucket", "123456789", "invalid Bitbucket app password format"},
        {"bitbucket", "1234567890", ""},
        {"gitea", "x", ""},
        {"gitea", "", "token is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform + " " + c.token);
        Error e = executor::validateTokenFormat(c.platform, c.token);
        // Only as many characters as the row gives are compared, so a row may hold just the start
        // of a long message. For an empty expectation both sides are empty whatever the error
        // says, which is why the next check is needed: an error must exist exactly when one is
        // expected.
        EXPECT_EQ(e.text().substr(0, c.error.size()), c.error);
        EXPECT_EQ(static_cast<bool>(e), !c.error.empty());
    }
}

// One forge for the suite; zil's HTTP client trusts its certificate through SSL_CERT_FILE.
class FlowsAgainstForge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The certificates come first because the forge is built from them, and the variable is
        // set before a client makes its first request. The password given to the forge is the one
        // the password tests log in with.
        certs_ = new TestCerts();
        setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        forge_ = new FakeForge(*certs_, {.extraArgs = {"--password", "alice=wonderland-pw"}});
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of creation, since the forge was constructed from the
        // certificates.
        delete forge_;
        delete certs_;
    }
    void SetUp() override {
        // The forge outlives each test, so its log and faults are cleared here;
        // GiteaPasswordExchange relies on this when it expects exactly one request in the log.
        forge_->ResetLog();
        forge_->ResetFaults();
    }
    // The port is part of the host string, and the flows are expected to carry it into the URLs
    // they build.
    static std::string host() { return "127.0.0.1:" + std::to_string(forge_->port()); }

    // Replaces the device flow's script through the forge's test route.
    void script(const std::string& json) {
        http::Client client;
        http::Request req;
        req.method = "POST";
        req.url = forge_->URL("/login/device/_script");
        req.body = json;
        auto r = client.Do(Context::Background(), req);
        // A fatal assertion returns from the function it stands in, so this helper has to return
        // void. A failure here ends the helper, not the test that called it.
        ASSERT_TRUE(r && r->statusCode == 204);
    }

    // A flow whose sleeps advance a fake clock instead of waiting.
    FlowDeps deps() {
        FlowDeps d;
        // The functions capture the fixture, so the returned value must not be used after the test
        // has ended.
        d.sleep = [this](Duration dur) {
            // Kept in whole seconds, the unit of the sleeps column in DeviceFlowOutcomes; a
            // fraction would be cut off.
            sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(dur).count());
            // Without this step the flow would never see its deadline pass, because nothing else
            // moves the clock.
            clock_ += dur;
        };
        d.now = [this] { return std::chrono::steady_clock::time_point(clock_); };
        d.out = &out_;
        // A fixed stamp makes the name of the created token predictable, so GiteaPasswordExchange
        // can compare the whole request body.
        d.utcStamp = [] { return std::string("20260101T120000Z"); };
        return d;
    }

    static TestCerts* certs_;
    static FakeForge* forge_;
    std::vector<int64_t> sleeps_;
    // Starts at zero for each test but runs on through the cases of one test. In
    // DeviceFlowOutcomes the earlier rows have already slept 56 seconds when the deadline row
    // begins, so a flow must count its expiry from the moment it starts.
    Duration clock_{0};
    std::ostringstream out_;
};
TestCerts* FlowsAgainstForge::certs_ = nullptr;
FakeForge* FlowsAgainstForge::forge_ = nullptr;

TEST_F(FlowsAgainstForge, DeviceFlowOutcomes) {
    struct Case {
        std::string name, script;
        std::string user, error;
        std::vector<int64_t> sleeps;
    };
    // The flow sleeps before each poll, so three pending answers and a success take four sleeps.
    // slow_down raises the interval for good: 2 becomes 2 + 5 = 7, and the next wait is 7 again.
    // With expires_in 12 and interval 5, the third sleep brings the elapsed time to 15 and the
    // code has expired. A refused device code fails before the first sleep, and a token that
    // GitHub rejects still costs one.
    const Case cases[] = {
        {"pending three times, then a token", R"({"outcomes":["authorization_pending","authorization_pending","authorization_pending","success"]})",
         "alice", "", {5, 5, 5, 5}},
        {"slow_down adds five seconds", R"({"code":{"interval":2},"outcomes":["slow_down","authorization_pending","success"]})",
         "alice", "", {2, 7, 7}},
        {"denied", R"({"outcomes":["authorization_pending","access_denied"]})", "",
         "GitHub OAuth login failed: authorization denied", {5, 5}},
        {"expired token", R"({"outcomes":["expired_token"]})", "", "GitHub OAuth login failed: device code expired", {5}},
        {"another code", R"({"outcomes":["incorrect_client_credentials"]})", "",
         "GitHub OAuth login failed: incorrect_client_credentials", {5}},
        {"the deadline passes", R"({"code":{"expires_in":12,"interval":5}})", "",
         "GitHub OAuth login failed: device code expired", {5, 5, 5}},
        {"device code refused", R"({"code_error":"unauthorized_client"})", "",
         "GitHub OAuth login failed: unauthorized_client: device flow refused", {}},
        {"token of nobody", R"({"outcomes":["success"],"access_token":"revoked-token"})", "",
         "failed to determine GitHub user after OAuth login: GitHub API returned 401 Unauthorized: Bad credentials", {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all rows, so the record of sleeps must be emptied before each
        // one.
        sleeps_.clear();
        script(c.script);
        auto got = AcquireGitHubOAuthSession(host(), deps());
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
        } else {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->User, c.user);
            EXPECT_EQ(got->Token, FakeForge::kAliceToken);
        }
        // Checked for failures too, so a flow that keeps polling after a final answer is caught.
        EXPECT_EQ(sleeps_, c.sleeps);
    }
    // The forge saw form posts with the client identifier and the device-code grant.
    bool sawGrant = false;
    // The log still holds the requests of every row, since it is cleared per test and not per row.
    // Each token request overwrites sawGrant, so the final value speaks for the last one. The body
    // is form-encoded, hence %3A where the grant type has a colon.
    for (const auto& e : forge_->Requests()) {
        if (e["path"] == "/login/oauth/access_token") {
            sawGrant = e["body"].get<std::string>().find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code") !=
                       std::string::npos;
        }
    }
    EXPECT_TRUE(sawGrant);
}

TEST_F(FlowsAgainstForge, DeviceFlowPrintsWhereToGo) {
    // A null verification_uri makes the flow fall back to /login/device on the host it was given,
    // while the complete URL is printed exactly as received. The script sets no one-time code, so
    // the one expected below is the forge's own.
    script(R"({"code":{"verification_uri":null,"verification_uri_complete":"https://x.example/login/device?code=ABCD"},"outcomes":["success"]})");
    auto got = AcquireGitHubOAuthSession(host(), deps());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(out_.str(), "GitHub OAuth login URL: https://" + host() + "/login/device\n"
                          "GitHub OAuth one-time code: ABCD-1234\n"
                          "GitHub OAuth direct URL: https://x.example/login/device?code=ABCD\n");
}

TEST_F(FlowsAgainstForge, AStalledServerEndsTheRequest) {
    // Holds back the reply to the device code request for longer than the limit set below.
    forge_->Fault(0, 1, "/login/device/code", 3000);
    auto d = deps();
    // This limit runs in real time. The fake clock can't end a stalled request, as it moves only
    // when the flow sleeps.
    d.requestTimeout = std::chrono::milliseconds(300);
    auto got = AcquireGitHubOAuthSession(host(), d);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("context deadline exceeded"), std::string::npos) << got.error().text();
}

TEST_F(FlowsAgainstForge, GiteaPasswordExchange) {
    auto token = ExchangePasswordForToken("gitea", host(), "alice", "wonderland-pw", deps());
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(*token, "fake-gitea-token-alice");
    // Taken before the refused attempt below, so the log must hold the one successful exchange and
    // nothing else.
    auto log = forge_->Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/v1/users/alice/tokens");
    EXPECT_EQ(log[0]["auth"], "basic");
    // The body is compared as text, so the order of the fields and the spacing count as well.
    EXPECT_EQ(log[0]["body"], R"({"name":"zil-20260101T120000Z","scopes":["all"]})");

    auto refused = ExchangePasswordForToken("forgejo", host(), "alice", "wrong-pw", deps());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid username, password or token");
    // Bitbucket gets no new token: user name and password are joined with a colon and that pair
    // serves as the credential.
    EXPECT_EQ(*ExchangePasswordForToken("bitbucket", host(), "alice", "pw", deps()), "alice:pw");
}

TEST_F(FlowsAgainstForge, TokenAndPasswordChecks) {
    executor::LoginDeps login;
    // The directories point to paths that don't exist, so the checks can't pick up the
    // configuration of whoever runs the tests.
    login.git.auth.dirs.getenv = [](const std::string& name) {
        return name == "ZIL_CONFIG_DIR" ? std::string("/nonexistent/zil-flows-test") : std::string();
    };
    login.git.auth.dirs.homeDir = []() -> Result<std::string> { return std::string("/nonexistent/home"); };
    struct Case {
        std::string name, platform, token;
        // Zero stands for no fault; the forge's own answer to the token then decides the result.
        int faultStatus;
        std::string error;
    };
    // The two fault rows use a valid token, so the status alone leads to the message: 403 is
    // reported as missing permissions and 500 as an unexpected status.
    const Case cases[] = {
        {"github token", "github", FakeForge::kAliceToken, 0, ""},
        {"github, bad token", "github", "not-a-token-at-all", 0, "invalid token: authentication failed\nSuggestion: Verify your GitHub token is valid and has not expired"},
        {"github, no scopes", "github", FakeForge::kAliceToken, 403, "Command: token validation\ntoken lacks required permissions"},
        {"github, server error", "github", FakeForge::kAliceToken, 500, "token validation failed: unexpected status code 500"},
        {"gitea token", "gitea", "fake-gitea-token-alice", 0, ""},
        {"gitea, bad token", "gitea", "nope-nope-nope", 0, "invalid token: authentication failed\nSuggestion: Verify your Gitea/Forgejo token"},
        {"unknown kind", "sourcehut", "whatever-token", 0, "platform sourcehut is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.faultStatus) {
            forge_->Fault(c.faultStatus, 1, "/user");
        }
        Error e = executor::validateTokenAPI(c.platform, host(), c.token, login);
        // The same prefix comparison as in ValidateTokenFormat, with the same need for the second
        // check.
        EXPECT_EQ(e.text().substr(0, c.error.size()), c.error);
        EXPECT_EQ(static_cast<bool>(e), !c.error.empty());
        // Drops a fault that the check may not have used up, so that it can't spill over into the
        // next row.
        forge_->ResetFaults();
    }
    // An Error converts to true when it holds a failure, so false means that the password was
    // accepted.
    EXPECT_FALSE(executor::validatePassword("gitea", host(), "alice", "wonderland-pw", login));
    EXPECT_EQ(executor::validatePassword("forgejo", host(), "alice", "bad", login).text().find(
                  "Command: password validation\ninvalid username or password\nSuggestion: Run 'zil auth login' to authenticate"),
              0u);
    EXPECT_EQ(executor::validatePassword("github", host(), "alice", "pw", login).text(),
              "username/password authentication for github is not supported");
}

// A stand-in glab: "auth login --web" succeeds, "auth status" names carol, "auth status -t" prints
// her token; every call is logged.
TEST(GitLabOAuth, RunsGlabThenReadsUserAndToken) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zil-glab-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, glab = dir + "/glab";
    {
        // The block closes the file before it is run. Otherwise the text could still sit in the
        // buffer, and Linux refuses to execute a file that is open for writing.
        std::ofstream script(glab);
        // The shell takes the first pattern that matches, so 'auth status -t' has to stand before
        // the shorter 'auth status'. The status line goes to standard error, so the user name must
        // be found there, while the token arrives on standard output.
        script << "#!/bin/sh\necho \"$*\" >> " << dir << "/calls\n"
               << "case \"$*\" in\n"
               << "  'auth login --web'*) exit 0 ;;\n"
               << "  'auth status -t'*) echo glpat-carolsWebLoginToken ;;\n"
               << "  'auth status'*) echo '  ✓ Logged in to git.corp.example as carol (keyring)' >&2 ;;\n"
               << "esac\n";
    }
    ::chmod(glab.c_str(), 0755);
    FlowDeps deps;
    // Only the program name is swapped, on a copy because the options are const. The arguments
    // stay as the flow built them, and the process really runs, so output and exit status take the
    // usual path.
    deps.discovery.run = [&](const Context& ctx, const ProcessOptions& opts) {
        ProcessOptions o = opts;
        if (o.argv[0] == "glab") {
            o.argv[0] = glab;
        }
        return RunProcess(ctx, o);
    };
    auto got = AcquireOAuth("gitlab", "git.corp.example", deps);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->User, "carol");
    EXPECT_EQ(got->Token, "glpat-carolsWebLoginToken");
    std::ifstream calls(dir + "/calls");
    std::stringstream all;
    all << calls.rdbuf();
    // Fixes the order of the calls as well as their words: login first, then the user, then the
    // token, each for the same host.
    EXPECT_EQ(all.str(), "auth login --web --hostname git.corp.example\nauth status --hostname git.corp.example\n"
                         "auth status -t --hostname git.corp.example\n");

    // glab refusing the login ends the flow with its exit status.
    {
        // Opening the file again empties it but keeps its mode, so the new script is executable
        // without another chmod.
        std::ofstream script(glab);
        script << "#!/bin/sh\nexit 3\n";
    }
    auto refused = AcquireOAuth("gitlab", "git.corp.example", deps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "GitLab OAuth login failed: exit status 3");
    EXPECT_EQ(AcquireOAuth("gitea", "x", deps).error().text(), "oauth is not supported for gitea");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zil::authflow
