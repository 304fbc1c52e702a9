/*
 * Adds to the command tree a subcommand that prints a completion script describing that same tree.
 * Its handler finds the root from the running command, hands it to the generator for the chosen
 * shell and writes the returned string to the tree's output stream, where the user can source or
 * redirect it.
 */
#include <ostream>

#include "cli/args.hpp"
#include "cli/completion_gen.hpp"
#include "cli/groups.hpp"
#include "util/format.hpp"

namespace zil::cli {

void addCompletionCommand(Command& root) {
    auto cmd = std::make_unique<Command>();
    cmd->use = "completion [bash|zsh|fish|powershell]";
    cmd->shortHelp = "Generate shell completion scripts";
    cmd->longHelp = R"(Generate the completion script for zil for the given shell.

Bash:
  Load completions in the current shell:
    $ source <(zil completion bash)
  Load them for every new session (needs the bash-completion package):
    $ zil completion bash > ~/.local/share/bash-completion/completions/zil
  or, system-wide:
    $ zil completion bash | sudo tee /etc/bash_completion.d/zil

Zsh:
  Load completions in the current shell:
    $ source <(zil completion zsh)
  Load them for every new session: save the script as _zil in the first directory of $fpath
    $ zil completion zsh > "${fpath[1]}/_zil"
  (completion must be enabled: autoload -U compinit; compinit)

Fish:
  Load completions in the current shell:
    $ zil completion fish | source
  Load them for every new session:
    $ zil completion fish > ~/.config/fish/completions/zil.fish

PowerShell:
  Load completions in the current shell:
    PS> zil completion powershell | Out-String | Invoke-Expression
  Load them for every new session: save the output as zil.ps1 and source it from your profile
    PS> zil completion powershell > zil.ps1)";
    // These words also end up as candidates in the generated scripts, because flatten copies
    // validArgs into the command's node. A new shell needs an entry here and a branch in the
    // handler.
    cmd->validArgs = {"bash", "zsh", "fish", "powershell"};
    // The handler reads args[0] without a length check, so it relies on the one-argument rule
    // being applied first.
    cmd->args = MatchAll({ExactArgs(1), OnlyValidArgs()});
    cmd->run = [](Command& self, const Args& args) -> Error {
        const Command& root = *self.root();
        const std::string& shell = args[0];
        if (shell == "bash") {
            self.out() << GenBashCompletion(root);
        } else if (shell == "zsh") {
            self.out() << GenZshCompletion(root);
        } else if (shell == "fish") {
            self.out() << GenFishCompletion(root);
        } else if (shell == "powershell") {
            self.out() << GenPowerShellCompletion(root);
        } else {
            // A shell listed in validArgs but given no branch above ends here with an error
            // instead of printing nothing.
            return Errorf("unsupported shell type: %s", shell);
        }
        return {};
    };
    root.add(std::move(cmd));
}

}  // namespace zil::cli
