/*
 * Builds the `issue` command group: one function per subcommand fills a Command with help, flags,
 * argument rule and run function, and addIssueCommands puts them under one parent. Apart from the
 * guided create, a run function first turns arguments and flags into values, asking where needed,
 * then gives runForge a callback that makes one executor call and prints the outcome. Flag storage
 * sits behind shared pointers copied into the run functions, because the flag set is given raw
 * addresses. The callbacks capture locals by reference, so runForge has to call them before it
 * returns.
 */
#include "executor/issue.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/guided_create.hpp"
#include "cli/resource_common.hpp"
#include "errors/zil_error.hpp"
#include "flags/global_options.hpp"
#include "interactive/interactive.hpp"
#include "util/format.hpp"
#include "util/profiling.hpp"
#include "util/prompt.hpp"

namespace zil::cli {
namespace {

// Writes the separator in front of an item once out holds text, so {"bug", "ui"} gives "bug, ui",
// a single item stands alone and an empty list gives "".
std::string joinComma(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) {
            out += ", ";
        }
        out += s;
    }
    return out;
}

std::unique_ptr<Command> issueList() {
    struct Opts {
        std::string state;
        int64_t limit = 30;
    };
    // The flags below write through plain pointers into this block when the command line is
    // parsed, after this function has returned. The copy of o held by c->run keeps it alive until
    // then.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->aliases = {"ls"};
    c->shortHelp = "List issues";
    c->longHelp = longHelpText("List the issues of the current repository, newest first.",
                               {"--state chooses open (default), closed or all issues.",
                                "--output json|yaml|xml|csv prints the records for scripts."},
                               {"zil issue view", "zil issue create", "zil pr list"});
    c->example = "  zil issue list\n  zil issue ls --state all --limit 50";
    c->args = ArbitraryArgs();
    c->flags().addString(&o->state, "state", 's', "open", "issue state (open, closed, all)").values = {"open", "closed",
                                                                                                    "all"};
    c->flags().addInt(&o->limit, "limit", 'l', 30, "maximum number of issues to list");
    c->run = [o](Command&, const Args&) -> Error {
        // Checked before runForge, so a misspelt state such as "opened" is refused before any
        // forge work starts. The list has to stay in step with the values given to the flag above.
        if (Error err = checkChoice("state", o->state, {"open", "closed", "all"})) {
            return err;
        }
        return runForge("issue list", true, [&](const Context& ctx, app::App& a) -> Error {
            // Each page is rendered while the next one is fetched; the list is printed when the
            // last has come.
            auto sink = a.GetPrinter().IssueListSink();
            // Each issue is moved into the sink, so the callback must not use i afterwards. An
            // error on a later page returns before Finish, even when earlier issues have already
            // been added.
            if (Error err = executor::ExecuteIssueListEach(ctx, a, o->state, o->limit,
                                                           [&](models::Issue&& i) { sink->Add(std::move(i)); })) {
                return err;
            }
            // The span lives until this callback returns, so the "print" step covers Finish and
            // not the work done while pages were arriving.
            TraceSpan span("print");
            sink->Finish();
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> issueView() {
    auto c = std::make_unique<Command>();
    c->use = "view <number>";
    c->aliases = {"show"};
    c->shortHelp = "View issue details";
    c->longHelp = longHelpText("Show one issue: title, state, author, web address and creation time.",
                               {"<number> is the issue number shown by 'zil issue list'."},
                               {"zil issue list", "zil issue comments"});
    c->example = "  zil issue view 7\n  zil issue show 7 -o json";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        // Parsed before runForge, so text that is not a number ends the command before any
        // request. Reading args[0] relies on ExactArgs(1) above.
        auto number = parseNumber(args[0], "issue");
        if (!number) {
            return number.error();
        }
        return runForge("issue view", true, [&](const Context& ctx, app::App& a) -> Error {
            auto issue = executor::ExecuteIssueView(ctx, a, *number);
            if (!issue) {
                return issue.error();
            }
            a.GetPrinter().PrintIssue(*issue);
            return {};
        });
    };
    return c;
}

// Creates an issue in one of two ways: by guided questions, or directly from the flag values.
// Giving --title or --body selects the direct way; other flags alone, such as `-L bug`, still lead
// to the questions.
std::unique_ptr<Command> issueCreate() {
    auto o = std::make_shared<models::IssueCreateOptions>();
    auto c = std::make_unique<Command>();
    c->use = "create";
    c->shortHelp = "Create a new issue";
    c->longHelp = longHelpText("Create an issue in the current repository.",
                               {"Without --title and --body zil asks for title, description and labels, then confirms.",
                                "With flags --title is required; --labels and --assignees take comma-separated names."},
                               {"zil issue list", "zil issue view"});
    c->example = "  zil issue create --title \"Crash on start\" --body \"Steps: ...\" -L bug";
    c->args = ArbitraryArgs();
    auto& f = c->flags();
    f.addString(&o->Title, "title", 't', "", "issue title");
    f.addString(&o->Body, "body", 'b', "", "issue body");
    f.addStringSlice(&o->Labels, "labels", 'L', {}, "labels (comma-separated)");
    f.addStringSlice(&o->Assignees, "assignees", 'a', {}, "assignees (comma-separated)");
    c->run = [o](Command& cmd, const Args&) -> Error {
        // changed() tells whether a flag was given, not whether it holds text, so `--title ""`
        // does not start the questions but fails at the next check.
        if (!cmd.changed("title") && !cmd.changed("body")) {
            return performIssueCreateInteractive(cmd);
        }
        // `--body text` without --title arrives here too: the body alone is enough to leave the
        // guided way, but not to create an issue.
        if (o->Title.empty()) {
            return NewError("--title is required");
        }
        // Filled by position. Labels and Assignees have the same type, so swapping them would
        // still compile and would send user names as labels.
        models::IssueCreateOptions opts{o->Title, o->Body, o->Labels, o->Assignees, ""};
        return runForge("issue create", true, [&](const Context& ctx, app::App& a) -> Error {
            auto issue = executor::ExecuteIssueCreate(ctx, a, opts);
            if (!issue) {
                return issue.error();
            }
            cmd.out() << "✓ Issue created: " << issue->URL << "\n";
            if (flags::Global().verbose) {
                cmd.out() << Sprintf("  Number: #%d\n", issue->Number) << "  Title: " << issue->Title << "\n";
            }
            return {};
        });
    };
    return c;
}

// Asks for confirmation and then closes the issue. The aliases `rm` and `delete` run this same
// function, so they close the issue as well.
std::unique_ptr<Command> issueClose() {
    struct Opts {
        std::string comment;
        bool yes = false;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "close <number>";
    c->aliases = {"rm", "delete"};
    c->shortHelp = "Close an issue";
    c->longHelp = longHelpText(
        "Close an issue, optionally leaving a comment first.",
        {"You are asked to confirm; --yes skips the question.", "A failed comment does not prevent the close."},
        {"zil issue reopen", "zil issue view"});
    c->example = "  zil issue close 7\n  zil issue close 7 -c \"Fixed in #12\" -y";
    c->args = ExactArgs(1);
    c->flags().addString(&o->comment, "comment", 'c', "", "comment to add before closing");
    c->flags().addBool(&o->yes, "yes", 'y', false, "skip confirmation");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "issue");
        if (!number) {
            return number.error();
        }
        // The question is passed as a function together with --yes, which leaves it to
        // confirmOrCancel whether it is put at all.
        auto go = confirmOrCancel(
            cmd, o->yes, [&] { return interactive::Interactive(&cmd.out()).ConfirmIssueClose(*number, o->comment); });
        // go is tested before it is read, since a failed prompt holds no answer. A failed prompt
        // and a plain no both leave here, before anything has been sent to the forge.
        if (!go || !*go) {
            return go.error();
        }
        return runForge("issue close", true, [&](const Context& ctx, app::App& a) -> Error {
            // The comment is passed on even when it is "", so the executor has to tell a close
            // with a comment from one without.
            if (Error e = executor::ExecuteIssueClose(ctx, a, *number, o->comment)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Issue #%d closed\n", *number);
            return {};
        });
    };
    return c;
}

// Unlike issueClose this asks nothing and has no flags of its own: the request follows as soon as
// the number has been parsed.
std::unique_ptr<Command> issueReopen() {
    auto c = std::make_unique<Command>();
    c->use = "reopen <number>";
    c->shortHelp = "Reopen a closed issue";
    c->longHelp = longHelpText("Reopen a closed issue.", {}, {"zil issue close", "zil issue view"});
    c->example = "  zil issue reopen 7";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "issue");
        if (!number) {
            return number.error();
        }
        return runForge("issue reopen", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteIssueReopen(ctx, a, *number)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Issue #%d reopened\n", *number);
            return {};
        });
    };
    return c;
}

