// zil-crypto.so: SSH private keys through libssh, the envelope cryptography through OpenSSL 3.

#include "backends/crypto/crypto_backend.hpp"

#include <libssh/libssh.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backends/crypto/openssh_key.hpp"

// Owns the RSA key without a destructor for it, so a finished key must be released through
// freeKey; a plain delete would leak rsa.
struct zil::backends::crypto::CryptoKey {
    std::string type;
    std::string fingerprint;
    EVP_PKEY* rsa = nullptr;  // set for RSA keys
};

namespace zil::backends::crypto {
namespace {

// The sizes of AES-256-GCM: a 32-byte key, a 12-byte nonce and a 16-byte tag. seal and open must
// agree on them, or stored data can no longer be read.
constexpr size_t kDataKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// A view need not end in a zero byte, so the terminator is added by hand. The copy comes from
// malloc and is released with freeText.
char* dupText(std::string_view s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, s.data(), s.size());
        out[s.size()] = '\0';
    }
    return out;
}

// The caller may pass null if it does not want the text. OpenSSL's error queue belongs to the
// thread and outlives the call, so it is emptied to keep old entries from showing up in later,
// unrelated checks.
void setError(char** error, std::string_view text) {
    if (error != nullptr) {
        *error = dupText(text);
    }
    ERR_clear_error();
}

// The secret given to the PEM reader; OpenSSL would prompt on the terminal without a callback.
struct PassphraseArg {
    const char* data;
    size_t len;
};

// Returns the length of the passphrase, or -1 to refuse. One that does not fit the buffer is
// refused rather than cut, since a shortened passphrase would look like a wrong one.
int pemPassphrase(char* buf, int size, int /*rwflag*/, void* u) {
    const auto* arg = static_cast<const PassphraseArg*>(u);
    if (arg == nullptr || arg->data == nullptr || arg->len == 0 || arg->len > static_cast<size_t>(size)) {
        return -1;
    }
    std::memcpy(buf, arg->data, arg->len);
    return static_cast<int>(arg->len);
}

// libssh's prompt hook: records that a passphrase is needed and refuses to prompt.
int refusePrompt(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return -1;
}

