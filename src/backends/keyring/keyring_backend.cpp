// zil-keyring.so: the system keyring. Backends in order of preference: the freedesktop Secret
// Service (libsecret; GNOME Keyring, and KDE Wallet where it offers that interface), KDE Wallet
// through its own D-Bus service, and the Linux kernel key ring (libkeyutils, user keyring).

#include "backends/keyring/keyring_backend.hpp"

#include <keyutils.h>
#include <libsecret/secret.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zil::backends::keyring {
namespace {

char* dupText(std::string_view s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, s.data(), s.size());
        out[s.size()] = '\0';
    }
    return out;
}

void setError(char** error, std::string_view text) {
    if (error != nullptr) {
        *error = dupText(text);
    }
}

std::string gerrorText(GError* err, std::string_view fallback) {
    std::string text = err && err->message ? err->message : std::string(fallback);
    if (err != nullptr) {
        g_error_free(err);
    }
    return text;
}

// Runs call(cancellable) and cancels it after timeoutMs: a D-Bus call to a bus whose secrets
// provider never answers would otherwise block for GDBus' 25 s default. The _sync calls run their
// own main context, so the cancel must come from another thread.
template <class F>
auto bounded(int timeoutMs, F&& call) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread canceller([&] {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; })) {
            g_cancellable_cancel(cancellable);
        }
    });
    auto result = call(cancellable);
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
    canceller.join();
    g_object_unref(cancellable);
    return result;
}

// ---- Secret Service ----

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.zil.AuthData",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

int g_timeoutMs = 3000;

// Connecting to the session bus (its Hello exchange) does not honour a GCancellable, and a bus that
// accepts the connection but never answers would block for GDBus' 25 s. So the connection is made
// on a helper thread that is given up on after the bound; GIO shares the connection it makes with
// the later calls, whose waits the cancellable then bounds. The helper owns its state, so giving up
// on it leaves nothing dangling.
bool sessionBusAnswers(std::string& why) {
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        GDBusConnection* bus = nullptr;
        std::string error;
    };
    auto state = std::make_shared<State>();
    std::thread([state] {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        std::lock_guard lock(state->mu);
        state->bus = bus;  // kept for the life of the process: the shared connection
        if (bus == nullptr) {
            state->error = gerrorText(err, "no session bus");
        }
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->mu);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(g_timeoutMs), [&] { return state->done; })) {
        why = "the session bus did not answer within " + std::to_string(g_timeoutMs) + " ms";
        return false;
    }
    if (state->bus == nullptr) {
        why = state->error;
        return false;
    }
    return true;
}

bool secretOpen(std::string& why) {
    if (!sessionBusAnswers(why)) {
        why = "secret service: " + why;
        return false;
    }
    GError* err = nullptr;
    SecretService* service = bounded(
        g_timeoutMs, [&](GCancellable* c) { return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c, &err); });
    if (service == nullptr) {
        why = "secret service: " + gerrorText(err, "not available");
        return false;
    }
    g_object_unref(service);
    return true;
}

int secretStore(const char* service, const char* key, const char* label, const char* description, const char* data,
                size_t len, char** error) {
    std::string value(data, len);
    GError* err = nullptr;
    gboolean ok = bounded(g_timeoutMs, [&](GCancellable* c) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label, value.c_str(), c, &err, "service",
                                          service, "key", key, "description", description, nullptr);
    });
    explicit_bzero(value.data(), value.size());
    if (!ok) {
        setError(error, gerrorText(err, "store failed"));
        return -1;
    }
    return 0;
}

int secretLoad(const char* service, const char* key, char** data, size_t* len, char** error) {
    GError* err = nullptr;
    gchar* value = bounded(g_timeoutMs, [&](GCancellable* c) {
        return secret_password_lookup_sync(schema(), c, &err, "service", service, "key", key, nullptr);
    });
    if (value == nullptr) {
        if (err == nullptr) {
            return kKeyringMissing;
        }
        setError(error, gerrorText(err, "lookup failed"));
        return kKeyringError;
    }
    *len = std::strlen(value);
    *data = dupText(std::string_view(value, *len));
    secret_password_free(value);
    return kKeyringFound;
}

