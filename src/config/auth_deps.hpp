#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "secureauth/keyring.hpp"
#include "secureauth/ssh_storage.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::config {

// The outside world of the auth store; empty entries use the real directories, keyring and
// encrypted file (secureauth), so tests replace only what they are about.
struct AuthDeps {
    ConfigDeps dirs{};  // directories and home
    std::function<bool()> keyringAvailable{};
    std::function<Result<std::optional<secureauth::KeyringData>>()> loadFromKeyring{};
    std::function<Error(const secureauth::KeyringData&)> saveToKeyring{};
    std::function<Result<secureauth::SSHStorageContent>(const std::string& filePath)> sshLoad{};
    std::function<Error(const std::string& filePath, const std::string& keyPath, std::string_view payload)> sshSave{};
    std::function<Result<bool>(const std::string& filePath)> migrateFromSSH{};
    std::ostream* warnings = nullptr;  // null: standard error
};

}  // namespace zil::config
