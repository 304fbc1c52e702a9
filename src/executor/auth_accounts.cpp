/*
 * Manages the accounts of the file-based auth store and finds further ones in the forge CLIs,
 * environment variables and Git's credential storage. Logout and switch change the store inside an
 * UpdateAuth callback, whose return value decides between saving, keeping and failing, and turn to
 * Git's credentials only afterwards. Status and listing load the store, build their records in the
 * calling thread, and then check the tokens through a bounded set of threads, each task writing to
 * its own record. The collaborators in AccountDeps can replace the probe, the platform lookup and
 * the remote listing.
 */
#include "executor/auth_accounts.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "adapter/factory.hpp"
#include "app/app.hpp"
#include "config/auth_file.hpp"
#include "config/auth_store.hpp"
#include "config/bitbucket_env.hpp"
#include "config/config.hpp"
#include "config/credential_helper.hpp"
#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "config/tea.hpp"
#include "config/validate.hpp"
#include "errors/zil_error.hpp"
#include "executor/auth_login.hpp"
#include "gitcred/approve.hpp"
#include "logger/logger.hpp"
#include "models/forge.hpp"
#include "util/context.hpp"
#include "util/format.hpp"
#include "util/http.hpp"

namespace zil::executor {

namespace {

// Limits a single gh run or a single token check. Each gets a fresh deadline, so an operation with
// many accounts may take longer in total.
constexpr auto kProbeTimeout = std::chrono::seconds(10);
constexpr auto kGitFillTimeout = std::chrono::seconds(5);
// The user listed for a gh host whose status names nobody.
constexpr std::string_view kGHPlaceholderUser = "github-user";

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        // The detour through unsigned char is needed because std::tolower has undefined behaviour
        // for negative values, which a plain char above 127 can have.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string hostOfKey(std::string_view key) {
    auto at = key.find('@');
    return std::string(at == std::string_view::npos ? key : key.substr(at + 1));
}

// The user of an entry: its own User, else the part of a "user@host" key before "@".
std::string userOfEntry(std::string_view key, const config::HostAuth& entry) {
    if (!entry.User.empty()) {
        return entry.User;
    }
    auto at = key.find('@');
    return at == std::string_view::npos ? std::string() : std::string(key.substr(0, at));
}

// The logger is used only when the caller supplied no warning stream, so a warning appears in one
// place.
void warn(const GitAuthDeps& deps, std::string_view msg, const Error& err) {
    if (deps.warnings) {
        *deps.warnings << msg << ": " << err.text() << "\n";
    } else {
        logger::Warn(msg, "error", err.text());
    }
}

Error probe(const AccountDeps& deps, const std::string& host, const std::string& user, const Secret& token,
            const std::string& platform) {
    if (deps.probe) {
        return deps.probe(host, user, token, platform);
    }
    return ProbeAccountAuthorization(host, user, token, platform, deps.git);
}

// An unset variable and an empty one look the same to callers, and both count as absent.
std::string envValue(const AccountDeps& deps, const std::string& name) {
    auto v = config::discoveryGetenv(deps.git.discovery, name);
    return v ? *v : std::string();
}

// The routing rules reading the CLIs' hosts through the same discovery collaborators.
config::PlatformRoutingDeps routingDeps(const AccountDeps& deps) {
    const auto& d = deps.git.discovery;
    config::PlatformRoutingDeps r;
    // The lambdas refer to the discovery collaborators inside deps, so the returned value must not
    // outlive deps.
    r.ghHosts = [&d] { return config::GetGHHosts(d); };
    r.glabHosts = [&d] { return config::GetGlabHosts(d); };
    r.bitbucketHostsFromEnv = [&d] { return config::GetBitbucketHostsFromEnv(d); };
    r.teaHosts = [&d] { return config::GetTeaHosts(d); };
    return r;
}

// The deterministic platform of a host (no network), the store's recorded kind winning.
std::string deterministicPlatform(const config::AuthConfig& store, const config::Config& cfg, const std::string& host,
                                  const AccountDeps& deps) {
    if (auto recorded = store.GetPlatformForHost(host); recorded && !recorded->empty()) {
        return *recorded;
    }
    config::StoredPlatformLookup lookup = [&store](const std::string& h) { return store.GetPlatformForHost(h); };
    return config::ResolvePlatformForHostDeterministic(lookup, &cfg, host, routingDeps(deps));
}

// The first source to name a user on a host keeps the entry: when the store already lists "bob", a
// "bob" reported by gh adds nothing and the Source stays as it was. The account that opens an
// empty list becomes the active one.
void addAccount(DetectedAccounts& table, const std::string& host, AuthAccountInfo account) {
    auto& list = table[host];
    for (const auto& a : list) {
        if (a.User == account.User) {
            return;
        }
    }
    if (list.empty()) {
        account.Active = true;
    }
    list.push_back(std::move(account));
}

// The comparison is exact, so the filter has to be normalised beforehand, as
// ExecuteListAccountsWithoutKeyring does. An empty filter admits every host.
bool hostAllowed(std::string_view hostFilter, std::string_view host) {
    return hostFilter.empty() || host == hostFilter;
}

// Every user `gh auth status` reports as logged in to host ("... account <user> (...)", or the
// older "... as <user> (...)").
std::vector<std::string> ghStatusUsers(std::string_view output) {
    std::vector<std::string> users;
    size_t pos = 0;
    while (pos < output.size()) {
        auto nl = output.find('\n', pos);
        auto line =
            config::trimSpace(output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? output.size() : nl + 1;
        if (line.find("Logged in to") == std::string_view::npos) {
            continue;
        }
        // The skip values are the lengths of the two markers, 9 for " account " and 4 for " as ".
        // From "Logged in to github.com account bob (keyring)" the rest is "bob (keyring)", and
        // the cut at the first space leaves "bob".
        size_t at = line.find(" account ");
        size_t skip = 9;
        if (at == std::string_view::npos) {
            at = line.find(" as ");
            skip = 4;
        }
        if (at == std::string_view::npos) {
            continue;
        }
        auto rest = config::trimSpace(line.substr(at + skip));
        if (auto paren = rest.find(' '); paren != std::string_view::npos) {
            rest = rest.substr(0, paren);
        }
        // gh leaves the name out ("as (path)") when it could not ask the forge for it.
        if (!rest.empty() && !rest.starts_with('(') && std::find(users.begin(), users.end(), rest) == users.end()) {
            users.emplace_back(rest);
        }
    }
    return users;
}

// gh runs without the token variables: gh would report them as its own account, and they are
// listed under their own names.
const std::vector<std::string> kGHWithoutTokenVariables = {
    "GH_TOKEN=", "GITHUB_TOKEN=", "GH_ENTERPRISE_TOKEN=", "GITHUB_ENTERPRISE_TOKEN="};

// With combined output a non-zero exit is not an error, because `gh auth status` can fail for one
// account and still print the names of others. A token request keeps the strict check, so that a
// failed run's output is never taken for a token.
Result<std::string> runGH(const AccountDeps& deps, std::vector<std::string> argv, bool combined) {
    ProcessOptions opts{.argv = std::move(argv), .extraEnv = kGHWithoutTokenVariables, .combineOutput = combined};
    auto r = config::discoveryRun(deps.git.discovery, Context::Background().WithTimeout(kProbeTimeout), opts);
    if (!r) {
        return r.error();
    }
    if (!combined && r->exitCode != 0) {
        return Errorf("exit status %d", r->exitCode);
    }
    return r->out;
}

// gh's token for exactly this host (and user when gh can tell users apart).
Result<std::string> ghToken(const AccountDeps& deps, const std::string& host, const std::string& user) {
    std::vector<std::string> argv = {"gh", "auth", "token", "--hostname", host};
    // The named request comes first, and a gh that does not know --user or this user falls through
    // to the plain one. That may return a different account's token, which
    // ProbeAccountAuthorization notices by comparing the owner's name. The placeholder is no real
    // login and is therefore not passed to gh.
    if (!user.empty() && user != kGHPlaceholderUser) {
        auto withUser = argv;
        withUser.insert(withUser.end(), {"--user", user});
        if (auto out = runGH(deps, withUser, false)) {
            return std::string(config::trimSpace(*out));
        }
    }
    auto out = runGH(deps, argv, false);
    if (!out) {
        return Wrapf("failed to get token from gh CLI: %w", out.error());
    }
    return std::string(config::trimSpace(*out));
}

// A failed listing, for example outside a repository, simply yields no hosts. Names are normalised
// before the duplicate check, so two remotes on one host count once.
std::vector<std::string> remoteHosts(const AccountDeps& deps) {
    auto remotes = deps.parseRemotes ? deps.parseRemotes()
                                     : detect::ParseRemotesWithTimeout(std::chrono::seconds(30), deps.git.discovery);
    std::vector<std::string> hosts;
    if (!remotes) {
        return hosts;
    }
    for (const auto& r : *remotes) {
        std::string h = config::NormalizeHost(r.Host);
        if (!h.empty() && std::find(hosts.begin(), hosts.end(), h) == hosts.end()) {
            hosts.push_back(h);
        }
    }
    return hosts;
}

// An empty user leaves the choice of credential to Git.
Result<std::string> gitFillPassword(const AccountDeps& deps, const std::string& host, const std::string& user) {
    auto cred =
        gitcred::Fill(Context::Background().WithTimeout(kGitFillTimeout), host, "https", user, gitClientDeps(deps.git));
    if (!cred) {
        return cred.error();
    }
    return cred->Password.reveal();
}

}  // namespace

// Tells "no answer could be had" apart from "the forge refused the token", so that a network
// outage is not reported as a bad login. Typed errors are examined first and the text last; a null
// error is not unreachable.
bool IsProbeUnreachable(const Error& err) {
    if (!err) {
        return false;
    }
    if (Is<DeadlineExceededError>(err)) {
        return true;
    }
    if (auto* req = As<http::RequestError>(err); req && req->Timeout()) {
        return true;
    }
    if (auto* net = As<http::NetError>(err)) {
        if (net->kind() == http::NetError::Kind::DNS || net->Timeout()) {
            return true;
        }
        switch (net->sysErrno()) {
            case ECONNREFUSED:
            case ENETUNREACH:
            case EHOSTUNREACH:
            // A local packet filter can make a connect fail with this code on Linux, in which case
            // the forge was never asked.
            case EPERM:
                return true;
            default:
                break;
        }
    }
    // Errors that lost their type on the way are recognised by their wording. The text is lowered
    // first, so the needles must be written in lower case: "dial tcp: Connection refused" matches
    // "connection refused".
    const std::string text = lower(err.text());
    for (const char* needle : {"lookup ", "no such host", "network is unreachable", "connection refused",
                               "operation not permitted", "i/o timeout"}) {
        if (text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Asks the forge who the token belongs to and returns the login name. A blank token and a platform
// missing from the forge registry are refused before an adapter is built, so neither leads to a
// request.
Result<std::string> TokenOwner(std::string_view hostIn, const Secret& token, std::string_view platform,
                               const GitAuthDeps& deps) {
    std::string host = config::NormalizeHost(hostIn);
    if (config::trimSpace(token.reveal()).empty()) {
        return NewError("missing token");
    }
    if (models::FindForge(platform) == nullptr) {
        return Errorf("unknown platform for %s", host);
    }
    const Context ctx = Context::Background().WithTimeout(kProbeTimeout);
    auto cfg = config::LoadSafe(deps.auth.dirs);
    auto adapter = adapter::NewAdapter(platform, host, config::ResolveAPIBaseURL(&cfg, platform, host), token);
    if (!adapter) {
        return adapter.error();
    }
    auto me = (*adapter)->User().Me(ctx);
    if (!me) {
        return me.error();
    }
    return me->Login;
}

// Succeeds when the forge accepts the token and the owner's name does not contradict expectedUser.
// An empty expectedUser asks only whether the token works.
Error ProbeAccountAuthorization(std::string_view hostIn, std::string_view expectedUser, const Secret& token,
                                std::string_view platform, const GitAuthDeps& deps) {
    auto owner = TokenOwner(hostIn, token, platform, deps);
    if (!owner) {
        return owner.error();
    }
    // The name reported for Bitbucket is left out of the comparison, so there the check rests on
    // the token being accepted. For the other platforms letter case is ignored: "Bob" satisfies an
    // expected "bob".
    const std::string reported = platform == "bitbucket" ? std::string() : *owner;
    if (!expectedUser.empty() && !reported.empty() && lower(reported) != lower(expectedUser)) {
        return Errorf("authorized as %s, not %s", reported, expectedUser);
    }
    return {};
}

// Calls fn once for each index below count, with at most limit calls running at a time. Ten jobs
// with a limit of 4 start up to 4 threads that draw indexes from a shared counter; a limit of 0 or
// 1 runs them in order in the calling thread. fn must not throw, because an exception leaving a
// thread's function ends the program.
void RunBounded(size_t count, size_t limit, const std::function<void(size_t)>& fn) {
    if (limit <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            fn(i);
        }
        return;
    }
    std::mutex mu;
    size_t next = 0;
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                // The lock covers only the taking of an index. Holding it during fn would make the
                // jobs run one after another.
                std::lock_guard lock(mu);
                if (next >= count) {
                    return;
                }
                i = next++;
            }
            fn(i);
        }
    };
    std::vector<std::thread> threads;
    const size_t n = std::min(count, limit);
    for (size_t t = 0; t < n; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones running (or this one) take the rest
        }
    }
    if (threads.empty()) {
        worker();
    }
    // The workers use mu, next and fn by reference, so all of them must finish before this
    // function returns. Joining also makes their results visible to the caller.
    for (auto& t : threads) {
        t.join();
    }
}

