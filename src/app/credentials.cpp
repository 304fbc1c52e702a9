/*
 * Finds a credential for one forge host, proves it by asking the forge whose it is, and builds the
 * platform adapter with it. App::connectPlatform drives this: it normalises host_, loads auth_ if
 * it is absent, settles the wanted account, takes a stored token from resolveConfiguredToken and
 * hands both to resolveValidatedCredential. That method tries the stored logins, the native
 * lookup, Git's helper and the environment in turn, and the first candidate to pass ends the
 * search. The free functions choose the token variable and decide whether a host may receive its
 * value. Host names are compared as plain text, so host_ must be normalised before the other steps
 * run.
 */
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "adapter/factory.hpp"
#include "adapter/hybrid_factory.hpp"
#include "app/app.hpp"
#include "config/bitbucket_env.hpp"
#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "config/tea.hpp"
#include "config/validate.hpp"
#include "logger/logger.hpp"
#include "models/domain_errors.hpp"
#include "models/forge.hpp"
#include "util/credential_text.hpp"
#include "util/format.hpp"
#include "util/http.hpp"
#include "util/profiling.hpp"

namespace zil::app {

namespace {

// Applies to each candidate separately, so a search that checks three unresponsive candidates can
// take about three times this long.
constexpr Duration kValidationTimeout = std::chrono::seconds(5);
// One budget for a whole helper lookup: the HTTPS and HTTP attempts share it.
constexpr Duration kGitCredentialTimeout = std::chrono::seconds(5);
// The user name under which Bitbucket's access tokens go to Git.
constexpr std::string_view kBitbucketTokenUser = "x-token-auth";

bool isGiteaLike(std::string_view kind) {
    return models::GiteaCompatible(kind);
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 127 can be,
        // hence the unsigned char.
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (std::tolower(ca) != std::tolower(cb)) {
            return false;
        }
    }
    return true;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) {
            out += ", ";
        }
        out += n;
    }
    return out;
}

// True when the forge answered that it does not accept the credential, as opposed to not
// answering (network, time-out, server fault).
bool rejectedByForge(const Error& err) {
    if (Is<models::ErrAuth>(err)) {
        return true;
    }
    // Of the plain HTTP statuses only 401 counts as a refusal. A 500, for instance, makes this
    // false, and the caller then treats the credential as unchecked, not as bad.
    const auto* status = As<models::ErrHTTPStatus>(err);
    return status != nullptr && status->HTTPStatus() == 401;
}

// Where a candidate's token came from, in the user's words.
std::string describeSource(std::string_view source, std::string_view account, std::string_view kind) {
    // The source tags are matched by prefix, so "native" and "native-selected" read alike, as do
    // "git" and "git-selected"; the config tags fall through to the auth store. With source "git"
    // and account "alice" the result is "Git's credential helper (alice)". A new tag needs a
    // prefix handled here or it is reported as the auth store.
    std::string who = account.empty() ? std::string() : Sprintf(" (%s)", account);
    if (source == "environment") {
        return std::string(environmentTokenVariable(kind));
    }
    if (source.starts_with("native")) {
        const auto* forge = models::FindForge(kind);
        std::string_view cli = forge != nullptr && !forge->nativeCLI.empty() ? forge->nativeCLI : "the forge CLI";
        return Sprintf("%s's login%s", cli, who);
    }
    if (source.starts_with("git")) {
        return "Git's credential helper" + who;
    }
    return "the auth store" + who;
}

// One possible credential of resolveValidatedCredential.
struct authCandidate {
    Secret secret;
    std::string account;
    std::string source;
    // When set, the login the forge reports must match the selected account, ignoring case.
    // Gitea-like forges are exempt from that comparison.
    bool strict = false;
};

}  // namespace

