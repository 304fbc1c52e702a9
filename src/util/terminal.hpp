#pragma once

namespace zil {

// True when fd refers to a character device (a terminal, /dev/null, ...).
bool IsCharDevice(int fd);
// True when fd is a terminal (isatty).
bool IsTerminal(int fd);
// The terminal's column count for fd, COLUMNS when set and valid, otherwise fallback.
int TerminalWidth(int fd, int fallback = 80);

}  // namespace zil
