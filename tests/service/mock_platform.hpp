#pragma once

// gmock doubles of the forge services and a MockPlatform that hands them out, for tests of
// code that works on a service::Platform. Results have no default value: give every call
// that a test expects an action (ON_CALL(...).WillByDefault or EXPECT_CALL(...).WillOnce).
//
//     service::MockPlatform forge(models::PlatformGitea, "gitea.example.com", /*repoMirrors=*/true);
//     EXPECT_CALL(forge.pr, Get(_, "o", "r", 7)).WillOnce(Return(models::PullRequest{.Number = 7}));

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/platform.hpp"

namespace zil::service {

class MockPRService : public PRService {
public:
    MOCK_METHOD(Result<models::Comment>, AddComment,
                (const Context&, std::string_view, std::string_view, int64_t, std::string_view), (override));
    MOCK_METHOD(Error, Close, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<std::vector<models::Comment>>, Comments,
                (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<models::PullRequest>, Create,
                (const Context&, std::string_view, std::string_view, const models::PRCreateOptions&), (override));
    MOCK_METHOD(Result<std::string>, Diff, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<models::PullRequest>, Get, (const Context&, std::string_view, std::string_view, int64_t),
                (override));
    MOCK_METHOD(Result<std::vector<models::PullRequest>>, List,
                (const Context&, std::string_view, std::string_view, const models::PRListOptions&), (override));
    MOCK_METHOD(Error, Merge,
                (const Context&, std::string_view, std::string_view, int64_t, const models::PRMergeOptions&),
                (override));
    MOCK_METHOD(Error, Reopen, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Error, RequestReview,
                (const Context&, std::string_view, std::string_view, int64_t, const std::vector<std::string>&),
                (override));
    MOCK_METHOD(Result<models::PullRequest>, Update,
                (const Context&, std::string_view, std::string_view, int64_t, const models::PRCreateOptions&),
                (override));
};

class MockIssueService : public IssueService {
public:
    MOCK_METHOD(Result<models::Comment>, AddComment,
                (const Context&, std::string_view, std::string_view, int64_t, std::string_view), (override));
    MOCK_METHOD(Error, Close, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<std::vector<models::Comment>>, Comments,
                (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<models::Issue>, Create,
                (const Context&, std::string_view, std::string_view, const models::IssueCreateOptions&), (override));
    MOCK_METHOD(Result<models::Issue>, Get, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<std::vector<models::Issue>>, List,
                (const Context&, std::string_view, std::string_view, const models::IssueListOptions&), (override));
    MOCK_METHOD(Error, Reopen, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Error, SetAssignees,
                (const Context&, std::string_view, std::string_view, int64_t, const std::vector<std::string>&),
                (override));
    MOCK_METHOD(Error, SetLabels,
                (const Context&, std::string_view, std::string_view, int64_t, const std::vector<std::string>&),
                (override));
    MOCK_METHOD(Result<models::Issue>, Update,
                (const Context&, std::string_view, std::string_view, int64_t, const models::IssueCreateOptions&),
                (override));
};

class MockRepoService : public RepoService {
public:
    MOCK_METHOD(Result<std::vector<models::User>>, Contributors, (const Context&, std::string_view, std::string_view),
                (override));
    MOCK_METHOD(Result<models::Repository>, Create, (const Context&, const models::RepoCreateOptions&), (override));
    MOCK_METHOD(Error, Delete, (const Context&, std::string_view, std::string_view), (override));
    MOCK_METHOD(Result<models::Repository>, Fork,
                (const Context&, std::string_view, std::string_view, std::string_view), (override));
    MOCK_METHOD(Result<models::Repository>, Get, (const Context&, std::string_view, std::string_view), (override));
    MOCK_METHOD(Result<std::vector<models::Repository>>, List, (const Context&, const models::RepoListOptions&),
                (override));
    MOCK_METHOD(Error, SetTopics, (const Context&, std::string_view, std::string_view, const std::vector<std::string>&),
                (override));
    MOCK_METHOD(Result<std::vector<std::string>>, Topics, (const Context&, std::string_view, std::string_view),
                (override));
};

// A repository service that also offers push mirrors, as the Gitea and Forgejo ones do.
class MockMirrorRepoService : public MockRepoService, public RepoMirrorService {
public:
    MOCK_METHOD(Result<models::RepoMirror>, CreatePushMirror,
                (const Context&, std::string_view, std::string_view, const models::RepoMirrorCreateOptions&),
                (override));
    MOCK_METHOD(Error, DeletePushMirror, (const Context&, std::string_view, std::string_view, std::string_view),
                (override));
    MOCK_METHOD(Result<std::vector<models::RepoMirror>>, ListPushMirrors,
                (const Context&, std::string_view, std::string_view, const models::RepoMirrorListOptions&), (override));
    MOCK_METHOD(Error, SyncMirror, (const Context&, std::string_view, std::string_view), (override));
};

class MockCIService : public CIService {
public:
    MOCK_METHOD(Error, Cancel, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<models::Pipeline>, Get, (const Context&, std::string_view, std::string_view, int64_t),
                (override));
    MOCK_METHOD(Result<std::vector<models::Pipeline>>, List,
                (const Context&, std::string_view, std::string_view, const models::PipelineListOptions&), (override));
    MOCK_METHOD(Result<std::string>, Logs, (const Context&, std::string_view, std::string_view, int64_t), (override));
    MOCK_METHOD(Result<std::string>, JobLogs, (const Context&, std::string_view, std::string_view, int64_t),
                (override));
    MOCK_METHOD(Result<models::Pipeline>, Retry, (const Context&, std::string_view, std::string_view, int64_t),
                (override));
    MOCK_METHOD(Result<models::Pipeline>, Status,
                (const Context&, std::string_view, std::string_view, std::string_view), (override));
    MOCK_METHOD(Result<models::Pipeline>, Trigger,
                (const Context&, std::string_view, std::string_view, std::string_view), (override));
};

class MockReleaseService : public ReleaseService {
public:
    MOCK_METHOD(Result<models::Release>, Create,
                (const Context&, std::string_view, std::string_view, const models::ReleaseCreateOptions&), (override));
    MOCK_METHOD(Error, Delete, (const Context&, std::string_view, std::string_view, std::string_view), (override));
    MOCK_METHOD(Error, DownloadAsset,
                (const Context&, std::string_view, std::string_view, std::string_view, std::string_view,
                 std::string_view),
                (override));
    MOCK_METHOD(Result<models::Release>, Get, (const Context&, std::string_view, std::string_view, std::string_view),
                (override));
    MOCK_METHOD(Result<std::vector<models::Release>>, List,
                (const Context&, std::string_view, std::string_view, const models::ReleaseListOptions&), (override));
};

class MockLabelService : public LabelService {
public:
    MOCK_METHOD(Result<models::Label>, Create,
                (const Context&, std::string_view, std::string_view, const models::LabelCreateOptions&), (override));
    MOCK_METHOD(Error, Delete, (const Context&, std::string_view, std::string_view, std::string_view), (override));
    MOCK_METHOD(Result<std::vector<models::Label>>, List, (const Context&, std::string_view, std::string_view),
                (override));
};

class MockAuthService : public AuthService {
public:
    MOCK_METHOD(Error, Login, (const Context&, std::string_view, const Secret&), (override));
    MOCK_METHOD(Error, Logout, (const Context&, std::string_view), (override));
    MOCK_METHOD(Result<std::vector<models::AuthEntry>>, Status, (const Context&), (override));
    MOCK_METHOD(Result<Secret>, Token, (const Context&, std::string_view), (override));
};

class MockUserService : public UserService {
public:
    MOCK_METHOD(Result<models::User>, Get, (const Context&, std::string_view), (override));
    MOCK_METHOD(Result<models::User>, Me, (const Context&), (override));
};

class MockOrgService : public OrgService {
public:
    MOCK_METHOD(Result<models::Organization>, Get, (const Context&, std::string_view), (override));
    MOCK_METHOD(Result<std::vector<models::Organization>>, List, (const Context&, const models::OrgListOptions&),
                (override));
};

class MockSSHKeyService : public SSHKeyService {
public:
    MOCK_METHOD(Result<models::SSHKey>, Add, (const Context&, const models::SSHKeyAddOptions&), (override));
    MOCK_METHOD(Error, Delete, (const Context&, int64_t), (override));
    MOCK_METHOD(Result<std::vector<models::SSHKey>>, List, (const Context&), (override));
};

class MockGistService : public GistService {
public:
    MOCK_METHOD(Result<models::Gist>, Create, (const Context&, const models::GistCreateOptions&), (override));
    MOCK_METHOD(Error, Delete, (const Context&, std::string_view), (override));
    MOCK_METHOD(Result<models::Gist>, Get, (const Context&, std::string_view), (override));
    MOCK_METHOD(Result<std::vector<models::Gist>>, List, (const Context&, const models::GistListOptions&), (override));
};

class MockBoardService : public BoardService {
public:
    MOCK_METHOD(Error, AddIssue, (const Context&, std::string_view, std::string_view, std::string_view, int64_t),
                (override));
    MOCK_METHOD(Result<models::Board>, Get, (const Context&, std::string_view, std::string_view, std::string_view),
                (override));
    MOCK_METHOD(Result<std::vector<models::BoardItem>>, Items,
                (const Context&, std::string_view, std::string_view, std::string_view,
                 const models::BoardItemListOptions&),
                (override));
    MOCK_METHOD(Result<std::vector<models::Board>>, List,
                (const Context&, std::string_view, std::string_view, const models::BoardListOptions&), (override));
    MOCK_METHOD(Error, MoveItem,
                (const Context&, std::string_view, std::string_view, std::string_view, std::string_view,
                 const models::BoardMoveOptions&),
                (override));
};

// A Platform over the mocks above. Type, Host and Capabilities are plain fields; Repo() hands
// out mirrorRepo when repoMirrors is set, otherwise repo.
class MockPlatform : public Platform {
public:
    explicit MockPlatform(models::PlatformType type = models::PlatformGitHub, std::string host = "github.com",
                          bool repoMirrors = false)
        : type(std::move(type)), host(std::move(host)), caps(CapabilitiesFor(this->type)), repoMirrors(repoMirrors) {}