// Picks the lookup by kind. For each lookup a function set on the provider takes precedence over
// the config one. The account in the result is the one asked for, not one learned from the lookup,
// so it is empty when the caller passed none.
Result<NativeToken> nativeAuthProvider::resolve(std::string_view kind, std::string_view host,
                                                std::string_view account) const {
    if (kind == models::PlatformGitHub) {
        auto tok =
            getGHAuthTokenForHost ? getGHAuthTokenForHost(host, account) : config::GetGHAuthTokenForHost(host, account);
        if (!tok) {
            return tok.error();
        }
        return NativeToken{Secret(std::move(*tok)), std::string(account)};
    }
    if (kind == models::PlatformGitLab) {
        // The GitLab token lookup takes only a host and cannot select an account. The current glab
        // user is therefore compared first; without that, another user's token would be returned
        // under the requested name. The comparison is case-sensitive.
        if (!account.empty()) {
            auto user = getGlabCurrentUser ? getGlabCurrentUser(host) : config::GetGlabCurrentUser(host);
            if (!user) {
                return user.error();
            }
            if (*user != account) {
                return NewError("selected account does not match current glab user");
            }
        }
        auto tok = getGlabAuthToken ? getGlabAuthToken(host) : config::GetGlabAuthToken(host);
        if (!tok) {
            return tok.error();
        }
        return NativeToken{Secret(std::move(*tok)), std::string(account)};
    }
    if (isGiteaLike(kind)) {
        // Gitea-like lookups can select a login, so a named account uses the per-login function
        // and fails if that fails, without falling back to the host's general token.
        if (!account.empty()) {
            auto tok = getTeaAuthTokenForLogin ? getTeaAuthTokenForLogin(host, account)
                                               : config::GetTeaAuthTokenForLogin(host, account);
            if (!tok) {
                return tok.error();
            }
            return NativeToken{Secret(std::move(*tok)), std::string(account)};
        }
        auto tok = getTeaAuthToken ? getTeaAuthToken(host) : config::GetTeaAuthToken(host);
        if (!tok) {
            return tok.error();
        }
        return NativeToken{Secret(std::move(*tok)), std::string()};
    }
    if (kind == models::PlatformBitbucket) {
        // The lookup depends on the host alone; the account is passed through unchanged and has no
        // part in choosing the token.
        auto tok = getBitbucketTokenForHost ? getBitbucketTokenForHost(host) : config::GetBitbucketTokenForHost(host);
        if (!tok) {
            return tok.error();
        }
        return NativeToken{Secret(std::move(*tok)), std::string(account)};
    }
    return Errorf("native authentication is unsupported for platform %s", kind);
}

// Returns the name of the first token variable that is set and not empty, or an empty view. The
// forge's own variables are tried in table order and the one shared by all forges comes last, so a
// specific token beats the general one. An unknown kind has just the shared variable. The names
// viewed belong to the forge table or the constant, so they outlive the local vector.
std::string_view environmentTokenVariable(std::string_view kind) {
    std::vector<std::string_view> names;
    if (const auto* forge = models::FindForge(kind)) {
        names.assign(forge->tokenVariables.begin(), forge->tokenVariables.end());
    }
    names.push_back(models::kAnyForgeTokenVariable);
    for (auto name : names) {
        const char* v = std::getenv(std::string(name).c_str());
        if (v != nullptr && *v != '\0') {
            return name;
        }
    }
    return {};
}

Secret resolveEnvironmentToken(std::string_view kind) {
    auto name = environmentTokenVariable(kind);
    if (name.empty()) {
        return {};
    }
    // The name was returned because getenv gave a non-empty value for it, so this second read
    // relies on the environment not changing in between.
    return Secret(std::getenv(std::string(name).c_str()));
}

// A non-empty ZIL_NATIVE_CLI overrides the config file in both directions: with the variable at
// "on" and the config at "off" the result is true. Only the exact text "off" disables, so "OFF" or
// "0" leaves it enabled. An empty variable counts as unset.
bool NativeCLIEnabled(const config::Config& cfg) {
    if (const char* env = std::getenv("ZIL_NATIVE_CLI"); env != nullptr && *env != '\0') {
        return std::string_view(env) != "off";
    }
    return cfg.Defaults.NativeCLI != "off";
}

namespace {

// The forge's public hosts (web and API) that its token variables may always go to.
std::vector<std::string_view> publicHostsOf(std::string_view kind) {
    const auto* forge = models::FindForge(kind);
    if (forge == nullptr) {
        return {};
    }
    std::vector<std::string_view> hosts{forge->publicHost};
    if (!forge->publicAPIHost.empty()) {
        hosts.push_back(forge->publicAPIHost);
    }
    return hosts;
}

}  // namespace

