/*
 * Gathers what is known about one pull request into a single value type and lists its members in a
 * field table for generic code. People, labels and the milestone are held by value, so equality
 * compares their contents too. Output code reads the table and not the struct, so the two have to
 * be kept in step.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/label.hpp"
#include "models/milestone.hpp"
#include "models/platform.hpp"
#include "models/user.hpp"
#include "util/time.hpp"

namespace zil::models {

// One pull request (merge request on GitLab).
struct PullRequest {
    int64_t ID = 0;      // forge-global id
    int64_t Number = 0;  // per-repository number
    std::string Title{};
    std::string Body{};
    PRState State{};  // "open", "closed" or "merged"
    std::string SourceBranch{};
    std::string TargetBranch{};
    // Not optional, so CSV output expands it into columns such as Author.Login for each list, even
    // when the account is blank.
    User Author{};
    std::vector<User> Assignees{};
    std::vector<User> Reviewers{};  // requested reviewers
    std::vector<Label> Labels{};
    // Qualified because the member reuses the type's name. The first record of a CSV list fixes
    // the shape: with a milestone there, its fields become separate columns; without one, a single
    // Milestone column stays empty for all rows.
    std::optional<models::Milestone> Milestone{};
    bool IsDraft = false;
    std::string MergeableState{};  // the forge's text; empty where not reported
    int64_t Additions = 0;
    int64_t Deletions = 0;
    int64_t ChangedFiles = 0;
    int64_t CommitCount = 0;
    std::string URL{};
    Time CreatedAt{};
    Time UpdatedAt{};
    std::optional<Time> MergedAt{};  // set only when merged
    std::optional<Time> ClosedAt{};
    PlatformType Platform{};  // the adapter that produced the record

    // Compares all members, so two fetches of the same pull request differ as soon as UpdatedAt or
    // a counter has moved.
    friend bool operator==(const PullRequest&, const PullRequest&) = default;
};

template <>
struct Fields<PullRequest> {
    static constexpr std::string_view kRecordName = "PullRequest";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(PullRequest, ID),
        ZIL_FIELD(PullRequest, Number),
        ZIL_FIELD(PullRequest, Title),
        ZIL_FIELD(PullRequest, Body),
        ZIL_FIELD(PullRequest, State),
        ZIL_FIELD(PullRequest, SourceBranch),
        ZIL_FIELD(PullRequest, TargetBranch),
        ZIL_FIELD(PullRequest, Author),
        ZIL_FIELD(PullRequest, Assignees),
        ZIL_FIELD(PullRequest, Reviewers),
        ZIL_FIELD(PullRequest, Labels),
        ZIL_FIELD(PullRequest, Milestone),
        ZIL_FIELD(PullRequest, IsDraft),
        ZIL_FIELD(PullRequest, MergeableState),
        ZIL_FIELD(PullRequest, Additions),
        ZIL_FIELD(PullRequest, Deletions),
        ZIL_FIELD(PullRequest, ChangedFiles),
        ZIL_FIELD(PullRequest, CommitCount),
        ZIL_FIELD(PullRequest, URL),
        ZIL_FIELD(PullRequest, CreatedAt),
        ZIL_FIELD(PullRequest, UpdatedAt),
        ZIL_FIELD(PullRequest, MergedAt),
        ZIL_FIELD(PullRequest, ClosedAt),
        ZIL_FIELD(PullRequest, Platform));
    // clang-format on
};

}  // namespace zil::models
