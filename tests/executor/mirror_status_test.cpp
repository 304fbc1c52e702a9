/*
 * Checks push mirrors from the input rules up to the forge call, and then the status and browse
 * operations. The plain tests cover the three decisions behind adding a mirror: whether the
 * interval is acceptable, which host the credentials belong to, and which stored account is used.
 * The fixture tests then run whole operations and compare the options that reach the mock forge.
 * Failures are checked by their structured fields, since message, field and suggestion are what
 * the user gets to see.
 */
#include <string>
#include <vector>

#include "executor/config_ops.hpp"
#include "executor/fixture.hpp"
#include "executor/repo.hpp"
#include "executor/repo_mirror.hpp"
#include "executor/status.hpp"

namespace zil::executor {
namespace {

using ::testing::_;
using ::testing::Return;

// Three checks with separate messages: the characters, the form, and the minimum of ten minutes,
// with 0 as the exception. "600s" is exactly ten minutes and passes, while "9m59s" is 599 seconds
// and fails. "10ms" gets past the unit check because it is made of allowed letters, then fails as
// ten milliseconds. The minus sign and the decimal point are reported as unit errors, and a number
// too large to hold as a bad form.
TEST(RepoMirrorInterval, Rules) {
    struct Case {
        std::string interval;
        std::string message;  // empty: accepted
    };
    const std::string units = "mirror interval must use only h, m, and s time units";
    const std::string shape = "mirror interval must be a valid duration such as 8h0m0s, 30m, or 0";
    const std::string minimum = "mirror interval must be 0 or at least 10m0s";
    for (const auto& tc : std::vector<Case>{
             {"10m", ""},
             {"0", ""},
             {"8h0m0s", ""},
             {"1h30m", ""},
             {"600s", ""},
             {"9m59s", minimum},
             {"10ms", minimum},
             {"1s", minimum},
             {"1d", units},
             {"-10m", units},
             {"1.5h", units},
             {"30", shape},
             {"h", shape},
             {"", shape},
             {"10mm", shape},
             {"99999999999999999999h", shape},
         }) {
        SCOPED_TRACE(tc.interval);
        Error err = validateRepoMirrorInterval(tc.interval);
        // Accepted intervals have no error object to look into, so the loop moves on here.
        if (tc.message.empty()) {
            EXPECT_FALSE(err) << err.text();
            continue;
        }
        const auto* zil = dynamic_cast<const errors::ZILError*>(err.get());
        ASSERT_NE(zil, nullptr);
        EXPECT_EQ(zil->Type, errors::ErrorTypeValidation);
        EXPECT_EQ(zil->Message, tc.message);
        EXPECT_EQ(zil->Context.at("field"), "interval");
        EXPECT_EQ(zil->Suggestion, "Check the value of 'interval'");
    }
}

// Stored credentials go only to https addresses, and only to the host and port they were
// stored for: a login for "git.example.com" is not one for git.example.com:8443.
TEST(RepoMirrorCredentialHost, HttpsOnlyWithPort) {
    // The host and the permission are separate answers. The host comes from authFrom when that is
    // given and from the URL otherwise; the permission depends on the URL alone.
    struct Case {
        std::string_view url, authFrom, host;
        bool takesStored;
    };
    const Case cases[] = {
        {"https://github.com/a/b.git", "", "github.com", true},
        {"https://git.example.com:8443/a/b.git", "", "git.example.com:8443", true},
        {"https://git.example.com:443/a/b.git", "", "git.example.com", true},
        {"http://git.example.com/a/b.git", "", "git.example.com", false},
        {"git://git.example.com/a/b.git", "", "git.example.com", false},
        {"git@codeberg.org:a/b.git", "", "", false},
        {"ssh://git@codeberg.org/a/b.git", "", "codeberg.org", false},
        {":a/b", "", "", false},
        {"https://github.com/a/b.git", " https://gitlab.example.com:443/x ", "gitlab.example.com", true},
        {"https://github.com/a/b.git", "gitea.local:3000/path", "gitea.local:3000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::string(c.authFrom));
        EXPECT_EQ(repoMirrorCredentialHost(c.url, c.authFrom), c.host);
        EXPECT_EQ(repoMirrorTakesStoredCredentials(c.url), c.takesStored);
    }
}

// Keys in hosts are either "user@host" for one of several accounts or the bare host for a single
// login. The active map goes from host to user name.
config::AuthConfig storeWith(std::map<std::string, config::HostAuth> hosts,
                             std::map<std::string, std::string> active = {}) {
    config::AuthSections sections;
    sections.Hosts = std::move(hosts);
    sections.ActiveAccounts = std::move(active);
    return config::AuthConfig(std::move(sections), "plaintext");
}

// Walks through the choice of a login for a mirror target. The arguments after the store are host,
// account, user name, and whether the user chose explicitly. That last flag decides whether
// finding nothing is an error or simply means no credentials.
TEST(RepoMirrorStoredAuth, Choices) {
    auto two = storeWith({{"ann@git.example.com", {.Token = "t-ann", .User = "ann"}},
                          {"bob@git.example.com", {.Token = "t-bob", .User = "bob"}}});
    auto twoActive = storeWith({{"ann@git.example.com", {.Token = "t-ann", .User = "ann"}},
                                {"bob@git.example.com", {.Token = "t-bob", .User = "bob"}}},
                               {{"git.example.com", "bob"}});
    auto single = storeWith({{"git.example.com", {.Token = "t-def", .User = "dee"}}});

    // Two accounts match, and the active entry for the host settles it in favour of bob.
    auto picked = resolveRepoMirrorStoredAuth(&twoActive, "git.example.com", "", "", false);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->Username, "bob");
    EXPECT_EQ(picked->Password, "t-bob");

    // The host may come as a URL with a trailing slash and the account with blanks around it. The
    // named account wins without an active entry.
    picked = resolveRepoMirrorStoredAuth(&two, "https://git.example.com/", " ann ", "", true);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->Username, "ann");
    EXPECT_EQ(picked->Password, "t-ann");

