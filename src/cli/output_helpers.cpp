/*
 * Reads the global --output value; the JSON test works on the trimmed format, so " JSON " counts
 * too.
 */
#include "cli/output_helpers.hpp"

#include "flags/global_options.hpp"

namespace zil::cli {

std::string outputFormat() {
    const std::string& raw = flags::Global().output;
    size_t begin = raw.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) {
        return "table";
    }
    size_t end = raw.find_last_not_of(" \t\r\n\v\f");
    // Both positions are inclusive: "  json " gives begin 2 and end 5, hence length 4.
    return raw.substr(begin, end - begin + 1);
}

bool wantsJSONOutput() {
    std::string f = outputFormat();
    if (f.size() != 4) {
        return false;
    }
    for (auto& c : f) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return f == "json";
}

}  // namespace zil::cli
