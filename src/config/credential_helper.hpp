#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/discovery_deps.hpp"

namespace zil::config {

// The family of a Git credential helper.
enum class CredentialHelperType { GCM, OSXKeychain, Git };

// "gcm", "osxkeychain" or "git".
std::string_view CredentialHelperTypeName(CredentialHelperType type);

// A classified credential.helper value.
struct CredentialHelperInfo {
    CredentialHelperType Type = CredentialHelperType::Git;
    std::string Name{};           // display name, e.g. "Git Credential Manager"
    std::string Command{};        // the helper text that was classified
    bool SupportsTokens = false;  // whether the helper can keep and return a token
};

// Classifies one credential.helper value: a "!" shell command by the helper names it mentions,
// anything else by its first word.
CredentialHelperInfo parseCredentialHelper(std::string_view value, const DiscoveryDeps& deps = {});

// The first helper of the global, then the local Git configuration that can keep tokens; nullopt
// when there is none (or Git cannot be asked).
std::optional<CredentialHelperInfo> DetectCredentialHelper(const DiscoveryDeps& deps = {});

}  // namespace zil::config