int secretRemove(const char* service, const char* key, char** error) {
    GError* err = nullptr;
    bounded(g_timeoutMs, [&](GCancellable* c) {
        return secret_password_clear_sync(schema(), c, &err, "service", service, "key", key, nullptr);
    });
    if (err != nullptr) {
        setError(error, gerrorText(err, "clear failed"));
        return -1;
    }
    return 0;
}

// ---- KDE Wallet (org.kde.kwalletd6 / org.kde.kwalletd5) ----

struct KWallet {
    GDBusConnection* bus = nullptr;
    std::string name;  // bus name
    std::string path;  // object path
};
KWallet g_kwallet;
constexpr const char* kAppId = "zil";

GVariant* kwalletCall(const char* method, GVariant* args, const char* replyType, std::string& why) {
    GError* err = nullptr;
    GVariant* reply = bounded(g_timeoutMs, [&](GCancellable* c) {
        return g_dbus_connection_call_sync(g_kwallet.bus, g_kwallet.name.c_str(), g_kwallet.path.c_str(),
                                           "org.kde.KWallet", method, args, G_VARIANT_TYPE(replyType),
                                           G_DBUS_CALL_FLAGS_NONE, g_timeoutMs, c, &err);
    });
    if (reply == nullptr) {
        why = "kwallet: " + gerrorText(err, "call failed");
    }
    return reply;
}

bool kwalletOpen(std::string& why) {
    if (!sessionBusAnswers(why)) {
        why = "kwallet: " + why;
        return false;
    }
    GError* err = nullptr;
    GDBusConnection* bus =
        bounded(g_timeoutMs, [&](GCancellable* c) { return g_bus_get_sync(G_BUS_TYPE_SESSION, c, &err); });
    if (bus == nullptr) {
        why = "kwallet: " + gerrorText(err, "no session bus");
        return false;
    }
    for (const char* version : {"6", "5"}) {
        std::string name = std::string("org.kde.kwalletd") + version;
        GError* callErr = nullptr;
        GVariant* owned = bounded(g_timeoutMs, [&](GCancellable* c) {
            return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "NameHasOwner",
                                               g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                               G_DBUS_CALL_FLAGS_NONE, g_timeoutMs, c, &callErr);
        });
        if (owned == nullptr) {
            why = "kwallet: " + gerrorText(callErr, "name lookup failed");
            g_object_unref(bus);
            return false;
        }
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) {
            g_kwallet = {bus, name, std::string("/modules/kwalletd") + version};
            return true;
        }
    }
    g_object_unref(bus);
    why = "kwallet: no KDE Wallet service is running";
    return false;
}

// Opens the network wallet and returns its handle, or -1.
int kwalletHandle(std::string& why) {
    GVariant* wallet = kwalletCall("networkWallet", nullptr, "(s)", why);
    if (wallet == nullptr) {
        return -1;
    }
    const gchar* walletName = nullptr;
    g_variant_get(wallet, "(&s)", &walletName);
    GVariant* opened = kwalletCall("open", g_variant_new("(sxs)", walletName, gint64(0), kAppId), "(i)", why);
    g_variant_unref(wallet);
    if (opened == nullptr) {
        return -1;
    }
    gint32 handle = -1;
    g_variant_get(opened, "(i)", &handle);
    g_variant_unref(opened);
    if (handle < 0) {
        why = "kwallet: the wallet could not be opened";
    }
    return handle;
}

