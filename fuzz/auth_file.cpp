// auth.yml as read (YAML, or line by line when damaged) and as the repair writes it back.

#include "config/auth_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = zil::config::DecodeAuthFile(text);
    if (decoded) {
        // What a repair writes, and what the next start reads from it.
        std::string repaired = zil::config::EncodeAuthSections(decoded->Sections);
        (void)zil::config::DecodeAuthFile(repaired);
        (void)zil::config::EncodeAuthFile(decoded->Sections);
    }
    (void)zil::config::ParseAuthLines(text);
    return 0;
}
