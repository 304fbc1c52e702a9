// SSH private keys as the encrypted store reads them: libssh's import behind the crypto backend's
// loadKey, and zil's own reader of the openssh-key-v1 container for RSA keys (with a passphrase,
// through the bcrypt KDF and the ciphers). The backend's code is linked in here, not loaded.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backends/crypto/crypto_backend.hpp"
#include "backends/crypto/openssh_key.hpp"

extern "C" const void* zil_crypto_backend(void);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zil::backends::crypto;
    if (size < 1) {
        return 0;
    }
    // The first byte chooses whether the key is read with a passphrase.
    const bool withPassphrase = (data[0] & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const auto* b = static_cast<const CryptoBackend*>(zil_crypto_backend());
    if (!withPassphrase) {
        // libssh's own KDF has no bound on its rounds: only zil's reader gets a passphrase.
        CryptoKey* key = nullptr;
        char* error = nullptr;
        if (b->loadKey(text.data(), text.size(), nullptr, 0, &key, &error) == kCryptoOk) {
            (void)b->keyType(key);
            (void)b->fingerprint(key);
            (void)b->isRSA(key);
            b->freeKey(key);
        }
        b->freeText(error);
    }
    if (IsOpenSSHKey(text)) {
        std::string why;
        static const char kPass[] = "passphrase";
        EVP_PKEY* k =
            ReadOpenSSHRSAKey(text, withPassphrase ? kPass : nullptr, withPassphrase ? sizeof kPass - 1 : 0, why);
        EVP_PKEY_free(k);
    }
    return 0;
}
