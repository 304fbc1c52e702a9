/*
 * Builds the gist command group, whose callbacks all follow one path: take the arguments or flag
 * values, enter runForge under the command's name, call the matching executor function with the
 * context and app it supplies, then show the result. Errors travel back unchanged as the return
 * value of the inner callback and then of runForge. Flag values live in shared storage that the
 * run callback co-owns, because the flag set is given only raw pointers to it.
 */
#include "executor/gist.hpp"

#include <map>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

std::unique_ptr<Command> gistList() {
    // The flag is registered with a raw pointer to this bool. The copy of the shared_ptr captured
    // by run keeps it alive after this builder returns; a plain local would leave the pointer
    // dangling.
    auto publicOnly = std::make_shared<bool>(false);
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->shortHelp = "List gists";
    c->longHelp = longHelpText("List the signed-in user's gists.", {"--public is accepted but does not filter yet."},
                               {"zil gist view", "zil gist create"});
    c->example = "  zil gist list\n  zil gist list -o json";
    c->args = ArbitraryArgs();
    c->flags().addBool(publicOnly.get(), "public", 'p', false, "List only public gists");
    c->run = [publicOnly](Command&, const Args&) -> Error {
        // The string names the operation and matches the command as typed, without the program
        // name.
        return runForge("gist list", true, [&](const Context& ctx, app::App& a) -> Error {
            auto gists = executor::ExecuteGistList(ctx, a);
            if (!gists) {
                return gists.error();
            }
            // The app's printer does the output here, not cmd.out(), and it is reached only when
            // the listing succeeded.
            a.GetPrinter().PrintGistList(*gists);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> gistView() {
    auto c = std::make_unique<Command>();
    c->use = "view <id>";
    c->shortHelp = "View gist details";
    c->longHelp = longHelpText("Show one gist with its files.", {"<id> is the gist ID shown by 'zil gist list'."},
                               {"zil gist list"});
    c->example = "  zil gist view 5b1e6c";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        std::string id = args[0];
        // The inner callback borrows id by reference, so it is valid only while this run call is
        // on the stack and must not be stored for later.
        return runForge("gist view", true, [&](const Context& ctx, app::App& a) -> Error {
            auto gist = executor::ExecuteGistView(ctx, a, id);
            if (!gist) {
                return gist.error();
            }
            a.GetPrinter().PrintGist(*gist);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> gistCreate() {
    // Holds the flag values of one create command. It is allocated once, when the command is
    // built, and shared between the flag set, which has raw pointers to the fields, and the run
    // callback, which owns a reference to the whole.
    struct Opts {
        std::string desc;
        bool isPublic = false;
        std::string filename;
        std::string content;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "create";
    c->shortHelp = "Create a gist";
    c->longHelp = longHelpText("Create a gist with one file.",
                               {"--filename and --content are required.", "Gists are secret unless --public is given."},
                               {"zil gist list", "zil gist delete"});
    c->example = "  zil gist create -f notes.md -c \"# Notes\" -d \"Meeting notes\" --public";
    auto& f = c->flags();
    f.addString(&o->desc, "desc", 'd', "", "Description for the gist");
    f.addBool(&o->isPublic, "public", 'p', false, "Create a public gist");
    f.addString(&o->filename, "filename", 'f', "", "Filename for the initial file");
    f.addString(&o->content, "content", 'c', "", "Content for the initial file");
    // Positional arguments are let through and ignored, since run never looks at them; the wrapper
    // adds the demand that both named flags are given.
    c->args = WithRequiredFlags(ArbitraryArgs(), {"filename", "content"});
    c->run = [o](Command&, const Args&) -> Error {
        // The map is built inside run because the fields hold their values only after flag
        // parsing; built earlier, it would contain the empty defaults. With -f a.txt -c hello it
        // becomes one entry, a.txt mapped to hello.
        std::map<std::string, std::string> files{{o->filename, o->content}};
        return runForge("gist create", true, [&](const Context& ctx, app::App& a) -> Error {
            auto gist = executor::ExecuteGistCreate(ctx, a, o->desc, o->isPublic, files);
            if (!gist) {
                return gist.error();
            }
            a.GetPrinter().PrintGist(*gist);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> gistDelete() {
    auto c = std::make_unique<Command>();
    c->use = "delete <id>";
    c->shortHelp = "Delete a gist";
    c->longHelp = longHelpText("Delete a gist. There is no confirmation.", {}, {"zil gist list"});
    c->example = "  zil gist delete 5b1e6c";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        std::string id = args[0];
        return runForge("gist delete", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteGistDelete(ctx, a, id)) {
                return e;
            }
            // Deletion returns no gist to print, so the confirmation is a plain line repeating the
            // ID given by the user. It comes after the error check and never appears for a failed
            // delete.
            cmd.out() << Sprintf("Gist %s deleted\n", id);
            return {};
        });
    };
    return c;
}

}  // namespace

void addGistCommands(Command& root) {
    auto gist = newGroupCommand("gist", "Manage gists",
                                longHelpText("List, view, create and delete the signed-in user's gists (snippets).", {},
                                             {"zil repo", "zil ssh-key"}));
    gist->example = "  zil gist list\n  zil gist create -f a.txt -c hello";
    // Subcommands are added to the g passed in, not to the local pointer, which is empty once it
    // has been moved into the root.
    gist->addLater([](Command& g) {
        g.add(gistList());
        g.add(gistView());
        g.add(gistCreate());
        g.add(gistDelete());
    });
    root.add(std::move(gist));
}

}  // namespace zil::cli
