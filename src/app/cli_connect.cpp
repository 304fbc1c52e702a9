/*
 * Turns a partly detected App into a connected one by asking for what is missing, and runs a
 * command body with one recovery attempt when it fails on authentication. The two parts meet in
 * the process-wide global options: host and kind answers given at a prompt are stored there as
 * well as in the App, so they outlive it. Recovery classifies the first error, syncs Git
 * credentials for the host and runs the body again on a new App. Errors that do not look like
 * authentication failures go back to the caller unchanged.
 */
#include <algorithm>
#include <cctype>

#include "app/app.hpp"
#include "config/config.hpp"
#include "config/platform_routing.hpp"
#include "errors/zil_error.hpp"
#include "flags/global_options.hpp"
#include "logger/logger.hpp"
#include "models/domain_errors.hpp"
#include "models/forge.hpp"
#include "util/format.hpp"

namespace zil::app {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which plain
// char can hold for non-ASCII bytes.
std::string toLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "401" as a status code: a number of its own, not a piece of a longer number, a port
// (":47401", "127.0.0.1:401"), a path segment ("/pulls/401") or an issue reference ("#401").
bool containsStatus401(std::string_view text) {
    // A rejected match does not end the search, so "/pulls/401 returned 401" skips the first hit
    // because of the slash and accepts the second. A space stands in for a missing neighbour,
    // which lets a text that is just "401" count.
    for (size_t at = text.find("401"); at != std::string_view::npos; at = text.find("401", at + 1)) {
        const char before = at > 0 ? text[at - 1] : ' ';
        const char after = at + 3 < text.size() ? text[at + 3] : ' ';
        const bool digitAround = std::isdigit(static_cast<unsigned char>(before)) != 0 ||
                                 std::isdigit(static_cast<unsigned char>(after)) != 0;
        if (!digitAround && before != ':' && before != '/' && before != '#' && before != '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> authenticatedHosts(const config::AuthConfig& auth) {
    std::vector<std::string> hosts;
    for (const auto& [key, entry] : auth.ListHosts()) {
        auto at = key.find('@');
        // "alice@host" and a bare "host" key both yield "host" and are listed once; a key ending
        // in its first "@" yields nothing and is dropped.
        std::string host = at == std::string::npos ? key : key.substr(at + 1);
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(std::move(host));
        }
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

Error EnsureConnected(App& app) {
    auto& opts = flags::Global();
    const auto& deps = app.deps_;
    // A detection error is final only while there is no adapter. Missing host or kind is not an
    // error here and leads to the prompts below.
    if (auto err = app.DetectPlatform(); err && !app.adapter_) {
        return err;
    }

    if (app.host_.empty() || app.platform_.empty()) {
        // Listing hosts needs only the entry keys, so the keyring is left alone. A load failure
        // ends the call even when just the kind is missing.
        auto plain = deps.loadAuthWithoutKeyring();
        if (!plain) {
            return Wrapf("failed to load auth config: %w", plain.error());
        }
        if (app.host_.empty()) {
            auto hosts = authenticatedHosts(*plain);
            if (hosts.empty()) {
                return NewError("no authenticated hosts found. Use 'zil auth login' to authenticate first");
            }
            auto chosen = deps.selectOption("Select host:", hosts);
            if (!chosen) {
                return Wrapf("failed to select host: %w", chosen.error());
            }
            app.host_ = *chosen;
            // Recovery falls back to this option when an App has no host, and a later App reads it
            // during detection, so the question need not be asked again.
            opts.host = *chosen;
        }
        if (app.platform_.empty()) {
            // Load errors are ignored here: without a store the host rules still apply.
            auto withKeyring = deps.loadAuth();
            // Points into withKeyring, which must stay alive until the lookup returns; null tells
            // the lookup there is no store.
            const config::AuthConfig* store = withKeyring ? &*withKeyring : nullptr;
            std::string kind = deps.resolvePlatformForHost(store, &app.cfg_, app.host_);
            if (kind == config::kPlatformUnknown || kind.empty()) {
                auto chosen = deps.selectOption(
                    Sprintf("Unknown platform for host %s. Select platform type:", app.host_), models::ForgeKinds());
                if (!chosen) {
                    return chosen.error();
                }
                kind = *chosen;
            }
            app.platform_ = kind;
            opts.platform = kind;
        }
        if (auto err = app.Connect()) {
            return err;
        }
    }

    if (app.adapter_) {
        return {};
    }
    // Reached when neither detection nor Connect reported an error and yet no adapter exists.
    return Errorf("failed to establish platform connection for %s", app.host_);
}

// Checks error types first and falls back to message text. Null gives false, which is how a
// successful action leaves the recovery runner early.
bool isCLIAuthRecoveryError(const Error& err) {
    if (!err) {
        return false;
    }
    if (Is<models::ErrAuth>(err)) {
        return true;
    }
    // Looks at each link of the cause chain, so an authentication error wrapped with more context
    // is still recognised.
    for (Error e = err; e; e = e.cause()) {
        if (const auto* z = dynamic_cast<const errors::ZILError*>(e.get()); z && z->Type == errors::ErrorTypeAuth) {
            return true;
        }
    }
    const std::string text = err.text();
    // These two phrases are matched with exact case, while the ones below are compared in lower
    // case.
    if (text.find("invalid username, password or token") != std::string::npos ||
        text.find("not authenticated with") != std::string::npos) {
        return true;
    }
    const std::string lower = toLower(text);
    for (const char* needle : {"authentication failed", "unauthorized", "bad credentials"}) {
        if (lower.find(needle) != std::string::npos) {
            return true;
        }
    }
    return containsStatus401(text);
}

// The action may run twice, so whatever it did before an authentication failure can happen again.
Error runAppCommandWithAuthRecovery(std::string_view command, const AppAction& action, const RecoveryDeps& deps) {
    auto newAppFn = deps.newApp ? deps.newApp : [](const Context& ctx) { return NewForCLI(ctx, nullptr); };
    auto syncFn = deps.syncGitWithoutKeyring ? deps.syncGitWithoutKeyring
                                             : [](std::string_view, std::string_view, std::string_view) -> Error {
        return NewError("git credential sync is not available");
    };
    // The whole command, retry included, shares one network budget (defaults.network_timeout).
    // A configuration that does not load is reported when the App is built; its default applies.
    Duration networkTimeout = *config::NetworkTimeoutOf({});
    if (auto cfg = config::Load(); cfg) {
        auto timeout = config::NetworkTimeoutOf(cfg->Defaults);
        if (!timeout) {
            // An unusable timeout setting stops the command before an App is built.
            return timeout.error();
        }
        networkTimeout = *timeout;
    }
    const auto ctx = Context::Background().WithNetworkBudget(networkTimeout);

    logger::Debug("Running command with auth recovery", "command", command);
    auto app = newAppFn(ctx);
    if (!app) {
        logger::Error("Failed to create app", "command", command, "error", app.error());
        return app.error();
    }

    Error first = action(ctx, **app);
    if (!isCLIAuthRecoveryError(first)) {
        if (first) {
            logger::Error("Command failed", "command", command, "error", first);
        }
        return first;
    }

    logger::Warn("Authentication failed, attempting recovery", "command", command, "error", first);
    const auto& opts = flags::Global();
    std::string host = !(*app)->GetHost().empty() ? (*app)->GetHost() : opts.host;
    // Without a host there is nothing to sync, so the original error is returned as it was.
    if (host.empty()) {
        return first;
    }

    logger::Info("Syncing Git credentials after authentication failure", "command", command, "host", host, "account",
                 opts.account);
    if (auto err = syncFn(host, opts.account, opts.repo)) {
        // The first error is wrapped with %w and the sync error is added only as text, so callers
        // testing the error type still see the original failure.
        return Wrapf("%w; automatic auth sync failed for %s: %v", first, host, err);
    }

    logger::Info("Auth sync completed, retrying command", "command", command, "host", host);
    // The first App loaded its auth store before the sync, so the retry needs a new one.
    auto retryApp = newAppFn(ctx);
    if (!retryApp) {
        return retryApp.error();
    }
    // The second error is not classified again, which limits recovery to one retry.
    if (auto err = action(ctx, **retryApp)) {
        return Wrapf("%w; automatic auth sync completed for %s but retry failed: %v", first, host, err);
    }
    return {};
}

}  // namespace zil::app
