#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/builtin_pins.hpp"
#include "config/discovery_deps.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::config {

// The repository of the working copy, from its "origin" remote.
struct CurrentRepository {
    std::string Owner{};               // every path segment but the last (nested groups kept)
    std::string Repo{};                // the last segment without ".git"
    std::string AuthType = "unknown";  // the built-in pin's auth type, "unknown" when unpinned
};

// Reads `git remote -v` (within 10 seconds) and returns owner and repository of the first usable
// "origin" URL. Fails with "git remote command timed out", "failed to get git remotes: %w" or
// "failed to detect repository from git remotes".
Result<CurrentRepository> DetectCurrentRepository(const DiscoveryDeps& deps = {},
                                                  std::span<const BuiltinRepoPin> pins = BuiltinRepoPins());

// Splits a remote path: one trailing ".git" removed, "/" trimmed at both ends; owner is every
// segment but the last. Both empty when fewer than two segments remain.
std::pair<std::string, std::string> splitRepositoryPath(std::string_view path);

// The `git remote -v` argument list for the working directory (safe.directory allowing a working
// copy owned by another user), or plain `git remote -v` when it is unknown.
std::vector<std::string> gitRemoteListArgs(const std::optional<std::string>& workingDir);

// The longest `git remote -v` line that is looked at; longer lines are skipped.
inline constexpr size_t kMaxRemoteLine = 64 * 1024;

// Splits text at line feeds (a trailing carriage return is dropped) and calls fn for each line of
// at most kMaxRemoteLine bytes; longer lines go to tooLong. Stops early when fn returns false.
template <class Fn, class TooLong>
void forEachRemoteLine(std::string_view text, Fn&& fn, TooLong&& tooLong) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.size() > kMaxRemoteLine) {
            tooLong(line);
            continue;
        }
        if (!fn(line)) {
            return;
        }
    }
}

// The white-space separated fields of a line (ASCII white space).
std::vector<std::string_view> splitFields(std::string_view line);

}  // namespace zil::config
