#pragma once

// What zil remembers across runs about the forges' own programs (gh, glab, tea), so that a command
// does not pay for asking again: whether a program answers `--version` (keyed by its path, size
// and modification time, so that an upgraded program is asked again), and that a program could
// not serve a host a short while ago (its listing failed), so that REST answers at once. Kept in
// one small file in zil's data directory; a file that cannot be read or written only means asking
// again.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace zil::cliwrapper {

// Turns the memory on for this process (zil's commands do; tests of other parts leave it off, so
// that nothing they do is remembered into a later test). Off, nothing is read or written.
void UseMemory(bool on);

// How long a program that failed to serve a host is passed over for it.
inline constexpr Duration kUnservedFor = std::chrono::minutes(10);

// Whether the program at path answered `--version` when it was last asked, while it is the same
// file; nullopt when it was never asked, or changed since.
std::optional<bool> RememberedProbe(const std::string& path);
void RememberProbe(const std::string& path, bool answers);

// True when program failed to serve host within the last kUnservedFor.
bool RecentlyUnserved(std::string_view program, std::string_view host);
void RememberUnserved(std::string_view program, std::string_view host);

// The file, for tests; empty when zil has no data directory.
std::string MemoryFile();

}  // namespace zil::cliwrapper
