/*
 * Checks a forge credential, records it in the auth store and offers it to Git, and works out
 * which host a login is for. The parts are independent: ExecuteLoginWithoutKeyring calls neither
 * validateToken nor validatePassword, so a caller that wants the credential checked runs one of
 * them first. A login saves before it syncs, and a failed sync leaves the saved account in place.
 * Finding a host's platform tries stored and configured knowledge before it probes the network.
 */
#include "executor/auth_login.hpp"

#include <algorithm>
#include <filesystem>

#include "config/auth_file.hpp"
#include "config/auth_store.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "config/validate.hpp"
#include "detect/host_probe.hpp"
#include "errors/zil_error.hpp"
#include "flags/global_options.hpp"
#include "logger/logger.hpp"
#include "models/forge.hpp"
#include "models/platform.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

constexpr const char* kAuthDocsURL = "https://github.com/zil-cli/zil/blob/main/README.md#authentication";

// One shape for the format errors: the same type, suggestion and field, whichever platform rule
// refused the token.
Error formatError(std::string message) {
    return errors::ZILError(errors::ErrorTypeValidation, std::move(message))
        .WithSuggestion("Check the value of 'token'")
        .WithContext("field", "token");
}

Result<http::Response> send(const LoginDeps& deps, const http::Request& req) {
    if (deps.send) {
        return deps.send(Context::Background(), req);
    }
    http::ClientOptions opts;
    opts.timeout = std::chrono::seconds(10);
    http::Client client(std::move(opts));
    return client.Do(Context::Background(), req);
}

// A configuration that cannot be loaded is passed on as null, so the URL is then worked out from
// platform and host alone.
std::string apiBase(const LoginDeps& deps, std::string_view platform, std::string_view host) {
    auto cfg = config::Load(deps.git.auth.dirs);
    return config::ResolveAPIBaseURL(cfg ? &*cfg : nullptr, platform, host);
}

std::string suggestionName(std::string_view platform) {
    if (models::GiteaCompatible(platform)) {
        return "Gitea/Forgejo";
    }
    return std::string(models::DisplayName(platform));
}

// The platform of host from the store, the configuration and the CLIs, then the probe.
std::string platformOf(const std::string& host, const LoginDeps& deps) {
    // A store that cannot be loaded leaves lookup empty, and the search goes on with the
    // configuration. lookup refers to the local store, so it must not outlive this call.
    auto store = config::LoadAuthWithoutKeyring(deps.git.auth);
    auto cfg = config::LoadSafe(deps.git.auth.dirs);
    config::StoredPlatformLookup lookup;
    if (store) {
        lookup = [&store](const std::string& h) { return store->GetPlatformForHost(h); };
    }
    std::string platform = config::ResolvePlatformForHostDeterministic(lookup, &cfg, host);
    // The probe costs network time, up to three seconds for the built-in one, and runs only for a
    // host the rules do not know. It can come back unknown as well, so callers test for that.
    if (platform == config::kPlatformUnknown) {
        platform = deps.probe ? deps.probe(host) : detect::probeHostWithTimeout(host, std::chrono::seconds(3));
    }
    return platform;
}

}  // namespace

std::string DefaultHostFor(std::string_view platform) {
    const auto* forge = models::FindForge(platform);
    return std::string(forge != nullptr ? forge->publicHost : config::kGitHubHost);
}

Result<std::string> plaintextAuthPathInUse(const config::ConfigDeps& dirs) {
    auto legacy = config::LegacyAuthPath(dirs);
    std::error_code ec;
    // With ec, a failing existence check counts as no legacy file instead of throwing, and the
    // primary path is returned.
    if (legacy && std::filesystem::exists(*legacy, ec)) {
        return legacy;
    }
    return config::PrimaryAuthPath(dirs);
}

