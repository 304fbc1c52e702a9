#pragma once

// The application context of one command run (or one TUI run): configuration, auth store,
// printer, adapter registry, the detected forge host, kind and repository, and the connected
// forge adapter.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/registry.hpp"
#include "config/auth_config.hpp"
#include "config/builtin_pins.hpp"
#include "config/config.hpp"
#include "config/credential_helper.hpp"
#include "config/current_repo.hpp"
#include "config/discovery_deps.hpp"
#include "detect/remotes.hpp"
#include "gitcred/credential.hpp"
#include "models/platform.hpp"
#include "output/printer.hpp"
#include "service/platform.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::app {

// A token found by a native CLI lookup, with the account it belongs to (may be empty).
struct NativeToken {
    Secret token{};
    std::string account{};
};

// The lookups into the forge CLIs' own credential stores. An empty entry uses the real lookup
// (config::GetGHAuthTokenForHost, GetGlabAuthToken, GetGlabCurrentUser, GetTeaAuthToken,
// GetTeaAuthTokenForLogin, GetBitbucketTokenForHost).
struct nativeAuthProvider {
    std::function<Result<std::string>(std::string_view host, std::string_view user)> getGHAuthTokenForHost{};
    std::function<Result<std::string>(std::string_view host)> getGlabAuthToken{};
    std::function<Result<std::string>(std::string_view host)> getGlabCurrentUser{};
    std::function<Result<std::string>(std::string_view host)> getTeaAuthToken{};
    std::function<Result<std::string>(std::string_view host, std::string_view login)> getTeaAuthTokenForLogin{};
    std::function<Result<std::string>(std::string_view host)> getBitbucketTokenForHost{};

    // The CLI token of kind for host (and account, when given). Fails with the lookup's error,
    // "selected account does not match current glab user" or
    // "native authentication is unsupported for platform %s".
    Result<NativeToken> resolve(std::string_view kind, std::string_view host, std::string_view account) const;
};

// The collaborators of an App; every empty entry falls back to the real one.
struct appDeps {
    std::function<Result<config::Config>()> loadConfig{};                          // config::Load
    std::function<Result<config::AuthConfig>()> loadAuth{};                        // config::LoadAuth
    std::function<Result<config::AuthConfig>()> loadAuthWithoutKeyring{};          // config::LoadAuthWithoutKeyring
    std::function<Result<config::CurrentRepository>()> detectCurrentRepository{};  // config::DetectCurrentRepository
    std::function<Result<std::vector<detect::RemoteInfo>>(Duration timeout)> parseRemotes{};  // ParseRemotesWithTimeout
    // detect::DetectPlatformWithTimeout
    std::function<std::string(const detect::RemoteInfo& remote, const config::Config& cfg, Duration timeout)>
        detectPlatform{};
    std::function<std::optional<config::CredentialHelperInfo>()> detectCredentialHelper{};  // DetectCredentialHelper
    // gitcred::Fill
    std::function<Result<gitcred::Credential>(const Context& ctx, std::string_view host, std::string_view protocol,
                                              std::string_view username)>
        fillGitCredential{};
    // empty: adapter::NewHybridAdapter, with the native program as NativeCLIEnabled says
    std::function<Result<std::shared_ptr<service::Platform>>(std::string_view kind, std::string_view host,
                                                             std::string_view apiBase, const Secret& token,
                                                             std::string_view account)>
        newPlatformAdapter{};
    // defaultValidatePlatformCredential: the login name the token belongs to
    std::function<Result<std::string>(const Context& ctx, std::string_view kind, std::string_view host,
                                      std::string_view apiBase, const Secret& token)>
        validatePlatformCredential{};
    std::function<Secret(std::string_view kind)> resolveEnvironmentToken{};  // app::resolveEnvironmentToken
    // config::ResolvePlatformForHostDeterministic; auth and cfg may be null
    std::function<std::string(const config::AuthConfig* auth, const config::Config* cfg, std::string_view host)>
        resolvePlatformForHost{};
    // config::ResolveAPIBaseURL
    std::function<std::string(const config::Config* cfg, std::string_view kind, std::string_view host)>
        resolveAPIBaseURL{};
    std::function<std::string(std::string_view text)> normalizeHost{};  // config::NormalizeHost
    std::function<adapter::Registry()> newRegistry{};                   // adapter::NewRegistry
    // output::NewPrinter
    std::function<std::unique_ptr<output::Printer>(std::string_view format, std::ostream& out, bool color)>
        newPrinter{};
    nativeAuthProvider nativeAuth{};
    // config::LookupBuiltinRepoPin
    std::function<std::optional<config::BuiltinRepoPin>(std::string_view repoKey)> lookupBuiltinPin{};
    // A single-choice prompt returning the chosen option. Default: a numbered list on standard
    // error answered on standard input; fails with "prompt requires an interactive terminal"
    // when standard input is not a terminal.
    std::function<Result<std::string>(std::string_view message, const std::vector<std::string>& options)>
        selectOption{};
};

// deps with every empty entry replaced by its default.
appDeps withDefaults(appDeps deps);

class App;

