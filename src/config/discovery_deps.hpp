#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/process.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::config {

// How credential discovery reaches the outside world. Empty entries use the real process
// environment, file system and programs.
struct DiscoveryDeps {
    std::function<std::optional<std::string>(const std::string& name)> getenv{};  // empty: the environment
    std::function<std::vector<std::string>()> environ{};       // "NAME=value" entries; empty: the environment
    std::function<std::optional<std::string>()> homeDir{};     // empty: $HOME, else the password database
    std::function<std::optional<std::string>()> workingDir{};  // empty: getcwd
    // Runs a program (looked up on PATH, no shell); empty: RunProcess.
    std::function<Result<ProcessResult>(const Context& ctx, const ProcessOptions& opts)> run{};
    // Whether an executable of that name is on PATH; empty: a search of $PATH.
    std::function<bool(const std::string& name)> onPath{};
    // Whether this is macOS; empty: decided at build time.
    std::function<bool()> isMacOS{};
    // The deadline of one run of a forge program asked for a token or user (gh, glab); zero:
    // kCLILookupTimeout.
    Duration cliLookupTimeout{};
};

// How long gh or glab may take to name a token or user. Both answer from local files in a
// fraction of a second; Git waits for zil on every fetch and push.
inline constexpr Duration kCLILookupTimeout = std::chrono::seconds(10);
// The most output taken from such a run: a token is one short line.
inline constexpr size_t kCLILookupMaxOutput = 64 * 1024;

// The collaborators above with their real fallbacks applied.
std::optional<std::string> discoveryGetenv(const DiscoveryDeps& deps, const std::string& name);
std::vector<std::string> discoveryEnviron(const DiscoveryDeps& deps);
std::optional<std::string> discoveryHomeDir(const DiscoveryDeps& deps);
std::optional<std::string> discoveryWorkingDir(const DiscoveryDeps& deps);
Result<ProcessResult> discoveryRun(const DiscoveryDeps& deps, const Context& ctx, const ProcessOptions& opts);
bool discoveryOnPath(const DiscoveryDeps& deps, const std::string& name);
bool discoveryIsMacOS(const DiscoveryDeps& deps);

// Runs argv to completion without a deadline and returns its output (standard error joined in
// when `combined`). A program that cannot start or exits non-zero fails ("exit status 1").
Result<std::string> runForOutput(const DiscoveryDeps& deps, std::vector<std::string> argv, bool combined);

// As runForOutput, bounded by deps.cliLookupTimeout (else kCLILookupTimeout) and
// kCLILookupMaxOutput: a program that passes either is killed and the run fails.
Result<std::string> runCLILookup(const DiscoveryDeps& deps, std::vector<std::string> argv, bool combined);

}  // namespace zil::config
