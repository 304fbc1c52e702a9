#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zil::backends::crypto {

// Reads an RSA key from the openssh-key-v1 container ("BEGIN OPENSSH PRIVATE KEY"), decrypting
// it with the passphrase when it is protected (bcrypt KDF, AES-CTR or AES-CBC), and builds the
// OpenSSL key from its numbers with the CRT values the container does not carry. Returns null
// with `error` set on failure.
EVP_PKEY* ReadOpenSSHRSAKey(std::string_view text, const char* passphrase, std::size_t passphraseLen,
                            std::string& error);

// True when the text holds an openssh-key-v1 container.
bool IsOpenSSHKey(std::string_view text);

}  // namespace zil::backends::crypto
