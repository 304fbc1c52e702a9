#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/discovery_deps.hpp"
#include "util/result.hpp"

namespace zil::config {

// The prefix of variables that name their host in unpadded URL-safe Base64.
inline constexpr std::string_view kBitbucketHostVarPrefix = "BITBUCKET_TOKEN_HOST_";

// The hosts named by non-empty BITBUCKET_TOKEN_HOST_<base64> variables, normalised, in
// environment order without repeats; names that do not decode are skipped.
std::vector<std::string> GetBitbucketHostsFromEnv(const DiscoveryDeps& deps = {});

// The token for host from BITBUCKET_TOKEN_HOST_<base64 host>, BITBUCKET_TOKEN_<HOST_UPPER>, then
// BITBUCKET_TOKEN (only the last for an empty host). Fails with "no Bitbucket CLI available, set
// BITBUCKET_TOKEN environment variable".
Result<std::string> GetBitbucketTokenForHost(std::string_view host, const DiscoveryDeps& deps = {});

// A Bitbucket token variable that is set, with its value.
struct BitbucketTokenVariable {
    std::string name;
    std::string value;
};

// The variable GetBitbucketTokenForHost takes host's token from, or nullopt when none is set.
std::optional<BitbucketTokenVariable> bitbucketTokenVariableForHost(std::string_view host,
                                                                    const DiscoveryDeps& deps = {});

// Whether variable is BITBUCKET_TOKEN_HOST_<base64> naming exactly host. The upper-case form
// BITBUCKET_TOKEN_<HOST> does not count: "git.corp.example" and "git-corp.example" share it.
bool bitbucketVariableNamesHost(std::string_view variable, std::string_view host);

// The variable names tried for host, in order.
std::vector<std::string> bitbucketTokenVariables(std::string_view host);

// Unpadded URL-safe Base64 ("-" and "_", no "=").
std::string encodeBase64URLRaw(std::string_view bytes);
// The bytes of unpadded URL-safe Base64 text; nullopt for any other character, padding or an
// impossible length.
std::optional<std::string> decodeBase64URLRaw(std::string_view text);

}  // namespace zil::config
