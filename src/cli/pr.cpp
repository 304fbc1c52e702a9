/*
 * Builds the `pr` command group. The run closures check their input, ask the user where needed,
 * and call an executor function inside runForge; creating without flags goes to a guided dialogue
 * instead. Options live in shared objects that the flags fill through raw pointers and that run
 * reads later, so parsing has to come first. Errors are returned to the caller, while results go
 * to the app's printer or as text to the command's output. Closures given to runForge refer to
 * locals of run, so they must be called before runForge returns.
 */
#include "executor/pr.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/guided_create.hpp"
#include "cli/resource_common.hpp"
#include "flags/global_options.hpp"
#include "interactive/interactive.hpp"
#include "util/format.hpp"
#include "util/prompt.hpp"
#include "util/profiling.hpp"
#include "util/terminal_text.hpp"

namespace zil::cli {
namespace {

// The separator is added before an item once out holds text, so none is left at the end: {"alice",
// "bob"} gives "alice, bob", and an empty list gives an empty string. Empty names are not dropped:
// {"a", "", "b"} gives "a, , b".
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

// Records flow one at a time from the executor into the printer's sink, and Finish is called once
// after the last. Positional words after `list` are accepted and ignored, since run does not look
// at its Args.
std::unique_ptr<Command> prList() {
    struct Opts {
        std::string state;
        int64_t limit = 30;
        bool progress = true;
    };
    // The flags below receive raw pointers into this object. The run closure holds a copy of the
    // shared_ptr, which keeps the fields alive after this builder has returned, when the flags are
    // parsed and run is called.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->aliases = {"ls"};
    c->shortHelp = "List pull requests";
    c->longHelp = longHelpText("List the pull requests of the current repository, newest first.",
                               {"The repository comes from the git remote, or from --repo and --remote.",
                                "--state chooses open (default), closed, merged or all pull requests.",
                                "--output json|yaml|xml|csv prints the records for scripts."},
                               {"zil pr view", "zil pr create", "zil issue list"});
    c->example = "  zil pr list\n  zil pr list --state closed --limit 10\n  zil pr ls -o json";
    c->args = ArbitraryArgs();
    // The same four states are listed again in the check inside run and named in the help text; a
    // new state has to be added in all of these places.
    c->flags().addString(&o->state, "state", 's', "open", "PR state (open, closed, merged, all)").values = {
        "open", "closed", "merged", "all"};
    // The defaults 30 and true given to these two flags repeat the initialisers in Opts, so change
    // them in pairs.
    c->flags().addInt(&o->limit, "limit", 'l', 30, "maximum number of PRs to list");
    c->flags().addBool(&o->progress, "progress", 'p', true, "show progress bar");
    c->run = [o](Command&, const Args&) -> Error {
        // An unknown state ends the command here, before runForge is entered and before a sink
        // exists.
        if (Error err = checkChoice("state", o->state, {"open", "closed", "merged", "all"})) {
            return err;
        }
        return runForge("pr list", true, [&](const Context& ctx, app::App& a) -> Error {
            // Each page is rendered while the next one is fetched; the list is printed when the
            // last has come.
            auto sink = a.GetPrinter().PRListSink();
            // Each record arrives as an rvalue and is moved on into the sink, so the executor must
            // not use it after the callback. The callback refers to the local sink and may not be
            // kept beyond this call. On an error the closure returns without calling Finish, even
            // if some records were already added.
            if (Error err = executor::ExecutePRListEach(ctx, a, o->state, o->limit, o->progress,
                                                        [&](models::PullRequest&& p) { sink->Add(std::move(p)); })) {
                return err;
            }
            // The span lives until the closure returns, so it covers Finish but not the fetching
            // above.
            TraceSpan span("print");
            sink->Finish();
            return {};
        });
    };
    return c;
}

// Has no options, so its run closure captures nothing. The record goes to the app's printer rather
// than to cmd.out().
std::unique_ptr<Command> prView() {
    auto c = std::make_unique<Command>();
    c->use = "view <number>";
    c->aliases = {"show"};
    c->shortHelp = "View pull request details";
    c->longHelp = longHelpText("Show one pull request: title, state, author, branches, web address and creation time.",
                               {"<number> is the pull request number shown by 'zil pr list'."},
                               {"zil pr list", "zil pr diff", "zil pr comments"});
    c->example = "  zil pr view 12\n  zil pr show 12 -o yaml";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        // The argument is parsed before runForge, so a refused number ends the command without an
        // executor call. Every subcommand here that takes a number starts this way. Indexing
        // args[0] relies on ExactArgs(1) having been applied before run.
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        return runForge("pr view", true, [&](const Context& ctx, app::App& a) -> Error {
            auto pr = executor::ExecutePRView(ctx, a, *number);
            if (!pr) {
                return pr.error();
            }
            a.GetPrinter().PrintPR(*pr);
            return {};
        });
    };
    return c;
}

// Works in one of two modes, chosen by whether a flag was given. Plain `zil pr create` starts the
// guided dialogue. `zil pr create --body x` counts as flag mode and, as the title is still empty,
// ends with "--title is required" instead of asking for the missing values.
std::unique_ptr<Command> prCreate() {
    struct Opts {
        models::PRCreateOptions create;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "create";
    c->shortHelp = "Create a new pull request";
    c->longHelp = longHelpText(
        "Create a pull request from a source branch into a target branch of the current repository.",
        {"Without any of the flags below zil asks for each value, shows a summary and asks before creating.",
         "With flags --title is required; --head defaults to the current branch and --base to the repository's default branch.",
         "--labels, --assignees and --reviewers take comma-separated names."},
        {"zil pr list", "zil pr view", "zil pr request-review"});
    c->example =
        "  zil pr create --title \"Fix login\" --head fix-login --base main\n"
        "  zil pr create -t \"WIP: parser\" --draft -L bug,parser -r alice";
    c->args = ArbitraryArgs();
    auto& f = c->flags();
    // The flags write straight into the object that is later handed to the executor. An empty base
    // or head is passed on as it is; the defaults named in the help are not filled in here.
    f.addString(&o->create.Title, "title", 't', "", "PR title");
    f.addString(&o->create.Body, "body", 'b', "", "PR body");
    f.addString(&o->create.TargetBranch, "base", 'B', "", "target branch (default: repository default)");
    f.addString(&o->create.SourceBranch, "head", 'H', "", "source branch (default: current branch)");
    f.addBool(&o->create.IsDraft, "draft", 'd', false, "create as draft");
    f.addStringSlice(&o->create.Labels, "labels", 'L', {}, "labels (comma-separated)");
    f.addStringSlice(&o->create.Assignees, "assignees", 'a', {}, "assignees (comma-separated)");
    f.addStringSlice(&o->create.Reviewers, "reviewers", 'r', {}, "reviewers (comma-separated)");
    f.addString(&o->create.Milestone, "milestone", 'm', "", "milestone");
    c->run = [o](Command& cmd, const Args&) -> Error {
        // Mode selection asks for the flags by name instead of comparing values with defaults. The
        // names must match the registrations above, and a new flag has to be added here too: left
        // out, it would lead to the guided dialogue when given alone.
        bool anyFlag = false;
        for (const char* name :
             {"title", "body", "base", "head", "draft", "labels", "assignees", "reviewers", "milestone"}) {
            anyFlag = anyFlag || cmd.changed(name);
        }
        if (!anyFlag) {
            // Only the command is passed on, not the options in o, and the guided path returns its
            // own result without reaching the title check or the runForge call below.
            return performPRCreateInteractive(cmd);
        }
        // Tests only for an empty string, so a title made of spaces gets past this point.
        if (o->create.Title.empty()) {
            return NewError("--title is required");
        }
        return runForge("pr create", true, [&](const Context& ctx, app::App& a) -> Error {
            auto pr = executor::ExecutePRCreate(ctx, a, o->create);
            if (!pr) {
                return pr.error();
            }
            // The address line is printed for each successful creation; number, title and branches
            // follow only with the global verbose option. All of them come from the returned
            // record, not from the flags.
            cmd.out() << "✓ Pull request created: " << pr->URL << "\n";
            if (flags::Global().verbose) {
                cmd.out() << Sprintf("  Number: #%d\n", pr->Number) << "  Title: " << pr->Title << "\n"
                          << "  Branch: " << pr->SourceBranch << " → " << pr->TargetBranch << "\n";
            }
            return {};
        });
    };
    return c;
}

// Runs in a fixed order: parse the number, get the confirmation, then close. The optional comment
// travels with the close in a single executor call, and an empty string stands for no --comment.
std::unique_ptr<Command> prClose() {
    struct Opts {
        std::string comment;
        bool yes = false;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "close <number>";
    c->aliases = {"rm", "delete"};
    c->shortHelp = "Close a pull request";
    c->longHelp = longHelpText(
        "Close a pull request without merging it, optionally leaving a comment first.",
        {"You are asked to confirm; --yes skips the question.", "A failed comment does not prevent the close."},
        {"zil pr reopen", "zil pr merge", "zil pr view"});
    c->example = "  zil pr close 12\n  zil pr close 12 --comment \"Superseded by #14\" --yes";
    c->args = ExactArgs(1);
    c->flags().addString(&o->comment, "comment", 'c', "", "comment to add before closing");
    c->flags().addBool(&o->yes, "yes", 'y', false, "skip confirmation");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        // The question is asked before runForge, and it is given the same number and comment that
        // the executor gets later. Control goes past the next test only when go holds true, so a
        // refusal or a failed question never reaches the executor. --yes is handed to
        // confirmOrCancel instead of being tested here.
        auto go = confirmOrCancel(
            cmd, o->yes, [&] { return interactive::Interactive(&cmd.out()).ConfirmPRClose(*number, o->comment); });
        if (!go || !*go) {
            return go.error();
        }
        return runForge("pr close", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecutePRClose(ctx, a, *number, o->comment)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Pull request #%d closed\n", *number);
            return {};
        });
    };
    return c;
}

// Unlike closing and merging, reopening asks for no confirmation: a valid number leads straight to
// the executor call, and the ✓ line is printed only after that call has succeeded.
std::unique_ptr<Command> prReopen() {
    auto c = std::make_unique<Command>();
    c->use = "reopen <number>";
    c->shortHelp = "Reopen a closed pull request";
    c->longHelp = longHelpText("Reopen a pull request that was closed without being merged.", {},
                               {"zil pr close", "zil pr view"});
    c->example = "  zil pr reopen 12";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        return runForge("pr reopen", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecutePRReopen(ctx, a, *number)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Pull request #%d reopened\n", *number);
            return {};
        });
    };
    return c;
}

