#pragma once

// Bitbucket's wire records: how the API's JSON objects fill the domain records, one declaration
// per object (see wire/record.hpp). Links arrive as {"links": {"html": {"href": ...}}}; users,
// pipelines, SSH keys and workspaces are identified by UUID texts ("{...}"), from which the
// numeric ids of the domain records are derived (UUIDID). Every record's Platform is "bitbucket".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/comment.hpp"
#include "models/gist.hpp"
#include "models/issue.hpp"
#include "models/organization.hpp"
#include "models/pipeline.hpp"
#include "models/pull_request.hpp"
#include "models/repository.hpp"
#include "models/ssh_key.hpp"
#include "models/user.hpp"
#include "util/time.hpp"
#include "wire/record.hpp"

namespace zil::adapter::bitbucket {

// The 64-bit id of a UUID text: h = 1469598103934665603, then h = (h XOR c) * 1099511628211 for
// each code point c (wrapping), and the absolute value of h as a signed number. Lists and the
// deletes or cancels that take their ids use the same derivation.
int64_t UUIDID(std::string_view uuid);

// A Bitbucket timestamp ("2024-03-10T15:00:00.123456+00:00"); nullopt when unparsable or zero.
std::optional<Time> parseTime(std::string_view text);

// The domain status of a pipeline state and, for a COMPLETED one, its result: SUCCESSFUL →
// success, FAILED and ERROR → failure, STOPPED → canceled (no result: success).
models::CIStatus PipelineStatus(std::string_view state, std::string_view result);

// Wire-side records: what only a record's last step needs.
struct UserWire : models::User {
    std::string uuid;
    std::string accountID;
};
struct PullRequestWire : models::PullRequest {};
struct IssueWire : models::Issue {
    std::optional<UserWire> assignee;
};
struct CloneLink {
    std::string name;
    std::string href;
};
struct RepositoryWire : models::Repository {
    std::string slug;
    std::string displayName;
    std::string ownerName;
    std::string workspaceSlug;
    std::string projectName;
    bool hasParent = false;
    std::vector<CloneLink> clone;
};
struct PipelineWire : models::Pipeline {
    std::string uuid;
    int64_t buildNumber = 0;
    std::string stateName;
    std::string resultName;
};
struct StepWire {
    std::string uuid;
    std::string name;
    std::string stateName;
};
struct SnippetWire : models::Gist {
    int64_t number = 0;   // "id": an integer
    std::string selfURL;  // links.self: its last element is the encoded id the API addresses it by
    bool isPrivate = false;
};
struct SSHKeyWire : models::SSHKey {
    std::string uuid;
};
struct WorkspaceWire : models::Organization {
    std::string uuid;
};
struct MemberWire {
    UserWire user;
};
struct CommitWire {
    std::string hash;
    std::optional<UserWire> author;
};

void finishUser(UserWire& u);
void finishPullRequest(PullRequestWire& pr);
void finishIssue(IssueWire& i);
void finishRepository(RepositoryWire& r);
// A reason to refuse a repository that has no name at all; empty when it has one.
std::string_view repositoryWithoutName(const RepositoryWire& r);
void finishPipeline(PipelineWire& p);
void finishSnippet(SnippetWire& s);
void finishSSHKey(SSHKeyWire& k);
void finishWorkspace(WorkspaceWire& w);
inline void nameFile(models::GistFile& f, std::string_view key) {
    f.Filename = std::string(key);
}

namespace records {

using namespace wire;
using models::Comment, models::GistFile;

// clang-format off
template <class T, auto Member>
inline constexpr auto kHref = record<T>(field<Member>("href"));

// A user inside another record: links.html is the profile page.
inline constexpr auto kUserLinks = record<UserWire>(
    within("avatar", kHref<UserWire, &UserWire::AvatarURL>),
    within("html", kHref<UserWire, &UserWire::URL>));
inline constexpr auto kUser = record<UserWire>(
    field<&UserWire::uuid>("uuid"),
    field<&UserWire::Name>("display_name"),
    field<&UserWire::Login>("nickname"),
    field<&UserWire::accountID>("account_id"),
    within("links", kUserLinks))
    .then(finishUser);

// A user fetched on its own (GET /user, /users/{id}): the address is links.self.
inline constexpr auto kSelfUserLinks = record<UserWire>(
    within("avatar", kHref<UserWire, &UserWire::AvatarURL>),
    within("self", kHref<UserWire, &UserWire::URL>));
inline constexpr auto kSelfUser = record<UserWire>(
    field<&UserWire::uuid>("uuid"),
    field<&UserWire::Name>("display_name"),
    field<&UserWire::Login>("nickname"),
    field<&UserWire::accountID>("account_id"),
    within("links", kSelfUserLinks))
    .then(finishUser);

inline constexpr auto kMember = record<MemberWire>(field<&MemberWire::user>("user", kUser));

inline constexpr auto kHTMLLinks = record<models::PullRequest>(within("html", kHref<models::PullRequest, &models::PullRequest::URL>));
inline constexpr auto kSourceBranch = record<models::PullRequest>(field<&models::PullRequest::SourceBranch>("name"));
inline constexpr auto kSource = record<models::PullRequest>(within("branch", kSourceBranch));
inline constexpr auto kDestinationBranch = record<models::PullRequest>(field<&models::PullRequest::TargetBranch>("name"));
inline constexpr auto kDestination = record<models::PullRequest>(within("branch", kDestinationBranch));
inline constexpr auto kPullRequest = record<PullRequestWire>(
    field<&PullRequestWire::Number>("id").required(),
    field<&PullRequestWire::Title>("title").required(),
    field<&PullRequestWire::Body>("description"),
    field<&PullRequestWire::State>("state").required(),
    field<&PullRequestWire::CreatedAt, parseTime>("created_on"),
    field<&PullRequestWire::UpdatedAt, parseTime>("updated_on"),
    field<&PullRequestWire::MergedAt, parseTime>("merged_on"),
    field<&PullRequestWire::ClosedAt, parseTime>("closed_on"),
    within("links", kHTMLLinks),
    within("source", kSource),
    within("destination", kDestination),
    field<&PullRequestWire::Author>("author", kUser),
    field<&PullRequestWire::Reviewers>("reviewers", kUser))
    .then(finishPullRequest);

inline constexpr auto kIssueContent = record<models::Issue>(field<&models::Issue::Body>("raw"));
inline constexpr auto kIssueLinks = record<models::Issue>(within("html", kHref<models::Issue, &models::Issue::URL>));
inline constexpr auto kIssue = record<IssueWire>(
    field<&IssueWire::Number>("id").required(),
    field<&IssueWire::Title>("title").required(),
    within("content", kIssueContent),
    field<&IssueWire::State>("state").required(),
    field<&IssueWire::CreatedAt, parseTime>("created_on"),
    field<&IssueWire::UpdatedAt, parseTime>("updated_on"),
    within("links", kIssueLinks),
    field<&IssueWire::Author>("reporter", kUser),
    field<&IssueWire::assignee>("assignee", kUser))
    .then(finishIssue);

inline constexpr auto kCloneLink = record<CloneLink>(field<&CloneLink::name>("name"), field<&CloneLink::href>("href"));
inline constexpr auto kRepositoryLinks = record<RepositoryWire>(
    within("html", kHref<RepositoryWire, &RepositoryWire::URL>),
    field<&RepositoryWire::clone>("clone", kCloneLink));
inline constexpr auto kMainBranch = record<RepositoryWire>(field<&RepositoryWire::DefaultBranch>("name"));
inline constexpr auto kOwner = record<RepositoryWire>(field<&RepositoryWire::ownerName>("username"));
inline constexpr auto kWorkspaceSlug = record<RepositoryWire>(field<&RepositoryWire::workspaceSlug>("slug"));
inline constexpr auto kProjectName = record<RepositoryWire>(field<&RepositoryWire::projectName>("name"));
inline constexpr auto kRepository = record<RepositoryWire>(
    field<&RepositoryWire::slug>("slug"),
    field<&RepositoryWire::displayName>("name"),
    field<&RepositoryWire::FullName>("full_name"),
    field<&RepositoryWire::Description>("description"),
    within("mainbranch", kMainBranch),
    field<&RepositoryWire::Language>("language"),
    field<&RepositoryWire::IsPrivate>("is_private"),
    present<&RepositoryWire::hasParent>("parent"),
    field<&RepositoryWire::CreatedAt, parseTime>("created_on"),
    field<&RepositoryWire::UpdatedAt, parseTime>("updated_on"),
    within("owner", kOwner),
    within("workspace", kWorkspaceSlug),
    within("project", kProjectName),
    within("links", kRepositoryLinks))
    .then(finishRepository)
    .unless(repositoryWithoutName);

inline constexpr auto kPipelineResult = record<PipelineWire>(field<&PipelineWire::resultName>("name"));
inline constexpr auto kPipelineState = record<PipelineWire>(
    field<&PipelineWire::stateName>("name"),
    within("result", kPipelineResult));
inline constexpr auto kPipelineCommit = record<PipelineWire>(field<&PipelineWire::SHA>("hash"));
inline constexpr auto kPipelineTarget = record<PipelineWire>(
    field<&PipelineWire::Ref>("ref_name"),
    within("commit", kPipelineCommit));
inline constexpr auto kPipelineLinks = record<PipelineWire>(within("html", kHref<PipelineWire, &PipelineWire::URL>));
inline constexpr auto kPipeline = record<PipelineWire>(
    field<&PipelineWire::uuid>("uuid").required(),
    field<&PipelineWire::buildNumber>("build_number"),
    field<&PipelineWire::CreatedAt, parseTime>("created_on"),
    field<&PipelineWire::FinishedAt, parseTime>("completed_on"),
    field<&PipelineWire::StartedAt, parseTime>("started_on"),
    within("state", kPipelineState),
    within("target", kPipelineTarget),
    within("links", kPipelineLinks))
    .then(finishPipeline);

inline constexpr auto kStepState = record<StepWire>(field<&StepWire::stateName>("name"));
inline constexpr auto kStep = record<StepWire>(
    field<&StepWire::uuid>("uuid").required(),
    field<&StepWire::name>("name"),
    within("state", kStepState));

inline constexpr auto kCommentContent = record<Comment>(field<&Comment::Body>("raw"));
inline constexpr auto kCommentLinks = record<Comment>(within("html", kHref<Comment, &Comment::URL>));
inline constexpr auto kComment = record<Comment>(
    field<&Comment::ID>("id").required(),
    within("content", kCommentContent),
    field<&Comment::Author>("user", kUser),
    field<&Comment::CreatedAt, parseTime>("created_on"),
    field<&Comment::UpdatedAt, parseTime>("updated_on"),
    within("links", kCommentLinks));

inline constexpr auto kSnippetFileLinks = record<GistFile>(within("self", kHref<GistFile, &GistFile::RawURL>));
inline constexpr auto kSnippetFile = record<GistFile>(within("links", kSnippetFileLinks));
inline constexpr auto kSnippetLinks = record<SnippetWire>(
    within("html", kHref<SnippetWire, &SnippetWire::URL>),
    within("self", kHref<SnippetWire, &SnippetWire::selfURL>));
inline constexpr auto kSnippet = record<SnippetWire>(
    field<&SnippetWire::number>("id").required(),
    field<&SnippetWire::Description>("title"),
    field<&SnippetWire::isPrivate>("is_private"),
    entries<&SnippetWire::Files, nameFile>("files", kSnippetFile),
    field<&SnippetWire::Author>("owner", kUser),
    within("links", kSnippetLinks),
    field<&SnippetWire::CreatedAt, parseTime>("created_on"),
    field<&SnippetWire::UpdatedAt, parseTime>("updated_on"))
    .then(finishSnippet);

inline constexpr auto kSSHKey = record<SSHKeyWire>(
    field<&SSHKeyWire::uuid>("uuid").required(),
    field<&SSHKeyWire::Title>("label"),
    field<&SSHKeyWire::Key>("key"),
    field<&SSHKeyWire::Fingerprint>("fingerprint"),
    field<&SSHKeyWire::CreatedAt, parseTime>("created_on"),
    field<&SSHKeyWire::LastUsedAt, parseTime>("last_used"))
    .then(finishSSHKey);

inline constexpr auto kWorkspaceLinks = record<WorkspaceWire>(
    within("html", kHref<WorkspaceWire, &WorkspaceWire::URL>),
    within("avatar", kHref<WorkspaceWire, &WorkspaceWire::AvatarURL>));
inline constexpr auto kWorkspace = record<WorkspaceWire>(
    field<&WorkspaceWire::uuid>("uuid"),
    field<&WorkspaceWire::Name>("slug").required(),
    field<&WorkspaceWire::DisplayName>("name"),
    field<&WorkspaceWire::CreatedAt, parseTime>("created_on"),
    within("links", kWorkspaceLinks))
    .then(finishWorkspace);

inline constexpr auto kCommitAuthor = record<CommitWire>(field<&CommitWire::author>("user", kUser));
inline constexpr auto kCommit = record<CommitWire>(
    field<&CommitWire::hash>("hash"),
    within("author", kCommitAuthor));
// clang-format on

}  // namespace records

}  // namespace zil::adapter::bitbucket
