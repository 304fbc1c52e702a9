/*
 * Creates directories, tests for paths and replaces files by renaming a finished temporary file
 * into place. WriteFileAtomically does not create the target's directory, so MakeDirs has to run
 * first when it may be missing. Failures come back as Error values built from the errno of the
 * failing call.
 */
#include "secureauth/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "util/format.hpp"

namespace zil::secureauth {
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

}  // namespace

// Recurses up to the nearest existing ancestor and creates downwards from there: with only /x
// present, /x/y/z makes /x/y first. The umask can still narrow mode here.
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
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto err = MakeDirs(dir.substr(0, slash), mode)) {
            return err;
        }
    }
    // EEXIST is accepted because another process may create the directory after the stat above,
    // and because a trailing slash makes the recursion create it first: a/b/ has already made a/b.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        return pathError("mkdir", dir, errno);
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
    // ENOTDIR means a parent in the path is not a directory, so the entry cannot exist. A dangling
    // symbolic link also counts as absent, since stat follows it.
    if (errno == ENOENT || errno == ENOTDIR) {
        return {};
    }
    return pathError("stat", path, errno);
}

Error WriteFileAtomically(const std::string& linkOrPath, std::string_view data, mode_t mode) {
    // A symbolic link (a store kept in a dotfiles checkout, say) is followed and its target replaced.
    std::string path = linkOrPath;
    struct stat st {};
    if (::lstat(linkOrPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(linkOrPath.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        } else {
            // A link to a file not created yet: its own target text, relative to the link's directory.
            char buf[4096];
            ssize_t n = ::readlink(linkOrPath.c_str(), buf, sizeof buf - 1);
            if (n > 0) {
                // readlink adds no terminating NUL, so n gives the length. A link /a/auth with
                // target ../b/auth yields /a/../b/auth; an absolute target is used as it stands.
                std::string to(buf, static_cast<size_t>(n));
                auto cut = linkOrPath.rfind('/');
                path = to[0] == '/' || cut == std::string::npos ? to : linkOrPath.substr(0, cut + 1) + to;
            }
        }
    }
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string tmp;
    int fd = -1;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Only a name collision is retried, each time with the next stamp: .auth.tmp-42-1000, then
        // .auth.tmp-42-1001.
        tmp = Sprintf("%s/.%s.tmp-%d-%d", dir, base, static_cast<int64_t>(::getpid()), stamp + attempt);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
        if (fd < 0 && errno != EEXIST) {
            return pathError("open", tmp, errno);
        }
    }
    if (fd < 0) {
        return pathError("open", tmp, EEXIST);
    }
    // The Error argument is built before this runs, so errno is read before close and unlink can
    // change it.
    auto fail = [&](Error err) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(tmp.c_str());
        return err;
    };
    // The umask may have narrowed the mode at creation; set it exactly.
    if (::fchmod(fd, mode & 07777) != 0) {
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
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (::fsync(fd) != 0) {
        return fail(pathError("sync", tmp, errno));
    }
    int closed = ::close(fd);
    // Cleared first so that fail does not close the descriptor a second time.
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

}  // namespace zil::secureauth
