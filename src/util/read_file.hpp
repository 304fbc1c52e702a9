#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/result.hpp"

namespace zil {

// The largest settings or credential file zil reads (config.yaml, auth.yml, the encrypted store,
// a key): far above any real one, small enough that a damaged file cannot exhaust memory.
inline constexpr size_t kMaxSettingsFileBytes = 4 << 20;

// A file that is there but is not one zil reads: not a regular file (a device, a FIFO, a
// directory, reached directly or through a symbolic link), or larger than the limit.
class FileRejectedError final : public ErrorBase {
public:
    explicit FileRejectedError(std::string message) : message_(std::move(message)) {}
    std::string text() const override { return message_; }

private:
    std::string message_;
};

// The whole content of the regular file at `path` (symbolic links followed); nullopt when
// nothing exists there. FileRejectedError for anything else than a regular file of at most
// maxBytes ("<path> is not a regular file", "<path> is larger than 4 MB"); "open <path>: <why>"
// and "read <path>: <why>" for system errors. Never blocks on a FIFO or reads a device.
Result<std::optional<std::string>> ReadRegularFile(const std::string& path, size_t maxBytes = kMaxSettingsFileBytes);

}  // namespace zil
