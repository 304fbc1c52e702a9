// Remote addresses as zil reads them from a working copy's remotes and from the user: URL parsing,
// the remote forms Git accepts (scp-like included) and host normalisation.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "detect/remotes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto u = zil::config::parseURL(text)) {
        (void)zil::config::NormalizeHost(u->Host);
    }
    if (auto r = zil::detect::parseRemoteURL(text)) {
        (void)zil::config::NormalizeHost(r->Host);
    }
    (void)zil::detect::splitRemotePath(text);
    (void)zil::config::NormalizeHost(text);
    return 0;
}
