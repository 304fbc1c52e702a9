#pragma once

#include <string_view>

#include "util/error.hpp"

namespace zil {

// Opens url in the user's browser by starting xdg-open with the address as its only argument
// (no shell, not waited for). Fails when the program cannot be started.
Error OpenBrowser(std::string_view url);

}  // namespace zil
