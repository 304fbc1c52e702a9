#pragma once

#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/platform.hpp"

namespace zil::models {

// One authenticated account as a service reports it; Scopes is empty, never absent, when
// unknown.
struct AuthEntry {
    std::string Host{};
    std::string User{};
    PlatformType Platform{};
    bool Active = false;
    std::vector<std::string> Scopes{};

    friend bool operator==(const AuthEntry&, const AuthEntry&) = default;
};

template <>
struct Fields<AuthEntry> {
    static constexpr std::string_view kRecordName = "AuthEntry";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(AuthEntry, Host),
        ZIL_FIELD(AuthEntry, User),
        ZIL_FIELD(AuthEntry, Platform),
        ZIL_FIELD(AuthEntry, Active),
        ZIL_FIELD(AuthEntry, Scopes));
    // clang-format on
};

}  // namespace zil::models
