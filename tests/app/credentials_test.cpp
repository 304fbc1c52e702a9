/*
 * Checks how a token for a forge host is found, from the single sources up to a connected adapter.
 * The app tests take quietDeps(), override the sources they need and hand the result to makeApp;
 * RecordingValidator plays the forge, and its asked list shows which secrets were tried and in
 * what order. The later tests call the native, git helper, environment and validation functions
 * directly, with lambdas in place of outside tools and the network. Some state is shared by the
 * whole process: environment variables, the global flags and the adapter registry, so a test that
 * changes them can affect those that run after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "adapter/factory.hpp"
#include "app/app.hpp"
#include "app/fixture.hpp"
#include "config/bitbucket_env.hpp"
#include "models/domain_errors.hpp"

namespace zil::app {
namespace {

using testing::AppTest;
using testing::makeApp;
using testing::makeStore;
using testing::quietDeps;
using testing::RecordingValidator;
using ::testing::Return;

// Every source holds a distinct fake secret, so the validator's log shows the order tried.
appDeps everySource(std::string_view selected) {
    auto d = quietDeps();
    // The user name becomes part of the secret, so asking this source for bob and then for nobody
    // leaves two distinct entries, s-native-bob and s-native, in the log.
    d.nativeAuth.getGHAuthTokenForHost = [](std::string_view, std::string_view user) -> Result<std::string> {
        return user.empty() ? std::string("s-native") : "s-native-" + std::string(user);
    };
    d.fillGitCredential = [](const Context&, std::string_view, std::string_view protocol,
                             std::string_view user) -> Result<gitcred::Credential> {
        // HTTPS fails here for every user, so an s-git entry can reach the validator only if the
        // resolver goes on to ask the helper again for plain HTTP.
        if (protocol != "http") {
            return NewError("https helper down");
        }
        return gitcred::Credential{"git-login", Secret(user.empty() ? "s-git" : "s-git-" + std::string(user))};
    };
    d.resolveEnvironmentToken = [](std::string_view) { return Secret("s-env"); };
    (void)selected;
    return d;
}

class ValidatedCredentialTest : public AppTest {};

// The expected order with a selected account is its configured token, then the native tool and git
// helper asked for that account, then the other stored entries, the environment, and last the
// native tool and git helper asked without a user. For bob this gives s-bob, s-native-bob,
// s-git-bob, s-alice, s-env, s-native, s-git. Bob's stored entry adds nothing because s-bob was
// already tried, and carol's adds nothing after s-alice.
TEST_F(ValidatedCredentialTest, CandidateOrderAndDeduplication) {
    // alice owns the default entry, bob and carol are further accounts; carol's token equals the
    // default entry's token, and the configured token equals bob's.
    auto store = makeStore({{"h.example", {"alice", "s-alice"}},
                            {"bob@h.example", {"bob", "s-bob"}},
                            {"carol@h.example", {"carol", "s-alice"}}});
    struct Case {
        std::string name, selected, configured;
        std::vector<std::string> want;
        // Set for an account the user named outright. Comparing the two bob rows shows its effect:
        // s-alice drops out and the rest of the order stays the same.
        bool onlySelected = false;
    };
    const Case cases[] = {
        // A token the forge refused once (alice's, also carol's and the default entry's) is not asked again.
        {"selected bob",
         "bob",
         "s-bob",
         {"s-bob", "s-native-bob", "s-git-bob", "s-alice", "s-env", "s-native", "s-git"}},
        {"nothing selected", "", "", {"s-alice", "s-bob", "s-env", "s-native", "s-git"}},
        // an account the user named is never exchanged for another stored one (alice's default entry
        // and carol's are not tried); what other sources hold counts only when the forge says it is
        // the named account's
        {"named bob", "bob", "s-bob", {"s-bob", "s-native-bob", "s-git-bob", "s-env", "s-native", "s-git"}, true},
        {"named dave, not stored", "dave", "", {"s-native-dave", "s-git-dave", "s-env", "s-native", "s-git"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto deps = everySource(c.selected);
        // With no table of valid secrets this validator accepts none of them, so the search runs
        // through to its last candidate and the log holds the full order.
        RecordingValidator v;
        deps.validatePlatformCredential = v.fn();
        auto app = makeApp(deps, store);
        app->SetHost("h.example");
        app->SetPlatform("github");
        auto r = app->resolveValidatedCredential(c.selected, Secret(c.configured), c.onlySelected);
        ASSERT_TRUE(r) << r.error().text();
        // Running out of candidates is not an error: the call succeeds with an empty secret and
        // gives back the selected account, so a caller has to test the secret and not just the
        // result.
        EXPECT_TRUE(r->secret.empty());
        EXPECT_EQ(r->account, c.selected);
        EXPECT_EQ(*v.asked, c.want);
    }
}

// Candidates are compared by secret here, not by the pair of account and secret. The default entry
// (no user, s-same) and dave's entry (dave, s-same) would count as two under the pair, yet must
// lead to one question and one rejected item.
TEST_F(ValidatedCredentialTest, DuplicateAccountAndSecretValidatedOnce) {
    // The default entry belongs to nobody and holds the same token as dave: the two candidates
    // differ in account, but once the forge refused the token it is not asked again (nor named
    // twice in the error); the configured token equal to dave's is tried once.
    auto store = makeStore({{"h.example", {"", "s-same"}}, {"dave@h.example", {"dave", "s-same"}}});
    RecordingValidator v;
    auto deps = quietDeps();
    deps.validatePlatformCredential = v.fn();
    auto app = makeApp(deps, store);
    app->SetHost("h.example");
    app->SetPlatform("github");
    auto none = app->resolveValidatedCredential("", Secret());
    ASSERT_TRUE(none);
    EXPECT_EQ(*v.asked, (std::vector<std::string>{"s-same"}));
    EXPECT_EQ(none->rejected.size(), 1u);

    // Emptying the log separates the two calls. The second one must ask about s-same again, which
    // shows that a refusal is remembered only within one resolveValidatedCredential call and not
    // by the app.
    v.asked->clear();
    ASSERT_TRUE(app->resolveValidatedCredential("dave", Secret("s-same")));
    EXPECT_EQ(*v.asked, (std::vector<std::string>{"s-same"}));
}

// Covers what happens once the forge accepts a token: whether its login must match the candidate's
// account, and which account name is returned. On github a token stored for bob that logs in as
// mallory is passed over, leaving an empty secret with account bob. On gitea the same token is
// taken and the account stays bob. The gitlab row accepts login BOB for bob and keeps the spelling
// that was selected.
TEST_F(ValidatedCredentialTest, AcceptanceAndStrictAccountRule) {
    struct Case {
        std::string name, kind, selected, configured;
        // A secret missing from this map is refused, so an empty wantSecret means that no
        // candidate was both valid and acceptable.
        std::map<std::string, std::string> valid;  // secret -> login
        // When true, the native tool holds a token for bob only. That token must be found after
        // the configured one is refused, before the search moves on to alice.
        bool ghForSelected;
        std::string wantSecret, wantAccount;
    };
    auto store = makeStore({{"h.example", {"alice", "s-alice"}}, {"bob@h.example", {"bob", "s-bob-revoked"}}});
    const Case cases[] = {
        {"revoked config, gh holds bob",
         "github",
         "bob",
         "s-bob-revoked",
         {{"s-gh-bob", "bob"}},
         true,
         "s-gh-bob",
         "bob"},
        {"only alice valid: not strict, account alice",
         "github",
         "bob",
         "s-bob-revoked",
         {{"s-alice", "alice"}},
         false,
         "s-alice",
         "alice"},
        {"strict mismatch skipped on github",
         "github",
         "bob",
         "s-bob-revoked",
         {{"s-bob-revoked", "mallory"}},
         false,
         "",
         "bob"},
        {"strict mismatch accepted on gitea",
         "gitea",
         "bob",
         "s-bob-revoked",
         {{"s-bob-revoked", "mallory"}},
         false,
         "s-bob-revoked",
         "bob"},
        {"case-insensitive match",
         "gitlab",
         "bob",
         "s-bob-revoked",
         {{"s-bob-revoked", "BOB"}},
         false,
         "s-bob-revoked",
         "bob"},
        {"empty account takes the login", "github", "", "", {{"s-env", "envuser"}}, false, "s-env", "envuser"},
        {"empty account on forgejo stays empty", "forgejo", "", "", {{"s-env", "envuser"}}, false, "s-env", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto deps = quietDeps();
        RecordingValidator v{c.valid};
        deps.validatePlatformCredential = v.fn();
        // The environment token is offered in every row but is valid only in the two "empty
        // account" rows. Elsewhere it is one more candidate that the forge would refuse.
        deps.resolveEnvironmentToken = [](std::string_view) { return Secret("s-env"); };
        if (c.ghForSelected) {
            deps.nativeAuth.getGHAuthTokenForHost = [](std::string_view, std::string_view u) -> Result<std::string> {
                if (u == "bob") {
                    return std::string("s-gh-bob");
                }
                return NewError("no token");
            };
        }
        // Only the store's own candidates and the environment matter here.
        auto onlyAliceBob = c.name.find("empty account") != std::string::npos ? makeStore({}) : store;
        auto app = makeApp(deps, onlyAliceBob, testing::configuredFor("h.example"));
        app->SetHost("h.example");
        app->SetPlatform(c.kind);
        auto r = app->resolveValidatedCredential(c.selected, Secret(c.configured));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(r->secret == Secret(c.wantSecret));
        EXPECT_EQ(r->account, c.wantAccount);
    }
}

class ConfiguredTokenTest : public AppTest {};

// Looks up a stored token without asking the forge. Entries are keyed "h" for the host's default
// and "b@h" for a further user. A named target wins, then the active account, then the default
// entry, then a sole user; two users with none of these to decide is an error. With entries a and
// b and b active the result is t-b, and without an active account it is t-a.
TEST_F(ConfiguredTokenTest, Rules) {
    struct Case {
        std::string name;
        std::shared_ptr<config::AuthConfig> store;
        std::string target;
        // An empty wantErr means success, which includes finding nothing. An unknown target gives
        // an empty token but keeps the name zed, and the default entry gives t-a with an empty
        // account although the entry names user a.
        std::string wantToken, wantAccount, wantErr;
    };
    const Case cases[] = {
        {"no store", nullptr, "", "", "", "no auth configuration available"},
        {"target configured", makeStore({{"h", {"a", "t-a"}}, {"b@h", {"b", "t-b"}}}), "b", "t-b", "b", ""},
        {"target unknown", makeStore({{"h", {"a", "t-a"}}}), "zed", "", "zed", ""},
        {"active account", makeStore({{"h", {"a", "t-a"}}, {"b@h", {"b", "t-b"}}}, {{"h", "b"}}), "", "t-b", "b", ""},
        {"default entry", makeStore({{"h", {"a", "t-a"}}, {"b@h", {"b", "t-b"}}}), "", "t-a", "", ""},
        {"only user", makeStore({{"b@h", {"b", "t-b"}}}), "", "t-b", "b", ""},
        {"two users, no default", makeStore({{"b@h", {"b", "t-b"}}, {"c@h", {"c", "t-c"}}}), "", "", "",
         "multiple accounts are configured for h. Use --account to choose one: b, c"},
        {"nothing for host", makeStore({{"other", {"a", "t-a"}}}), "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = makeApp(quietDeps(), c.store);
        app->SetHost("h");
        auto r = app->resolveConfiguredToken(c.target);
        if (!c.wantErr.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.wantErr);
            // Only the row with two users and no default may count as ambiguity; the missing store
            // must be a different kind of error. The row is picked by its name, so the two strings
            // have to stay equal.
            EXPECT_EQ(isConfigAmbiguityError(r.error()), c.name == "two users, no default");
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(r->secret == Secret(c.wantToken));
        EXPECT_EQ(r->account, c.wantAccount);
    }
}

class ConnectPlatformTest : public AppTest {};

// Runs connectPlatform and DetectPlatform from stored accounts to a finished adapter, in three
// separate setups that each build their own app.
TEST_F(ConnectPlatformTest, AmbiguityPinsLazyLoadAndAdapterFailure) {
    // Two accounts, no active one, no --account: the first user whose token validates is used.
    {
        auto deps = quietDeps();
        RecordingValidator v{{{"t-c", "carol"}}};
        deps.validatePlatformCredential = v.fn();
        auto accounts = std::make_shared<std::string>();
        // The original factory is copied before it is replaced. Calling deps.newPlatformAdapter
        // from inside the wrapper instead could end up calling the wrapper itself without end.
        auto inner = deps.newPlatformAdapter;
        deps.newPlatformAdapter = [inner, accounts](std::string_view k, std::string_view h, std::string_view a,
                                                    const Secret& t, std::string_view acc) {
            *accounts = std::string(acc);
            return inner(k, h, a, t, acc);
        };
        auto app = makeApp(deps, makeStore({{"b@h.example", {"b", "t-b"}}, {"c@h.example", {"c", "t-c"}}}));
        // The spaces, scheme and trailing slash are deliberate: the stored keys use plain
        // h.example, so the tokens are found only if the host is reduced to that form.
        app->SetHost(" https://h.example/ ");
        app->SetPlatform("github");
        // An empty account with two stored users is the case resolveConfiguredToken reports as
        // ambiguous, yet connecting has to succeed by trying the tokens in turn. t-b is refused
        // and t-c accepted, and the search stops there.
        Error err = app->connectPlatform("");
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(app->GetHost(), "h.example");
        // The adapter gets the stored user name c and not the login carol that the validator
        // returned. A login fills in the account only where the candidate has none.
        EXPECT_EQ(*accounts, "c");
        EXPECT_EQ(*v.asked, (std::vector<std::string>{"t-b", "t-c"}));
    }
    // A repository pin names the account; the store is loaded late.
    {
        auto deps = quietDeps();
        deps.loadAuth = []() -> Result<config::AuthConfig> {
            // The last argument pins repository o/r to account p on h.example. The repository
            // detected below has to produce the same o/r key for the pin to apply.
            return *makeStore({{"h.example", {"a", "t-a"}}, {"p@h.example", {"p", "t-p"}}}, {},
                              {{"o/r", config::RepoAuth{"h.example", "p", "zil-file"}}});
        };
        deps.detectCurrentRepository = []() -> Result<config::CurrentRepository> {
            return config::CurrentRepository{.Owner = "o", .Repo = "r"};
        };
        RecordingValidator v{{{"t-p", "p"}}};
        deps.validatePlatformCredential = v.fn();
        // SetHost and SetPlatform are not called in this setup, so the host and platform reach
        // DetectPlatform through the global flags, which must be filled in before it runs.
        flags::Global().host = "h.example";
        flags::Global().platform = "gitlab";
        auto app = makeApp(deps);
        ASSERT_FALSE(app->DetectPlatform());
        ASSERT_TRUE(app->GetAuth());
        ASSERT_TRUE(app->GetAdapter());
        // The default entry's t-a is never asked about, since the pin has already named p. Without
        // the pin, t-a would have been a candidate as well.
        EXPECT_EQ(*v.asked, (std::vector<std::string>{"t-p"}));
    }
    // Adapter creation failure.
    {
        auto deps = quietDeps();
        // The token has to be accepted, so that the error checked below can come only from
        // creating the adapter and not from the credential search.
        deps.validatePlatformCredential = RecordingValidator{{{"t-a", "a"}}}.fn();
        deps.newPlatformAdapter = [](std::string_view, std::string_view, std::string_view, const Secret&,
                                     std::string_view) -> Result<std::shared_ptr<service::Platform>> {
            return NewError("unsupported platform: svn");
        };
        auto app = makeApp(deps, makeStore({{"h.example", {"a", "t-a"}}}));
        app->SetHost("h.example");
        app->SetPlatform("svn");
        Error err = app->connectPlatform("");
        ASSERT_TRUE(err);
        // The factory's own message is kept at the end, with the host and platform put in front of
        // it. The adapter must stay null after the failure.
        EXPECT_EQ(err.text(), "failed to create adapter for h.example (svn): unsupported platform: svn");
        EXPECT_EQ(app->GetAdapter(), nullptr);
    }
}

// Each platform kind uses its own native lookups. The gitea and forgejo kinds ask for a login's
// token when an account is given and for the default token otherwise: "me" yields t-me, while no
// account yields t-default. In the github and bitbucket rows the account is returned as it was
// passed in.
TEST(NativeAuthProvider, ResolvePerKind) {
    nativeAuthProvider p;
    p.getGHAuthTokenForHost = [](std::string_view, std::string_view) -> Result<std::string> {
        return std::string("g");
    };
    // The gitlab token lookup takes no user, so a requested account is compared with the tool's
    // current user. The comparison is exact: GL-USER is refused against gl-user, unlike the login
    // check in resolveValidatedCredential, which ignores case. With no account requested the token
    // is returned and the account stays empty.
    p.getGlabCurrentUser = [](std::string_view) -> Result<std::string> { return std::string("gl-user"); };
    p.getGlabAuthToken = [](std::string_view) -> Result<std::string> { return std::string("l"); };
    p.getTeaAuthToken = [](std::string_view) -> Result<std::string> { return std::string("t-default"); };
    p.getTeaAuthTokenForLogin = [](std::string_view, std::string_view login) -> Result<std::string> {
        return "t-" + std::string(login);
    };
    p.getBitbucketTokenForHost = [](std::string_view) -> Result<std::string> { return std::string("b"); };
    struct Case {
        std::string kind, account, wantToken, wantAccount, wantErr;
    };
    const Case cases[] = {
        {"github", "u", "g", "u", ""},
        {"gitlab", "", "l", "", ""},
        {"gitlab", "gl-user", "l", "gl-user", ""},
        {"gitlab", "GL-USER", "", "", "selected account does not match current glab user"},
        {"gitea", "", "t-default", "", ""},
        {"forgejo", "me", "t-me", "me", ""},
        {"bitbucket", "x", "b", "x", ""},
        {"svn", "", "", "", "native authentication is unsupported for platform svn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + "|" + c.account);
        auto r = p.resolve(c.kind, "h", c.account);
        if (!c.wantErr.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.wantErr);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(r->token == Secret(c.wantToken));
        EXPECT_EQ(r->account, c.wantAccount);
    }
}

// Turns a git helper's answer into a candidate whose secret has the form its platform needs. With
// git-user and pw, github gets "pw" while gitea and forgejo get "git-user:pw". Bitbucket gets the
// joined form too, unless the user is x-token-auth, when it gets "pw" alone and no account. A
// selected account takes precedence over the helper's user name in the result.
TEST(GitCredentialCandidate, ProtocolsSecretShapeAndSharedDeadline) {
    struct Case {
        std::string kind, account;
        bool httpsWorks;
        std::string wantSecret, wantAccount;
        // HTTPS comes first, and HTTP is asked only after HTTPS gives no secret. A list holding
        // just https therefore also proves that a good first answer ends the search.
        std::vector<std::string> wantProtocols;
        std::string helperUser = "git-user";
    };
    const Case cases[] = {
        {"github", "", true, "pw", "git-user", {"https"}},
        {"github", "sel", false, "pw", "sel", {"https", "http"}},
        {"gitea", "", true, "git-user:pw", "", {"https"}},
        {"forgejo", "sel", false, "git-user:pw", "sel", {"https", "http"}},
        {"bitbucket", "", true, "git-user:pw", "git-user", {"https"}},            // an app password
        {"bitbucket", "", true, "pw", "", {"https"}, "x-token-auth"},              // an access token
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + "|" + c.account);
        auto deps = withDefaults(quietDeps());
        auto protocols = std::make_shared<std::vector<std::string>>();
        auto deadlines = std::make_shared<std::vector<Context::Clock::time_point>>();
        const bool httpsWorks = c.httpsWorks;
        const std::string helperUser = c.helperUser;
        deps.fillGitCredential = [=](const Context& ctx, std::string_view host, std::string_view protocol,
                                     std::string_view user) -> Result<gitcred::Credential> {
            EXPECT_EQ(host, "h.example");
            protocols->push_back(std::string(protocol));
            // A context without a deadline is recorded as the clock's zero point, which makes the
            // five-second check below fail instead of passing unnoticed.
            deadlines->push_back(ctx.Deadline().value_or(Context::Clock::time_point{}));
            if (protocol == "https" && !httpsWorks) {
                return gitcred::Credential{std::string(user), Secret()};  // empty secret: try HTTP
            }
            return gitcred::Credential{helperUser, Secret("pw")};
        };
        auto before = Context::Clock::now();
        auto r = resolveGitCredentialCandidate(Context::Background(), c.kind, "h.example", c.account, deps);
        EXPECT_TRUE(r.secret == Secret(c.wantSecret));
        EXPECT_EQ(r.account, c.wantAccount);
        EXPECT_EQ(*protocols, c.wantProtocols);
        ASSERT_FALSE(deadlines->empty());
        auto after = Context::Clock::now();
        // The deadline was set at some moment between before and after, so it lies at least five
        // seconds past before and at most five seconds past after. Using both bounds keeps the
        // check exact however slowly the test runs.
        EXPECT_GE(deadlines->front() - before, std::chrono::seconds(5));
        EXPECT_LE(deadlines->front() - after, std::chrono::seconds(5));
        for (auto d : *deadlines) {
            EXPECT_EQ(d, deadlines->front());  // one deadline for both attempts
        }
    }
    // A helper that has nothing to offer yields an empty candidate, with no error for the caller
    // to handle.
    auto none = resolveGitCredentialCandidate(Context::Background(), "github", "h", "", withDefaults(quietDeps()));
    EXPECT_TRUE(none.secret.empty());
    EXPECT_TRUE(none.account.empty());
}

// Sets and restores environment variables.
class EnvGuard {
public:
    // Saves each variable and then unsets it, so a test starts without values inherited from the
    // shell. The names must be distinct: a repeated one would be saved as unset the second time,
    // and the destructor would then remove it instead of restoring it.
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& n : names_) {
            const char* v = getenv(n.c_str());
            // The value is copied into a string before unsetenv, because the pointer from getenv
            // need not stay valid once the environment changes. An unset variable becomes nullopt,
            // which keeps it apart from one set to an empty string.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(n.c_str());
        }
    }
    ~EnvGuard() {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i]) {
                setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            } else {
                unsetenv(names_[i].c_str());
            }
        }
    }

private:
    std::vector<std::string> names_;
    // Runs parallel to names_: entry i holds the earlier value of names_[i], and the destructor
    // relies on that.
    std::vector<std::optional<std::string>> saved_;
};

// A platform's own variable comes before ZIL_TOKEN, and an empty one counts as unset. GITHUB_TOKEN
// is empty here, so github moves on to GH_TOKEN and gets fake-gh, while ZIL_TOKEN is set but not
// used.
TEST(EnvironmentToken, FirstNonEmptyPerKind) {
    EnvGuard guard({"GITHUB_TOKEN", "GH_TOKEN", "ZIL_TOKEN", "GITLAB_TOKEN", "BITBUCKET_TOKEN"});
    setenv("GITHUB_TOKEN", "", 1);
    setenv("GH_TOKEN", "fake-gh", 1);
    setenv("ZIL_TOKEN", "fake-zil", 1);
    setenv("GITLAB_TOKEN", "fake-gl", 1);
    setenv("BITBUCKET_TOKEN", "fake-bb", 1);
    EXPECT_TRUE(resolveEnvironmentToken("github") == Secret("fake-gh"));
    EXPECT_TRUE(resolveEnvironmentToken("gitlab") == Secret("fake-gl"));
    EXPECT_TRUE(resolveEnvironmentToken("bitbucket") == Secret("fake-bb"));
    EXPECT_TRUE(resolveEnvironmentToken("gitea") == Secret("fake-zil"));  // GITEA_* are not consulted
    EXPECT_TRUE(resolveEnvironmentToken("forgejo") == Secret("fake-zil"));
    // With ZIL_TOKEN gone gitea gets nothing, although the tokens of three other platforms are
    // still set. There is no fallback to another platform's variable.
    unsetenv("ZIL_TOKEN");
    EXPECT_TRUE(resolveEnvironmentToken("gitea").empty());
}

// Decides whether a variable's token may be sent to a given host. Both the kind and the host have
// to fit, and the host's kind must come from configuration, a stored login, GH_HOST or the forge's
// public host, not from how its name looks. So gl.corp.example gets GITLAB_TOKEN because it is
// listed as gitlab, while gitlab.evil.example does not.
TEST(EnvironmentToken, EveryVariableGoesOnlyToHostsConfiguredForItsForge) {
    config::Config cfg;
    // both.example is also stored below without a platform. The type given here decides, so a
    // Bitbucket token is refused there although the same stored login alone would admit it, as it
    // does for stored.example.
    cfg.Platforms = {{.Host = "gl.corp.example", .Type = "gitlab"}, {.Host = "both.example", .Type = "gitlab"}};
    config::AuthSections s;
    s.Hosts["stored.example"] = config::HostAuth{.Token = "t", .User = "u"};
    s.Hosts["both.example"] = config::HostAuth{.Token = "t", .User = "u"};
    s.Hosts["github.com"] = config::HostAuth{.Token = "t", .User = "u"};
    s.Hosts["bb.corp.example"] = config::HostAuth{.Token = "t", .User = "u", .Platform = "bitbucket"};
    config::AuthConfig auth(std::move(s), std::string(config::kStoragePlaintext));
    // GH_HOST is given as a URL while the rows use the bare host name, so the scheme has to be
    // dropped before the two are compared. All other variables read as unset.
    config::DiscoveryDeps env{.getenv = [](const std::string& name) -> std::optional<std::string> {
        if (name == "GH_HOST") {
            return std::string("https://ghe.corp.example");
        }
        return std::nullopt;
    }};
    // The encoded suffix names exactly one host, so this variable is accepted for
    // bitbucket.corp.example even though that host is neither configured nor stored. The
    // underscore form cannot tell dots from hyphens, so it needs a host already known as
    // Bitbucket, such as bb.corp.example.
    const std::string b64 = "BITBUCKET_TOKEN_HOST_" + config::encodeBase64URLRaw("bitbucket.corp.example");
    struct Case {
        std::string variable, kind, host;
        bool allowed;
    };
    const Case cases[] = {
        {"GITLAB_TOKEN", "gitlab", "gitlab.com", true},
        {"GITLAB_TOKEN", "gitlab", "gl.corp.example", true},
        {"GITLAB_TOKEN", "gitlab", "gitlab.evil.example", false},  // the kind only guessed from the name
        {"GITLAB_TOKEN", "github", "github.com", false},           // never another forge's variable
        {"GITLAB_TOKEN", "github", "gl.corp.example", false},
        {"GH_TOKEN", "github", "ghe.corp.example", true},  // GH_HOST
        {"GH_TOKEN", "gitlab", "ghe.corp.example", false},
        {"ZIL_TOKEN", "gitlab", "gl.corp.example", true},
        {"ZIL_TOKEN", "gitea", "gl.corp.example", false},
        {"ZIL_TOKEN", "gitea", "stored.example", true},  // a stored login without a kind
        {"BITBUCKET_TOKEN", "bitbucket", "stored.example", true},
        {"BITBUCKET_TOKEN", "bitbucket", "both.example", false},  // stored, but configured as GitLab
        {"BITBUCKET_TOKEN", "bitbucket", "github.com", false},    // stored, but another forge's public host
        {"BITBUCKET_TOKEN", "bitbucket", "bb.corp.example", true},
        {"GITLAB_TOKEN", "gitlab", "bb.corp.example", false},
        {"BITBUCKET_TOKEN", "bitbucket", "bitbucket.org", true},
        {"BITBUCKET_TOKEN", "bitbucket", "bitbucket.corp.example", false},
        {"BITBUCKET_TOKEN_BITBUCKET_CORP_EXAMPLE", "bitbucket", "bitbucket.corp.example",
         false},  // also bitbucket-corp.example
        {"BITBUCKET_TOKEN_BB_CORP_EXAMPLE", "bitbucket", "bb.corp.example", true},
        {b64, "bitbucket", "bitbucket.corp.example", true},
        {b64, "bitbucket", "other.corp.example", false},
        {b64, "gitlab", "bitbucket.corp.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + " " + c.kind + " " + c.host);
        EXPECT_EQ(EnvironmentVariableAllowed(c.variable, c.kind, c.host, cfg, &auth, env), c.allowed);
    }
}

// Validation builds an adapter for the platform and returns the login of its current user. The two
// checks before the factory is registered fail early: one for an empty secret, even on a supported
// platform, and one for a platform that cannot be validated.
TEST(DefaultValidate, UsesTheRestAdapterCurrentUser) {
    EXPECT_EQ(defaultValidatePlatformCredential(Context::Background(), "github", "h", "", Secret()).error().text(),
              "empty credential");
    EXPECT_EQ(defaultValidatePlatformCredential(Context::Background(), "svn", "h", "", Secret("fake")).error().text(),
              "credential validation is unsupported for platform svn");

    // A test factory for "gitea" answers the current-user request without any network.
    auto seenDeadline = std::make_shared<std::optional<Duration>>();
    // Registration is by platform name for the whole process, and nothing here undoes it. A later
    // test in the same binary that asks for gitea may therefore meet this factory and its fixed
    // host and URL expectations.
    adapter::RegisterFactory(
        "gitea",
        adapter::AdapterDefinition{
            "Gitea", [seenDeadline](const service::AdapterConfig& cfg) -> Result<std::shared_ptr<service::Platform>> {
                EXPECT_EQ(cfg.Host, "git.example");
                EXPECT_EQ(cfg.APIBaseURL, "https://git.example/api/v1");
                auto p = std::make_shared<service::MockPlatform>("gitea", cfg.Host);
                const bool good = cfg.Token == Secret("fake-good");
                // Each validation creates its own mock, which expects exactly one current-user
                // request. The lambda captures by value because it runs after the factory has
                // returned.
                EXPECT_CALL(p->user, Me(::testing::_))
                    .WillOnce([good, seenDeadline](const Context& ctx) -> Result<models::User> {
                        *seenDeadline = ctx.Remaining();
                        if (!good) {
                            return models::AuthError("git.example", "bad token");
                        }
                        models::User u;
                        u.Login = "gitea-login";
                        return u;
                    });
                return std::shared_ptr<service::Platform>(p);
            }});
    auto ok = defaultValidatePlatformCredential(Context::Background(), "gitea", "git.example",
                                                "https://git.example/api/v1", Secret("fake-good"));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, "gitea-login");
    // The background context passed in has no deadline of its own, so a value here shows that
    // validation added one, of at most five seconds.
    ASSERT_TRUE(seenDeadline->has_value());
    EXPECT_LE(**seenDeadline, std::chrono::seconds(5));

    auto bad = defaultValidatePlatformCredential(Context::Background(), "gitea", "git.example",
                                                 "https://git.example/api/v1", Secret("fake-bad"));
    ASSERT_FALSE(bad);
    // The error keeps its type on the way out, so a caller can tell a refused token from other
    // failures without reading the message.
    EXPECT_TRUE(Is<models::ErrAuth>(bad.error()));
}

}  // namespace
}  // namespace zil::app