// Fetches the complete list before printing it in one call, unlike issueList, which feeds a sink
// issue by issue.
std::unique_ptr<Command> issueComments() {
    auto c = std::make_unique<Command>();
    c->use = "comments <number>";
    c->aliases = {"comment", "cmts"};
    c->shortHelp = "View comments on an issue";
    c->longHelp = longHelpText("List the comments of an issue, oldest first.",
                               {"'zil issue comment' (singular) adds a comment instead."},
                               {"zil issue comment", "zil issue view"});
    c->example = "  zil issue comments 7";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        auto number = parseNumber(args[0], "issue");
        if (!number) {
            return number.error();
        }
        return runForge("issue comments", true, [&](const Context& ctx, app::App& a) -> Error {
            auto comments = executor::ExecuteIssueComments(ctx, a, *number);
            if (!comments) {
                return comments.error();
            }
            a.GetPrinter().PrintComments(*comments);
            return {};
        });
    };
    return c;
}

// Takes the text from --body or, when that is empty, from a prompt. An empty `--body ""` therefore
// counts as missing here, while in issueCreate it is enough that the flag was given.
std::unique_ptr<Command> issueComment() {
    auto body = std::make_shared<std::string>();
    auto c = std::make_unique<Command>();
    c->use = "comment <number>";
    c->shortHelp = "Add a comment to an issue";
    c->longHelp = longHelpText("Add a comment to an issue.",
                               {"Without --body you are asked for the text (end it with an empty line)."},
                               {"zil issue comments", "zil issue view"});
    c->example = "  zil issue comment 7 --body \"Reproduced on 0.2.0\"";
    c->args = ExactArgs(1);
    c->flags().addString(body.get(), "body", 'b', "", "comment body");
    c->run = [body](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "issue");
        if (!number) {
            return number.error();
        }
        std::string text = *body;
        if (text.empty()) {
            // The prompt comes before runForge, so cancelling it leaves the issue untouched.
            auto answer = PromptMultiline("Comment body:", RequiredValidator());
            if (!answer) {
                // The prompt's own error is kept in Err as the cause, under a message that names
                // the prompt.
                errors::ZILError e(errors::ErrorTypeGeneral, Sprintf("%s cancelled by user", "comment body prompt"));
                e.Err = answer.error();
                return Error(e);
            }
            text = *answer;
        }
        return runForge("issue comment", true, [&](const Context& ctx, app::App& a) -> Error {
            auto added = executor::ExecuteIssueAddComment(ctx, a, *number, text);
            if (!added) {
                return added.error();
            }
            cmd.out() << Sprintf("✓ Comment added to issue #%d\n", *number);
            return {};
        });
    };
    return c;
}

