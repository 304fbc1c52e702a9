/*
 * Declares, as compile-time tables, which JSON key fills which member of a domain record. A value
 * goes straight into its member or first through a converter such as parseTime, and nested objects
 * use a record of their own. Where GitLab's shape differs from the domain's, a Wire struct derived
 * from the domain type holds the raw value until the function given to then() translates it.
 * Tables that others refer to have to be declared before them.
 */
#pragma once

// GitLab's wire records: how the API's JSON objects fill the domain records, one declaration per
// object (see wire/record.hpp). Absent or mistyped optional values keep the record's zero value; a
// record without its number, title or name, or state is malformed. Every record's Platform is
// "gitlab".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/comment.hpp"
#include "models/gist.hpp"
#include "models/issue.hpp"
#include "models/label.hpp"
#include "models/milestone.hpp"
#include "models/organization.hpp"
#include "models/pipeline.hpp"
#include "models/pull_request.hpp"
#include "models/release.hpp"
#include "models/repository.hpp"
#include "models/ssh_key.hpp"
#include "models/user.hpp"
#include "util/time.hpp"
#include "wire/record.hpp"

namespace zil::adapter::gitlab {

// A GitLab timestamp; nullopt when unparsable or the zero instant.
std::optional<Time> parseTime(std::string_view text);
// Whole seconds as a duration; an error for a count no duration can hold (a forge's garbage is
// not shown as a wrapped-around time).
Result<Duration> seconds(int64_t s);
// The domain status of a GitLab pipeline or job status: failed → failure, canceled, skipped,
// success and running as they are, everything else pending.
models::CIStatus pipelineStatus(std::string_view status);
// pipelineStatus in the optional-returning shape that parseTime has too, for use as a field
// converter. It never gives nullopt, as unknown texts become pending.
std::optional<models::CIStatus> pipelineStatusOf(std::string_view status);

// Wire-side records: what only a record's last step needs.
struct IssueWire : models::Issue {
    // Plain names as they arrive in "labels"; finishIssue moves them into Labels and leaves this
    // list empty.
    std::vector<std::string> labelNames;
};
// Keeps the raw inputs that finishMergeRequest folds into Labels and IsDraft.
struct MergeRequestWire : models::PullRequest {
    std::vector<std::string> labelNames;
    // Comes from "work_in_progress" and is or-ed with "draft", so either key alone marks a draft.
    bool workInProgress = false;
};
// Keeps the inputs for IsPrivate and IsFork, which the domain record stores as plain flags.
struct ProjectWire : models::Repository {
    std::string visibility;
    // Tells only whether the project names a parent; nothing of the parent itself is kept.
    bool forked = false;
};
// Bridges two differences: GitLab numbers its snippets while the domain ID is text, and visibility
// is a word rather than a flag.
struct SnippetWire : models::Gist {
    int64_t number = 0;
    std::string visibility;
};
// A job of a pipeline, as the log printer needs it.
struct JobWire {
    // Required by kJob, unlike the name and stage, which may be empty.
    int64_t ID = 0;
    std::string Name;
    std::string Stage;
};

// These last steps expect the fields to be filled already. They are not meant to run twice on one
// record: a second finishIssue would find labelNames empty and wipe Labels.
void finishIssue(IssueWire& i);
void finishMergeRequest(MergeRequestWire& mr);
void finishProject(ProjectWire& p);
void finishSnippet(SnippetWire& s);
// The last step for records that need nothing but their platform set, such as pipelines and
// releases.
template <class T>
void setGitLab(T& record) {
    record.Platform = models::PlatformGitLab;
}

namespace records {

using namespace wire;
using models::User, models::Label, models::Milestone, models::Comment, models::Organization, models::GistFile,
    models::ReleaseAsset, models::Release, models::Pipeline, models::SSHKey;

// clang-format off
// A user inside another record.
inline constexpr auto kUser = record<User>(
    field<&User::ID>("id"),
    field<&User::Login>("username"),
    field<&User::Name>("name"),
    field<&User::AvatarURL>("avatar_url"),
    field<&User::URL>("web_url"));

// The authenticated user (GET user) and users looked up by name.
inline constexpr auto kMe = record<User>(
    field<&User::ID>("id"),
    field<&User::Login>("username"),
    field<&User::Name>("name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"),
    field<&User::URL>("web_url"),
    field<&User::IsAdmin>("is_admin"));

// Serves label objects. Issues and merge requests don't use it, because their "labels" are read as
// bare names, which leaves the other members of those labels at zero values.
inline constexpr auto kLabel = record<Label>(
    field<&Label::ID>("id"),
    field<&Label::Name>("name").required(),
    field<&Label::Color>("color"),
    field<&Label::Description>("description"));

// Number comes from "iid", the number within the project, while "id" is unique across the whole
// GitLab instance. State keeps GitLab's own word, as no last step translates it.
inline constexpr auto kMilestone = record<Milestone>(
    field<&Milestone::ID>("id"),
    field<&Milestone::Number>("iid"),
    field<&Milestone::Title>("title").required(),
    field<&Milestone::Description>("description"),
    field<&Milestone::State>("state"));

// Number is the project's own "iid", the one users see and request paths take, so a record without
// it is malformed. State first receives GitLab's word, such as "opened", and finishIssue replaces
// it with the domain's. An unreadable closed_at leaves ClosedAt unset without rejecting the issue.
inline constexpr auto kIssue = record<IssueWire>(
    field<&IssueWire::ID>("id"),
    field<&IssueWire::Number>("iid").required(),
    field<&IssueWire::Title>("title").required(),
    field<&IssueWire::Body>("description"),
    field<&IssueWire::URL>("web_url"),
    field<&IssueWire::CreatedAt, parseTime>("created_at"),
    field<&IssueWire::UpdatedAt, parseTime>("updated_at"),
    field<&IssueWire::ClosedAt, parseTime>("closed_at"),
    field<&IssueWire::Author>("author", kUser),
    field<&IssueWire::Assignees>("assignees", kUser),
    field<&IssueWire::labelNames>("labels"),
    field<&IssueWire::Milestone>("milestone", kMilestone),
    field<&IssueWire::State>("state").required())
    .then(finishIssue);

// State and MergedAt have to be read together, since finishMergeRequest decides the final state
// from both. MergeableState keeps GitLab's detailed word untranslated. Both draft keys are read,
// so an answer carrying just one of them still sets IsDraft.
inline constexpr auto kMergeRequest = record<MergeRequestWire>(
    field<&MergeRequestWire::ID>("id"),
    field<&MergeRequestWire::Number>("iid").required(),
    field<&MergeRequestWire::Title>("title").required(),
    field<&MergeRequestWire::Body>("description"),
    field<&MergeRequestWire::IsDraft>("draft"),
    field<&MergeRequestWire::workInProgress>("work_in_progress"),
    field<&MergeRequestWire::MergeableState>("detailed_merge_status"),
    field<&MergeRequestWire::URL>("web_url"),
    field<&MergeRequestWire::CreatedAt, parseTime>("created_at"),
    field<&MergeRequestWire::UpdatedAt, parseTime>("updated_at"),
    field<&MergeRequestWire::MergedAt, parseTime>("merged_at"),
    field<&MergeRequestWire::ClosedAt, parseTime>("closed_at"),
    field<&MergeRequestWire::SourceBranch>("source_branch"),
    field<&MergeRequestWire::TargetBranch>("target_branch"),
    field<&MergeRequestWire::Author>("author", kUser),
    field<&MergeRequestWire::Assignees>("assignees", kUser),
    field<&MergeRequestWire::Reviewers>("reviewers", kUser),
    field<&MergeRequestWire::labelNames>("labels"),
    field<&MergeRequestWire::Milestone>("milestone", kMilestone),
    field<&MergeRequestWire::State>("state").required())
    .then(finishMergeRequest);

// A note's author carries the e-mail address where GitLab shows it.
inline constexpr auto kNoteAuthor = record<User>(
    field<&User::ID>("id"),
    field<&User::Login>("username"),
    field<&User::Name>("name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"),
    field<&User::URL>("web_url"));

// No field is required here, so a note lacking an id or body still converts, with zero values.
// IsSystem marks notes that GitLab wrote itself, such as a record of a label change.
inline constexpr auto kNote = record<Comment>(
    field<&Comment::ID>("id"),
    field<&Comment::Body>("body"),
    field<&Comment::Author>("author", kNoteAuthor),
    field<&Comment::CreatedAt, parseTime>("created_at"),
    field<&Comment::UpdatedAt, parseTime>("updated_at"),
    field<&Comment::IsSystem>("system"));

// Writes into the same ProjectWire as kProject, which lifts the nested "full_path" up into Owner.
// Without it Owner stays empty, and finishProject falls back to FullName.
inline constexpr auto kNamespace = record<ProjectWire>(field<&ProjectWire::Owner>("full_path"));
// Name is taken from "path", the part used in addresses, and not from GitLab's "name", which is a
// free display title. FullName is needed beyond display, as the owner may have to be derived from
// it: "alice/app" gives "alice".
inline constexpr auto kProject = record<ProjectWire>(
    field<&ProjectWire::ID>("id"),
    within("namespace", kNamespace),
    field<&ProjectWire::FullName>("path_with_namespace"),
    field<&ProjectWire::Name>("path").required(),
    field<&ProjectWire::Description>("description"),
    field<&ProjectWire::URL>("web_url"),
    field<&ProjectWire::CloneURL>("http_url_to_repo"),
    field<&ProjectWire::SSHURL>("ssh_url_to_repo"),
    field<&ProjectWire::DefaultBranch>("default_branch"),
    field<&ProjectWire::Stars>("star_count"),
    field<&ProjectWire::Forks>("forks_count"),
    field<&ProjectWire::OpenIssues>("open_issues_count"),
    field<&ProjectWire::visibility>("visibility"),
    present<&ProjectWire::forked>("forked_from_project"),
    field<&ProjectWire::IsArchived>("archived"),
    field<&ProjectWire::Topics>("topics"),
    field<&ProjectWire::CreatedAt, parseTime>("created_at"),
    field<&ProjectWire::UpdatedAt, parseTime>("updated_at"))
    .then(finishProject);

// A pipeline list entry (convertPipelineInfo).
inline constexpr auto kPipelineInfo = record<Pipeline>(
    field<&Pipeline::ID>("id"),
    field<&Pipeline::Status, pipelineStatusOf>("status"),
    field<&Pipeline::Ref>("ref"),
    field<&Pipeline::SHA>("sha"),
    field<&Pipeline::URL>("web_url"),
    field<&Pipeline::Event>("source"),
    field<&Pipeline::CreatedAt, parseTime>("created_at"),
    field<&Pipeline::FinishedAt, parseTime>("updated_at"))
    .then(setGitLab<Pipeline>);

// A whole pipeline (convertPipeline).
inline constexpr auto kPipeline = record<Pipeline>(
    field<&Pipeline::ID>("id"),
    field<&Pipeline::Name>("name"),
    field<&Pipeline::Status, pipelineStatusOf>("status"),
    field<&Pipeline::Ref>("ref"),
    field<&Pipeline::SHA>("sha"),
    field<&Pipeline::URL>("web_url"),
    field<&Pipeline::Event>("source"),
    field<&Pipeline::Duration, seconds>("duration"),
    field<&Pipeline::CreatedAt, parseTime>("created_at"),
    field<&Pipeline::StartedAt, parseTime>("started_at"),
    field<&Pipeline::FinishedAt, parseTime>("finished_at"))
    .then(setGitLab<Pipeline>);

// The id is the one value a job can't do without; a zero would point at no job.
inline constexpr auto kJob = record<JobWire>(
    field<&JobWire::ID>("id").required(),
    field<&JobWire::Name>("name"),
    field<&JobWire::Stage>("stage"));

// One entry of a release's links. The name is required, while an entry without "url" converts with
// an empty DownloadURL.
inline constexpr auto kLink = record<ReleaseAsset>(
    field<&ReleaseAsset::ID>("id"),
    field<&ReleaseAsset::Name>("name").required(),
    field<&ReleaseAsset::DownloadURL>("url"));
// Reads only "links" from the "assets" object, so the source archives GitLab lists beside them
// don't appear among Assets.
inline constexpr auto kReleaseLinks = record<Release>(field<&Release::Assets>("links", kLink));
// Reaches into "_links" for the release's address, which is not a top-level key.
inline constexpr auto kReleaseSelf = record<Release>(field<&Release::URL>("self"));
// The tag identifies a release and is the only required key; Name may stay empty. The two helper
// records above fill this same Release from its nested objects. PublishedAt comes from
// "released_at", which can differ from the creation time.
inline constexpr auto kRelease = record<Release>(
    field<&Release::TagName>("tag_name").required(),
    field<&Release::Name>("name"),
    field<&Release::Body>("description"),
    field<&Release::Author>("author", kUser),
    within("_links", kReleaseSelf),
    field<&Release::CreatedAt, parseTime>("created_at"),
    field<&Release::PublishedAt, parseTime>("released_at"),
    within("assets", kReleaseLinks))
    .then(setGitLab<Release>);

// Filename receives the file's "path" within the snippet. File contents are not part of this
// record, only the address of the raw text.
inline constexpr auto kSnippetFile = record<GistFile>(
    field<&GistFile::Filename>("path"),
    field<&GistFile::RawURL>("raw_url"));
// The numeric "id" goes to number first, and finishSnippet turns it into the text ID, so 42
// becomes "42". GitLab's "title" fills Description, and its own "description" key is not read.
inline constexpr auto kSnippet = record<SnippetWire>(
    field<&SnippetWire::number>("id").required(),
    field<&SnippetWire::Description>("title"),
    field<&SnippetWire::visibility>("visibility"),
    field<&SnippetWire::URL>("web_url"),
    field<&SnippetWire::CreatedAt, parseTime>("created_at"),
    field<&SnippetWire::UpdatedAt, parseTime>("updated_at"),
    field<&SnippetWire::Files>("files", kSnippetFile))
    .then(finishSnippet);

// As with projects, "path" becomes Name and the free display title goes to DisplayName. For a
// nested group, "path" is just its last part: "sub" for "group/sub".
inline constexpr auto kGroup = record<Organization>(
    field<&Organization::ID>("id"),
    field<&Organization::Name>("path").required(),
    field<&Organization::DisplayName>("name"),
    field<&Organization::Description>("description"),
    field<&Organization::URL>("web_url"),
    field<&Organization::AvatarURL>("avatar_url"),
    field<&Organization::CreatedAt, parseTime>("created_at"));

// Nothing is required and no last step runs, so a key with missing values converts with those
// members at zero.
inline constexpr auto kSSHKey = record<SSHKey>(
    field<&SSHKey::ID>("id"),
    field<&SSHKey::Title>("title"),
    field<&SSHKey::Key>("key"),
    field<&SSHKey::CreatedAt, parseTime>("created_at"));
// clang-format on

}  // namespace records

}  // namespace zil::adapter::gitlab