// An injected platformOfHost replaces the built-in lookup completely; its answer is final, even
// when it is the unknown kind.
std::string accountPlatformOfHost(const config::AuthConfig& store, const std::string& host, const AccountDeps& deps) {
    if (deps.platformOfHost) {
        return deps.platformOfHost(store, host);
    }
    return platformForExternalSources(store, host, deps.git);
}

// ---- logout ----

std::vector<std::string> resolveHostsForPlatform(const config::AuthConfig& store, std::string_view platform,
                                                 const AccountDeps& deps) {
    std::vector<std::string> hosts;
    const std::string defaultHost = DefaultHostFor(platform);
    for (const auto& [key, entry] : store.ListHosts()) {
        std::string host = hostOfKey(key);
        // Only accepted hosts are skipped here. A host turned down because of one entry is looked
        // at again when another entry names it, since that entry may carry a recorded platform.
        if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) {
            continue;
        }
        std::string p = accountPlatformOfHost(store, host, deps);
        // The looked-up kind comes first and the entry's own record fills in when that is unknown.
        // If neither says anything, the host counts only when it is the platform's default host.
        if (p == config::kPlatformUnknown && !entry.Platform.empty()) {
            p = entry.Platform;
        }
        if (p == platform || (p == config::kPlatformUnknown && entry.Platform.empty() && host == defaultHost)) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

namespace {

// The hosts and accounts a logout removes from store (see ExecuteLogoutWithoutKeyring).
Result<LogoutResult> planLogout(const config::AuthConfig& store, const std::string& host, std::string_view platform,
                                bool all, std::string_view account, const AccountDeps& deps) {
    // The hosts come from one of three choices: all of the store, the given host, or the single
    // host that belongs to the platform. The accounts are then picked from the entries on those
    // hosts. The store is const here, so planning changes nothing.
    LogoutResult plan;
    const auto entries = store.ListHosts();
    if (all) {
        for (const auto& [key, entry] : entries) {
            if (std::string h = hostOfKey(key);
                std::find(plan.Hosts.begin(), plan.Hosts.end(), h) == plan.Hosts.end()) {
                plan.Hosts.push_back(h);
            }
        }
        if (plan.Hosts.empty()) {
            return NewError("not logged in to any host");
        }
    } else if (!host.empty()) {
        plan.Hosts.push_back(host);
    } else {
        if (platform.empty()) {
            return errors::ErrRequired("platform");
        }
        auto hosts = resolveHostsForPlatform(store, platform, deps);
        if (hosts.size() > 1) {
            std::string joined;
            for (const auto& h : hosts) {
                joined += (joined.empty() ? "" : ", ") + h;
            }
            return Errorf("multiple hosts are configured for %s. Use --host to choose one: %s", platform, joined);
        }
        // With no matching host the default one is assumed, and the lookup below reports "not
        // logged in to" it when the store has no entry there.
        plan.Hosts.push_back(hosts.empty() ? DefaultHostFor(platform) : hosts[0]);
    }
    std::vector<std::string> usersOfHost;
    for (const auto& [key, entry] : entries) {
        const std::string h = hostOfKey(key);
        if (std::find(plan.Hosts.begin(), plan.Hosts.end(), h) == plan.Hosts.end()) {
            continue;
        }
        const std::string user = userOfEntry(key, entry);
        // Users are noted before the account filter applies. That separates a host without entries
        // from one that merely lacks the requested account, and lets the second message list what
        // is there, such as "bob, (no user name)".
        usersOfHost.push_back(user);
        // The keys "host" and "bob@host" may both describe bob, so the pair is added only once.
        if ((account.empty() || user == account) &&
            std::find(plan.Accounts.begin(), plan.Accounts.end(), std::pair{h, user}) == plan.Accounts.end()) {
            plan.Accounts.emplace_back(h, user);
        }
    }
    if (usersOfHost.empty()) {
        return Errorf("not logged in to %s", plan.Hosts.front());
    }
    if (plan.Accounts.empty()) {
        std::string names;
        for (const auto& u : usersOfHost) {
            names += (names.empty() ? "" : ", ") + (u.empty() ? std::string("(no user name)") : u);
        }
        return Errorf("no account %q for %s; accounts: %s", account, plan.Hosts.front(), names);
    }
    return plan;
}

}  // namespace

Result<LogoutResult> PlanLogoutWithoutKeyring(std::string_view hostIn, std::string_view platform, bool all,
                                              const AccountDeps& deps, std::string_view account) {
    // The outcome of the planning, including its error, travels in this variable, while the
    // callback itself answers Keep. The Error from UpdateAuth therefore reports only trouble with
    // the store.
    Result<LogoutResult> plan = LogoutResult{};
    Error read = config::UpdateAuth(
        config::StorageScope::WithoutKeyring,
        [&](config::AuthConfig& store) -> Result<config::AuthChange> {
            plan = planLogout(store, config::NormalizeHost(hostIn), platform, all, all ? "" : account, deps);
            return config::AuthChange::Keep;
        },
        deps.git.auth);
    if (read) {
        return read;
    }
    return plan;
}

Result<LogoutResult> ExecuteLogoutWithoutKeyring(std::string_view hostIn, std::string_view platform, bool all,
                                                 const AccountDeps& deps, std::string_view accountIn) {
    const std::string host = config::NormalizeHost(hostIn);
    // With all set, an account name is ignored and every account is removed.
    const std::string account(all ? std::string_view() : accountIn);
    LogoutResult result;
    Error updated = config::UpdateAuth(
        config::StorageScope::WithoutKeyring,
        [&](config::AuthConfig& store) -> Result<config::AuthChange> {
            auto plan = planLogout(store, host, platform, all, account, deps);
            if (!plan) {
                return plan.error();
            }
            // The plan is made from the same store the removal works on, so the returned list
            // matches what is removed. If UpdateAuth fails, the result is dropped and Git's
            // credentials are not touched.
            result = std::move(*plan);
            // An account can be given only without all, and the two remaining ways of planning
            // yield exactly one host, so the first host is the right one.
            if (!account.empty()) {
                store.RemoveAccount(result.Hosts.front(), account);
            } else {
                for (const auto& h : result.Hosts) {
                    store.RemoveHost(h);
                }
            }
            return config::AuthChange::Save;
        },
        deps.git.auth);
    if (updated) {
        return updated;
    }
    // The login handed the token to Git's credential storage as well; take it back from there
    // (after the store's lock is released: Git may call back into zil's helper).
    for (const auto& [h, user] : result.Accounts) {
        // Without a user name, Git could not tell this account's credential from others on the
        // host, so nothing is erased.
        if (user.empty()) {
            continue;
        }
        if (Error e = gitcred::Reject(Context::Background().WithTimeout(kGitFillTimeout), h, "https", user,
                                      gitClientDeps(deps.git))) {
            // The logout is already saved at this point, so a failed erase is a warning and the
            // loop goes on. GitErased ends up naming just the accounts whose erase succeeded.
            warn(deps.git, "git credential erase failed", e);
            continue;
        }
        result.GitErased.emplace_back(h, user);
    }
    return result;
}

// ---- switch ----

Error ExecuteSwitchAccountWithoutKeyring(std::string_view hostIn, std::string_view userIn, std::string_view repoKey,
                                         const AccountDeps& deps) {
    const std::string host = config::NormalizeHost(hostIn);
    const std::string user(userIn);
    // The empty platform and token are not checked by this call; only the host and the user are.
    if (Error e = config::ValidateAuthConfig(host, "", user, "")) {
        return Wrapf("failed to validate auth config: %w", e);
    }
    // Declared outside the callback because the Git sync after the update needs the token that was
    // checked.
    Secret token;
    // The account is checked against the forge while the lock is held, so that what is saved is
    // what was checked.
    Error updated = config::UpdateAuth(
        config::StorageScope::WithoutKeyring,
        [&](config::AuthConfig& store) -> Result<config::AuthChange> {
            // Looks for a token outside the store when called, and turns a failure into an empty
            // string, so callers test one condition for "nothing found".
            auto externalToken = [&]() -> std::string {
                auto t = externalTokenFor(accountPlatformOfHost(store, host, deps), host, user, deps.git, &store);
                return t ? *t : std::string();
            };
            // A recorded kind wins unless it is empty or unknown; otherwise the kind is worked out
            // from the external sources.
            auto probePlatform = [&] {
                auto recorded = store.GetPlatformForHost(host);
                return recorded && !recorded->empty() && *recorded != config::kPlatformUnknown
                           ? *recorded
                           : accountPlatformOfHost(store, host, deps);
            };
            auto checkAuthorized = [&](const Secret& t) -> Error {
                if (Error e = probe(deps, host, user, t, probePlatform())) {
                    return Errorf("account %q on %s is not authorized: %w", user, host, e);
                }
                return {};
            };
            // With a repository key the account is pinned to that repository and the host's active
            // account is not switched. The branch returns on its own, so the code below handles
            // only the switch for a whole host.
            if (!repoKey.empty()) {
                auto slash = repoKey.find('/');
                // Exactly one slash is required: "owner/app" passes, while "app" and
                // "group/sub/app" are refused.
                if (slash == std::string_view::npos || repoKey.find('/', slash + 1) != std::string_view::npos) {
                    return Errorf("invalid repo format, expected owner/repo, got: %s", repoKey);
                }
                if (Error e = config::ValidateRepoInfo(repoKey.substr(0, slash), repoKey.substr(slash + 1), host, "")) {
                    return Wrapf("failed to validate repo: %w", e);
                }
                // A stored token is preferred, and the external sources are asked only when the
                // store has none for this user.
                if (auto stored = store.GetTokenForUser(host, user); stored && !stored->empty()) {
                    token = Secret(std::move(*stored));
                } else {
                    token = Secret(externalToken());
                }
                if (token.empty()) {
                    return errors::ErrNotConfigured(user, host);
                }
                if (Error e = checkAuthorized(token)) {
                    return e;
                }
                store.SetRepoAuth(repoKey, host, user, config::kAuthTypeZilFile);
                return config::AuthChange::Save;
            }
            // A user the store does not know may still be logged in through another tool. That
            // token is then stored and the switch tried again; when there is none, the first error
            // is returned, as it describes the real obstacle.
            if (Error first = store.SetActiveAccount(host, user)) {
                Secret external(externalToken());
                if (external.empty()) {
                    return first;
                }
                store.SetToken(host, external.reveal(), user, probePlatform());
                if (Error e = store.SetActiveAccount(host, user)) {
                    return e;
                }
            }
            // The token is read back after the switch, because an account can be selectable and
            // still have no token. The check below thus works on what the store holds, including a
            // token imported just above.
            auto stored = store.GetTokenForUser(host, user);
            if (!stored || stored->empty()) {
                return errors::ErrNotConfigured(user, host);
            }
            token = Secret(std::move(*stored));
            if (Error e = checkAuthorized(token)) {
                return e;
            }
            // Reached only after the forge check has passed.
            return config::AuthChange::Save;
        },
        deps.git.auth);
    if (updated) {
        return updated;
    }
    // The switch itself is done and saved; Git not following is only worth a warning.
    if (Error e = syncGitCredential(host, user, token, !repoKey.empty(), deps.git)) {
        // Covers both kinds of switch, since a pin is followed by the same Git sync.
        warn(deps.git, "git credential sync failed", e);
    }
    return {};
}

// ---- status ----

Result<AuthStatusResult> ExecuteAuthStatusWithoutKeyring(const AccountDeps& deps) {
    AuthStatusResult result;
    // The helper is listed first, ahead of the stored accounts. It gets no job and is therefore
    // not probed.
    if (auto helper = config::DetectCredentialHelper(deps.git.discovery); helper && helper->SupportsTokens) {
        AuthStatusEntry e;
        e.Host = "credential-helper";
        e.Auth.Protocol = "https";
        e.Source = std::string(config::CredentialHelperTypeName(helper->Type));
        e.IsCredentialHelper = true;
        result.Entries.push_back(std::move(e));
    }
    auto store = config::LoadAuthWithoutKeyring(deps.git.auth);
    if (!store) {
        return Wrapf("failed to load auth config: %w", store.error());
    }
    const auto pins = store->ListRepoToAuth();
    // A job holds an index and not a pointer because Entries may reallocate while it grows. The
    // platform is settled before the threads start, which keeps the store lookups in the calling
    // thread.
    struct Job {
        size_t index;
        std::string platform;
    };
    std::vector<Job> jobs;
    for (const auto& [key, entry] : store->ListHosts()) {
        AuthStatusEntry e;
        e.Host = hostOfKey(key);
        e.Key = key;
        e.Auth = entry;
        e.Source = entry.Source.empty() ? std::string(config::kAuthTypeZilFile) : entry.Source;
        // The first matching pin is shown and the search stops, so an account pinned to several
        // repositories displays one of them.
        for (const auto& [repo, pin] : pins) {
            if (pin.Host == e.Host && pin.User == entry.User) {
                e.Repo = repo;
                break;
            }
        }
        // The test for an empty user matters: a host without an active account yields "", which
        // would otherwise equal the user of an entry that names none.
        e.IsActive = !entry.User.empty() && store->GetActiveAccount(e.Host).value_or("") == entry.User;
        std::string platform = entry.Platform;
        if (platform.empty() || platform == config::kPlatformUnknown) {
            platform = accountPlatformOfHost(*store, e.Host, deps);
        }
        jobs.push_back({result.Entries.size(), platform});
        result.Entries.push_back(std::move(e));
    }
    // Entries no longer grows here and each task writes only to its own element, so no lock is
    // needed.
    RunBounded(jobs.size(), deps.maxConcurrentProbes, [&](size_t j) {
        auto& e = result.Entries[jobs[j].index];
        Error err = probe(deps, e.Host, e.Auth.User, Secret(e.Auth.Token), jobs[j].platform);
        e.Authorized = !err;
        if (err) {
            e.AuthError = err.text();
            // Keeps an unreachable forge distinguishable from a rejected token, as both leave
            // Authorized false.
            e.AuthProbeUnavailable = IsProbeUnreachable(err);
        }
    });
    auto repo = deps.git.detectCurrentRepository ? deps.git.detectCurrentRepository()
                                                 : config::DetectCurrentRepository(deps.git.discovery);
    // A directory without a recognisable repository leaves this part unset, and the status still
    // succeeds.
    if (repo) {
        result.DetectedRepo = DetectedRepoInfo{repo->Owner, repo->Repo, repo->AuthType};
    }
    return result;
}

// ---- discovery ----

std::vector<std::string> candidateHostsForPlatform(std::string_view platform, std::string_view hostFilter,
                                                   const AccountDeps& deps) {
    // The sources are asked in a fixed order and the first mention of a host sets its place in the
    // list. The add lambda trims the name, applies the filter and drops duplicates and empty
    // names, so an unset variable needs no check of its own.
    std::vector<std::string> hosts;
    auto add = [&](std::string_view h) {
        std::string host(config::trimSpace(h));
        if (host.empty() || !hostAllowed(hostFilter, host) ||
            std::find(hosts.begin(), hosts.end(), host) != hosts.end()) {
            return;
        }
        hosts.push_back(host);
    };
    const auto& d = deps.git.discovery;
    // A platform that the registry does not know contributes no public host, but can still gain
    // hosts from the store and the configuration.
    if (const auto* forge = models::FindForge(platform)) {
        add(forge->publicHost);
    }
    // Then the hosts each forge's own program or variables know.
    if (platform == "github") {
        add(envValue(deps, "GH_HOST"));
        for (const auto& h : config::GetGHHosts(d)) {
            add(h);
        }
    } else if (platform == "gitlab") {
        add(envValue(deps, "GL_HOST"));
        add(envValue(deps, "GITLAB_HOST"));
    } else if (models::GiteaCompatible(platform)) {
        // A tea that is missing or fails only leaves its own hosts out.
        if (auto tea = config::GetTeaHosts(d)) {
            for (const auto& h : *tea) {
                add(h);
            }
        }
    } else if (platform == "bitbucket") {
        for (const auto& h : config::GetBitbucketHostsFromEnv(d)) {
            add(h);
        }
    }
    // A store that cannot be loaded just leaves its hosts out; the other sources still count.
    if (auto store = config::LoadAuthWithoutKeyring(deps.git.auth)) {
        for (const auto& [key, entry] : store->ListHosts()) {
            if (entry.Platform == platform) {
                add(hostOfKey(key));
            }
        }
    }
    auto cfg = config::LoadSafe(deps.git.auth.dirs);
    for (const auto& p : cfg.Platforms) {
        if (p.Type == platform) {
            add(p.Host);
        }
    }
    if (platform == "gitlab") {
        for (const auto& h : config::GetGlabHosts(d)) {
            add(h);
        }
    }
    return hosts;
}

void addStoreAccounts(DetectedAccounts& table, const config::AuthConfig& store, std::string_view hostFilter) {
    for (const auto& [key, entry] : store.ListHosts()) {
        std::string host = hostOfKey(key);
        if (!hostAllowed(hostFilter, host)) {
            continue;
        }
        // The user part of the key comes first here, whereas userOfEntry asks the entry's own User
        // first.
        std::string user = key.find('@') == std::string::npos ? entry.User : key.substr(0, key.find('@'));
        auto active = store.GetActiveAccount(host);
        auto& list = table[host];
        if (std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.User == user; })) {
            continue;
        }
        AuthAccountInfo a;
        a.User = user;
        // A recorded active account decides alone. Without one, an entry is active when its name
        // agrees with its own User, which holds for a key that is a bare host.
        a.Active = active ? *active == user : user == entry.User;
        a.Source = entry.Source;
        list.push_back(std::move(a));
    }
}

