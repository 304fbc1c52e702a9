#include "executor/status.hpp"

#include <cctype>
#include <chrono>

#include "app/app.hpp"
#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "errors/zil_error.hpp"
#include "executor/deps.hpp"
#include "executor/operation.hpp"
#include "flags/global_options.hpp"
#include "util/browser.hpp"
#include "util/format.hpp"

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

// host:port in lower case, without the scheme's default port.
std::string comparableHost(std::string_view host, std::string_view scheme) {
    std::string out(host);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string_view defaultPort = scheme == "http" ? ":80" : ":443";
    if (out.ends_with(defaultPort)) {
        out.resize(out.size() - defaultPort.size());
    }
    return out;
}

// The repository page the forge named is handed to the desktop's opener only when it is an
// http(s) page on the forge's own host: never a local file, another protocol's handler, another
// site, or something the opener would take for an option.
Error checkBrowseAddress(const std::string& url, const std::string& forgeHost) {
    auto parsed = config::parseURL(url);
    if (url.empty() || url.front() == '-' || !parsed || (parsed->Scheme != "https" && parsed->Scheme != "http") ||
        parsed->Host.empty()) {
        return Errorf("refusing to open %q: the forge named no http(s) address", url);
    }
    if (comparableHost(parsed->Host, parsed->Scheme) !=
        comparableHost(config::NormalizeHost(forgeHost), parsed->Scheme)) {
        return Errorf("refusing to open %q: not an address on the forge's host %s", url, forgeHost);
    }
    return {};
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
    if (Error err = checkBrowseAddress(found->URL, app.GetHost())) {
        return err;
    }
    // A browser that does not start is reported as it is.
    const auto& open = Deps().openBrowser;
    return open ? open(found->URL) : OpenBrowser(found->URL);
}

}  // namespace zil::executor
