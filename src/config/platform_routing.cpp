#include "config/platform_routing.hpp"

#include <algorithm>
#include <chrono>

#include "config/bitbucket_env.hpp"
#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "config/tea.hpp"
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
    if (kind == "github") {
        if (h.empty() || h == kGitHubHost) {
            return std::string(kGitHubAPIBase);
        }
        return Sprintf("https://%s/api/v3", h);
    }
    if (kind == "gitlab") {
        return Sprintf("https://%s/api/v4", h.empty() ? std::string(kGitLabHost) : h);
    }
    if (kind == "gitea") {
        return Sprintf("https://%s/api/v1", h.empty() ? std::string(kGiteaHost) : h);
    }
    if (kind == "forgejo") {
        return Sprintf("https://%s/api/v1", h.empty() ? std::string(kForgejoHost) : h);
    }
    if (kind == "bitbucket") {
        if (h.empty() || h == kBitbucketHost) {
            return std::string(kBitbucketAPIBase);
        }
        return Sprintf("https://%s/2.0", h);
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
    if (host == kGiteaHost) {
        return "gitea";
    }
    if (host == kGitHubHost) {
        return "github";
    }
    if (host == kGitLabHost) {
        return "gitlab";
    }
    if (host == kForgejoHost) {
        return "forgejo";
    }
    if (host == kBitbucketHost) {
        return "bitbucket";
    }
    auto h = lower(host);
    if (contains(h, "gitlab")) {
        return "gitlab";
    }
    if (contains(h, "github")) {
        return "github";
    }
    if (contains(h, "gitea")) {
        return "gitea";
    }
    if (contains(h, "forgejo") || contains(h, "codeberg")) {
        return "forgejo";
    }
    if (contains(h, "bitbucket")) {
        return "bitbucket";
    }
    return std::string(kPlatformUnknown);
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
    if (h == kForgejoHost || contains(lower(h), "forgejo")) {
        return "forgejo";
    }
    auto ctx = Context::Background().WithTimeout(kTeaProbeTimeout);
    auto url = Sprintf("https://%s/api/v1/version", h);
    auto resp = deps.probe ? deps.probe(ctx, url, kProbeBodyLimit) : probeHTTP(ctx, url, kProbeBodyLimit);
    if (!resp) {
        return "gitea";
    }
    auto body = std::string_view(resp->Body).substr(0, kProbeBodyLimit);
    auto seen = lower(resp->Server + " " + resp->ForgejoVersion + " " + std::string(body));
    return contains(seen, "forgejo") ? "forgejo" : "gitea";
}

}  // namespace zil::config
