#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zil {

// Replaces the file at `path` with `data`: the bytes go to a new temporary file in the same
// directory (".<name>.tmp-<pid>-<n>"), are flushed to disk and renamed over the old file, so a
// crash, a full disk or a failed write never leaves a truncated or empty file behind. With a
// `mode` the new file has exactly that mode (the umask does not narrow it); without one it keeps
// the mode of the file it replaces, and a new file gets 0644 less the umask. A symbolic link is
// followed and its target replaced. Temporary files of this name left by processes that no
// longer exist (killed during a save) are removed first.
Error WriteFileAtomically(const std::string& path, std::string_view data, std::optional<mode_t> mode = std::nullopt);

// Creates `dir` and its missing parents with `mode` (existing directories are left as they are).
Error MakeDirs(const std::string& dir, mode_t mode);

// True when `path` names an existing file system entry; errors other than absence are returned.
Error StatPath(const std::string& path, bool& exists);

}  // namespace zil
