#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::backends::keyring {
struct KeyringBackend;
}

namespace zil::secureauth {

// The keyring item that holds the auth store.
inline constexpr const char* kKeyringService = "zil";
inline constexpr const char* kKeyringItemKey = "zil-auth";
inline constexpr const char* kKeyringLabel = "ZIL Authentication Data (Secret Service)";
inline constexpr const char* kKeyringDescription = "ZIL CLI authentication credentials";

// One account of the keyring record (JSON keys token, user, protocol, source, platform).
struct KeyringHostAuth {
    std::string Token{};
    std::string User{};
    std::string Protocol{};
    std::string Source{};
    std::string Platform{};  // left out of the JSON when empty

    bool operator==(const KeyringHostAuth&) const = default;
};

// One repository pin of the keyring record (JSON keys host, user, authType).
struct KeyringRepoAuth {
    std::string Host{};
    std::string User{};
    std::string AuthType{};

    bool operator==(const KeyringRepoAuth&) const = default;
};

// The auth store as the keyring item's JSON secret.
struct KeyringData {
    std::map<std::string, KeyringHostAuth> Hosts{};
    std::map<std::string, KeyringRepoAuth> RepoToAuth{};  // left out when empty
    std::map<std::string, std::string> ActiveAccounts{};  // left out when empty

    bool operator==(const KeyringData&) const = default;
};

// The process-wide keyring, opened once on first use.
struct KeyringStorage {
    const backends::keyring::KeyringBackend* handle = nullptr;  // null when no keyring could be opened
    std::string backendName{};                                  // "secret-service", "kwallet" or "keyutils"
    Error initError{};                                          // "failed to open keyring: %w"
};

// The process-wide storage; the first call loads zil-keyring.so and opens the keyring (each
// D-Bus attempt bounded in time), concurrent first calls wait for that one attempt.
const KeyringStorage& GetKeyring();
// True when the keyring opened without error.
bool KeyringAvailable();
// Writes `data` as the keyring item; "keyring not available: %w", "failed to save to keyring: %w".
Error SaveToKeyring(const KeyringData& data);
// Reads the keyring item; nullopt without error when there is none.
Result<std::optional<KeyringData>> LoadFromKeyring();
// True when the keyring is available and reading the item succeeds and finds it.
bool KeyringExists();
// Deletes the keyring item (a missing item is no error).
Error DeleteFromKeyring();

// The JSON form of the record (ascending map keys) and its reader.
std::string EncodeKeyringData(const KeyringData& data);
Result<KeyringData> DecodeKeyringData(std::string_view json);

// Guidance for a Linux system without a usable keyring.
std::string LinuxKeyringInstallGuide();
// The guidance followed by "Then rerun `command`."
std::string LinuxKeyringRetryMessage(std::string_view command);

}  // namespace zil::secureauth
