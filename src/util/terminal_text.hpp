#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace zil {

// Appends s with every control character that could steer a terminal made visible, so that text
// from a forge (an error message, a title, a diff) cannot clear the screen, set the window title,
// write the clipboard or hide what follows: C0 controls other than line feed and tab in caret
// notation ("^[" for ESC, "^M" for a carriage return), DEL as "^?", C1 controls and the
// bidirectional embedding, override and isolate controls (U+202A-U+202E, U+2066-U+2069, which
// make "invoice\u202egpj.exe" read as "invoiceexe.jpg") as "\u009b", "\u202e" (a stray byte
// 0x80-0x9f that is not part of a UTF-8 sequence as "\x9b"). Everything else, invalid UTF-8
// included, is kept.
void AppendVisibleControls(std::string& out, std::string_view s);

// True for the characters AppendVisibleControls makes visible (line feed and tab included): what
// other renderings of forge text (tables, text blocks) must not pass to a terminal either.
bool IsTerminalControl(char32_t r);

// s with its control characters made visible (see AppendVisibleControls).
std::string VisibleControls(std::string_view s);

// True when out writes to standard output or standard error and that is a terminal.
bool WritesToTerminal(const std::ostream& out);

// Writes text to out byte for byte, or with its control characters made visible when out is a
// terminal: data from a forge that is the command's result (a diff, a log).
void WriteForgeText(std::ostream& out, std::string_view text);

}  // namespace zil
