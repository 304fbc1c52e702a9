#include "util/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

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

Error pathError(std::string_view op, std::string_view path, int err) {
    return Errorf("%s %s: %s", op, path, reason(err));
}

// The process id in a temporary file name ".<base>.tmp-<pid>-<n>", or 0 when name is not one.
pid_t temporaryOwner(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') {
        return 0;
    }
    return pid;
}

// Removes the temporary files of base in dir whose writing process is gone: a save that was
// killed between creating and renaming its file leaves it behind.
void removeStaleTemporaries(const std::string& dir, const std::string& base) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;  // the write itself reports a directory it cannot use
    }
    const std::string prefix = "." + base + ".tmp-";
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        pid_t owner = temporaryOwner(e->d_name, prefix);
        if (owner <= 0 || owner == self) {
            continue;
        }
        if (::kill(owner, 0) != 0 && errno == ESRCH) {
            // Best effort: a file that cannot be removed now is tried again on the next save.
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
    }
    ::closedir(d);
}

// The file a write to linkOrPath replaces: a symbolic link (a store kept in a dotfiles checkout,
// say) is followed, also when its target does not exist yet.
std::string writeTarget(const std::string& linkOrPath) {
    struct stat st {};
    if (::lstat(linkOrPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return linkOrPath;
    }
    if (char* resolved = ::realpath(linkOrPath.c_str(), nullptr)) {
        std::string path = resolved;
        std::free(resolved);
        return path;
    }
    // A link to a file not created yet: its own target text, relative to the link's directory.
    char buf[4096];
    ssize_t n = ::readlink(linkOrPath.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return linkOrPath;
    }
    std::string to(buf, static_cast<size_t>(n));
    auto cut = linkOrPath.rfind('/');
    return to[0] == '/' || cut == std::string::npos ? to : linkOrPath.substr(0, cut + 1) + to;
}

}  // namespace

Error MakeDirs(const std::string& dir, mode_t mode) {
    if (dir.empty()) {
        return {};
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            return pathError("mkdir", dir, ENOTDIR);
        }
        return {};
    }
    auto last = dir.find_last_not_of('/');
    auto slash = last == std::string::npos ? std::string::npos : dir.rfind('/', last);
    if (slash != std::string::npos && slash > 0) {
        if (auto err = MakeDirs(dir.substr(0, slash), mode)) {
            return err;
        }
    }
    if (::mkdir(dir.c_str(), mode) != 0) {
        int err = errno;
        if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return {};  // made by a concurrent process
        }
        return pathError("mkdir", dir, err);
    }
    return {};
}

Error StatPath(const std::string& path, bool& exists) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        exists = true;
        return {};
    }
    exists = false;
    if (errno == ENOENT || errno == ENOTDIR) {
        return {};
    }
    return pathError("stat", path, errno);
}

Error WriteFileAtomically(const std::string& linkOrPath, std::string_view data, std::optional<mode_t> mode) {
    const std::string path = writeTarget(linkOrPath);
    if (!mode) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
        }
    }
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    removeStaleTemporaries(dir, base);

    std::string tmp;
    int fd = -1;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = Sprintf("%s/.%s.tmp-%d-%d", dir, base, static_cast<int64_t>(::getpid()), stamp + attempt);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode ? (*mode & 07777) : 0644);
        if (fd < 0 && errno != EEXIST) {
            return pathError("open", tmp, errno);
        }
    }
    if (fd < 0) {
        return pathError("open", tmp, EEXIST);
    }
    auto fail = [&](Error err) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(tmp.c_str());
        return err;
    };
    // The umask may have narrowed the mode at creation; set it exactly.
    if (mode && ::fchmod(fd, *mode & 07777) != 0) {
        return fail(pathError("chmod", tmp, errno));
    }
    std::string_view rest = data;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(pathError("write", tmp, errno));
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd) != 0) {
        return fail(pathError("sync", tmp, errno));
    }
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return fail(pathError("close", tmp, errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        return fail(Errorf("rename %s %s: %s", tmp, path, reason(err)));
    }
    if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);  // durability of the rename; the file is complete either way
        ::close(dirFd);
    }
    return {};
}

}  // namespace zil