// labels and assign share their shape: a number, names, and --clear.
std::unique_ptr<Command> issueListSetter(bool labels) {
    // Shared by the --clear flag, which is given the raw address, and the run function. labels is
    // copied instead, since it is fixed when the command is built.
    auto clear = std::make_shared<bool>(false);
    auto c = std::make_unique<Command>();
    // The two branches differ in wording only, and both must register --clear on the same bool.
    // The run function tests labels again to choose the executor call and the messages.
    if (labels) {
        c->use = "labels <number> <labels...>";
        c->shortHelp = "Set labels on an issue";
        c->longHelp = longHelpText("Replace the labels of an issue with the given ones.",
                                   {"--clear removes every label (extra arguments are ignored)."},
                                   {"zil label list", "zil issue assign"});
        c->example = "  zil issue labels 7 bug ui\n  zil issue labels 7 --clear";
        c->flags().addBool(clear.get(), "clear", 0, false, "clear all labels");
    } else {
        c->use = "assign <number> <users...>";
        c->shortHelp = "Assign users to an issue";
        c->longHelp = longHelpText("Assign users to an issue (GitHub adds them to the current assignees).",
                                   {"--clear removes every assignee (extra arguments are ignored)."},
                                   {"zil issue labels", "zil issue view"});
        c->example = "  zil issue assign 7 alice bob\n  zil issue assign 7 --clear";
        c->flags().addBool(clear.get(), "clear", 0, false, "clear all assignees");
    }
    // Only the number is demanded here, because `7 --clear` is complete without names. Missing
    // names are caught in the run function, where the value of --clear is known.
    c->args = MinimumNArgs(1);
    c->run = [clear, labels](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "issue");
        if (!number) {
            return number.error();
        }
        std::vector<std::string> names;
        // With --clear the list stays empty whatever was typed: `labels 7 bug --clear` clears and
        // does not set bug. Otherwise the names are the arguments after the number, so `7 bug ui`
        // gives {"bug", "ui"}.
        if (!*clear) {
            names.assign(args.begin() + 1, args.end());
            // Without this check a forgotten name, as in `zil issue labels 7`, would pass on an
            // empty list, which is just what --clear does, and the labels would be wiped.
            if (names.empty()) {
                return errors::ErrRequired(labels ? "labels (or use --clear)" : "assignees (or use --clear)");
            }
        }
        return runForge(labels ? "issue labels" : "issue assign", true, [&](const Context& ctx, app::App& a) -> Error {
            // The empty list itself is the request to clear; the executor is told nothing else
            // about --clear.
            Error e = labels ? executor::ExecuteIssueSetLabels(ctx, a, *number, names)
                             : executor::ExecuteIssueSetAssignees(ctx, a, *number, names);
            if (e) {
                return e;
            }
            // names can be empty here only because of --clear, so that is enough to choose the
            // message. Setting bug and ui on issue 7 ends with "#7: bug, ui".
            if (labels) {
                cmd.out() << (names.empty() ? Sprintf("✓ Labels cleared on issue #%d\n", *number)
                                            : Sprintf("✓ Labels set on issue #%d: %s\n", *number, joinComma(names)));
            } else {
                cmd.out() << (names.empty() ? Sprintf("✓ Assignees cleared on issue #%d\n", *number)
                                            : Sprintf("✓ Issue #%d assigned to: %s\n", *number, joinComma(names)));
            }
            return {};
        });
    };
    return c;
}

}  // namespace

// The subcommands are built inside the function given to addLater, not here. That function
// captures nothing, so it can run after this one has returned. The group is moved into root last
// and must not be used after that.
void addIssueCommands(Command& root) {
    auto issue = newGroupCommand(
        "issue", "Manage issues",
        longHelpText("Work with the issues of the current repository: list, view, create, "
                     "comment on, label, assign, close and reopen them.",
                     {"Numbers are the per-repository issue numbers."}, {"zil pr", "zil label", "zil board"}),
        {"issues"});
    issue->example = "  zil issue list\n  zil issue view 7\n  zil issue close 7 --yes";
    issue->addLater([](Command& g) {
        g.add(issueList());
        g.add(issueView());
        g.add(issueCreate());
        g.add(issueClose());
        g.add(issueReopen());
        g.add(issueComments());
        g.add(issueComment());
        // One builder yields two commands: true makes `labels`, false makes `assign`.
        g.add(issueListSetter(true));
        g.add(issueListSetter(false));
    });
    root.add(std::move(issue));
}

}  // namespace zil::cli