Result<std::string> ExecuteLoginWithoutKeyring(std::string host, const std::string& platform, const std::string& user,
                                               const std::string& token, const LoginDeps& deps) {
    host = config::NormalizeHost(host);
    if (token.empty()) {
        return Error(
            errors::ZILError(errors::ErrorTypeAuth, "token is required")
                .WithSuggestion("Use --token flag or run 'zil auth login' without flags for interactive mode"));
    }
    // With platform "gitlab" this gives GitLab's public host, with none GitHub's. It comes before
    // the validation, which therefore sees the host that is stored.
    if (host.empty()) {
        host = DefaultHostFor(platform.empty() ? "github" : platform);
    }
    if (Error e = config::ValidateAuthConfig(host, platform, user, token)) {
        return Wrapf("failed to validate auth config: %w", e);
    }
    std::string storageType;
    // The account is changed inside the callback, on the store UpdateAuth hands it. The storage
    // type is noted there too, because the store is out of reach afterwards and the path returned
    // at the end depends on it.
    Error saved = config::UpdateAuth(
        config::StorageScope::WithoutKeyring,
        [&](config::AuthConfig& store) -> Result<config::AuthChange> {
            store.SetToken(host, token, user, platform);
            if (!user.empty()) {
                (void)store.SetActiveAccount(host, user);  // SetToken has just made it configured
            }
            storageType = store.GetStorageType();
            return config::AuthChange::Save;
        },
        deps.git.auth);
    if (saved) {
        return saved;
    }
    // false puts the username in the global Git configuration, since a login is not tied to a
    // repository.
    if (Error e = syncGitCredential(host, user, Secret(token), false, deps.git)) {
        if (deps.git.warnings) {
            *deps.git.warnings << "git credential sync failed: " << e.text() << "\n";
        } else {
            logger::Warn("git credential sync failed", "error", e.text());
        }
    }
    if (storageType == config::kStorageSSHKey) {
        return config::SSHKeyStoragePath(deps.git.auth);
    }
    return plaintextAuthPathInUse(deps.git.auth.dirs);
}

// A local check on shape alone. Platforms without a rule here accept any non-empty token, and
// validateTokenAPI then decides.
Error validateTokenFormat(std::string_view platform, std::string_view token) {
    if (token.empty()) {
        return errors::ErrRequired("token");
    }
    if (platform == "github") {
        for (std::string_view prefix : {"ghp_", "gho_", "ghu_", "github_pat_"}) {
            if (token.starts_with(prefix)) {
                return {};
            }
        }
        // Classic tokens (40 hexadecimal digits) still work on GitHub, and older GitHub Enterprise
        // Server hosts issue nothing else: the forge's answer decides about them.
        if (token.size() == 40 && token.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
            return {};
        }
        return formatError(
            "invalid GitHub token format. Expected format: ghp_xxx, gho_xxx, ghu_xxx, github_pat_xxx, or a classic "
            "40-character hexadecimal token");
    }
    if (platform == "gitlab") {
        if (token.starts_with("glpat-")) {
            return {};
        }
        return formatError("invalid GitLab token format. Expected format: glpat-xxx");
    }
    // Nine characters fail, ten pass.
    if (platform == "bitbucket" && token.size() <= 9) {
        return formatError("invalid Bitbucket app password format");
    }
    return {};
}

// Asks the forge for the current user, which needs a valid credential. The token travels in the
// form each forge expects: as a Bearer token for GitHub and Bitbucket, in PRIVATE-TOKEN for
// GitLab, as "Authorization: token ..." for Gitea and Forgejo.
Error validateTokenAPI(const std::string& platform, const std::string& host, const std::string& token,
                       const LoginDeps& deps) {
    http::Request req;
    req.url = apiBase(deps, platform, host) + "/user";
    if (platform == "github") {
        req.auth = http::Auth::Bearer(Secret(token));
        req.headers.Set("Accept", "application/vnd.github+json");
    } else if (platform == "gitlab") {
        req.auth = http::Auth::CustomHeader("PRIVATE-TOKEN", Secret(token));
    } else if (models::GiteaCompatible(platform)) {
        req.auth = http::Auth::CustomHeader("Authorization", Secret(token), "token ");
    } else if (platform == "bitbucket") {
        req.auth = http::Auth::Bearer(Secret(token));
    } else {
        return errors::ZILError(errors::ErrorTypeGeneral, "platform " + platform + " is not supported");
    }
    req.timeout = std::chrono::seconds(10);
    auto res = send(deps, req);
    if (!res) {
        return Wrapf("failed to validate token: %w", res.error());
    }
    // Only 200 counts as success; a 204, say, ends in the error at the bottom.
    if (res->statusCode == 200) {
        return {};
    }
    if (res->statusCode == 401) {
        return errors::ZILError(errors::ErrorTypeAuth, "invalid token: authentication failed")
            .WithSuggestion(Sprintf("Verify your %s token is valid and has not expired", suggestionName(platform)));
    }
    // A 403 is read as missing permissions for GitHub alone; from another forge it is reported as
    // an unexpected status.
    if (res->statusCode == 403 && platform == "github") {
        return errors::ZILError(errors::ErrorTypeAuth, "token lacks required permissions", "token validation")
            .WithSuggestion("Check your token scopes and ensure it has the required permissions")
            .WithHelpURL(kAuthDocsURL);
    }
    return Errorf("token validation failed: unexpected status code %d", res->statusCode);
}

