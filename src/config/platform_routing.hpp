#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/probe_http.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace zil::config {

// The public instances of each forge and their API bases.
inline constexpr std::string_view kGitHubHost = "github.com";
inline constexpr std::string_view kGitLabHost = "gitlab.com";
inline constexpr std::string_view kGiteaHost = "gitea.com";
inline constexpr std::string_view kForgejoHost = "codeberg.org";
inline constexpr std::string_view kBitbucketHost = "bitbucket.org";
inline constexpr std::string_view kGitHubAPIBase = "https://api.github.com";
inline constexpr std::string_view kBitbucketAPIBase = "https://api.bitbucket.org/2.0";

// The kind of a host no rule recognises.
inline constexpr std::string_view kPlatformUnknown = "unknown";

// How the routing rules ask the auth store for a host's platform: the stored kind, or nullopt/empty
// when the store has none. An empty function stands for "no auth store".
using StoredPlatformLookup = std::function<std::optional<std::string>(const std::string& host)>;

// Where the routing rules learn which hosts the forges' own CLIs know, and how they probe.
struct PlatformRoutingDeps {
    std::function<std::vector<std::string>()> ghHosts{};                // empty: the GitHub CLI's hosts
    std::function<std::vector<std::string>()> glabHosts{};              // empty: the GitLab CLI's hosts
    std::function<std::vector<std::string>()> bitbucketHostsFromEnv{};  // empty: hosts of BITBUCKET_TOKEN_HOST_*
    std::function<Result<std::vector<std::string>>()> teaHosts{};       // empty: the Gitea CLI's login hosts
    // empty: probeHTTP
    std::function<Result<ProbeResponse>(const Context& ctx, const std::string& url, size_t maxBody)> probe{};
};

// The API base for `kind` on `host`: a configured platform's api_url (trailing "/" removed) first,
// then the forge's own rule; empty for an unknown kind.
std::string ResolveAPIBaseURL(const Config* cfg, std::string_view kind, std::string_view host);

// The upload base for a GitHub API base: ".../api/v3" becomes ".../api/uploads", any other URL
// its scheme and host.
std::string ResolveGitHubUploadURL(std::string_view apiBase);

// The platform kind of `host` from the auth store, the configuration, the CLIs' host lists and the
// host name itself; "unknown" when nothing matches. Never touches the network.
std::string ResolvePlatformForHostDeterministic(const StoredPlatformLookup& auth, const Config* cfg,
                                                std::string_view host, const PlatformRoutingDeps& deps = {});

// As ResolvePlatformForHostDeterministic, and for a host among the Gitea CLI's logins the answer
// of InferTeaPlatform (which may probe the host).
std::string ResolvePlatformForHost(const StoredPlatformLookup& auth, const Config* cfg, std::string_view host,
                                   const PlatformRoutingDeps& deps = {});

// "forgejo" or "gitea" for a Gitea-compatible host, asking its /api/v1/version with a 2-second
// deadline unless the name tells; "unknown" for an empty host. Never fails: no answer means "gitea".
std::string InferTeaPlatform(std::string_view host, const PlatformRoutingDeps& deps = {});

// The host-name rules alone: the registry's public hosts exactly, then its host-name hints
// ("gitlab", "github", "gitea", "forgejo"/"codeberg", "bitbucket") as parts of the lower-cased
// name; "unknown" otherwise.
std::string platformFromHostName(std::string_view host);

}  // namespace zil::config
