#include <optional>
#include <string>

#include "app/app.hpp"
#include "config/auth_store.hpp"
#include "config/bitbucket_env.hpp"
#include "config/config.hpp"
#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "config/tea.hpp"
#include "errors/zil_error.hpp"
#include "executor/auth_git.hpp"
#include "models/forge.hpp"
#include "util/credential_text.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

bool nonBlankEnv(const GitAuthDeps& deps, const char* name) {
    auto v = config::discoveryGetenv(deps.discovery, name);
    return v && !config::trimSpace(*v).empty();
}

// Inside an SSH session no keyring prompt can be answered, so only the plaintext file is read.
bool inSSHSession(const GitAuthDeps& deps) {
    return nonBlankEnv(deps, "SSH_CONNECTION") || nonBlankEnv(deps, "SSH_CLIENT") || nonBlankEnv(deps, "SSH_TTY");
}

Result<config::AuthConfig> loadForHelper(bool withoutSecure, const GitAuthDeps& deps) {
    auto store = withoutSecure ? config::LoadAuthWithoutKeyring(deps.auth) : config::LoadAuth(deps.auth);
    if (!store) {
        return Wrapf("failed to load auth config: %w", store.error());
    }
    return store;
}

Result<config::CurrentRepository> currentRepository(const GitAuthDeps& deps) {
    return deps.detectCurrentRepository ? deps.detectCurrentRepository()
                                        : config::DetectCurrentRepository(deps.discovery);
}

std::string envValue(const GitAuthDeps& deps, const char* name) {
    auto v = config::discoveryGetenv(deps.discovery, name);
    return v ? *v : std::string();
}

std::string defaultEntryUser(const config::AuthConfig& store, std::string_view host) {
    auto hosts = store.ListHosts();
    auto it = hosts.find(std::string(host));
    return it == hosts.end() ? std::string() : it->second.User;
}

std::optional<gitcred::Credential> tokenFor(const config::AuthConfig& store, std::string_view host,
                                            std::string_view user) {
    auto token = store.GetTokenForUser(host, user);
    if (!token || token->empty()) {
        return std::nullopt;
    }
    return gitcred::Credential{std::string(user), Secret(std::move(*token))};
}

// cred when neither its user name nor its password holds a control character: either would
// break a line of Git's credential protocol and start one of its own.
Result<gitcred::Credential> checkedCredential(gitcred::Credential cred, std::string_view source) {
    if (Error e = CheckCredentialText(source, cred.Password.reveal())) {
        return e;
    }
    if (Error e = CheckCredentialText(Sprintf("the user name from %s", source), cred.Username)) {
        return e;
    }
    return cred;
}

// The host has an account of zil's own: a default entry or a user entry.
bool holdsAccountFor(const config::AuthConfig& store, std::string_view host) {
    for (const auto& [key, entry] : store.ListHosts()) {
        if (key == host ||
            (key.size() > host.size() + 1 && key.ends_with(host) && key[key.size() - host.size() - 1] == '@')) {
            return true;
        }
    }
    return false;
}

// The token is one zil only passes on: the value of a token variable, or what the forges' own
// programs (or the variables) would give for this host and user, i.e. what a "get" would have
// answered from outside the store.
bool fromOutsideTheStore(const config::AuthConfig& store, const gitcred::GitCredentialRequest& req,
                         const GitAuthDeps& deps) {
    const std::string& password = req.Password.reveal();
    for (const auto& entry : config::discoveryEnviron(deps.discovery)) {
        auto eq = entry.find('=');
        if (eq == std::string::npos || entry.substr(0, eq).find("TOKEN") == std::string::npos) {
            continue;
        }
        if (config::trimSpace(std::string_view(entry).substr(eq + 1)) == password) {
            return true;
        }
    }
    const std::string platform = platformForExternalSources(store, req.Host, deps);
    // The named user's token, then the host's own one (a CLI that cannot look up a user by name
    // still gives the token of its account for the host).
    for (std::string_view user : {std::string_view(req.Username), std::string_view()}) {
        if (auto external = externalTokenFor(platform, req.Host, user, deps); external && *external == password) {
            return true;
        }
    }
    return false;
}

