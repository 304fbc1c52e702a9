#pragma once

#include "cli/command.hpp"

namespace zil::cli {

// Each command group attaches itself to the root.
void addAuthCommands(Command& root);
void addBoardCommands(Command& root);
void addProjectCommands(Command& root);
void addLoginCommand(Command& root);
void addCompletionCommand(Command& root);
void addVersionCommand(Command& root);
// The version lines of "zil version" and "zil --version".
void printVersion(std::ostream& out);
void addBrowseCommand(Command& root);
void addCICommands(Command& root);
void addConfigCommands(Command& root);
void addGistCommands(Command& root);
void addIssueCommands(Command& root);
void addLabelCommands(Command& root);
void addOrgCommands(Command& root);
void addPRCommands(Command& root);
void addReleaseCommands(Command& root);
void addRepoCommands(Command& root);
void addSSHKeyCommands(Command& root);
void addStatusCommand(Command& root);
void addTUICommand(Command& root);

// The bare-root hand-overs.
Error runGuidedSetup(Command& root);
Error runAutoTUI(Command& root);
// zil tui.
Error runTUI(Command& cmd);

}  // namespace zil::cli