    picked = resolveRepoMirrorStoredAuth(&single, "git.example.com", "", "", false);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->Username, "dee");
    EXPECT_EQ(picked->Password, "t-def");

    // Without a store and without an explicit choice the result is a success with an empty
    // password, so a mirror that needs no login still works.
    picked = resolveRepoMirrorStoredAuth(nullptr, "git.example.com", "", "", false);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->Password, "");

    // With no host to look up, the given user name is kept and the stored token isn't attached to
    // it.
    picked = resolveRepoMirrorStoredAuth(&single, "", "", "zed", true);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->Username, "zed");
    EXPECT_EQ(picked->Password, "");

    struct Failure {
        const config::AuthConfig* store;
        std::string account, user;
        bool explicitChoice;
        std::string message, field;
    };
    // The same unknown name is reported against a different field depending on whether it came as
    // account or as user name, so the hint points at the option the user typed. The last case
    // differs from the successful one without a store just by the explicit flag.
    for (const auto& tc : std::vector<Failure>{
             {&two, "", "", false,
              "multiple accounts are configured for git.example.com; use --dest-account to choose one: ann, bob",
              "dest-account"},
             {&two, "carl", "", true, "no stored credentials found for git.example.com account carl", "dest-account"},
             {&two, "", "carl", true, "no stored token found for git.example.com account carl", "username"},
             {nullptr, "", "", true,
              "no stored credentials found for git.example.com; run zil auth login --host git.example.com or provide "
              "--username with --password",
              "auth"},
         }) {
        SCOPED_TRACE(tc.message);
        auto result = resolveRepoMirrorStoredAuth(tc.store, "git.example.com", tc.account, tc.user, tc.explicitChoice);
        ASSERT_FALSE(result);
        const auto* zil = dynamic_cast<const errors::ZILError*>(result.error().get());
        ASSERT_NE(zil, nullptr);
        EXPECT_EQ(zil->Message, tc.message);
        EXPECT_EQ(zil->Context.at("field"), tc.field);
        // The error may list account names but must not contain a stored token.
        EXPECT_EQ(result.error().text().find("t-ann"), std::string::npos);
    }
}

