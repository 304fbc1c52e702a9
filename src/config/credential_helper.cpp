/*
 * Asks Git for its configured credential helpers and picks the first one that can hold tokens on
 * this machine. Global values are gathered before local ones into one list without repeats; then
 * each is classified, and its SupportsTokens flag decides whether the search ends there. Runs of
 * git, PATH lookups and the platform test go through DiscoveryDeps, so a caller can replace them.
 */
#include "config/credential_helper.hpp"

#include <algorithm>
#include <vector>

#include "config/normalize_host.hpp"

namespace zil::config {
namespace {

bool gcmInstalled(const DiscoveryDeps& deps) {
    return discoveryOnPath(deps, "git-credential-manager") || discoveryOnPath(deps, "git-credential-manager-core");
}

CredentialHelperInfo gcm(std::string name, std::string command, const DiscoveryDeps& deps) {
    return {CredentialHelperType::GCM, std::move(name), std::move(command), gcmInstalled(deps)};
}

std::string_view firstWord(std::string_view s) {
    auto end = s.find_first_of(" \t\r\n\v\f");
    return s.substr(0, end);
}

// The configured helper values of one scope, one per line; a scope Git cannot read adds nothing.
void collectHelpers(const DiscoveryDeps& deps, const char* scope, std::vector<std::string>& out) {
    // Git exits non-zero when the key is not set in a scope, and runForOutput turns that into an
    // error, so an unset scope ends like a failed run. Standard error is left out, or a warning
    // would be read as a helper.
    auto text = runForOutput(deps, {"git", "config", scope, "--get-all", "credential.helper"}, false);
    if (!text) {
        return;
    }
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = trimSpace(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Both scopes fill the same list, so a local value that repeats a global one keeps the
        // earlier place.
        if (!line.empty() && std::find(out.begin(), out.end(), line) == out.end()) {
            out.emplace_back(line);
        }
    }
}

}  // namespace

std::string_view CredentialHelperTypeName(CredentialHelperType type) {
    switch (type) {
        case CredentialHelperType::GCM:
            return "gcm";
        case CredentialHelperType::OSXKeychain:
            return "osxkeychain";
        case CredentialHelperType::Git:
            break;
    }
    return "git";
}

CredentialHelperInfo parseCredentialHelper(std::string_view value, const DiscoveryDeps& deps) {
    auto v = trimSpace(value);
    if (v.starts_with("!")) {
        auto command = std::string(trimSpace(v.substr(1)));
        // Tested before the general name, so a command that mentions both is shown as Google
        // Cloud.
        if (command.find("gcloud-gcloud.sh") != std::string::npos) {
            return gcm("GCM (Google Cloud)", command, deps);
        }
        if (command.find("git-credential-manager") != std::string::npos) {
            return gcm("Git Credential Manager", command, deps);
        }
        return {CredentialHelperType::Git, "Git Credential Helper", std::string(v.substr(1)), false};
    }
    auto word = std::string(firstWord(v));
    if (word == "manager" || word == "git-credential-manager" || word == "git-credential-manager-core") {
        return gcm("Git Credential Manager", word, deps);
    }
    if (word == "gcloud-gcloud.sh") {
        return gcm("GCM (Google Cloud)", word, deps);
    }
    if (word == "osxkeychain") {
        bool usable = discoveryIsMacOS(deps) && discoveryOnPath(deps, "git-credential-osxkeychain");
        return {CredentialHelperType::OSXKeychain, "macOS Keychain", word, usable};
    }
    // Other helpers count as usable without a PATH lookup, and their options are dropped: "cache
    // --timeout=3600" gives "cache" as name and command.
    return {CredentialHelperType::Git, word, word, true};
}

std::optional<CredentialHelperInfo> DetectCredentialHelper(const DiscoveryDeps& deps) {
    std::vector<std::string> values;
    collectHelpers(deps, "--global", values);
    collectHelpers(deps, "--local", values);
    for (const auto& value : values) {
        auto info = parseCredentialHelper(value, deps);
        // With "osxkeychain" set globally and "store" locally, a Linux machine passes over the
        // first and returns the second.
        if (info.SupportsTokens) {
            return info;
        }
    }
    return std::nullopt;
}

}  // namespace zil::config
