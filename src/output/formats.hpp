#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zil::output {

// The output format names, in the order help lists them.
inline constexpr std::array<std::string_view, 5> kSupportedFormats = {"table", "json", "yaml", "xml", "csv"};

// "table|json|yaml|xml|csv"
inline std::string SupportedFormatsHelp() {
    std::string out;
    for (auto f : kSupportedFormats) {
        if (!out.empty()) {
            out += '|';
        }
        out += f;
    }
    return out;
}

}  // namespace zil::output
