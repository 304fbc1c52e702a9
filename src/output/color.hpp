#pragma once

#include <string>
#include <string_view>

namespace zil::output {

// Terminal colour and style codes; each maps to one ANSI SGR escape sequence.
enum class Color {
    Reset,
    Bold,
    Dim,
    Italic,
    Underline,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    White,
    BrightBlack,
    BrightRed,
    BrightGreen,
    BrightYellow,
    BrightBlue,
    BrightMagenta,
    BrightCyan,
    BrightWhite,
    BgBlack,
    BgRed,
    BgGreen,
    BgYellow,
    BgBlue,
    BgMagenta,
    BgCyan,
    BgWhite,
};

// The escape sequence of code: ESC "[" SGR "m" ("\x1b[31m" for Color::Red).
std::string_view ANSI(Color code);

// The process-wide colour switch as the environment sets it: on unless NO_COLOR is set to a
// non-empty value or TERM contains "dumb". Null pointers stand for unset variables.
bool ColorSwitchFromEnv(const char* noColor, const char* term);

// The process-wide colour switch, taken from the environment once, on first use.
// Independent of --no-color and of a printer's own colour flag.
bool ColorEnabled();
// Overrides the process-wide colour switch (tests).
void SetColorEnabled(bool on);

// text wrapped in the red (green) code and the reset code when the colour switch is on;
// text unchanged otherwise.
std::string Red(std::string_view text);
std::string Green(std::string_view text);
// "✓" through Green, a space and text.
std::string Success(std::string_view text);
// "✗" through Red, a space and text.
std::string Error(std::string_view text);

}  // namespace zil::output