// The format comes first, so a token of the wrong shape is refused without being sent to the host.
Error validateToken(const std::string& platform, const std::string& host, const std::string& token,
                    const LoginDeps& deps) {
    if (Error e = validateTokenFormat(platform, token)) {
        return e;
    }
    return validateTokenAPI(platform, host, token, deps);
}

Error validatePassword(const std::string& platform, const std::string& host, const std::string& user,
                       const std::string& password, const LoginDeps& deps) {
    if (user.empty() || password.empty()) {
        return errors::ZILError(errors::ErrorTypeValidation, "username and password are required")
            .WithSuggestion("Check the value of 'credentials'")
            .WithContext("field", "credentials");
    }
    // Refused before the request is built, so a password for another platform is not sent
    // anywhere.
    if (!models::GiteaCompatible(platform)) {
        return errors::ZILError(errors::ErrorTypeGeneral,
                                "username/password authentication for " + platform + " is not supported");
    }
    http::Request req;
    req.url = apiBase(deps, platform, host) + "/user";
    req.auth = http::Auth::Basic(user, Secret(password));
    req.timeout = std::chrono::seconds(10);
    auto res = send(deps, req);
    if (!res) {
        return Wrapf("failed to validate password: %w", res.error());
    }
    if (res->statusCode == 200) {
        return {};
    }
    if (res->statusCode == 401) {
        return errors::ZILError(errors::ErrorTypeAuth, "invalid username or password", "password validation")
            .WithSuggestion("Run 'zil auth login' to authenticate")
            .WithHelpURL(kAuthDocsURL);
    }
    return Errorf("password validation failed: unexpected status code %d", res->statusCode);
}

// A host given by the caller must resolve to a platform, or the result is an error. A host taken
// from a remote is a guess: if its platform is unknown, or there are no readable remotes, the
// login goes to GitHub.
Result<LoginTarget> resolveLoginTarget(const std::string& hostIn, const LoginDeps& deps) {
    auto unknownHost = [] {
        return Error(
            errors::ZILError(errors::ErrorTypeValidation,
                             "platform is required for custom host. Use --platform with --host for unknown hosts")
                .WithSuggestion("Check the value of 'platform'")
                .WithContext("field", "platform"));
    };
    if (!hostIn.empty()) {
        std::string host = config::NormalizeHost(hostIn);
        std::string platform = platformOf(host, deps);
        if (platform == config::kPlatformUnknown) {
            return unknownHost();
        }
        return LoginTarget{host, platform};
    }
    auto remotes = deps.parseRemotes ? deps.parseRemotes()
                                     : detect::ParseRemotesWithTimeout(std::chrono::seconds(30), deps.git.discovery);
    if (remotes && !remotes->empty()) {
        auto list = *remotes;
        // Sorted so that the fallback does not depend on the order the remotes came in: "upstream"
        // and "fork" give "fork". pick points into list, so list must not change from here on.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
        const detect::RemoteInfo* pick = &list[0];
        const std::string& wanted = flags::Global().remote;
        for (const auto& r : list) {
            if (!wanted.empty() && r.Name == wanted) {
                pick = &r;
                break;
            }
        }
        // Reached when no remote was asked for or the one asked for does not exist. With remotes
        // "fork" and "origin" and a wanted "work", pick starts at "fork" and moves to "origin";
        // without an origin it would stay at the first name.
        if (wanted.empty() || pick->Name != wanted) {
            for (const auto& r : list) {
                if (r.Name == "origin") {
                    pick = &r;
                    break;
                }
            }
        }
        std::string host = config::NormalizeHost(pick->Host);
        std::string platform = platformOf(host, deps);
        if (platform != config::kPlatformUnknown) {
            return LoginTarget{host, platform};
        }
    }
    return LoginTarget{std::string(config::kGitHubHost), "github"};
}

}  // namespace zil::executor
