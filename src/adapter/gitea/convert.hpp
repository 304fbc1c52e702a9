/*
 * Maps JSON objects to domain records in two stages. The declarations under records copy values
 * key by key, then the function given to then() settles what no single key can tell, such as the
 * merged state, the CI status or the platform. Those functions expect the server's raw words in
 * State and Status and overwrite them, so they have to run after the fields are filled. Small
 * declarations such as kUser and kLabel are nested in larger ones, so a change to them reaches the
 * records that embed them.
 */
#pragma once

// The wire records of Gitea's API v1, which Forgejo speaks too: how its JSON objects fill the
// domain records, one declaration per object (see wire/record.hpp). Each declaration is written
// once and instantiated per forge, which decides the records' Platform and the few places where
// the two adapters convert differently. Absent or mistyped optional values keep the record's zero
// value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/comment.hpp"
#include "models/issue.hpp"
#include "models/label.hpp"
#include "models/milestone.hpp"
#include "models/organization.hpp"
#include "models/pipeline.hpp"
#include "models/platform.hpp"
#include "models/pull_request.hpp"
#include "models/release.hpp"
#include "models/repo_mirror.hpp"
#include "models/repository.hpp"
#include "models/ssh_key.hpp"
#include "models/user.hpp"
#include "util/time.hpp"
#include "wire/record.hpp"

