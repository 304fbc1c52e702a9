/*
 * Builds the `project` group for GitHub project boards. The subcommands start from
 * newProjectCommand, which sets the texts and the one-number rule, and run through runProject,
 * which parses that number and enters runForge. Inside, one executor call does the work. Reading
 * commands pass the result to show, which picks JSON or one of the text printers; the changing
 * commands add-issue and move print a ✓ line instead. Options are held in shared objects, because
 * the flags write into them after the builder has returned.
 */
#include "executor/project.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/output_helpers.hpp"
#include "cli/resource_common.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

// Shared by the owner flags of all five subcommands. Their default "@me" is passed to the executor
// as it stands.
constexpr const char* kOwnerHelp = "project owner (login or @me)";

// The number is printed in any case; title, ID and address lines are left out when empty.
void printProject(std::ostream& out, const executor::ProjectBoard& p) {
    out << "Project #" << p.Number << "\n";
    if (!p.Title.empty()) {
        out << "Title: " << p.Title << "\n";
    }
    if (!p.ID.empty()) {
        out << "ID: " << p.ID << "\n";
    }
    if (!p.URL.empty()) {
        out << "URL: " << p.URL << "\n";
    }
}

void printItems(std::ostream& out, const std::vector<executor::ProjectItem>& items) {
    if (items.empty()) {
        out << "No project items found.\n";
        return;
    }
    for (const auto& i : items) {
        std::string line = i.ID;
        if (i.Number > 0) {
            line += " #" + std::to_string(i.Number);
        }
        if (!i.Title.empty()) {
            line += " " + i.Title;
        }
        if (!i.Status.empty()) {
            line += " [" + i.Status + "]";
        }
        out << line << "\n";
        if (!i.URL.empty()) {
            out << "  " << i.URL << "\n";
        }
    }
}

void printSelected(std::ostream& out, const executor::ProjectItem& i) {
    out << "Selected item: " << i.ID << "\n";
    if (i.Number > 0) {
        out << "Issue: #" << i.Number << "\n";
    }
    if (!i.Title.empty()) {
        out << "Title: " << i.Title << "\n";
    }
    if (!i.Status.empty()) {
        out << "Status: " << i.Status << "\n";
    }
    if (!i.URL.empty()) {
        out << "URL: " << i.URL << "\n";
    }
}

// T is deduced from both the value and the printer, so the printer must take exactly the value's
// type. JSON goes to standard output through printJSON, not to cmd.out(). Any other format, yaml
// for example, gets the text form.
template <class T>
Error show(Command& cmd, const T& value, void (*text)(std::ostream&, const T&)) {
    if (wantsJSONOutput()) {
        return printJSON(value);
    }
    text(cmd.out(), value);
    return {};
}

// The project number argument, then action under name.
Error runProject(std::string_view name, const std::string& arg,
                 const std::function<Error(const Context&, app::App&, int64_t)>& action) {
    // Parsing comes first, so a refused number returns before runForge and before action is
    // called.
    auto number = parseNumber(arg, "project");
    if (!number) {
        return number.error();
    }
    return runForge(name, true, [&](const Context& ctx, app::App& a) { return action(ctx, a, *number); });
}

// Presets ExactArgs(1), which a caller may replace, and leaves flags and run to the caller.
std::unique_ptr<Command> newProjectCommand(std::string use, std::string shortHelp, std::string example) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->shortHelp = std::move(shortHelp);
    // Reads the member, because the parameter was moved from one line above: "List project items"
    // becomes "List project items.".
    c->longHelp = c->shortHelp + ".";
    c->example = std::move(example);
    c->args = ExactArgs(1);
    return c;
}

// The owner is the only option, so a shared string takes the place of a struct.
std::unique_ptr<Command> projectBoard() {
    auto owner = std::make_shared<std::string>();
    auto c = newProjectCommand("board <number>", "View a project board", "  zil project board 1 --owner my-org");
    c->flags().addString(owner.get(), "owner", 0, "@me", kOwnerHelp);
    c->run = [owner](Command& cmd, const Args& args) -> Error {
        return runProject("project board", args[0], [&](const Context& ctx, app::App& a, int64_t n) -> Error {
            auto board = executor::ExecuteProjectBoard(ctx, a, *owner, n);
            if (!board) {
                return board.error();
            }
            return show(cmd, *board, printProject);
        });
    };
    return c;
}

