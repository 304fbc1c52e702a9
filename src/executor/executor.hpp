#pragma once

// Shared pieces of the resource operations: the operations sit between the command front ends
// (command line and TUI) and the forge services. Each takes a cancellation context and the
// application context, calls one service method and returns the records; failures come back as
// ZILErrors naming the command, with a hint for the user where one helps.

#include <string>

#include "models/platform.hpp"

namespace zil::app {
class App;
}  // namespace zil::app

namespace zil::executor {

// What `zil status` shows: the detected repository, the remote it came from and the forge kind.
// Remote and Platform are empty when detection did not determine them.
struct StatusInfo {
    std::string Owner{};
    std::string Repo{};
    std::string Remote{};
    models::PlatformType Platform{};
};

}  // namespace zil::executor
