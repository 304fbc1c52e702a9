#pragma once

#include <cstdint>
#include <string>

#include "models/fields.hpp"

namespace zil::models {

// A forge account as it appears in authors, assignees and reviewers.
struct User {
    int64_t ID = 0;  // 0 where the forge has no numeric id
    std::string Login{};
    std::string Name{};
    std::string Email{};
    std::string AvatarURL{};
    std::string URL{};
    bool IsAdmin = false;

    friend bool operator==(const User&, const User&) = default;
};

template <>
struct Fields<User> {
    static constexpr std::string_view kRecordName = "User";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(User, ID).JSONName("id"),
        ZIL_FIELD(User, Login).JSONName("login"),
        ZIL_FIELD(User, Name).JSONName("name"),
        ZIL_FIELD(User, Email).JSONName("email"),
        ZIL_FIELD(User, AvatarURL).JSONName("avatar_url"),
        ZIL_FIELD(User, URL).JSONName("url"),
        ZIL_FIELD(User, IsAdmin).JSONName("is_admin"));
    // clang-format on
};

}  // namespace zil::models
