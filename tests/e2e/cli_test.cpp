// The built zil binary: entry, help, version, completion and failure reporting.
#include <gtest/gtest.h>

#include "support/zil_runner.hpp"

namespace zil {
namespace {

using testing::Sandbox;

// Without a newline, find gives npos and substr returns the whole text, so a one-line message and
// an empty stream both work.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(Entry, VersionPrintsThreeLinesOnStandardError) {
    Sandbox sb;
    // An extra word after version must not become an argument error, and the flag spelling has to
    // print the same three lines as the command.
    for (const auto& args : {std::vector<std::string>{"version"}, std::vector<std::string>{"version", "extra"},
                             std::vector<std::string>{"--version"}}) {
        auto r = sb.run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(firstLine(r.err), "zil version v0.2.0");
        // The leading newline pins the text to the start of a line. The compiler version after it
        // is left open, while the platform line is matched up to its end.
        EXPECT_NE(r.err.find("\n  built with g++ "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n  built for linux/amd64\n"), std::string::npos) << r.err;
    }
}

TEST(Entry, FailuresExitOneWithErrorAndUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string firstErrLine;
        // Works both ways: true demands a usage section on standard error, false demands that
        // there is none.
        bool usage;
    };
    // An unknown command word gets the bare error, a bad argument or flag also gets the usage. In
    // the row with -o json the global flag and its value are not counted as arguments: of five
    // words, two are received.
    const Case cases[] = {
        {{"foo", "issues"}, "Error: unknown command \"foo\" for \"zil\"", false},
        {{"completion", "tcsh"}, "Error: invalid argument \"tcsh\" for \"zil completion\"", true},
        {{"completion"}, "Error: accepts 1 arg(s), received 0", true},
        {{"version", "--bogus"}, "Error: unknown flag: --bogus", true},
        {{"-o", "json", "completion", "bash", "zsh"}, "Error: accepts 1 arg(s), received 2", true},
        // every group treats a word that names none of its subcommands alike
        {{"repo", "veiw"}, "Error: unknown command \"veiw\" for \"zil repo\"", false},
        {{"repo", "mirror", "lst"}, "Error: unknown command \"lst\" for \"zil repo mirror\"", false},
        {{"pr", "lst"}, "Error: unknown command \"lst\" for \"zil pr\"", false},
    };
    Sandbox sb;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstErrLine);
        auto r = sb.run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(firstLine(r.err), c.firstErrLine);
        EXPECT_EQ(r.err.find("\nUsage:\n") != std::string::npos, c.usage) << r.err;
    }
}

TEST(Entry, ConfigValidationErrorsSayItOnce) {
    Sandbox sb;
    auto r = sb.run({"config", "set", "output", "html"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": config validation failed: invalid output format: html"), std::string::npos) << r.err;
    // The first check would also pass if two layers each added the prefix, so the doubled form is
    // ruled out separately.
    EXPECT_EQ(r.err.find("config validation failed: config validation failed"), std::string::npos) << r.err;
}

TEST(Entry, BareRootWithoutTerminalWarnsAndPrintsHelp) {
    Sandbox sb;
    // Standard input a pipe, then /dev/null: a character device, but no terminal.
    for (const auto& stdinText : {std::optional<std::string>(""), std::optional<std::string>()}) {
        // The condition asks whether the optional holds a value, not whether the text is empty, so
        // the empty string counts as the pipe.
        SCOPED_TRACE(stdinText ? "pipe" : "/dev/null");
        auto r = sb.run({}, {}, stdinText);
        EXPECT_EQ(r.exitCode, 0);
        // Standard error is compared whole, including the blank line that ends the warning. The
        // help goes to standard output and the exit code stays 0.
        EXPECT_EQ(r.err,
                  "Warning: TUI could not start - terminal not detected as interactive.\n"
                  "To force TUI mode, set ZIL_FORCE_TUI=1 environment variable.\n\n");
        EXPECT_NE(r.out.find("Usage:\n  zil [flags]\n  zil [command]\n"), std::string::npos) << r.out;
        EXPECT_NE(
            r.out.find("  -o, --output string       output format (table|json|yaml|xml|csv) (default \"table\")\n"),
            std::string::npos)
            << r.out;

        // Asking for the TUI by name is different from falling into it: with no terminal there is
        // no help to fall back on, so this exits 1 and prints nothing on standard output.
        auto tui = sb.run({"tui"}, {}, stdinText);
        EXPECT_EQ(tui.exitCode, 1);
        EXPECT_EQ(tui.out, "");
        EXPECT_NE(tui.err.find("The TUI requires an interactive terminal."), std::string::npos) << tui.err;
    }
}