TEST_F(ExecutorTest, MirrorAddOnAForgeWithoutMirrorsIsNotSupported) {
    // The last argument switches mirror support off for this mock, in contrast to the fixture's
    // own forge.
    auto github = std::make_shared<service::MockPlatform>(models::PlatformGitHub, "github.com", false);
    auto connected = makeApp(github);
    Error err = ExecuteRepoMirrorAdd(ctx, *connected, {.URL = "https://codeberg.org/a/b.git"}).error();
    const auto& zil = asZIL(err);
    EXPECT_EQ(zil.Type, errors::ErrorTypeGeneral);
    EXPECT_EQ(zil.Message, "repo mirror on GitHub is not supported");
}

// Follows one store through three adds: an ambiguous one, one with a named account, and one to a
// host the store doesn't know.
TEST_F(ExecutorTest, MirrorAddUsesStoredCredentialsOrNone) {
    auto store = std::make_shared<config::AuthConfig>(
        storeWith({{"ann@codeberg.org", {.Token = "t-ann", .User = "ann"}},
                   {"bob@codeberg.org", {.Token = "t-bob", .User = "bob"}}}));
    auto withStore = makeApp(forge, offlineDeps(), store);

    // Two stored accounts and no choice: refused before the forge is asked.
    Error err = ExecuteRepoMirrorAdd(ctx, *withStore, {.URL = "https://codeberg.org/a/b.git"}).error();
    EXPECT_EQ(asZIL(err).Message,
              "multiple accounts are configured for codeberg.org; use --dest-account to choose one: ann, bob");

    // The full set of options expected at the forge. The account bob has been turned into a user
    // name and token, and the interval is the default, since the call below gives none.
    models::RepoMirrorCreateOptions chosen{.RemoteAddress = "https://codeberg.org/a/b.git",
                                           .RemoteUsername = "bob",
                                           .RemotePassword = "t-bob",
                                           .Interval = "8h0m0s",
                                           .SyncOnCommit = true};
    EXPECT_CALL(forge->mirrorRepo, CreatePushMirror(_, "octo", "hello", chosen))
        .WillOnce(Return(models::RepoMirror{.RemoteName = "m1"}));
    auto added = ExecuteRepoMirrorAdd(
        ctx, *withStore, {.URL = "https://codeberg.org/a/b.git", .DestAccount = "bob", .SyncOnCommit = true});
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(added->RemoteName, "m1");

    // A host without stored credentials and no explicit option: no credentials at all.
    models::RepoMirrorCreateOptions anonymous{.RemoteAddress = "git@elsewhere.org:a/b.git", .Interval = "30m"};
    EXPECT_CALL(forge->mirrorRepo, CreatePushMirror(_, "team", "proj", anonymous))
        .WillOnce(Return(Result<models::RepoMirror>(NewError("forbidden"))));
    err = ExecuteRepoMirrorAdd(
              ctx, *withStore,
              {.Owner = "team", .Repo = "proj", .URL = "git@elsewhere.org:a/b.git", .Interval = "30m"})
              .error();
    // The forge's plain error comes back wrapped, with the command name and a hint added.
    EXPECT_EQ(asZIL(err).Command, "repo mirror add");
    EXPECT_EQ(asZIL(err).Suggestion, "Check the remote URL, authorization fields, and repository admin permissions");
}

// No forge call is expected in this test: both inputs are turned down before a mirror is
// requested. The second call has a usable URL, so the interval of five minutes is the sole reason
// for its failure.
TEST_F(ExecutorTest, MirrorAddChecksItsInputsFirst) {
    Error noURL = ExecuteRepoMirrorAdd(ctx, *app, {}).error();
    EXPECT_EQ(asZIL(noURL).Message, "git remote repository URL is required");
    EXPECT_EQ(asZIL(noURL).Context.at("field"), "url");
    Error shortInterval = ExecuteRepoMirrorAdd(ctx, *app, {.URL = "https://x.org/a/b", .Interval = "5m"}).error();
    EXPECT_EQ(asZIL(shortInterval).Message, "mirror interval must be 0 or at least 10m0s");
}

