#include "util/backend.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "util/format.hpp"

namespace zil {

Error CheckPrivatePath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        std::string why = std::strerror(errno);
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return Errorf("%s: %s", path, why);
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return Errorf("%s is owned by another user", path);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Errorf("%s is writable by other users", path);
    }
    return {};
}

std::string ExecutableDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

Result<const void*> LoadBackend(std::string_view name) {
    // Never destroyed: a preloading thread may still be inside when the process exits.
    static auto* mu = new std::mutex;
    static auto* loaded = new std::map<std::string, const void*, std::less<>>;
    std::lock_guard lock(*mu);
    if (auto it = loaded->find(name); it != loaded->end()) {
        return it->second;
    }
    const char* override = std::getenv("ZIL_BACKEND_DIR");
    std::string dir = ExecutableDir();
    if (override != nullptr && *override != '\0') {
        // The variable chooses code that runs with the user's tokens: only a directory (and file)
        // that nobody but the user, or root, can change is used; otherwise the installed backends
        // are, with a warning.
        std::string path = std::string(override) + "/zil-" + std::string(name) + ".so";
        Error err = CheckPrivatePath(override);
        if (!err) {
            err = CheckPrivatePath(path);
        }
        if (!err) {
            dir = override;
        } else {
            std::string warning = Sprintf("Warning: ZIL_BACKEND_DIR ignored: %v\n", err);
            std::fwrite(warning.data(), 1, warning.size(), stderr);
        }
    }
    std::string path = dir + "/zil-" + std::string(name) + ".so";
    // RTLD_LOCAL keeps each backend's libraries out of the global symbol namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return Errorf("failed to load %s: %s", path, why ? why : "unknown error");
    }
    std::string symbol = "zil_" + std::string(name) + "_backend";
    for (auto& ch : symbol) {
        if (ch == '-') {
            ch = '_';
        }
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, symbol.c_str()));
    if (entry == nullptr) {
        return Errorf("failed to load %s: missing symbol %s", path, symbol);
    }
    const void* table = entry();
    loaded->emplace(std::string(name), table);
    return table;
}

}  // namespace zil