// Decides whether a token variable's value may be sent to host when used as kind. The forge's
// public hosts pass at once; any other host must have been configured by the user. For example,
// git.example.com with a platforms entry of type gitlab passes for gitlab and fails for gitea. The
// host must already be normalised, since it is compared directly with NormalizeHost results. A
// null auth means that no login is stored.
bool EnvironmentTokenAllowed(std::string_view kind, std::string_view host, const config::Config& cfg,
                             const config::AuthConfig* auth, const config::DiscoveryDeps& env) {
    for (auto h : publicHostsOf(kind)) {
        if (host == h) {
            return true;
        }
    }
    // The kinds the user configured host as; one of them must be kind.
    std::vector<std::string> configured;
    for (const auto& p : cfg.Platforms) {
        if (!p.Type.empty() && config::NormalizeHost(p.Host) == host) {
            configured.push_back(p.Type);
        }
    }
    // A host counts as stored with either a default token or at least one listed user, so a login
    // without a default entry is enough.
    const bool stored = auth != nullptr && (auth->GetToken(host) || !auth->ListUsersForHost(host).empty());
    if (stored) {
        if (auto platform = auth->GetPlatformForHost(host); platform && !platform->empty()) {
            configured.push_back(*platform);
        }
    }
    // Naming a host in one of these variables configures it for that forge and no other: GH_HOST
    // set to a host does not open it to a GitLab token.
    const std::pair<const char*, const char*> hostVariables[] = {{"GH_HOST", models::PlatformGitHub},
                                                                 {"GITLAB_HOST", models::PlatformGitLab}};
    for (const auto& [var, varKind] : hostVariables) {
        auto v = config::discoveryGetenv(env, var);
        if (v && !v->empty() && config::NormalizeHost(*v) == host) {
            configured.emplace_back(varKind);
        }
    }
    for (const auto& k : configured) {
        if (equalFold(k, kind)) {
            return true;
        }
    }
    // A stored login that names no kind stands for whatever kind the host is used as, unless the
    // host is configured as, or is the public host of, another forge.
    if (!stored || !configured.empty()) {
        // A non-empty list at this point holds only kinds that differ from the requested one,
        // because a match has already returned true.
        return false;
    }
    // The requested kind's own public hosts were accepted at the top, so a hit here belongs to a
    // different forge. A stored login without a kind on github.com therefore does not let a Gitea
    // token go there.
    for (const auto& other : models::Forges()) {
        for (auto h : publicHostsOf(other.kind)) {
            if (host == h) {
                return false;
            }
        }
    }
    return true;
}

// Returns the forge that owns a token variable. The result is empty for a variable that no forge
// owns, such as the one shared by all; callers read that as "not tied to a kind".
std::string_view environmentVariableKind(std::string_view variable) {
    for (const auto& forge : models::Forges()) {
        for (auto own : forge.tokenVariables) {
            if (variable == own) {
                return forge.kind;
            }
        }
    }
    // Bitbucket's per-host forms: BITBUCKET_TOKEN_HOST_<base64 host> and the like.
    if (variable.starts_with("BITBUCKET_TOKEN_")) {
        return models::PlatformBitbucket;
    }
    return {};
}

// Adds the variable's own meaning to the host rule of EnvironmentTokenAllowed. A variable owned by
// another forge is refused whatever the host, so a GitHub variable cannot serve a GitLab host even
// if that host is configured.
bool EnvironmentVariableAllowed(std::string_view variable, std::string_view kind, std::string_view host,
                                const config::Config& cfg, const config::AuthConfig* auth,
                                const config::DiscoveryDeps& env) {
    // BITBUCKET_TOKEN_HOST_<base64> names exactly one host: setting it configures that host.
    if (variable.starts_with(config::kBitbucketHostVarPrefix)) {
        return kind == models::PlatformBitbucket && config::bitbucketVariableNamesHost(variable, host);
    }
    auto own = environmentVariableKind(variable);
    if (!own.empty() && own != kind) {
        return false;
    }
    return EnvironmentTokenAllowed(kind, host, cfg, auth, env);
}

bool App::environmentTokenAllowed() const {
    return EnvironmentVariableAllowed(environmentTokenVariable(platform_), platform_, host_, cfg_, auth_.get());
}

