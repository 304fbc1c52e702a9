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

// The account commands below `auth` (and, for logout and status, below the top-level `login`).
std::unique_ptr<Command> newLogoutCommand(const std::shared_ptr<AuthGroupFlags>& flags);
std::unique_ptr<Command> newStatusCommand(const std::shared_ptr<AuthGroupFlags>& flags);
std::unique_ptr<Command> newSwitchCommand(const std::shared_ptr<AuthGroupFlags>& flags);
std::unique_ptr<Command> newAccountsCommand(const std::shared_ptr<AuthGroupFlags>& flags);
// `auth storage` with setup, migrate and status, and `auth setup`.
std::unique_ptr<Command> newStorageCommand(const std::shared_ptr<AuthGroupFlags>& flags);
std::unique_ptr<Command> newAuthSetupCommand(const std::shared_ptr<AuthGroupFlags>& flags);

// The handlers the guided set-up chains: the login (interactive unless --host, --platform or
// --user is set), setup-git with a provider and store, and the doctor.
Error runLoginStep(Command& cmd, const AuthGroupFlags& flags);
Error performSetupGit(Command& cmd, const AuthGroupFlags& flags, const std::string& provider, const std::string& store);
Error performDoctor(Command& cmd);
// The guided first-time set-up: storage, login, Git, doctor.
Error performAuthSetup(Command& cmd, const AuthGroupFlags& flags, const std::string& provider, const std::string& store);

// How printed output names a credential source ("zil-file" -> "zil secure storage", ...).
std::string authSourceLabel(const std::string& source);

}  // namespace zil::cli