// Settles the merge method once and uses that same string for the question, the request and the
// final message, so what the user confirms is what gets sent. The number is parsed before the
// question, so a bad argument never leads to a prompt.
std::unique_ptr<Command> prMerge() {
    struct Opts {
        bool squash = false;
        bool rebase = false;
        std::string message;
        // On by default, so keeping the source branch takes an explicit --delete-branch=false. The
        // flag registration below repeats this default.
        bool deleteBranch = true;
        bool yes = false;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "merge <number>";
    c->shortHelp = "Merge a pull request";
    c->longHelp = longHelpText("Merge a pull request into its target branch with a merge commit, a squash or a rebase.",
                               {"--squash wins over --rebase; without either a merge commit is made.",
                                "The source branch is deleted after the merge when it lives in the same repository;"
                                " --delete-branch=false keeps it.",
                                "You are asked to confirm; --yes skips the question."},
                               {"zil pr view", "zil pr close", "zil ci status"});
    c->example =
        "  zil pr merge 12\n  zil pr merge 12 --squash -m \"Add parser\" --yes\n"
        "  zil pr merge 12 --rebase --delete-branch=false";
    c->args = ExactArgs(1);
    auto& f = c->flags();
    f.addBool(&o->squash, "squash", 0, false, "squash commits");
    f.addBool(&o->rebase, "rebase", 0, false, "rebase and merge");
    f.addString(&o->message, "message", 'm', "", "merge commit message");
    f.addBool(&o->deleteBranch, "delete-branch", 0, true, "delete branch after merge");
    f.addBool(&o->yes, "yes", 'y', false, "skip confirmation");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        // The order of the tests gives --squash priority: with both flags the method is "squash",
        // with --rebase alone "rebase", and with neither "merge". Giving both is not reported as
        // an error.
        std::string method = o->squash ? "squash" : o->rebase ? "rebase" : "merge";
        // The branch deletion is part of the question as well, so the user sees it before
        // agreeing. As in prClose, the executor is reached only when go holds true.
        auto go = confirmOrCancel(cmd, o->yes, [&] {
            return interactive::Interactive(&cmd.out()).ConfirmPRMerge(*number, method, o->deleteBranch);
        });
        if (!go || !*go) {
            return go.error();
        }
        return runForge("pr merge", true, [&](const Context& ctx, app::App& a) -> Error {
            // The message is passed on unchanged, empty when --message was not given. It is not
            // shown in the question above.
            if (Error e = executor::ExecutePRMerge(ctx, a, *number, method, o->message, o->deleteBranch)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Pull request #%d merged using %s\n", *number, method);
            return {};
        });
    };
    return c;
}

// Writes the diff and nothing else: a ✓ line like those of the other commands would end up in the
// text piped to a pager or to 'git apply'.
std::unique_ptr<Command> prDiff() {
    auto c = std::make_unique<Command>();
    c->use = "diff <number>";
    c->shortHelp = "View the diff of a pull request";
    c->longHelp = longHelpText("Print the unified diff of a pull request on standard output.",
                               {"Pipe it into a pager or 'git apply' as you like."}, {"zil pr view"});
    c->example = "  zil pr diff 12\n  zil pr diff 12 | less";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        return runForge("pr diff", true, [&](const Context& ctx, app::App& a) -> Error {
            auto diff = executor::ExecutePRDiff(ctx, a, *number);
            if (!diff) {
                return diff.error();
            }
            // Byte for byte to a pipe or file (the forge's diff ends with its own line feed); on a
            // terminal its control characters are shown.
            WriteForgeText(cmd.out(), *diff);
            return {};
        });
    };
    return c;
}