// The common constructor: applies the logging and profiling options, loads the configuration
// (unless cfg is given) and the auth store (without the keyring when forTUI), creates the printer
// and the registry. Fails with "failed to open log file: %w", "failed to start profiling: %w" or
// "failed to load config: %w".
Result<std::unique_ptr<App>> newApp(const Context& ctx, const config::Config* cfg, bool forTUI, appDeps deps);

// newApp with the real collaborators, loading the auth store with the keyring.
Result<std::unique_ptr<App>> NewForCLI(const Context& ctx, const config::Config* cfg = nullptr);
// newApp with the real collaborators, loading the auth store without the keyring.
Result<std::unique_ptr<App>> NewForTUI(const Context& ctx, const config::Config* cfg = nullptr);

// What resolveConfiguredToken and resolveValidatedCredential find.
struct ResolvedCredential {
    Secret secret{};
    std::string account{};
    // When no credential was accepted: where the tokens the forge rejected came from ("GH_TOKEN",
    // "the auth store (alice)", ...), and the variable whose token was withheld from this host.
    std::vector<std::string> rejected{};
    std::string withheldVariable{};
};

class App {
public:
    // An App from ready parts, without logging set-up or loading; auth and printer may be null.
    App(Context ctx, config::Config cfg, std::shared_ptr<config::AuthConfig> auth,
        std::shared_ptr<output::Printer> printer, appDeps deps = {});

    const models::PlatformType& GetPlatform() const { return platform_; }
    const std::string& GetHost() const { return host_; }
    const std::string& GetOwner() const { return owner_; }
    const std::string& GetRepo() const { return repo_; }
    const std::string& GetDetectedRepo() const { return detectedRepo_; }
    const std::string& GetDetectedAuthType() const { return detectedAuthType_; }
    // The printer; must not be called on an App built without one.
    output::Printer& GetPrinter() const { return *printer_; }
    const config::Config& GetConfig() const { return cfg_; }
    // The auth store, or null when it could not be loaded.
    config::AuthConfig* GetAuth() const { return auth_.get(); }
    // The connected adapter, or null before a connection.
    const std::shared_ptr<service::Platform>& GetAdapter() const { return adapter_; }
    const adapter::Registry& GetRegistry() const { return registry_; }
    const Context& GetContext() const { return ctx_; }

    void SetOwnerRepo(std::string owner, std::string repo);
    void SetHost(std::string host);
    void SetPlatform(models::PlatformType platform);
    // Uses adapter as the connected adapter: registers it under the App's host and makes that
    // host the registry's default. For front ends that bring their own adapter, and tests.
    void SetAdapter(std::shared_ptr<service::Platform> adapter);

    // Works out repository, host and kind from the working copy and the global options and
    // connects when both host and kind are known. Returns only connection errors; a no-op when
    // already connected.
    Error DetectPlatform();
    // Connects with host and kind from the App or the --host/--platform values; a no-op when
    // connected; "host and platform are required to connect" without them.
    Error Connect();
    // Drops the adapter and connects again with the --account value.
    Error Reconnect();
    // Reads the auth store again (without the keyring) and drops the adapter, so that the next
    // connection uses accounts changed since the App was built (the menu UI's own auth screens).
    Error ReloadAuthWithoutKeyring();

    // Finds and validates a credential for the App's host and kind and creates the adapter.
    Error connectPlatform(std::string targetAccount);
    // The auth store's token for the App's host: the target account's, else the active
    // account's, the default entry's or the only user's. Fails with "no auth configuration
    // available" or the ambiguity error "multiple accounts are configured for %s. ...".
    Result<ResolvedCredential> resolveConfiguredToken(std::string_view targetAccount) const;
    // The first candidate credential that validates, in the fixed source order; an empty secret
    // with the selected account when none does. onlySelected: only candidates of the selected
    // account count (an account the user named is never exchanged for another).
    Result<ResolvedCredential> resolveValidatedCredential(std::string_view selectedAccount,
                                                          const Secret& configuredToken,
                                                          bool onlySelected = false) const;
    // "" for an empty host, else the resolvePlatformForHost collaborator for host.
    std::string resolveConfiguredPlatform(std::string_view host) const;

    const appDeps& deps() const { return deps_; }

    // EnvironmentTokenAllowed for the App's kind, host, configuration and auth store.
    bool environmentTokenAllowed() const;

private:
    friend Result<std::unique_ptr<App>> newApp(const Context&, const config::Config*, bool, appDeps);
    friend Error EnsureConnected(App& app);

    // The host of a --repo given outside a working copy without --host: the only host of the
    // auth store, the public GitHub host when the store has none, "" (ask) when it has several.
    std::string defaultHostForRepoFlag() const;

    config::Config cfg_;
    std::shared_ptr<config::AuthConfig> auth_;
    adapter::Registry registry_;
    std::shared_ptr<output::Printer> printer_;
    Context ctx_;
    models::PlatformType platform_;
    std::string host_;
    std::string owner_;
    std::string repo_;
    std::string detectedRepo_;
    std::string detectedAuthType_ = "unknown";
    std::shared_ptr<service::Platform> adapter_;
    appDeps deps_;
};

