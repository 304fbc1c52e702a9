/*
 * Builds the ci command group and its subcommands. Each builder returns a Command whose run
 * closure reads the arguments, parses an ID where one is needed, and then calls runForge with a
 * callback that asks the executor for the result and prints it through the printer or to the
 * command's stream. Errors are returned unprinted, and Command::execute reports them. Flag values
 * live in shared pointers held by the closure, because the builders return before a command line
 * is parsed. addCICommands hangs the group under the root and leaves the builders to run when the
 * group's subcommands are first needed.
 */
#include "executor/ci.hpp"

#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "flags/global_options.hpp"
#include "interactive/interactive.hpp"
#include "util/format.hpp"
#include "util/terminal_text.hpp"

namespace zil::cli {
namespace {

// The pipeline operations detect and connect by themselves, so no EnsureConnected here.
constexpr bool kConnect = false;

std::unique_ptr<Command> ciStatus() {
    auto c = std::make_unique<Command>();
    c->use = "status [ref]";
    c->shortHelp = "Show CI status for a branch/ref";
    c->longHelp = longHelpText("Show the latest pipeline of a branch or other ref.",
                               {"Without [ref] the branch main is used."}, {"zil ci list", "zil ci view"});
    c->example = "  zil ci status\n  zil ci status feature/login";
    c->args = ArbitraryArgs();
    c->run = [](Command&, const Args& args) -> Error {
        // An empty ref stands for a missing argument and is passed on as it is; choosing a branch
        // then is left to the executor.
        std::string ref = args.empty() ? std::string() : args[0];
        // The callback captures ref by reference, so it has to run before this closure returns.
        // The callbacks of the other commands here depend on the same.
        return runForge("ci status", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            auto p = executor::ExecuteCIStatus(ctx, a, ref);
            if (!p) {
                return p.error();
            }
            a.GetPrinter().PrintPipeline(*p);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> ciList() {
    // The flag keeps the raw pointer and the closure keeps the shared one, so the number lives as
    // long as run does. addInt writes its own default of 20 here; 'zil ci ls -l 5' then overwrites
    // it with 5 before run reads it.
    auto limit = std::make_shared<int64_t>(20);
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->aliases = {"ls"};
    c->shortHelp = "List CI/CD pipelines";
    c->longHelp = longHelpText("List the recent pipelines (workflow runs) of the current repository.", {},
                               {"zil ci view", "zil ci status"});
    c->example = "  zil ci list\n  zil ci ls -l 5 -o json";
    c->args = ArbitraryArgs();
    c->flags().addInt(limit.get(), "limit", 'l', 20, "Maximum number of pipelines to list");
    c->run = [limit](Command&, const Args&) -> Error {
        return runForge("ci list", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            auto list = executor::ExecuteCIList(ctx, a, *limit);
            if (!list) {
                return list.error();
            }
            a.GetPrinter().PrintPipelineList(*list);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> ciView() {
    auto c = std::make_unique<Command>();
    c->use = "view <id>";
    c->aliases = {"show"};
    c->shortHelp = "View a specific pipeline";
    c->longHelp = longHelpText("Show one pipeline: status, ref, commit, web address, start time and its jobs.",
                               {"<id> is the pipeline ID shown by 'zil ci list'.",
                                "A job's ID gives its log with 'zil ci logs --job <job-id>'."},
                               {"zil ci list", "zil ci logs"});
    c->example = "  zil ci view 4711";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        // args[0] exists because execute applies the ExactArgs(1) check before it calls run. The
        // ID is parsed ahead of runForge, so a mistyped one is reported before any work on the
        // forge begins.
        auto id = parseID(args[0], "pipeline");
        if (!id) {
            return id.error();
        }
        return runForge("ci view", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            auto p = executor::ExecuteCIGet(ctx, a, *id);
            if (!p) {
                return p.error();
            }
            a.GetPrinter().PrintPipeline(*p);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> ciTrigger() {
    auto c = std::make_unique<Command>();
    c->use = "trigger [ref]";
    c->shortHelp = "Trigger a new pipeline";
    c->longHelp = longHelpText("Start a new pipeline for a branch or other ref.",
                               {"Without [ref] the branch main is used.", "--verbose also prints ID, status and ref."},
                               {"zil ci status", "zil ci cancel"});
    c->example = "  zil ci trigger\n  zil ci trigger release/1.2 -v";
    c->args = ArbitraryArgs();
    c->run = [](Command& cmd, const Args& args) -> Error {
        std::string ref = args.empty() ? std::string() : args[0];
        return runForge("ci trigger", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            auto p = executor::ExecuteCITrigger(ctx, a, ref);
            if (!p) {
                return p.error();
            }
            // Written straight to the command's stream, not through the printer that status, list
            // and view use.
            cmd.out() << "✓ Pipeline triggered: " << p->URL << "\n";
            if (flags::Global().verbose) {
                cmd.out() << Sprintf("  ID: %d\n", p->ID) << "  Status: " << p->Status << "\n"
                          << "  Ref: " << p->Ref << "\n";
            }
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> ciRetry() {
    auto c = std::make_unique<Command>();
    c->use = "retry <id>";
    c->shortHelp = "Retry a failed pipeline";
    c->longHelp = longHelpText("Run a failed pipeline again.", {"--verbose also prints the new pipeline's ID and URL."},
                               {"zil ci view", "zil ci logs"});
    c->example = "  zil ci retry 4711";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        auto id = parseID(args[0], "pipeline");
        if (!id) {
            return id.error();
        }
        return runForge("ci retry", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            auto p = executor::ExecuteCIRetry(ctx, a, *id);
            if (!p) {
                return p.error();
            }
            // This line names the pipeline that was asked for, while the verbose line takes its ID
            // and URL from the pipeline the executor returned.
            cmd.out() << Sprintf("✓ Pipeline %d retry initiated\n", *id);
            if (flags::Global().verbose) {
                cmd.out() << Sprintf("  New Pipeline ID: %d\n", p->ID) << "  URL: " << p->URL << "\n";
            }
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> ciLogs() {
    // Selects which kind of ID the argument is; shared with the closure for the same lifetime
    // reason as the limit in ciList.
    auto job = std::make_shared<bool>(false);
    auto c = std::make_unique<Command>();
    c->use = "logs <job-id>";
    c->shortHelp = "View logs for a job";
    c->longHelp = longHelpText(
        "Print the log of one job on standard output.",
        {"On GitHub <job-id> is a workflow run ID as shown by 'zil ci list': the logs of all its jobs and steps "
         "are printed, each headed by its name. With --job it is the ID of one job, as listed by 'zil ci view'.",
         "Elsewhere <job-id> is a job's ID."},
        {"zil ci view", "zil ci list"});
    c->example = "  zil ci logs 90210\n  zil ci logs --job 4242";
    c->args = ExactArgs(1);
    c->flags().addBool(job.get(), "job", 'j', false, "the ID is a job of a run (GitHub), as listed by 'zil ci view'");
    c->run = [job](Command& cmd, const Args& args) -> Error {
        auto id = parseID(args[0], "job");
        if (!id) {
            return id.error();
        }
        return runForge("ci logs", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            // 'zil ci logs 90210' calls ExecuteCILogs with 90210, and 'zil ci logs --job 4242'
            // calls ExecuteCIJobLogs with 4242. Both give the same result type, so the code below
            // treats them alike.
            auto log = *job ? executor::ExecuteCIJobLogs(ctx, a, *id) : executor::ExecuteCILogs(ctx, a, *id);
            if (!log) {
                return log.error();
            }
            // Byte for byte to a pipe or file; on a terminal its control characters are shown.
            WriteForgeText(cmd.out(), *log);
            // Adds the line end a log lacks, so that a shell prompt does not land on its last
            // line. An empty log therefore prints as a single newline.
            if (!log->ends_with('\n')) {
                cmd.out() << "\n";
            }
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> ciCancel() {
    auto yes = std::make_shared<bool>(false);
    auto c = std::make_unique<Command>();
    c->use = "cancel <id>";
    c->shortHelp = "Cancel a running pipeline";
    c->longHelp =
        longHelpText("Cancel a pipeline that is queued or running.",
                     {"You are asked to confirm; --yes skips the question."}, {"zil ci list", "zil ci retry"});
    c->example = "  zil ci cancel 4711\n  zil ci cancel 4711 --yes";
    c->args = ExactArgs(1);
    c->flags().addBool(yes.get(), "yes", 'y', false, "skip confirmation");
    c->run = [yes](Command& cmd, const Args& args) -> Error {
        auto id = parseID(args[0], "pipeline");
        if (!id) {
            return id.error();
        }
        // The question comes after the ID check and before runForge, so a bad ID is reported
        // without asking and a refusal sends no cancel request. The prompt is wrapped in a
        // closure, so it is built only if confirmOrCancel calls it.
        auto go = confirmOrCancel(cmd, *yes, [&] { return interactive::Interactive(&cmd.out()).ConfirmCICancel(*id); });
        if (!go || !*go) {
            return go.error();
        }
        return runForge("ci cancel", kConnect, [&](const Context& ctx, app::App& a) -> Error {
            // The executor gives back only an Error here, which tests true when it holds a
            // failure, so the success message uses the ID that was typed.
            if (Error e = executor::ExecuteCICancel(ctx, a, *id)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Pipeline %d canceled\n", *id);
            return {};
        });
    };
    return c;
}

}  // namespace

void addCICommands(Command& root) {
    auto ci = newGroupCommand("ci", "Manage CI/CD pipelines",
                              longHelpText("Work with the pipelines (workflow runs) of the current repository: "
                                           "status, list, view, trigger, retry, cancel and job logs.",
                                           {"These commands detect the forge themselves and never ask for a host."},
                                           {"zil pr", "zil release"}));
    ci->example = "  zil ci status\n  zil ci list\n  zil ci logs 90210";
    // The builders wait until something asks for the subcommands of ci, such as Command::find
    // descending into it or a help text that lists it. Runs of other commands can then skip
    // creating these commands and their flags.
    ci->addLater([](Command& g) {
        g.add(ciStatus());
        g.add(ciList());
        g.add(ciView());
        g.add(ciTrigger());
        g.add(ciRetry());
        g.add(ciLogs());
        g.add(ciCancel());
    });
    // ci is empty after the move, so its example and deferred builders have to be set before this.
    root.add(std::move(ci));
}

}  // namespace zil::cli
