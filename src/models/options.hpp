#pragma once

// The option records that callers pass into the forge services. Zero or empty means "not
// given" unless a field says otherwise. Limit is a page size or cap (see each adapter);
// Page is 1-based, 0 meaning the first page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/platform.hpp"

namespace zil::models {

struct Issue;
struct PullRequest;

// Where a listing hands its records as they are decoded, when set on the list options, instead of
// collecting them: the caller can print each page while the next one is on its way, and holds no
// list. An adapter that cannot hand them over this way returns the list as usual. Not one of the
// options a forge is asked for: it takes no part in comparing options.
template <class T>
struct Each {
    std::function<void(T&&)> take;

    explicit operator bool() const { return static_cast<bool>(take); }
    friend bool operator==(const Each&, const Each&) { return true; }
};

// How many members of an option record are left out of its field declarations: the Each member
// of the list options, which is not an option.
template <class T>
inline constexpr size_t kUndeclaredMembers = 0;

struct PRListOptions {
    PRState State{};
    std::string Author{};
    std::vector<std::string> Labels{};
    std::string BaseBranch{};
    std::string Search{};
    int64_t Limit = 0;
    int64_t Page = 0;
    std::string SortBy{};
    std::string SortDir{};
    Each<PullRequest> Records{};

    friend bool operator==(const PRListOptions&, const PRListOptions&) = default;
};

template <>
struct Fields<PRListOptions> {
    static constexpr std::string_view kRecordName = "PRListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(PRListOptions, State),
        ZIL_FIELD(PRListOptions, Author),
        ZIL_FIELD(PRListOptions, Labels),
        ZIL_FIELD(PRListOptions, BaseBranch),
        ZIL_FIELD(PRListOptions, Search),
        ZIL_FIELD(PRListOptions, Limit),
        ZIL_FIELD(PRListOptions, Page),
        ZIL_FIELD(PRListOptions, SortBy),
        ZIL_FIELD(PRListOptions, SortDir));
    // clang-format on
};

// Also used for updates, where most adapters apply only Title and Body. Labels, Assignees
// and Reviewers hold user and label names.
struct PRCreateOptions {
    std::string Title{};
    std::string Body{};
    std::string SourceBranch{};
    std::string TargetBranch{};
    bool IsDraft = false;
    std::vector<std::string> Labels{};
    std::vector<std::string> Assignees{};
    std::vector<std::string> Reviewers{};
    std::string Milestone{};

    friend bool operator==(const PRCreateOptions&, const PRCreateOptions&) = default;
};

template <>
struct Fields<PRCreateOptions> {
    static constexpr std::string_view kRecordName = "PRCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(PRCreateOptions, Title),
        ZIL_FIELD(PRCreateOptions, Body),
        ZIL_FIELD(PRCreateOptions, SourceBranch),
        ZIL_FIELD(PRCreateOptions, TargetBranch),
        ZIL_FIELD(PRCreateOptions, IsDraft),
        ZIL_FIELD(PRCreateOptions, Labels),
        ZIL_FIELD(PRCreateOptions, Assignees),
        ZIL_FIELD(PRCreateOptions, Reviewers),
        ZIL_FIELD(PRCreateOptions, Milestone));
    // clang-format on
};

// DeleteBranch deletes the source branch after merging.
struct PRMergeOptions {
    MergeMethod Method{};
    std::string CommitMessage{};
    bool DeleteBranch = false;

    friend bool operator==(const PRMergeOptions&, const PRMergeOptions&) = default;
};

template <>
struct Fields<PRMergeOptions> {
    static constexpr std::string_view kRecordName = "PRMergeOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(PRMergeOptions, Method),
        ZIL_FIELD(PRMergeOptions, CommitMessage),
        ZIL_FIELD(PRMergeOptions, DeleteBranch));
    // clang-format on
};

