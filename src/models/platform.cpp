/*
 * Answers both lookups from the forge registry and falls back to a fixed text when FindForge
 * returns null, so callers need no null check.
 */
#include "models/platform.hpp"

#include "models/forge.hpp"

namespace zil::models {

std::string_view DisplayName(std::string_view platform) {
    const auto* forge = FindForge(platform);
    return forge != nullptr ? forge->displayName : "Unknown";
}

std::string_view PRTerminology(std::string_view platform) {
    const auto* forge = FindForge(platform);
    return forge != nullptr ? forge->changeRequest : "Pull Request";
}

}  // namespace zil::models
