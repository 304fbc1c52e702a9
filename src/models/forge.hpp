#pragma once

// The forge registry: one descriptor per kind of forge, in the order every list of kinds shows
// them. Code above the adapters asks a descriptor instead of comparing kind names; the adapter
// factory (adapter/factory.hpp) attaches each kind's constructor.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/capabilities.hpp"

namespace zil::models {

// What zil knows about one kind of forge apart from its adapter.
struct ForgeDescriptor {
    std::string_view kind{};         // "github": the key of every table, in lower case
    std::string_view displayName{};  // "GitHub"
    std::string_view publicHost{};   // "github.com": the public instance
    // The API's own host on the public instance where it differs from publicHost ("api.github.com");
    // a token variable may go there as to publicHost.
    std::string_view publicAPIHost{};
    // The API base on the public instance when it is not "https://<publicHost><apiPath>".
    std::string_view publicAPIBase{};
    std::string_view apiPath{};  // "/api/v3": the API base of any other host is "https://<host><apiPath>"
    // The forge's own token variables, in precedence order (ZIL_TOKEN, for every kind, comes after).
    std::span<const std::string_view> tokenVariables{};
    std::string_view nativeCLI{};      // the forge's own program: "gh", "glab", "tea"; empty for none
    std::string_view changeRequest{};  // "Pull Request", or "Merge Request" where the forge says so
    bool giteaCompatible = false;      // speaks Gitea's API, logins and tea (Gitea and Forgejo)
    // Parts of a host name that suggest the kind; lower priorities are tried first, then the
    // registry order.
    std::span<const std::string_view> hostNameHints{};
    int hostHintPriority = 1;
    Capabilities capabilities{};
};

// The token variable every kind accepts after its own.
inline constexpr std::string_view kAnyForgeTokenVariable = "ZIL_TOKEN";

// Every descriptor, in registry order.
std::span<const ForgeDescriptor> Forges();

// The descriptor of kind (exact, case-sensitive), or nullptr.
const ForgeDescriptor* FindForge(std::string_view kind);

// Whether kind is a registry kind that speaks Gitea's API (Gitea, Forgejo).
bool GiteaCompatible(std::string_view kind);

// The registry's kinds in order: "github", "gitlab", "gitea", "forgejo", "bitbucket".
std::vector<std::string> ForgeKinds();

// The descriptor whose public host is host exactly, or nullptr.
const ForgeDescriptor* ForgeOfPublicHost(std::string_view host);

// The API base of forge on host (already normalised): the public base for an empty host or the
// public host, else "https://<host><apiPath>".
std::string ForgeAPIBase(const ForgeDescriptor& forge, std::string_view host);

}  // namespace zil::models
