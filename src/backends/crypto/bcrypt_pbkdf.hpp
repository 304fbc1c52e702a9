#pragma once

#include <cstddef>
#include <cstdint>

namespace zil::backends::crypto {

// The bcrypt-based key derivation OpenSSH uses for passphrase-protected private keys
// (openssh-key-v1, kdf "bcrypt"). Fills key[0..keyLen); false for invalid arguments.
bool BcryptPbkdf(const char* pass, std::size_t passLen, const std::uint8_t* salt, std::size_t saltLen,
                 std::uint8_t* key, std::size_t keyLen, unsigned rounds);

}  // namespace zil::backends::crypto
