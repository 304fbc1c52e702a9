#include "adapter/github/convert.hpp"

#include <nlohmann/json.hpp>

#include "util/time.hpp"

namespace zil::adapter::github {

namespace {

using nlohmann::json;

const json& field(const json& j, const char* key) {
    static const json kNull;
    if (!j.is_object()) {
        return kNull;
    }
    auto it = j.find(key);
    return it == j.end() ? kNull : *it;
}

std::string str(const json& j, const char* key) {
    const auto& v = field(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

int64_t i64(const json& j, const char* key) {
    const auto& v = field(j, key);
    if (v.is_number_integer()) {
        return v.get<int64_t>();
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
    }
    return 0;
}

bool flag(const json& j, const char* key) {
    const auto& v = field(j, key);
    return v.is_boolean() && v.get<bool>();
}

std::optional<bool> optFlag(const json& j, const char* key) {
    const auto& v = field(j, key);
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    return std::nullopt;
}

// The time of key; nullopt when absent, unparsable or the zero instant.
std::optional<Time> optTime(const json& j, const char* key) {
    const auto& v = field(j, key);
    if (!v.is_string()) {
        return std::nullopt;
    }
    auto t = ParseRFC3339(v.get<std::string>());
    if (!t || t->IsZero()) {
        return std::nullopt;
    }
    return *t;
}

Time timeOf(const json& j, const char* key) {
    return optTime(j, key).value_or(Time{});
}

std::vector<models::Label> labelsOf(const json& j) {
    std::vector<models::Label> out;
    const auto& arr = field(j, "labels");
    if (!arr.is_array()) {
        return out;
    }
    for (const auto& l : arr) {
        out.push_back({.ID = i64(l, "id"),
                       .Name = str(l, "name"),
                       .Color = str(l, "color"),
                       .Description = str(l, "description")});
    }
    return out;
}

std::vector<models::User> usersOf(const json& j, const char* key) {
    std::vector<models::User> out;
    const auto& arr = field(j, key);
    if (!arr.is_array()) {
        return out;
    }
    for (const auto& u : arr) {
        if (auto user = ConvertGithubUserToUser(u)) {
            out.push_back(std::move(*user));
        }
    }
    return out;
}

models::User userOf(const json& j, const char* key) {
    models::User u;
    convertUser(field(j, key), u);
    return u;
}

}  // namespace

void convertUser(const json& u, models::User& out) {
    out = models::User{};
    if (!u.is_object()) {
        return;
    }
    out.ID = i64(u, "id");
    out.Login = str(u, "login");
    out.Name = str(u, "name");
    out.Email = str(u, "email");
    out.AvatarURL = str(u, "avatar_url");
    out.URL = str(u, "html_url");
    out.IsAdmin = flag(u, "site_admin");
}

std::optional<models::User> ConvertGithubUserToUser(const json& u) {
    if (!u.is_object()) {
        return std::nullopt;
    }
    models::User out;
    convertUser(u, out);
    return out;
}

models::Milestone convertMilestone(const json& m) {
    return models::Milestone{
        .ID = i64(m, "id"),
        .Number = i64(m, "number"),
        .Title = str(m, "title"),
        .Description = str(m, "description"),
        .State = str(m, "state"),
        .OpenIssues = i64(m, "open_issues"),
        .ClosedIssues = i64(m, "closed_issues"),
        .DueDate = std::nullopt,
        .URL = str(m, "html_url"),
    };
}

models::PullRequest convertPullRequest(const json& pr) {
    models::PullRequest out;
    out.ID = i64(pr, "id");
    out.Number = i64(pr, "number");
    out.Title = str(pr, "title");
    out.Body = str(pr, "body");
    out.IsDraft = flag(pr, "draft");
    out.Additions = i64(pr, "additions");
    out.Deletions = i64(pr, "deletions");
    out.ChangedFiles = i64(pr, "changed_files");
    out.CommitCount = i64(pr, "commits");
    out.URL = str(pr, "html_url");
    out.CreatedAt = timeOf(pr, "created_at");
    out.UpdatedAt = timeOf(pr, "updated_at");
    out.SourceBranch = str(field(pr, "head"), "ref");
    out.TargetBranch = str(field(pr, "base"), "ref");
    out.Author = userOf(pr, "user");
    if (auto merged = optTime(pr, "merged_at")) {
        out.State = models::PRStateMerged;
        out.MergedAt = merged;
    } else if (str(pr, "state") == "closed") {
        out.State = models::PRStateClosed;
        out.ClosedAt = optTime(pr, "closed_at");
    } else {
        out.State = models::PRStateOpen;
    }
    out.Labels = labelsOf(pr);
    out.Reviewers = usersOf(pr, "requested_reviewers");
    if (field(pr, "milestone").is_object()) {
        out.Milestone = convertMilestone(field(pr, "milestone"));
    }
    out.Platform = models::PlatformGitHub;
    return out;
}

models::Issue ConvertGithubIssueToIssue(const json& issue) {
    models::Issue out;
    out.ID = i64(issue, "id");
    out.Number = i64(issue, "number");
    out.Title = str(issue, "title");
    out.Body = str(issue, "body");
    out.URL = str(issue, "html_url");
    out.CreatedAt = timeOf(issue, "created_at");
    out.UpdatedAt = timeOf(issue, "updated_at");
    out.Author = userOf(issue, "user");
    out.Labels = labelsOf(issue);
    out.Assignees = usersOf(issue, "assignees");
    if (field(issue, "milestone").is_object()) {
        out.Milestone = convertMilestone(field(issue, "milestone"));
    }
    if (str(issue, "state") == "closed") {
        out.State = models::IssueStateClosed;
        out.ClosedAt = optTime(issue, "closed_at");
    } else {
        out.State = models::IssueStateOpen;
    }
    out.Platform = models::PlatformGitHub;
    return out;
}

models::Comment convertComment(const json& c) {
    models::Comment out;
    out.ID = i64(c, "id");
    out.Body = str(c, "body");
    out.Author = userOf(c, "user");
    out.CreatedAt = timeOf(c, "created_at");
    out.UpdatedAt = timeOf(c, "updated_at");
    out.URL = str(c, "html_url");
    return out;
}

models::Repository convertRepository(const json& r) {
    models::Repository out;
    out.ID = i64(r, "id");
    out.Owner = str(field(r, "owner"), "login");
    out.Name = str(r, "name");
    out.FullName = str(r, "full_name");
    out.Description = str(r, "description");
    out.URL = str(r, "html_url");
    out.CloneURL = str(r, "clone_url");
    out.SSHURL = str(r, "ssh_url");
    out.DefaultBranch = str(r, "default_branch");
    out.Language = str(r, "language");
    out.Stars = i64(r, "stargazers_count");
    out.Forks = i64(r, "forks_count");
    out.OpenIssues = i64(r, "open_issues_count");
    out.IsPrivate = flag(r, "private");
    out.IsFork = flag(r, "fork");
    out.IsArchived = flag(r, "archived");
    const auto& topics = field(r, "topics");
    if (topics.is_array()) {
        for (const auto& t : topics) {
            if (t.is_string()) {
                out.Topics.push_back(t.get<std::string>());
            }
        }
    }
    out.License = str(field(r, "license"), "name");
    out.CreatedAt = timeOf(r, "created_at");
    out.UpdatedAt = timeOf(r, "updated_at");
    out.Platform = models::PlatformGitHub;
    return out;
}

models::CIStatus workflowRunStatus(const std::string& status, const std::string& conclusion) {
    if (status == "in_progress") {
        return models::CIStatusRunning;
    }
    if (status == "completed") {
        if (conclusion == "success") {
            return models::CIStatusSuccess;
        }
        if (conclusion == "skipped") {
            return models::CIStatusSkipped;
        }
        if (conclusion == "cancelled") {
            return models::CIStatusCanceled;
        }
        return models::CIStatusFailure;
    }
    return models::CIStatusPending;
}

models::Pipeline convertWorkflowRun(const json& run) {
    models::Pipeline out;
    out.ID = i64(run, "id");
    out.Name = str(run, "name");
    out.Ref = str(run, "head_branch");
    out.SHA = str(run, "head_sha");
    out.URL = str(run, "html_url");
    out.CreatedAt = timeOf(run, "created_at");
    out.Event = str(run, "event");
    out.StartedAt = optTime(run, "run_started_at");
    out.FinishedAt = optTime(run, "updated_at");
    out.Status = workflowRunStatus(str(run, "status"), str(run, "conclusion"));
    out.Platform = models::PlatformGitHub;
    return out;
}

models::Job convertWorkflowJob(const json& job) {
    models::Job out;
    out.ID = i64(job, "id");
    out.Name = str(job, "name");
    out.Status = workflowRunStatus(str(job, "status"), str(job, "conclusion"));
    out.URL = str(job, "html_url");
    out.StartedAt = optTime(job, "started_at");
    out.FinishedAt = optTime(job, "completed_at");
    if (out.StartedAt && out.FinishedAt) {
        out.Duration = out.FinishedAt->Sub(*out.StartedAt);
    }
    out.RunnerName = str(job, "runner_name");
    return out;
}

models::Organization convertOrganization(const json& o) {
    models::Organization out;
    out.ID = i64(o, "id");
    out.Name = str(o, "login");
    out.DisplayName = str(o, "name");
    out.Description = str(o, "description");
    out.URL = str(o, "html_url");
    out.AvatarURL = str(o, "avatar_url");
    out.RepoCount = i64(o, "public_repos");
    out.CreatedAt = timeOf(o, "created_at");
    return out;
}

models::SSHKey ConvertGithubKeyToSSHKey(const json& k) {
    models::SSHKey out;
    out.ID = i64(k, "id");
    out.Title = str(k, "title");
    out.Key = str(k, "key");
    out.CreatedAt = timeOf(k, "created_at");
    if (auto ro = optFlag(k, "read_only")) {
        out.IsReadOnly = *ro;
    } else if (auto verified = optFlag(k, "verified")) {
        out.IsReadOnly = !*verified;
    }
    return out;
}

models::Gist convertGist(const json& g) {
    models::Gist out;
    out.ID = str(g, "id");
    out.Description = str(g, "description");
    out.IsPublic = flag(g, "public");
    out.URL = str(g, "html_url");
    out.CreatedAt = timeOf(g, "created_at");
    out.UpdatedAt = timeOf(g, "updated_at");
    out.Author = userOf(g, "owner");
    const auto& files = field(g, "files");
    if (files.is_object()) {
        for (const auto& [name, f] : files.items()) {
            std::string filename = str(f, "filename");
            out.Files.push_back({.Filename = filename.empty() ? name : filename,
                                 .Content = {},
                                 .Language = str(f, "language"),
                                 .Size = i64(f, "size"),
                                 .RawURL = str(f, "raw_url")});
        }
    }
    out.Platform = models::PlatformGitHub;
    return out;
}

models::ReleaseAsset ConvertGithubReleaseAssetToReleaseAsset(const json& a) {
    return models::ReleaseAsset{
        .ID = i64(a, "id"),
        .Name = str(a, "name"),
        .Size = i64(a, "size"),
        .DownloadURL = str(a, "browser_download_url"),
        .ContentType = str(a, "content_type"),
        .DownloadCount = i64(a, "download_count"),
        .CreatedAt = timeOf(a, "created_at"),
    };
}

models::Release ConvertGithubReleaseToRelease(const json& r) {
    models::Release out;
    out.ID = i64(r, "id");
    out.TagName = str(r, "tag_name");
    out.Name = str(r, "name");
    out.Body = str(r, "body");
    out.IsDraft = flag(r, "draft");
    out.IsPrerelease = flag(r, "prerelease");
    out.URL = str(r, "html_url");
    out.CreatedAt = timeOf(r, "created_at");
    out.PublishedAt = optTime(r, "published_at");
    const auto& assets = field(r, "assets");
    if (assets.is_array()) {
        for (const auto& a : assets) {
            out.Assets.push_back(ConvertGithubReleaseAssetToReleaseAsset(a));
        }
    }
    out.Author = userOf(r, "author");
    out.Platform = models::PlatformGitHub;
    return out;
}

Query ConvertGithubIssueListOptions(const models::IssueListOptions* opts) {
    Query q;
    if (opts == nullptr) {
        return q;
    }
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            q.emplace_back(key, value);
        }
    };
    add("state", opts->State);
    add("sort", opts->SortBy);
    add("direction", opts->SortDir);
    add("creator", opts->Author);
    add("assignee", opts->Assignee);
    std::string labels;
    for (size_t i = 0; i < opts->Labels.size(); ++i) {
        labels += (i ? "," : "") + opts->Labels[i];
    }
    add("labels", labels);
    if (opts->Page > 0) {
        q.emplace_back("page", std::to_string(opts->Page));
    }
    if (opts->Limit > 0) {
        q.emplace_back("per_page", std::to_string(opts->Limit));
    }
    return q;
}

}  // namespace zil::adapter::github
