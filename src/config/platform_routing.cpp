/*
 * Decides which forge kind a host belongs to and which API and upload base to use for it.
 * ResolvePlatformForHost first asks ResolvePlatformForHostDeterministic, whose sources run from
 * the stored kind and the configuration through the CLI and environment host lists to
 * platformFromHostName. Only a host still unknown is looked up among tea's logins, and only if it
 * is found there does InferTeaPlatform get to send a request. These resolvers normalise the host
 * before any lookup, so that URLs and bare names compare alike.
 */
#include "config/platform_routing.hpp"

#include <algorithm>
#include <chrono>

#include "config/bitbucket_env.hpp"
#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "config/tea.hpp"
#include "models/forge.hpp"
#include "util/format.hpp"

namespace zil::config {
namespace {

constexpr size_t kProbeBodyLimit = 8192;
constexpr auto kTeaProbeTimeout = std::chrono::seconds(2);

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

std::string_view trimTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') {
        s.remove_suffix(1);
    }
    return s;
}

// The comparison is exact, case included, and NormalizeHost does not change the case.
bool listed(const std::vector<std::string>& hosts, const std::string& host) {
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

std::vector<std::string> defaultGHHosts() {
    return GetGHHosts();
}
std::vector<std::string> defaultGlabHosts() {
    return GetGlabHosts();
}
std::vector<std::string> defaultBitbucketHostsFromEnv() {
    return GetBitbucketHostsFromEnv();
}
Result<std::vector<std::string>> defaultTeaHosts() {
    return GetTeaHosts();
}

}  // namespace

std::string ResolveAPIBaseURL(const Config* cfg, std::string_view kind, std::string_view host) {
    auto h = NormalizeHost(host);
    if (cfg != nullptr) {
        if (auto platform = cfg->FindPlatformByHost(h); platform && !platform->APIURL.empty()) {
            return std::string(trimTrailingSlashes(platform->APIURL));
        }
    }
    // The kind is looked up only here, so a configured api_url wins even when the kind is unknown.
    if (const auto* forge = models::FindForge(kind)) {
        return models::ForgeAPIBase(*forge, h);
    }
    return {};
}

std::string ResolveGitHubUploadURL(std::string_view apiBase) {
    if (apiBase.empty()) {
        return {};
    }
    auto base = trimTrailingSlashes(apiBase);
    constexpr std::string_view kAPISuffix = "/api/v3";
    if (base.ends_with(kAPISuffix)) {
        return std::string(base.substr(0, base.size() - kAPISuffix.size())) + "/api/uploads";
    }
    if (auto url = parseURL(base); url && !url->Scheme.empty() && !url->Host.empty()) {
        return Sprintf("%s://%s", url->Scheme, url->Host);
    }
    return std::string(base);
}

std::string platformFromHostName(std::string_view host) {
    if (const auto* forge = models::ForgeOfPublicHost(host)) {
        return std::string(forge->kind);
    }
    auto h = lower(host);
    // Among forges with a matching hint the lowest hostHintPriority wins, whatever their order in
    // the registry. On equal values the earlier one stays, because the >= test skips the later.
    const models::ForgeDescriptor* best = nullptr;
    for (const auto& forge : models::Forges()) {
        if (best != nullptr && forge.hostHintPriority >= best->hostHintPriority) {
            continue;
        }
        for (auto hint : forge.hostNameHints) {
            if (contains(h, hint)) {
                best = &forge;
                break;
            }
        }
    }
    return best != nullptr ? std::string(best->kind) : std::string(kPlatformUnknown);
}

std::string ResolvePlatformForHostDeterministic(const StoredPlatformLookup& auth, const Config* cfg,
                                                std::string_view host, const PlatformRoutingDeps& deps) {
    auto h = NormalizeHost(host);
    if (h.empty()) {
        return std::string(kPlatformUnknown);
    }
    if (auth) {
        if (auto stored = auth(h); stored && !stored->empty()) {
            return *stored;
        }
    }
    if (cfg != nullptr) {
        if (auto platform = cfg->FindPlatformByHost(h); platform && !platform->Type.empty()) {
            return platform->Type;
        }
    }
    // Each list is fetched only when the sources before it gave no answer, so a match here spares
    // the later lookups.
    if (listed(deps.ghHosts ? deps.ghHosts() : defaultGHHosts(), h)) {
        return "github";
    }
    if (listed(deps.glabHosts ? deps.glabHosts() : defaultGlabHosts(), h)) {
        return "gitlab";
    }
    if (listed(deps.bitbucketHostsFromEnv ? deps.bitbucketHostsFromEnv() : defaultBitbucketHostsFromEnv(), h)) {
        return "bitbucket";
    }
    return platformFromHostName(h);
}

std::string ResolvePlatformForHost(const StoredPlatformLookup& auth, const Config* cfg, std::string_view host,
                                   const PlatformRoutingDeps& deps) {
    auto kind = ResolvePlatformForHostDeterministic(auth, cfg, host, deps);
    if (kind != kPlatformUnknown) {
        return kind;
    }
    auto h = NormalizeHost(host);
    // A failure to read the Gitea CLI's logins only means no login is known.
    auto teaHosts = deps.teaHosts ? deps.teaHosts() : defaultTeaHosts();
    if (teaHosts && listed(*teaHosts, h)) {
        return InferTeaPlatform(h, deps);
    }
    return std::string(kPlatformUnknown);
}

std::string InferTeaPlatform(std::string_view host, const PlatformRoutingDeps& deps) {
    auto h = NormalizeHost(host);
    if (h.empty()) {
        return std::string(kPlatformUnknown);
    }
    // "codeberg.org" does not contain "forgejo", hence the separate comparison.
    if (h == kForgejoHost || contains(lower(h), "forgejo")) {
        return "forgejo";
    }
    // The deadline bounds the wait; a probe that runs out of time comes back as a failed Result
    // and ends as "gitea".
    auto ctx = Context::Background().WithTimeout(kTeaProbeTimeout);
    auto url = Sprintf("https://%s/api/v1/version", h);
    auto resp = deps.probe ? deps.probe(ctx, url, kProbeBodyLimit) : probeHTTP(ctx, url, kProbeBodyLimit);
    if (!resp) {
        return "gitea";
    }
    // probeHTTP already cuts the body, but a replacement in deps.probe might not, so the limit is
    // applied again before the search.
    auto body = std::string_view(resp->Body).substr(0, kProbeBodyLimit);
    // The spaces keep a match from arising across the border of two fields. The status is not
    // consulted, so an error page that names Forgejo counts too.
    auto seen = lower(resp->Server + " " + resp->ForgejoVersion + " " + std::string(body));
    return contains(seen, "forgejo") ? "forgejo" : "gitea";
}

}  // namespace zil::config
