#pragma once

#include <cstdio>
#include <string>

#include "output/json_encoder.hpp"
#include "util/error.hpp"

namespace zil::cli {

// The --output value without surrounding white space, or "table" when that is empty.
std::string outputFormat();

// True when outputFormat() is "json" in any letter case.
bool wantsJSONOutput();

// Writes value to standard output as JSON indented by two spaces, HTML-sensitive characters
// escaped, followed by a line feed. Fails only when standard output cannot be written.
template <class T>
Error printJSON(const T& value) {
    std::string text;
    output::AppendJSON(text, value, 2);
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return NewError("write /dev/stdout: broken pipe");
    }
    return {};
}

}  // namespace zil::cli
