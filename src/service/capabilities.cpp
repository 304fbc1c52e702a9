#include "service/capabilities.hpp"

#include "models/platform.hpp"

namespace zil::service {

namespace {

// clang-format off
constexpr Capabilities kGitHub{
    .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = true, .Label = true,
    .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = true, .Board = true,
    .Draft = true, .Review = true, .CICancel = true, .CIRetry = true, .Fork = true,
};

constexpr Capabilities kGitLab{
    .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = true, .Label = true,
    .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = true, .Board = true,
    .Draft = true, .Review = false, .CICancel = true, .CIRetry = true, .Fork = true,
};

constexpr Capabilities kGitea{
    .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = true, .Label = true,
    .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = false, .Board = false,
    .Draft = true, .Review = true, .CICancel = false, .CIRetry = false, .Fork = true,
};

// Forgejo differs from Gitea only in CI: the adapter makes no pipeline requests.
constexpr Capabilities kForgejo{
    .PR = true, .Issue = true, .Repo = true, .CI = false, .Release = true, .Label = true,
    .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = false, .Board = false,
    .Draft = true, .Review = true, .CICancel = false, .CIRetry = false, .Fork = true,
};

constexpr Capabilities kBitbucket{
    .PR = true, .Issue = true, .Repo = true, .CI = true, .Release = false, .Label = false,
    .Auth = true, .User = true, .Org = true, .SSHKey = true, .Gist = true, .Board = false,
    .Draft = false, .Review = true, .CICancel = true, .CIRetry = false, .Fork = true,
};

// clang-format on

}  // namespace

Capabilities CapabilitiesFor(std::string_view platform) {
    if (platform == models::PlatformGitHub) {
        return kGitHub;
    }
    if (platform == models::PlatformGitLab) {
        return kGitLab;
    }
    if (platform == models::PlatformGitea) {
        return kGitea;
    }
    if (platform == models::PlatformForgejo) {
        return kForgejo;
    }
    if (platform == models::PlatformBitbucket) {
        return kBitbucket;
    }
    return {};
}

}  // namespace zil::service