namespace zil::adapter::gitea {

// The two forges that speak this API.
enum class Forge { Gitea, Forgejo };

// Whatever is not Gitea maps to Forgejo, so a further enumerator would need its own branch here.
constexpr const char* platformOf(Forge f) {
    return f == Forge::Gitea ? models::PlatformGitea : models::PlatformForgejo;
}

// A timestamp; nullopt when unparsable or the zero instant.
std::optional<Time> parseTime(std::string_view text);
// A timestamp, the zero instant included; nullopt only when unparsable.
std::optional<Time> parseTimeOrZero(std::string_view text);

// The status of an action run: its conclusion first ("failure", "skipped", "success",
// "cancelled"), else its status ("in_progress" and "running" are running, "failure" and "success"
// themselves, anything else pending).
models::CIStatus actionRunStatus(std::string_view status, std::string_view conclusion);
// The status of a commit status: "success"; "failure", "error" and "warning" fail; else pending.
models::CIStatus commitStatusState(std::string_view state);

// Wire-side records: what only a record's last step needs.
struct PullRequestWire : models::PullRequest {
    // Decides the merged state for Gitea only; for Forgejo finishPullRequest looks at MergedAt
    // instead.
    bool merged = false;
};
// Holds the whole license list until finishRepository picks from it, since the domain record has
// room for one License.
struct RepositoryWire : models::Repository {
    std::vector<std::string> licenses;
};
// The conclusion is combined with the raw Status, and completedAt with CreatedAt, to give the
// final status and the duration.
struct ActionRunWire : models::Pipeline {
    std::string conclusion;
    std::optional<Time> completedAt;
};
// The author of a commit: the forge account when it knows one, else the name and address
// recorded in the commit.
struct CommitAuthorWire {
    // Filled independently of name and email, so both can be present; choosing between them is
    // left to the code that reads the record.
    std::optional<models::User> account;
    std::string name;
    std::string email;
};

// Also runs for milestones nested in issues and pull requests, because those declarations embed
// kMilestone of the same forge.
template <Forge F>
void finishMilestone(models::Milestone& m) {
    // Forgejo's milestones are numbered by their id and carry no due date.
    if constexpr (F == Forge::Forgejo) {
        // kMilestone reads no key into Number, so without this line a Forgejo milestone would keep
        // the default number.
        m.Number = m.ID;
        m.DueDate.reset();
    }
}

// Leaves the dates in step with the state: a merged request has no ClosedAt, a closed one no
// MergedAt, an open one neither. The merge test comes first because the server also reports merged
// requests as "closed": state "closed" with merged true becomes PRStateMerged, not PRStateClosed.
template <Forge F>
void finishPullRequest(PullRequestWire& pr) {
    // Gitea's answer is taken from its flag, Forgejo's from the presence of a merge time.
    // parseTime yields nothing for the zero instant, so a zero "merged_at" does not count as a
    // merge.
    const bool merged = F == Forge::Gitea ? pr.merged : pr.MergedAt.has_value();
    if (merged) {
        pr.State = models::PRStateMerged;
        pr.ClosedAt.reset();
    } else if (pr.State == "closed") {
        pr.State = models::PRStateClosed;
        pr.MergedAt.reset();
    } else {
        // Reached for any state word other than "closed", not just for "open".
        pr.State = models::PRStateOpen;
        pr.MergedAt.reset();
        pr.ClosedAt.reset();
    }
    // kPullRequest decodes the reviewers for both forges; for Forgejo they are dropped again here.
    if constexpr (F == Forge::Forgejo) {
        pr.Reviewers.clear();
    }
    pr.Platform = platformOf(F);
}

// Any word but "closed" counts as open, and the closing date then goes, so that an open issue
// never carries one.
template <Forge F>
void finishIssue(models::Issue& i) {
    if (i.State == "closed") {
        i.State = models::IssueStateClosed;
    } else {
        i.State = models::IssueStateOpen;
        i.ClosedAt.reset();
    }
    i.Platform = platformOf(F);
}

template <Forge F>
void finishRepository(RepositoryWire& r) {
    // For Forgejo the decoded mirror flag is overridden, and the first license stands for the
    // whole list: ["MIT", "Apache-2.0"] gives "MIT". An empty list leaves License untouched.
    if constexpr (F == Forge::Forgejo) {
        r.IsMirror = false;
        if (!r.licenses.empty()) {
            r.License = r.licenses.front();
        }
    }
    r.Platform = platformOf(F);
}

template <Forge F>
void finishActionRun(ActionRunWire& r) {
    // Status is input and output here: it holds the server's word until this assignment replaces
    // it with a domain status.
    r.Status = actionRunStatus(r.Status, r.conclusion);
    // Both ends must be known. A run started at 10:00:00 and completed at 10:02:30 lasts two and a
    // half minutes; one still going has no completion time and keeps the default duration, and a
    // missing start would otherwise be measured from the zero instant.
    if (!r.CreatedAt.IsZero() && r.completedAt) {
        r.Duration = r.completedAt->Sub(r.CreatedAt);
    }
    r.Platform = platformOf(F);
}

// As with action runs, Status arrives as the server's word and leaves as a domain status.
template <Forge F>
void finishCommitStatus(models::Pipeline& p) {
    p.Status = commitStatusState(p.Status);
    p.Platform = platformOf(F);
}

template <Forge F>
void finishOrganization(models::Organization& o) {
    // The API reports neither count.
    o.MemberCount = -1;
    // Minus one keeps an unknown count apart from a real count of zero.
    o.RepoCount = -1;
}

// The direction is fixed, not read from the answer, because kPushMirror, which describes push
// mirrors, is what ends with this step.
template <Forge F>
void finishMirror(models::RepoMirror& m) {
    m.Direction = "push";
    m.Platform = platformOf(F);
}

// The last step for records that need nothing but their platform, such as kRelease; T must have a
// Platform member that takes the result of platformOf.
template <class T, Forge F>
void setPlatform(T& record) {
    record.Platform = platformOf(F);
}

namespace records {

using namespace wire;
using models::User, models::Label, models::Milestone, models::Issue, models::Comment, models::Organization,
    models::ReleaseAsset, models::Release, models::Pipeline, models::SSHKey, models::RepoMirror;

// clang-format off
inline constexpr auto kUser = record<User>(
    field<&User::ID>("id"),
    field<&User::Login>("login"),
    field<&User::Name>("full_name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"),
    field<&User::URL>("html_url"),
    field<&User::IsAdmin>("is_admin"));

// Nested in kIssue and kPullRequest as well, so the required name applies to the labels inside
// those answers too.
inline constexpr auto kLabel = record<Label>(
    field<&Label::ID>("id"),
    field<&Label::Name>("name").required(),
    field<&Label::Color>("color"),
    field<&Label::Description>("description"));

// A template only because its last step differs by forge. State stays the server's own word here,
// unlike that of issues and pull requests, and a zero "due_on" means no due date.
template <Forge F>
inline constexpr auto kMilestone = record<Milestone>(
    field<&Milestone::ID>("id"),
    field<&Milestone::Title>("title").required(),
    field<&Milestone::Description>("description"),
    field<&Milestone::State>("state"),
    field<&Milestone::OpenIssues>("open_issues"),
    field<&Milestone::ClosedIssues>("closed_issues"),
    field<&Milestone::DueDate, parseTime>("due_on"))
    .then(finishMilestone<F>);

// The "head" and "base" objects both use the key "ref", so each gets its own declaration to send
// that key to a different member. Both are records of PullRequestWire itself, which lets within()
// fill the enclosing pull request rather than a nested object.
inline constexpr auto kHeadRef = record<PullRequestWire>(field<&PullRequestWire::SourceBranch>("ref"));
inline constexpr auto kBaseRef = record<PullRequestWire>(field<&PullRequestWire::TargetBranch>("ref"));

// State and merged are stored as sent and make sense only after finishPullRequest has combined
// them. Its milestone uses the same F, so the Forgejo numbering applies inside pull requests as
// well.
template <Forge F>
inline constexpr auto kPullRequest = record<PullRequestWire>(
    field<&PullRequestWire::ID>("id"),
    field<&PullRequestWire::Number>("number").required(),
    field<&PullRequestWire::Title>("title").required(),
    field<&PullRequestWire::Body>("body"),
    field<&PullRequestWire::IsDraft>("draft"),
    field<&PullRequestWire::URL>("html_url"),
    field<&PullRequestWire::CreatedAt, parseTime>("created_at"),
    field<&PullRequestWire::UpdatedAt, parseTime>("updated_at"),
    field<&PullRequestWire::MergedAt, parseTime>("merged_at"),
    field<&PullRequestWire::ClosedAt, parseTime>("closed_at"),
    field<&PullRequestWire::Additions>("additions"),
    field<&PullRequestWire::Deletions>("deletions"),
    field<&PullRequestWire::ChangedFiles>("changed_files"),
    within("head", kHeadRef),
    within("base", kBaseRef),
    field<&PullRequestWire::Author>("user", kUser),
    field<&PullRequestWire::State>("state").required(),
    field<&PullRequestWire::merged>("merged"),
    field<&PullRequestWire::Labels>("labels", kLabel),
    field<&PullRequestWire::Reviewers>("requested_reviewers", kUser),
    field<&PullRequestWire::Milestone>("milestone", kMilestone<F>))
    .then(finishPullRequest<F>);

// "closed_at" is read whatever the state is; finishIssue clears it again unless the issue is
// closed.
template <Forge F>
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
    field<&Issue::State>("state").required(),
    field<&Issue::Labels>("labels", kLabel),
    field<&Issue::Assignees>("assignees", kUser),
    field<&Issue::Milestone>("milestone", kMilestone<F>))
    .then(finishIssue<F>);

// No template parameter and no last step: nothing in a comment is converted differently by forge,
// and no platform is set.
inline constexpr auto kComment = record<Comment>(
    field<&Comment::ID>("id"),
    field<&Comment::Body>("body"),
    field<&Comment::Author>("user", kUser),
    field<&Comment::CreatedAt, parseTime>("created_at"),
    field<&Comment::UpdatedAt, parseTime>("updated_at"),
    field<&Comment::URL>("html_url"));

// Flattens the owner object to its login: {"owner": {"login": "dev"}} makes Owner "dev".
inline constexpr auto kOwnerLogin = record<RepositoryWire>(field<&RepositoryWire::Owner>("login"));

// "mirror" and "licenses" are read for both forges, but finishRepository overrides the first and
// uses the second for Forgejo only.
template <Forge F>
inline constexpr auto kRepository = record<RepositoryWire>(
    field<&RepositoryWire::ID>("id"),
    within("owner", kOwnerLogin),
    field<&RepositoryWire::Name>("name").required(),
    field<&RepositoryWire::FullName>("full_name"),
    field<&RepositoryWire::Description>("description"),
    field<&RepositoryWire::URL>("html_url"),
    field<&RepositoryWire::CloneURL>("clone_url"),
    field<&RepositoryWire::SSHURL>("ssh_url"),
    field<&RepositoryWire::DefaultBranch>("default_branch"),
    field<&RepositoryWire::Language>("language"),
    field<&RepositoryWire::Stars>("stars_count"),
    field<&RepositoryWire::Forks>("forks_count"),
    field<&RepositoryWire::OpenIssues>("open_issues_count"),
    field<&RepositoryWire::IsPrivate>("private"),
    field<&RepositoryWire::IsFork>("fork"),
    field<&RepositoryWire::IsMirror>("mirror"),
    field<&RepositoryWire::IsArchived>("archived"),
    field<&RepositoryWire::Topics>("topics"),
    field<&RepositoryWire::licenses>("licenses"),
    field<&RepositoryWire::CreatedAt, parseTime>("created_at"),
    field<&RepositoryWire::UpdatedAt, parseTime>("updated_at"))
    .then(finishRepository<F>);

// CreatedAt is taken from "started_at", so it holds the start of the run, and finishActionRun
// measures the duration from there.
template <Forge F>
inline constexpr auto kActionRun = record<ActionRunWire>(
    field<&ActionRunWire::ID>("id"),
    field<&ActionRunWire::Name>("display_title"),
    field<&ActionRunWire::Ref>("head_branch"),
    field<&ActionRunWire::SHA>("head_sha"),
    field<&ActionRunWire::URL>("html_url"),
    field<&ActionRunWire::Event>("event"),
    field<&ActionRunWire::CreatedAt, parseTime>("started_at"),
    field<&ActionRunWire::completedAt, parseTime>("completed_at"),
    field<&ActionRunWire::Status>("status"),
    field<&ActionRunWire::conclusion>("conclusion"))
    .then(finishActionRun<F>);

// Presents a commit status as a pipeline, with its context as the name and its target as the link.
// No branch or commit hash is read, so Ref and SHA keep their defaults.
template <Forge F>
inline constexpr auto kCommitStatus = record<Pipeline>(
    field<&Pipeline::ID>("id"),
    field<&Pipeline::Name>("context"),
    field<&Pipeline::URL>("target_url"),
    field<&Pipeline::CreatedAt, parseTime>("created_at"),
    field<&Pipeline::Status>("status"))
    .then(finishCommitStatus<F>);

// Describes one entry of a release's "assets"; the name is required there too, since kRelease
// embeds this declaration.
inline constexpr auto kAttachment = record<ReleaseAsset>(
    field<&ReleaseAsset::ID>("id"),
    field<&ReleaseAsset::Name>("name").required(),
    field<&ReleaseAsset::Size>("size"),
    field<&ReleaseAsset::DownloadURL>("browser_download_url"),
    field<&ReleaseAsset::DownloadCount>("download_count"),
    field<&ReleaseAsset::CreatedAt, parseTime>("created_at"));

// "published_at" alone goes through parseTimeOrZero, so a zero instant is handed on as a value,
// while "created_at" treats it as missing.
template <Forge F>
inline constexpr auto kRelease = record<Release>(
    field<&Release::ID>("id"),
    field<&Release::TagName>("tag_name").required(),
    field<&Release::Name>("name"),
    field<&Release::Body>("body"),
    field<&Release::IsDraft>("draft"),
    field<&Release::IsPrerelease>("prerelease"),
    field<&Release::URL>("html_url"),
    field<&Release::CreatedAt, parseTime>("created_at"),
    field<&Release::PublishedAt, parseTimeOrZero>("published_at"),
    field<&Release::Assets>("assets", kAttachment),
    field<&Release::Author>("author", kUser))
    .then(setPlatform<Release, F>);

// Name is listed under two keys, so an answer that holds just one of them still yields a name.
template <Forge F>
inline constexpr auto kOrganization = record<Organization>(
    field<&Organization::ID>("id"),
    field<&Organization::Name>("username"),
    field<&Organization::Name>("name"),
    field<&Organization::DisplayName>("full_name"),
    field<&Organization::Description>("description"),
    field<&Organization::AvatarURL>("avatar_url"))
    .then(finishOrganization<F>);

// The same for both forges, with no last step; a key without "read_only" keeps the default of
// IsReadOnly.
inline constexpr auto kSSHKey = record<SSHKey>(
    field<&SSHKey::ID>("id"),
    field<&SSHKey::Title>("title"),
    field<&SSHKey::Key>("key"),
    field<&SSHKey::Fingerprint>("fingerprint"),
    field<&SSHKey::CreatedAt, parseTime>("created_at"),
    field<&SSHKey::IsReadOnly>("read_only"));

// "last_update" and "created" are taken without the parseTime step that the other records use for
// their timestamps, so a zero instant is not filtered out here.
template <Forge F>
inline constexpr auto kPushMirror = record<RepoMirror>(
    field<&RepoMirror::RemoteName>("remote_name"),
    field<&RepoMirror::RemoteAddress>("remote_address"),
    field<&RepoMirror::RepoName>("repo_name"),
    field<&RepoMirror::Interval>("interval"),
    field<&RepoMirror::SyncOnCommit>("sync_on_commit"),
    field<&RepoMirror::LastError>("last_error"),
    field<&RepoMirror::LastUpdate>("last_update"),
    field<&RepoMirror::Created>("created"))
    .then(finishMirror<F>);

// The name and address recorded in the commit itself, which need no forge account.
inline constexpr auto kCommitUser = record<CommitAuthorWire>(
    field<&CommitAuthorWire::name>("name"),
    field<&CommitAuthorWire::email>("email"));
// The key "author" occurs at two levels: at the top it is the forge account, inside "commit" it is
// the recorded name and address. This step handles the inner one, so a commit whose author has no
// account still gets name and email while account stays empty.
inline constexpr auto kCommitMeta = record<CommitAuthorWire>(within("author", kCommitUser));
// One commit of a listing, reduced to its author.
inline constexpr auto kCommitAuthor = record<CommitAuthorWire>(
    field<&CommitAuthorWire::account>("author", kUser),
    within("commit", kCommitMeta));
// clang-format on

}  // namespace records

}  // namespace zil::adapter::gitea
