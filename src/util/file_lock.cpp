/*
 * Takes an exclusive flock by trying without blocking until it succeeds or the time-out passes.
 * The FileLock owns the descriptor, and closing it gives up the lock; a move leaves -1 behind,
 * which the destructor ignores.
 */
#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/format.hpp"

namespace zil {
namespace {

std::string reason(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor releases the lock
    }
}

Result<FileLock> FileLock::Acquire(const std::string& lockPath, Duration timeout) {
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return Errorf("open %s: %s", lockPath, reason(errno));
    }
    // Owned from here on, so the error returns below close the descriptor too.
    FileLock lock(fd);
    // Polled rather than blocking, so that the wait is bounded; saves take milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // EWOULDBLOCK means another holder; other errors would not go away by waiting.
        if (errno != EWOULDBLOCK) {
            return Errorf("lock %s: %s", lockPath, reason(errno));
        }
        // Looked at after a failed try, so a zero timeout still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return Errorf("timed out after %v waiting for the lock %s", timeout, lockPath);
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return lock;
}

}  // namespace zil
