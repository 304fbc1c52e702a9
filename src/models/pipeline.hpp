/*
 * Models a CI run and the jobs inside it as two plain records, each paired with a field table that
 * generic code walks. A Pipeline owns its jobs by value, so copying or comparing a run takes in
 * its jobs as well. Both records use the same status texts and leave a start or finish time unset
 * when there is none.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/platform.hpp"
#include "util/time.hpp"

namespace zil::models {

// One job of a pipeline.
struct Job {
    int64_t ID = 0;
    std::string Name{};
    CIStatus Status{};
    std::string Stage{};
    std::string URL{};
    // Qualified because the member reuses the type's name. CSV output writes the count in
    // nanoseconds, so two seconds appear as 2000000000.
    zil::Duration Duration{0};
    std::optional<Time> StartedAt{};
    std::optional<Time> FinishedAt{};
    std::string RunnerName{};

    friend bool operator==(const Job&, const Job&) = default;
};

template <>
struct Fields<Job> {
    static constexpr std::string_view kRecordName = "Job";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Job, ID),
        ZIL_FIELD(Job, Name),
        ZIL_FIELD(Job, Status),
        ZIL_FIELD(Job, Stage),
        ZIL_FIELD(Job, URL),
        ZIL_FIELD(Job, Duration),
        ZIL_FIELD(Job, StartedAt),
        ZIL_FIELD(Job, FinishedAt),
        ZIL_FIELD(Job, RunnerName));
    // clang-format on
};

// One CI run: a GitHub workflow run, GitLab pipeline, Gitea/Forgejo action run or
// Bitbucket pipeline. Event is what triggered it, where reported.
struct Pipeline {
    int64_t ID = 0;
    std::string Name{};
    CIStatus Status{};
    std::string Ref{};  // branch or tag
    std::string SHA{};  // commit
    std::string URL{};
    std::string Event{};
    zil::Duration Duration{0};
    // CSV shows this list as its length: three jobs give 3, while an empty list gives an empty
    // value rather than 0.
    std::vector<Job> Jobs{};
    Time CreatedAt{};
    // An optional time gets a CSV column only when the first record of the list lacks it, and that
    // column then stays empty in every row.
    std::optional<Time> StartedAt{};
    std::optional<Time> FinishedAt{};
    PlatformType Platform{};

    friend bool operator==(const Pipeline&, const Pipeline&) = default;
};

template <>
struct Fields<Pipeline> {
    static constexpr std::string_view kRecordName = "Pipeline";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Pipeline, ID),
        ZIL_FIELD(Pipeline, Name),
        ZIL_FIELD(Pipeline, Status),
        ZIL_FIELD(Pipeline, Ref),
        ZIL_FIELD(Pipeline, SHA),
        ZIL_FIELD(Pipeline, URL),
        ZIL_FIELD(Pipeline, Event),
        ZIL_FIELD(Pipeline, Duration),
        ZIL_FIELD(Pipeline, Jobs),
        ZIL_FIELD(Pipeline, CreatedAt),
        ZIL_FIELD(Pipeline, StartedAt),
        ZIL_FIELD(Pipeline, FinishedAt),
        ZIL_FIELD(Pipeline, Platform));
    // clang-format on
};

}  // namespace zil::models
