#pragma once

#include <functional>
#include <string>

#include "util/result.hpp"

namespace zil::secureauth {

// Asked for the passphrase of an encrypted SSH private key (argument: the key's path).
using PassphraseProvider = std::function<Result<std::string>(const std::string& keyPath)>;

// Replaces the process-wide provider; an empty function restores the built-in one, which fails with
// "private key %s requires a passphrase".
void SetPassphraseProvider(PassphraseProvider provider);

// Asks the current provider.
Result<std::string> RequestPassphrase(const std::string& keyPath);

}  // namespace zil::secureauth