void detectCLIAccounts(DetectedAccounts& table, std::string_view hostFilter, const AccountDeps& deps) {
    const auto& d = deps.git.discovery;
    for (const auto& host : candidateHostsForPlatform("github", hostFilter, deps)) {
        // The token is asked for first: a host for which gh has none is not listed, so running its
        // status command would be wasted.
        auto token = ghToken(deps, host, "");
        if (!token || token->empty()) {
            continue;
        }
        auto status = runGH(deps, {"gh", "auth", "status", "--hostname", host}, true);
        auto users = status ? ghStatusUsers(*status) : std::vector<std::string>{};
        // A token without a readable name still makes an account. validateDetectedAccounts
        // recognises the placeholder and checks that token without expecting a particular user.
        if (users.empty()) {
            users.emplace_back(kGHPlaceholderUser);
        }
        for (const auto& u : users) {
            addAccount(table, host, {.User = u, .Source = "gh CLI"});
        }
    }
    for (const auto& host : candidateHostsForPlatform("gitlab", hostFilter, deps)) {
        auto token = config::GetGlabAuthToken(host, d);
        if (!token || token->empty()) {
            continue;
        }
        auto user = config::GetGlabCurrentUser(host, d);
        addAccount(table, host, {.User = user && !user->empty() ? *user : host, .Source = "glab CLI"});
    }
    // One host may be a candidate for several Gitea-compatible kinds. Collecting the distinct
    // hosts first means tea is asked once for each.
    std::vector<std::string> teaHosts;
    for (const auto& forge : models::Forges()) {
        if (!forge.giteaCompatible) {
            continue;
        }
        for (const auto& host : candidateHostsForPlatform(forge.kind, hostFilter, deps)) {
            if (std::find(teaHosts.begin(), teaHosts.end(), host) == teaHosts.end()) {
                teaHosts.push_back(host);
            }
        }
    }
    for (const auto& host : teaHosts) {
        // Only logins made for this host count: without one, tea would offer its default login's
        // token, which belongs to another host.
        auto names = config::GetTeaLoginNames(host, d);
        if (!names) {
            continue;
        }
        for (const auto& n : *names) {
            if (auto token = config::GetTeaAuthTokenForLogin(host, n, d); token && !token->empty()) {
                addAccount(table, host, {.User = n, .Source = "tea CLI"});
            }
        }
    }
    for (const auto& host : candidateHostsForPlatform("bitbucket", hostFilter, deps)) {
        auto token = config::GetBitbucketTokenForHost(host, d);
        if (token && !token->empty()) {
            // The variable's name stands in for the user. The source text has the form
            // detectEnvAccounts uses, so that function finds this entry and adds no second one for
            // the same variable.
            addAccount(table, host, {.User = "BITBUCKET_TOKEN", .Source = "env:BITBUCKET_TOKEN"});
        }
    }
}

