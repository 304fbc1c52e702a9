/*
 * Builds ZIP archives in memory, with entries either stored unchanged or deflated. Both public
 * functions run zip(), which writes each header and its data to the output while gathering the
 * matching directory records in a second string, then appends that directory and the end record.
 * Sizes and offsets are 32-bit, entry counts and name lengths 16-bit, and larger values are cut
 * off silently, so archives must stay under 4 GiB and 65,535 entries.
 */
#include "zip.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace zil::fakeforge {
namespace {

uint32_t crc32(const std::string& data) {
    // Built once, on the first call; each entry is the effect of one byte value on the checksum,
    // which saves eight bit steps per input byte.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : data) {
        crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// ZIP fields are little-endian: 0x0800 is written as the bytes 00 08. Higher bits of v are
// dropped.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The raw deflate stream (no zlib header) of data.
std::string deflateRaw(const std::string& data) {
    z_stream z{};
    // The negative window size drops zlib's header and checksum, which ZIP readers do not expect;
    // the archive carries its own CRC.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete,
    // and any result but Z_STREAM_END is an error.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

std::string zip(const std::vector<std::pair<std::string, std::string>>& files, bool deflated) {
    std::string out;
    std::string central;
    constexpr uint32_t kDosTime = 0;
    // The year counts from 1980 in the top bits: 44 is 2024. The fixed date makes equal input give
    // equal archives.
    constexpr uint32_t kDosDate = (44u << 9) | (1u << 5) | 1u;  // 2024-01-01
    for (const auto& [name, content] : files) {
        // Taken before the header is written, since the directory record must point at the
        // header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // The checksum and size describe the original content even when deflated; only packed
        // measures the bytes written.
        const uint32_t crc = crc32(content);
        const auto size = static_cast<uint32_t>(content.size());
        const std::string data = deflated ? deflateRaw(content) : content;
        const auto packed = static_cast<uint32_t>(data.size());
        const uint32_t method = deflated ? 8 : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800);  // names are UTF-8
        put16(out, method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, packed);
        put32(out, size);
        put16(out, static_cast<uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, method);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, packed);
        put32(central, size);
        put16(central, static_cast<uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, as the end record stores where it begins.
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(files.size()));
    put16(out, static_cast<uint32_t>(files.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

}  // namespace

std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files) {
    return zip(files, false);
}

std::string DeflatedZip(const std::vector<std::pair<std::string, std::string>>& files) {
    return zip(files, true);
}

}  // namespace zil::fakeforge
