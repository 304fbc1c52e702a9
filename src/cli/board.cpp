/*
 * Builds the board commands and the worker command that polls a board. Each builder binds its
 * flags to a shared record and sets a run closure, which goes through runBoard: that refuses
 * platforms without boards, connects, and passes the context and the app to an action. The action
 * calls one executor function and either returns its error or prints the result. Records go
 * through show, which picks JSON or the matching text printer, while add-issue and move print a
 * single confirmation line.
 */
#include "executor/board.hpp"

#include <memory>
#include <ostream>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/output_helpers.hpp"
#include "cli/resource_common.hpp"
#include "flags/global_options.hpp"
#include "models/domain_errors.hpp"
#include "models/forge.hpp"
#include "util/format.hpp"
#include "util/interrupt.hpp"

namespace zil::cli {
namespace {

// Shared by several commands so that the same flag is described in the same words.
constexpr const char* kOwnerHelp = "board owner or namespace override";
constexpr const char* kQueryHelp = "provider-specific board item filter";

// Boards exist on GitHub (projects) and GitLab (issue boards) only.
Error refuseBoardPlatform(std::string_view platform) {
    // Refuses only a forge that is known to lack boards. A name FindForge does not recognise
    // passes, so that this check does not reject what it cannot judge.
    if (const auto* forge = models::FindForge(platform); forge != nullptr && !forge->capabilities.Board) {
        return models::NotSupported(std::string(platform), "board");
    }
    return {};
}

// Runs action for a board or worker command: refused up front for a --platform without boards,
// then connected and refused again for a connected forge without them.
Error runBoard(std::string_view name, const ForgeAction& action) {
    // Needs no connection, so an unsuitable --platform fails before any is made.
    if (Error err = refuseBoardPlatform(flags::Global().platform)) {
        return err;
    }
    return runForge(name, true, [&](const Context& ctx, app::App& a) -> Error {
        // The connected platform need not have been named with --platform, so the first check may
        // have had nothing to go by.
        if (Error err = refuseBoardPlatform(a.GetPlatform())) {
            return err;
        }
        return action(ctx, a);
    });
}

// A board numbered 3 is shown as "#3"; one whose number is 0 is shown by its ID, so there is
// something to identify it by in both cases.
std::string boardRef(const models::Board& b) {
    return b.Number > 0 ? "#" + std::to_string(b.Number) : b.ID;
}

void printBoards(std::ostream& out, const std::vector<models::Board>& boards) {
    // Says so in words, since an empty text listing would look like a command that did nothing.
    // With JSON output this printer is not called.
    if (boards.empty()) {
        out << "No boards found.\n";
        return;
    }
    for (const auto& b : boards) {
        out << boardRef(b) << " " << b.Name << "\n";
    }
}

void printBoard(std::ostream& out, const models::Board& b) {
    out << "Board " << boardRef(b) << "\n";
    out << "Name: " << b.Name << "\n";
    if (!b.URL.empty()) {
        out << "URL: " << b.URL << "\n";
    }
    // Left out entirely when the record carries no lists, so no bare heading is printed.
    if (!b.Lists.empty()) {
        out << "Lists:\n";
        for (const auto& l : b.Lists) {
            out << "  " << l.ID << " " << l.Name << "\n";
        }
    }
}

void printItems(std::ostream& out, const std::vector<models::BoardItem>& items) {
    if (items.empty()) {
        out << "No board items found.\n";
        return;
    }
    for (const auto& i : items) {
        // An item 12 for issue 7 in lane Doing reads "12 #7 Fix login [Doing]". The ID comes first
        // because that is what "move" takes as --item-id.
        out << Sprintf("%s #%d %s [%s]\n", i.ID, i.Number, i.Title, i.Status);
        if (!i.URL.empty()) {
            out << "  " << i.URL << "\n";
        }
    }
}

void printSelected(std::ostream& out, const models::BoardItem& i) {
    out << "Selected item: " << i.ID << "\n";
    // Numbers start at 1, so 0 means there is no issue number to show.
    if (i.Number > 0) {
        out << "Issue: #" << i.Number << "\n";
    }
    out << "Title: " << i.Title << "\n";
    if (!i.Status.empty()) {
        out << "Lane: " << i.Status << "\n";
    }
    if (!i.URL.empty()) {
        out << "URL: " << i.URL << "\n";
    }
    // The worker prints an item and may then wait for its next round; without the flush the text
    // could sit in the buffer during that wait, above all when the output is a pipe.
    out.flush();
}

// The record as JSON with --output json, else the text form.
template <class T>
Error show(Command& cmd, const T& value, void (*text)(std::ostream&, const T&)) {
    // T is deduced from the value and from the printer's parameter alike, so a printer for another
    // record type does not compile. The JSON branch uses neither the printer nor cmd.out().
    if (wantsJSONOutput()) {
        return printJSON(value);
    }
    text(cmd.out(), value);
    return {};
}

std::unique_ptr<Command> boardList() {
    struct Opts {
        std::string owner;
        // The same default is given again to addInt below; change both together.
        int64_t limit = 30;
    };
    // The flags keep raw pointers into this record and fill it after the builder has returned. The
    // copy held by run keeps it alive, and the other builders here rely on the same arrangement.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->shortHelp = "List boards for the current repository or owner";
    c->longHelp = c->shortHelp + ".";
    c->example = "  zil board list\n  zil board list --owner my-org -o json";
    c->args = NoArgs();
    c->flags().addString(&o->owner, "owner", 0, "", kOwnerHelp);
    c->flags().addInt(&o->limit, "limit", 'L', 30, "maximum number of boards/items to return");
    c->run = [o](Command& cmd, const Args&) -> Error {
        // The inner closure captures by reference, cmd included, which holds because runBoard
        // finishes before run returns.
        return runBoard("board list", [&](const Context& ctx, app::App& a) -> Error {
            // The current repository is passed along with the owner, as the list can belong to
            // either; the other board commands name their board by argument instead.
            auto boards = executor::ExecuteBoardList(ctx, a, o->owner, a.GetRepo(), o->limit);
            if (!boards) {
                return boards.error();
            }
            return show(cmd, *boards, printBoards);
        });
    };
    return c;
}

std::unique_ptr<Command> boardView() {
    // With one option there is no need for a record: the string itself is shared, and the flag
    // writes through its raw pointer.
    auto owner = std::make_shared<std::string>();
    auto c = std::make_unique<Command>();
    c->use = "view <board>";
    c->shortHelp = "View a board and its lanes";
    c->longHelp = c->shortHelp + ".";
    c->example = "  zil board view 3";
    // Guarantees that args[0] exists when run is called, so the action reads it without a check.
    c->args = ExactArgs(1);
    c->flags().addString(owner.get(), "owner", 0, "", kOwnerHelp);
    c->run = [owner](Command& cmd, const Args& args) -> Error {
        return runBoard("board view", [&](const Context& ctx, app::App& a) -> Error {
            auto board = executor::ExecuteBoardView(ctx, a, *owner, args[0]);
            if (!board) {
                return board.error();
            }
            return show(cmd, *board, printBoard);
        });
    };
    return c;
}

std::unique_ptr<Command> boardItems() {
    struct Opts {
        std::string owner, query;
        int64_t limit = 30;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "items <board>";
    c->shortHelp = "List items/cards on a board";
    c->longHelp = c->shortHelp + ".";
    c->example = "  zil board items 3\n  zil board items 3 --query \"status:Doing\"";
    c->args = ExactArgs(1);
    c->flags().addString(&o->owner, "owner", 0, "", kOwnerHelp);
    c->flags().addInt(&o->limit, "limit", 'L', 30, "maximum number of items to return");
    c->flags().addString(&o->query, "query", 0, "", kQueryHelp);
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runBoard("board items", [&](const Context& ctx, app::App& a) -> Error {
            // The query is handed on unread, as its syntax belongs to the provider.
            auto items = executor::ExecuteBoardItems(ctx, a, o->owner, args[0], o->limit, o->query);
            if (!items) {
                return items.error();
            }
            return show(cmd, *items, printItems);
        });
    };
    return c;
}

std::unique_ptr<Command> boardAddIssue() {
    struct Opts {
        std::string owner;
        int64_t issue = 0;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "add-issue <board>";
    c->shortHelp = "Add an existing issue to a board when the provider supports it";
    c->longHelp = c->shortHelp + ".";
    c->example = "  zil board add-issue 3 --issue 12";
    // Without the required flag the default of 0 would go to the executor as an issue number.
    c->args = WithRequiredFlags(ExactArgs(1), {"issue"});
    c->flags().addString(&o->owner, "owner", 0, "", kOwnerHelp);
    c->flags().addInt(&o->issue, "issue", 0, 0, "issue number from the current repository to add");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runBoard("board add-issue", [&](const Context& ctx, app::App& a) -> Error {
            if (Error err = executor::ExecuteBoardAddIssue(ctx, a, o->owner, args[0], o->issue)) {
                return err;
            }
            cmd.out() << Sprintf("✓ Added issue #%d to board %s\n", o->issue, args[0]);
            return {};
        });
    };
    return c;
}

// Only the item is compulsory. The lane may be given by name or by list ID, and nothing here
// checks that one of them is present: both go to the executor, empty if not set.
std::unique_ptr<Command> boardMove() {
    struct Opts {
        std::string owner, itemID, status, listID;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "move <board>";
    c->shortHelp = "Move a board item to another lane";
    c->longHelp = c->shortHelp + ".";
    c->example = "  zil board move 3 --item-id 12 --status Doing\n  zil board move 3 --item-id 12 --list-id 7";
    c->args = WithRequiredFlags(ExactArgs(1), {"item-id"});
    c->flags().addString(&o->owner, "owner", 0, "", kOwnerHelp);
    c->flags().addString(&o->itemID, "item-id", 0, "", "board item or issue identifier");
    c->flags().addString(&o->status, "status", 0, "", "target status/lane name");
    c->flags().addString(&o->listID, "list-id", 0, "", "target board list ID");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runBoard("board move", [&](const Context& ctx, app::App& a) -> Error {
            // The list ID comes before the status here, the reverse of the order in which the
            // flags are registered. Both are strings, so swapping them would compile and send a
            // lane name as an ID.
            if (Error err = executor::ExecuteBoardMove(ctx, a, o->owner, args[0], o->itemID, o->listID, o->status)) {
                return err;
            }
            cmd.out() << Sprintf("✓ Moved item %s\n", o->itemID);
            return {};
        });
    };
    return c;
}

// Reads and possibly writes: it selects an item and, when a status or list ID is given, asks for
// it to be moved as well, so that picking and claiming work is one command.
std::unique_ptr<Command> boardNext() {
    struct Opts {
        std::string owner, query, status, listID;
        int64_t limit = 30;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "next <board>";
    c->shortHelp = "Select the next actionable board item";
    c->longHelp = c->shortHelp + ".";
    c->example = "  zil board next 3\n  zil board next 3 --status Doing";
    c->args = ExactArgs(1);
    c->flags().addString(&o->owner, "owner", 0, "", kOwnerHelp);
    // Bounds how many items are looked at, not how many are returned: the result is a single item.
    c->flags().addInt(&o->limit, "limit", 'L', 30, "maximum number of items to inspect");
    c->flags().addString(&o->query, "query", 0, "", kQueryHelp);
    c->flags().addString(&o->status, "status", 0, "", "optional status/lane to move the selected item to");
    c->flags().addString(&o->listID, "list-id", 0, "",
                         "optional target list ID for providers that use list-based moves");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        return runBoard("board next", [&](const Context& ctx, app::App& a) -> Error {
            // As in boardMove, the list ID goes before the status.
            auto item = executor::ExecuteBoardNext(ctx, a, o->owner, args[0], o->limit, o->query, o->listID, o->status);
            if (!item) {
                return item.error();
            }
            return show(cmd, *item, printSelected);
        });
    };
    return c;
}

// Binds its flags straight to the executor's own options record, so a new worker option needs a
// field there and a flag here but no copying in between.
std::unique_ptr<Command> workerRun() {
    auto o = std::make_shared<executor::WorkerRunOptions>();
    auto c = std::make_unique<Command>();
    c->use = "run";
    c->shortHelp = "Poll a board repeatedly and print the selected work item";
    c->longHelp = c->shortHelp +
                  ".\n\nEach iteration selects the next item of the board (optionally moving it, commenting on and "
                  "closing its issue)\nand prints it; Ctrl+C stops the run.";
    c->example = "  zil worker run --board 3 --iterations 5 --interval 30s --status Doing --dry-run";
    // The board is a flag here and not an argument as in the board commands, so its presence is
    // enforced by the required-flag check.
    c->args = WithRequiredFlags(NoArgs(), {"board"});
    auto& f = c->flags();
    f.addString(&o->Board, "board", 0, "", "board identifier to poll");
    f.addString(&o->Owner, "owner", 0, "", kOwnerHelp);
    // One round by default: without this flag the command behaves like a single selection and does
    // not keep polling.
    f.addInt(&o->Iterations, "iterations", 0, 1, "number of polling iterations to run");
    f.addDuration(&o->Interval, "interval", 0, std::chrono::seconds(60), "delay between polling iterations");
    f.addInt(&o->Limit, "limit", 'L', 30, "maximum number of items to inspect per iteration");
    f.addString(&o->Query, "query", 0, "", kQueryHelp);
    f.addString(&o->Status, "status", 0, "", "optional status/lane to move the selected item to");
    f.addString(&o->ListID, "list-id", 0, "", "optional target list ID for providers that use list-based moves");
    f.addBool(&o->DryRun, "dry-run", 0, false, "show the selected item without mutating board state");
    // On by default, so staying in the loop while the board is empty takes an explicit
    // "--stop-on-empty=false".
    f.addBool(&o->StopOnEmpty, "stop-on-empty", 0, true, "exit cleanly when no matching items remain");
    f.addString(&o->Comment, "comment", 0, "", "optional comment to add to the selected issue each iteration");
    f.addBool(&o->CloseIssue, "close-issue", 0, false, "close the selected issue after processing it");
    c->run = [o](Command& cmd, const Args&) -> Error {
        return runBoard("worker run", [&](const Context& ctx, app::App& a) -> Error {
            // Works on a copy because OnItem refers to this call's cmd; storing that callback in
            // the shared record would leave a reference behind after the run.
            executor::WorkerRunOptions opts = *o;
            // Items are printed as they are selected, in JSON or text like the other commands, and
            // a printing error is returned to the worker.
            opts.OnItem = [&cmd](const models::BoardItem& item) { return show(cmd, item, printSelected); };
            // Ctrl+C ends the run through its context: the wait stops at once, a request in flight
            // is abandoned, and the command fails with the context's error.
            const Context run = ctx.WithCancel();
            // Must stay in scope for the whole run, so it is a named variable: a temporary would
            // be destroyed at the end of its line, before the worker starts. Declared after run,
            // it is also destroyed before it.
            CancelOnInterrupt interrupt(run);
            return executor::ExecuteWorkerRun(run, a, opts);
        });
    };
    return c;
}

}  // namespace

// Adds the two groups to the root; everything else in here is reached through them.
void addBoardCommands(Command& root) {
    auto board = newGroupCommand(
        "board", "Manage issue boards and kanban lanes",
        "Manage issue boards across providers. Support varies by platform; unsupported providers fail explicitly.");
    board->example = "  zil board list\n  zil board items 3\n  zil board next 3 --status Doing";
    // The subcommands are handed over as a callback, not built on the spot, so their flags and
    // records are created only if the group is asked for them.
    board->addLater([](Command& g) {
        g.add(boardList());
        g.add(boardView());
        g.add(boardItems());
        g.add(boardAddIssue());
        g.add(boardMove());
        g.add(boardNext());
    });
    // Ownership passes to root and board is null afterwards, so the example and the callback have
    // to be set before this line.
    root.add(std::move(board));

    auto worker =
        newGroupCommand("worker", "Run bounded ticket polling workflows", "Run bounded ticket polling workflows.");
    worker->example = "  zil worker run --board 3 --iterations 10 --interval 1m";
    // Captures nothing, so it can run at a later time without depending on this function's locals.
    worker->addLater([](Command& g) { g.add(workerRun()); });
    root.add(std::move(worker));
}

}  // namespace zil::cli