struct IssueListOptions {
    IssueState State{};
    std::string Author{};
    std::string Assignee{};
    std::vector<std::string> Labels{};
    std::string Search{};
    int64_t Limit = 0;
    int64_t Page = 0;
    std::string SortBy{};
    std::string SortDir{};
    Each<Issue> Records{};

    friend bool operator==(const IssueListOptions&, const IssueListOptions&) = default;
};

template <>
struct Fields<IssueListOptions> {
    static constexpr std::string_view kRecordName = "IssueListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(IssueListOptions, State),
        ZIL_FIELD(IssueListOptions, Author),
        ZIL_FIELD(IssueListOptions, Assignee),
        ZIL_FIELD(IssueListOptions, Labels),
        ZIL_FIELD(IssueListOptions, Search),
        ZIL_FIELD(IssueListOptions, Limit),
        ZIL_FIELD(IssueListOptions, Page),
        ZIL_FIELD(IssueListOptions, SortBy),
        ZIL_FIELD(IssueListOptions, SortDir));
    // clang-format on
};

// Also used for issue updates.
struct IssueCreateOptions {
    std::string Title{};
    std::string Body{};
    std::vector<std::string> Labels{};
    std::vector<std::string> Assignees{};
    std::string Milestone{};

    friend bool operator==(const IssueCreateOptions&, const IssueCreateOptions&) = default;
};

template <>
struct Fields<IssueCreateOptions> {
    static constexpr std::string_view kRecordName = "IssueCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(IssueCreateOptions, Title),
        ZIL_FIELD(IssueCreateOptions, Body),
        ZIL_FIELD(IssueCreateOptions, Labels),
        ZIL_FIELD(IssueCreateOptions, Assignees),
        ZIL_FIELD(IssueCreateOptions, Milestone));
    // clang-format on
};

// Owner is the user or organisation whose repositories are listed (empty: the
// authenticated user). Archived and Fork filter only when set.
struct RepoListOptions {
    std::string Owner{};
    std::string Type{};
    std::string Visibility{};
    std::string Sort{};
    int64_t Limit = 0;
    int64_t Page = 0;
    std::optional<bool> Archived{};
    std::optional<bool> Fork{};
    std::string Language{};

    friend bool operator==(const RepoListOptions&, const RepoListOptions&) = default;
};

template <>
struct Fields<RepoListOptions> {
    static constexpr std::string_view kRecordName = "RepoListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(RepoListOptions, Owner),
        ZIL_FIELD(RepoListOptions, Type),
        ZIL_FIELD(RepoListOptions, Visibility),
        ZIL_FIELD(RepoListOptions, Sort),
        ZIL_FIELD(RepoListOptions, Limit),
        ZIL_FIELD(RepoListOptions, Page),
        ZIL_FIELD(RepoListOptions, Archived),
        ZIL_FIELD(RepoListOptions, Fork),
        ZIL_FIELD(RepoListOptions, Language));
    // clang-format on
};

// Org empty: a personal repository.
struct RepoCreateOptions {
    std::string Name{};
    std::string Description{};
    bool Private = false;
    bool InitReadme = false;
    std::string GitIgnoreTemplate{};
    std::string LicenseTemplate{};
    std::string Org{};

    friend bool operator==(const RepoCreateOptions&, const RepoCreateOptions&) = default;
};

template <>
struct Fields<RepoCreateOptions> {
    static constexpr std::string_view kRecordName = "RepoCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(RepoCreateOptions, Name),
        ZIL_FIELD(RepoCreateOptions, Description),
        ZIL_FIELD(RepoCreateOptions, Private),
        ZIL_FIELD(RepoCreateOptions, InitReadme),
        ZIL_FIELD(RepoCreateOptions, GitIgnoreTemplate),
        ZIL_FIELD(RepoCreateOptions, LicenseTemplate),
        ZIL_FIELD(RepoCreateOptions, Org));
    // clang-format on
};

struct PipelineListOptions {
    std::string Ref{};
    CIStatus Status{};
    int64_t Limit = 0;
    int64_t Page = 0;

