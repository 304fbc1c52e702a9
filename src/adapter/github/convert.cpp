/*
 * Turns GitHub's words into the domain's and issue list options into a query. The finish functions
 * work on records whose members are already filled; those that map a State or Status overwrite
 * GitHub's word in place, so they expect the raw value. Runs and jobs share one status mapping.
 */
#include "adapter/github/convert.hpp"

namespace zil::adapter::github {

std::optional<Time> parseTime(std::string_view text) {
    auto t = ParseRFC3339(text);
    if (!t || t->IsZero()) {
        return std::nullopt;
    }
    return *t;
}

void finishIssue(models::Issue& i) {
    // A label object without a name says nothing a user could act on.
    std::erase_if(i.Labels, [](const models::Label& l) { return l.Name.empty(); });
    if (i.State == "closed") {
        i.State = models::IssueStateClosed;
    } else {
        // Any word other than "closed" counts as open, and an open issue keeps no closing time.
        i.State = models::IssueStateOpen;
        i.ClosedAt.reset();
    }
    i.Platform = models::PlatformGitHub;
}

void finishPullRequest(models::PullRequest& pr) {
    // Tested first because GitHub reports a merged pull request as "closed" too; only merged_at
    // tells the two apart.
    if (pr.MergedAt) {
        pr.State = models::PRStateMerged;
        pr.ClosedAt.reset();
    } else if (pr.State == "closed") {
        pr.State = models::PRStateClosed;
    } else {
        pr.State = models::PRStateOpen;
        pr.ClosedAt.reset();
    }
    pr.Platform = models::PlatformGitHub;
}

void finishRun(WorkflowRun& r) {
    r.Status = workflowRunStatus(r.Status, r.conclusion);
    r.Platform = models::PlatformGitHub;
}

void finishJob(WorkflowJob& j) {
    j.Status = workflowRunStatus(j.Status, j.conclusion);
    if (j.StartedAt && j.FinishedAt) {
        j.Duration = j.FinishedAt->Sub(*j.StartedAt);
    }
}

void finishSSHKey(SSHKeyWire& k) {
    if (k.readOnly) {
        k.IsReadOnly = *k.readOnly;
    } else if (k.verified) {
        // The flag is inverted: a verified key can write, so true gives IsReadOnly false.
        k.IsReadOnly = !*k.verified;
    }
}

void setGistFileName(models::GistFile& f, std::string_view name) {
    if (f.Filename.empty()) {
        f.Filename = std::string(name);
    }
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
        // Other conclusions, such as "timed_out" or an empty one, count as failure.
        return models::CIStatusFailure;
    }
    // Reached by "queued" and by any status not known here.
    return models::CIStatusPending;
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
        // {"bug", "ui"} becomes "bug,ui"; without labels the string stays empty and add drops it.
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
