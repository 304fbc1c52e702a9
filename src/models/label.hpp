#pragma once

#include <cstdint>
#include <string>

#include "models/fields.hpp"

namespace zil::models {

// A repository label; Color as the forge reports it.
struct Label {
    int64_t ID = 0;
    std::string Name{};
    std::string Color{};
    std::string Description{};

    friend bool operator==(const Label&, const Label&) = default;
};

template <>
struct Fields<Label> {
    static constexpr std::string_view kRecordName = "Label";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Label, ID).JSONName("id"),
        ZIL_FIELD(Label, Name).JSONName("name"),
        ZIL_FIELD(Label, Color).JSONName("color"),
        ZIL_FIELD(Label, Description).JSONName("description"));
    // clang-format on
};

}  // namespace zil::models