    friend bool operator==(const PipelineListOptions&, const PipelineListOptions&) = default;
};

template <>
struct Fields<PipelineListOptions> {
    static constexpr std::string_view kRecordName = "PipelineListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(PipelineListOptions, Ref),
        ZIL_FIELD(PipelineListOptions, Status),
        ZIL_FIELD(PipelineListOptions, Limit),
        ZIL_FIELD(PipelineListOptions, Page));
    // clang-format on
};

struct ReleaseListOptions {
    bool IncludeDrafts = false;
    bool IncludePrerelease = false;
    int64_t Limit = 0;
    int64_t Page = 0;

    friend bool operator==(const ReleaseListOptions&, const ReleaseListOptions&) = default;
};

template <>
struct Fields<ReleaseListOptions> {
    static constexpr std::string_view kRecordName = "ReleaseListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(ReleaseListOptions, IncludeDrafts),
        ZIL_FIELD(ReleaseListOptions, IncludePrerelease),
        ZIL_FIELD(ReleaseListOptions, Limit),
        ZIL_FIELD(ReleaseListOptions, Page));
    // clang-format on
};

// Target is the commit or branch the tag is created from; Assets are local file paths.
struct ReleaseCreateOptions {
    std::string TagName{};
    std::string Name{};
    std::string Body{};
    std::string Target{};
    bool IsDraft = false;
    bool IsPrerelease = false;
    std::vector<std::string> Assets{};
    bool GenerateNotes = false;

    friend bool operator==(const ReleaseCreateOptions&, const ReleaseCreateOptions&) = default;
};

template <>
struct Fields<ReleaseCreateOptions> {
    static constexpr std::string_view kRecordName = "ReleaseCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(ReleaseCreateOptions, TagName),
        ZIL_FIELD(ReleaseCreateOptions, Name),
        ZIL_FIELD(ReleaseCreateOptions, Body),
        ZIL_FIELD(ReleaseCreateOptions, Target),
        ZIL_FIELD(ReleaseCreateOptions, IsDraft),
        ZIL_FIELD(ReleaseCreateOptions, IsPrerelease),
        ZIL_FIELD(ReleaseCreateOptions, Assets),
        ZIL_FIELD(ReleaseCreateOptions, GenerateNotes));
    // clang-format on
};

struct LabelCreateOptions {
    std::string Name{};
    std::string Color{};
    std::string Description{};

    friend bool operator==(const LabelCreateOptions&, const LabelCreateOptions&) = default;
};

template <>
struct Fields<LabelCreateOptions> {
    static constexpr std::string_view kRecordName = "LabelCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(LabelCreateOptions, Name).JSONName("name"),
        ZIL_FIELD(LabelCreateOptions, Color).JSONName("color"),
        ZIL_FIELD(LabelCreateOptions, Description).JSONName("description"));
    // clang-format on
};

struct GistListOptions {
    int64_t Limit = 0;
    int64_t Page = 0;
    std::optional<bool> Public{};

    friend bool operator==(const GistListOptions&, const GistListOptions&) = default;
};

template <>
struct Fields<GistListOptions> {
    static constexpr std::string_view kRecordName = "GistListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(GistListOptions, Limit),
        ZIL_FIELD(GistListOptions, Page),
        ZIL_FIELD(GistListOptions, Public));
    // clang-format on
};

// Files maps file name to content.
struct GistCreateOptions {
    std::string Description{};
    bool Public = false;
    std::map<std::string, std::string> Files{};

    friend bool operator==(const GistCreateOptions&, const GistCreateOptions&) = default;
};

template <>
struct Fields<GistCreateOptions> {
    static constexpr std::string_view kRecordName = "GistCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(GistCreateOptions, Description),
        ZIL_FIELD(GistCreateOptions, Public),
        ZIL_FIELD(GistCreateOptions, Files));
    // clang-format on
};