// Checks a token by building a plain adapter with it and asking the forge for the current user;
// the login returned is what callers compare with the wanted account. An empty token or unknown
// kind fails before an adapter is built. The adapter's and the forge's errors are returned
// unwrapped, because rejectedByForge looks at their type.
Result<std::string> defaultValidatePlatformCredential(const Context& ctx, std::string_view kind, std::string_view host,
                                                      std::string_view apiBase, const Secret& token) {
    TraceSpan span("credential validation");
    if (token.empty()) {
        return NewError("empty credential");
    }
    if (models::FindForge(kind) == nullptr) {
        return Errorf("credential validation is unsupported for platform %s", kind);
    }
    auto vctx = ctx.WithTimeout(kValidationTimeout);
    auto adapter = adapter::NewAdapter(kind, host, apiBase, token);
    if (!adapter) {
        return adapter.error();
    }
    auto me = (*adapter)->User().Me(vctx);
    if (!me) {
        return me.error();
    }
    return me->Login;
}

// Asks Git's helper for a credential and shapes it for the forge. Failures are logged and not
// returned: the result then has an empty secret, which the caller's consider step skips.
ResolvedCredential resolveGitCredentialCandidate(const Context& ctx, std::string_view kind, std::string_view host,
                                                 std::string_view account, const appDeps& deps) {
    // Used for log messages only; the lookup goes ahead even if no helper is detected.
    std::string helper = "git credential helper";
    if (auto info = deps.detectCredentialHelper(); info && !info->Name.empty()) {
        helper = info->Name;
    }
    logger::Debug("Detected git credential helper", "helper", helper);

    // Created once, outside the loop, so the attempts share the deadline: if HTTPS takes four of
    // the five seconds, HTTP has one left.
    auto fillCtx = ctx.WithTimeout(kGitCredentialTimeout);
    struct Attempt {
        const char* protocol;
        const char* trying;
        const char* failed;
        const char* empty;
    };
    const Attempt attempts[] = {
        {"https", "Trying git credential helper with HTTPS protocol", "Git credential helper (HTTPS) failed",
         "Git credential helper (HTTPS) returned empty secret"},
        {"http", "Trying git credential helper with HTTP protocol", "Git credential helper (HTTP) failed",
         "Git credential helper (HTTP) returned empty secret"},
    };
    for (const auto& a : attempts) {
        logger::Debug(a.trying, "host", host);
        auto cred = deps.fillGitCredential(fillCtx, host, a.protocol, account);
        if (!cred) {
            logger::Debug(a.failed, "host", host, "error", cred.error());
            continue;
        }
        if (cred->Password.empty()) {
            logger::Debug(a.empty, "host", host);
            continue;
        }
        ResolvedCredential out;
        // Bitbucket takes an app password with its user name (Basic authentication); an access
        // token goes to Git under the user name "x-token-auth" and stands alone.
        const bool bitbucketToken = kind == models::PlatformBitbucket && cred->Username == kBitbucketTokenUser;
        // Chooses between "user:password" and the bare password. With user alice and password abc,
        // a Gitea-like host or Bitbucket gets "alice:abc" and GitHub gets "abc". Bitbucket with
        // user x-token-auth gets "abc", since that user name is a marker and not a person.
        const bool withUser = isGiteaLike(kind) || (kind == models::PlatformBitbucket && !bitbucketToken);
        if (withUser && !cred->Username.empty()) {
            out.secret = Secret(cred->Username + ":" + cred->Password.reveal());
        } else {
            out.secret = cred->Password;
        }
        out.account = std::string(account);
        // A requested account is kept as given. Otherwise the helper's user name is adopted,
        // except on Gitea-like forges, where the account stays empty, and for Bitbucket access
        // tokens, where it would record x-token-auth as an account.
        if (out.account.empty() && !isGiteaLike(kind) && !bitbucketToken) {
            out.account = cred->Username;
        }
        logger::Debug("Using authentication credentials from git credential helper", "helper", helper, "host", host,
                      "protocol", a.protocol);
        return out;
    }
    return {};
}

// Recognises the error by its wording, which must stay in step with the message built in
// resolveConfiguredToken. If the two drift apart, connectPlatform stops with that error instead of
// trying the stored accounts one by one.
bool isConfigAmbiguityError(const Error& err) {
    return err && err.text().find("multiple accounts are configured for ") != std::string::npos;
}

