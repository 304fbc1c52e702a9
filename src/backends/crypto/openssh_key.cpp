#include "backends/crypto/openssh_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "backends/crypto/bcrypt_pbkdf.hpp"

namespace zil::backends::crypto {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

// Bytes that are wiped when they go away.
struct SecureBytes {
    std::vector<uint8_t> data;
    ~SecureBytes() {
        if (!data.empty()) {
            OPENSSL_cleanse(data.data(), data.size());
        }
    }
};

// A reader of SSH wire-format fields over a byte range.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool u32(uint32_t& v) {
        if (n_ < 4) {
            return false;
        }
        v = (uint32_t(p_[0]) << 24) | (uint32_t(p_[1]) << 16) | (uint32_t(p_[2]) << 8) | p_[3];
        p_ += 4;
        n_ -= 4;
        return true;
    }
    bool bytes(const uint8_t*& data, size_t& len) {
        uint32_t l = 0;
        if (!u32(l) || l > n_) {
            return false;
        }
        data = p_;
        len = l;
        p_ += l;
        n_ -= l;
        return true;
    }
    bool text(std::string& s) {
        const uint8_t* d = nullptr;
        size_t l = 0;
        if (!bytes(d, l)) {
            return false;
        }
        s.assign(reinterpret_cast<const char*>(d), l);
        return true;
    }
    bool raw(size_t len, const uint8_t*& data) {
        if (len > n_) {
            return false;
        }
        data = p_;
        p_ += len;
        n_ -= len;
        return true;
    }
    const uint8_t* rest() const { return p_; }
    size_t remaining() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

bool base64Decode(std::string_view body, SecureBytes& out) {
    std::string clean;
    clean.reserve(body.size());
    for (char c : body) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            clean.push_back(c);
        }
    }
    if (clean.empty() || clean.size() % 4 != 0) {
        OPENSSL_cleanse(clean.data(), clean.size());
        return false;
    }
    out.data.resize(clean.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    size_t pad = 0;
    if (clean.back() == '=') {
        pad = clean[clean.size() - 2] == '=' ? 2 : 1;
    }
    OPENSSL_cleanse(clean.data(), clean.size());
    if (n < 0) {
        return false;
    }
    out.data.resize(static_cast<size_t>(n) - pad);
    return true;
}

const EVP_CIPHER* cipherFor(const std::string& name, size_t& keyLen, size_t& ivLen) {
    struct Entry {
        const char* name;
        const EVP_CIPHER* (*cipher)();
        size_t key;
    };
    static const Entry kCiphers[] = {
        {"aes256-ctr", EVP_aes_256_ctr, 32}, {"aes192-ctr", EVP_aes_192_ctr, 24}, {"aes128-ctr", EVP_aes_128_ctr, 16},
        {"aes256-cbc", EVP_aes_256_cbc, 32}, {"aes192-cbc", EVP_aes_192_cbc, 24}, {"aes128-cbc", EVP_aes_128_cbc, 16},
    };
    for (const auto& e : kCiphers) {
        if (name == e.name) {
            keyLen = e.key;
            ivLen = 16;
            return e.cipher();
        }
    }
    return nullptr;
}

bool decryptSection(const std::string& cipherName, const std::string& kdfName, const uint8_t* kdfOptions,
                    size_t kdfOptionsLen, const char* pass, size_t passLen, const uint8_t* in, size_t inLen,
                    SecureBytes& out, std::string& error) {
    size_t keyLen = 0, ivLen = 0;
    const EVP_CIPHER* cipher = cipherFor(cipherName, keyLen, ivLen);
    if (cipher == nullptr) {
        error = "unsupported private key cipher " + cipherName;
        return false;
    }
    if (kdfName != "bcrypt") {
        error = "unsupported private key KDF " + kdfName;
        return false;
    }
    Reader opts(kdfOptions, kdfOptionsLen);
    const uint8_t* salt = nullptr;
    size_t saltLen = 0;
    uint32_t rounds = 0;
    if (!opts.bytes(salt, saltLen) || !opts.u32(rounds) || rounds == 0 || rounds > 10000) {
        error = "invalid private key KDF options";
        return false;
    }
    if (inLen % 16 != 0) {
        error = "invalid private key: encrypted section has a bad length";
        return false;
    }
    SecureBytes keyIv;
    keyIv.data.resize(keyLen + ivLen);
    if (!BcryptPbkdf(pass, passLen, salt, saltLen, keyIv.data.data(), keyIv.data.size(), rounds)) {
        error = "failed to derive the private key's encryption key";
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    out.data.resize(inLen + 16);
    int n1 = 0, n2 = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, keyIv.data.data(), keyIv.data.data() + keyLen) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data.data(), &n1, in, static_cast<int>(inLen)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data.data() + n1, &n2) != 1) {
        error = "failed to decrypt the private key";
        return false;
    }
    out.data.resize(static_cast<size_t>(n1 + n2));
    return true;
}