struct OrgListOptions {
    int64_t Limit = 0;
    int64_t Page = 0;

    friend bool operator==(const OrgListOptions&, const OrgListOptions&) = default;
};

template <>
struct Fields<OrgListOptions> {
    static constexpr std::string_view kRecordName = "OrgListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(OrgListOptions, Limit),
        ZIL_FIELD(OrgListOptions, Page));
    // clang-format on
};

struct SSHKeyAddOptions {
    std::string Title{};
    std::string Key{};

    friend bool operator==(const SSHKeyAddOptions&, const SSHKeyAddOptions&) = default;
};

template <>
struct Fields<SSHKeyAddOptions> {
    static constexpr std::string_view kRecordName = "SSHKeyAddOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(SSHKeyAddOptions, Title),
        ZIL_FIELD(SSHKeyAddOptions, Key));
    // clang-format on
};

struct RepoMirrorListOptions {
    int64_t Limit = 0;
    int64_t Page = 0;

    friend bool operator==(const RepoMirrorListOptions&, const RepoMirrorListOptions&) = default;
};

template <>
struct Fields<RepoMirrorListOptions> {
    static constexpr std::string_view kRecordName = "RepoMirrorListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(RepoMirrorListOptions, Limit),
        ZIL_FIELD(RepoMirrorListOptions, Page));
    // clang-format on
};

// RemotePassword is the destination's password or token: never log or print it.
struct RepoMirrorCreateOptions {
    std::string RemoteAddress{};
    std::string RemoteUsername{};
    std::string RemotePassword{};
    std::string Interval{};
    bool SyncOnCommit = false;

    friend bool operator==(const RepoMirrorCreateOptions&, const RepoMirrorCreateOptions&) = default;
};

template <>
struct Fields<RepoMirrorCreateOptions> {
    static constexpr std::string_view kRecordName = "RepoMirrorCreateOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(RepoMirrorCreateOptions, RemoteAddress),
        ZIL_FIELD(RepoMirrorCreateOptions, RemoteUsername),
        ZIL_FIELD(RepoMirrorCreateOptions, RemotePassword),
        ZIL_FIELD(RepoMirrorCreateOptions, Interval),
        ZIL_FIELD(RepoMirrorCreateOptions, SyncOnCommit));
    // clang-format on
};

struct BoardListOptions {
    std::string Owner{};
    std::string Repo{};
    int64_t Limit = 0;

    friend bool operator==(const BoardListOptions&, const BoardListOptions&) = default;
};

template <>
struct Fields<BoardListOptions> {
    static constexpr std::string_view kRecordName = "BoardListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(BoardListOptions, Owner),
        ZIL_FIELD(BoardListOptions, Repo),
        ZIL_FIELD(BoardListOptions, Limit));
    // clang-format on
};

struct BoardItemListOptions {
    int64_t Limit = 0;
    std::string Query{};

    friend bool operator==(const BoardItemListOptions&, const BoardItemListOptions&) = default;
};

template <>
struct Fields<BoardItemListOptions> {
    static constexpr std::string_view kRecordName = "BoardItemListOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(BoardItemListOptions, Limit),
        ZIL_FIELD(BoardItemListOptions, Query));
    // clang-format on
};

// ListID is the target lane id; Status the target lane or status name.
struct BoardMoveOptions {
    std::string ListID{};
    std::string Status{};

    friend bool operator==(const BoardMoveOptions&, const BoardMoveOptions&) = default;
};

template <>
struct Fields<BoardMoveOptions> {
    static constexpr std::string_view kRecordName = "BoardMoveOptions";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(BoardMoveOptions, ListID),
        ZIL_FIELD(BoardMoveOptions, Status));
    // clang-format on
};

template <>
inline constexpr size_t kUndeclaredMembers<PRListOptions> = 1;
template <>
inline constexpr size_t kUndeclaredMembers<IssueListOptions> = 1;

}  // namespace zil::models