void detectEnvAccounts(DetectedAccounts& table, std::string_view hostFilter, const AccountDeps& deps) {
    // Flattened into pairs of variable and forge kind, so a name that serves several forges is
    // tried with the hosts of each.
    std::vector<std::pair<std::string, std::string_view>> vars;
    for (const auto& forge : models::Forges()) {
        for (auto name : forge.tokenVariables) {
            vars.emplace_back(name, forge.kind);
        }
    }
    for (const auto& [name, platform] : vars) {
        if (envValue(deps, name).empty()) {
            continue;
        }
        const std::string source = std::string("env:") + name;
        for (const auto& host : candidateHostsForPlatform(platform, hostFilter, deps)) {
            auto& list = table[host];
            // Compared by source and not by user, because the user shown is just the variable's
            // name. GH_TOKEN, for instance, is listed as user "GH_TOKEN" with source
            // "env:GH_TOKEN".
            if (std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.Source == source; })) {
                continue;
            }
            list.push_back({.User = name, .Active = list.empty(), .Source = source});
        }
    }
}

void detectGitCredentialAccounts(DetectedAccounts& table, std::string_view hostFilter, const AccountDeps& deps) {
    // Git needs a host to look up a credential, so the hosts of the working copy's remotes are the
    // ones asked.
    for (const auto& host : remoteHosts(deps)) {
        if (!hostAllowed(hostFilter, host)) {
            continue;
        }
        auto cred = gitcred::Fill(Context::Background().WithTimeout(kGitFillTimeout), host, "https", "",
                                  gitClientDeps(deps.git));
        if (!cred) {
            continue;
        }
        auto& list = table[host];
        // "token-user" marks a credential without a user name. validateDetectedAccounts turns it
        // back into an empty user when it asks Git again, so both places must use the same text.
        std::string user = cred->Username.empty() ? "token-user" : cred->Username;
        if (std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.User == user; })) {
            continue;
        }
        list.push_back({.User = user, .Active = true, .Source = "git credential"});
    }
}

