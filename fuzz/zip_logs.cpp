// Zip archives of CI logs as the forges serve them, unpacked through the archive backend with the
// bounds the log commands use.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view zip(reinterpret_cast<const char*>(data), size);
    (void)zil::UnpackZip(zip, size_t{8} << 20, 1000);
    return 0;
}