int kwalletStore(const char* service, const char* key, const char*, const char*, const char* data, size_t len,
                 char** error) {
    std::string why;
    int handle = kwalletHandle(why);
    if (handle < 0) {
        setError(error, why);
        return -1;
    }
    GVariant* has = kwalletCall("hasFolder", g_variant_new("(iss)", handle, service, kAppId), "(b)", why);
    if (has == nullptr) {
        setError(error, why);
        return -1;
    }
    gboolean exists = FALSE;
    g_variant_get(has, "(b)", &exists);
    g_variant_unref(has);
    if (!exists) {
        if (GVariant* made = kwalletCall("createFolder", g_variant_new("(iss)", handle, service, kAppId), "(b)", why)) {
            g_variant_unref(made);
        } else {
            setError(error, why);
            return -1;
        }
    }
    std::string value(data, len);
    GVariant* written =
        kwalletCall("writePassword", g_variant_new("(issss)", handle, service, key, value.c_str(), kAppId), "(i)", why);
    explicit_bzero(value.data(), value.size());
    if (written == nullptr) {
        setError(error, why);
        return -1;
    }
    gint32 rc = -1;
    g_variant_get(written, "(i)", &rc);
    g_variant_unref(written);
    if (rc != 0) {
        setError(error, "kwallet: writing the entry failed");
        return -1;
    }
    return 0;
}

int kwalletLoad(const char* service, const char* key, char** data, size_t* len, char** error) {
    std::string why;
    int handle = kwalletHandle(why);
    if (handle < 0) {
        setError(error, why);
        return kKeyringError;
    }
    GVariant* has = kwalletCall("hasEntry", g_variant_new("(isss)", handle, service, key, kAppId), "(b)", why);
    if (has == nullptr) {
        setError(error, why);
        return kKeyringError;
    }
    gboolean exists = FALSE;
    g_variant_get(has, "(b)", &exists);
    g_variant_unref(has);
    if (!exists) {
        return kKeyringMissing;
    }
    GVariant* read = kwalletCall("readPassword", g_variant_new("(isss)", handle, service, key, kAppId), "(s)", why);
    if (read == nullptr) {
        setError(error, why);
        return kKeyringError;
    }
    const gchar* value = nullptr;
    g_variant_get(read, "(&s)", &value);
    *len = std::strlen(value);
    *data = dupText(std::string_view(value, *len));
    g_variant_unref(read);
    return kKeyringFound;
}

int kwalletRemove(const char* service, const char* key, char** error) {
    std::string why;
    int handle = kwalletHandle(why);
    if (handle < 0) {
        setError(error, why);
        return -1;
    }
    GVariant* removed = kwalletCall("removeEntry", g_variant_new("(isss)", handle, service, key, kAppId), "(i)", why);
    if (removed == nullptr) {
        setError(error, why);
        return -1;
    }
    g_variant_unref(removed);
    return 0;
}

// ---- Linux kernel key ring (user keyring) ----

// A "user" key holds at most this many bytes.
constexpr size_t kMaxKeyPayload = 32767;

std::string keyDescription(const char* service, const char* key) {
    return std::string(service) + ":" + key;
}

bool keyutilsOpen(std::string& why) {
    if (keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 1) < 0) {
        why = std::string("kernel key ring: ") + std::strerror(errno);
        return false;
    }
    return true;
}

int keyutilsStore(const char* service, const char* key, const char*, const char*, const char* data, size_t len,
                  char** error) {
    if (len > kMaxKeyPayload) {
        setError(error, "kernel key ring: auth data larger than 32767 bytes");
        return -1;
    }
    std::string desc = keyDescription(service, key);
    key_serial_t id = add_key("user", desc.c_str(), data, len, KEY_SPEC_USER_KEYRING);
    if (id < 0) {
        setError(error, std::string("kernel key ring: ") + std::strerror(errno));
        return -1;
    }
    // Readable by this user's processes (as a Secret Service item is), not only by possessors.
    keyctl_setperm(id, KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_WRITE | KEY_USR_SEARCH | KEY_USR_LINK |
                           KEY_USR_SETATTR);
    return 0;
}