// Every started group of 3 bytes takes 4 characters, so 32 bytes give 4 * 11 = 44. EVP_EncodeBlock
// also writes a zero byte after them, which lands on the string's own terminator.
std::string base64(const unsigned char* data, size_t len) {
    std::string out(4 * ((len + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Decodes padded base64 as base64 writes it; the length must be a multiple of 4. Empty text is
// valid and gives no bytes.
bool unbase64(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    out.assign(text.size() / 4 * 3, 0);
    if (text.empty()) {
        return true;
    }
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here. A 16-byte
    // value is 24 characters ending in "==", which decode to 18 bytes, less 2.
    size_t pad = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

// The BIO reads text in place, without a copy, so text must outlive the call. The caller owns the
// returned key. The callback refuses an empty passphrase, which keeps OpenSSL from prompting.
EVP_PKEY* readPEMKey(std::string_view text, const char* pass, size_t passLen, std::string& error) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    PassphraseArg arg{pass, passLen};
    EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, pemPassphrase, &arg) : nullptr;
    if (pkey == nullptr) {
        error = "failed to read the RSA private key";
    }
    return pkey;
}

// Imports the key through libssh for its type and fingerprint, then loads RSA keys a second time
// for OpenSSL. A null passphrase means none was given, which can lead to kCryptoNeedPassphrase; an
// empty one counts as given. *out stays null unless the result is kCryptoOk.
int loadKey(const char* data, size_t len, const char* passphrase, size_t passphraseLen, CryptoKey** out, char** error) {
    *out = nullptr;
    std::string text(data, len);  // libssh needs a terminated text
    std::string pass = passphrase ? std::string(passphrase, passphraseLen) : std::string();
    // Clears the local copies of key text and passphrase. The returns below call it first, and it
    // cannot run earlier on the RSA path, because the second load still reads both.
    auto wipe = [&] {
        OPENSSL_cleanse(text.data(), text.size());
        OPENSSL_cleanse(pass.data(), pass.size());
    };
    bool asked = false;
    ssh_key key = nullptr;
    int rc =
        ssh_pki_import_privkey_base64(text.c_str(), passphrase ? pass.c_str() : nullptr, refusePrompt, &asked, &key);
    if (rc != SSH_OK) {
        wipe();
        // Only the prompt hook tells a locked key from a damaged one, as the import fails in both
        // cases. The caller can then ask for a passphrase and try again.
        if (passphrase == nullptr && asked) {
            return kCryptoNeedPassphrase;
        }
        // The libssh import also fails when the passphrase is wrong.
        setError(error, passphrase ? "incorrect passphrase or damaged private key" : "not a readable private key");
        return kCryptoError;
    }
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> keyHolder(key, ssh_key_free);
    auto k = std::make_unique<CryptoKey>();
    enum ssh_keytypes_e type = ssh_key_type(key);
    const char* typeName = ssh_key_type_to_char(type);
    k->type = typeName ? typeName : "unknown";
    // Ed25519 and ECDSA keys are accepted for their type and fingerprint, although seal and open
    // refuse them for lack of an RSA key.
    switch (type) {
        case SSH_KEYTYPE_RSA:
        case SSH_KEYTYPE_ED25519:
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521:
            break;
        default:
            wipe();
            setError(error, "unsupported key type " + k->type);
            return kCryptoError;
    }
    unsigned char* hash = nullptr;
    size_t hashLen = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) != 0) {
        wipe();
        setError(error, "failed to compute the key fingerprint");
        return kCryptoError;
    }
    std::string fp = base64(hash, hashLen);
    ssh_clean_pubkey_hash(&hash);
    // OpenSSH shows SHA-256 fingerprints without padding: the 32-byte hash gives 44 characters,
    // and 43 remain once the "=" is gone.
    while (!fp.empty() && fp.back() == '=') {
        fp.pop_back();
    }
    k->fingerprint = "SHA256:" + fp;
    if (type == SSH_KEYTYPE_RSA) {
        // libssh cannot hand an OpenSSH-format RSA key to OpenSSL 3 (no CRT values), so the key is
        // built from its numbers here; PEM keys OpenSSL reads itself.
        std::string why;
        // Keeps "no passphrase" apart from an empty one, since pass is an empty string in both
        // cases.
        const char* p = passphrase ? pass.data() : nullptr;
        k->rsa =
            IsOpenSSHKey(text) ? ReadOpenSSHRSAKey(text, p, pass.size(), why) : readPEMKey(text, p, pass.size(), why);
        if (k->rsa == nullptr) {
            wipe();
            setError(error, why);
            return kCryptoError;
        }
    }
    wipe();
    ERR_clear_error();
    *out = k.release();
    return kCryptoOk;
}

// The text belongs to the key and is valid until freeKey; the caller must not release it. The same
// goes for fingerprint.
const char* keyType(const CryptoKey* key) {
    return key->type.c_str();
}
int isRSA(const CryptoKey* key) {
    return key->rsa != nullptr;
}
const char* fingerprint(const CryptoKey* key) {
    return key->fingerprint.c_str();
}

// Envelope encryption: a fresh random key encrypts the payload with AES-256-GCM, and RSA then
// encrypts just that short key, since RSA cannot take a payload of any length. The results are
// base64 texts to be released with freeText. A new key and nonce per call mean that sealing the
// same payload twice gives different texts.
int seal(const CryptoKey* key, const char* payload, size_t len, char** wrappedKey, char** nonceOut, char** ciphertext,
         char** error) {
    if (key->rsa == nullptr) {
        setError(error, "unsupported private key type: only RSA keys are currently supported");
        return -1;
    }
    unsigned char dataKey[kDataKeySize];
    unsigned char nonce[kNonceSize];
    auto cleanse = [&] { OPENSSL_cleanse(dataKey, sizeof dataKey); };
    if (RAND_bytes(dataKey, sizeof dataKey) != 1 || RAND_bytes(nonce, sizeof nonce) != 1) {
        cleanse();
        setError(error, "failed to read random data");
        return -1;
    }
    // GCM output is as long as its input, so a payload of 100 bytes needs 116: the body and then
    // the tag.
    std::vector<unsigned char> sealed(len + kTagSize);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, fin = 0;
    // The cipher is set first without key or nonce, because the nonce length has to be known
    // before the nonce is passed. The tag exists only after the final step and is written right
    // behind the body, where open looks for it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, dataKey, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), sealed.data(), &n, reinterpret_cast<const unsigned char*>(payload),
                          static_cast<int>(len)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), sealed.data() + n, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.data() + n + fin) != 1) {
        cleanse();
        setError(error, "failed to encrypt the auth data");
        return -1;
    }
    sealed.resize(static_cast<size_t>(n + fin) + kTagSize);

    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> pctx(EVP_PKEY_CTX_new(key->rsa, nullptr), EVP_PKEY_CTX_free);
    size_t wrappedLen = 0;
    // Padding, OAEP digest and MGF1 digest must match those in open, or unwrapping fails. The last
    // call has no output buffer and only asks for the size needed.
    if (!pctx || EVP_PKEY_encrypt_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(pctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_encrypt(pctx.get(), nullptr, &wrappedLen, dataKey, sizeof dataKey) != 1) {
        cleanse();
        setError(error, "failed to wrap the data key");
        return -1;
    }
    std::vector<unsigned char> wrapped(wrappedLen);
    if (EVP_PKEY_encrypt(pctx.get(), wrapped.data(), &wrappedLen, dataKey, sizeof dataKey) != 1) {
        cleanse();
        setError(error, "failed to wrap the data key");
        return -1;
    }
    cleanse();
    // The size query gives an upper bound and the second call sets the real length. For a 2048-bit
    // key both are 256 bytes.
    wrapped.resize(wrappedLen);
    *wrappedKey = dupText(base64(wrapped.data(), wrapped.size()));
    *nonceOut = dupText(base64(nonce, sizeof nonce));
    *ciphertext = dupText(base64(sealed.data(), sealed.size()));
    return 0;
}