// Git reports a credential that worked. Only an account on a host zil already holds accounts for
// is recorded, and never a token zil (or Git) got from the environment or another program: such
// a token would otherwise become a stored account, outlive its variable, and make an unknown host
// count as configured.
Error storeCredential(const gitcred::GitCredentialRequest& req, const GitAuthDeps& deps) {
    if (req.Username.empty() || req.Password.empty()) {
        return {};
    }
    const auto scope = inSSHSession(deps) ? config::StorageScope::WithoutKeyring : config::StorageScope::All;
    return config::UpdateAuth(
        scope,
        [&](config::AuthConfig& store) -> Result<config::AuthChange> {
            if (!holdsAccountFor(store, req.Host)) {
                return config::AuthChange::Keep;
            }
            auto known = store.GetTokenForUser(req.Host, req.Username);
            if ((!known || *known != req.Password.reveal()) && fromOutsideTheStore(store, req, deps)) {
                return config::AuthChange::Keep;
            }
            // Git stores back what it just used, often an account zil recorded itself: keep the
            // host's platform kind rather than erase it.
            store.SetToken(req.Host, req.Password.reveal(), req.Username,
                           store.GetPlatformForHost(req.Host).value_or(""));
            if (auto repo = currentRepository(deps)) {
                store.SetRepoAuth(repo->Owner + "/" + repo->Repo, req.Host, req.Username, config::kAuthTypeZilFile);
            }
            if (Error e = store.SetActiveAccount(req.Host, req.Username)) {
                return Wrapf("failed to set active account: %w", e);
            }
            return config::AuthChange::Save;
        },
        deps.auth);
}

}  // namespace

gitcred::FillDeps gitClientDeps(const GitAuthDeps& deps) {
    return gitcred::FillDeps{.runProcess = deps.discovery.run, .workingDir = deps.discovery.workingDir};
}

Error ExecuteGitCredentialHelper(std::string_view operation, std::istream& in, std::ostream& out,
                                 const GitAuthDeps& deps) {
    std::optional<gitcred::GitCredentialRequest> req;
    std::string op(operation);
    auto read = [&]() -> Error {
        if (req) {
            return {};
        }
        auto r = gitcred::ReadCredentialRequest(in);
        if (!r) {
            return r.error();
        }
        req = std::move(*r);
        return {};
    };
    if (op.empty()) {
        if (Error e = read()) {
            return e;
        }
        op = req->Password.empty() ? "get" : "store";
    }
    if (op == "get") {
        if (Error e = read()) {
            return e;
        }
        // A token never goes over a connection that is not encrypted (a loopback forge aside):
        // such a request gets the same empty answer as a host zil does not know.
        if (!gitcred::ProtocolAllowed(req->Protocol, req->Host)) {
            return {};
        }
        auto store = loadForHelper(inSSHSession(deps), deps);
        if (!store) {
            return store.error();
        }
        auto cred = resolveGitCredential(*store, *req, deps);
        if (!cred) {
            if (cred.error().text().find("no zil credentials configured") != std::string::npos) {
                return {};
            }
            return cred.error();
        }
        if (HasControlCharacters(cred->Username) || HasControlCharacters(cred->Password.reveal())) {
            return NewError("refusing to answer Git with a credential that contains control characters");
        }
        out << "username=" << cred->Username << "\npassword=" << cred->Password.reveal() << "\n";
        out.flush();
        if (!out) {
            return Wrapf("failed to write git credential response: %w", NewError("write error"));
        }
        return {};
    }
    if (op == "store") {
        if (Error e = read()) {
            return e;
        }
        return storeCredential(*req, deps);
    }
    if (op == "erase") {
        return {};
    }
    return errors::ZILError(errors::ErrorTypeGeneral, "git credential operation " + op + " is not supported");
}

Result<gitcred::Credential> resolveGitCredential(const config::AuthConfig& store,
                                                 const gitcred::GitCredentialRequest& req, const GitAuthDeps& deps) {
    const std::string& host = req.Host;
    if (!req.Username.empty()) {
        if (auto c = tokenFor(store, host, req.Username)) {
            return checkedCredential(std::move(*c), "the auth store");
        }
    }
    // Asking Git for the working copy's remotes costs a process: only when a pin could apply.
    bool pinsForHost = false;
    for (const auto& [key, pin] : store.ListRepoToAuth()) {
        pinsForHost = pinsForHost || (pin.Host == host && !pin.User.empty());
    }
    if (pinsForHost) {
        if (auto repo = currentRepository(deps)) {
            auto pin = store.GetRepoAuth(repo->Owner + "/" + repo->Repo);
            if (pin && pin->Host == host && !pin->User.empty()) {
                if (auto c = tokenFor(store, host, pin->User)) {
                    return checkedCredential(std::move(*c), "the auth store");
                }
            }
        }
    }
    if (auto active = store.GetActiveAccount(host); active && !active->empty()) {
        if (auto c = tokenFor(store, host, *active)) {
            return checkedCredential(std::move(*c), "the auth store");
        }
    }
    auto users = store.ListUsersForHost(host);
    if (users.size() == 1) {
        if (auto c = tokenFor(store, host, users[0])) {
            return checkedCredential(std::move(*c), "the auth store");
        }
    } else if (users.size() > 1) {
        return errors::ErrMultipleAccounts(host);
    }
    if (auto token = store.GetToken(host); token && !token->empty()) {
        return checkedCredential(gitcred::Credential{defaultEntryUser(store, host), Secret(std::move(*token))},
                                 "the auth store");
    }

    std::string platform = platformForExternalSources(store, host, deps);
    std::string user = req.Username;
    if (user.empty()) {
        user = store.GetActiveAccount(host).value_or("");
    }
    if (user.empty()) {
        user = externalUserFor(platform, host, deps);
    }
    auto token = externalTokenFor(platform, host, user, deps, &store);
    if (!token && Is<ControlCharactersError>(token.error())) {
        return token.error();
    }
    if (token && !token->empty()) {
        if (Error e = CheckCredentialText(Sprintf("the user name for %s", host), user)) {
            return e;
        }
        return gitcred::Credential{user, Secret(std::move(*token))};
    }
    return Error(errors::ZILError(errors::ErrorTypeAuth, Sprintf("no zil credentials configured for %s", host))
                     .WithSuggestion("Run 'zil auth login' to authenticate"));
}

