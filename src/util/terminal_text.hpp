#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace zil {

// Appends s with every control character that could steer a terminal made visible, so that text
// from a forge (an error message, a title, a diff) cannot clear the screen, set the window title,
// write the clipboard or hide what follows: C0 controls other than line feed and tab in caret
// notation ("^[" for ESC, "^M" for a carriage return), DEL as "^?", C1 controls as "\u009b"
// (a stray byte 0x80-0x9f that is not part of a UTF-8 sequence as "\x9b"). Everything else,
// invalid UTF-8 included, is kept.
void AppendVisibleControls(std::string& out, std::string_view s);

// s with its control characters made visible (see AppendVisibleControls).
std::string VisibleControls(std::string_view s);

// True when out writes to standard output or standard error and that is a terminal.
bool WritesToTerminal(const std::ostream& out);

// Writes text to out byte for byte, or with its control characters made visible when out is a
// terminal: data from a forge that is the command's result (a diff, a log).
void WriteForgeText(std::ostream& out, std::string_view text);

}  // namespace zil
