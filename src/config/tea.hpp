#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/discovery_deps.hpp"
#include "util/result.hpp"

namespace zil::config {

// One login of the Gitea CLI as `tea logins list -o yaml` prints it.
struct TeaLogin {
    std::string Name{};     // name
    std::string URL{};      // url
    std::string Token{};    // token
    bool Default = false;   // default
    std::string SSHHost{};  // ssh_host
};

// Decodes tea's YAML login list; an empty document is an empty list. Fails with the YAML
// reader's message when the text is not a list of login mappings.
Result<std::vector<TeaLogin>> parseTeaLogins(std::string_view yaml);

// The logins of `tea logins list -o yaml`. Fails with "failed to get logins from tea CLI: %w" or
// "failed to parse tea logins: %w".
Result<std::vector<TeaLogin>> GetTeaLogins(const DiscoveryDeps& deps = {});

// The hosts (with port) of the logins' URLs, in login order, without repeats.
Result<std::vector<std::string>> GetTeaHosts(const DiscoveryDeps& deps = {});

// The names of the logins whose URL contains host (all logins for an empty host).
Result<std::vector<std::string>> GetTeaLoginNames(std::string_view host, const DiscoveryDeps& deps = {});

// The token of the first login named loginName (any name when empty) whose URL contains host,
// else (without a name) of the default login. Fails with "no matching tea login found for host %s".
Result<std::string> GetTeaAuthTokenForLogin(std::string_view host, std::string_view loginName,
                                            const DiscoveryDeps& deps = {});

// GetTeaAuthTokenForLogin without a login name.
Result<std::string> GetTeaAuthToken(std::string_view host, const DiscoveryDeps& deps = {});

// The login's URL with "https://" put in front when it does not begin with "http".
std::string teaLoginURL(const TeaLogin& login);

}  // namespace zil::config
