#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/fields.hpp"
#include "util/time.hpp"

namespace zil::models {

// A public SSH key of the authenticated user; Key is the public key line.
struct SSHKey {
    int64_t ID = 0;
    std::string Title{};
    std::string Key{};
    std::string Fingerprint{};
    Time CreatedAt{};
    std::optional<Time> LastUsedAt{};
    bool IsReadOnly = false;

    friend bool operator==(const SSHKey&, const SSHKey&) = default;
};

template <>
struct Fields<SSHKey> {
    static constexpr std::string_view kRecordName = "SSHKey";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(SSHKey, ID),
        ZIL_FIELD(SSHKey, Title),
        ZIL_FIELD(SSHKey, Key),
        ZIL_FIELD(SSHKey, Fingerprint),
        ZIL_FIELD(SSHKey, CreatedAt),
        ZIL_FIELD(SSHKey, LastUsedAt),
        ZIL_FIELD(SSHKey, IsReadOnly));
    // clang-format on
};

}  // namespace zil::models
