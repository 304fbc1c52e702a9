/*
 * Defines the milestone record, which an issue can hold, and the list of its fields with their
 * JSON names.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/fields.hpp"
#include "util/time.hpp"

namespace zil::models {

// A repository milestone; State is the forge's own text.
struct Milestone {
    int64_t ID = 0;
    int64_t Number = 0;  // per-repository number
    std::string Title{};
    std::string Description{};
    // Plain text, unlike Issue's IssueState, so code comparing it must allow for differences
    // between forges.
    std::string State{};
    int64_t OpenIssues = 0;
    int64_t ClosedIssues = 0;
    // Empty means that no due date is set.
    std::optional<Time> DueDate{};
    std::string URL{};

    friend bool operator==(const Milestone&, const Milestone&) = default;
};

// JSON names are given explicitly, such as "open_issues" for OpenIssues, so renaming a C++ member
// need not change the JSON name.
template <>
struct Fields<Milestone> {
    static constexpr std::string_view kRecordName = "Milestone";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Milestone, ID).JSONName("id"),
        ZIL_FIELD(Milestone, Number).JSONName("number"),
        ZIL_FIELD(Milestone, Title).JSONName("title"),
        ZIL_FIELD(Milestone, Description).JSONName("description"),
        ZIL_FIELD(Milestone, State).JSONName("state"),
        ZIL_FIELD(Milestone, OpenIssues).JSONName("open_issues"),
        ZIL_FIELD(Milestone, ClosedIssues).JSONName("closed_issues"),
        ZIL_FIELD(Milestone, DueDate).JSONName("due_date"),
        ZIL_FIELD(Milestone, URL).JSONName("url"));
    // clang-format on
};

}  // namespace zil::models
