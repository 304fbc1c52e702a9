/*
 * Builds the `org` group with its `list` and `view` subcommands. Each run closure enters runForge,
 * calls one executor function there, and either returns its error or passes the result to the
 * app's printer. Neither command has flags of its own. The inner closures capture locals by
 * reference, so runForge has to call them before it returns.
 */
#include "executor/org.hpp"

#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"

namespace zil::cli {
namespace {

std::unique_ptr<Command> orgList() {
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->shortHelp = "List organizations";
    c->longHelp = longHelpText("List the organizations (groups, workspaces) the signed-in user belongs to.",
                               {"At most 30 are listed."}, {"zil org view", "zil repo list"});
    c->example = "  zil org list";
    c->args = ArbitraryArgs();
    c->run = [](Command&, const Args&) -> Error {
        return runForge("org list", true, [&](const Context& ctx, app::App& a) -> Error {
            // The 30 is the limit promised in the help text above; change both together.
            auto orgs = executor::ExecuteOrgList(ctx, a, 30, 0);
            if (!orgs) {
                return orgs.error();
            }
            a.GetPrinter().PrintOrgList(*orgs);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> orgView() {
    auto c = std::make_unique<Command>();
    c->use = "view <name>";
    c->shortHelp = "View organization details";
    c->longHelp = longHelpText("Show one organization.", {}, {"zil org list", "zil repo list"});
    c->example = "  zil org view my-org";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        // A named copy that the closure below refers to; it lives until run returns, so it
        // outlasts the runForge call.
        std::string name = args[0];
        return runForge("org view", true, [&](const Context& ctx, app::App& a) -> Error {
            auto org = executor::ExecuteOrgView(ctx, a, name);
            if (!org) {
                return org.error();
            }
            a.GetPrinter().PrintOrg(*org);
            return {};
        });
    };
    return c;
}

}  // namespace

void addOrgCommands(Command& root) {
    auto org = newGroupCommand(
        "org", "Manage organizations",
        longHelpText("List and view organizations, groups and workspaces.", {}, {"zil repo list", "zil repo create"}));
    org->example = "  zil org list\n  zil org view my-org";
    // The callback captures nothing and fills the group it is handed, so moving `org` into root
    // below does not affect it.
    org->addLater([](Command& g) {
        g.add(orgList());
        g.add(orgView());
    });
    root.add(std::move(org));
}

}  // namespace zil::cli