using BnPtr = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;

BnPtr mpint(Reader& r) {
    const uint8_t* d = nullptr;
    size_t l = 0;
    if (!r.bytes(d, l)) {
        return BnPtr(nullptr, BN_clear_free);
    }
    return BnPtr(BN_bin2bn(d, static_cast<int>(l), nullptr), BN_clear_free);
}

}  // namespace

bool IsOpenSSHKey(std::string_view text) {
    return text.find(kBegin) != std::string_view::npos;
}

EVP_PKEY* ReadOpenSSHRSAKey(std::string_view text, const char* pass, size_t passLen, std::string& error) {
    auto begin = text.find(kBegin);
    auto end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        error = "invalid OpenSSH private key";
        return nullptr;
    }
    SecureBytes blob;
    if (!base64Decode(text.substr(begin + kBegin.size(), end - begin - kBegin.size()), blob)) {
        error = "invalid OpenSSH private key: bad Base64";
        return nullptr;
    }
    Reader r(blob.data.data(), blob.data.size());
    const uint8_t* magic = nullptr;
    std::string cipherName, kdfName;
    const uint8_t* kdfOptions = nullptr;
    size_t kdfOptionsLen = 0;
    uint32_t nkeys = 0;
    const uint8_t* pub = nullptr;
    size_t pubLen = 0;
    const uint8_t* priv = nullptr;
    size_t privLen = 0;
    if (!r.raw(kMagic.size(), magic) || std::memcmp(magic, kMagic.data(), kMagic.size()) != 0 || !r.text(cipherName) ||
        !r.text(kdfName) || !r.bytes(kdfOptions, kdfOptionsLen) || !r.u32(nkeys) || nkeys != 1 ||
        !r.bytes(pub, pubLen) || !r.bytes(priv, privLen)) {
        error = "invalid OpenSSH private key container";
        return nullptr;
    }
    SecureBytes plain;
    if (cipherName == "none") {
        plain.data.assign(priv, priv + privLen);
    } else {
        if (pass == nullptr || passLen == 0) {
            error = "private key is encrypted";
            return nullptr;
        }
        if (!decryptSection(cipherName, kdfName, kdfOptions, kdfOptionsLen, pass, passLen, priv, privLen, plain,
                            error)) {
            return nullptr;
        }
    }
    Reader k(plain.data.data(), plain.data.size());
    uint32_t check1 = 0, check2 = 0;
    std::string type;
    if (!k.u32(check1) || !k.u32(check2) || check1 != check2) {
        error = "incorrect passphrase supplied to decrypt private key";
        return nullptr;
    }
    if (!k.text(type) || type != "ssh-rsa") {
        error = "not an RSA key";
        return nullptr;
    }
    BnPtr n = mpint(k), e = mpint(k), d = mpint(k), iqmp = mpint(k), p = mpint(k), q = mpint(k);
    if (!n || !e || !d || !iqmp || !p || !q || BN_is_zero(p.get()) || BN_is_zero(q.get())) {
        error = "invalid RSA private key";
        return nullptr;
    }
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> bnCtx(BN_CTX_secure_new(), BN_CTX_free);
    BnPtr pm1(BN_dup(p.get()), BN_clear_free), qm1(BN_dup(q.get()), BN_clear_free);
    BnPtr dmp1(BN_new(), BN_clear_free), dmq1(BN_new(), BN_clear_free);
    if (!bnCtx || !pm1 || !qm1 || !dmp1 || !dmq1 || !BN_sub_word(pm1.get(), 1) || !BN_sub_word(qm1.get(), 1) ||
        !BN_mod(dmp1.get(), d.get(), pm1.get(), bnCtx.get()) || !BN_mod(dmq1.get(), d.get(), qm1.get(), bnCtx.get())) {
        error = "invalid RSA private key";
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get())) {
        error = "failed to build the RSA key";
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> kctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    if (!params || !kctx || EVP_PKEY_fromdata_init(kctx.get()) != 1 ||
        EVP_PKEY_fromdata(kctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        error = "failed to build the RSA key";
        return nullptr;
    }
    return pkey;
}

}  // namespace zil::backends::crypto
