#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/discovery_deps.hpp"
#include "util/result.hpp"

namespace zil::config {

// The hosts the GitHub CLI knows: GH_HOST, then the top-level keys of <home>/.config/gh/hosts.yml
// and hosts.yaml; schemes stripped, blanks and repeats dropped. Unreadable files are skipped.
std::vector<std::string> GetGHHosts(const DiscoveryDeps& deps = {});

// The token `gh auth token` prints for host (and user, when given). Fails with
// "failed to get token from gh CLI: %w" when gh cannot run, exits non-zero, passes its deadline or
// output bound (runCLILookup), or prints anything but one line of visible ASCII characters.
Result<std::string> GetGHAuthTokenForHost(std::string_view host, std::string_view user, const DiscoveryDeps& deps = {});

// The account `gh auth status` reports as logged in to host. Fails when gh fails or no
// "Logged in to ... account <user>" line is found.
Result<std::string> GetGHCurrentUser(std::string_view host, const DiscoveryDeps& deps = {});

// The hosts the GitLab CLI knows: GL_HOST, GITLAB_HOST, then the top-level keys (and the keys of
// top-level mappings) of <home>/.config/glab-cli/hosts.yml and config.yml.
std::vector<std::string> GetGlabHosts(const DiscoveryDeps& deps = {});

// The token `glab auth status -t` prints for host. Fails with "failed to get token from glab CLI: %w",
// for the same reasons as GetGHAuthTokenForHost.
Result<std::string> GetGlabAuthToken(std::string_view host, const DiscoveryDeps& deps = {});

// The user `glab auth status` reports for host ("Username: x" or "... as x" lines).
Result<std::string> GetGlabCurrentUser(std::string_view host, const DiscoveryDeps& deps = {});

// The user named by the first "Logged in to ... account <user> (...)" line of gh's status output,
// or "" when there is none.
std::string parseGHStatusUser(std::string_view output);

// The user named by glab's status output ("Username: x", or "... as x ..."), or "" when none.
std::string parseGlabStatusUser(std::string_view output);

// A host name as the CLIs' files and variables hold it: trimmed, "https://" or "http://" removed.
std::string cleanCLIHost(std::string_view host);

}  // namespace zil::config
