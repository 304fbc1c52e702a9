#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace zil {

// One regular file of an archive.
struct ArchiveFile {
    std::string name;  // the path inside the archive
    std::string content;
};

// The regular files of the zip archive in data, in the archive's order (directories left out),
// unpacked through the archive backend (libarchive). Fails when the backend cannot be loaded,
// when data is not a readable zip archive, or when the files together would pass maxTotal bytes
// or number more than maxFiles.
Result<std::vector<ArchiveFile>> UnpackZip(std::string_view data, size_t maxTotal, size_t maxFiles = 100'000);

}  // namespace zil
