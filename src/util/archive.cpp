/*
 * Unpacks zip data through the archive backend, which hands back files one at a time through a
 * callback.
 */
#include "util/archive.hpp"

#include "backends/archive/archive_backend.hpp"
#include "util/backend.hpp"
#include "util/format.hpp"

namespace zil {

Result<std::vector<ArchiveFile>> UnpackZip(std::string_view data, size_t maxTotal, size_t maxFiles) {
    auto backend = LoadBackendAs<ZilArchiveBackend>("archive");
    if (!backend) {
        return backend.error();
    }
    // The table comes from a separately loaded object, so its size must match the struct compiled
    // here before readZip is called through it.
    if ((*backend)->size != sizeof(ZilArchiveBackend)) {
        return NewError("the archive backend does not match this zil");
    }
    std::vector<ArchiveFile> files;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through user.
    auto onFile = [](void* user, const char* name, const char* content, size_t len) -> int {
        static_cast<std::vector<ArchiveFile>*>(user)->push_back({name, std::string(content, len)});
        return 0;
    };
    char* err = (*backend)->readZip(data.data(), data.size(), maxTotal, maxFiles, &files, onFile);
    if (err != nullptr) {
        // Copied first, because the error needs the text after freeText.
        std::string text = err;
        (*backend)->freeText(err);
        return NewError(text);
    }
    return files;
}

}  // namespace zil
