#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zil {

// Heavy libraries (libcurl, OpenSSL/libssh, libsecret, gperftools) live in shared objects of ours
// that are loaded on first use, so that commands which never need them never pay their start-up.
// A backend `name` is the file zil-<name>.so beside the executable; it exports the C symbol
// "zil_<name>_backend" returning a pointer to its interface table. ZIL_BACKEND_DIR names another
// directory to load them from (a build tree under test); unless the directory and the file are
// owned by the user (or root) and writable by no one else, it is ignored with a warning on
// standard error.
//
// Returns the interface table of backend `name` (loaded once per process), or an error naming the file.
Result<const void*> LoadBackend(std::string_view name);

// The typed form: LoadBackendAs<ProfileBackend>("profile").
template <class T>
Result<const T*> LoadBackendAs(std::string_view name) {
    auto table = LoadBackend(name);
    if (!table) {
        return table.error();
    }
    return static_cast<const T*>(*table);
}

// Null when path exists, is owned by the effective user or root and is not writable by group or
// others; otherwise an error that says which of these fails.
Error CheckPrivatePath(const std::string& path);

// The directory that holds the running executable, without a trailing slash.
std::string ExecutableDir();

}  // namespace zil