// Picks a stored token without contacting the forge. A named account is looked up alone; otherwise
// the order is the active account, the host's default token, then the sole stored user. Finding
// nothing is a success with an empty secret, so callers must test the secret and not just the
// result. Lookup errors count as "no token here".
Result<ResolvedCredential> App::resolveConfiguredToken(std::string_view targetAccount) const {
    if (!auth_) {
        return NewError("no auth configuration available");
    }
    if (!targetAccount.empty()) {
        auto tok = auth_->GetTokenForUser(host_, targetAccount);
        if (tok && !tok->empty()) {
            logger::Debug("Using authentication token from config", "host", host_, "user", targetAccount);
            return ResolvedCredential{Secret(std::move(*tok)), std::string(targetAccount)};
        }
        logger::Debug("Requested account is not configured locally; continuing to external auth fallbacks", "host",
                      host_, "user", targetAccount);
        // The name is returned without a token so that the caller still searches the other sources
        // for this account.
        return ResolvedCredential{Secret(), std::string(targetAccount)};
    }
    if (auto active = auth_->GetActiveAccount(host_); active && !active->empty()) {
        auto tok = auth_->GetTokenForUser(host_, *active);
        if (tok && !tok->empty()) {
            logger::Debug("Using active account from config", "host", host_, "user", *active);
            return ResolvedCredential{Secret(std::move(*tok)), *active};
        }
    }
    if (auto tok = auth_->GetToken(host_); tok && !tok->empty()) {
        logger::Debug("Using default authentication token from config", "host", host_);
        return ResolvedCredential{Secret(std::move(*tok)), std::string()};
    }
    // Reached when neither the active account nor the default entry gave a token. One user is an
    // unambiguous choice; with two or more, guessing could act as the wrong person, so the names
    // are listed in an error.
    auto users = auth_->ListUsersForHost(host_);
    if (users.size() == 1) {
        auto tok = auth_->GetTokenForUser(host_, users.front());
        if (tok && !tok->empty()) {
            logger::Debug("Using authentication token from config", "host", host_, "user", users.front());
            return ResolvedCredential{Secret(std::move(*tok)), users.front()};
        }
    }
    if (users.size() >= 2) {
        return Errorf("multiple accounts are configured for %s. Use --account to choose one: %s", host_,
                      joinNames(users));
    }
    return ResolvedCredential{};
}

