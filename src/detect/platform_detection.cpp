/*
 * Names the forge kind of a host in two stages: the deterministic rules first, then the prober
 * when they give the unknown kind. The built-in prober receives the same routing collaborators as
 * the first stage, so replacing them affects both. The host is normalised before either stage sees
 * it.
 */
#include "detect/platform_detection.hpp"

#include "config/normalize_host.hpp"
#include "logger/logger.hpp"

namespace zil::detect {

std::string DetectPlatformFromHost(std::string_view host, const config::Config* cfg,
                                   const PlatformDetectionDeps& deps) {
    auto h = config::NormalizeHost(host);
    // The empty first argument means that no stored platform lookup takes part.
    return config::ResolvePlatformForHostDeterministic({}, cfg, h, deps.routing);
}

std::string DetectPlatformWithTimeout(const config::Config* cfg, Duration timeout, const RemoteInfo& remote,
                                      const PlatformDetectionDeps& deps) {
    auto host = config::NormalizeHost(remote.Host);
    logger::Debug("Detecting platform for host", "host", host, "timeout", timeout);
    auto kind = DetectPlatformFromHost(host, cfg, deps);
    if (kind != config::kPlatformUnknown) {
        logger::Debug("Resolved platform from shared mapping", "host", host, "platform", kind);
        logger::Debug("Resolved platform from host mapping", "host", host, "platform", kind);
        return kind;
    }
    auto probed = deps.probeHost ? deps.probeHost(host, timeout)
                                 : probeHostWithTimeout(host, timeout, {.get = {}, .routing = deps.routing});
    logger::Debug("Probing result", "host", host, "platform", probed);
    return probed;
}

}  // namespace zil::detect
