// Prompting for missing parameters on a small command tree, with the terminal check and the keys injected.
#include "cli/tui_fallback.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/args.hpp"
#include "cli/resource_common.hpp"

namespace zil::cli {
namespace {

// A root with two commands, one that needs an argument and one that needs two flags. The run
// functions capture this and the flags hold pointers to members, so a Tree has to stay where it
// was built.
struct Tree {
    std::unique_ptr<Command> root = std::make_unique<Command>();
    std::string filename, content;
    bool ran = false;
    Args ranArgs;

    Tree() {
        root->use = "app";
        root->run = [](Command&, const Args&) -> Error { return {}; };
        auto view = std::make_unique<Command>();
        view->use = "view <number>";
        view->args = ExactArgs(1);
        view->run = [this](Command&, const Args& a) -> Error {
            ran = true;
            ranArgs = a;
            return {};
        };
        root->add(std::move(view));
        auto create = std::make_unique<Command>();
        create->use = "create";
        create->flags().addString(&filename, "filename", 'f', "", "Filename for the initial file");
        create->flags().addString(&content, "content", 'c', "", "Content for the initial file");
        // The flag requirement is part of the argument check, so a missing flag surfaces at the
        // same point as a wrong argument count.
        create->args = WithRequiredFlags(ArbitraryArgs(), {"filename", "content"});
        create->run = [this](Command&, const Args& a) -> Error {
            ran = true;
            ranArgs = a;
            return {};
        };
        root->add(std::move(create));
    }

    Error run(const Args& argv, bool terminal, std::string keys) {
        // The text and the read position are shared, so copies of the reader carry on from the
        // same key instead of starting over.
        auto text = std::make_shared<std::string>(std::move(keys));
        FallbackDeps deps;
        deps.interactive = [terminal] { return terminal; };
        deps.io.readByte = [text, pos = std::make_shared<size_t>(0)]() -> int {
            // The cast keeps bytes of 0x80 and above from turning negative, where 0xFF would look
            // like the -1 that marks the end of input.
            return *pos < text->size() ? static_cast<unsigned char>((*text)[(*pos)++]) : -1;
        };
        deps.io.out = &prompts;
        deps.io.terminal = false;
        // Installed after the commands were added and before execute, so the fallback is in place
        // when the arguments are checked.
        EnableTUIFallbackForAllCommands(*root, deps);
        return root->execute(argv, out, err);
    }

    // Prompts go to a stream of their own, so a test can compare them exactly without the
    // command's output mixed in.
    std::ostringstream out, err, prompts;
};

// The typed "12" has to reach the command as if it had been given on the command line. The
// prompt's label "number" matches the placeholder in the use text.
TEST(TUIFallback, OnATerminalAsksForTheMissingArgument) {
    Tree t;
    Error e = t.run({"view"}, true, "12\n");
    ASSERT_FALSE(e) << e.text();
    EXPECT_TRUE(t.ran);
    EXPECT_EQ(t.ranArgs, (Args{"12"}));
    EXPECT_EQ(t.prompts.str(), "\nMissing required parameters. Please provide them:\n\nnumber:\nnumber \n");
}

// Keys are waiting here too, so the empty prompt text shows that nothing was asked.
TEST(TUIFallback, OffATerminalTheArgumentErrorStands) {
    Tree t;
    Error e = t.run({"view"}, false, "12\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), "accepts 1 arg(s), received 0");
    EXPECT_FALSE(t.ran);
    EXPECT_EQ(t.prompts.str(), "");
    // Too many arguments are not completed by prompting, terminal or not.
    Tree many;
    EXPECT_EQ(many.run({"view", "1", "2"}, true, "").text(), "accepts 1 arg(s), received 2");
}

TEST(TUIFallback, AsksForRequiredFlagsAndSetsThem) {
    Tree t;
    // The filename is given, so the single typed line has to land in content; a question about the
    // filename would have used it up.
    Error e = t.run({"create", "--filename", "a.txt"}, true, "hello\n");
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(t.filename, "a.txt");
    EXPECT_EQ(t.content, "hello");
    EXPECT_NE(t.prompts.str().find("\nContent for the initial file:\n"), std::string::npos);

    Tree off;
    Error missing = off.run({"create"}, false, "");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.text(), "required flag(s) \"filename\", \"content\" not set");
}

TEST(TUIFallback, CancelledPromptFailsWithoutRunning) {
    Tree t;
    // Byte 3 is what Ctrl-C sends, and the error shows it as ^C.
    Error e = t.run({"view"}, true, "\x03");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), "TUI fallback failed: failed to prompt for missing parameters: prompt cancelled: ^C");
    EXPECT_FALSE(t.ran);
}

TEST(TUIFallback, GivenArgumentsRunUnchangedAndUnknownCommandsStayErrors) {
    Tree t;
    ASSERT_FALSE(t.run({"view", "7"}, true, ""));
    EXPECT_EQ(t.ranArgs, (Args{"7"}));
    EXPECT_EQ(t.prompts.str(), "");
    Tree u;
    // The terminal is interactive here, yet a name that matches no command must not lead to a
    // prompt.
    Error e = u.run({"bogus"}, true, "");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text().rfind("unknown command \"bogus\" for \"app\"", 0), 0u) << e.text();
}

}  // namespace
}  // namespace zil::cli
