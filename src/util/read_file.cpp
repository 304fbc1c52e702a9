/*
 * Reads a whole regular file into memory under a size limit. ReadRegularFile opens the path first
 * and then checks type and size on the open descriptor, so the file that was checked is the one
 * that is read. Fd closes the descriptor on every return.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/format.hpp"

namespace zil {
namespace {

// Lowers the first letter so that the text fits after a colon: "Permission denied" becomes
// "permission denied".
std::string reason(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Only whole multiples of 1048576 are shown in MB: 4194304 gives "4 MB", but 1572864 gives
// "1572864 bytes".
std::string sizeText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        return Sprintf("%d MB", static_cast<int64_t>(bytes >> 20));
    }
    return Sprintf("%d bytes", static_cast<int64_t>(bytes));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<std::optional<std::string>> ReadRegularFile(const std::string& path, size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // errno is saved at once, before a later call can change it.
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return std::optional<std::string>();
        }
        return Errorf("open %s: %s", path, reason(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return Errorf("stat %s: %s", path, reason(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return MakeError<FileRejectedError>(Sprintf("%s is not a regular file", path));
    }
    auto tooLarge = [&] {
        return MakeError<FileRejectedError>(Sprintf("%s is larger than %s", path, sizeText(maxBytes)));
    };
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        return tooLarge();
    }
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[8192];
    // The file may grow while it is read: stop one byte past the limit.
    while (data.size() <= maxBytes) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            explicit_bzero(buf, sizeof buf);
            return Errorf("read %s: %s", path, reason(err));
        }
        if (n == 0) {
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    // The buffer may have held secrets (auth.yml, keys).
    explicit_bzero(buf, sizeof buf);
    // A file of exactly maxBytes passes. The loop reads once more at that size to tell the end of
    // the file from further data, and the last read may carry data past the limit.
    if (data.size() > maxBytes) {
        return tooLarge();
    }
    return std::optional<std::string>(std::move(data));
}

}  // namespace zil
