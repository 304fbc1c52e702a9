/*
 * Adds the status command, which prints what detection finds for the working directory. The
 * handler asks ExecuteStatus for the details and writes them as aligned lines to the command's
 * output, or returns the error with nothing printed.
 */
#include "executor/status.hpp"

#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"

namespace zil::cli {

void addStatusCommand(Command& root) {
    auto c = std::make_unique<Command>();
    c->use = "status";
    c->aliases = {"st"};
    c->shortHelp = "Show current repository status";
    c->longHelp = longHelpText("Show the repository, git remote and forge kind detected for the working directory.",
                               {"Nothing is asked and no host needs to be chosen; detection alone decides."},
                               {"zil auth status", "zil browse"});
    c->example = "  zil status\n  zil st";
    c->args = ArbitraryArgs();
    c->run = [](Command& cmd, const Args&) -> Error {
        // With false the App comes without EnsureConnected, so status does not depend on a
        // connection made by runForge.
        return runForge("status", false, [&](const Context& ctx, app::App& a) -> Error {
            auto info = executor::ExecuteStatus(ctx, a);
            if (!info) {
                return info.error();
            }
            auto& out = cmd.out();
            out << "Repository Status:\n\n"
                << "  Owner:    " << info->Owner << "\n"
                << "  Repo:     " << info->Repo << "\n";
            // Remote and Platform may be empty and then lose their whole line, while Owner and
            // Repo are printed in either case.
            if (!info->Remote.empty()) {
                out << "  Remote:   " << info->Remote << "\n";
            }
            if (!info->Platform.empty()) {
                out << "  Platform: " << info->Platform << "\n";
            }
            out << "\n";
            return {};
        });
    };
    root.add(std::move(c));
}

}  // namespace zil::cli
