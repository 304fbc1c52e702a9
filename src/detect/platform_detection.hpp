#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/platform_routing.hpp"
#include "detect/host_probe.hpp"
#include "detect/remotes.hpp"
#include "util/time.hpp"

namespace zil::detect {

// Collaborators of platform detection; empty entries use the real host lists and probeHostWithTimeout.
struct PlatformDetectionDeps {
    config::PlatformRoutingDeps routing{};
    HostProber probeHost{};
};

// The forge kind of host from the deterministic rules only (configuration, the CLIs' host lists,
// the host name); "unknown" when none applies.
std::string DetectPlatformFromHost(std::string_view host, const config::Config* cfg,
                                   const PlatformDetectionDeps& deps = {});

// The forge kind of remote.Host: the deterministic rules first, else the host prober with timeout
// per request. Never fails; "unknown" when nothing answered.
std::string DetectPlatformWithTimeout(const config::Config* cfg, Duration timeout, const RemoteInfo& remote,
                                      const PlatformDetectionDeps& deps = {});

}  // namespace zil::detect
