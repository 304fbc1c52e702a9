#pragma once

#include "cli/command.hpp"

namespace zil::cli {

// Each command group attaches itself to the root.
void addCompletionCommand(Command& root);
void addVersionCommand(Command& root);

// The bare-root hand-overs.
Error runGuidedSetup(Command& root);
Error runAutoTUI(Command& root);

}  // namespace zil::cli
