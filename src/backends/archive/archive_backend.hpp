#pragma once

// The interface table of zil-archive.so, the libarchive side of unpacking archives (util/archive).
// Plain C data so that the table stays valid across the dlopen boundary.

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct ZilArchiveBackend {
    // sizeof(ZilArchiveBackend) as built into the backend, to catch a stale shared object.
    size_t size;
    // Reads the zip archive in data[0, len) and hands each regular file to onFile in the archive's
    // order (directories are skipped). Stops with an error once the files together would pass
    // maxTotal bytes, or more than maxFiles files came, or when onFile returns nonzero. Returns null
    // on success, else an error text to be released with freeText.
    char* (*readZip)(const void* data, size_t len, uint64_t maxTotal, size_t maxFiles, void* user,
                     int (*onFile)(void* user, const char* name, const char* content, size_t contentLen));
    void (*freeText)(char* text);
};

// The exported entry point: the backend's table.
const void* zil_archive_backend(void);
}
