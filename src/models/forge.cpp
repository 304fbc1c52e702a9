/*
 * Keeps the supported forges in one constant table and answers lookups on it. Lookups scan the
 * table in order and compare text exactly, so "GitHub" does not find "github". The pointers and
 * spans handed out refer to the table itself, which lives for the whole run, so callers neither
 * copy nor free descriptors. The only computed text is the API base, built from a descriptor and a
 * host.
 */
#include "models/forge.hpp"

#include <array>

namespace zil::models {

namespace {

// Descriptors hold only spans over these arrays, so the arrays need static storage like the table.
// Order matters here: GITHUB_TOKEN takes precedence over GH_TOKEN.
constexpr std::string_view kGitHubVariables[] = {"GITHUB_TOKEN", "GH_TOKEN"};
constexpr std::string_view kGitLabVariables[] = {"GITLAB_TOKEN"};
constexpr std::string_view kBitbucketVariables[] = {"BITBUCKET_TOKEN"};

constexpr std::string_view kGitHubHints[] = {"github"};
constexpr std::string_view kGitLabHints[] = {"gitlab"};
constexpr std::string_view kGiteaHints[] = {"gitea"};
// "codeberg" is listed because the public host, codeberg.org, does not contain "forgejo".
constexpr std::string_view kForgejoHints[] = {"forgejo", "codeberg"};
constexpr std::string_view kBitbucketHints[] = {"bitbucket"};

// clang-format off
constexpr std::array kForges = {
    ForgeDescriptor{
        .kind = "github", .displayName = "GitHub", .publicHost = "github.com",
        .publicAPIHost = "api.github.com", .publicAPIBase = "https://api.github.com", .apiPath = "/api/v3",
        .tokenVariables = kGitHubVariables, .nativeCLI = "gh", .changeRequest = "Pull Request",
        .hostNameHints = kGitHubHints,
        .capabilities = {
            .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = true, .Label = true,
            .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = true, .Board = true,
            .Draft = true, .Review = true, .CICancel = true, .CIRetry = true, .Fork = true,
        },
    },
    ForgeDescriptor{
        .kind = "gitlab", .displayName = "GitLab", .publicHost = "gitlab.com",
        .apiPath = "/api/v4",
        .tokenVariables = kGitLabVariables, .nativeCLI = "glab", .changeRequest = "Merge Request",
        // "gitlab" decides before "github" in a name that has both.
        .hostNameHints = kGitLabHints, .hostHintPriority = 0,
        .capabilities = {
            .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = true, .Label = true,
            .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = true, .Board = true,
            .Draft = true, .Review = false, .CICancel = true, .CIRetry = true, .Fork = true,
        },
    },
    ForgeDescriptor{
        .kind = "gitea", .displayName = "Gitea", .publicHost = "gitea.com",
        .apiPath = "/api/v1",
        .nativeCLI = "tea", .changeRequest = "Pull Request", .giteaCompatible = true,
        .hostNameHints = kGiteaHints,
        .capabilities = {
            .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = true, .Label = true,
            .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = false, .Board = false,
            .Draft = true, .Review = true, .CICancel = false, .CIRetry = false, .Fork = true,
        },
    },
    // Forgejo differs from Gitea only in CI: the adapter makes no pipeline requests.
    ForgeDescriptor{
        .kind = "forgejo", .displayName = "Forgejo", .publicHost = "codeberg.org",
        .apiPath = "/api/v1",
        .nativeCLI = "tea", .changeRequest = "Pull Request", .giteaCompatible = true,
        .hostNameHints = kForgejoHints,
        .capabilities = {
            .PR = true, .Issue = true, .Repo = true, .CI = false, .Release = true, .Label = true,
            .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = false, .Board = false,
            .Draft = true, .Review = true, .CICancel = false, .CIRetry = false, .Fork = true,
        },
    },
    ForgeDescriptor{
        .kind = "bitbucket", .displayName = "Bitbucket", .publicHost = "bitbucket.org",
        .publicAPIHost = "api.bitbucket.org", .publicAPIBase = "https://api.bitbucket.org/2.0", .apiPath = "/2.0",
        .tokenVariables = kBitbucketVariables, .changeRequest = "Pull Request",
        .hostNameHints = kBitbucketHints,
        .capabilities = {
            .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = false, .Label = false,
            .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = true, .Board = false,
            .Draft = false, .Review = true, .CICancel = true, .CIRetry = false, .Fork = true,
        },
    },
};
// clang-format on

}  // namespace

// Views the table without copying it. Reordering the entries therefore changes what every caller
// iterates over, as well as the order of ForgeKinds().
std::span<const ForgeDescriptor> Forges() {
    return kForges;
}

const ForgeDescriptor* FindForge(std::string_view kind) {
    // Iterating by reference matters: the address returned below must be that of the table entry,
    // not of a loop copy.
    for (const auto& forge : kForges) {
        if (forge.kind == kind) {
            return &forge;
        }
    }
    return nullptr;
}

bool GiteaCompatible(std::string_view kind) {
    const auto* forge = FindForge(kind);
    // An unknown kind gives false, so callers need no separate check for it.
    return forge != nullptr && forge->giteaCompatible;
}

std::vector<std::string> ForgeKinds() {
    std::vector<std::string> kinds;
    kinds.reserve(kForges.size());
    for (const auto& forge : kForges) {
        // Copies each view into an owned string, so the caller may change or keep the result
        // freely.
        kinds.emplace_back(forge.kind);
    }
    return kinds;
}

const ForgeDescriptor* ForgeOfPublicHost(std::string_view host) {
    // Without this check an empty host would match any descriptor that left publicHost at its
    // empty default.
    if (host.empty()) {
        return nullptr;
    }
    for (const auto& forge : kForges) {
        // Only publicHost counts: "api.github.com" gives nullptr although GitHub's descriptor
        // names it as the API host.
        if (host == forge.publicHost) {
            return &forge;
        }
    }
    return nullptr;
}

// For example, GitHub on github.com returns its fixed publicAPIBase, while on another host it gets
// that host plus "/api/v3". GitLab has no publicAPIBase, so an empty host becomes gitlab.com plus
// "/api/v4".
std::string ForgeAPIBase(const ForgeDescriptor& forge, std::string_view host) {
    if (host.empty() || host == forge.publicHost) {
        if (!forge.publicAPIBase.empty()) {
            return std::string(forge.publicAPIBase);
        }
        // Fills in an empty host, which would otherwise leave the URL without one; a host equal to
        // publicHost is unchanged.
        host = forge.publicHost;
    }
    // The host is inserted as given, so it must carry no scheme and no trailing slash; apiPath
    // brings its own leading slash.
    std::string base = "https://";
    base += host;
    base += forge.apiPath;
    return base;
}

}  // namespace zil::models
