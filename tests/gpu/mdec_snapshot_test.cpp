// The MDEC's save-state block: a decoder caught with output pending and a
// command half-collected comes back from its block and goes on exactly as the
// original does; a block it could not have written is refused and changes
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/mdec.h"

namespace {

constexpr u32 MDEC0 = 0x1F801820;
constexpr u32 MDEC1 = 0x1F801824;

std::vector<u8> block() {
    const int n = mdec_snapshot_bytes();
    EXPECT_GE(n, (int)MDEC_SNAPSHOT_FIXED_BYTES);
    std::vector<u8> b((size_t)n);
    mdec_snapshot_write(b.data());
    return b;
}

void put32(std::vector<u8> &b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

class MdecSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        mdec_init();
        mdec_write(MDEC1, 0x60000000u);  // DMA requests on
        // One colour macroblock at 15 bits: six blocks of a DC and the end code.
        mdec_write(MDEC0, 0x38000006u);
        for (u32 b = 0; b < 6; ++b) mdec_write(MDEC0, 0xFE000000u | (0x0400u + 37 * b));
        for (int i = 0; i < 10; ++i) (void)mdec_read(MDEC0);  // 118 of 128 output words left
        mdec_write(MDEC0, 0x40000001u);  // both quantisation tables: 32 words expected
        for (u32 i = 0; i < 5; ++i) mdec_write(MDEC0, 0x01020304u * (i + 1));
    }
};

TEST_F(MdecSnapshotTest, ADecoderMidMovieResumesFromItsBlock) {
    const std::vector<u8> saved = block();
    EXPECT_EQ(saved.size(), MDEC_SNAPSHOT_FIXED_BYTES + 2 * 10 + 4 * 128)
        << "ten half-words, and the macroblock being read whole (MDEC0 reads it in another order)";
    const u32 status = mdec_read(MDEC1);
    std::vector<u32> original;
    for (int i = 0; i < 20; ++i) original.push_back(mdec_read(MDEC0));
    while (mdec_dma_read_ready()) original.push_back(mdec_dma_read_word());

    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(saved.data(), (int)saved.size()), 1);
    EXPECT_EQ(block(), saved);
    EXPECT_EQ(mdec_read(MDEC1), status);
    std::vector<u32> restored;
    for (int i = 0; i < 20; ++i) restored.push_back(mdec_read(MDEC0));
    while (mdec_dma_read_ready()) restored.push_back(mdec_dma_read_word());
    EXPECT_EQ(restored, original);
    ASSERT_EQ(restored.size(), 118u);

    // The half-collected command completes with the words the original was still owed.
    for (u32 i = 5; i < 32; ++i) mdec_write(MDEC0, 0x01020304u * (i + 1));
    EXPECT_EQ(mdec_read(MDEC1) & 0x20000000u, 0u) << "no longer busy";
}

TEST_F(MdecSnapshotTest, BlocksItCouldNotHaveWrittenAreRefused) {
    const std::vector<u8> good = block();
    struct Case {
        const char *what;
        int size_change;
        void (*corrupt)(std::vector<u8> &b);
    } const cases[] = {
        {"one byte short", -1, nullptr},
        {"one byte long", 1, nullptr},
        {"shorter than the registers", -(int)good.size() + (int)MDEC_SNAPSHOT_FIXED_BYTES - 1, nullptr},
        {"more output than the size holds", 0, [](std::vector<u8> &b) { put32(b, 12, 119 * 4); }},
        {"busy flag 2", 0, [](std::vector<u8> &b) { b[20] = 2; }},
        {"depth 4", 0, [](std::vector<u8> &b) { b[18] = 4; }},
        {"current block 3", 0, [](std::vector<u8> &b) { b[19] = 3; }},
        {"input full", 0, [](std::vector<u8> &b) { b[21] = 1; }},
        {"expected count not the command's", 0, [](std::vector<u8> &b) { put32(b, 4, 32); }},
        {"all received yet busy", 0, [](std::vector<u8> &b) { put32(b, 4, 64); put32(b, 8, 64); }},
        {"idle with parameters", 0, [](std::vector<u8> &b) { b[20] = 0; }},
        {"pending depth 4", 0, [](std::vector<u8> &b) { put32(b, 316, 4); }},
        {"read past the macroblock", 0, [](std::vector<u8> &b) { put32(b, 320, 512); }},
        {"read part of a word", 0, [](std::vector<u8> &b) { put32(b, 320, 42); }},
    };
    for (const Case &c : cases) {
        std::vector<u8> b = good;
        if (c.corrupt) c.corrupt(b);
        b.resize((size_t)((int)b.size() + c.size_change), 0);
        EXPECT_EQ(mdec_snapshot_read(b.data(), (int)b.size()), 0) << c.what;
        EXPECT_EQ(block(), good) << c.what;
    }
    EXPECT_EQ(mdec_snapshot_read(nullptr, (int)MDEC_SNAPSHOT_FIXED_BYTES), 0);
    EXPECT_EQ(mdec_snapshot_read(good.data(), (int)good.size()), 1);
}

