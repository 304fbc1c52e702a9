/*
 * Builds one filled-in record per model kind from fixed numbers and texts, so a test can call a
 * function twice and get equal values. The functions take no arguments and return by value, so a
 * test may change its copy without touching another test. The nested author and milestone come
 * from the same helpers that tests can call directly, so a change there shows up inside the
 * records that hold them. Several expected texts in the tests spell these values out, so an edit
 * here usually needs one there.
 */
#pragma once

// Small records of every kind for the printer tests.

#include <chrono>
#include <vector>

#include "models/models.hpp"
#include "util/time.hpp"

namespace zil::output::fixtures {

using namespace std::chrono_literals;

// 2024-03-05T14:07:09Z, the "now" of the relative times.
inline const Time kNow = FromUnix(1709647629);

// Shared as the author of the pull request, issue, release, gist and comment records. Fields not
// named here keep their defaults, which is why the JSON texts show an empty email and avatar_url
// for her.
inline models::User alice() {
    return {.ID = 1, .Login = "alice", .Name = "Alice", .URL = "https://forge.test/alice"};
}

// The due date is 2024-03-09T16:00:00Z, about four days after kNow.
inline models::Milestone milestone() {
    return {.ID = 4, .Number = 1, .Title = "v1.0", .State = "open", .OpenIssues = 2, .DueDate = FromUnix(1710000000)};
}

// The title holds <, >, & and quotes and the body a line break, so each output format has
// something to escape. Designated initializers must follow the order in which the model declares
// its members; a new field goes in at its declared place. The times work out as 12:07:09Z for
// creation and 14:02:09Z for the update.
inline models::PullRequest pullRequest() {
    return {.ID = 100,
            .Number = 7,
            .Title = "Fix <b> & \"quotes\"",
            .Body = "Line one\nLine two",
            .State = "open",
            .SourceBranch = "feature/x",
            .TargetBranch = "main",
            .Author = alice(),
            .Reviewers = {{.ID = 2, .Login = "bob"}},
            .Labels = {{.ID = 3, .Name = "bug", .Color = "d73a4a"}},
            .Milestone = milestone(),
            .Additions = 10,
            .Deletions = 2,
            .ChangedFiles = 1,
            .CommitCount = 3,
            .URL = "https://forge.test/o/r/pull/7",
            .CreatedAt = kNow.Add(-2h),
            .UpdatedAt = kNow.Add(-5min),
            .Platform = "github"};
}

// ClosedAt carries half a second: it is 2024-03-05T00:53:20.5Z, which covers fractional seconds in
// an optional time.
inline models::Issue issue() {
    return {.ID = 200,
            .Number = 12,
            .Title = "Crash on start",
            .State = "closed",
            .Author = alice(),
            .CommentCount = 4,
            .URL = "https://forge.test/o/r/issues/12",
            .CreatedAt = FromUnix(1709000000),
            .UpdatedAt = kNow.Add(-3h),
            .ClosedAt = FromUnix(1709600000, 500000000),
            .Platform = "gitlab"};
}

// The topic "yes" is a plain string here, but YAML 1.1 reads an unquoted yes as a boolean.
// UpdatedAt is 48 hours before kNow, 2024-03-03T14:07:09Z.
inline models::Repository repository() {
    return {.ID = 300,
            .Owner = "o",
            .Name = "r",
            .FullName = "o/r",
            .Description = "A repo",
            .URL = "https://forge.test/o/r",
            .DefaultBranch = "main",
            .Language = "Go",
            .Stars = 1234,
            .Forks = 5,
            .OpenIssues = 6,
            .Topics = {"cli", "yes"},
            .CreatedAt = FromUnix(1600000000),
            .UpdatedAt = kNow.Add(-2 * 24h),
            .Platform = "gitea"};
}

inline models::RepoMirror mirror() {
    return {.RemoteName = "remote_mirror_1",
            .RemoteAddress = "https://mirror.test/o/r.git",
            .RepoName = "o/r",
            .Direction = "push",
            .Interval = "8h0m0s",
            .SyncOnCommit = true,
            .LastError = "auth failed",
            .Platform = "gitea"};
}

// The run lasts whole seconds and its job 1.5 seconds, so both whole and fractional durations get
// printed.
inline models::Pipeline pipeline() {
    return {.ID = 400,
            .Name = "CI",
            .Status = "success",
            .Ref = "main",
            .SHA = "0123456789abcdef",
            .URL = "https://forge.test/o/r/actions/runs/400",
            .Event = "push",
            .Duration = 90s,
            .Jobs = {{.ID = 401, .Name = "build", .Status = "success", .Duration = 1500ms, .StartedAt = kNow.Add(-1h)}},
            .CreatedAt = kNow.Add(-1h),
            .StartedAt = kNow.Add(-1h),
            .Platform = "github"};
}

// Both times are the same instant, but PublishedAt has an offset of 3600 seconds: 02:13:20Z
// against 03:13:20+01:00 on 2024-02-27.
inline models::Release release() {
    return {.ID = 500,
            .TagName = "v1.0.0",
            .Name = "First",
            .Body = "Notes",
            .Assets = {{.ID = 501, .Name = "zil.tar.gz", .Size = 2048, .DownloadCount = 9}},
            .Author = alice(),
            .URL = "https://forge.test/o/r/releases/v1.0.0",
            .CreatedAt = FromUnix(1709000000),
            .PublishedAt = FromUnix(1709000000, 0, 3600),
            .Platform = "github"};
}

// Same ID, name and colour as the label inside pullRequest(), which has no description.
inline models::Label label() {
    return {.ID = 3, .Name = "bug", .Color = "d73a4a", .Description = "Something broke"};
}

inline models::Organization organization() {
    return {.ID = 600,
            .Name = "acme",
            .DisplayName = "ACME Inc",
            .Description = "Tools",
            .URL = "https://forge.test/acme",
            .MemberCount = 12,
            .RepoCount = 34,
            .CreatedAt = FromUnix(1500000000)};
}

// The FormatResult test spells out these five values in one line of text.
inline models::SSHKey sshKey() {
    return {.ID = 700,
            .Title = "laptop",
            .Key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample",
            .Fingerprint = "SHA256:abc",
            .CreatedAt = FromUnix(1700000000)};
}

inline models::Gist gist() {
    return {.ID = "aa5a315d61ae9438b18d",
            .Description = "snippets",
            .IsPublic = true,
            .Files = {{.Filename = "a.sh", .Language = "Shell", .Size = 12, .RawURL = "https://forge.test/raw/a.sh"}},
            .Author = alice(),
            .URL = "https://forge.test/gist/aa5a315d61ae9438b18d",
            .CreatedAt = FromUnix(1700000000),
            .UpdatedAt = kNow.Add(-30s),
            .Platform = "github"};
}

// Created at 2024-03-05T12:00:00Z. UpdatedAt stays unset, so JSON shows it as year 1. The line
// break in the body must be escaped there.
inline models::Comment comment() {
    return {.ID = 800,
            .Body = "LGTM\nship it",
            .Author = alice(),
            .CreatedAt = FromUnix(1709640000),
            .URL = "https://forge.test/c/800"};
}

}  // namespace zil::output::fixtures
