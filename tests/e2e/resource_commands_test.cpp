// The resource commands of the built binary without a forge: confirmations answered on a pipe,
// help, the configuration commands and, through tmux, prompting on a real terminal. Argument
// problems are checked against the sandbox forge in commands_test.cpp.
#include <gtest/gtest.h>

#include <fstream>

#include "support/tmux.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

using testing::Sandbox;
using testing::Tmux;

// Runs the built zil in a fresh sandbox for each test and checks its exit code, standard output
// and standard error. The pipe tests hand the answer to Sandbox::run as input text. The terminal
// tests start the command in Tmux, wait for the question, send keys and wait for the "[exit "
// marker before they read the screen. That order matters: a key belongs to the question already
// shown, and the screen holds the full result only once the command has ended.
TEST(ResourceCommands, DeclinedConfirmationsPrintCancelled) {
    struct Case {
        std::vector<std::string> args;
        std::string answer;
        std::string warning;
    };
    // An empty line, "n", "no" and "N" all decline. The merge rows also fix how flags are
    // resolved: --squash wins when --rebase is given too, merge is the method without a flag, and
    // the branch is deleted unless --delete-branch=false is passed.
    const Case cases[] = {
        {{"pr", "close", "12"}, "\n", "Close PR #12"},
        {{"pr", "close", "12", "-c", "dup"}, "n\n", "Close PR #12 with comment: dup"},
        {{"pr", "merge", "5", "--squash", "--rebase"},
         "\n",
         "Merge PR #5 using squash method (branch will be deleted)"},
        {{"pr", "merge", "5", "--delete-branch=false"},
         "no\n",
         "Merge PR #5 using merge method (branch will be preserved)"},
        {{"pr", "merge", "5", "--rebase"}, "\n", "Merge PR #5 using rebase method (branch will be deleted)"},
        {{"issue", "close", "7", "--comment", "fixed"}, "\n", "Close issue #7 with comment: fixed"},
        {{"release", "delete", "v1.0"}, "\n", "Delete release v1.0 (this cannot be undone)"},
        {{"ci", "cancel", "4711"}, "N\n", "Cancel pipeline 4711"},
    };
    Sandbox sb;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        auto r = sb.run(c.args, {}, c.answer);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Both streams are compared whole, so one extra line fails the case. Warning and outcome
        // go to standard output, the question to standard error. A declined command still exits
        // with 0.
        EXPECT_EQ(r.out, "⚠️  " + c.warning + "\nCancelled.\n");
        EXPECT_EQ(r.err, "Are you sure you want to proceed? (y/N) \n");
    }
}

TEST(ResourceCommands, InterruptedConfirmationIsCancelledByUser) {
    Sandbox sb;
    // Byte 3 is what Ctrl+C types. On a pipe no terminal turns it into a signal, so zil reads it
    // as input and must recognise it, ending with exit code 1 where a plain "no" gives 0.
    auto r = sb.run({"ci", "cancel", "3"}, {}, std::string("\x03"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "⚠️  Cancel pipeline 3\n");
    EXPECT_NE(r.err.find("Error: operation cancelled by user\n"), std::string::npos) << r.err;
}

TEST(ResourceCommands, GroupsWithoutSubcommand) {
    Sandbox sb;
    auto help = sb.run({"repo"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Available Commands:"), std::string::npos) << help.out;
    auto other = sb.run({"repo", "nosuch"});  // an unknown word is an error, as for every group
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.out, "");
    // Only the first line is compared, so text after the error message is left open.
    EXPECT_EQ(other.err.substr(0, other.err.find('\n')), "Error: unknown command \"nosuch\" for \"zil repo\"");
    auto mirror = sb.run({"repo", "mirror"});
    EXPECT_EQ(mirror.exitCode, 0);
    EXPECT_NE(mirror.out.find("See Also:"), std::string::npos) << mirror.out;
}

TEST(ResourceCommands, HelpHasExamplesAndSeeAlso) {
    Sandbox sb;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pr", "merge", "--help"}, {"issue", "labels", "-h"}, {"config", "get", "--help"}, {"status", "--help"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        auto r = sb.run(args);
        EXPECT_EQ(r.exitCode, 0);
        // The newline before each heading and the indented "zil " after it prove that the section
        // starts a line of its own and has at least one entry.
        EXPECT_NE(r.out.find("\nSee Also:\n  zil "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nExamples:\n  zil "), std::string::npos) << r.out;
    }
    auto get = sb.run({"config", "get", "--help"});
    EXPECT_NE(get.out.find("output, editor, browser, remote, color, prompt, pager"), std::string::npos);
}

TEST(ResourceCommands, ConfigSetGetListWithoutAnyForge) {
    Sandbox sb;
    auto set = sb.run({"config", "set", "output", "json"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "Config updated: output = json\n");
    auto get = sb.run({"config", "get", "output"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "json\n");
    auto list = sb.run({"config", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // rfind with position 0 tests for a prefix. The comparison stops just before the editor's
    // value, so only the output set above is pinned.
    EXPECT_EQ(list.out.rfind("Configuration:\n  output:  json\n  editor:  ", 0), 0u) << list.out;
    // Nothing in this test sets pager, and reading a key without a value is an error, not an empty
    // line.
    auto pager = sb.run({"config", "get", "pager"});
    EXPECT_EQ(pager.exitCode, 1);
    EXPECT_EQ(pager.err.rfind("Error: ", 0), 0u) << pager.err;
}

TEST(ResourceCommandsOnATerminal, ConfirmationDefaultsToNo) {
    Sandbox sb;
    Tmux t(sb);
    ASSERT_TRUE(t.start("pr close 12"));
    ASSERT_TRUE(t.waitFor("Are you sure you want to proceed? (y/N)")) << t.screen();
    t.key("Enter");
    // Waiting for the marker without its number lets any exit code end the wait; the code itself
    // is checked below with the screen in the message.
    ASSERT_TRUE(t.waitFor("[exit ")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find("Close PR #12"), std::string::npos) << s;
    EXPECT_NE(s.find("Cancelled."), std::string::npos) << s;
    EXPECT_NE(s.find("[exit 0]"), std::string::npos) << s;
}

TEST(ResourceCommandsOnATerminal, CtrlCAtConfirmationCancels) {
    Sandbox sb;
    Tmux t(sb);
    ASSERT_TRUE(t.start("ci cancel 9"));
    ASSERT_TRUE(t.waitFor("(y/N)")) << t.screen();
    t.key("C-c");
    ASSERT_TRUE(t.waitFor("[exit ")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find("Error: operation cancelled by user"), std::string::npos) << s;
    EXPECT_NE(s.find("[exit 1]"), std::string::npos) << s;
}

TEST(ResourceCommandsOnATerminal, MissingArgumentIsAskedFor) {
    Sandbox sb;
    // The value is stored through the pipe runner first, in the sandbox that the terminal then
    // shares, so "config get" has something to print.
    ASSERT_EQ(sb.run({"config", "set", "editor", "vim"}).exitCode, 0);
    Tmux t(sb);
    ASSERT_TRUE(t.start("config get"));
    ASSERT_TRUE(t.waitFor("Missing required parameters. Please provide them:")) << t.screen();
    ASSERT_TRUE(t.waitFor("key:")) << t.screen();
    t.keys("editor");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("[exit ")) << t.screen();
    std::string s = t.screen();
    // The newlines on both sides demand vim alone on a line, as the command's result.
    EXPECT_NE(s.find("\nvim\n"), std::string::npos) << s;
    EXPECT_NE(s.find("[exit 0]"), std::string::npos) << s;
}

}  // namespace
}  // namespace zil
