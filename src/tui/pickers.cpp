/*
 * Lists the distinct hosts among stored account keys and settles which platform a host belongs to,
 * asking the user only when configuration gives no answer.
 */
#include "tui/pickers.hpp"

#include <algorithm>

#include "config/platform_routing.hpp"
#include "util/format.hpp"

namespace zil::tui {

std::vector<std::string> getUniqueHosts(const std::map<std::string, config::HostAuth>& hosts) {
    std::vector<std::string> out;
    for (const auto& [key, entry] : hosts) {
        // A key without "@" is taken whole; "ann@h1" and "bob@h1" together give one "h1".
        const size_t at = key.find('@');
        std::string host = at == std::string::npos ? key : key.substr(at + 1);
        if (std::find(out.begin(), out.end(), host) == out.end()) {
            out.push_back(std::move(host));
        }
    }
    return out;
}

Result<std::string> selectPlatformForHost(std::string_view host, const config::Config* cfg,
                                          const config::AuthConfig* auth, const PromptIO& io) {
    config::StoredPlatformLookup lookup;
    if (auth != nullptr) {
        // With a null auth the lookup stays empty.
        lookup = [auth](const std::string& h) { return auth->GetPlatformForHost(h); };
    }
    std::string kind = config::ResolvePlatformForHostDeterministic(lookup, cfg, host);
    if (kind != config::kPlatformUnknown) {
        return kind;
    }
    // This error lacks the "prompt cancelled" prefix that Prompts::AskForPlatform adds.
    return askChoice(Sprintf("Unknown platform for host %s. Select platform type:", host), platformChoices(), {}, io);
}

}  // namespace zil::tui
