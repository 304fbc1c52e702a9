/*
 * Stores the whole auth record as one JSON secret in the system keyring, reached through a
 * function table loaded from a plugin. GetKeyring opens the keyring once, and save, load and
 * delete check its result before they use the table. Saving runs the record through
 * EncodeKeyringData, and loading runs the stored bytes through DecodeKeyringData. Text and secrets
 * handed out by the plugin are copied and then released through the plugin's own functions.
 */
#include "secureauth/keyring.hpp"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "backends/keyring/keyring_backend.hpp"
#include "util/backend.hpp"
#include "util/format.hpp"
#include "util/secret.hpp"

namespace zil::secureauth {
namespace {

using backends::keyring::KeyringBackend;

// Each D-Bus attempt gets this long: a bus without a secrets provider can otherwise block a
// call for the 25 s of GDBus' default timeout.
constexpr int kOpenTimeoutMs = 3000;

// Copies the message before handing the buffer back to the backend that allocated it, so text must
// not be used afterwards. A null text still gives a non-empty error.
Error takeError(const KeyringBackend* b, char* text) {
    std::string message = text ? text : "unknown keyring error";
    if (text) {
        b->freeText(text);
    }
    return NewError(message);
}

// Each failing step returns with initError set and handle still null, so callers can tell from the
// result alone that the keyring cannot be used.
KeyringStorage openKeyring() {
    KeyringStorage storage;
    auto table = LoadBackendAs<KeyringBackend>("keyring");
    if (!table) {
        storage.initError = Wrapf("failed to open keyring: %w", table.error());
        return storage;
    }
    const KeyringBackend* b = *table;
    // The size comparison has to come before the first call through the table: with a different
    // struct layout, the function pointers could sit at other offsets.
    if (b->size != sizeof(KeyringBackend)) {
        storage.initError = NewError("failed to open keyring: zil-keyring.so does not match this program");
        return storage;
    }
    const char* name = nullptr;
    char* error = nullptr;
    if (b->open(nullptr, kOpenTimeoutMs, &name, &error) != 0) {
        storage.initError = Wrapf("failed to open keyring: %w", takeError(b, error));
        return storage;
    }
    storage.handle = b;
    storage.backendName = name ? name : "";
    return storage;
}

// Token, user, protocol and source are written even when empty; platform is the only optional key.
// ordered_json keeps insertion order, so the map's ascending keys carry over to the output.
nlohmann::ordered_json hostsJson(const std::map<std::string, KeyringHostAuth>& hosts) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, h] : hosts) {
        nlohmann::ordered_json entry = {
            {"token", h.Token}, {"user", h.User}, {"protocol", h.Protocol}, {"source", h.Source}};
        if (!h.Platform.empty()) {
            entry["platform"] = h.Platform;
        }
        out[key] = std::move(entry);
    }
    return out;
}

// A missing or null field reads as empty, and any other type but a string throws for
// DecodeKeyringData to catch. The message names the type and field but not the value: a number
// under user in hosts gives "cannot unmarshal number into field hosts.user of type string".
std::string textField(const nlohmann::json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        throw std::runtime_error(
            Sprintf("json: cannot unmarshal %s into field %s.%s of type string", it->type_name(), where, key));
    }
    return it->get<std::string>();
}

// Calls f for each member of the object under key. A missing or null section counts as empty,
// which matches the encoder leaving out empty sections; any other non-object throws.
template <class F>
void eachObject(const nlohmann::json& root, const char* key, F&& f) {
    auto it = root.find(key);
    if (it == root.end() || it->is_null()) {
        return;
    }
    if (!it->is_object()) {
        throw std::runtime_error(Sprintf("json: cannot unmarshal %s into field %s", it->type_name(), key));
    }
    for (const auto& [k, v] : it->items()) {
        f(k, v);
    }
}

}  // namespace

const KeyringStorage& GetKeyring() {
    static std::once_flag once;
    static KeyringStorage storage;
    // A failed open is kept like a successful one, so a keyring that becomes usable later is not
    // noticed until the process restarts. The returned reference stays valid because storage is
    // static.
    std::call_once(once, [] { storage = openKeyring(); });
    return storage;
}

