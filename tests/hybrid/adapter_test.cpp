#include "hybrid/adapter.hpp"

#include <gtest/gtest.h>

#include "adapter/factory.hpp"
#include "adapter/hybrid_factory.hpp"
#include "cliwrapper/stand_in.hpp"
#include "errors/zil_error.hpp"
#include "service/mock_platform.hpp"

namespace zil::hybrid {
namespace {

using ::testing::_;
using ::testing::Return;
using cliwrapper::testing::StandIn;

struct Fixture {
    explicit Fixture(models::PlatformType platform = models::PlatformGitHub, bool mirrors = false)
        : rest(std::make_shared<service::MockPlatform>(platform, "git.example", mirrors)) {
        // The wrapper is a GitHub one whatever platform was passed; just the mock and the adapter
        // follow the parameter.
        auto w = cliwrapper::NewCLIWrapperForHost(cliwrapper::PlatformType::GitHub, gh.path(), "git.example", "",
                                                  Secret("t"));
        // An ASSERT macro returns from the function, which a constructor does not allow, so this
        // has to be an EXPECT.
        EXPECT_TRUE(w);
        adapter = std::make_unique<HybridAdapter>(std::move(*w), rest, platform);
    }
    StandIn gh{"gh"};
    std::shared_ptr<service::MockPlatform> rest;
    std::unique_ptr<HybridAdapter> adapter;
    Context ctx = Context::Background();
};

TEST(HybridAdapter, NativeAnswersInTheDomainsWordsAndFailuresFallBackToREST) {
    Fixture f;
    // The program's states are upper case and its JSON names no platform. The adapter has to lower
    // "MERGED" to "merged" and fill in Platform itself.
    f.gh.answer(R"([{"number":1,"title":"A","state":"MERGED"},{"number":2,"title":"B","state":"OPEN"}])");
    auto prs = f.adapter->PR().List(f.ctx, "o", "r", {.State = "all"});
    ASSERT_TRUE(prs);
    ASSERT_EQ(prs->size(), 2u);
    EXPECT_EQ((*prs)[0].State, "merged");
    EXPECT_EQ((*prs)[1].State, "open");
    EXPECT_EQ((*prs)[1].Platform, "github");

    // Whatever goes wrong natively, REST answers and nothing of the native failure shows.
    for (auto spoil : {+[](const StandIn& s) { s.answer("", 1, "HTTP 404\n"); },
                       +[](const StandIn& s) { s.answer("garbage"); }}) {
        // The first round scripts a failing exit with a 404 message, the second a success whose
        // output is not JSON. The unary plus turns both lambdas into the same function pointer
        // type, without which the braced list has no common element type.
        spoil(f.gh);
        EXPECT_CALL(f.rest->pr, Get(_, "o", "r", 5)).WillOnce(Return(models::PullRequest{.Number = 5}));
        auto pr = f.adapter->PR().Get(f.ctx, "o", "r", 5);
        ASSERT_TRUE(pr);
        EXPECT_EQ(pr->Number, 5);
    }
    // A REST error is the caller's, unchanged.
    EXPECT_CALL(f.rest->issue, Get(_, "o", "r", 9)).WillOnce(Return(Error(NewError("issue #9 not found"))));
    // The whole text is compared, so a prefix added on the way through the adapter would fail
    // here.
    EXPECT_EQ(f.adapter->Issue().Get(f.ctx, "o", "r", 9).error().text(), "issue #9 not found");
}

TEST(HybridAdapter, WhatTheProgramIsNotGivenGoesToREST) {
    Fixture f;
    // Labels, reviewers and the like: the native create would drop them.
    const models::PRCreateOptions withLabels{.Title = "T", .Labels = {"bug"}};
    // The options are matched by equality, so REST must receive the labels and not a reduced copy
    // of the request.
    EXPECT_CALL(f.rest->pr, Create(_, "o", "r", withLabels)).WillOnce(Return(models::PullRequest{.Number = 3}));
    EXPECT_EQ(f.adapter->PR().Create(f.ctx, "o", "r", withLabels)->Number, 3);
    const models::IssueListOptions byAuthor{.Author = "bob"};
    EXPECT_CALL(f.rest->issue, List(_, "o", "r", byAuthor)).WillOnce(Return(std::vector<models::Issue>{}));
    EXPECT_TRUE(f.adapter->Issue().List(f.ctx, "o", "r", byAuthor));
    // gh is not told the owner of a repository listing.
    const models::RepoListOptions ofOrg{.Owner = "org"};
    EXPECT_CALL(f.rest->repo, List(_, ofOrg)).WillOnce(Return(std::vector<models::Repository>{}));
    EXPECT_TRUE(f.adapter->Repo().List(f.ctx, ofOrg));
    // Has to come before the native create below, because that one runs the program. Standing here
    // it covers the three calls above together.
    EXPECT_TRUE(f.gh.args().empty());  // the program never ran

    // A plain create goes natively; drafts and pre-releases follow the options as over REST.
    f.gh.answer("https://git.example/o/r/issues/8\n");
    // The created issue is built from the single line the program prints: its URL comes straight
    // from there, not from JSON.
    auto issue = f.adapter->Issue().Create(f.ctx, "o", "r", {.Title = "T", .Body = "B"});
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->URL, "https://git.example/o/r/issues/8");
    // Of the three, v1 is dropped because drafts were not asked for, v2 stays because of
    // IncludePrerelease, and v3 is an ordinary release. That leaves two, with v2 first.
    f.gh.answer(R"([{"tagName":"v1","isDraft":true},{"tagName":"v2","isPrerelease":true},{"tagName":"v3"}])");
    auto releases = f.adapter->Release().List(f.ctx, "o", "r", {.IncludePrerelease = true});
    ASSERT_TRUE(releases);
    ASSERT_EQ(releases->size(), 2u);
    EXPECT_EQ((*releases)[0].TagName, "v2");
}

TEST(HybridAdapter, SwitchesAndTheNeitherPathErrors) {
    Fixture f;
    EXPECT_TRUE(f.adapter->CLIEnabled());
    EXPECT_EQ(f.adapter->Capabilities(), f.rest->caps);
    EXPECT_EQ(f.adapter->Host(), "git.example");
    // Comparing addresses shows that CI is the REST adapter's own service, handed out without a
    // hybrid layer around it.
    EXPECT_EQ(&f.adapter->CI(), &f.rest->CI());

    // Services handed out keep their switches; later ones follow the new setting.
    auto& before = f.adapter->Label();
    f.adapter->SetEnableCLI(false);
    f.adapter->SetEnableREST(false);
    // The first reference is used again after this call, so a second Label() must not replace or
    // destroy the service handed out before.
    auto& after = f.adapter->Label();
    f.gh.answer(R"([{"name":"bug"}])");
    EXPECT_EQ(before.List(f.ctx, "o", "r")->size(), 1u);
    EXPECT_EQ(after.List(f.ctx, "o", "r").error().text(), "not supported");

    // Both switches are still off here, so the refusal comes from the hybrid layer: for a
    // repository it names the action, for users just the service.
    auto repoErr = f.adapter->Repo().Delete(f.ctx, "o", "r");
    const auto* zil = As<errors::ZILError>(repoErr);
    ASSERT_NE(zil, nullptr);
    EXPECT_EQ(zil->Type, errors::ErrorTypeGeneral);
    EXPECT_EQ(repoErr.text(), "repo delete in hybrid mode is not supported");
    EXPECT_EQ(f.adapter->User().Me(f.ctx).error().text(), "user service in hybrid mode is not supported");

    // Push mirrors only where the REST adapter has them (Gitea and Forgejo).
    f.adapter->SetEnableREST(true);
    // The mirror interface is found even though this mock was built without mirrors; the refusal
    // comes when SyncMirror is called.
    auto* mirrors = service::AsRepoMirrorService(f.adapter->Repo());
    ASSERT_NE(mirrors, nullptr);
    EXPECT_EQ(mirrors->SyncMirror(f.ctx, "o", "r").text(), "repo mirror in hybrid mode is not supported");
    // Mirrors are fixed when the mock is constructed, so this needs a second fixture. An empty
    // Error means success and converts to false.
    Fixture gitea(models::PlatformGitea, /*mirrors=*/true);
    EXPECT_CALL(gitea.rest->mirrorRepo, SyncMirror(_, "o", "r")).WillOnce(Return(Error()));
    EXPECT_FALSE(service::AsRepoMirrorService(gitea.adapter->Repo())->SyncMirror(gitea.ctx, "o", "r"));
}

TEST(NewHybridAdapter, PlainRESTWithoutAProgramAndErrorsOfTheTable) {
    auto fake = std::make_shared<service::MockPlatform>(models::PlatformBitbucket, "bitbucket.org");
    // The factory captures the shared pointer by value and returns that same object, which lets
    // the test compare pointers below. The name goes into the table that NewHybridAdapter looks
    // up.
    adapter::RegisterFactory("bitbucket", {"Bitbucket", [fake](const service::AdapterConfig&) {
                                               return Result<std::shared_ptr<service::Platform>>(fake);
                                           }});
    auto bb = adapter::NewHybridAdapter("bitbucket", "bitbucket.org", "", Secret("t"), "");
    ASSERT_TRUE(bb);
    EXPECT_EQ(bb->get(), fake.get());  // never a hybrid, whatever is installed

    auto off = adapter::NewHybridAdapter("github", "127.0.0.1:9", "https://127.0.0.1:9/api/v3", Secret("t"), "",
                                         /*nativeCLI=*/false);
    ASSERT_TRUE(off);
    // The cast yields null for a plain REST adapter, which shows that nativeCLI=false leaves out
    // the hybrid layer.
    EXPECT_EQ(dynamic_cast<HybridAdapter*>(off->get()), nullptr);

    EXPECT_EQ(adapter::NewHybridAdapter("fossil", "h", "", Secret(), "").error().text(),
              "unsupported platform: fossil");
    adapter::RegisterFactory("gitlab", {"GitLab", [](const service::AdapterConfig&) {
                                            return Result<std::shared_ptr<service::Platform>>(NewError("bad base"));
                                        }});
    // The message carries the factory's display name "GitLab", not the lookup key "gitlab",
    // followed by the factory's own error.
    EXPECT_EQ(adapter::NewHybridAdapter("gitlab", "h", "", Secret(), "").error().text(),
              "failed to create GitLab adapter: bad base");
}

}  // namespace
}  // namespace zil::hybrid
