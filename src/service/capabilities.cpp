/*
 * Answers capability queries by looking the platform up among the forge descriptors.
 */
#include "service/capabilities.hpp"

#include "models/forge.hpp"

namespace zil::service {

Capabilities CapabilitiesFor(std::string_view platform) {
    const auto* forge = models::FindForge(platform);
    // FindForge gives null for unknown platforms, so test before dereferencing.
    return forge != nullptr ? forge->capabilities : Capabilities{};
}

}  // namespace zil::service
