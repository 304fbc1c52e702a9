#pragma once

// The single-choice prompt of the menu UI. On a terminal it runs in raw mode: ↑/k and ↓/j move,
// Enter selects, a shortcut key ("1" for "[1] Dashboard", "q" for "[q] Exit") selects at once, 0
// selects "Back", Ctrl+C interrupts. Only the lines that change are redrawn; every line is cut to
// the terminal's width by display columns (wide characters count two, combining marks none) and
// the list scrolls inside a short terminal. The terminal's settings and cursor are restored on
// every way out, a terminating signal included.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/prompt.hpp"
#include "util/result.hpp"

namespace zil::interactive {

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

struct SelectOptions {
    // Where the cursor starts; off a terminal also the answer to an empty line (without one an
    // empty line asks again).
    std::optional<size_t> defaultIndex{};
    // The terminal's size, asked before each draw; empty: the process's terminal (80x24 when unknown).
    std::function<TerminalSize()> size{};
};

// The chosen option's index. Fails with InterruptError (Ctrl+C), EndOfInputError (Ctrl+D or the
// end of input) or "no options to select from". Off a terminal the answer is a line holding a
// shortcut, an option's text or, for a list without shortcuts, an option's number.
Result<size_t> SelectOne(std::string_view message, const std::vector<std::string>& options,
                         const SelectOptions& opts = {}, const PromptIO& io = {});

// The option that key selects at once: the one whose text starts "[<key>] ", "Back" for '0', or,
// in a list without shortcuts, the option numbered by a digit 1-9.
std::optional<size_t> optionForKey(const std::vector<std::string>& options, char key);

// The lines drawn for the list: the message, then one line per visible option with "> " before
// the current one, each made single-line and cut to columns-1 display columns ("…" marks a cut).
// A list taller than the terminal shows a window around current.
std::vector<std::string> selectFrame(std::string_view message, const std::vector<std::string>& options, size_t current,
                                     TerminalSize size);

// s made safe for one terminal line: control characters (escape sequences included) become
// visible, bidirectional overrides are dropped, then it is cut to width display columns.
std::string fitLine(std::string_view s, size_t width);

}  // namespace zil::interactive
