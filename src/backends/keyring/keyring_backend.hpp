#pragma once

// The interface table of zil-keyring.so: the system keyring through libsecret (Secret Service),
// KDE Wallet's own D-Bus service, or the Linux kernel key ring (libkeyutils). Plain C data only,
// so the table stays valid across the dlopen boundary; texts handed out are freed with freeText.

#include <cstddef>

namespace zil::backends::keyring {

enum KeyringLoadResult { kKeyringError = -1, kKeyringMissing = 0, kKeyringFound = 1 };

struct KeyringBackend {
    // sizeof(KeyringBackend) as built into the backend, to catch a stale shared object.
    std::size_t size;
    // Opens the first usable keyring in the order Secret Service, KDE Wallet, kernel key ring
    // (only the backend named `only` when it is not null: "secret-service", "kwallet", "keyutils").
    // Each D-Bus attempt is bounded by timeoutMs. 0 on success with *name set to a static text;
    // -1 with *error describing every failed attempt. Later calls use the opened backend.
    int (*open)(const char* only, int timeoutMs, const char** name, char** error);
    // Stores `data` as the secret of the item (service, key); replaces an existing item. 0 or -1.
    int (*store)(const char* service, const char* key, const char* label, const char* description, const char* data,
                 std::size_t len, char** error);
    // Reads the item's secret into *data (free with freeSecret). kKeyringFound, kKeyringMissing
    // or kKeyringError.
    int (*load)(const char* service, const char* key, char** data, std::size_t* len, char** error);
    // Deletes the item; a missing item is no error. 0 or -1.
    int (*remove)(const char* service, const char* key, char** error);
    void (*freeText)(char* text);
    // Wipes and frees a secret handed out by load.
    void (*freeSecret)(char* data, std::size_t len);
};

}  // namespace zil::backends::keyring