bool KeyringAvailable() {
    const auto& k = GetKeyring();
    return !k.initError && k.handle != nullptr;
}

std::string EncodeKeyringData(const KeyringData& data) {
    nlohmann::ordered_json root;
    // The hosts key is written even for an empty record, which encodes as {"hosts":{}}; the other
    // two sections appear only when they have entries.
    root["hosts"] = hostsJson(data.Hosts);
    if (!data.RepoToAuth.empty()) {
        auto pins = nlohmann::ordered_json::object();
        for (const auto& [key, p] : data.RepoToAuth) {
            pins[key] = nlohmann::ordered_json{{"host", p.Host}, {"user", p.User}, {"authType", p.AuthType}};
        }
        root["repoToAuth"] = std::move(pins);
    }
    if (!data.ActiveAccounts.empty()) {
        auto active = nlohmann::ordered_json::object();
        for (const auto& [host, user] : data.ActiveAccounts) {
            active[host] = user;
        }
        root["activeAccounts"] = std::move(active);
    }
    return root.dump();
}

Result<KeyringData> DecodeKeyringData(std::string_view json) {
    try {
        auto root = nlohmann::json::parse(json);
        // A valid document of the wrong kind is refused here: an array gives "cannot unmarshal
        // array into a keyring record".
        if (!root.is_object()) {
            return Errorf("json: cannot unmarshal %s into a keyring record", root.type_name());
        }
        KeyringData data;
        // The helpers and lambdas report bad types by throwing, and the handlers below turn that
        // into an error result, so a half-filled record is not returned.
        eachObject(root, "hosts", [&](const std::string& key, const nlohmann::json& v) {
            KeyringHostAuth h;
            if (v.is_object()) {
                h.Token = textField(v, "token", "hosts");
                h.User = textField(v, "user", "hosts");
                h.Protocol = textField(v, "protocol", "hosts");
                h.Source = textField(v, "source", "hosts");
                h.Platform = textField(v, "platform", "hosts");
            } else if (!v.is_null()) {
                // Null is the one non-object value allowed: it keeps the key with an empty
                // account.
                throw std::runtime_error(Sprintf("json: cannot unmarshal %s into an account record", v.type_name()));
            }
            data.Hosts[key] = std::move(h);
        });
        eachObject(root, "repoToAuth", [&](const std::string& key, const nlohmann::json& v) {
            KeyringRepoAuth p;
            if (v.is_object()) {
                p.Host = textField(v, "host", "repoToAuth");
                p.User = textField(v, "user", "repoToAuth");
                p.AuthType = textField(v, "authType", "repoToAuth");
            } else if (!v.is_null()) {
                throw std::runtime_error(Sprintf("json: cannot unmarshal %s into a pin record", v.type_name()));
            }
            data.RepoToAuth[key] = std::move(p);
        });
        // A null name is stored as an empty string under its host rather than dropped.
        eachObject(root, "activeAccounts", [&](const std::string& key, const nlohmann::json& v) {
            if (!v.is_string() && !v.is_null()) {
                throw std::runtime_error(Sprintf("json: cannot unmarshal %s into an account name", v.type_name()));
            }
            data.ActiveAccounts[key] = v.is_string() ? v.get<std::string>() : std::string();
        });
        return data;
    } catch (const nlohmann::json::exception& e) {
        // nlohmann's parse messages quote only positions and the offending token's first bytes;
        // keep just the kind of failure so that no secret text can leak into it.
        return Errorf("invalid JSON (error %d)", e.id);
    } catch (const std::exception& e) {
        return NewError(e.what());
    }
}

// Nothing is merged with the stored item here, so data must hold the complete record, including
// the accounts that did not change.
Error SaveToKeyring(const KeyringData& data) {
    const auto& k = GetKeyring();
    if (k.initError) {
        return Wrapf("keyring not available: %w", k.initError);
    }
    if (k.handle == nullptr) {
        return NewError("keyring not available: no keyring backend");
    }
    // The encoded text contains tokens, so it is kept in a Secret; it must outlive the store call,
    // which gets a pointer into it and an explicit length.
    Secret json(EncodeKeyringData(data));
    char* error = nullptr;
    if (k.handle->store(kKeyringService, kKeyringItemKey, kKeyringLabel, kKeyringDescription, json.reveal().data(),
                        json.reveal().size(), &error) != 0) {
        return Wrapf("failed to save to keyring: %w", takeError(k.handle, error));
    }
    return {};
}

