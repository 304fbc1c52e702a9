#include "config/auth_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "config/auth_file.hpp"
#include "config/validate.hpp"
#include "util/atomic_write.hpp"
#include "util/format.hpp"
#include "util/read_file.hpp"
#include "util/secret.hpp"

namespace zil::config {
namespace {

bool keyringAvailable(const AuthDeps& deps) {
    return deps.keyringAvailable ? deps.keyringAvailable() : secureauth::KeyringAvailable();
}

Result<std::optional<secureauth::KeyringData>> loadFromKeyring(const AuthDeps& deps) {
    return deps.loadFromKeyring ? deps.loadFromKeyring() : secureauth::LoadFromKeyring();
}

Error saveToKeyring(const AuthDeps& deps, const secureauth::KeyringData& data) {
    return deps.saveToKeyring ? deps.saveToKeyring(data) : secureauth::SaveToKeyring(data);
}

Result<secureauth::SSHStorageContent> sshLoad(const AuthDeps& deps, const std::string& path) {
    return deps.sshLoad ? deps.sshLoad(path) : secureauth::Load(path);
}

Error sshSave(const AuthDeps& deps, const std::string& path, const std::string& keyPath, std::string_view payload) {
    return deps.sshSave ? deps.sshSave(path, keyPath, payload) : secureauth::Save(path, keyPath, payload);
}

std::ostream& warnings(const AuthDeps& deps) {
    return deps.warnings ? *deps.warnings : std::cerr;
}

// The keyring is available and holds the credential item.
bool keyringHoldsItem(const AuthDeps& deps) {
    if (!keyringAvailable(deps)) {
        return false;
    }
    auto loaded = loadFromKeyring(deps);
    return loaded && loaded->has_value();
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Reads a file. A file that is there but is not one to read (a device, a FIFO, a huge file) is an
// error; any other failure counts as an absent file.
Result<std::optional<std::string>> readIfPresent(const std::string& path) {
    auto data = ReadRegularFile(path);
    if (!data) {
        if (Is<FileRejectedError>(data.error())) {
            return data.error();
        }
        return std::optional<std::string>();
    }
    return data;
}

// The plaintext file in use: the primary path unless only the legacy one exists.
struct PlaintextPaths {
    std::string primary;
    std::string legacy;
    std::string active() const { return !fileExists(primary) && fileExists(legacy) ? legacy : primary; }
};

Result<PlaintextPaths> plaintextPaths(const AuthDeps& deps) {
    auto primary = PrimaryAuthPath(deps.dirs);
    if (!primary) {
        return primary.error();
    }
    auto legacy = LegacyAuthPath(deps.dirs);
    if (!legacy) {
        return legacy.error();
    }
    return PlaintextPaths{*primary, *legacy};
}

// What a keyring set-up leaves of the file it moved into the keyring.
constexpr std::string_view kMigratedToKeyring = ".migrated-to-keyring";

// A keyring set-up moved the store into the keyring: the storage in use is the keyring, also for
// the commands that otherwise leave it alone, so that they neither miss its accounts nor start a
// plaintext file that hides them.
bool keyringInUse(const PlaintextPaths& paths, const AuthDeps& deps) {
    auto sshPath = SSHKeyStoragePath(deps);
    for (const std::string& moved : {paths.primary, paths.legacy, sshPath ? *sshPath : std::string()}) {
        if (!moved.empty() && fileExists(moved + std::string(kMigratedToKeyring))) {
            return true;
        }
    }
    return false;
}

bool holdsEntries(const AuthSections& s) {
    return !s.Hosts.empty() || !s.RepoToAuth.empty() || !s.ActiveAccounts.empty();
}

// Which storage types a load reads.
enum class LoadScope { WithoutKeyring, All };

// Loads the store. A plaintext file with entries wins (a fallback save put the whole store
// there); one without entries never hides a secure store. Failures of the secure storage types
// count as no data, unless `strict`: a writer must not start from an empty store and save it over
// (or beside) the accounts it could not read.
Result<AuthConfig> loadAuth(LoadScope scope, bool strict, const AuthDeps& deps) {
    auto paths = plaintextPaths(deps);
    if (!paths) {
        return paths.error();
    }
    auto data = readIfPresent(paths->active());
    if (!data) {
        return data.error();
    }
    if (data->has_value()) {
        Secret content(std::move(**data));
        auto decoded = DecodeAuthFile(content.reveal());
        if (!decoded) {
            return decoded.error();
        }
        if (holdsEntries(decoded->Sections)) {
            return AuthConfig(std::move(decoded->Sections), std::string(kStoragePlaintext));
        }
    }
    if (auto sshPath = SSHKeyStoragePath(deps); sshPath && fileExists(*sshPath)) {
        auto content = sshLoad(deps, *sshPath);
        if (content) {
            auto decoded = DecodeAuthFile(content->Payload.reveal());
            if (decoded) {
                return AuthConfig(std::move(decoded->Sections), std::string(kStorageSSHKey));
            }
            if (strict) {
                return Wrapf("failed to decode the SSH-key encrypted auth file %s: %w", *sshPath, decoded.error());
            }
        } else if (Is<FileRejectedError>(content.error())) {
            // Not a file that can hold the store at all: say so rather than act as if it were empty.
            return content.error();
        } else if (strict) {
            return Wrapf("failed to open the SSH-key encrypted auth file %s: %w", *sshPath, content.error());
        }
    }
    if ((scope == LoadScope::All || keyringInUse(*paths, deps)) && keyringAvailable(deps)) {
        auto loaded = loadFromKeyring(deps);
        if (loaded && loaded->has_value()) {
            return AuthConfig(FromKeyringData(**loaded), std::string(kStorageKeyring));
        }
        if (!loaded && strict) {
            return Wrapf("failed to read the system keyring: %w", loaded.error());
        }
    }
    return AuthConfig();
}

Error validate(const AuthSections& s) {
    for (const auto& [key, h] : s.Hosts) {
        if (auto err = ValidateAuthConfig(key, "", h.User, h.Token)) {
            return Errorf("invalid auth config for host %s: %w", key, err);
        }
    }
    for (const auto& [key, p] : s.RepoToAuth) {
        if (auto err = ValidateAuthConfig(p.Host, "", p.User, "")) {
            return Errorf("invalid repo auth config for %s: %w", key, err);
        }
    }
    return {};
}

Error writePlaintext(const AuthSections& s, const AuthDeps& deps, std::string& writtenTo) {
    auto dataDir = DataDir(deps.dirs);
    if (!dataDir) {
        return dataDir.error();
    }
    auto paths = plaintextPaths(deps);
    if (!paths) {
        return paths.error();
    }
    if (auto err = MakeDirs(*dataDir, 0700)) {
        return err;
    }
    writtenTo = fileExists(paths->legacy) ? paths->legacy : paths->primary;
    Secret text(EncodeAuthFile(s));
    return WriteFileAtomically(writtenTo, text.reveal(), 0600);
}

// The documented wrapper, without repeating it when the keyring layer already said so.
Error wrapKeyringSave(const Error& err) {
    if (err.text().rfind("failed to save to keyring: ", 0) == 0) {
        return err;
    }
    return Wrapf("failed to save to keyring: %w", err);
}

}  // namespace

secureauth::KeyringData ToKeyringData(const AuthSections& s) {
    secureauth::KeyringData data;
    for (const auto& [key, h] : s.Hosts) {
        data.Hosts[key] = {
            .Token = h.Token, .User = h.User, .Protocol = h.Protocol, .Source = h.Source, .Platform = h.Platform};
    }
    for (const auto& [key, p] : s.RepoToAuth) {
        data.RepoToAuth[key] = {.Host = p.Host, .User = p.User, .AuthType = p.AuthType};
    }
    data.ActiveAccounts = s.ActiveAccounts;
    return data;
}

AuthSections FromKeyringData(const secureauth::KeyringData& data) {
    AuthSections s;
    for (const auto& [key, h] : data.Hosts) {
        s.Hosts[key] = {
            .Token = h.Token, .User = h.User, .Protocol = h.Protocol, .Source = h.Source, .Platform = h.Platform};
    }
    for (const auto& [key, p] : data.RepoToAuth) {
        s.RepoToAuth[key] = {.Host = p.Host, .User = p.User, .AuthType = p.AuthType};
    }
    s.ActiveAccounts = data.ActiveAccounts;
    return s;
}

Result<AuthConfig> LoadAuth(const AuthDeps& deps) {
    return loadAuth(LoadScope::All, false, deps);
}

Result<AuthConfig> LoadAuthWithoutKeyring(const AuthDeps& deps) {
    return loadAuth(LoadScope::WithoutKeyring, false, deps);
}

Error UpdateAuth(StorageScope scope, const std::function<Result<AuthChange>(AuthConfig&)>& change,
                 const AuthDeps& deps) {
    auto lock = LockAuthStore(deps.dirs);
    if (!lock) {
        return Wrapf("failed to load auth config: %w", lock.error());
    }
    const bool withoutKeyring = scope == StorageScope::WithoutKeyring;
    auto store = loadAuth(withoutKeyring ? LoadScope::WithoutKeyring : LoadScope::All, true, deps);
    if (!store) {
        return Wrapf("failed to load auth config: %w", store.error());
    }
    auto decided = change(*store);
    if (!decided) {
        return decided.error();
    }
    if (*decided == AuthChange::Keep) {
        return {};
    }
    // A store that came from the keyring (the storage in use, see keyringInUse) goes back there.
    const bool fromKeyring = store->GetStorageType() == kStorageKeyring;
    if (Error e = withoutKeyring && !fromKeyring ? store->SaveWithoutKeyring(deps) : store->Save(deps)) {
        return Wrapf("failed to save auth config: %w", e);
    }
    return {};
}

Result<std::string> SSHKeyStoragePath(const AuthDeps& deps) {
    auto dir = ConfigDir(deps.dirs);
    if (!dir) {
        return dir.error();
    }
    return secureauth::Path(*dir);
}

Error AuthConfig::Save(const AuthDeps& deps) {
    return save(false, deps);
}

Error AuthConfig::SaveWithoutKeyring(const AuthDeps& deps) {
    return save(true, deps);
}

Error AuthConfig::save(bool withoutKeyring, const AuthDeps& deps) {
    std::unique_lock lock(mu_);
    if (auto err = validate(data_)) {
        return err;
    }
    Error secureFailure;
    std::string_view failedStorage;
    if (!withoutKeyring && storageType_ == kStorageKeyring) {
        if (!keyringAvailable(deps)) {
            secureFailure = NewError("keyring not available");
        } else if (secureFailure = saveToKeyring(deps, ToKeyringData(data_)); !secureFailure) {
            return {};
        }
        failedStorage = "the system keyring";
    }
    if (storageType_ == kStorageSSHKey) {
        auto path = SSHKeyStoragePath(deps);
        if (!path) {
            secureFailure = path.error();
        } else if (!fileExists(*path)) {
            secureFailure = Errorf("%s does not exist", *path);
        } else if (auto current = sshLoad(deps, *path); !current) {
            secureFailure = current.error();
        } else {
            Secret payload(EncodeAuthSections(data_));
            secureFailure = sshSave(deps, *path, current->KeyPath, payload.reveal());
            if (!secureFailure) {
                return {};
            }
        }
        failedStorage = "the SSH-key encrypted file";
    }
    storageType_ = std::string(kStoragePlaintext);
    std::string writtenTo;
    if (auto err = writePlaintext(data_, deps, writtenTo)) {
        return err;
    }
    if (secureFailure) {
        warnings(deps) << Sprintf(
            "Warning: could not save credentials to %s (%v); saved them to the plaintext file %s instead\n",
            failedStorage, secureFailure, writtenTo);
    }
    return {};
}

Result<std::string> DetectActiveStorageType(const AuthDeps& deps) {
    auto paths = plaintextPaths(deps);
    if (!paths) {
        return paths.error();
    }
    auto sshPath = SSHKeyStoragePath(deps);
    if (!sshPath) {
        return sshPath.error();
    }
    if (keyringHoldsItem(deps)) {
        return std::string(kStorageKeyring);
    }
    if (fileExists(*sshPath)) {
        return std::string(kStorageSSHKey);
    }
    return std::string(kStoragePlaintext);
}

Result<MigrationSource> DetectKeyringMigrationSource(const AuthDeps& deps) {
    auto paths = plaintextPaths(deps);
    if (!paths) {
        return paths.error();
    }
    auto sshPath = SSHKeyStoragePath(deps);
    if (!sshPath) {
        return sshPath.error();
    }
    if (fileExists(*sshPath)) {
        return MigrationSource{std::string(kStorageSSHKey), true};
    }
    if (fileExists(paths->primary) || fileExists(paths->legacy)) {
        return MigrationSource{std::string(kStoragePlaintext), true};
    }
    if (keyringHoldsItem(deps)) {
        return MigrationSource{std::string(kStorageKeyring), true};
    }
    return MigrationSource{};
}

namespace {

// SetupKeyringStorageFromAuth with the store's lock already held.
Error setupKeyringStorageFromAuth(const AuthConfig* auth, const AuthDeps& deps) {
    if (!keyringAvailable(deps)) {
        return NewError("system keyring is not available on this platform");
    }
    if (auth == nullptr) {
        return NewError("auth config is nil");
    }
    if (auto err = saveToKeyring(deps, ToKeyringData(auth->Sections()))) {
        return wrapKeyringSave(err);
    }
    // The plaintext files go only once the keyring gives back exactly what was written.
    auto readBack = loadFromKeyring(deps);
    if (!readBack || !readBack->has_value() || FromKeyringData(**readBack) != auth->Sections()) {
        return NewError("keyring write could not be verified");
    }
    if (auto paths = plaintextPaths(deps)) {
        for (const auto& path : {paths->primary, paths->legacy}) {
            if (fileExists(path)) {
                // The data is in the keyring now; a file that cannot be renamed is only left behind.
                std::rename(path.c_str(), (path + std::string(kMigratedToKeyring)).c_str());
            }
        }
    }
    return {};
}

}  // namespace

Error SetupKeyringStorageFromAuth(const AuthConfig* auth, const AuthDeps& deps) {
    auto lock = LockAuthStore(deps.dirs);
    if (!lock) {
        return lock.error();
    }
    return setupKeyringStorageFromAuth(auth, deps);
}

Error SetupKeyringStorage(const AuthDeps& deps) {
    auto lock = LockAuthStore(deps.dirs);
    if (!lock) {
        return lock.error();
    }
    auto auth = LoadAuth(deps);
    if (!auth) {
        return auth.error();
    }
    return setupKeyringStorageFromAuth(&*auth, deps);
}

Error SetupKeyringStorageFromSSH(const AuthDeps& deps) {
    auto path = SSHKeyStoragePath(deps);
    if (!path) {
        return path.error();
    }
    auto lock = LockAuthStore(deps.dirs);
    if (!lock) {
        return lock.error();
    }
    auto migrated = deps.migrateFromSSH ? deps.migrateFromSSH(*path) : secureauth::MigrateFromSSHKeyStorage(*path);
    if (!migrated) {
        return migrated.error();
    }
    if (!*migrated) {
        return NewError("no SSH-encrypted credentials found to migrate");
    }
    return {};
}

Error SetupSecureAuthStorage(const std::string& keyPath, const AuthDeps& deps) {
    auto lock = LockAuthStore(deps.dirs);
    if (!lock) {
        return lock.error();
    }
    auto auth = LoadAuth(deps);
    if (!auth) {
        return auth.error();
    }
    auto path = SSHKeyStoragePath(deps);
    if (!path) {
        return path.error();
    }
    const AuthSections sections = auth->Sections();
    Secret payload(EncodeAuthSections(sections));
    if (auto err = sshSave(deps, *path, keyPath, payload.reveal())) {
        return err;
    }
    // The plaintext files go only once the encrypted file opens and holds the same store.
    auto readBack = sshLoad(deps, *path);
    if (!readBack) {
        return Wrapf("encrypted auth storage could not be verified: %w", readBack.error());
    }
    auto decoded = DecodeAuthFile(readBack->Payload.reveal());
    if (!decoded || decoded->Sections != sections) {
        return NewError("encrypted auth storage could not be verified");
    }
    if (auto paths = plaintextPaths(deps)) {
        // Removal failures are ignored: the encrypted file is complete at this point.
        ::unlink(paths->primary.c_str());
        ::unlink(paths->legacy.c_str());
    }
    return {};
}

}  // namespace zil::config
