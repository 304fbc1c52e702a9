#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/discovery_deps.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::detect {

// One remote of the working copy.
struct RemoteInfo {
    std::string Name{};      // remote name as Git lists it ("origin")
    std::string Host{};      // host of the URL with ":port" when given; not normalised
    std::string Owner{};     // every path segment but the last (group/subgroup stays whole)
    std::string Repo{};      // last path segment without ".git"
    std::string URL{};       // the URL as Git printed it
    std::string Platform{};  // never filled here
};

// How the remote listing reaches Git; empty entries run the real `git` in the current directory.
using RemoteDeps = config::DiscoveryDeps;

// A replaceable remote listing, for callers that let tests substitute it.
using ParseRemotesFunc = std::function<Result<std::vector<RemoteInfo>>()>;

// The remotes of the working copy from `git remote -v`, one per name (a later line of the same
// name wins), sorted by name. Fails with "git remote command timed out after %v" or
// "failed to get git remotes: %w"; unparsable URLs are skipped.
Result<std::vector<RemoteInfo>> ParseRemotesWithTimeout(Duration timeout, const RemoteDeps& deps = {});

// ParseRemotesWithTimeout with 30 seconds.
Result<std::vector<RemoteInfo>> ParseRemotes(const RemoteDeps& deps = {});

// Host, owner, repository and URL of an https://, http://, git@host:path, ssh:// or git:// URL.
// Fails with "failed to parse remote URL: %s" for other forms or when a part is missing.
Result<RemoteInfo> parseRemoteURL(std::string_view url);

// (owner, repo) of a remote path; both empty with fewer than two segments.
std::pair<std::string, std::string> splitRemotePath(std::string_view path);

}  // namespace zil::detect
