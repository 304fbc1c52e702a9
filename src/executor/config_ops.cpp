/*
 * Reads, changes and checks the stored configuration without touching a forge. Get and set share
 * defaultsField, which maps a short key to a field inside a loaded Config, so both accept the same
 * keys. A set runs as lock, load, check, assign and save, and any failure before the save leaves
 * the stored file as it was. Validation loads the configuration and the auth store, stops at the
 * first problem, and builds its report only when every check has passed.
 */
#include "executor/config_ops.hpp"

#include <string_view>

#include "config/auth_store.hpp"
#include "config/validate.hpp"
#include "errors/zil_error.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

// The field of defaults that key names, or null for an unknown key.
std::string* defaultsField(config::DefaultsConfig& defaults, std::string_view key) {
    // The match is exact and case-sensitive: "editor" finds a field, "Editor" gives null. The
    // pointer leads into the caller's defaults, so it is valid only while that object lives, and
    // writing through it changes the object. A key added here becomes readable and settable at
    // once.
    if (key == "output") {
        return &defaults.Output;
    }
    if (key == "editor") {
        return &defaults.Editor;
    }
    if (key == "browser") {
        return &defaults.Browser;
    }
    if (key == "remote") {
        return &defaults.Remote;
    }
    if (key == "color") {
        return &defaults.Color;
    }
    if (key == "prompt") {
        return &defaults.Prompt;
    }
    if (key == "native_cli") {
        return &defaults.NativeCLI;
    }
    if (key == "network_timeout") {
        return &defaults.NetworkTimeout;
    }
    return nullptr;
}

// Shared by get and set so that both answer a wrong key with the same validation error and
// suggestion.
Error unknownKey(std::string_view key) {
    return errors::ZILError(errors::ErrorTypeValidation, Sprintf("unknown config key: %s", key))
        .WithSuggestion("Run 'zil config list' to see available config keys");
}

// For display in the report only; ExecuteConfigGet returns an unset field as an empty string.
std::string orNotSet(const std::string& value) {
    return value.empty() ? std::string("not set") : value;
}

}  // namespace

Result<std::string> ExecuteConfigGet(const std::string& key, const config::ConfigDeps& deps) {
    auto cfg = config::Load(deps);
    if (!cfg) {
        return Wrapf("failed to load config: %w", cfg.error());
    }
    const std::string* value = defaultsField(cfg->Defaults, key);
    if (value == nullptr) {
        return unknownKey(key);
    }
    // Returned as a copy, because value points into cfg, which is destroyed when the function
    // ends.
    return *value;
}

Error ExecuteConfigSet(const std::string& key, const std::string& value, const config::ConfigDeps& deps) {
    // Held from the read to the write, so that concurrent sets of other keys are not lost.
    auto lock = config::LockConfig(deps);
    if (!lock) {
        return Wrapf("failed to lock config: %w", lock.error());
    }
    auto cfg = config::Load(deps);
    if (!cfg) {
        return Wrapf("failed to load config: %w", cfg.error());
    }
    std::string* field = defaultsField(cfg->Defaults, key);
    if (field == nullptr) {
        return unknownKey(key);
    }
    // Only the exact words pass, so "On", "true" and an empty value are all rejected. The check
    // runs before the assignment, and nothing is saved on failure.
    if (key == "native_cli" && value != "on" && value != "off") {
        return errors::ZILError(errors::ErrorTypeValidation,
                                Sprintf("invalid value for native_cli: %s (expected on or off)", value));
    }
    if (key == "network_timeout") {
        // The value is tried in a scratch DefaultsConfig, which leaves the loaded one untouched
        // until the value is known to be good. NetworkTimeoutOf does the parsing, so no second set
        // of rules is kept here; its result is dropped and only success counts.
        config::DefaultsConfig check;
        check.NetworkTimeout = value;
        if (auto timeout = config::NetworkTimeoutOf(check); !timeout) {
            return errors::ZILError(errors::ErrorTypeValidation, timeout.error().text());
        }
    }
    *field = value;
    // Writes the whole loaded Config back, not just the changed field, which is why the load had
    // to happen under the lock.
    if (Error err = config::Save(*cfg, deps)) {
        return Wrapf("failed to save config: %w", err);
    }
    return {};
}

