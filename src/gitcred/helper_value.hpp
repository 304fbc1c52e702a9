#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zil::gitcred {

// text quoted for a POSIX shell: in single quotes, each single quote inside written as '"'"';
// an empty text as ''.
std::string ShellQuote(std::string_view text);

// The credential.helper value that runs `<exe> auth git-credential <operation>`: a shell function,
// so that Git's operation word arrives as its first argument.
std::string HelperValue(std::string_view executablePath);

// Whether a credential.helper value (trimmed) runs zil's helper entry point.
bool IsZilHelper(std::string_view value);

// Whether a helper value can only work on macOS (its first word is osxkeychain) while this is not.
bool IsIncompatibleHelper(std::string_view value, bool onMacOS);

// Whether path is a test build of the program rather than an installed executable.
bool IsTestBinaryPath(std::string_view path);

// The executable path a zil helper value runs: the shell word that starts at its first single
// quote, with the quoting undone; nullopt when the value has no quoted word.
std::optional<std::string> HelperExecutablePath(std::string_view value);

// The value's white space collapsed to single blanks, trimmed.
std::string CollapseSpace(std::string_view value);

// The running program's executable path, from the operating system.
Result<std::string> CurrentExecutablePath();

}  // namespace zil::gitcred