std::unique_ptr<Command> projectItems() {
    struct Opts {
        std::string owner, query;
        int64_t limit = 30;
    };
    auto o = std::make_shared<Opts>();
    auto c = newProjectCommand("items <number>", "List project items", "  zil project items 1 --query \"status:Todo\"");
    c->flags().addString(&o->owner, "owner", 0, "@me", kOwnerHelp);
    c->flags().addInt(&o->limit, "limit", 'L', 30, "maximum number of items to fetch");
    c->flags().addString(&o->query, "query", 0, "", "GitHub Projects query filter");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runProject("project items", args[0], [&](const Context& ctx, app::App& a, int64_t n) -> Error {
            // Owner, limit and query are passed on unchecked; an empty query means that --query
            // was not given or was empty.
            auto items = executor::ExecuteProjectItems(ctx, a, o->owner, n, o->limit, o->query);
            if (!items) {
                return items.error();
            }
            return show(cmd, *items, printItems);
        });
    };
    return c;
}

std::unique_ptr<Command> projectAddIssue() {
    struct Opts {
        std::string owner;
        int64_t issue = 0;
    };
    auto o = std::make_shared<Opts>();
    auto c = newProjectCommand("add-issue <number>", "Add a repository issue to a project",
                               "  zil project add-issue 1 --issue 12");
    // Replaces the plain ExactArgs(1) from newProjectCommand. The name must match the flag
    // registered below.
    c->args = WithRequiredFlags(ExactArgs(1), {"issue"});
    c->flags().addString(&o->owner, "owner", 0, "@me", kOwnerHelp);
    c->flags().addInt(&o->issue, "issue", 0, 0, "issue number from the current repository to add");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runProject("project add-issue", args[0], [&](const Context& ctx, app::App& a, int64_t n) -> Error {
            if (Error err = executor::ExecuteProjectAddIssue(ctx, a, o->owner, n, o->issue)) {
                return err;
            }
            cmd.out() << Sprintf("✓ Added issue #%d to project %d\n", o->issue, n);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> projectMove() {
    struct Opts {
        std::string owner, itemID, status;
    };
    auto o = std::make_shared<Opts>();
    auto c = newProjectCommand("move <number>", "Move a project item to a status",
                               "  zil project move 1 --item-id PVTI_x --status Done");
    // Both flags are required here because their empty defaults name no item and no status; run
    // does not test them again.
    c->args = WithRequiredFlags(ExactArgs(1), {"item-id", "status"});
    c->flags().addString(&o->owner, "owner", 0, "@me", kOwnerHelp);
    c->flags().addString(&o->itemID, "item-id", 0, "", "project item ID to move");
    c->flags().addString(&o->status, "status", 0, "", "target status name");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runProject("project move", args[0], [&](const Context& ctx, app::App& a, int64_t n) -> Error {
            if (Error err = executor::ExecuteProjectMove(ctx, a, o->owner, n, o->itemID, o->status)) {
                return err;
            }
            cmd.out() << Sprintf("✓ Moved item %s to %s\n", o->itemID, o->status);
            return {};
        });
    };
    return c;
}

// Selecting and the optional move happen in one executor call; the item it returns is then shown.
std::unique_ptr<Command> projectNext() {
    struct Opts {
        std::string owner, query, moveTo;
        int64_t limit = 30;
    };
    auto o = std::make_shared<Opts>();
    auto c = newProjectCommand("next <number>", "Select the next actionable project item",
                               "  zil project next 1 --move-to \"In Progress\"");
    c->flags().addString(&o->owner, "owner", 0, "@me", kOwnerHelp);
    c->flags().addInt(&o->limit, "limit", 'L', 30, "maximum number of items to inspect");
    c->flags().addString(&o->query, "query", 0, "", "GitHub Projects query filter (default: is:open -status:Done)");
    c->flags().addString(&o->moveTo, "move-to", 0, "", "optional status to move the selected item to");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runProject("project next", args[0], [&](const Context& ctx, app::App& a, int64_t n) -> Error {
            // The default filter named in the help is not filled in here: an empty query goes to
            // the executor as it is, and so does an empty moveTo.
            auto item = executor::ExecuteProjectNext(ctx, a, o->owner, n, o->limit, o->query, o->moveTo);
            if (!item) {
                return item.error();
            }
            return show(cmd, *item, printSelected);
        });
    };
    return c;
}

}  // namespace

void addProjectCommands(Command& root) {
    auto project = newGroupCommand(
        "project", "Manage GitHub project boards",
        "Manage GitHub project boards and items. Project commands are currently supported for GitHub only.");
    project->example = "  zil project items 1\n  zil project next 1 --move-to \"In Progress\"";
    // Captures nothing and works on the group passed in, since `project` itself is moved into root
    // below.
    project->addLater([](Command& g) {
        g.add(projectBoard());
        g.add(projectItems());
        g.add(projectAddIssue());
        g.add(projectMove());
        g.add(projectNext());
    });
    root.add(std::move(project));
}

}  // namespace zil::cli
