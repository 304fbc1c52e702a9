#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_lock.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::config {

// The `defaults` section of config.yaml.
struct DefaultsConfig {
    std::string Output{};   // defaults.output
    std::string Editor{};   // defaults.editor
    std::string Browser{};  // defaults.browser
    std::string Remote{};   // defaults.remote
    std::string Color{};    // defaults.color
    std::string Pager{};    // defaults.pager
    std::string Prompt{};   // defaults.prompt
    // defaults.native_cli: "off" serves every operation over the REST API, even where the forge's
    // own command-line program is installed; anything else (and unset) lets it serve what it can.
    std::string NativeCLI{};
    // defaults.network_timeout: the most time one command may spend waiting on the network, a
    // duration text ("10m", "90s"); "0" sets no limit, unset means kDefaultNetworkTimeout.
    std::string NetworkTimeout{};

    bool operator==(const DefaultsConfig&) const = default;
};

// The `polish` section: cache and retry tuning, stored and validated here.
struct PolishConfig {
    bool CacheEnabled = false;  // polish.cache_enabled
    int64_t CacheSize = 0;      // polish.cache_size
    std::string CacheTTL{};     // polish.cache_ttl, a duration text
    int64_t MaxRetries = 0;     // polish.max_retries
    std::string RetryDelay{};   // polish.retry_delay, a duration text
    bool ShowProgress = false;  // polish.show_progress
    bool ShowColors = false;    // polish.show_colors

    bool operator==(const PolishConfig&) const = default;
};

// One self-hosted or extra forge host of the `platforms` list.
struct Platform {
    std::string Host{};    // host, host:port or a URL
    std::string Type{};    // platform kind as written ("github", "gitlab", ...)
    std::string APIURL{};  // api_url: explicit API base
    std::string Auth{};    // auth: kept and written back, not interpreted

    bool operator==(const Platform&) const = default;
};

inline constexpr std::string_view kDefaultNetworkTimeout = "10m";

// defaults.network_timeout as a duration: kDefaultNetworkTimeout when unset, zero (no limit) for
// "0". Fails with "invalid network_timeout: ..." for a text that is no duration or is negative.
Result<Duration> NetworkTimeoutOf(const DefaultsConfig& d);

// The user's configuration file.
struct Config {
    DefaultsConfig Defaults{};
    PolishConfig Polish{};
    std::vector<Platform> Platforms{};
    std::map<std::string, std::string> Aliases{};  // alias name -> replacement

    // The first platform entry whose normalised host equals the normalised `host` (case-sensitive).
    std::optional<Platform> FindPlatformByHost(std::string_view host) const;

    bool operator==(const Config&) const = default;
};

// Where the configuration module reads the environment and the home directory.
struct ConfigDeps {
    std::function<std::string(const std::string& name)> getenv{};  // empty: the process environment
    std::function<Result<std::string>()> homeDir{};                // empty: $HOME
};

// ZIL_CONFIG_DIR when non-empty, else <home>/.config/zil. Fails when the home directory is unknown.
Result<std::string> ConfigDir(const ConfigDeps& deps = {});
// ZIL_DATA_DIR when non-empty, else <home>/.local/share/zil. Fails when the home directory is unknown.
Result<std::string> DataDir(const ConfigDeps& deps = {});

// The built-in defaults: table output, remote origin, colour auto, prompts enabled, the default
// polish section, no platforms, no aliases.
Config DefaultConfig();

// Reads <config dir>/config.yaml over the defaults. A missing file yields the defaults; an unreadable
// or malformed file, a value of the wrong type, anything but a regular file (a device, a FIFO) and
// a file larger than 4 MB are errors.
Result<Config> Load(const ConfigDeps& deps = {});
// Load, or the defaults when loading fails.
Config LoadSafe(const ConfigDeps& deps = {});

// Validates `cfg` and replaces <config dir>/config.yaml with it (all keys, alphabetical order).
// The file is written to a temporary file first and renamed into place, so a failed write leaves
// the previous file intact.
Error Save(const Config& cfg, const ConfigDeps& deps = {});

// Takes the lock <config dir>/.config.yaml.lock (creating the directory), held until the
// returned object goes: callers that Load, change and Save hold it throughout, so that concurrent
// updates (two `config set` at once) all take effect. Waits at most 10 s for another holder.
Result<FileLock> LockConfig(const ConfigDeps& deps = {});

}  // namespace zil::config