int keyutilsLoad(const char* service, const char* key, char** data, size_t* len, char** error) {
    std::string desc = keyDescription(service, key);
    long id = keyctl_search(KEY_SPEC_USER_KEYRING, "user", desc.c_str(), 0);
    if (id < 0) {
        if (errno == ENOKEY || errno == EKEYREVOKED || errno == EKEYEXPIRED) {
            return kKeyringMissing;
        }
        setError(error, std::string("kernel key ring: ") + std::strerror(errno));
        return kKeyringError;
    }
    void* buf = nullptr;
    long n = keyctl_read_alloc(static_cast<key_serial_t>(id), &buf);
    if (n < 0) {
        setError(error, std::string("kernel key ring: ") + std::strerror(errno));
        return kKeyringError;
    }
    *len = static_cast<size_t>(n);
    *data = static_cast<char*>(buf);  // keyctl_read_alloc adds a terminating NUL; freed with free()
    return kKeyringFound;
}

int keyutilsRemove(const char* service, const char* key, char** error) {
    std::string desc = keyDescription(service, key);
    long id = keyctl_search(KEY_SPEC_USER_KEYRING, "user", desc.c_str(), 0);
    if (id < 0) {
        return 0;
    }
    if (keyctl_unlink(static_cast<key_serial_t>(id), KEY_SPEC_USER_KEYRING) < 0) {
        setError(error, std::string("kernel key ring: ") + std::strerror(errno));
        return -1;
    }
    return 0;
}

// ---- the table ----

struct Impl {
    const char* name;
    bool (*open)(std::string& why);
    int (*store)(const char*, const char*, const char*, const char*, const char*, size_t, char**);
    int (*load)(const char*, const char*, char**, size_t*, char**);
    int (*remove)(const char*, const char*, char**);
};

const Impl kImpls[] = {
    {"secret-service", secretOpen, secretStore, secretLoad, secretRemove},
    {"kwallet", kwalletOpen, kwalletStore, kwalletLoad, kwalletRemove},
    {"keyutils", keyutilsOpen, keyutilsStore, keyutilsLoad, keyutilsRemove},
};

std::mutex g_mu;
const Impl* g_current = nullptr;

int openKeyring(const char* only, int timeoutMs, const char** name, char** error) {
    std::lock_guard lock(g_mu);
    g_timeoutMs = timeoutMs > 0 ? timeoutMs : 3000;
    std::string reasons;
    for (const auto& impl : kImpls) {
        if (only != nullptr && std::strcmp(only, impl.name) != 0) {
            continue;
        }
        std::string why;
        if (impl.open(why)) {
            g_current = &impl;
            *name = impl.name;
            return 0;
        }
        reasons += reasons.empty() ? why : "; " + why;
    }
    setError(error, reasons.empty() ? "no keyring backend" : reasons);
    return -1;
}

int store(const char* service, const char* key, const char* label, const char* description, const char* data,
          size_t len, char** error) {
    std::lock_guard lock(g_mu);
    if (g_current == nullptr) {
        setError(error, "keyring is not open");
        return -1;
    }
    return g_current->store(service, key, label, description, data, len, error);
}

int load(const char* service, const char* key, char** data, size_t* len, char** error) {
    std::lock_guard lock(g_mu);
    if (g_current == nullptr) {
        setError(error, "keyring is not open");
        return kKeyringError;
    }
    return g_current->load(service, key, data, len, error);
}

int remove(const char* service, const char* key, char** error) {
    std::lock_guard lock(g_mu);
    if (g_current == nullptr) {
        setError(error, "keyring is not open");
        return -1;
    }
    return g_current->remove(service, key, error);
}

void freeText(char* text) {
    std::free(text);
}

void freeSecret(char* data, size_t len) {
    if (data != nullptr) {
        explicit_bzero(data, len);
        std::free(data);
    }
}

const KeyringBackend kBackend = {
    .size = sizeof(KeyringBackend),
    .open = openKeyring,
    .store = store,
    .load = load,
    .remove = remove,
    .freeText = freeText,
    .freeSecret = freeSecret,
};

}  // namespace
}  // namespace zil::backends::keyring

extern "C" __attribute__((visibility("default"))) const void* zil_keyring_backend(void) {
    return &zil::backends::keyring::kBackend;
}
