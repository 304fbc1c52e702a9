#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::secureauth {

// A parsed SSH private key as far as callers need to know it.
struct PrivateKeyInfo {
    std::string Type{};         // "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    std::string Fingerprint{};  // "SHA256:..." as ssh-keygen -lf prints it
    bool RSA = false;
};

// What Load returns: the decrypted payload, the key path stored in the file and the fingerprint
// of the key that opened it.
struct SSHStorageContent {
    Secret Payload{};
    std::string KeyPath{};
    std::string Fingerprint{};
};

// The encrypted auth file inside the configuration directory: <configDir>/auth.
std::string Path(std::string_view configDir);

// Reads the private key at `keyPath` (asking the passphrase provider when it is encrypted) and
// returns its type and fingerprint; the key material itself never leaves the crypto backend.
Result<PrivateKeyInfo> InspectPrivateKey(const std::string& keyPath);

// Encrypts `payload` under a fresh data key wrapped by the RSA key at `keyPath` and replaces the
// file at `filePath` with the envelope (directory 0700, file 0600, written atomically: a failed
// encryption leaves the old file untouched). Only RSA keys are accepted.
Error Save(const std::string& filePath, const std::string& keyPath, std::string_view payload);

// Decrypts the envelope at `filePath` with the key its key_path names.
Result<SSHStorageContent> Load(const std::string& filePath);

// Moves the encrypted file at `filePath` into the keyring unless the keyring already holds the
// item; renames the file to "<name>.migrated-to-keyring" afterwards. True when data moved.
Result<bool> MigrateFromSSHKeyStorage(const std::string& filePath);

}  // namespace zil::secureauth
