#include "output/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace zil::output {
namespace {

// An unnamed file in the temporary directory, open for reading and writing by this process only.
int openUnnamedFile() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = dir + "/zil-spool-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(path.c_str());
    }
    return fd;
}

bool writeAll(int fd, std::string_view text, off_t at) {
    while (!text.empty()) {
        ssize_t n = ::pwrite(fd, text.data(), text.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
        at += n;
    }
    return true;
}

}  // namespace

Spool::~Spool() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Spool::Push(std::string&& piece) {
    if (tail_.empty() && fd_ < 0 && kept_ + piece.size() <= budget_) {
        kept_ += piece.size();
        head_.push_back(std::move(piece));
        return;
    }
    if (!tail_.empty() || !spill(piece)) {
        tail_.push_back(std::move(piece));  // no file, or a full one: memory it is
    }
}

bool Spool::spill(std::string_view piece) {
    if (fd_ < 0) {
        fd_ = openUnnamedFile();
        if (fd_ < 0) {
            return false;
        }
    }
    // A piece the file takes only in part counts as not taken: what follows overwrites it.
    if (!writeAll(fd_, piece, inFile_)) {
        return false;
    }
    inFile_ += static_cast<off_t>(piece.size());
    return true;
}

void Spool::Drain(const std::function<void(std::string_view)>& each) {
    for (auto& piece : head_) {
        each(piece);
        std::string().swap(piece);
    }
    head_.clear();
    kept_ = 0;
    if (fd_ >= 0) {
        std::unique_ptr<char[]> buf(new char[64 * 1024]);
        for (off_t at = 0; at < inFile_;) {
            ssize_t n = ::pread(fd_, buf.get(), static_cast<size_t>(std::min<off_t>(64 * 1024, inFile_ - at)), at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            each(std::string_view(buf.get(), static_cast<size_t>(n)));
            at += n;
        }
        ::close(fd_);
        fd_ = -1;
        inFile_ = 0;
    }
    for (auto& piece : tail_) {
        each(piece);
    }
    tail_.clear();
}

}  // namespace zil::output