Result<config::Config> ExecuteConfigList(const config::ConfigDeps& deps) {
    auto cfg = config::Load(deps);
    if (!cfg) {
        return Wrapf("failed to load config: %w", cfg.error());
    }
    return cfg;
}

Result<std::vector<std::string>> ExecuteConfigValidate(const config::AuthDeps& deps) {
    // AuthDeps carries the configuration's own dependencies in dirs; the full deps are needed only
    // for the auth store below.
    auto cfg = config::Load(deps.dirs);
    if (!cfg) {
        return Wrapf("failed to load config: %w", cfg.error());
    }
    if (Error err = config::ValidateConfig(&*cfg)) {
        return err;
    }
    auto auth = config::LoadAuth(deps);
    if (!auth) {
        return Wrapf("failed to load auth config: %w", auth.error());
    }
    const std::string storageType = auth->GetStorageType();
    if (Error err = config::ValidateStorageType(storageType)) {
        return Wrapf("auth storage type validation failed: %w", err);
    }
    const config::AuthSections sections = auth->Sections();
    // The map key serves as the host name, both for the check and in the error. The first entry
    // that fails ends the validation, so later ones go unreported.
    for (const auto& [key, entry] : sections.Hosts) {
        if (Error err = config::ValidateAuthConfig(key, "", entry.User, entry.Token)) {
            return Wrapf("auth config validation failed for host %s: %w", key, err);
        }
    }
    for (const auto& [repoKey, pin] : sections.RepoToAuth) {
        // A mapping is checked by host and user alone; the token argument is left empty because
        // the tokens are checked with the hosts above.
        if (Error err = config::ValidateAuthConfig(pin.Host, "", pin.User, "")) {
            return Wrapf("repo auth validation failed for %s: %w", repoKey, err);
        }
    }

    const config::DefaultsConfig& d = cfg->Defaults;
    // These ten lines are always present. With one custom platform, no time limit and no aliases,
    // the report has twelve entries: the ten, a heading and the platform.
    std::vector<std::string> lines{
        "✓ Config file is valid",
        Sprintf("✓ Output format: %s", d.Output),
        Sprintf("✓ Editor: %s", orNotSet(d.Editor)),
        Sprintf("✓ Browser: %s", orNotSet(d.Browser)),
        Sprintf("✓ Remote: %s", d.Remote),
        Sprintf("✓ Color mode: %s", d.Color),
        Sprintf("✓ Prompt mode: %s", d.Prompt),
        Sprintf("✓ Auth storage type: %s", storageType),
        Sprintf("✓ Configured hosts: %d", static_cast<int64_t>(sections.Hosts.size())),
        Sprintf("✓ Repo auth mappings: %d", static_cast<int64_t>(sections.RepoToAuth.size())),
    };
    if (!d.NetworkTimeout.empty()) {
        lines.push_back(Sprintf("✓ Network time limit: %s", d.NetworkTimeout));
    }
    if (!cfg->Platforms.empty()) {
        // The leading newline puts a blank line before the heading when the entries are printed
        // one per line. The section is left out when there is nothing to list.
        lines.emplace_back("\nCustom Platforms:");
        for (const auto& platform : cfg->Platforms) {
            lines.push_back(Sprintf("  - %s (%s)", platform.Host, platform.Type));
        }
    }
    if (!cfg->Aliases.empty()) {
        lines.emplace_back("\nAliases:");
        for (const auto& [name, expansion] : cfg->Aliases) {
            lines.push_back(Sprintf("  - %s -> %s", name, expansion));
        }
    }
    return lines;
}

}  // namespace zil::executor
