/*
 * Describes, as compile-time tables, how keys of GitHub's JSON objects map to members of domain
 * records. Tables nest, so those for users, labels and milestones come before the issue and pull
 * request tables that use them. Where a value depends on several members, such as a run's status,
 * the table ends in a then step that calls one of the finish functions once the members are
 * filled. Structs derived from domain records carry extra raw values beside the domain's own
 * members.
 */
#pragma once

// GitHub's wire records: how the API's JSON objects fill the domain records, one declaration per
// object (see wire/record.hpp). Absent or mistyped optional values keep the record's zero value;
// a record without its number, title or name, or state is malformed. Every record's Platform is
// "github".

#include <optional>
#include <string>
#include <string_view>

#include "adapter/github/client.hpp"
#include "models/comment.hpp"
#include "models/gist.hpp"
#include "models/issue.hpp"
#include "models/milestone.hpp"
#include "models/options.hpp"
#include "models/organization.hpp"
#include "models/pipeline.hpp"
#include "models/pull_request.hpp"
#include "models/release.hpp"
#include "models/repository.hpp"
#include "models/ssh_key.hpp"
#include "models/user.hpp"
#include "util/time.hpp"
#include "wire/record.hpp"

namespace zil::adapter::github {

// A GitHub timestamp; nullopt when unparsable or the zero instant.
std::optional<Time> parseTime(std::string_view text);
// The status of a workflow run from GitHub's status and conclusion.
models::CIStatus workflowRunStatus(const std::string& status, const std::string& conclusion);

// The issue list query: per_page and page, then state, sort, direction, creator, assignee and
// labels (comma-joined) when non-empty; empty for absent options.
Query ConvertGithubIssueListOptions(const models::IssueListOptions* opts);

// Wire-side records: what only a record's last step needs.
struct WorkflowRun : models::Pipeline {
    // GitHub's raw conclusion, empty while a run has none; finishRun combines it with Status.
    std::string conclusion;
    // Stays 0 when the answer has no workflow_id.
    int64_t workflowID = 0;
};
// Deriving from models::Job lets one table fill the domain members and the raw conclusion
// together; finishJob then folds the conclusion into Status.
struct WorkflowJob : models::Job {
    std::string conclusion;
};
// Both flags are optional so that finishSSHKey can tell an absent key from a false one: it turns
// to verified only when readOnly has no value.
struct SSHKeyWire : models::SSHKey {
    std::optional<bool> readOnly;
    std::optional<bool> verified;
};
// A pull request's head branch and the repository it lives in.
struct PRHead {
    std::string ref;
    // The head repository's full name, such as "octo/app". It stays empty when GitHub sends null
    // for the repository, as it does once a fork is deleted.
    std::string repoFullName;
};

// An issue label given as a bare name.
inline void nameLabel(models::Label& l, std::string_view name) {
    // Only the name is known in this form; id, colour and description keep their defaults.
    l.Name = std::string(name);
}
// Drops labels without a name, maps State to the domain's word and clears ClosedAt unless the
// issue is closed.
void finishIssue(models::Issue& i);
// Merged takes precedence over closed, and ClosedAt survives only in the closed state.
void finishPullRequest(models::PullRequest& pr);
// Replaces the raw status with the domain's, so it must run just once per record: a second pass
// would try to map a word that is already mapped.
void finishRun(WorkflowRun& r);
// A job's status as for runs, Duration from its start and completion.
void finishJob(WorkflowJob& j);
// Sets IsReadOnly from readOnly or, failing that, as the opposite of verified; with neither
// present it is left alone.
void finishSSHKey(SSHKeyWire& k);
// Gets the entry's key in the "files" object as name; a filename already read from the entry
// itself wins.
void setGistFileName(models::GistFile& f, std::string_view name);
// The last step for tables that need nothing beyond the platform; T can be any record with a
// Platform member.
template <class T>
void setGitHub(T& record) {
    record.Platform = models::PlatformGitHub;
}

namespace records {

using namespace wire;
using models::User, models::Label, models::Milestone, models::Issue, models::PullRequest, models::Comment,
    models::Repository, models::Organization, models::GistFile, models::Gist, models::ReleaseAsset,
    models::Release;

// clang-format off
inline constexpr auto kUser = record<User>(
    field<&User::ID>("id"),
    field<&User::Login>("login"),
    field<&User::Name>("name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"),
    field<&User::URL>("html_url"),
    field<&User::IsAdmin>("site_admin"));

// The stricter of the two label tables: an object without a name is malformed here. Pull requests
// use this one, issues use kIssueLabel.
inline constexpr auto kLabel = record<Label>(
    field<&Label::ID>("id"),
    field<&Label::Name>("name").required(),
    field<&Label::Color>("color"),
    field<&Label::Description>("description"));

// A label inside an issue: a label object (whose members are all optional there) or its name.
inline constexpr auto kIssueLabel = record<Label>(
    field<&Label::ID>("id"),
    field<&Label::Name>("name"),
    field<&Label::Color>("color"),
    field<&Label::Description>("description"));

// Nested in issues and pull requests. Number and title are required of a milestone that is there;
// an issue without a milestone is still well formed.
inline constexpr auto kMilestone = record<Milestone>(
    field<&Milestone::ID>("id"),
    field<&Milestone::Number>("number").required(),
    field<&Milestone::Title>("title").required(),
    field<&Milestone::Description>("description"),
    field<&Milestone::State>("state"),
    field<&Milestone::OpenIssues>("open_issues"),
    field<&Milestone::ClosedIssues>("closed_issues"),
    field<&Milestone::URL>("html_url"));

// GitHub's issue lists also contain pull requests, marked by a "pull_request" key, and IsPR
// records whether that key is present. State is required because finishIssue would otherwise read
// a missing one as open.
inline constexpr auto kIssue = record<Issue>(
    field<&Issue::ID>("id"),
    field<&Issue::Number>("number").required(),
    field<&Issue::Title>("title").required(),
    field<&Issue::Body>("body"),
    field<&Issue::URL>("html_url"),
    field<&Issue::CreatedAt, parseTime>("created_at"),
    field<&Issue::UpdatedAt, parseTime>("updated_at"),
    field<&Issue::ClosedAt, parseTime>("closed_at"),
    field<&Issue::Author>("user", kUser),
    recordsOrText<&Issue::Labels, nameLabel>("labels", kIssueLabel),
    field<&Issue::Assignees>("assignees", kUser),
    field<&Issue::Milestone>("milestone", kMilestone),
    field<&Issue::State>("state").required(),
    present<&Issue::IsPR>("pull_request"))
    .then(finishIssue);

// Head and base both call their branch "ref", so each has a table that writes a different member.
// With head.ref "fix" and base.ref "main", SourceBranch becomes "fix" and TargetBranch "main".
inline constexpr auto kHeadRef = record<PullRequest>(field<&PullRequest::SourceBranch>("ref"));
inline constexpr auto kBaseRef = record<PullRequest>(field<&PullRequest::TargetBranch>("ref"));
// GitHub sends additions, deletions, changed_files and commits only for a single pull request, so
// these stay 0 in list results. finishPullRequest depends on merged_at, since GitHub's own state
// is just open or closed.
inline constexpr auto kPullRequest = record<PullRequest>(
    field<&PullRequest::ID>("id"),
    field<&PullRequest::Number>("number").required(),
    field<&PullRequest::Title>("title").required(),
    field<&PullRequest::Body>("body"),
    field<&PullRequest::IsDraft>("draft"),
    field<&PullRequest::Additions>("additions"),
    field<&PullRequest::Deletions>("deletions"),
    field<&PullRequest::ChangedFiles>("changed_files"),
    field<&PullRequest::CommitCount>("commits"),
    field<&PullRequest::URL>("html_url"),
    field<&PullRequest::CreatedAt, parseTime>("created_at"),
    field<&PullRequest::UpdatedAt, parseTime>("updated_at"),
    field<&PullRequest::MergedAt, parseTime>("merged_at"),
    field<&PullRequest::ClosedAt, parseTime>("closed_at"),
    within("head", kHeadRef),
    within("base", kBaseRef),
    field<&PullRequest::Author>("user", kUser),
    field<&PullRequest::State>("state").required(),
    field<&PullRequest::Labels>("labels", kLabel),
    field<&PullRequest::Reviewers>("requested_reviewers", kUser),
    field<&PullRequest::Milestone>("milestone", kMilestone))
    .then(finishPullRequest);

// Three tables fill the same PRHead, one level each: kPRHead enters "head", kHeadBranch enters
// "repo", and this one reads the name there.
inline constexpr auto kHeadRepo = record<PRHead>(field<&PRHead::repoFullName>("full_name"));
inline constexpr auto kHeadBranch = record<PRHead>(field<&PRHead::ref>("ref"), within("repo", kHeadRepo));
// Only the head of a pull request.
inline constexpr auto kPRHead = record<PRHead>(within("head", kHeadBranch));

// No key is required and there is no last step, so an object lacking some of these keys still
// decodes, with defaults in their place.
inline constexpr auto kComment = record<Comment>(
    field<&Comment::ID>("id"),
    field<&Comment::Body>("body"),
    field<&Comment::Author>("user", kUser),
    field<&Comment::CreatedAt, parseTime>("created_at"),
    field<&Comment::UpdatedAt, parseTime>("updated_at"),
    field<&Comment::URL>("html_url"));

// Flattens the owner object to its login: {"owner": {"login": "octo"}} gives Owner "octo". The
// license object is reduced to its name in the same way.
inline constexpr auto kOwnerLogin = record<Repository>(field<&Repository::Owner>("login"));
inline constexpr auto kLicenseName = record<Repository>(field<&Repository::License>("name"));
inline constexpr auto kRepository = record<Repository>(
    field<&Repository::ID>("id"),
    within("owner", kOwnerLogin),
    field<&Repository::Name>("name").required(),
    field<&Repository::FullName>("full_name"),
    field<&Repository::Description>("description"),
    field<&Repository::URL>("html_url"),
    field<&Repository::CloneURL>("clone_url"),
    field<&Repository::SSHURL>("ssh_url"),
    field<&Repository::DefaultBranch>("default_branch"),
    field<&Repository::Language>("language"),
    field<&Repository::Stars>("stargazers_count"),
    field<&Repository::Forks>("forks_count"),
    field<&Repository::OpenIssues>("open_issues_count"),
    field<&Repository::IsPrivate>("private"),
    field<&Repository::IsFork>("fork"),
    field<&Repository::IsArchived>("archived"),
    field<&Repository::Topics>("topics"),
    within("license", kLicenseName),
    field<&Repository::CreatedAt, parseTime>("created_at"),
    field<&Repository::UpdatedAt, parseTime>("updated_at"))
    .then(setGitHub<Repository>);

// GitHub gives a run no completion time, so updated_at fills FinishedAt; while a run is still
// going, that is simply its last change.
inline constexpr auto kWorkflowRun = record<WorkflowRun>(
    field<&WorkflowRun::ID>("id"),
    field<&WorkflowRun::Name>("name"),
    field<&WorkflowRun::Ref>("head_branch"),
    field<&WorkflowRun::SHA>("head_sha"),
    field<&WorkflowRun::URL>("html_url"),
    field<&WorkflowRun::CreatedAt, parseTime>("created_at"),
    field<&WorkflowRun::Event>("event"),
    field<&WorkflowRun::StartedAt, parseTime>("run_started_at"),
    field<&WorkflowRun::FinishedAt, parseTime>("updated_at"),
    field<&WorkflowRun::Status>("status"),
    field<&WorkflowRun::conclusion>("conclusion"),
    field<&WorkflowRun::workflowID>("workflow_id"))
    .then(finishRun);

// Jobs, unlike runs, have a completed_at of their own, from which finishJob can work out Duration.
inline constexpr auto kWorkflowJob = record<WorkflowJob>(
    field<&WorkflowJob::ID>("id"),
    field<&WorkflowJob::Name>("name"),
    field<&WorkflowJob::Status>("status"),
    field<&WorkflowJob::conclusion>("conclusion"),
    field<&WorkflowJob::URL>("html_url"),
    field<&WorkflowJob::StartedAt, parseTime>("started_at"),
    field<&WorkflowJob::FinishedAt, parseTime>("completed_at"),
    field<&WorkflowJob::RunnerName>("runner_name"))
    .then(finishJob);

// The login is the handle used in addresses, so it is the required key and goes to Name. GitHub's
// "name" is a free text that may be missing and goes to DisplayName.
inline constexpr auto kOrganization = record<Organization>(
    field<&Organization::ID>("id"),
    field<&Organization::Name>("login").required(),
    field<&Organization::DisplayName>("name"),
    field<&Organization::Description>("description"),
    field<&Organization::URL>("html_url"),
    field<&Organization::AvatarURL>("avatar_url"),
    field<&Organization::RepoCount>("public_repos"),
    field<&Organization::CreatedAt, parseTime>("created_at"));

// read_only and verified land in the optional members first; finishSSHKey decides between them
// after both have been read.
inline constexpr auto kSSHKey = record<SSHKeyWire>(
    field<&SSHKeyWire::ID>("id"),
    field<&SSHKeyWire::Title>("title"),
    field<&SSHKeyWire::Key>("key"),
    field<&SSHKeyWire::CreatedAt, parseTime>("created_at"),
    field<&SSHKeyWire::readOnly>("read_only"),
    field<&SSHKeyWire::verified>("verified"))
    .then(finishSSHKey);

// The filename is not required because kGist can supply it from the key the file is listed under.
inline constexpr auto kGistFile = record<GistFile>(
    field<&GistFile::Filename>("filename"),
    field<&GistFile::Language>("language"),
    field<&GistFile::Size>("size"),
    field<&GistFile::RawURL>("raw_url"));

// "files" is a JSON object keyed by file name, not an array, hence entries: {"a.txt": {"size": 3}}
// gives one GistFile with Filename "a.txt" and Size 3.
inline constexpr auto kGist = record<Gist>(
    field<&Gist::ID>("id"),
    field<&Gist::Description>("description"),
    field<&Gist::IsPublic>("public"),
    field<&Gist::URL>("html_url"),
    field<&Gist::CreatedAt, parseTime>("created_at"),
    field<&Gist::UpdatedAt, parseTime>("updated_at"),
    field<&Gist::Author>("owner", kUser),
    entries<&Gist::Files, setGistFileName>("files", kGistFile))
    .then(setGitHub<Gist>);

// DownloadURL takes the browser address of the asset, not the API address that GitHub sends as
// "url".
inline constexpr auto kReleaseAsset = record<ReleaseAsset>(
    field<&ReleaseAsset::ID>("id"),
    field<&ReleaseAsset::Name>("name").required(),
    field<&ReleaseAsset::Size>("size"),
    field<&ReleaseAsset::DownloadURL>("browser_download_url"),
    field<&ReleaseAsset::ContentType>("content_type"),
    field<&ReleaseAsset::DownloadCount>("download_count"),
    field<&ReleaseAsset::CreatedAt, parseTime>("created_at"));

// The tag identifies a release and is the one required key; the name may be missing. A draft has
// no published_at, so PublishedAt then stays unset.
inline constexpr auto kRelease = record<Release>(
    field<&Release::ID>("id"),
    field<&Release::TagName>("tag_name").required(),
    field<&Release::Name>("name"),
    field<&Release::Body>("body"),
    field<&Release::IsDraft>("draft"),
    field<&Release::IsPrerelease>("prerelease"),
    field<&Release::URL>("html_url"),
    field<&Release::CreatedAt, parseTime>("created_at"),
    field<&Release::PublishedAt, parseTime>("published_at"),
    field<&Release::Assets>("assets", kReleaseAsset),
    field<&Release::Author>("author", kUser))
    .then(setGitHub<Release>);
// clang-format on

}  // namespace records

}  // namespace zil::adapter::github
