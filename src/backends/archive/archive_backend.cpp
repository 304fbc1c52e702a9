// zil-archive.so: reads zip archives from memory with libarchive.

#include "backends/archive/archive_backend.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies with malloc because the text crosses the C interface and is released there through
// freeText. Null means that memory ran out.
char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return out;
}

// libarchive may have no text for a failure, and building a string from null would be undefined.
// The text belongs to the archive, so it is copied here before the archive is freed.
std::string archiveError(archive* a, const char* what) {
    const char* text = archive_error_string(a);
    return std::string(what) + ": " + (text != nullptr ? text : "unknown error");
}

// The files of the archive as described in ZilArchiveBackend::readZip; "" on success.
std::string readAll(archive* a, uint64_t maxTotal, size_t maxFiles, void* user,
                    int (*onFile)(void*, const char*, const char*, size_t)) {
    // Both counters run over the whole archive, so many small files meet the same limits as one
    // large file.
    uint64_t total = 0;
    size_t files = 0;
    std::string content;
    char buf[64 * 1024];
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) {
            return "";
        }
        // A warning still leaves a usable entry, so reading goes on.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            return archiveError(a, "reading the archive");
        }
        if (archive_entry_filetype(entry) != AE_IFREG) {
            continue;
        }
        // Counted before any data is read: with maxFiles 2, the third regular file stops the run
        // unread. Skipped directories and links do not count.
        if (++files > maxFiles) {
            return "the archive holds more than " + std::to_string(maxFiles) + " files";
        }
        // The UTF-8 form is null when the name cannot be converted; the raw bytes are used then,
        // and an empty name as the last resort.
        const char* name = archive_entry_pathname_utf8(entry);
        if (name == nullptr) {
            name = archive_entry_pathname(entry);
        }
        const std::string fileName = name != nullptr ? name : "";
        content.clear();
        for (;;) {
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                return archiveError(a, ("reading " + fileName).c_str());
            }
            total += static_cast<uint64_t>(n);
            // The limit is tested on the bytes really unpacked, not on a size the archive claims,
            // and before they are appended, so content stays within maxTotal.
            if (total > maxTotal) {
                return "the archive unpacks to more than " + std::to_string(maxTotal) + " bytes";
            }
            content.append(buf, static_cast<size_t>(n));
        }
        // Name and content are valid only during the call, since the buffer is reused for the next
        // file. The length has to be used, as content may hold zero bytes.
        if (onFile(user, fileName.c_str(), content.data(), content.size()) != 0) {
            return "stopped by the caller";
        }
    }
}

char* readZip(const void* data, size_t len, uint64_t maxTotal, size_t maxFiles, void* user,
              int (*onFile)(void*, const char*, const char*, size_t)) {
    // An archive without files is only its end record, which libarchive does not recognise.
    if (len == 22 && std::memcmp(data, "PK\x05\x06", 4) == 0) {
        return nullptr;
    }
    archive* a = archive_read_new();
    if (a == nullptr) {
        return copyText("cannot start libarchive");
    }
    std::string err;
    // The seekable reader follows the central directory, which also lists entries whose sizes
    // come after their data.
    if (archive_read_support_format_zip_seekable(a) != ARCHIVE_OK) {
        err = archiveError(a, "zip support");
    } else if (archive_read_open_memory(a, data, len) != ARCHIVE_OK) {
        err = archiveError(a, "not a zip archive");
    } else {
        err = readAll(a, maxTotal, maxFiles, user, onFile);
    }
    // Each path after creation arrives here, so the archive is released once; err is already a
    // copy by then.
    archive_read_free(a);
    return err.empty() ? nullptr : copyText(err);
}

// Releasing the text on this side keeps malloc and free in the same library.
void freeText(char* text) {
    std::free(text);
}

const ZilArchiveBackend kBackend = {sizeof(ZilArchiveBackend), readZip, freeText};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zil_archive_backend(void) {
    return &kBackend;
}