// The hosts of the store's entries ("user@host" keys contribute the part after the first "@"),
// in ascending order without repeats.
std::vector<std::string> authenticatedHosts(const config::AuthConfig& auth);

// Owner and repository of a --repo value: OWNER/REPO (a trailing "/" is tolerated), where OWNER
// may be a nested group path ("group/sub/repo"; App::DetectPlatform refuses those for forges other
// than GitLab), each segment a valid name (config::ValidateRepoName). Fails with
// "invalid --repo value %q: ...".
Result<std::pair<std::string, std::string>> ParseRepoFlag(std::string_view value);

// (host, kind) for an explicit choice: the kind of a lone host from the built-in host rules,
// the public host of a lone kind. Fails with "platform is required for custom host %s",
// "host or platform is required" or "unsupported platform: %s".
Result<std::pair<std::string, std::string>> resolveExplicitPlatform(std::string_view host, std::string_view kind);

// Whether the forges' own programs (gh, glab, tea) may serve operations: ZIL_NATIVE_CLI ("on" or
// "off") when set, else the configuration's defaults.native_cli ("off" turns them off).
bool NativeCLIEnabled(const config::Config& cfg);

// The first non-empty forge token variable for kind (GITHUB_TOKEN, GH_TOKEN, ZIL_TOKEN for
// "github"; GITLAB_TOKEN, ZIL_TOKEN; BITBUCKET_TOKEN, ZIL_TOKEN; ZIL_TOKEN for other kinds).
Secret resolveEnvironmentToken(std::string_view kind);
// The name of the variable resolveEnvironmentToken takes its token from; empty when none is set.
std::string_view environmentTokenVariable(std::string_view kind);
// Whether a token from the environment may go to host as a forge of kind: the kind's public host,
// or a host the user configured as that kind (a platforms entry of cfg, an entry of auth, GH_HOST
// or GITLAB_HOST; a stored login without a kind counts unless the host is configured as, or is the
// public host of, another forge). A host whose kind is only guessed from its name gets none.
// env supplies GH_HOST and GITLAB_HOST.
bool EnvironmentTokenAllowed(std::string_view kind, std::string_view host, const config::Config& cfg,
                             const config::AuthConfig* auth, const config::DiscoveryDeps& env = {});
// The forge a token variable belongs to: "github" for GH_TOKEN and GITHUB_TOKEN, "gitlab" for
// GITLAB_TOKEN, "bitbucket" for BITBUCKET_TOKEN and its host forms; "" for ZIL_TOKEN (any forge).
std::string_view environmentVariableKind(std::string_view variable);
// The one rule for every token variable: whether the token in variable may go to host used as a
// forge of kind. A variable of another forge never does, whatever user name asks for it;
// BITBUCKET_TOKEN_HOST_<base64 host> goes to the host it names; every other variable as
// EnvironmentTokenAllowed says.
bool EnvironmentVariableAllowed(std::string_view variable, std::string_view kind, std::string_view host,
                                const config::Config& cfg, const config::AuthConfig* auth,
                                const config::DiscoveryDeps& env = {});

// The login name token belongs to, asked with one current-user request within 5 seconds.
// Fails with "empty credential", "credential validation is unsupported for platform %s" or the
// adapter's error.
Result<std::string> defaultValidatePlatformCredential(const Context& ctx, std::string_view kind, std::string_view host,
                                                      std::string_view apiBase, const Secret& token);

// A secret from Git's credential helpers for host (HTTPS, then HTTP, within 5 seconds together);
// both empty when none gives a password. deps must have its entries filled (withDefaults).
ResolvedCredential resolveGitCredentialCandidate(const Context& ctx, std::string_view kind, std::string_view host,
                                                 std::string_view account, const appDeps& deps);

// True for the "multiple accounts are configured for " error of resolveConfiguredToken.
bool isConfigAmbiguityError(const Error& err);

// Completes detection on the command line: asks for a host among the stored ones and for the
// kind of an unknown host, then connects. Returns null when app is connected afterwards.
Error EnsureConnected(App& app);

// A command body: receives a background context and a freshly built App.
using AppAction = std::function<Error(const Context& ctx, App& app)>;

// The collaborators of runAppCommandWithAuthRecovery; empty entries use the real ones.
struct RecoveryDeps {
    std::function<Result<std::unique_ptr<App>>(const Context& ctx)> newApp{};  // NewForCLI without configuration
    // Pushes the stored account into Git's credential store without the keyring. Default:
    // fails with "git credential sync is not available".
    std::function<Error(std::string_view host, std::string_view account, std::string_view repoKey)>
        syncGitWithoutKeyring{};
};

// Builds an App and runs action; after an authentication failure it syncs Git credentials for
// the host, builds a fresh App and runs action once more.
Error runAppCommandWithAuthRecovery(std::string_view command, const AppAction& action, const RecoveryDeps& deps = {});

// True when err is (or wraps) an authentication failure worth one recovery attempt.
bool isCLIAuthRecoveryError(const Error& err);

}  // namespace zil::app
