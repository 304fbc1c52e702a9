#pragma once

#include <cstddef>
#include <string>

#include "util/context.hpp"
#include "util/result.hpp"

namespace zil::config {

// What an unauthenticated probe request brought back.
struct ProbeResponse {
    int Status = 0;
    std::string Server{};          // the Server header
    std::string ForgejoVersion{};  // the X-Forgejo-Version header
    std::string Body{};            // at most the requested number of bytes
};

// Sends an unauthenticated GET to `url` (redirects followed, TLS verified) within the context's
// deadline. Any answer counts, whatever its status; fails only when no answer came.
Result<ProbeResponse> probeHTTP(const Context& ctx, const std::string& url, size_t maxBody);

}  // namespace zil::config
