/*
 * Turns decoded Bitbucket answers into the program's own models. Each finish function takes a wire
 * object whose raw fields are already filled and derives the rest in place: numeric IDs, states in
 * the model's terms, names and links. UUIDID gives a number to objects that Bitbucket identifies
 * by uuid, and PipelineStatus folds a pipeline's state and result into one status. The functions
 * share no state, but repositoryWithoutName gives a meaningful answer only after finishRepository
 * has run.
 */
#include "adapter/bitbucket/convert.hpp"

#include <limits>

namespace zil::adapter::bitbucket {

namespace {

// The next code point of UTF-8 text at i (an invalid byte stands for itself).
uint32_t nextCodePoint(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (b >= 0x80 && b < 0xC0) {
        extra = 0;
    }
    // A sequence cut off by the end of the text yields its lead byte alone, which keeps the reads
    // below within bounds.
    if (i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return b;
    }
    // The mask strips the length bits of the lead byte. For C3 A9, extra is 1, so C3 & 1F gives 3,
    // and the loop makes (3 << 6) | 29 hex = E9 hex.
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh by the next call.
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

}  // namespace

int64_t UUIDID(std::string_view uuid) {
    // The IDs depend on these constants and on hashing code points rather than bytes; changing
    // either gives every object a new ID. The multiplication wraps modulo 2^64. An empty uuid
    // yields this start value, not 0, which is why finishUser and finishWorkspace test for it
    // first.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < uuid.size();) {
        h = (h ^ nextCodePoint(uuid, i)) * 1099511628211ull;
    }
    const auto v = static_cast<int64_t>(h);
    // The one value without a positive counterpart stays as it is.
    return v < 0 && v != std::numeric_limits<int64_t>::min() ? -v : v;
}

// Unreadable text and the zero time both come back as nullopt, so callers have a single form of
// "no time".
std::optional<Time> parseTime(std::string_view text) {
    auto t = ParseRFC3339(text);
    if (!t || t->IsZero()) {
        return std::nullopt;
    }
    return *t;
}

// The result counts only once the state is COMPLETED. STOPPED therefore maps two ways: as a result
// it means canceled, as a state skipped. Unknown states count as pending.
models::CIStatus PipelineStatus(std::string_view state, std::string_view result) {
    if (state == "COMPLETED") {
        if (result.empty() || result == "SUCCESSFUL") {
            return models::CIStatusSuccess;
        }
        if (result == "STOPPED") {
            return models::CIStatusCanceled;
        }
        return models::CIStatusFailure;  // FAILED, ERROR and results Bitbucket may add
    }
    if (state == "IN_PROGRESS" || state == "RUNNING") {
        return models::CIStatusRunning;
    }
    if (state == "FAILED") {
        return models::CIStatusFailure;
    }
    if (state == "HALTED" || state == "PAUSED") {
        return models::CIStatusCanceled;
    }
    if (state == "STOPPED") {
        return models::CIStatusSkipped;
    }
    return models::CIStatusPending;
}

void finishUser(UserWire& u) {
    u.ID = u.uuid.empty() ? 0 : UUIDID(u.uuid);
}

// Replaces Bitbucket's state word in State with the model's and drops times that contradict it: an
// open request keeps neither, a declined or superseded one loses MergedAt. An unknown word leaves
// State empty and the times untouched.
void finishPullRequest(PullRequestWire& pr) {
    pr.ID = pr.Number;
    const std::string state = pr.State;
    if (state == "OPEN") {
        pr.State = models::PRStateOpen;
        pr.MergedAt.reset();
        pr.ClosedAt.reset();
    } else if (state == "MERGED") {
        pr.State = models::PRStateMerged;
    } else if (state == "DECLINED" || state == "SUPERSEDED") {
        pr.State = models::PRStateClosed;
        pr.MergedAt.reset();
    } else {
        pr.State.clear();
    }
    pr.Platform = models::PlatformBitbucket;
}

void finishIssue(IssueWire& i) {
    i.ID = i.Number;
    const std::string state = i.State;
    if (state == "new" || state == "open") {
        i.State = models::IssueStateOpen;
    } else if (state == "closed" || state == "resolved" || state == "invalid" || state == "wontfix" ||
               state == "duplicate" || state == "on hold") {
        i.State = models::IssueStateClosed;
    } else {
        i.State.clear();
    }
    // The single assignee becomes a one-element list, copied before the reset below empties its
    // source; one without a login adds nothing.
    if (i.assignee && !i.assignee->Login.empty()) {
        i.Assignees = {models::User(*i.assignee)};
    }
    i.assignee.reset();
    i.Platform = models::PlatformBitbucket;
}

void finishRepository(RepositoryWire& r) {
    // The slug is what paths take; without it, the full name ends with it.
    if (!r.slug.empty()) {
        r.Name = r.slug;
    } else if (size_t slash = r.FullName.rfind('/'); slash != std::string::npos && slash + 1 < r.FullName.size()) {
        // "team/app" gives "app"; a full name ending in "/" falls through to the display name.
        r.Name = r.FullName.substr(slash + 1);
    } else {
        r.Name = r.displayName;
    }
    r.Owner = !r.ownerName.empty() ? r.ownerName : r.workspaceSlug;
    r.IsFork = r.hasParent;
    for (const auto& link : r.clone) {
        // A link without a name counts as https; if several match, the last one wins.
        if (link.name == "https" || link.name.empty()) {
            r.CloneURL = link.href;
        } else if (link.name == "ssh") {
            r.SSHURL = link.href;
        }
    }
    r.clone.clear();
    r.Platform = models::PlatformBitbucket;
}

std::string_view repositoryWithoutName(const RepositoryWire& r) {
    return r.Name.empty() ? "missing field \"slug\", \"full_name\" or \"name\"" : "";
}

void finishPipeline(PipelineWire& p) {
    // The build number is preferred as ID; the uuid hash steps in only when it is 0.
    p.ID = p.buildNumber != 0 ? p.buildNumber : UUIDID(p.uuid);
    p.Name = p.uuid;
    p.Status = PipelineStatus(p.stateName, p.resultName);
    p.Platform = models::PlatformBitbucket;
}

void finishSnippet(SnippetWire& s) {
    // Paths address a snippet by its encoded id (links.self ends with it), not by the number.
    const size_t slash = s.selfURL.rfind('/');
    // A self link ending in "/team/kX9" gives "kX9"; without a usable last segment the number is
    // used.
    s.ID = slash != std::string::npos && slash + 1 < s.selfURL.size() ? s.selfURL.substr(slash + 1)
                                                                      : std::to_string(s.number);
    s.IsPublic = !s.isPrivate;
    s.Platform = models::PlatformBitbucket;
}

void finishSSHKey(SSHKeyWire& k) {
    k.ID = UUIDID(k.uuid);
}

void finishWorkspace(WorkspaceWire& w) {
    w.ID = w.uuid.empty() ? 0 : UUIDID(w.uuid);
}

}  // namespace zil::adapter::bitbucket