Result<std::optional<KeyringData>> LoadFromKeyring() {
    const auto& k = GetKeyring();
    if (k.initError) {
        return Wrapf("keyring not available: %w", k.initError);
    }
    if (k.handle == nullptr) {
        return NewError("keyring not available: no keyring backend");
    }
    char* raw = nullptr;
    size_t len = 0;
    char* error = nullptr;
    int rc = k.handle->load(kKeyringService, kKeyringItemKey, &raw, &len, &error);
    // A missing item is a normal result and must be told apart before the general check below,
    // which treats every code but kKeyringFound as a failure with an error text.
    if (rc == backends::keyring::kKeyringMissing) {
        return std::optional<KeyringData>();
    }
    if (rc != backends::keyring::kKeyringFound) {
        return Wrapf("failed to read from keyring: %w", takeError(k.handle, error));
    }
    // The copy uses len rather than a terminator, and it must be made before freeSecret takes the
    // backend's buffer back.
    Secret json(std::string(raw, len));
    k.handle->freeSecret(raw, len);
    auto decoded = DecodeKeyringData(json.reveal());
    if (!decoded) {
        return Wrapf("failed to unmarshal auth data: %w", decoded.error());
    }
    return std::optional<KeyringData>(std::move(*decoded));
}

// Gives a plain yes or no: an unavailable keyring, a failed read and an item that cannot be
// decoded all return false, the same as a missing item. Callers that need the reason use
// LoadFromKeyring.
bool KeyringExists() {
    if (!KeyringAvailable()) {
        return false;
    }
    auto loaded = LoadFromKeyring();
    return loaded && loaded->has_value();
}

Error DeleteFromKeyring() {
    const auto& k = GetKeyring();
    if (k.initError) {
        return Wrapf("keyring not available: %w", k.initError);
    }
    if (k.handle == nullptr) {
        return NewError("keyring not available: no keyring backend");
    }
    char* error = nullptr;
    // The item is removed as a whole; to drop a single account, a caller has to load the record,
    // change it and save it again.
    if (k.handle->remove(kKeyringService, kKeyringItemKey, &error) != 0) {
        return Wrapf("failed to delete from keyring: %w", takeError(k.handle, error));
    }
    return {};
}

std::string LinuxKeyringInstallGuide() {
    static const char* const kLines[] = {
        "System keychain support is unavailable on this Linux system.",
        "Install a Secret Service-compatible keyring, then retry:",
        "",
        "  Debian / Ubuntu:",
        "    sudo apt install gnome-keyring libpam-gnome-keyring",
        "",
        "  Fedora / RHEL-family:",
        "    sudo dnf install gnome-keyring gnome-keyring-pam libsecret",
        "    KDE Plasma alternative: sudo dnf install kwallet kwallet-pam",
        "",
        "  Arch Linux:",
        "    sudo pacman -S gnome-keyring libsecret",
        "    KDE Plasma alternative: sudo pacman -S kwallet kwallet-pam",
        "",
        "  openSUSE:",
        "    sudo zypper install gnome-keyring gnome-keyring-pam libsecret",
        "",
        "  Alpine:",
        "    sudo apk add gnome-keyring gnome-keyring-pam libsecret",
        "    KDE Plasma alternative: sudo apk add kwallet kwallet-pam",
        "",
        "After installing, log into your desktop session again so the keyring can unlock automatically.",
    };
    std::string out;
    // Newlines go between lines and not after the last one, so LinuxKeyringRetryMessage can add
    // two and get exactly one blank line before its closing sentence.
    for (size_t i = 0; i < std::size(kLines); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += kLines[i];
    }
    return out;
}

std::string LinuxKeyringRetryMessage(std::string_view command) {
    return Sprintf("%s\n\nThen rerun `%s`.", LinuxKeyringInstallGuide(), command);
}

}  // namespace zil::secureauth
