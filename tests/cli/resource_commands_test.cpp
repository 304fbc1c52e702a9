// The resource command tree as built at start-up, and the argument conversions the commands share.
#include <gtest/gtest.h>

#include <functional>

#include "cli/resource_common.hpp"
#include "cli/root.hpp"
#include "errors/zil_error.hpp"

namespace zil::cli {
namespace {

// Visits a command before its subcommands and recurses to any depth, so a group is checked along
// with what it contains.
void walk(Command& cmd, const std::function<void(Command&)>& visit) {
    visit(cmd);
    for (const auto& c : cmd.commands()) {
        walk(*c, visit);
    }
}

// Walks every listed group and holds each command in it to the same help layout. The trace carries
// the command path, since one failing expectation is otherwise hard to place among so many
// commands.
TEST(ResourceCommands, EveryCommandHasHelpExamplesAndSeeAlso) {
    auto root = NewRootCommand();
    // Kept by hand: a new top-level group is not covered until its name is added here.
    const std::string groups[] = {"pr",    "issue", "release", "ci",     "repo",   "gist",
                                  "label", "org",   "ssh-key", "config", "browse", "status"};
    int seen = 0;
    for (const auto& name : groups) {
        auto [cmd, rest] = root->find({name});
        // Makes sure the lookup landed on the named group before walking, as the walk would
        // otherwise check some other part of the tree.
        ASSERT_EQ(cmd->name(), name);
        walk(*cmd, [&](Command& c) {
            SCOPED_TRACE(c.commandPath());
            ++seen;
            EXPECT_FALSE(c.shortHelp.empty());
            // The section must follow a blank line, and its first entry must be indented by two
            // spaces and start with the program name.
            EXPECT_NE(c.longHelp.find("\n\nSee Also:\n  zil "), std::string::npos) << c.longHelp;
            EXPECT_FALSE(c.example.empty());
            // rfind with position 0 can match only at the start, so this is a prefix test; a
            // missing prefix gives npos, which is not 0.
            EXPECT_EQ(c.example.rfind("  zil ", 0), 0u) << c.example;
        });
    }
    // Guards against a tree that lost its commands, where the checks above would pass for want of
    // anything to visit. At least 51 visits are needed.
    EXPECT_GT(seen, 50);
}

// Looks commands up by alias and expects the main names back, so {"pull-request", "ls"} has to end
// at "zil pr list". The same alias may mean different things by group: "rm" closes a pull request
// but deletes a release.
TEST(ResourceCommands, NamesAliasesAndShortHelp) {
    auto root = NewRootCommand();
    struct Case {
        std::vector<std::string> words;
        std::string path;
        std::string shortHelp;
    };
    const Case cases[] = {
        {{"pull-request", "ls"}, "zil pr list", "List pull requests"},
        {{"pr", "show"}, "zil pr view", "View pull request details"},
        {{"pr", "comment"}, "zil pr comment", "Add a comment to a pull request"},
        {{"pr", "cmts"}, "zil pr comments", "View comments on a pull request"},
        {{"pr", "rm"}, "zil pr close", "Close a pull request"},
        {{"issues", "delete"}, "zil issue close", "Close an issue"},
        {{"release", "rm"}, "zil release delete", "Delete a release"},
        {{"ci", "show"}, "zil ci view", "View a specific pipeline"},
        {{"repo", "mirror", "delete"}, "zil repo mirror remove", "Remove a repository push mirror"},
        {{"st"}, "zil status", "Show current repository status"},
        {{"ssh-key", "add"}, "zil ssh-key add", "Add an SSH key"},
        {{"config", "validate"}, "zil config validate", "Validate configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto [cmd, rest] = root->find(c.words);
        // commandPath is built from main names whatever words were typed, so it shows which
        // command an alias reached.
        EXPECT_EQ(cmd->commandPath(), c.path);
        EXPECT_EQ(cmd->shortHelp, c.shortHelp);
    }
}

TEST(ResourceCommands, FlagsWithDefaultsAndShortForms) {
    auto root = NewRootCommand();
    // Defaults are compared as text, whatever type the flag has, and a shorthand of 0 stands for a
    // flag without a short form.
    struct Case {
        std::vector<std::string> words;
        std::string flag;
        char shorthand;
        std::string def;
        std::string usage;
    };
    const Case cases[] = {
        {{"pr", "list"}, "progress", 'p', "true", "show progress bar"},
        {{"pr", "merge"}, "delete-branch", 0, "true", "delete branch after merge"},
        {{"release", "list"}, "limit", 'l', "20", "maximum number of releases to list"},
        {{"release", "download"}, "output", 'o', "", "output path (default: current directory)"},
        {{"release", "delete"}, "force", 'f', "false", "skip confirmation"},
        {{"ci", "list"}, "limit", 'l', "20", "Maximum number of pipelines to list"},
        {{"repo", "mirror", "add"},
         "interval",
         0,
         "8h0m0s",
         "mirror interval, 0 to disable periodic sync (minimum 10m0s)"},
        {{"gist", "create"}, "content", 'c', "", "Content for the initial file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        auto [cmd, rest] = root->find(c.words);
        const Flag* f = cmd->flags().lookup(c.flag);
        // lookup gives null for a flag the command does not declare, and the pointer is read right
        // after.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->shorthand, c.shorthand);
        EXPECT_EQ(f->defValue, c.def);
        EXPECT_EQ(f->usage, c.usage);
    }
}

// The whole text must be a decimal number with an optional sign. Negative values are accepted, so
// a caller that needs a positive number has to check that itself.
TEST(ParseNumber, DecimalWithSignElseValidationError) {
    EXPECT_EQ(*parseNumber("12", "PR"), 12);
    EXPECT_EQ(*parseNumber("+7", "issue"), 7);
    EXPECT_EQ(*parseNumber("-3", "issue"), -3);
    // In turn: no digits, trailing letters, empty text, a leading space, a hex prefix, a sign
    // alone, and twenty digits, which is more than 64 bits can hold.
    for (const char* bad : {"abc", "12x", "", " 1", "0x1f", "+", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        auto r = parseNumber(bad, "PR");
        ASSERT_FALSE(r);
        const auto* z = As<errors::ZILError>(r.error());
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->Type, errors::ErrorTypeValidation);
        EXPECT_EQ(z->Message, "invalid PR number format");
        // The rejected text itself is stored as the field, so the suggestion quotes it: for "12x"
        // it reads "Check the value of '12x'".
        EXPECT_EQ(z->Context.at("field"), bad);
        EXPECT_EQ(z->Context.at("input"), bad);
        EXPECT_EQ(z->Suggestion, std::string("Check the value of '") + bad + "'");
    }
}

// Unlike parseNumber, the message passes on the reason the parser gave, and the field is the fixed
// name "id". Syntax errors and range errors therefore read differently.
TEST(ParseID, CarriesTheParserMessage) {
    EXPECT_EQ(*parseID("4711", "pipeline"), 4711);
    auto r = parseID("12x", "pipeline");
    ASSERT_FALSE(r);
    const auto* z = As<errors::ZILError>(r.error());
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->Message, "invalid pipeline ID: strconv.ParseInt: parsing \"12x\": invalid syntax");
    EXPECT_EQ(z->Context.at("field"), "id");
    EXPECT_EQ(z->Suggestion, "Check the value of 'id'");
    // This is 2^63, one more than the largest signed 64-bit value. Its digits are well formed, so
    // the reason must be the range and not the syntax.
    auto range = parseID("9223372036854775808", "job");
    ASSERT_FALSE(range);
    EXPECT_EQ(As<errors::ZILError>(range.error())->Message,
              "invalid job ID: strconv.ParseInt: parsing \"9223372036854775808\": value out of range");
}

// Text without exactly one slash gives two empty strings and no error. An empty owner is not
// rejected, as "/x" gives {"", "x"}, so callers have to look at both parts.
TEST(SplitOwnerRepo, OnlyTwoParts) {
    EXPECT_EQ(splitOwnerRepo("octo/hello"), (std::pair<std::string, std::string>{"octo", "hello"}));
    EXPECT_EQ(splitOwnerRepo("a/b/c"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(splitOwnerRepo("plain"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(splitOwnerRepo("/x"), (std::pair<std::string, std::string>{"", "x"}));
}

}  // namespace
}  // namespace zil::cli
