#pragma once

#include <functional>
#include <string>

#include "config/auth_config.hpp"
#include "config/auth_deps.hpp"
#include "util/result.hpp"

namespace zil::config {

// Loads the auth store: the plaintext file (primary, else legacy path) when it holds any entry,
// else the SSH-key encrypted file, else the keyring. A plaintext file without entries never hides
// an encrypted store. Failures of the secure storage types count as no data; a plaintext file
// that cannot be decoded or recovered is an error.
Result<AuthConfig> LoadAuth(const AuthDeps& deps = {});
// The same without the system keyring: the plaintext file, else the SSH-key encrypted file; the
// keyring only where a keyring set-up moved the store there (it left "<file>.migrated-to-keyring").
Result<AuthConfig> LoadAuthWithoutKeyring(const AuthDeps& deps = {});

// The storage types an update reads and writes: all of them, or all but the system keyring (whose
// unlock prompt may appear on another session's desktop).
enum class StorageScope { All, WithoutKeyring };

// What a change decided: write the store back, or leave it as it is.
enum class AuthChange { Save, Keep };

// The one way to change the stored accounts: holds LockAuthStore while it loads the store from
// the storage in use (within `scope`), lets `change` edit it and saves it back there (Save or
// SaveWithoutKeyring), so that concurrent writers merge instead of overwriting each other. A
// secure store that exists but cannot be opened is an error here, never an empty store to start
// from. Nothing is saved when the change fails (its error is returned as it is) or keeps the
// store; lock and load failures read "failed to load auth config: %w", a save failure "failed to
// save auth config: %w".
Error UpdateAuth(StorageScope scope, const std::function<Result<AuthChange>(AuthConfig&)>& change,
                 const AuthDeps& deps = {});

// <config dir>/auth, the SSH-key encrypted auth file.
Result<std::string> SSHKeyStoragePath(const AuthDeps& deps = {});

// The storage in effect: "keyring" when the keyring holds the item, else "ssh-key" when the
// encrypted file exists, else "plaintext". Fails only when the directories are unknown.
Result<std::string> DetectActiveStorageType(const AuthDeps& deps = {});

struct MigrationSource {
    std::string StorageType{};  // empty when nothing was found
    bool Found = false;
};
// Where data to move into the keyring is: the encrypted file, a plaintext file, the keyring.
Result<MigrationSource> DetectKeyringMigrationSource(const AuthDeps& deps = {});

// The setups below hold LockAuthStore while they move the store.
// Writes `auth` into the keyring, verifies it there and renames the plaintext files to
// "<name>.migrated-to-keyring".
Error SetupKeyringStorageFromAuth(const AuthConfig* auth, const AuthDeps& deps = {});
// LoadAuth followed by SetupKeyringStorageFromAuth.
Error SetupKeyringStorage(const AuthDeps& deps = {});
// Moves the encrypted file into the keyring; "no SSH-encrypted credentials found to migrate"
// when there is none (or the keyring already holds the item).
Error SetupKeyringStorageFromSSH(const AuthDeps& deps = {});
// Encrypts the loaded store with the SSH key at `keyPath` and removes the plaintext files.
Error SetupSecureAuthStorage(const std::string& keyPath, const AuthDeps& deps = {});

// Conversions between the store's sections and the keyring record.
secureauth::KeyringData ToKeyringData(const AuthSections& sections);
AuthSections FromKeyringData(const secureauth::KeyringData& data);

}  // namespace zil::config
