// CRC-32/ISO-HDLC: reflected polynomial 0xEDB88320, preset 0xFFFFFFFF, final
// inversion. Called from any thread: the lookup table is built at compile time,
// so there is no first-call set-up and nothing to race on. One table lookup per
// byte, least significant bit first, no allocation.
#include "devices/crc32.h"

#include <array>

static constexpr std::array<u32, 256> crc32_make_table() {
    std::array<u32, 256> table{};
    for (u32 n = 0; n < 256; n++) {
        u32 c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    return table;
}

static constexpr std::array<u32, 256> k_crc32_table = crc32_make_table();

u32 crc32_update(u32 crc, const u8 *data, size_t len) {
    for (size_t i = 0; i < len; i++) crc = k_crc32_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

u32 crc32_compute(const u8 *data, size_t size) { return ~crc32_update(0xFFFFFFFFu, data, size); }
