#pragma once

// The host and platform pickers of a connection made from the menu UI.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/auth_config.hpp"
#include "config/config.hpp"
#include "tui/prompts.hpp"
#include "util/result.hpp"

namespace zil::tui {

// The host names of the auth store's entry keys ("user@host" gives the part after the first
// "@"), without repeats, in the map's order.
std::vector<std::string> getUniqueHosts(const std::map<std::string, config::HostAuth>& hosts);

// The platform kind configured for host; asks "Unknown platform for %s. Select platform type:"
// when there is none. A prompt error is returned unchanged.
Result<std::string> selectPlatformForHost(std::string_view host, const config::Config* cfg,
                                          const config::AuthConfig* auth, const PromptIO& io);

}  // namespace zil::tui
