#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "cli/groups.hpp"
#include "util/format.hpp"
#include "util/terminal.hpp"

namespace zil::cli {
namespace {

// ZIL_FORCE_TUI=1 forces yes; an empty or "dumb" TERM means no; otherwise standard input must be
// a character device.
bool isInteractiveTerminal() {
    const char* force = std::getenv("ZIL_FORCE_TUI");
    if (force != nullptr && std::strcmp(force, "1") == 0) {
        return true;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
        return false;
    }
    return IsCharDevice(STDIN_FILENO);
}

}  // namespace

Error runAutoTUI(Command& root) {
    if (!isInteractiveTerminal()) {
        root.err() << "Warning: TUI could not start - terminal not detected as interactive.\n"
                   << "To force TUI mode, set ZIL_FORCE_TUI=1 environment variable.\n\n";
        root.out() << root.helpString();
        return {};
    }
    // The menu UI is not part of this build yet.
    return NewError("interactive terminal required");
}

}  // namespace zil::cli
