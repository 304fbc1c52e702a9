/*
 * Encrypts an auth payload with an RSA SSH private key into a JSON file, decrypts it again, and
 * moves such a file into the system keyring. Save and Load both go through loadPrivateKey, which
 * gets the crypto plugin, reads the key file and asks for a passphrase when the key needs one. The
 * file records the key's path, so Load works only while the key can still be read there. Migration
 * chains Load, parsePayload and SaveToKeyring, and renames the old file last.
 */
#include "secureauth/ssh_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "backends/crypto/crypto_backend.hpp"
#include "secureauth/keyring.hpp"
#include "secureauth/passphrase.hpp"
#include "util/atomic_write.hpp"
#include "util/backend.hpp"
#include "util/format.hpp"
#include "util/read_file.hpp"

namespace zil::secureauth {
namespace {

using backends::crypto::CryptoBackend;
using backends::crypto::CryptoKey;

// Shared by Save and Load; InspectPrivateKey does not apply this limit and reports other key types
// too.
constexpr const char* kRSAOnly = "unsupported private key type: only RSA keys are currently supported";

// Lowercases the first letter so the text reads well after a colon: "No such file or directory"
// becomes "no such file or directory".
std::string reason(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Reads a whole regular file of at most a few MB; the caller decides whether the bytes are secret.
Result<std::string> readFile(const std::string& path) {
    auto data = ReadRegularFile(path);
    if (!data) {
        return data.error();
    }
    // An empty optional without an error is treated as a file that does not exist, and becomes an
    // ordinary ENOENT message because callers here need the contents.
    if (!data->has_value()) {
        return Errorf("open %s: %s", path, reason(ENOENT));
    }
    return std::move(**data);
}

Result<const CryptoBackend*> crypto() {
    auto table = LoadBackendAs<CryptoBackend>("crypto");
    if (!table) {
        return table.error();
    }
    // Checked before any function pointer in the table is used, since a different struct size
    // means the entries may not line up with this program's declaration.
    if ((*table)->size != sizeof(CryptoBackend)) {
        return NewError("zil-crypto.so does not match this program");
    }
    return *table;
}

Error takeError(const CryptoBackend* b, char* text) {
    std::string message = text ? text : "unknown crypto error";
    if (text) {
        b->freeText(text);
    }
    return NewError(message);
}

// Takes over a string from the backend: copies it, then frees it there. Null gives an empty
// string, and the pointer must not be used again.
std::string takeText(const CryptoBackend* b, char* text) {
    std::string out = text ? text : "";
    if (text) {
        b->freeText(text);
    }
    return out;
}

// A parsed key owned by the crypto backend.
struct LoadedKey {
    const CryptoBackend* backend = nullptr;
    // A unique_ptr with a function pointer as deleter cannot be default-constructed, so an empty
    // key starts with a deleter that does nothing. loadPrivateKey replaces it with the backend's
    // freeKey.
    std::unique_ptr<CryptoKey, void (*)(CryptoKey*)> key{nullptr, [](CryptoKey*) {}};
    PrivateKeyInfo info{};
};

// Tries the key without a passphrase first and asks the provider only if the backend says one is
// needed, so unencrypted keys cause no prompt.
Result<LoadedKey> loadPrivateKey(const std::string& keyPath) {
    auto b = crypto();
    if (!b) {
        return b.error();
    }
    auto raw = readFile(keyPath);
    if (!raw) {
        return raw.error();
    }
    Secret data(std::move(*raw));
    CryptoKey* key = nullptr;
    char* error = nullptr;
    int rc = (*b)->loadKey(data.reveal().data(), data.reveal().size(), nullptr, 0, &key, &error);
    if (rc == backends::crypto::kCryptoNeedPassphrase) {
        auto pass = RequestPassphrase(keyPath);
        if (!pass) {
            return pass.error();
        }
        Secret passphrase(std::move(*pass));
        rc = (*b)->loadKey(data.reveal().data(), data.reveal().size(), passphrase.reveal().data(),
                           passphrase.reveal().size(), &key, &error);
        // A second request for a passphrase counts as a parse failure, so the user is asked at
        // most once per load.
        if (rc == backends::crypto::kCryptoNeedPassphrase) {
            rc = backends::crypto::kCryptoError;
        }
    }
    if (rc != backends::crypto::kCryptoOk) {
        return Wrapf("failed to parse private key %s: %w", keyPath, takeError(*b, error));
    }
    LoadedKey out;
    out.backend = *b;
    // From here the unique_ptr owns the key; the calls below only borrow the raw pointer.
    out.key = std::unique_ptr<CryptoKey, void (*)(CryptoKey*)>(key, (*b)->freeKey);
    out.info.Type = (*b)->keyType(key);
    out.info.Fingerprint = (*b)->fingerprint(key);
    out.info.RSA = (*b)->isRSA(key) != 0;
    return out;
}

// Gives "." for auth, "/" for /auth and /a/b for /a/b/auth, so MakeDirs gets a usable directory in
// each case.
std::string parentDir(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A missing or null node reads as empty. Unlike the JSON reader, this accepts an unquoted number
// as text, so 123 becomes "123"; a list or mapping throws, and parsePayload catches it.
std::string yamlText(const YAML::Node& node) {
    if (!node || node.IsNull()) {
        return {};
    }
    return node.as<std::string>();
}

// The payload's YAML (keys hosts, repoToAuth, activeAccounts) as a keyring record.
Result<KeyringData> parsePayload(std::string_view yaml) {
    KeyringData data;
    try {
        YAML::Node root = YAML::Load(std::string(yaml));
        // An empty document is a valid, empty record rather than an error.
        if (!root || root.IsNull()) {
            return data;
        }
        if (!root.IsMap()) {
            return NewError("payload is not a YAML mapping");
        }
        if (auto hosts = root["hosts"]; hosts && !hosts.IsNull()) {
            for (const auto& item : hosts) {
                KeyringHostAuth h;
                const YAML::Node& v = item.second;
                // An entry that is not a mapping keeps its name with an empty record.
                // DecodeKeyringData is stricter and allows that only for null.
                if (v.IsMap()) {
                    h.Token = yamlText(v["token"]);
                    h.User = yamlText(v["user"]);
                    h.Protocol = yamlText(v["protocol"]);
                    h.Source = yamlText(v["source"]);
                    h.Platform = yamlText(v["platform"]);
                }
                data.Hosts[item.first.as<std::string>()] = std::move(h);
            }
        }
        if (auto pins = root["repoToAuth"]; pins && !pins.IsNull()) {
            for (const auto& item : pins) {
                KeyringRepoAuth p;
                const YAML::Node& v = item.second;
                if (v.IsMap()) {
                    p.Host = yamlText(v["host"]);
                    p.User = yamlText(v["user"]);
                    p.AuthType = yamlText(v["authType"]);
                }
                data.RepoToAuth[item.first.as<std::string>()] = std::move(p);
            }
        }
        if (auto active = root["activeAccounts"]; active && !active.IsNull()) {
            for (const auto& item : active) {
                // A null account name becomes an empty string and its host key is kept.
                data.ActiveAccounts[item.first.as<std::string>()] = yamlText(item.second);
            }
        }
    } catch (const YAML::Exception& e) {
        // The mark locates the problem without quoting the document's text.
        return Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
    }
    return data;
}

}  // namespace

std::string Path(std::string_view configDir) {
    return std::string(configDir) + "/auth";
}

// May ask for the passphrase, since the key has to be parsed. The key itself is freed on return
// and only its description is handed out.
Result<PrivateKeyInfo> InspectPrivateKey(const std::string& keyPath) {
    auto key = loadPrivateKey(keyPath);
    if (!key) {
        return key.error();
    }
    return key->info;
}

Error Save(const std::string& filePath, const std::string& keyPath, std::string_view payload) {
    auto key = loadPrivateKey(keyPath);
    if (!key) {
        return key.error();
    }
    // Checked before sealing, so an unsupported key leaves an existing file untouched.
    if (!key->info.RSA) {
        return NewError(kRSAOnly);
    }
    const CryptoBackend* b = key->backend;
    char* wrapped = nullptr;
    char* nonce = nullptr;
    char* ciphertext = nullptr;
    char* error = nullptr;
    // On success the three output strings belong to this function, and each must pass through
    // takeText exactly once to be copied and freed.
    if (b->seal(key->key.get(), payload.data(), payload.size(), &wrapped, &nonce, &ciphertext, &error) != 0) {
        return takeError(b, error);
    }
    // Load reads back key_path, wrapped_key, nonce and ciphertext, so these names must stay the
    // same in both functions. The fingerprint Load reports is computed from the key, not taken
    // from here.
    nlohmann::ordered_json envelope = {
        {"version", 1},
        {"key_path", keyPath},
        {"fingerprint", key->info.Fingerprint},
        {"wrapped_key", takeText(b, wrapped)},
        {"nonce", takeText(b, nonce)},
        {"ciphertext", takeText(b, ciphertext)},
    };
    std::string text;
    // dump throws when a string is not valid UTF-8, which a file path in keyPath may not be.
    try {
        text = envelope.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return Errorf("failed to encode encrypted auth file: %s", e.what());
    }
    // Missing parents are created with access for the owner only, matching the 0600 of the file
    // itself.
    if (auto err = MakeDirs(parentDir(filePath), 0700)) {
        return err;
    }
    return WriteFileAtomically(filePath, text, 0600);
}

Result<SSHStorageContent> Load(const std::string& filePath) {
    auto raw = readFile(filePath);
    if (!raw) {
        return raw.error();
    }
    std::string keyPath, wrapped, nonce, ciphertext;
    try {
        auto envelope = nlohmann::json::parse(*raw);
        // Missing and null fields read as empty, while a wrong type makes get throw into the
        // handler below. The lambda is called only after the check that envelope is an object.
        auto text = [&](const char* name) -> std::string {
            auto it = envelope.find(name);
            if (it == envelope.end() || it->is_null()) {
                return {};
            }
            return it->get<std::string>();
        };
        if (!envelope.is_object()) {
            return NewError("invalid encrypted auth file: not a JSON object");
        }
        keyPath = text("key_path");
        wrapped = text("wrapped_key");
        nonce = text("nonce");
        ciphertext = text("ciphertext");
    } catch (const nlohmann::json::exception& e) {
        return Errorf("invalid encrypted auth file: %s", e.what());
    }
    // The key path comes from the file, so the caller does not name a key; a passphrase prompt can
    // happen here.
    auto key = loadPrivateKey(keyPath);
    if (!key) {
        return key.error();
    }
    if (!key->info.RSA) {
        return NewError(kRSAOnly);
    }
    const CryptoBackend* b = key->backend;
    char* plain = nullptr;
    size_t len = 0;
    char* error = nullptr;
    if (b->open(key->key.get(), wrapped.c_str(), nonce.c_str(), ciphertext.c_str(), &plain, &len, &error) != 0) {
        return takeError(b, error);
    }
    SSHStorageContent out;
    // The plaintext is copied by length into a Secret before the backend's buffer is released;
    // after freeSecret, plain is invalid.
    out.Payload = Secret(std::string(plain, len));
    b->freeSecret(plain, len);
    out.KeyPath = keyPath;
    out.Fingerprint = key->info.Fingerprint;
    return out;
}

// Returns true only when the record was stored in the keyring by this call. False means there was
// nothing to do: the keyring already holds a record, or the file does not exist.
Result<bool> MigrateFromSSHKeyStorage(const std::string& filePath) {
    // An unavailable keyring also gives false here, so the file is still decrypted and
    // SaveToKeyring then reports why the keyring cannot be used.
    if (KeyringExists()) {
        return false;
    }
    bool exists = false;
    if (auto err = StatPath(filePath, exists)) {
        return err;
    }
    if (!exists) {
        return false;
    }
    auto content = Load(filePath);
    if (!content) {
        return Wrapf("failed to decrypt SSH storage: %w", content.error());
    }
    auto data = parsePayload(content->Payload.reveal());
    if (!data) {
        return Wrapf("failed to parse encrypted storage: %w", data.error());
    }
    // Storing comes before the rename, so a failure up to this point leaves the encrypted file in
    // place for another attempt.
    if (auto err = SaveToKeyring(*data)) {
        // SaveToKeyring's store failure already reads "failed to save to keyring: ..."; no repeat.
        if (err.text().rfind("failed to save to keyring: ", 0) == 0) {
            return err;
        }
        // Other errors lack the prefix and get it here: "keyring not available: ..." becomes
        // "failed to save to keyring: keyring not available: ...".
        return Wrapf("failed to save to keyring: %w", err);
    }
    // The data is in the keyring now; a file that cannot be renamed is only left behind.
    std::rename(filePath.c_str(), (filePath + ".migrated-to-keyring").c_str());
    return true;
}

}  // namespace zil::secureauth
