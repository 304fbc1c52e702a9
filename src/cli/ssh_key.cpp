/*
 * Provides the ssh-key group with its list, add and delete commands. Each handler passes a
 * callback to runForge, which connects first and then lets the callback call the matching executor
 * function and print the outcome. Errors go back as return values, so the handlers print nothing
 * for a failed call. The subcommands are built through a deferred callback on the group.
 */
#include "executor/ssh_key.hpp"

#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

std::unique_ptr<Command> sshKeyList() {
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->shortHelp = "List SSH keys";
    c->longHelp = longHelpText("List the SSH public keys of the signed-in user.", {}, {"zil ssh-key add"});
    c->example = "  zil ssh-key list";
    c->args = ArbitraryArgs();
    c->run = [](Command&, const Args&) -> Error {
        return runForge("ssh-key list", true, [&](const Context& ctx, app::App& a) -> Error {
            auto keys = executor::ExecuteSSHKeyList(ctx, a);
            if (!keys) {
                return keys.error();
            }
            a.GetPrinter().PrintSSHKeyList(*keys);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> sshKeyAdd() {
    struct Opts {
        std::string title;
        std::string key;
    };
    // The flags keep raw pointers into Opts, so it must outlive this function; the handler's copy
    // of the shared_ptr keeps it alive as long as the handler exists.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "add";
    c->shortHelp = "Add an SSH key";
    c->longHelp = longHelpText("Add an SSH public key to the signed-in user's account.",
                               {"--title and --key are required; --key is the public key line (ssh-ed25519 AAAA...)."},
                               {"zil ssh-key list", "zil ssh-key delete"});
    c->example = "  zil ssh-key add --title laptop --key \"$(cat ~/.ssh/id_ed25519.pub)\"";
    c->flags().addString(&o->title, "title", 't', "", "Title for the SSH key");
    c->flags().addString(&o->key, "key", 'k', "", "Public key string");
    // The rule runs before the handler, so both flags were given by the time o is read; their text
    // is passed on as typed.
    c->args = WithRequiredFlags(ArbitraryArgs(), {"title", "key"});
    c->run = [o](Command&, const Args&) -> Error {
        // Capturing by reference relies on runForge finishing the callback before it returns.
        return runForge("ssh-key add", true, [&](const Context& ctx, app::App& a) -> Error {
            auto key = executor::ExecuteSSHKeyAdd(ctx, a, o->title, o->key);
            if (!key) {
                return key.error();
            }
            a.GetPrinter().PrintSSHKey(*key);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> sshKeyDelete() {
    auto c = std::make_unique<Command>();
    c->use = "delete <id>";
    c->shortHelp = "Delete an SSH key";
    c->longHelp = longHelpText("Delete an SSH key by its ID. There is no confirmation.",
                               {"<id> is the key ID shown by 'zil ssh-key list'."}, {"zil ssh-key list"});
    c->example = "  zil ssh-key delete 42";
    c->args = ExactArgs(1);
    c->run = [](Command& cmd, const Args& args) -> Error {
        // Parsed before runForge, so an ID such as 12x is refused without connecting. args[0]
        // exists because ExactArgs(1) has already passed.
        auto id = parseInt64(args[0]);
        if (!id) {
            return Wrapf("invalid SSH key ID: %w", id.error());
        }
        return runForge("ssh-key delete", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteSSHKeyDelete(ctx, a, *id)) {
                return e;
            }
            // Reached after the executor reports success; for ID 42 it prints "SSH key 42
            // deleted".
            cmd.out() << Sprintf("SSH key %d deleted\n", *id);
            return {};
        });
    };
    return c;
}

}  // namespace

void addSSHKeyCommands(Command& root) {
    auto key = newGroupCommand("ssh-key", "Manage SSH keys",
                               longHelpText("List, add and delete the SSH public keys of the signed-in user.", {},
                                            {"zil auth status", "zil gist"}));
    key->example = "  zil ssh-key list\n  zil ssh-key delete 42";
    // The callback uses the group passed to it, since key is moved into root below and is null
    // afterwards.
    key->addLater([](Command& g) {
        g.add(sshKeyList());
        g.add(sshKeyAdd());
        g.add(sshKeyDelete());
    });
    root.add(std::move(key));
}

}  // namespace zil::cli