    AuthService& Auth() override { return auth; }
    BoardService& Board() override { return board; }
    CIService& CI() override { return ci; }
    service::Capabilities Capabilities() const override { return caps; }
    GistService& Gist() override { return gist; }
    std::string Host() const override { return host; }
    IssueService& Issue() override { return issue; }
    LabelService& Label() override { return label; }
    OrgService& Org() override { return org; }
    PRService& PR() override { return pr; }
    ReleaseService& Release() override { return release; }
    RepoService& Repo() override {
        if (repoMirrors) {
            return mirrorRepo;
        }
        return repo;
    }
    SSHKeyService& SSHKey() override { return sshKey; }
    models::PlatformType Type() const override { return type; }
    UserService& User() override { return user; }

    models::PlatformType type;
    std::string host;
    service::Capabilities caps;
    bool repoMirrors;

    ::testing::StrictMock<MockAuthService> auth;
    ::testing::StrictMock<MockBoardService> board;
    ::testing::StrictMock<MockCIService> ci;
    ::testing::StrictMock<MockGistService> gist;
    ::testing::StrictMock<MockIssueService> issue;
    ::testing::StrictMock<MockLabelService> label;
    ::testing::StrictMock<MockOrgService> org;
    ::testing::StrictMock<MockPRService> pr;
    ::testing::StrictMock<MockReleaseService> release;
    ::testing::StrictMock<MockRepoService> repo;
    ::testing::StrictMock<MockMirrorRepoService> mirrorRepo;
    ::testing::StrictMock<MockSSHKeyService> sshKey;
    ::testing::StrictMock<MockUserService> user;
};

}  // namespace zil::service
