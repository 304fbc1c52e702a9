/*
 * Starts the terminal menu by two routes that differ in how they treat a missing terminal.
 * runAutoTUI, used for a bare zil, warns, prints help and succeeds; runTUI, behind the tui
 * command, returns an error because the menu was asked for by name.
 */
#include <ostream>

#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "tui/run.hpp"

namespace zil::cli {

Error runAutoTUI(Command& root) {
    tui::tuiStartup deps;
    deps.err = &root.err();
    if (!tui::withDefaults(deps).isInteractiveTerminal()) {
        root.err() << "Warning: TUI could not start - terminal not detected as interactive.\n"
                   << "To force TUI mode, set ZIL_FORCE_TUI=1 environment variable.\n\n";
        // Help goes to the output stream and the warning to the error stream, so a pipe receives
        // the help alone.
        root.out() << root.helpString();
        return {};
    }
    // The label tells runStartup which route was taken; runTUI passes "explicit".
    return tui::runStartup("auto", deps);
}

Error runTUI(Command& cmd) {
    tui::tuiStartup deps;
    deps.err = &cmd.err();
    if (!tui::withDefaults(deps).isInteractiveTerminal()) {
        cmd.err() << "Error: The TUI requires an interactive terminal.\n"
                  << "Please run this command in a terminal that supports interactive input.\n";
        return NewError("interactive terminal required");
    }
    return tui::runStartup("explicit", deps);
}

void addTUICommand(Command& root) {
    auto cmd = std::make_unique<Command>();
    cmd->use = "tui";
    cmd->shortHelp = "Launch the interactive terminal UI";
    cmd->longHelp =
        "Open the menu-driven terminal UI, which reaches every operation of the command line.\n"
        "\n"
        "Keys: ↑/k and ↓/j move, 1-9 select quickly, 0/Back goes back, Enter selects,\n"
        "Ctrl+C backs out (and quits from the main menu).";
    cmd->args = NoArgs();
    cmd->run = [](Command& self, const Args&) -> Error { return runTUI(self); };
    root.add(std::move(cmd));
}

}  // namespace zil::cli
