#pragma once

#include <functional>
#include <string>

#include "config/platform_routing.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::detect {

// A replaceable host prober: the forge kind running on host, asked within timeout per request.
using HostProber = std::function<std::string(const std::string& host, Duration timeout)>;

// How the probe reaches the network. Empty entries use one real HTTP client with the timeout.
struct HostProbeDeps {
    // The status of an unauthenticated GET of url; fails when no answer came.
    std::function<Result<int>(const std::string& url, Duration timeout)> get{};
    // Passed to config::InferTeaPlatform for the Gitea/Forgejo distinction.
    config::PlatformRoutingDeps routing{};
};

// Asks https://<host>/api/v4/version (gitlab), /api/v1/version (gitea or forgejo, decided by
// config::InferTeaPlatform) and /api/v3/zen (github) in that order; only a 200 counts. Without an
// answer: "forgejo" for a Codeberg host name, else "unknown". Never fails.
std::string probeHostWithTimeout(const std::string& host, Duration timeout, const HostProbeDeps& deps = {});

}  // namespace zil::detect
