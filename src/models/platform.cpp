#include "models/platform.hpp"

namespace zil::models {

std::string_view DisplayName(std::string_view platform) {
    if (platform == PlatformGitHub) {
        return "GitHub";
    }
    if (platform == PlatformGitLab) {
        return "GitLab";
    }
    if (platform == PlatformGitea) {
        return "Gitea";
    }
    if (platform == PlatformForgejo) {
        return "Forgejo";
    }
    if (platform == PlatformBitbucket) {
        return "Bitbucket";
    }
    return "Unknown";
}

std::string_view PRTerminology(std::string_view platform) {
    return platform == PlatformGitLab ? "Merge Request" : "Pull Request";
}

}  // namespace zil::models