TEST(Entry, HelpListsCommandsAndGlobalFlags) {
    Sandbox sb;
    auto r = sb.run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // The padding between name and description is part of each string, so a change of column width
    // shows up here too.
    for (const char* want : {"  completion  Generate shell completion scripts\n", "  version     Show zil version information\n",
                             "      --log-file string     log file path (default: stdout)\n",
                             "      --setup               run guided first-time authentication setup and exit\n"}) {
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    }
    // Help of a subcommand lists the root's persistent flags as global ones, but not --setup.
    auto sub = sb.run({"completion", "-h"});
    EXPECT_NE(sub.out.find("Global Flags:\n"), std::string::npos);
    EXPECT_EQ(sub.out.find("--setup"), std::string::npos);
}

TEST(Entry, NoColorDefaultFollowsTheColourDecision) {
    Sandbox sb;
    // Standard output is a pipe here, so colour is off and --no-color defaults to true.
    auto r = sb.run({"--help"});
    EXPECT_NE(r.out.find("      --no-color            disable colored output (default true)\n"), std::string::npos)
        << r.out;
}

TEST(Completion, BashScriptLoadsAndCompletes) {
    Sandbox sb;
    auto script = sb.run({"completion", "bash"});
    // These stop the test at once, since sourcing a failed or partial script would only produce
    // confusing errors in each case below.
    ASSERT_EQ(script.exitCode, 0);
    ASSERT_EQ(script.err, "");
    std::string path = (sb.root() / "zil.bash").string();
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(script.out.data(), 1, script.out.size(), f);
    std::fclose(f);

    struct Case {
        std::string words;  // the command line; the last word is being completed
        // The candidates in sorted order, joined by single spaces, with none at the end.
        std::string want;
    };
    const Case cases[] = {
        {"zil comp", "completion"},
        {"zil completion ", "bash fish powershell zsh"},
        {"zil --output json ver", "version"},
        {"zil completion --verb", "--verbose"},
        {"zil -o ", "csv json table xml yaml"},  // an enumerated flag offers its values
        {"zil pr list --state m", "merged"},
        {"zil issue ls -s ", "all closed open"},
        {"zil --log-level=w", "--log-level=warn"},
        {"zil release download v1 --output ", ""},  // a path: left to the shell's file names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // Plays the part of an interactive shell. read splits the line on blanks and drops a
        // trailing one, so an empty word is added when the line ends in a space: "zil completion "
        // becomes three words with COMP_CWORD 2, while "zil comp" has two with COMP_CWORD 1. Then
        // _zil fills COMPREPLY, which is sorted because the order of candidates is not under test.
        std::string driver = "source " + path +
                             "\nread -ra COMP_WORDS <<< \"$LINE\"\n"
                             "[[ \"$LINE\" == *' ' ]] && COMP_WORDS+=('')\n"
                             "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                             "_zil\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n";
        ProcessOptions opts;
        opts.argv = {"bash", "--norc", "-c", driver};
        // The line travels as a variable, so its blanks and dashes need no quoting inside the
        // driver.
        opts.extraEnv = {"LINE=" + c.words};
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->err, "");
        std::string got = r->out;
        // tr turns the last newline into a space as well. With no candidates printf still prints
        // one empty line, which becomes a single space and is trimmed to the empty string the path
        // case expects.
        while (!got.empty() && got.back() == ' ') {
            got.pop_back();
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(Completion, OtherShellsWriteValidScripts) {
    Sandbox sb;
    struct Case {
        std::string shell;
        std::vector<std::string> check;  // a syntax check; empty when the shell is not installed
    };
    // The check is a command without its last argument: the path of the written script is appended
    // later. Both options make the shell parse the script without running it.
    const Case cases[] = {{"zsh", {"zsh", "-n"}}, {"fish", {"fish", "--no-execute"}}, {"powershell", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        auto r = sb.run({"completion", c.shell});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("version"), std::string::npos);
        EXPECT_NE(r.out.find("Show zil version information"), std::string::npos);  // descriptions included
        if (c.shell == "fish") {
            // "comment" is a command of its own and an alias of "comments": the command wins.
            EXPECT_NE(r.out.find("-a 'comment' -d 'Add a comment to a pull request'"), std::string::npos);
            EXPECT_EQ(r.out.find("-a 'comment' -d 'View comments on a pull request'"), std::string::npos);
            EXPECT_NE(r.out.find("-l 'output' -s 'o' -x -a 'table json yaml xml csv'"), std::string::npos);
        }
        // Placed after the content checks, so a shell without a syntax check still has its exit
        // code and descriptions tested.
        if (c.check.empty()) {
            continue;
        }
        std::string path = (sb.root() / ("script." + c.shell)).string();
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(r.out.data(), 1, r.out.size(), f);
        std::fclose(f);
        ProcessOptions opts;
        opts.argv = c.check;
        opts.argv.push_back(path);
        // A shell that looks for its files under HOME finds the sandbox rather than the settings
        // of whoever runs the tests.
        opts.extraEnv = {"HOME=" + sb.root().string()};
        auto check = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->exitCode, 0) << check->err;
    }
}

}  // namespace
}  // namespace zil
