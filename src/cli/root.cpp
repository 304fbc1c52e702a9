/*
 * Builds the zil command tree, binds the global flags to the shared option store and runs one
 * command line through it. InitProcess comes first, because the tree takes its --no-color default
 * from what that function worked out. Execute then builds a new tree, rewrites aliases and hands
 * the words to the root command, whose preRun hook tidies and checks the global options. With no
 * subcommand named, runRoot picks between version text, guided setup, help and the interactive
 * menu. Global flag values travel to the handlers through flags::Global(), not through arguments.
 */
#include "cli/root.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "app/app.hpp"
#include "cli/alias.hpp"
#include "cli/groups.hpp"
#include "cli/tui_fallback.hpp"
#include "cliwrapper/memory.hpp"
#include "config/normalize_host.hpp"
#include "flags/global_options.hpp"
#include "models/forge.hpp"
#include "output/formats.hpp"
#include "secureauth/passphrase.hpp"
#include "util/color.hpp"
#include "util/format.hpp"
#include "util/masked_input.hpp"
#include "util/profiling.hpp"

namespace zil::cli {
namespace {

// Written by InitProcess and read by defineGlobalFlags; a tree built before that gets false as the
// flag's default.
bool gNoColorDefault = false;
bool gShowVersion = false;

void defineGlobalFlags(Command& root) {
    auto& o = flags::Global();
    auto& p = root.persistentFlags();
    // These two sit on the root's own flag set, while those added through p are persistent and
    // meant for subcommands as well.
    root.flags().addBool(&o.setup, "setup", 0, false, "run guided first-time authentication setup and exit");
    root.flags().addBool(&gShowVersion, "version", 0, false, "show zil version information");
    p.addString(&o.remote, "remote", 'R', "", "git remote to use (default: config defaults.remote or origin)");
    p.addString(&o.repo, "repo", 0, "", "owner/repo (override git remote)");
    p.addString(&o.host, "host", 0, "", "platform host (override detection)");
    p.addString(&o.platform, "platform", 0, "", "force platform type").values = models::ForgeKinds();
    p.addString(&o.account, "account", 0, "", "account/user to use when multiple accounts exist for a host");
    p.addString(&o.output, "output", 'o', "table", "output format (" + output::SupportedFormatsHelp() + ")").values = {
        output::kSupportedFormats.begin(), output::kSupportedFormats.end()};
    p.addBool(&o.noColor, "no-color", 0, gNoColorDefault, "disable colored output");
    p.addBool(&o.verbose, "verbose", 'v', false, "verbose output");
    p.addBool(&o.quiet, "quiet", 'q', false, "suppress non-essential output");
    p.addBool(&o.profileCPU, "profile-cpu", 0, false, "enable CPU profiling (writes to cpu.prof)");
    p.addBool(&o.profileMem, "profile-mem", 0, false, "enable memory profiling (writes to mem.prof)");
    p.addBool(&o.profileBlock, "profile-block", 0, false, "enable block profiling (writes to block.prof)");
    p.addBool(&o.profileTrace, "profile-trace", 0, false, "enable execution trace (writes to trace.out)");
    p.addString(&o.logLevel, "log-level", 0, "", "log level (debug, info, warn, error)").values = {"debug", "info",
                                                                                                   "warn", "error"};
    p.addString(&o.logFile, "log-file", 0, "", "log file path (default: stdout)");
    p.addString(&o.logFormat, "log-format", 0, "", "log format (json, text)").values = {"json", "text"};
}

// Work on the global options once flags are parsed: remembers what was given explicitly and
// refuses values that would make a command act on something other than what the user named.
Error preRun(Command& cmd, const Args&) {
    auto& o = flags::Global();
    // Recorded apart from the text, since an empty string cannot tell --repo "" from a missing
    // flag. With --repo "" repoSet is true and the empty text still goes through ParseRepoFlag
    // below.
    o.repoSet = cmd.changed("repo");
    o.outputSet = cmd.changed("output");
    if (o.outputSet) {
        // Names are taken in any case; an empty name means the configured default, as if no -o
        // were given; any other name is refused before a request is made, not printed as a table.
        std::string format(config::trimSpace(o.output));
        // The cast to unsigned char matters: tolower is undefined for negative char values, which
        // bytes above 127 become where char is signed.
        for (char& c : format) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (format.empty()) {
            // Both fields go back together, so code that reads either one sees the state of a
            // command line without the flag.
            o.outputSet = false;
            o.output = "table";
        } else if (std::find(output::kSupportedFormats.begin(), output::kSupportedFormats.end(), format) ==
                   output::kSupportedFormats.end()) {
            std::string valid;
            for (auto f : output::kSupportedFormats) {
                valid += (valid.empty() ? "" : ", ") + std::string(f);
            }
            return Errorf("invalid argument %q for \"-o, --output\" flag: valid formats are %s", o.output, valid);
        } else {
            // Stores the cleaned name, so " JSON " reaches the handlers as "json" and later
            // comparisons can be exact.
            o.output = format;
        }
    }
    if (o.repoSet) {
        if (auto parsed = app::ParseRepoFlag(o.repo); !parsed) {
            return parsed.error();
        }
    }
    // A limit below one would mean "every page" to the forge services.
    if (const Flag* limit = cmd.findFlag("limit"); limit && limit->changed && limit->intVar && *limit->intVar < 1) {
        // Reached for a typed limit such as 0 or -3. An untouched default passes because changed
        // is false, and a limit flag not bound to an integer passes because intVar is null.
        return Errorf("invalid argument %q for \"-l, --limit\" flag: must be at least 1",
                      std::to_string(*limit->intVar));
    }
    return {};
}

// The order of the tests is the precedence: --version wins over --setup, and both win over
// leftover words, which get the help text and a successful return.
Error runRoot(Command& root, const Args& args) {
    if (gShowVersion) {
        printVersion(root.err());
        return {};
    }
    if (flags::Global().setup) {
        return runGuidedSetup(root);
    }
    if (!args.empty()) {
        root.out() << root.helpString();
        return {};
    }
    return runAutoTUI(root);
}

}  // namespace

// Each call returns a separate tree owned by the caller, yet the global flags of every tree write
// to the same variables, so two trees cannot hold different option values.
std::unique_ptr<Command> NewRootCommand() {
    auto root = std::make_unique<Command>();
    root->use = "zil";
    root->shortHelp = "One command line for GitHub, GitLab, Gitea, Forgejo and Bitbucket";
    root->longHelp =
        "zil is one command-line interface to GitHub, GitLab, Gitea, Forgejo, Bitbucket and other\n"
        "Git hosting platforms. Inside a working copy it finds the forge from the Git remotes, picks\n"
        "the account and runs pull request, issue, repository, release, CI and other operations\n"
        "through one vocabulary, printing tables for people or JSON, YAML, XML and CSV for scripts.\n"
        "\n"
        "Run without arguments on a terminal it opens the interactive menu.\n"
        "The user manual is README.md in the zil source distribution; every command also has\n"
        "its own help: zil help <command>.";
    root->run = runRoot;
    root->persistentPreRun = preRun;

    // The order of attachment follows the order in which the groups depend on the root's flags.
    addBoardCommands(*root);
    addBrowseCommand(*root);
    addCICommands(*root);
    addCompletionCommand(*root);
    addConfigCommands(*root);
    addGistCommands(*root);
    addIssueCommands(*root);
    addLabelCommands(*root);
    addOrgCommands(*root);
    addPRCommands(*root);
    addProjectCommands(*root);
    addReleaseCommands(*root);
    addRepoCommands(*root);
    defineGlobalFlags(*root);
    addAuthCommands(*root);
    addLoginCommand(*root);
    // Commands attached so far complete missing parameters by prompting; the ones below do not.
    EnableTUIFallbackForAllCommands(*root);
    addSSHKeyCommands(*root);
    addStatusCommand(*root);
    addTUICommand(*root);
    addVersionCommand(*root);

    auto help = NewHelpCommand();
    help->longHelp =
        "Help provides help for any command in the application.\n"
        "Simply type zil help [path to command] for full details.";
    root->add(std::move(help));
    return root;
}

void InitProcess() {
    // Decided before parsing, with the default output format and no flags.
    gNoColorDefault = !ShouldUseColor({.noColor = flags::Global().noColor, .output = flags::Global().output});
    // A key that needs a passphrase leads to a masked prompt naming its path; a failed read
    // travels back to the caller as the error of the Result.
    secureauth::SetPassphraseProvider([](const std::string& keyPath) -> Result<std::string> {
        return ReadMasked(Sprintf("Passphrase for %s:", keyPath));
    });
    // What the forges' own programs answered is remembered from one command to the next.
    cliwrapper::UseMemory(true);
}

Error Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto root = NewRootCommand();
    std::vector<std::string> argv = args.empty() ? args : TranslateCommandAliases(args);
    Error result;
    {
        // The span ends with the inner block, so it is closed before StopProfiling runs.
        TraceSpan span("command");
        result = root->execute(argv, out, err);
    }
    // Reached after a failed command too, because errors come back as values.
    StopProfiling();
    return result;
}

}  // namespace zil::cli
