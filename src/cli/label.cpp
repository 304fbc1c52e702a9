/*
 * Builds the `label` group with its list, create and delete commands. Each run function gives
 * runForge a callback that makes one executor call, returns its error unchanged on failure and
 * otherwise reports the result. List and create report through the app's printer, while delete
 * writes one line to the command's own output. The callbacks refer to locals of the run functions,
 * so they have to run before runForge returns.
 */
#include "executor/label.hpp"

#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

std::unique_ptr<Command> labelList() {
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->shortHelp = "List labels";
    c->longHelp =
        longHelpText("List the labels of the current repository.", {}, {"zil label create", "zil issue labels"});
    c->example = "  zil label list";
    c->args = ArbitraryArgs();
    // Nothing from the command line is used here, so extra words after `list` have no effect on
    // the request.
    c->run = [](Command&, const Args&) -> Error {
        return runForge("label list", true, [&](const Context& ctx, app::App& a) -> Error {
            auto labels = executor::ExecuteLabelList(ctx, a);
            if (!labels) {
                return labels.error();
            }
            a.GetPrinter().PrintLabelList(*labels);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> labelCreate() {
    struct Opts {
        std::string name;
        std::string color;
        std::string description;
    };
    // Parsing writes into this block and the run function reads it later, both after this function
    // has returned; the shared pointer copied into c->run keeps it alive.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "create";
    c->shortHelp = "Create a label";
    c->longHelp = longHelpText("Create a label in the current repository.",
                               {"--name and --color are required; the colour is six hex digits such as d73a4a."},
                               {"zil label list", "zil label delete"});
    c->example = "  zil label create --name bug --color d73a4a -d \"Something is broken\"";
    c->flags().addString(&o->name, "name", 'n', "", "Label name");
    c->flags().addString(&o->color, "color", 'c', "", "Label color");
    c->flags().addString(&o->description, "description", 'd', "", "Label description");
    // The required flags are checked as part of the argument rule, so the run function does not
    // test whether they were given. The description is optional and reaches the executor as ""
    // when left out.
    c->args = WithRequiredFlags(ArbitraryArgs(), {"name", "color"});
    c->run = [o](Command&, const Args&) -> Error {
        return runForge("label create", true, [&](const Context& ctx, app::App& a) -> Error {
            auto label = executor::ExecuteLabelCreate(ctx, a, o->name, o->color, o->description);
            if (!label) {
                return label.error();
            }
            a.GetPrinter().PrintLabel(*label);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> labelDelete() {
    auto c = std::make_unique<Command>();
    c->use = "delete <name>";
    c->shortHelp = "Delete a label";
    c->longHelp =
        longHelpText("Delete a label from the current repository. There is no confirmation.", {}, {"zil label list"});
    c->example = "  zil label delete wontfix";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        // The name is passed on exactly as typed, with no trimming or change of case, and the
        // request follows without a question.
        std::string name = args[0];
        return runForge("label delete", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteLabelDelete(ctx, a, name)) {
                return e;
            }
            cmd.out() << Sprintf("Label deleted: %s\n", name);
            return {};
        });
    };
    return c;
}

}  // namespace

void addLabelCommands(Command& root) {
    auto label = newGroupCommand("label", "Manage repository labels",
                                 longHelpText("List, create and delete the labels of the current repository.", {},
                                              {"zil issue labels", "zil issue"}));
    label->example = "  zil label list\n  zil label create -n bug -c d73a4a";
    // The function captures nothing, so it can run after addLabelCommands has returned. A new
    // label command needs its builder added here.
    label->addLater([](Command& g) {
        g.add(labelList());
        g.add(labelCreate());
        g.add(labelDelete());
    });
    root.add(std::move(label));
}

}  // namespace zil::cli
