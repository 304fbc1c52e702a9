#pragma once

#include <string>
#include <string_view>

namespace zil::models {

// The kind of forge, in lower case; the key of the adapter factory table. Other text
// passes through unchanged.
using PlatformType = std::string;

inline constexpr char PlatformGitHub[] = "github";
inline constexpr char PlatformGitLab[] = "gitlab";
inline constexpr char PlatformGitea[] = "gitea";
inline constexpr char PlatformForgejo[] = "forgejo";
inline constexpr char PlatformBitbucket[] = "bitbucket";

// The display name of a registry kind (models/forge.hpp): "GitHub", "GitLab", "Gitea", "Forgejo",
// "Bitbucket"; "Unknown" for any other text (the comparison is exact and case-sensitive).
std::string_view DisplayName(std::string_view platform);

// The kind's name for a change request: "Merge Request" for "gitlab", "Pull Request" for every
// other kind and for any other text.
std::string_view PRTerminology(std::string_view platform);

// Pull request state: records carry "open", "closed" or "merged"; "all" is a list filter.
using PRState = std::string;
inline constexpr char PRStateOpen[] = "open";
inline constexpr char PRStateClosed[] = "closed";
inline constexpr char PRStateMerged[] = "merged";
inline constexpr char PRStateAll[] = "all";

// Issue state: records carry "open" or "closed"; "all" is a list filter.
using IssueState = std::string;
inline constexpr char IssueStateOpen[] = "open";
inline constexpr char IssueStateClosed[] = "closed";
inline constexpr char IssueStateAll[] = "all";

// Pipeline and job status; every adapter maps its forge's states onto these six.
using CIStatus = std::string;
inline constexpr char CIStatusPending[] = "pending";
inline constexpr char CIStatusRunning[] = "running";
inline constexpr char CIStatusSuccess[] = "success";
inline constexpr char CIStatusFailure[] = "failure";
inline constexpr char CIStatusCanceled[] = "canceled";
inline constexpr char CIStatusSkipped[] = "skipped";

// How a pull request is merged; empty means the forge's default.
using MergeMethod = std::string;
inline constexpr char MergeMethodMerge[] = "merge";
inline constexpr char MergeMethodSquash[] = "squash";
inline constexpr char MergeMethodRebase[] = "rebase";

}  // namespace zil::models
