/*
 * Defines the browse subcommand, which takes an owner and repository from its argument or from the
 * detected one and hands both to executor::ExecuteBrowse inside runForge.
 */
#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "executor/status.hpp"

namespace zil::cli {

void addBrowseCommand(Command& root) {
    auto c = std::make_unique<Command>();
    c->use = "browse [owner/repo]";
    c->shortHelp = "Open repository in browser";
    c->longHelp =
        longHelpText("Open a repository's web page in the browser.",
                     {"Without owner/repo (or with any other shape) the detected repository is opened.",
                      "The page opens with the desktop's URL opener (xdg-open); defaults.browser is not used."},
                     {"zil repo view", "zil status"});
    c->example = "  zil browse\n  zil browse octo/hello";
    c->args = ArbitraryArgs();
    c->run = [](Command&, const Args& args) -> Error {
        std::pair<std::string, std::string> target;
        // The pair stays empty without an argument; words after the first are not looked at.
        if (!args.empty()) {
            target = splitOwnerRepo(args[0]);
        }
        return runForge("browse", true, [&](const Context& ctx, app::App& a) -> Error {
            // Each half falls back on its own, and only inside the callback, because the detected
            // owner and repository are read from the App that runForge supplies.
            std::string owner = target.first.empty() ? a.GetOwner() : target.first;
            std::string repo = target.second.empty() ? a.GetRepo() : target.second;
            return executor::ExecuteBrowse(ctx, a, owner, repo);
        });
    };
    root.add(std::move(c));
}

}  // namespace zil::cli
