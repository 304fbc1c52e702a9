#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zil::secureauth {

// Replaces the file at `path` with `data`: the bytes go to a new temporary file in the same
// directory (created with `mode`), are flushed to disk and renamed over the old file, so a crash,
// a full disk or a failed write never leaves a truncated or empty file behind. The old file's
// permission bits are not kept; the new file has exactly `mode`. A symbolic link is followed and
// its target replaced.
Error WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode);

// Creates `dir` and its missing parents with `mode` (existing directories are left as they are).
Error MakeDirs(const std::string& dir, mode_t mode);

// True when `path` names an existing file system entry; errors other than absence are returned.
Error StatPath(const std::string& path, bool& exists);

}  // namespace zil::secureauth
