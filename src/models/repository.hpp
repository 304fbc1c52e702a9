#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/nullable.hpp"
#include "models/platform.hpp"
#include "util/time.hpp"

namespace zil::models {

// One repository (GitLab: project). FullName is owner and name joined by a slash, or the
// full namespace path on GitLab.
struct Repository {
    int64_t ID = 0;
    std::string Owner{};  // owner login or namespace path
    std::string Name{};
    std::string FullName{};
    std::string Description{};
    std::string URL{};       // web page
    std::string CloneURL{};  // HTTPS clone address
    std::string SSHURL{};    // SSH clone address
    std::string DefaultBranch{};
    std::string Language{};  // primary language
    int64_t Stars = 0;
    int64_t Forks = 0;
    int64_t OpenIssues = 0;
    bool IsPrivate = false;
    bool IsFork = false;
    bool IsArchived = false;
    bool IsMirror = false;
    std::vector<std::string> Topics{};
    std::string License{};          // licence name
    Nullable<Repository> Parent{};  // the fork's source, where reported
    Time CreatedAt{};
    Time UpdatedAt{};
    PlatformType Platform{};

    friend bool operator==(const Repository&, const Repository&) = default;
};

template <>
struct Fields<Repository> {
    static constexpr std::string_view kRecordName = "Repository";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Repository, ID),
        ZIL_FIELD(Repository, Owner),
        ZIL_FIELD(Repository, Name),
        ZIL_FIELD(Repository, FullName),
        ZIL_FIELD(Repository, Description),
        ZIL_FIELD(Repository, URL),
        ZIL_FIELD(Repository, CloneURL),
        ZIL_FIELD(Repository, SSHURL),
        ZIL_FIELD(Repository, DefaultBranch),
        ZIL_FIELD(Repository, Language),
        ZIL_FIELD(Repository, Stars),
        ZIL_FIELD(Repository, Forks),
        ZIL_FIELD(Repository, OpenIssues),
        ZIL_FIELD(Repository, IsPrivate),
        ZIL_FIELD(Repository, IsFork),
        ZIL_FIELD(Repository, IsArchived),
        ZIL_FIELD(Repository, IsMirror),
        ZIL_FIELD(Repository, Topics),
        ZIL_FIELD(Repository, License),
        ZIL_FIELD(Repository, Parent),
        ZIL_FIELD(Repository, CreatedAt),
        ZIL_FIELD(Repository, UpdatedAt),
        ZIL_FIELD(Repository, Platform));
    // clang-format on
};

}  // namespace zil::models