TEST_F(ExecutorTest, MirrorListRemoveAndSyncNameTheirCommands) {
    // The limit and page have to arrive unchanged, and the empty owner and repository given below
    // are filled in from the App.
    models::RepoMirrorListOptions want{.Limit = 30, .Page = 0};
    EXPECT_CALL(forge->mirrorRepo, ListPushMirrors(_, "octo", "hello", want))
        .WillOnce(Return(std::vector<models::RepoMirror>{{.RemoteName = "a"}}));
    EXPECT_CALL(forge->mirrorRepo, DeletePushMirror(_, "octo", "hello", "gone")).WillOnce(Return(NewError("404")));
    EXPECT_CALL(forge->mirrorRepo, SyncMirror(_, "o2", "r2")).WillOnce(Return(NewError("403")));

    auto listed = ExecuteRepoMirrorList(ctx, *app, "", "", 30, 0);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
    Error removed = ExecuteRepoMirrorRemove(ctx, *app, "", "", "gone");
    EXPECT_EQ(asZIL(removed).Command, "repo mirror remove");
    // The hint shows octo/hello, the names actually used, although the caller passed empty
    // strings.
    EXPECT_EQ(asZIL(removed).Suggestion, "Check if push mirror \"gone\" exists on octo/hello");
    Error synced = ExecuteRepoMirrorSync(ctx, *app, "o2", "r2");
    EXPECT_EQ(asZIL(synced).Suggestion, "Check if o2/r2 is a mirrored repository and you have admin access");
}

TEST_F(ExecutorTest, StatusReportsRepositoryRemoteAndPlatform) {
    app::appDeps deps = offlineDeps();
    // origin is listed second on purpose: it has to be preferred over upstream, not picked for
    // coming first.
    deps.parseRemotes = [](Duration) -> Result<std::vector<detect::RemoteInfo>> {
        return std::vector<detect::RemoteInfo>{{.Name = "upstream", .Host = "gitea.example.com"},
                                               {.Name = "origin", .Host = "gitea.example.com"}};
    };
    auto connected = makeApp(forge, deps);
    auto status = ExecuteStatus(ctx, *connected);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->Owner, "octo");
    EXPECT_EQ(status->Repo, "hello");
    EXPECT_EQ(status->Remote, "origin");
    EXPECT_EQ(status->Platform, "gitea");

    auto nowhere = makeApp(nullptr);
    // makeApp sets octo/hello, so the names are cleared here. The offline collaborators find no
    // repository either, and nothing is left to report on.
    nowhere->SetOwnerRepo("", "");
    auto unknown = ExecuteStatus(ctx, *nowhere);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(asZIL(unknown.error()).Message, "could not determine owner/repo");
    EXPECT_EQ(asZIL(unknown.error()).Context.at("field"), "owner/repo");
}

TEST_F(ExecutorTest, BrowseOpensTheRepositoryPage) {
    std::vector<std::string> opened;
    Deps().openBrowser = [&](std::string_view url) -> Error {
        opened.emplace_back(url);
        // The first opening succeeds and the second fails, so one lambda serves both calls below.
        return opened.size() > 1 ? NewError("no browser") : Error();
    };
    // Only the repository was given, so the owner comes from the App. The page address is the one
    // in the forge's record.
    EXPECT_CALL(forge->mirrorRepo, Get(_, "octo", "other"))
        .Times(2)
        .WillRepeatedly(Return(models::Repository{.URL = "https://gitea.example.com/octo/other"}));
    EXPECT_FALSE(ExecuteBrowse(ctx, *app, "", "other"));
    Error failed = ExecuteBrowse(ctx, *app, "", "other");
    EXPECT_EQ(failed.text(), "no browser");  // returned as it is
    // The braces hold a count and a value, not two elements: 2 can't become a string, so the
    // vector gets two copies of the address.
    EXPECT_EQ(opened, (std::vector<std::string>{2, "https://gitea.example.com/octo/other"}));
}

}  // namespace
}  // namespace zil::executor
