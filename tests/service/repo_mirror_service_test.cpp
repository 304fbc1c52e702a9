#include "service/repo_mirror_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/mock_platform.hpp"

namespace zil::service {
namespace {

using ::testing::_;
using ::testing::Return;

TEST(RepoMirrorService, OfferedOnlyByRepositoryServicesThatImplementIt) {
    MockPlatform github(models::PlatformGitHub, "github.com", /*repoMirrors=*/false);
    EXPECT_EQ(AsRepoMirrorService(github.Repo()), nullptr);

    MockPlatform gitea(models::PlatformGitea, "gitea.example.com", /*repoMirrors=*/true);
    RepoService& repo = gitea.Repo();
    RepoMirrorService* mirrors = AsRepoMirrorService(repo);
    ASSERT_NE(mirrors, nullptr);
    // The mirror interface is the same object as the repository service, not a copy.
    EXPECT_EQ(dynamic_cast<RepoService*>(mirrors), &repo);
}

TEST(RepoMirrorService, CallsThroughTheMirrorInterfaceReachTheRepositoryService) {
    MockPlatform gitea(models::PlatformGitea, "gitea.example.com", /*repoMirrors=*/true);
    EXPECT_CALL(gitea.mirrorRepo, ListPushMirrors(_, "octo", "hello", models::RepoMirrorListOptions{.Limit = 5}))
        .WillOnce(Return(std::vector<models::RepoMirror>{{.RemoteName = "remote_mirror_1"}}));
    EXPECT_CALL(gitea.mirrorRepo, SyncMirror(_, "octo", "hello")).WillOnce(Return(NewError("sync refused")));

    auto* mirrors = AsRepoMirrorService(gitea.Repo());
    ASSERT_NE(mirrors, nullptr);
    auto ctx = Context::Background();
    auto list = mirrors->ListPushMirrors(ctx, "octo", "hello", {.Limit = 5});
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().RemoteName, "remote_mirror_1");
    EXPECT_EQ(mirrors->SyncMirror(ctx, "octo", "hello").text(), "sync refused");
}

}  // namespace
}  // namespace zil::service
