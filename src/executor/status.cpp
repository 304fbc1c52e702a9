#include "executor/status.hpp"

#include <chrono>

#include "app/app.hpp"
#include "errors/zil_error.hpp"
#include "executor/deps.hpp"
#include "executor/operation.hpp"
#include "flags/global_options.hpp"
#include "util/browser.hpp"

namespace zil::executor {

namespace {

// The name of the remote detection chose: --remote, else defaults.remote, else "origin" when
// such a remote exists, otherwise the first remote listed. Empty without remotes.
std::string selectedRemoteName(const app::App& app) {
    const app::appDeps deps = app::withDefaults(app.deps());
    auto remotes = deps.parseRemotes(std::chrono::seconds(10));
    if (!remotes || remotes->empty()) {
        return {};
    }
    std::string preferred = flags::Global().remote;
    if (preferred.empty()) {
        preferred = app.GetConfig().Defaults.Remote;
    }
    if (preferred.empty()) {
        preferred = "origin";
    }
    for (const auto& remote : *remotes) {
        if (remote.Name == preferred) {
            return remote.Name;
        }
    }
    return remotes->front().Name;
}

}  // namespace

Result<StatusInfo> ExecuteStatus(const Context& /*ctx*/, app::App& app) {
    if (Error err = app.DetectPlatform()) {
        return errors::WrapError(err, "status");
    }
    if (app.GetOwner().empty() || app.GetRepo().empty()) {
        return validationError("could not determine owner/repo", "owner/repo");
    }
    StatusInfo info;
    info.Owner = app.GetOwner();
    info.Repo = app.GetRepo();
    info.Remote = selectedRemoteName(app);
    info.Platform = app.GetPlatform();
    return info;
}

Error ExecuteBrowse(const Context& ctx, app::App& app, const std::string& owner, const std::string& repo) {
    const std::string targetOwner = owner.empty() ? app.GetOwner() : owner;
    const std::string targetRepo = repo.empty() ? app.GetRepo() : repo;
    if (targetOwner.empty() || targetRepo.empty()) {
        return validationError("owner and repo are required", "owner/repo");
    }
    auto adapter = connectedAdapter(app, "browse");
    if (!adapter) {
        return adapter.error();
    }
    auto found = (*adapter)->Repo().Get(ctx, targetOwner, targetRepo);
    if (!found) {
        return errors::WrapError(found.error(), "browse");
    }
    // A browser that does not start is reported as it is.
    const auto& open = Deps().openBrowser;
    return open ? open(found->URL) : OpenBrowser(found->URL);
}

}  // namespace zil::executor
