/*
 * Passes stream output to write(2), at once for a terminal and otherwise through the string
 * pending_. No put area is set up, so characters arrive in overflow or xsputn, and both end in
 * writeAll. The first errno stays in failure_ and stops later writes.
 */
#include "util/fd_streambuf.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/terminal.hpp"

namespace zil {
namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

FdStreamBuf::FdStreamBuf(int fd) : fd_(fd), direct_(IsTerminal(fd)) {}

// A failure here has nowhere to go: flush and read failure() before destruction to learn of it.
FdStreamBuf::~FdStreamBuf() {
    drain();
}

bool FdStreamBuf::writeAll(const char* data, size_t n) {
    if (failure_ != 0) {
        return false;  // the first failure stands; nothing after it is written
    }
    while (n > 0) {
        ssize_t written = ::write(fd_, data, n);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure_ = errno;
            return false;
        }
        // write may take only part of the data; the loop goes on with the rest.
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool FdStreamBuf::drain() {
    if (pending_.empty()) {
        return failure_ == 0;
    }
    bool ok = writeAll(pending_.data(), pending_.size());
    // Cleared even after a failed write, so lost text is not tried again.
    pending_.clear();
    return ok;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return drain() ? traits_type::not_eof(ch) : traits_type::eof();
    }
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize n) {
    if (failure_ != 0) {
        return 0;
    }
    if (direct_) {
        return writeAll(data, static_cast<size_t>(n)) ? n : 0;
    }
    pending_.append(data, static_cast<size_t>(n));
    if (pending_.size() >= kChunk && !drain()) {
        return 0;
    }
    return n;
}

int FdStreamBuf::sync() {
    return drain() ? 0 : -1;
}

}  // namespace zil
