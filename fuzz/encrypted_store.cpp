// The SSH-key encrypted auth file as zil loads it: the JSON envelope, the key it names, the wrapped
// data key, nonce and ciphertext (Base64), opened through the crypto backend (loaded as zil loads
// it). The corpus's envelopes name the key this program writes at start-up, so that the fuzzer
// reaches the decryption; their payloads were sealed with that key.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "secureauth/ssh_storage.hpp"

namespace {

// A throwaway 2048-bit RSA key, made for this program only.
#include "store_key.inc"

constexpr const char* kKeyDir = "/tmp/zil-fuzz-store";
constexpr const char* kKeyPath = "/tmp/zil-fuzz-store/id_rsa";

bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

const std::string& envelopePath() {
    static const std::string path = [] {
        ::mkdir(kKeyDir, 0700);
        ::chmod(kKeyDir, 0700);
        if (!writeFile(kKeyPath, kStoreKey, sizeof kStoreKey - 1) || ::chmod(kKeyPath, 0600) != 0) {
            std::perror(kKeyPath);
            std::abort();
        }
        return std::string(kKeyDir) + "/auth";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = envelopePath();
    if (!writeFile(path, data, size)) {
        std::abort();
    }
    (void)zil::secureauth::Load(path);
    return 0;
}
