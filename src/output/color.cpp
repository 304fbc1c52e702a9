/*
 * Turns colour codes into escape sequences and wraps text in them when a process-wide switch
 * allows it. The coloured helpers go through wrap, which asks the switch on each call, so a change
 * takes effect on the next string built. ANSI itself ignores the switch.
 */
#include "output/color.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zil::output {
namespace {

// Indexed by the numeric value of Color, so the order must match the enum exactly: Color::Red is 6
// and entry 6 is "\x1b[31m".
constexpr std::array<std::string_view, 29> kSequences = {
    "\x1b[0m",  "\x1b[1m",  "\x1b[2m",  "\x1b[3m",  "\x1b[4m",  "\x1b[30m", "\x1b[31m", "\x1b[32m",
    "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m", "\x1b[37m", "\x1b[90m", "\x1b[91m", "\x1b[92m",
    "\x1b[93m", "\x1b[94m", "\x1b[95m", "\x1b[96m", "\x1b[97m", "\x1b[40m", "\x1b[41m", "\x1b[42m",
    "\x1b[43m", "\x1b[44m", "\x1b[45m", "\x1b[46m", "\x1b[47m",
};

std::atomic<bool>& colorSwitch() {
    // A function-local static is initialised once, even with several threads, so later changes to
    // the environment go unnoticed.
    static std::atomic<bool> on{ColorSwitchFromEnv(std::getenv("NO_COLOR"), std::getenv("TERM"))};
    return on;
}

std::string wrap(Color code, std::string_view text) {
    if (!ColorEnabled()) {
        return std::string(text);
    }
    std::string out;
    // Ten spare bytes cover a five-byte colour code such as "\x1b[31m" plus the four-byte reset.
    out.reserve(text.size() + 10);
    out += ANSI(code);
    out += text;
    out += ANSI(Color::Reset);
    return out;
}

}  // namespace

std::string_view ANSI(Color code) {
    auto i = static_cast<size_t>(code);
    // A value outside the enum yields the reset sequence instead of reading past the table.
    return i < kSequences.size() ? kSequences[i] : kSequences[0];
}

bool ColorSwitchFromEnv(const char* noColor, const char* term) {
    // An empty NO_COLOR counts as unset, while "0" still turns colour off.
    if (noColor != nullptr && noColor[0] != '\0') {
        return false;
    }
    return term == nullptr || std::strstr(term, "dumb") == nullptr;
}

bool ColorEnabled() {
    return colorSwitch().load(std::memory_order_relaxed);
}

void SetColorEnabled(bool on) {
    colorSwitch().store(on, std::memory_order_relaxed);
}

std::string Red(std::string_view text) {
    return wrap(Color::Red, text);
}

std::string Green(std::string_view text) {
    return wrap(Color::Green, text);
}

std::string Success(std::string_view text) {
    std::string out = Green("✓");
    out += ' ';
    out += text;
    return out;
}

std::string Error(std::string_view text) {
    std::string out = Red("✗");
    out += ' ';
    out += text;
    return out;
}

}  // namespace zil::output