// Fetches the whole list first and then gives it to the printer in one call, unlike prList, which
// hands over records as they arrive.
std::unique_ptr<Command> prComments() {
    auto c = std::make_unique<Command>();
    c->use = "comments <number>";
    c->aliases = {"comment", "cmts"};
    c->shortHelp = "View comments on a pull request";
    c->longHelp =
        longHelpText("List the comments of a pull request, oldest first.",
                     {"'zil pr comment' (singular) adds a comment instead."}, {"zil pr comment", "zil pr view"});
    c->example = "  zil pr comments 12\n  zil pr cmts 12 -o json";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        return runForge("pr comments", true, [&](const Context& ctx, app::App& a) -> Error {
            auto comments = executor::ExecutePRComments(ctx, a, *number);
            if (!comments) {
                return comments.error();
            }
            a.GetPrinter().PrintComments(*comments);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> prComment() {
    // With a single option the shared object is the string itself; body.get() below gives the flag
    // its raw pointer, and the copy in run keeps it alive.
    auto body = std::make_shared<std::string>();
    auto c = std::make_unique<Command>();
    c->use = "comment <number>";
    c->shortHelp = "Add a comment to a pull request";
    c->longHelp = longHelpText("Add a comment to a pull request.",
                               {"Without --body you are asked for the text (end it with an empty line)."},
                               {"zil pr comments", "zil pr view"});
    c->example = "  zil pr comment 12 --body \"Looks good to me\"\n  zil pr comment 12";
    c->args = ExactArgs(1);
    c->flags().addString(body.get(), "body", 'b', "", "comment body");
    c->run = [body](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        // Works on a copy, so an answer typed at the prompt does not overwrite the flag's value.
        std::string text = *body;
        // Only the value is tested, so --body "" is treated like a missing --body and leads to the
        // prompt. The prompt comes before runForge, so a cancelled one sends nothing.
        if (text.empty()) {
            auto answer = PromptMultiline("Comment body:", RequiredValidator());
            if (!answer) {
                return Wrapf("prompt cancelled: %w", answer.error());
            }
            text = *answer;
        }
        return runForge("pr comment", true, [&](const Context& ctx, app::App& a) -> Error {
            auto added = executor::ExecutePRAddComment(ctx, a, *number, text);
            if (!added) {
                return added.error();
            }
            cmd.out() << Sprintf("✓ Comment added to PR #%d\n", *number);
            return {};
        });
    };
    return c;
}

// The reviewers flag is checked by hand in run, after the number: when both are wrong, the
// number's error is the one reported.
std::unique_ptr<Command> prRequestReview() {
    auto reviewers = std::make_shared<std::vector<std::string>>();
    auto c = std::make_unique<Command>();
    c->use = "request-review <number>";
    c->shortHelp = "Request reviews from users";
    c->longHelp = longHelpText("Ask one or more users to review a pull request.",
                               {"--reviewers is required and takes comma-separated user names."},
                               {"zil pr view", "zil pr create"});
    c->example = "  zil pr request-review 12 --reviewers alice,bob";
    c->args = ExactArgs(1);
    c->flags().addStringSlice(reviewers.get(), "reviewers", 'r', {}, "reviewers (comma-separated)");
    c->run = [reviewers](Command& cmd, const Args& args) -> Error {
        auto number = parseNumber(args[0], "PR");
        if (!number) {
            return number.error();
        }
        // Catches the missing flag, whose default is an empty list. Single names are not checked
        // here but go to the executor as given.
        if (reviewers->empty()) {
            return NewError("--reviewers is required");
        }
        return runForge("pr request-review", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecutePRRequestReview(ctx, a, *number, *reviewers)) {
                return e;
            }
            // For alice and bob on 12 this prints "✓ Review requested from alice, bob for PR #12".
            cmd.out() << Sprintf("✓ Review requested from %s for PR #%d\n", joinComma(*reviewers), *number);
            return {};
        });
    };
    return c;
}

}  // namespace

// Creates the group, reachable as `pr` or `pull-request`, and hands its ownership to root. The
// subcommands are added by a callback, not here.
void addPRCommands(Command& root) {
    auto pr = newGroupCommand("pr", "Manage pull requests",
                              longHelpText("Work with the pull requests (merge requests) of the current repository: "
                                           "list, view, create, comment on, review, merge, close and reopen them.",
                                           {"Numbers are the per-repository pull request numbers.",
                                            "The repository comes from the git remote, or from --repo."},
                                           {"zil issue", "zil ci", "zil repo"}),
                              {"pull-request"});
    pr->example = "  zil pr list\n  zil pr view 12\n  zil pr merge 12 --squash";
    // The callback captures nothing and uses the group it is given. It must not refer to the local
    // `pr`, which is empty after the move below.
    pr->addLater([](Command& g) {
        g.add(prList());
        g.add(prView());
        g.add(prCreate());
        g.add(prClose());
        g.add(prReopen());
        g.add(prMerge());
        g.add(prDiff());
        // A name match wins over an alias, so "comment" never selects "comments".
        g.add(prComment());
        g.add(prComments());
        g.add(prRequestReview());
    });
    root.add(std::move(pr));
}

}  // namespace zil::cli
