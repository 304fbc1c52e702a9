#include "util/backend.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "util/format.hpp"

namespace zil {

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
    std::string dir = override && *override ? std::string(override) : ExecutableDir();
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
