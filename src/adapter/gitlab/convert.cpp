/*
 * Holds the value converters and last steps that the record declarations in the header refer to.
 * The converters turn one JSON value into a domain value. The finish functions run once a record's
 * fields are filled, so they can weigh several fields against each other, and they set the
 * platform.
 */
#include "adapter/gitlab/convert.hpp"

#include "util/format.hpp"

namespace zil::adapter::gitlab {

std::optional<Time> parseTime(std::string_view text) {
    auto t = ParseRFC3339(text);
    if (!t || t->IsZero()) {
        return std::nullopt;
    }
    return *t;
}

Result<Duration> seconds(int64_t s) {
    // A duration holds nanoseconds in 64 bits: about 292 years either way.
    constexpr int64_t kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
    // Checked before converting, because the multiplication to nanoseconds would overflow a signed
    // integer.
    if (s > kMaxSeconds || s < -kMaxSeconds) {
        return Errorf("%d seconds is out of range for a duration", s);
    }
    return Duration(std::chrono::seconds(s));
}

models::CIStatus pipelineStatus(std::string_view status) {
    if (status == "failed") {
        return models::CIStatusFailure;
    }
    // These words are spelled the same on both sides, so a match returns the domain constant
    // itself. Others, such as "manual" or an empty text, fall through to pending.
    for (const char* same : {models::CIStatusCanceled, models::CIStatusSkipped, models::CIStatusSuccess,
                             models::CIStatusRunning}) {
        if (status == same) {
            return same;
        }
    }
    return models::CIStatusPending;
}

std::optional<models::CIStatus> pipelineStatusOf(std::string_view status) {
    return pipelineStatus(status);
}

namespace {

std::vector<models::Label> labelsNamed(std::vector<std::string>& names) {
    std::vector<models::Label> out;
    out.reserve(names.size());
    for (auto& n : names) {
        out.push_back(models::Label{.Name = std::move(n)});
    }
    // The strings were moved from, so the list is emptied rather than left with unspecified
    // contents.
    names.clear();
    return out;
}

}  // namespace

void finishIssue(IssueWire& i) {
    if (i.State == "closed") {
        i.State = models::IssueStateClosed;
    } else {
        // Every state but "closed" counts as open, and an open issue must not keep a closing time.
        i.State = models::IssueStateOpen;
        i.ClosedAt.reset();
    }
    i.Labels = labelsNamed(i.labelNames);
    i.Platform = models::PlatformGitLab;
}

void finishMergeRequest(MergeRequestWire& mr) {
    // The merge time outranks the state text, so a record with merged_at is merged whatever its
    // state says.
    if (mr.MergedAt) {
        mr.State = models::PRStateMerged;
    } else if (mr.State == "closed") {
        mr.State = models::PRStateClosed;
    } else {
        // "opened", "locked", and "merged" without a merge time.
        mr.State = models::PRStateOpen;
        mr.ClosedAt.reset();
    }
    mr.IsDraft = mr.IsDraft || mr.workInProgress;
    mr.Labels = labelsNamed(mr.labelNames);
    mr.Platform = models::PlatformGitLab;
}

void finishProject(ProjectWire& p) {
    // The namespace ("alice", "group/sub"); without one, what the full path has before the name.
    if (p.Owner.empty()) {
        // "group/sub/app" gives the owner "group/sub"; a full path without a slash is taken whole.
        const auto slash = p.FullName.rfind('/');
        p.Owner = slash == std::string::npos ? p.FullName : p.FullName.substr(0, slash);
    }
    // "internal" and a missing visibility both count as private.
    p.IsPrivate = p.visibility != "public";
    p.IsFork = p.forked;
    p.Platform = models::PlatformGitLab;
}

void finishSnippet(SnippetWire& s) {
    s.ID = std::to_string(s.number);
    s.IsPublic = s.visibility == "public";
    s.Platform = models::PlatformGitLab;
}

}  // namespace zil::adapter::gitlab