// Searches the sources in order and returns the first credential the forge accepts. Three outcomes
// are possible: a result with a secret; an error, when a candidate has unusable text or some check
// went unanswered; or a result with an empty secret, whose rejected and withheldVariable fields
// tell the caller why. With onlySelected, a credential of another account is not accepted in place
// of the named one.
Result<ResolvedCredential> App::resolveValidatedCredential(std::string_view selectedAccount,
                                                           const Secret& configuredToken, bool onlySelected) const {
    const std::string apiBase = deps_.resolveAPIBaseURL(&cfg_, platform_, host_);
    const std::string selected(selectedAccount);

    // Candidates are produced one source at a time and validated at once, so the slower sources
    // (the forge CLIs, Git's helpers) are consulted only when the earlier ones fail.
    std::vector<std::pair<std::string, Secret>> seen;
    std::optional<ResolvedCredential> accepted;
    std::vector<std::string> rejected;
    std::vector<Secret> refusedSecrets;
    Error unanswered;  // the first check the forge could not answer
    Error refused;     // a candidate that must not be sent at all
    // Bitbucket's "native" lookup reads the token variables: the variable it would read, and
    // whether its token may go to this host.
    std::string bitbucketVariable;
    bool bitbucketAllowed = true;
    if (platform_ == models::PlatformBitbucket) {
        // Looked up before the search because the native lookup would otherwise send the
        // variable's token without passing the environment rule.
        if (auto found = config::bitbucketTokenVariableForHost(host_)) {
            bitbucketVariable = found->name;
            bitbucketAllowed = EnvironmentVariableAllowed(found->name, platform_, host_, cfg_, auth_.get());
        }
    }
    // Returns true when the search must stop, which means either accepted or refused has been set,
    // and false when the next source should be tried. Callers must return finish() on true. An
    // empty secret is passed over, so callers need not test for one.
    auto consider = [&](authCandidate c) -> bool {
        if (c.secret.empty()) {
            return false;
        }
        std::string source = c.source == "environment" ? std::string(environmentTokenVariable(platform_))
                             : c.source.starts_with("native") && !bitbucketVariable.empty()
                                 ? bitbucketVariable
                                 : "the credential from " + describeSource(c.source, c.account, platform_);
        // Runs before validation so that a token with unusable text is not put into a request. It
        // ends the whole search: the user gets this error even if a later source could have
        // worked.
        if (Error e = CheckCredentialText(source, c.secret.reveal())) {
            refused = e;
            return true;
        }
        for (const auto& [account, secret] : seen) {
            if (account == c.account && secret == c.secret) {
                return false;
            }
        }
        // A token the forge refused once is refused under any other name: not asked again, not
        // named twice in the error.
        for (const auto& secret : refusedSecrets) {
            if (secret == c.secret) {
                return false;
            }
        }
        // Recorded before the check, so a candidate whose check fails for network reasons is not
        // retried under the same account either.
        seen.emplace_back(c.account, c.secret);
        auto login = deps_.validatePlatformCredential(ctx_, platform_, host_, apiBase, c.secret);
        if (!login) {
            logger::Debug("Authentication candidate validation failed", "platform", platform_, "host", host_, "source",
                          c.source, "account", c.account, "error", login.error());
            // A refusal is collected for the final message, while the first failure of another
            // sort is kept as the reason the search could not be conclusive.
            if (rejectedByForge(login.error())) {
                refusedSecrets.push_back(c.secret);
                rejected.push_back(describeSource(c.source, c.account, platform_));
            } else if (!unanswered) {
                unanswered = login.error();
            }
            return false;
        }
        // A candidate without an account name, such as the environment token, fails this test too,
        // because nothing ties it to the named account.
        if (onlySelected && isGiteaLike(platform_) && !equalFold(c.account, selected)) {
            return false;  // the forge's login is not compared there: only the named account's own entry
        }
        // Compares with the login the forge reported, not with the candidate's label. For selected
        // "alice", a Git credential that turns out to be bob's is passed over. Without strict or
        // onlySelected the mismatch is allowed, so a preferred account can give way to another
        // working one.
        if ((c.strict || onlySelected) && !selected.empty() && !isGiteaLike(platform_) &&
            !equalFold(*login, selected)) {
            logger::Debug("Validated candidate does not match selected account; continuing fallback", "platform",
                          platform_, "selected_account", selected, "actual_user", *login, "source", c.source);
            return false;
        }
        std::string account = c.account;
        // Fills in the name for sources that do not carry one, such as the environment. On
        // Gitea-like forges it stays empty.
        if (account.empty() && !isGiteaLike(platform_)) {
            account = *login;
        }
        logger::Debug("Using validated authentication candidate", "platform", platform_, "host", host_, "source",
                      c.source, "account", account, "actual_user", *login);
        accepted = ResolvedCredential{c.secret, account};
        return true;
    };

    // Valid only after consider has returned true: if refused is not set, accepted is dereferenced
    // without a check.
    auto finish = [&]() -> Result<ResolvedCredential> {
        if (refused) {
            return refused;
        }
        return *accepted;
    };

    // A stored token goes first. It is strict only if an account is selected; a default token
    // without a name may belong to any login.
    if (!configuredToken.empty() && consider({configuredToken, selected, "config", !selected.empty()})) {
        return finish();
    }
    std::string withheld;
    if (!bitbucketAllowed) {
        withheld = bitbucketVariable;
        logger::Debug("Environment token withheld from a host not configured for its forge", "host", host_, "platform",
                      platform_, "variable", withheld);
    }
    // Sources asked for the selected account by name come before the other stored accounts, so the
    // wanted identity is preferred while any source still offers it.
    if (!selected.empty() && bitbucketAllowed) {
        auto native = deps_.nativeAuth.resolve(platform_, host_, selected);
        if (!native) {
            logger::Debug("Selected-account native authentication candidate unavailable", "platform", platform_,
                          "account", selected, "error", native.error());
        } else if (consider({native->token, native->account, "native-selected", true})) {
            return finish();
        }
        auto git = resolveGitCredentialCandidate(ctx_, platform_, host_, selected, deps_);
        if (consider({git.secret, git.account, "git-selected", true})) {
            return finish();
        }
    }
    if (auth_) {
        // A named account is never exchanged for another stored one; the remaining sources count
        // only when the forge says they are the named account's.
        for (const auto& user : onlySelected ? std::vector<std::string>{} : auth_->ListUsersForHost(host_)) {
            if (user.empty() || equalFold(user, selected)) {
                continue;
            }
            auto tok = auth_->GetTokenForUser(host_, user);
            if (tok && !tok->empty() && consider({Secret(std::move(*tok)), user, "config-fallback-user", false})) {
                return finish();
            }
        }
        // The default entry, unless it names another account than the one the user named.
        const auto entries = auth_->ListHosts();
        const auto entry = entries.find(host_);
        // With alice named and a default entry whose User is bob, the entry is skipped without
        // asking the forge. An entry without a User is still tried, and consider then decides
        // whether it fits.
        const bool othersEntry = onlySelected && entry != entries.end() && !entry->second.User.empty() &&
                                 !equalFold(entry->second.User, selected);
        if (auto tok = auth_->GetToken(host_); tok && !tok->empty() && !othersEntry) {
            if (consider({Secret(std::move(*tok)), std::string(), "config-default", false})) {
                return finish();
            }
        }
    }
    if (Secret env = deps_.resolveEnvironmentToken(platform_); !env.empty()) {
        // A withheld token does not end the search. Its variable name is kept so that
        // connectPlatform can explain the omission if nothing else works.
        if (!environmentTokenAllowed()) {
            withheld = environmentTokenVariable(platform_);
            logger::Debug("Environment token withheld from a host not configured for its forge", "host", host_,
                          "platform", platform_, "variable", withheld);
        } else if (consider({env, std::string(), "environment", false})) {
            return finish();
        }
    }
    // Asks again with no account, for a CLI login under another name. A credential already tried
    // under the same account is dropped by consider, so repeating a source costs a lookup but no
    // second validation.
    if (bitbucketAllowed) {
        auto native = deps_.nativeAuth.resolve(platform_, host_, "");
        if (!native) {
            logger::Debug("Native authentication candidate unavailable", "platform", platform_, "error",
                          native.error());
        } else if (consider({native->token, native->account, "native", false})) {
            return finish();
        }
    }
    auto git = resolveGitCredentialCandidate(ctx_, platform_, host_, "", deps_);
    if (consider({git.secret, git.account, "git", false})) {
        return finish();
    }
    // One unanswered check outweighs refusals: if the stored token gets a 401 and the environment
    // token times out, the result is "cannot reach", since the second token may well be good.
    if (unanswered) {
        // The forge was not asked properly: saying "not authenticated" would send the user to
        // log in again for a network or server fault.
        if (As<http::RequestError>(unanswered) != nullptr) {
            return Wrapf("cannot reach %s: %w", host_, unanswered);
        }
        return Wrapf("cannot check the credentials for %s: %w", host_, unanswered);
    }
    return ResolvedCredential{Secret(), selected, std::move(rejected), std::move(withheld)};
}