// A decode whose first macroblock came out while its input still arrives:
// the block carries how far the decode got, so the restored decoder gives the
// same output as the original for the rest of the input. A block from a build
// that decoded only at the last parameter (byte 19 = 4) held nothing decoded
// of the command being collected, whatever its decode position says.
TEST(MdecSnapshot, ADecodeCaughtBetweenItsMacroblocksResumes) {
    // Six blocks of a DC and the end code a macroblock (a word a block): two
    // macroblocks, then filler.
    std::vector<u32> words;
    for (u32 m = 0; m < 2; ++m)
        for (u32 b = 0; b < 6; ++b) words.push_back(0xFE000000u | (0x0400u + 29 * b + 7 * m));
    words.resize(16, 0xFE00FE00u);
    auto rest_of_run = [&](size_t from) {
        std::vector<u32> out;
        for (size_t i = from; i < words.size(); ++i) {
            mdec_write(MDEC0, words[i]);
            while (mdec_dma_read_ready()) out.push_back(mdec_dma_read_word());
        }
        return out;
    };
    struct Row {
        const char *what;
        size_t fed;        // words given before the block is taken
        bool older_build;  // the block rewritten as an older build wrote it
    } rows[] = {
        {"inside the first macroblock", 3, false},
        {"inside the first macroblock, older block with a stale position", 3, true},
        {"after the first macroblock, part of it read", 8, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        mdec_init();
        mdec_write(MDEC0, 0x38000000u | (u32)words.size());  // 15-bit decode
        for (size_t i = 0; i < r.fed; ++i) mdec_write(MDEC0, words[i]);
        for (int i = 0; i < 5 && mdec_dma_read_ready(); ++i) (void)mdec_read(MDEC0);
        std::vector<u8> saved = block();
        const u32 status = mdec_read(MDEC1);
        const std::vector<u32> original = rest_of_run(r.fed);
        if (r.older_build) {
            saved[19] = 4;
            put32(saved, 40, 9);  // the previous decode's position
        }
        mdec_init();
        ASSERT_EQ(mdec_snapshot_read(saved.data(), (int)saved.size()), 1);
        EXPECT_EQ(mdec_read(MDEC1), status);
        EXPECT_EQ(rest_of_run(r.fed), original);
        MdecDebugState s;
        mdec_debug_get_state(&s);
        EXPECT_EQ(s.decode_macroblocks, 2u);
        EXPECT_EQ(s.decode_stop_reason, 3u) << "the filler reads as one more Cr block";
    }
    // A decode position past the input received is no block this decoder writes.
    mdec_init();
    mdec_write(MDEC0, 0x38000000u | (u32)words.size());
    for (size_t i = 0; i < 3; ++i) mdec_write(MDEC0, words[i]);
    std::vector<u8> bad = block();
    put32(bad, 40, 7);
    EXPECT_EQ(mdec_snapshot_read(bad.data(), (int)bad.size()), 0);
}

TEST(MdecSnapshot, AnIdleDecoderHasTheSmallestBlock) {
    mdec_init();
    EXPECT_EQ(mdec_snapshot_bytes(), (int)MDEC_SNAPSHOT_FIXED_BYTES);
}

}  // namespace
