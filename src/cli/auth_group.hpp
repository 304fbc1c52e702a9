#pragma once

// The flags the `auth` group and the top-level `login` share with their subcommands.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace zil::cli {

struct AuthGroupFlags {
    std::string user;      // --user
    bool verbose = false;  // --verbose of login, logout, status and switch
    // The login --verbose switch or the global one.
    bool isVerbose() const;
};

// The login command under the name use ("login" below `auth`), reading the group's flags.
std::unique_ptr<Command> newLoginCommand(const std::shared_ptr<AuthGroupFlags>& flags, std::string use,
                                         std::string shortHelp, std::vector<std::string> aliases);

}  // namespace zil::cli
