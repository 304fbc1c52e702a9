/*
 * Builds command trees in memory, runs them through execute and checks which handler ran, what it
 * received and what was written. Tree's flags write straight into its fields and its handlers note
 * their name and arguments, so a test calls run and then reads those fields. execute returns an
 * Error that is true on failure, so ASSERT_FALSE around a run means that it succeeded. Other tests
 * cover subcommands built on demand, completion scripts and duration flags.
 */
#include "cli/command.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/args.hpp"
#include "cli/completion_gen.hpp"

namespace zil::cli {
namespace {

// A small tree: app [--output/-o, --verbose/-v] { pr (pull-request) { list (ls) [--state/-s, --limit/-l,
// --labels/-L], view <n> } }.
struct Tree {
    // Flags hold the addresses of the fields below and the handlers capture this, so a Tree must
    // stay where it was built and not be moved.
    std::unique_ptr<Command> root = std::make_unique<Command>();
    std::string output, state;
    bool verbose = false;
    int64_t limit = 0;
    std::vector<std::string> labels;
    // Stays empty until a handler runs, which is how the tests show that an error or a help
    // request stopped before it.
    std::string ran;
    Args ranArgs;

    Tree() {
        root->use = "app";
        root->shortHelp = "An app";
        root->run = [this](Command&, const Args&) -> Error { ran = "root"; return {}; };
        // Persistent flags also hold for the subcommands, so pr list accepts -o and -v and shows
        // them under Global Flags. Flags added through flags() belong to their own command.
        root->persistentFlags().addString(&output, "output", 'o', "table", "output format");
        root->persistentFlags().addBool(&verbose, "verbose", 'v', false, "verbose output");
        auto pr = std::make_unique<Command>();
        // pr gets no handler on purpose of the help test: run without a subcommand it prints its
        // help and succeeds.
        pr->use = "pr";
        pr->shortHelp = "Manage pull requests";
        pr->aliases = {"pull-request"};
        auto list = std::make_unique<Command>();
        list->use = "list";
        list->shortHelp = "List pull requests";
        list->aliases = {"ls"};
        list->flags().addString(&state, "state", 's', "open", "PR state");
        list->flags().addInt(&limit, "limit", 'l', 30, "maximum number of PRs to list");
        list->flags().addStringSlice(&labels, "labels", 'L', {}, "labels (comma-separated)");
        list->run = [this](Command&, const Args& a) -> Error { ran = "list"; ranArgs = a; return {}; };
        auto view = std::make_unique<Command>();
        // Only the first word is the name used on the command line; the rest describes the
        // argument.
        view->use = "view <number>";
        view->shortHelp = "View pull request details";
        // The count is checked before the handler, so a wrong number of arguments leaves ran
        // empty.
        view->args = ExactArgs(1);
        view->run = [this](Command&, const Args& a) -> Error { ran = "view"; ranArgs = a; return {}; };
        // add takes ownership, so list and view must be filled in completely before this point;
        // the local pointers are null afterwards.
        pr->add(std::move(list));
        pr->add(std::move(view));
        root->add(std::move(pr));
        root->add(NewHelpCommand());
    }

