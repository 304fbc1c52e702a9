/*
 * Defines the issue record together with the Fields specialisation that lists its members for
 * generic code. The two are kept in step by hand: a new member takes part in comparison at once,
 * but appears in the field list only when added there too.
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

// One issue. IsPR marks a pull request that the forge returned through its issue list.
struct Issue {
    int64_t ID = 0;
    int64_t Number = 0;
    std::string Title{};
    std::string Body{};
    IssueState State{};  // "open" or "closed"
    User Author{};
    std::vector<User> Assignees{};
    std::vector<Label> Labels{};
    // The type is qualified because the member has the same name and would otherwise hide it
    // within the class.
    std::optional<models::Milestone> Milestone{};
    int64_t CommentCount = 0;
    bool IsPR = false;
    std::string URL{};
    Time CreatedAt{};
    Time UpdatedAt{};
    // Empty when there is no closing time, which keeps that case apart from a default Time.
    std::optional<Time> ClosedAt{};
    PlatformType Platform{};

    // Compares member by member; the same labels or assignees in a different order make two issues
    // unequal.
    friend bool operator==(const Issue&, const Issue&) = default;
};

template <>
struct Fields<Issue> {
    static constexpr std::string_view kRecordName = "Issue";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Issue, ID),
        ZIL_FIELD(Issue, Number),
        ZIL_FIELD(Issue, Title),
        ZIL_FIELD(Issue, Body),
        ZIL_FIELD(Issue, State),
        ZIL_FIELD(Issue, Author),
        ZIL_FIELD(Issue, Assignees),
        ZIL_FIELD(Issue, Labels),
        ZIL_FIELD(Issue, Milestone),
        ZIL_FIELD(Issue, CommentCount),
        ZIL_FIELD(Issue, IsPR),
        ZIL_FIELD(Issue, URL),
        ZIL_FIELD(Issue, CreatedAt),
        ZIL_FIELD(Issue, UpdatedAt),
        ZIL_FIELD(Issue, ClosedAt),
        ZIL_FIELD(Issue, Platform));
    // clang-format on
};

}  // namespace zil::models