DetectedAccounts buildDetectedHostAccounts(const config::AuthConfig& store, std::string_view hostFilter,
                                           const AccountDeps& deps) {
    DetectedAccounts table;
    // The store goes first so that its entry stays when a CLI reports the same user on the same
    // host.
    addStoreAccounts(table, store, hostFilter);
    detectCLIAccounts(table, hostFilter, deps);
    return table;
}

DetectedAccounts discoverAllAccounts(const config::AuthConfig& store, std::string_view hostFilter,
                                     const AccountDeps& deps) {
    DetectedAccounts table = buildDetectedHostAccounts(store, hostFilter, deps);
    detectEnvAccounts(table, hostFilter, deps);
    detectGitCredentialAccounts(table, hostFilter, deps);
    // Indexing the table creates a host's list on first access, so lists that stayed empty are
    // removed and each remaining host has at least one account.
    std::erase_if(table, [](const auto& item) { return item.second.empty(); });
    return table;
}

void validateDetectedAccounts(const config::AuthConfig& store, DetectedAccounts& table, const AccountDeps& deps) {
    const auto cfg = config::LoadSafe(deps.git.auth.dirs);
    struct Job {
        std::string host;
        // Points into the table, which must not gain or lose hosts or accounts until the tasks are
        // done. Each task writes only through its own pointer.
        AuthAccountInfo* account;
        std::string platform;
    };
    std::vector<Job> jobs;
    for (auto& [host, accounts] : table) {
        // Worked out once per host, before the threads start, and shared by all accounts of that
        // host.
        const std::string platform = deterministicPlatform(store, cfg, host, deps);
        for (auto& a : accounts) {
            jobs.push_back({host, &a, platform});
        }
    }
    // Tokens are fetched inside the task as well: gh, glab, tea and Git each take their time.
    RunBounded(jobs.size(), deps.maxConcurrentProbes, [&](size_t j) {
        auto& job = jobs[j];
        auto& a = *job.account;
        // The name the forge should confirm. It is cleared below where the listed user is no login
        // name, as with gh's placeholder and the variables; comparing it would reject a working
        // token.
        std::string expected = a.User;
        Result<std::string> token = std::string();
        // The Source text decides where the token is read from, so these strings must match the
        // ones the detecting functions write.
        if (a.Source == "gh CLI") {
            token = ghToken(deps, job.host, a.User);
            if (a.User == kGHPlaceholderUser) {
                expected.clear();
            }
        } else if (a.Source == "glab CLI") {
            token = config::GetGlabAuthToken(job.host, deps.git.discovery);
        } else if (a.Source == "tea CLI") {
            // Each login's own token: the host's default login would stand in for every other one.
            token = config::GetTeaAuthTokenForLogin(job.host, a.User, deps.git.discovery);
        } else if (a.Source.starts_with("env:")) {
            // Cuts off the four characters of "env:", so "env:GH_TOKEN" becomes "GH_TOKEN".
            const std::string name = a.Source.substr(4);
            expected.clear();
            // Same rule as for commands: a variable's token goes only to hosts configured for its forge.
            auto withheld = [&](std::string_view variable) {
                return !app::EnvironmentVariableAllowed(variable, job.platform, job.host, cfg, &store,
                                                        deps.git.discovery);
            };
            if (name == "BITBUCKET_TOKEN") {
                // The token for a Bitbucket host may come from a variable with another name than
                // the one listed. The rule is therefore applied to the variable actually found,
                // and the message names that one.
                auto found = config::bitbucketTokenVariableForHost(job.host, deps.git.discovery);
                if (!found) {
                    token = config::GetBitbucketTokenForHost(job.host, deps.git.discovery);
                } else if (withheld(found->name)) {
                    token = Errorf("%s is only sent to hosts configured as %s", found->name, "bitbucket");
                } else {
                    token = found->value;
                }
            } else if (withheld(name)) {
                // The message names the forge the variable belongs to, or the host's own platform
                // when the variable has none.
                std::string own(app::environmentVariableKind(name));
                token = Errorf("%s is only sent to hosts configured as %s", name, own.empty() ? job.platform : own);
            } else {
                token = envValue(deps, name);
            }
        } else if (a.Source == "git credential") {
            token = gitFillPassword(deps, job.host, a.User == "token-user" ? "" : a.User);
        } else if (a.Source.empty() || a.Source == config::kAuthTypeZilFile) {
            auto stored = store.GetTokenForUser(job.host, a.User);
            token = stored && !stored->empty() ? Result<std::string>(*stored)
                                               : Result<std::string>(NewError("no stored token"));
        } else {
            // A missing token becomes an empty one here instead of an error; the built-in probe
            // then reports it as "missing token".
            token = store.GetTokenForUser(job.host, a.User).value_or("");
        }
        // Failing to get a token is recorded on this account alone, and the other jobs carry on.
        if (!token) {
            a.Authorized = false;
            a.AuthError = token.error().text();
            return;
        }
        Error err = probe(deps, job.host, expected, Secret(std::move(*token)), job.platform);
        a.Authorized = !err;
        // Cleared on success, so a text here goes together with Authorized being false.
        a.AuthError = err ? err.text() : std::string();
    });
}

Result<DetectedAccounts> ExecuteListAccountsWithoutKeyring(std::string_view hostFilter, const AccountDeps& deps) {
    auto store = config::LoadAuthWithoutKeyring(deps.git.auth);
    if (!store) {
        return store.error();
    }
    const std::string filter = config::NormalizeHost(hostFilter);
    DetectedAccounts table = discoverAllAccounts(*store, filter, deps);
    // Accounts that fail the check stay in the table with their AuthError, so the caller sees them
    // too.
    validateDetectedAccounts(*store, table, deps);
    return table;
}

}  // namespace zil::executor
