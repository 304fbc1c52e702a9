#pragma once

// The interface table of zil-crypto.so: SSH private keys (libssh, plus our own reader of the
// openssh-key-v1 container for RSA) and the envelope cryptography (OpenSSL 3: AES-256-GCM,
// RSA-OAEP with SHA-256, the system's random source, Base64). Plain C data only; texts handed
// out are freed with freeText, secrets with freeSecret.

#include <cstddef>

namespace zil::backends::crypto {

struct CryptoKey;  // opaque: a parsed private key

enum CryptoLoadResult { kCryptoError = -1, kCryptoOk = 0, kCryptoNeedPassphrase = 1 };

struct CryptoBackend {
    // sizeof(CryptoBackend) as built into the backend, to catch a stale shared object.
    std::size_t size;
    // Parses a private key (OpenSSH or PEM). With passphrase null an encrypted key gives
    // kCryptoNeedPassphrase; a wrong passphrase or a damaged key gives kCryptoError and *error.
    int (*loadKey)(const char* data, std::size_t len, const char* passphrase, std::size_t passphraseLen,
                   CryptoKey** key, char** error);
    // The SSH key type name ("ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", ...).
    const char* (*keyType)(const CryptoKey* key);
    // Nonzero for RSA keys usable for seal/open.
    int (*isRSA)(const CryptoKey* key);
    // "SHA256:" + unpadded Base64 of the SHA-256 of the public key blob.
    const char* (*fingerprint)(const CryptoKey* key);
    // Encrypts payload under a fresh data key and nonce; the three outputs are padded Base64. 0 or -1.
    int (*seal)(const CryptoKey* key, const char* payload, std::size_t len, char** wrappedKey, char** nonce,
                char** ciphertext, char** error);
    // Reverses seal; fails when anything was altered. 0 or -1.
    int (*open)(const CryptoKey* key, const char* wrappedKey, const char* nonce, const char* ciphertext, char** payload,
                std::size_t* len, char** error);
    void (*freeKey)(CryptoKey* key);
    void (*freeText)(char* text);
    void (*freeSecret)(char* data, std::size_t len);
};

}  // namespace zil::backends::crypto
