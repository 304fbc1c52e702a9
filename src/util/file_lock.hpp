#pragma once

#include <chrono>
#include <string>

#include "util/result.hpp"
#include "util/time.hpp"

namespace zil {

// An exclusive advisory lock (flock) on a lock file, held for the life of the object, so that
// processes that read, change and write the same settings file take turns. The lock file is
// created when missing and left in place: replacing the settings file itself (an atomic
// rename) would move a lock taken on it to the old file.
class FileLock {
public:
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock on lockPath (created with mode 0600 when missing), waiting at most timeout
    // for another holder; "timed out after 10s waiting for the lock <path>" when it is not
    // released in time, "open <path>: <why>" when the file cannot be opened.
    static Result<FileLock> Acquire(const std::string& lockPath, Duration timeout = std::chrono::seconds(10));

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zil