// Leaves the App with an adapter on success. Each failure returns before SetAdapter, though host_
// has then been normalised and auth_ may have been loaded.
Error App::connectPlatform(std::string targetAccount) {
    host_ = deps_.normalizeHost(host_);
    // Must be taken before a repository pin or stored login fills in targetAccount. Those are
    // preferences that may fall back to another account; an account named by the caller may not.
    const bool accountNamed = !targetAccount.empty();  // --account: that account or none
    logger::Debug("Starting platform connection", "target_user", targetAccount);

    // Kept, not returned, because the environment, the forge CLI or Git may still supply a
    // credential. It is reported only if the search finds nothing.
    Error authLoadError;
    if (!auth_) {
        logger::Debug("No auth configuration loaded, attempting lazy auth load");
        auto loaded = deps_.loadAuth();
        if (!loaded) {
            logger::Debug("Lazy auth load failed", "error", loaded.error());
            authLoadError = loaded.error();
        } else {
            auth_ = std::make_shared<config::AuthConfig>(std::move(*loaded));
        }
    }

    // An explicit account wins over the repository's pin, and the pin wins over the active
    // account, because resolveConfiguredToken then looks up the pinned name alone.
    if (targetAccount.empty() && !detectedRepo_.empty() && auth_) {
        logger::Debug("Looking for repo-specific auth", "repo", detectedRepo_);
        if (auto pin = auth_->GetRepoAuth(detectedRepo_)) {
            logger::Debug("Found repo-specific auth user", "repo", detectedRepo_, "user", pin->User);
            targetAccount = pin->User;
        }
    }

    Secret configured;
    if (auth_) {
        logger::Debug("Resolving configured token");
        auto res = resolveConfiguredToken(targetAccount);
        if (!res) {
            // targetAccount and configured both stay empty here, so the search validates the
            // stored users in list order and takes the first that works.
            if (isConfigAmbiguityError(res.error())) {
                logger::Debug("Continuing past configured-account ambiguity to validated fallback", "error",
                              res.error());
            } else {
                logger::Debug("Failed to resolve configured token", "error", res.error());
                return res.error();
            }
        } else {
            logger::Debug("Resolved configured token", "user", res->account, "has_token", !res->secret.empty());
            configured = res->secret;
            // May replace an empty target with the active or sole stored account, which then
            // becomes the preferred one in the search.
            targetAccount = res->account;
        }
    }

    logger::Debug("Resolving validated authentication candidate");
    auto cred = resolveValidatedCredential(targetAccount, configured, accountNamed);
    if (!cred) {
        logger::Debug("Failed to resolve validated authentication candidate", "error", cred.error());
        return cred.error();
    }
    if (cred->secret.empty()) {
        logger::Debug("No authentication token found", "host", host_);
        // An unreadable store takes precedence over the "not authenticated" text, since logging in
        // again would not address that cause.
        if (authLoadError) {
            return Wrapf("the auth store cannot be read: %w", authLoadError);
        }
        std::vector<std::string> stored = auth_ ? auth_->ListUsersForHost(host_) : std::vector<std::string>{};
        const bool named = std::any_of(stored.begin(), stored.end(), [&](const std::string& u) {
            return equalFold(u, targetAccount);
        });
        // Limited to a name that is not stored and for which no token was refused. If a token was
        // refused, the message below tells the user more than a list of accounts.
        if (accountNamed && cred->rejected.empty() && !named) {
            return Errorf("no account %q for %s; accounts: %s", targetAccount, host_,
                          stored.empty() ? std::string("none stored") : joinNames(stored));
        }
        std::string text = Sprintf("not authenticated with %s", host_);
        if (!cred->rejected.empty()) {
            std::string sources;
            for (const auto& r : cred->rejected) {
                // Joins the refused sources with commas, for example "the auth store (alice),
                // Git's credential helper".
                sources += (sources.empty() ? "" : ", ") + r;
            }
            text += Sprintf(" (the forge rejected the token from %s)", sources);
        }
        text += Sprintf(". Use 'zil auth login --host %s' or ensure your git credentials are set up", host_);
        if (!cred->withheldVariable.empty()) {
            text += Sprintf(
                ". %s is not sent to %s: environment tokens go only to the forge's public host and to "
                "hosts configured for it (a platforms entry in config.yaml, a stored login",
                cred->withheldVariable, host_);
            // Ends the parenthesis opened in the text above with the variable that can configure a
            // host for this forge, so each branch has to finish with a closing bracket.
            text += platform_ == models::PlatformGitHub      ? ", GH_HOST)"
                    : platform_ == models::PlatformGitLab    ? ", GITLAB_HOST)"
                    : platform_ == models::PlatformBitbucket ? ", a BITBUCKET_TOKEN_HOST_ variable naming it)"
                                                             : ")";
        }
        return NewError(text);
    }

    logger::Debug("Creating platform adapter", "host", host_, "platform", platform_);
    std::string apiBase = deps_.resolveAPIBaseURL(&cfg_, platform_, host_);
    // A factory set in deps_ replaces the hybrid adapter entirely, and the native CLI setting is
    // then not consulted.
    auto created =
        deps_.newPlatformAdapter
            ? deps_.newPlatformAdapter(platform_, host_, apiBase, cred->secret, cred->account)
            : adapter::NewHybridAdapter(platform_, host_, apiBase, cred->secret, cred->account, NativeCLIEnabled(cfg_));
    // Covers both an error and a successful result holding a null adapter, so SetAdapter below
    // receives a usable pointer.
    if (!created || !*created) {
        Error cause = created ? NewError("no adapter returned") : created.error();
        logger::Debug("Failed to create platform adapter", "error", cause);
        return Wrapf("failed to create adapter for %s (%s): %w", host_, platform_, cause);
    }
    logger::Debug("Platform adapter created successfully");
    SetAdapter(std::move(*created));
    logger::Debug("Platform connection completed successfully", "host", host_, "platform", platform_);
    return {};
}

}  // namespace zil::app