    Error run(Args argv) {
        // The captured text is cleared so that each run is judged alone. ran and ranArgs are not,
        // and keep the values of the run before.
        out.str("");
        err.str("");
        return root->execute(argv, out, err);
    }
    std::ostringstream out, err;
};

TEST(Command, ParsesFlagsAnywhereInEveryForm) {
    Tree t;
    // A persistent flag may stand before the command, a value may follow after =, after a space or
    // directly after the letter, and repeated list flags add up: "a,b" and then "c" give three
    // labels.
    ASSERT_FALSE(t.run({"-v", "pull-request", "ls", "--state=closed", "-l", "5", "-ojson", "extra", "-L", "a,b", "--labels", "c"}));
    EXPECT_EQ(t.ran, "list");
    EXPECT_EQ(t.state, "closed");
    EXPECT_EQ(t.limit, 5);
    EXPECT_EQ(t.output, "json");
    EXPECT_TRUE(t.verbose);
    EXPECT_EQ(t.labels, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(t.ranArgs, (Args{"extra"}));

    // In -vs the boolean v takes no value, so s is read as a second flag and takes "merged". After
    // -- words are no longer flags, so -x arrives as an argument.
    ASSERT_FALSE(t.run({"pr", "list", "-vs", "merged", "--", "-x"}));
    EXPECT_EQ(t.state, "merged");
    EXPECT_EQ(t.ranArgs, (Args{"-x"}));
}

TEST(Command, ReportsErrorsWithUsage) {
    struct Case {
        Args argv;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"pr", "view"}, "Error: accepts 1 arg(s), received 0"},
        {{"pr", "view", "1", "2"}, "Error: accepts 1 arg(s), received 2"},
        {{"pr", "list", "--bogus"}, "Error: unknown flag: --bogus"},
        {{"pr", "list", "-x"}, "Error: unknown shorthand flag: 'x' in -x"},
        {{"pr", "list", "--limit", "ten"},
         "Error: invalid argument \"ten\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"ten\": invalid syntax"},
        {{"pr", "list", "--state"}, "Error: flag needs an argument: --state"},
        {{"pr", "list", "-s"}, "Error: flag needs an argument: 's' in -s"},
        {{"pr", "list", "--verbose=maybe"},
         "Error: invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
    };
    for (const auto& c : cases) {
        // A new tree for each row, so values and notes from one command line can't affect the
        // next.
        Tree t;
        SCOPED_TRACE(c.firstLine);
        EXPECT_TRUE(t.run(c.argv));
        std::string err = t.err.str();
        // Only the first line is compared in full; the usage text after it just has to be present.
        EXPECT_EQ(err.substr(0, err.find('\n')), c.firstLine);
        EXPECT_NE(err.find("\nUsage:\n"), std::string::npos);
        EXPECT_EQ(t.ran, "");
    }
}

TEST(Command, UnknownCommandsFailWithSuggestions) {
    Tree t;
    EXPECT_TRUE(t.run({"foo", "issue"}));
    EXPECT_EQ(t.err.str(), "Error: unknown command \"foo\" for \"app\"\nRun 'app --help' for usage.\n");
    // "pt" is close enough to pr to earn a suggestion, while "foo" above gets none. The root has a
    // handler of its own, yet an unknown first word is an error and is not passed to it as an
    // argument.
    EXPECT_TRUE(t.run({"pt"}));
    EXPECT_EQ(t.err.str(),
              "Error: unknown command \"pt\" for \"app\"\n\nDid you mean this?\n\tpr\n\nRun 'app --help' for usage.\n");
    EXPECT_TRUE(t.run({"pr", "lst"}));
    EXPECT_NE(t.err.str().find("unknown command \"lst\" for \"app pr\""), std::string::npos);
    EXPECT_EQ(t.ran, "");
}

// Subcommands left for later are built only when a command line goes through their group (or
// help or completion needs them), in the order they were given, and wrappers given for all
// subcommands reach them too.
TEST(Command, SubcommandsLeftForLaterAreBuiltWhenNeeded) {
    // Only the first builder of each group raises this, so it counts the groups that were built
    // and not the leaves.
    int built = 0;
    std::vector<std::string> wrapped;
    std::string ran;
    auto leaf = [&](std::string name) {
        auto c = std::make_unique<Command>();
        c->use = name;
        c->shortHelp = "Leaf " + name;
        // name is captured by copy because the handler runs after leaf has returned; ran belongs
        // to the test and is captured by reference.
        c->run = [&ran, name](Command&, const Args&) -> Error {
            ran = name;
            return {};
        };
        return c;
    };
    auto root = std::make_unique<Command>();
    root->use = "app";
    for (std::string group : {"one", "two"}) {
        auto g = std::make_unique<Command>();
        g->use = group;
        g->shortHelp = "Group " + group;
        // group is copied as well: the builder runs after the loop has moved on, when the loop
        // variable no longer exists.
        g->addLater([&, group](Command& c) {
            ++built;
            c.add(leaf(group + "-a"));
        });
        g->addLater([&, group](Command& c) { c.add(leaf(group + "-b")); });
        root->add(std::move(g));
    }
    // Set up while the groups have no leaves yet. The inner callback must wait for them, and
    // registering it must not cause them to be built.
    root->eachSubcommand([&](Command& g) {
        g.eachSubcommand([&](Command& leafCmd) { wrapped.push_back(leafCmd.name()); });
    });
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(wrapped.empty());

    std::ostringstream out, err;
    ASSERT_FALSE(root->execute({"one", "one-b"}, out, err)) << err.str();
    EXPECT_EQ(ran, "one-b");
    EXPECT_EQ(built, 1);  // the other group is still unbuilt
    // Going through a group runs all of its builders, so one-a is built and wrapped too although
    // only one-b was asked for.
    EXPECT_EQ(wrapped, (std::vector<std::string>{"one-a", "one-b"}));

    // A subcommand added at once still comes after those left for later.
    Command& two = *root->commands()[1];
    two.add(leaf("two-c"));
    // The builders left for later have run by the time add returns, which is what keeps two-c in
    // last place.
    EXPECT_EQ(built, 2);
    std::vector<std::string> names;
    for (const auto& c : two.commands()) {
        names.push_back(c->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"two-a", "two-b", "two-c"}));
    // two-c is not among them: the callback ran for the leaves built later, not for the one added
    // directly.
    EXPECT_EQ(wrapped, (std::vector<std::string>{"one-a", "one-b", "two-a", "two-b"}));
}

TEST(Command, HelpGoesToStandardOutput) {
    Tree t;
    ASSERT_FALSE(t.run({"pr", "list", "--help"}));
    // Flags are listed by long name and not in the order they were added. A default is shown only
    // when it isn't empty, zero or false: the string in quotes, the number without.
    EXPECT_EQ(t.out.str(),
              "List pull requests\n"
              "\n"
              "Usage:\n"
              "  app pr list [flags]\n"
              "\n"
              "Aliases:\n"
              "  list, ls\n"
              "\n"
              "Flags:\n"
              "  -h, --help             help for list\n"
              "  -L, --labels strings   labels (comma-separated)\n"
              "  -l, --limit int        maximum number of PRs to list (default 30)\n"
              "  -s, --state string     PR state (default \"open\")\n"
              "\n"
              "Global Flags:\n"
              "  -o, --output string   output format (default \"table\")\n"
              "  -v, --verbose         verbose output\n");
    EXPECT_EQ(t.ran, "");

    ASSERT_FALSE(t.run({"pr"}));  // a group without a handler shows its help
    EXPECT_NE(t.out.str().find("Available Commands:\n  list        List pull requests\n  view        View pull request details\n"),
              std::string::npos);

    ASSERT_FALSE(t.run({"help", "pr", "view"}));
    // 26 is the length of the expected line including its line break.
    EXPECT_EQ(t.out.str().substr(0, 26), "View pull request details\n");
}

TEST(Completion, BashScriptCompletesFromTheTree) {
    Tree t;
    std::string bash = GenBashCompletion(*t.root);
    // Each alias entry joins the parent's path and the alias with a bar and maps them to the real
    // path. Before the bar, the root's path is empty.
    for (const char* want : {"['|pull-request']='pr'", "['pr|ls']='pr list'", "complete -o default -F _app app"}) {
        EXPECT_NE(bash.find(want), std::string::npos) << want;
    }
    std::string fish = GenFishCompletion(*t.root);
    EXPECT_NE(fish.find("-l 'state' -s 's' -r -F -d 'PR state'"), std::string::npos);  // a value: file names
}

// Duration flags read Go's duration text and show their default in its short form.
TEST(FlagSet, DurationFlags) {
    Command cmd;
    cmd.use = "wait";
    Duration interval{};
    // The 0 means no one-letter form, so help leaves that column blank and the error below names
    // only --interval. Sixty seconds appear in help as 1m0s.
    cmd.flags().addDuration(&interval, "interval", 0, std::chrono::seconds(60), "delay between polls");
    cmd.run = [](Command&, const Args&) -> Error { return {}; };
    std::ostringstream out, err;
    ASSERT_FALSE(cmd.execute({"--interval", "1m30s"}, out, err));
    EXPECT_EQ(interval, std::chrono::seconds(90));
    EXPECT_NE(cmd.helpString().find("      --interval duration   delay between polls (default 1m0s)\n"), std::string::npos)
        << cmd.helpString();
    Error bad = cmd.execute({"--interval", "soon"}, out, err);
    // The returned error carries the bare message; the "Error: " seen in the other tests is added
    // only when it is printed.
    EXPECT_EQ(bad.text(), "invalid argument \"soon\" for \"--interval\" flag: time: invalid duration \"soon\"");
}

}  // namespace
}  // namespace zil::cli
