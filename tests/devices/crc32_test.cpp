// CRC-32: published check values and the chaining rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/crc32.h"

namespace {

// The pointer borrows the string's buffer, so the string must outlive its use.
const u8 *bytes_of(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }

TEST(Crc32, KnownValues) {
    struct Case {
        const char *name;
        // Length comes from size(), not a terminator, so the zero-filled case keeps all 524,288
        // bytes.
        std::string data;
        u32 crc;
    };
    const Case cases[] = {
        {"empty", "", 0x00000000u},
        {"check string", "123456789", 0xCBF43926u},
        {"one byte", "a", 0xE8B7BE43u},
        {"sentence", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {"512 KiB of zeros", std::string(512 * 1024, '\0'), 0x75660AACu},
        {"all ones byte", std::string(1, '\xFF'), 0xFF000000u},
    };
    for (const Case &c : cases) EXPECT_EQ(crc32_compute(bytes_of(c.data), c.data.size()), c.crc) << c.name;
}

TEST(Crc32, UpdateOfNothingKeepsTheRegister) {
    for (u32 reg : {0u, 0xFFFFFFFFu, 0x12345678u}) EXPECT_EQ(crc32_update(reg, nullptr, 0), reg);
}

TEST(Crc32, ChainedPiecesEqualOneCall) {
    std::vector<u8> data(300);
    // 37 is odd, so the first 256 bytes are all different; i = 7 gives 270, stored as 14.
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 37 + 11);
    const u32 whole = crc32_compute(data.data(), data.size());
    // Both ends are included: split 0 leaves the first piece empty, split 300 the second.
    for (size_t split = 0; split <= data.size(); split++) {
        // The raw register passes between calls; inverting it before the last piece would break
        // the chain.
        u32 crc = crc32_update(0xFFFFFFFFu, data.data(), split);
        crc = crc32_update(crc, data.data() + split, data.size() - split);
        ASSERT_EQ(~crc, whole) << "split at " << split;
    }
}

}  // namespace
