/*
 * Holds a plain record for an organisation and, beside it, the field table that lets generic code
 * such as the CSV encoder walk the record without naming its members.
 */
#pragma once

#include <cstdint>
#include <string>

#include "models/fields.hpp"
#include "util/time.hpp"

namespace zil::models {

// A GitHub/Gitea/Forgejo organisation, GitLab group or Bitbucket workspace. Name is the
// login or path.
struct Organization {
    int64_t ID = 0;
    std::string Name{};
    std::string DisplayName{};
    std::string Description{};
    std::string URL{};
    std::string AvatarURL{};
    int64_t MemberCount = 0;
    int64_t RepoCount = 0;
    Time CreatedAt{};

    friend bool operator==(const Organization&, const Organization&) = default;
};

// A member added to the struct joins operator== by itself, but reaches table-driven output only
// once it is listed here too; the listing order is also the CSV column order.
template <>
struct Fields<Organization> {
    static constexpr std::string_view kRecordName = "Organization";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Organization, ID),
        ZIL_FIELD(Organization, Name),
        ZIL_FIELD(Organization, DisplayName),
        ZIL_FIELD(Organization, Description),
        ZIL_FIELD(Organization, URL),
        ZIL_FIELD(Organization, AvatarURL),
        ZIL_FIELD(Organization, MemberCount),
        ZIL_FIELD(Organization, RepoCount),
        ZIL_FIELD(Organization, CreatedAt));
    // clang-format on
};

}  // namespace zil::models