// Reverses seal: decodes the three texts, unwraps the data key with RSA, then decrypts and
// verifies the body. On success the caller owns the payload, which freeSecret clears and releases;
// on failure payload and len are left untouched.
int open(const CryptoKey* key, const char* wrappedKey, const char* nonceText, const char* ciphertext, char** payload,
         size_t* len, char** error) {
    if (key->rsa == nullptr) {
        setError(error, "unsupported private key type: only RSA keys are currently supported");
        return -1;
    }
    std::vector<unsigned char> wrapped, nonce, sealed;
    if (!unbase64(wrappedKey, wrapped) || !unbase64(nonceText, nonce) || !unbase64(ciphertext, sealed)) {
        setError(error, "illegal base64 data in encrypted auth file");
        return -1;
    }
    // OpenSSL reads 12 bytes from the nonce whatever the vector holds, so a shorter one would be
    // read past its end.
    if (nonce.size() != kNonceSize) {
        setError(error, "cipher: incorrect nonce length given to GCM");
        return -1;
    }
    // Without this check the subtraction for bodyLen would wrap around: 10 bytes less 16 is a huge
    // unsigned number. Exactly 16 bytes is valid and means an empty payload.
    if (sealed.size() < kTagSize) {
        setError(error, "cipher: message authentication failed");
        return -1;
    }
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> pctx(EVP_PKEY_CTX_new(key->rsa, nullptr), EVP_PKEY_CTX_free);
    // Sized for the RSA modulus rather than the 32-byte key, as OpenSSL wants room for a full
    // block: 512 bytes match a 4096-bit key. dataKeyLen goes in as the capacity and comes back as
    // the real length.
    unsigned char dataKey[512];
    size_t dataKeyLen = sizeof dataKey;
    if (!pctx || EVP_PKEY_decrypt_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(pctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_decrypt(pctx.get(), dataKey, &dataKeyLen, wrapped.data(), wrapped.size()) != 1 ||
        dataKeyLen != kDataKeySize) {
        OPENSSL_cleanse(dataKey, sizeof dataKey);
        setError(error, "crypto/rsa: decryption error");
        return -1;
    }
    size_t bodyLen = sealed.size() - kTagSize;
    // One byte more than the body, for the terminator added at the end.
    char* out = static_cast<char*>(std::malloc(bodyLen + 1));
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, fin = 0;
    // The update writes plaintext before anything is verified; only the final step compares the
    // tag. The output therefore counts as valid only when the whole chain succeeds. The && order
    // also keeps later calls from running without a buffer or context.
    bool ok = out != nullptr && ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, dataKey, nonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out), &n, sealed.data(),
                                static_cast<int>(bodyLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, sealed.data() + bodyLen) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out) + n, &fin) == 1;
    OPENSSL_cleanse(dataKey, sizeof dataKey);
    if (!ok) {
        if (out != nullptr) {
            // The buffer may already hold unverified plaintext, so it is cleared before release
            // and not handed out.
            OPENSSL_cleanse(out, bodyLen + 1);
            std::free(out);
        }
        setError(error, "cipher: message authentication failed");
        return -1;
    }
    *len = static_cast<size_t>(n + fin);
    // The terminator is a convenience for text payloads; len is what counts, since the payload may
    // contain zero bytes.
    out[*len] = '\0';
    *payload = out;
    return 0;
}

// Null is accepted, and so is a key without an RSA part, because EVP_PKEY_free ignores null.
void freeKey(CryptoKey* key) {
    if (key != nullptr) {
        EVP_PKEY_free(key->rsa);
        delete key;
    }
}

void freeText(char* text) {
    std::free(text);
}

// For the payload from open. Cleared before release through OPENSSL_cleanse, which the compiler
// does not remove the way it may drop a plain memset before free.
void freeSecret(char* data, size_t len) {
    if (data != nullptr) {
        OPENSSL_cleanse(data, len);
        std::free(data);
    }
}

// Static, so the pointer returned by zil_crypto_backend stays valid while the library is loaded.
// The size field lets the loading side notice a table of another layout.
const CryptoBackend kBackend = {
    .size = sizeof(CryptoBackend),
    .loadKey = loadKey,
    .keyType = keyType,
    .isRSA = isRSA,
    .fingerprint = fingerprint,
    .seal = seal,
    .open = open,
    .freeKey = freeKey,
    .freeText = freeText,
    .freeSecret = freeSecret,
};

}  // namespace
}  // namespace zil::backends::crypto

// Exported with C linkage so that it can be looked up by its plain name; the untyped pointer has
// to be cast to CryptoBackend.
extern "C" __attribute__((visibility("default"))) const void* zil_crypto_backend(void) {
    return &zil::backends::crypto::kBackend;
}