std::string platformForExternalSources(const config::AuthConfig& store, std::string_view host,
                                       const GitAuthDeps& deps) {
    auto cfg = config::LoadSafe(deps.auth.dirs);
    config::StoredPlatformLookup lookup = [&store](const std::string& h) { return store.GetPlatformForHost(h); };
    std::string platform = config::ResolvePlatformForHost(lookup, &cfg, host);
    if (platform == config::kPlatformUnknown) {
        platform = config::platformFromHostName(host);
    }
    return platform;
}

std::string externalUserFor(std::string_view platform, std::string_view host, const GitAuthDeps& deps) {
    if (platform == "github") {
        return config::GetGHCurrentUser(host, deps.discovery).value_or("");
    }
    if (platform == "gitlab") {
        return config::GetGlabCurrentUser(host, deps.discovery).value_or("");
    }
    if (models::GiteaCompatible(platform)) {
        auto names = config::GetTeaLoginNames(host, deps.discovery);
        return names && names->size() == 1 ? (*names)[0] : std::string();
    }
    if (platform == "bitbucket") {
        auto token = config::GetBitbucketTokenForHost(host, deps.discovery);
        return token && !token->empty() ? std::string("BITBUCKET_TOKEN") : std::string();
    }
    return {};
}

Result<std::string> externalTokenFor(std::string_view platform, std::string_view host, std::string_view user,
                                     const GitAuthDeps& deps, const config::AuthConfig* store) {
    // Every variable goes only where app::EnvironmentVariableAllowed lets it, whatever user name
    // Git sends. The configuration is read only when a variable is set: Git asks on every fetch.
    std::optional<config::Config> cfg;
    auto allowed = [&](std::string_view variable) {
        if (!cfg) {
            cfg = config::LoadSafe(deps.auth.dirs);
        }
        return app::EnvironmentVariableAllowed(variable, platform, host, *cfg, store, deps.discovery);
    };
    // The value of a set variable that may go to host; "" when unset or withheld.
    auto variable = [&](const char* name) -> Result<std::string> {
        std::string value = executor::envValue(deps, name);
        if (value.empty() || !allowed(name)) {
            return std::string();
        }
        if (Error e = CheckCredentialText(name, value)) {
            return e;
        }
        return value;
    };
    auto bitbucket = [&]() -> Result<std::string> {
        auto found = config::bitbucketTokenVariableForHost(host, deps.discovery);
        if (!found || !allowed(found->name)) {
            return NewError("no Bitbucket CLI available, set BITBUCKET_TOKEN environment variable");
        }
        if (Error e = CheckCredentialText(found->name, found->value)) {
            return e;
        }
        return std::move(found->value);
    };
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GITLAB_TOKEN"}) {
        if (user == name) {
            auto v = variable(name);
            if (!v || !v->empty()) {
                return v;
            }
        }
    }
    if (user == "BITBUCKET_TOKEN") {
        return bitbucket();
    }
    if (models::GiteaCompatible(platform)) {
        if (auto t = config::GetTeaAuthTokenForLogin(host, user, deps.discovery); t && !t->empty()) {
            if (Error e = CheckCredentialText("the token of tea's login", *t)) {
                return e;
            }
            return t;
        }
    } else if (platform == "github") {
        for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN"}) {
            if (auto v = variable(name); !v || !v->empty()) {
                return v;
            }
        }
        if (auto t = config::GetGHAuthTokenForHost(host, user, deps.discovery); t && !t->empty()) {
            return t;
        }
    } else if (platform == "gitlab") {
        if (auto v = variable("GITLAB_TOKEN"); !v || !v->empty()) {
            return v;
        }
        auto current = config::GetGlabCurrentUser(host, deps.discovery);
        if (current && *current == user) {
            if (auto t = config::GetGlabAuthToken(host, deps.discovery); t && !t->empty()) {
                return t;
            }
        }
    } else if (platform == "bitbucket") {
        if (auto t = bitbucket(); t || Is<ControlCharactersError>(t.error())) {
            return t;
        }
    }
    return Errorf("no external token for %s on %s", user, host);
}

}  // namespace zil::executor
