/*
 * Holds one process-wide passphrase callback behind a mutex and calls it on request.
 */
#include "secureauth/passphrase.hpp"

#include <mutex>

#include "util/format.hpp"

namespace zil::secureauth {
namespace {

std::mutex& providerMutex() {
    static std::mutex mu;
    return mu;
}

PassphraseProvider& provider() {
    static PassphraseProvider p;
    return p;
}

}  // namespace

void SetPassphraseProvider(PassphraseProvider p) {
    std::lock_guard lock(providerMutex());
    provider() = std::move(p);
}

Result<std::string> RequestPassphrase(const std::string& keyPath) {
    // The provider is copied under the lock and called after its release, so a slow prompt blocks
    // no other thread and a provider may call SetPassphraseProvider without deadlock.
    PassphraseProvider p;
    {
        std::lock_guard lock(providerMutex());
        p = provider();
    }
    if (!p) {
        return Errorf("private key %s requires a passphrase", keyPath);
    }
    return p(keyPath);
}

}  // namespace zil::secureauth
