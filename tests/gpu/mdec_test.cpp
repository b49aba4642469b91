// MDEC: ports and status, tables, run-length decoding, the fixed-point IDCT and the
// colour conversion against a slow reference model, malformed streams, the
// DMA-side functions, activity and the trace ring.
//
// Expected bytes come from the reference decoder in tests/support/mdec_reference,
// written from the hardware reference's arithmetic apart from the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "gpu/mdec.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/mdec_reference.h"

namespace {

constexpr u32 MDEC0 = 0x1F801820;
constexpr u32 MDEC1 = 0x1F801824;

// The IDCT matrix the console's software uploads (rows as sent).
const u16 kStdScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,  //
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,  //
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,  //
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,  //
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,  //
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,  //
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,  //
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,  //
};

enum { DEPTH4 = 0, DEPTH8 = 1, DEPTH24 = 2, DEPTH15 = 3 };

u32 decode_cmd(u32 depth, u32 is_signed, u32 bit15, u32 words) {
    return 0x20000000u | depth << 27 | is_signed << 26 | bit15 << 25 | words;
}

// ---- stream building ---------------------------------------------------------------

struct Block {
    u32 q_scale;
    i32 dc;
    std::vector<std::pair<u32, i32>> ac;  // (stream position 1-63, value), ascending
    bool end_code = true;
};

u16 hw(u32 top6, i32 v) { return (u16)(top6 << 10 | ((u32)v & 0x3FF)); }

void encode(const Block &b, std::vector<u16> &out) {
    out.push_back(hw(b.q_scale, b.dc));
    u32 k = 0;
    for (auto [pos, v] : b.ac) {
        out.push_back(hw(pos - k - 1, v));
        k = pos;
    }
    if (b.end_code) out.push_back(0xFE00);
}

std::vector<u32> pack(const std::vector<u16> &h) {
    std::vector<u32> w((h.size() + 1) / 2, 0xFE00FE00u);
    for (size_t i = 0; i < h.size(); ++i) {
        w[i / 2] &= ~(0xFFFFu << (16 * (i & 1)));
        w[i / 2] |= (u32)h[i] << (16 * (i & 1));
    }
    return w;
}

std::vector<u32> pack_bytes(const u8 *b, size_t n) {
    std::vector<u32> w(n / 4);
    std::memcpy(w.data(), b, n);
    return w;
}

void send(u32 cmd, const std::vector<u32> &params) {
    mdec_write(MDEC0, cmd);
    for (u32 w : params) mdec_dma_write_word(w);
}

void upload_scale(const u16 *m) {
    std::vector<u16> h(m, m + 64);
    send(0x60000000u, pack(h));
}

void upload_quant(const u8 *luma, const u8 *chroma) {
    u8 bytes[128];
    std::memcpy(bytes, luma, 64);
    if (chroma) std::memcpy(bytes + 64, chroma, 64);
    send(0x40000000u | (chroma ? 1u : 0u), pack_bytes(bytes, chroma ? 128 : 64));
}

std::vector<u8> drain() {
    std::vector<u8> out;
    while (mdec_dma_read_ready()) {
        u32 w = mdec_dma_read_word();
        for (int i = 0; i < 4; ++i) out.push_back((u8)(w >> (8 * i)));
    }
    return out;
}

// Decodes the half-words at the given format and returns all output.
std::vector<u8> decode(const std::vector<u16> &h, u32 depth, u32 is_signed = 0, u32 bit15 = 0) {
    std::vector<u32> w = pack(h);
    send(decode_cmd(depth, is_signed, bit15, (u32)w.size()), w);
    return drain();
}

// ---- reference model ---------------------------------------------------------------

// The tables the tests upload, as the reference decoder takes them.
using Ref = mdec_ref::Tables;

// The 8-bit values (signed, -128..127) of one block: the reference's block
// decode and its y_to_mono clip.
std::vector<i32> ref_block(const Block &b, const u8 *quant, const u16 *scale) {
    Ref t{};
    std::memcpy(t.scale, scale, sizeof t.scale);
    std::vector<u16> h;
    encode(b, h);
    size_t pos = 0;
    i32 v[64];
    mdec_ref::decode_block(t, h.data(), &pos, h.size(), quant, v);
    std::vector<i32> out(64);
    for (int i = 0; i < 64; ++i) {
        i32 c = v[i] & 0x1FF;
        if (c & 0x100) c -= 0x200;
        out[(size_t)i] = c < -128 ? -128 : c > 127 ? 127 : c;
    }
    return out;
}

void ref_grey(const std::vector<i32> &y, u32 is_signed, std::vector<u8> &out) {
    for (i32 v : y) out.push_back((u8)(is_signed ? v : v + 128));
}

// A colour macroblock (Cr, Cb, Y1-Y4) as DMA channel 1 leaves it in RAM.
void ref_macroblock(const Block *six, const Ref &r, u32 depth, u32 is_signed, u32 bit15, std::vector<u8> &out) {
    std::vector<u16> h;
    for (int i = 0; i < 6; ++i) encode(six[i], h);
    const std::vector<u8> mb = mdec_ref::macroblock_rows(mdec_ref::decode(r, h, depth, is_signed, bit15), depth);
    out.insert(out.end(), mb.begin(), mb.end());
}

// ---- random streams ----------------------------------------------------------------

Block random_block(std::mt19937 &rng, u32 max_k = 63) {
    Block b;
    b.q_scale = rng() % 64;
    do b.dc = (i32)(rng() % 1024) - 512;
    while (hw(b.q_scale, b.dc) == 0xFE00);
    u32 k = 0;
    u32 terms = rng() % 4 == 0 ? 63 : rng() % 12;
    while (b.ac.size() < terms && k < max_k) {
        k += 1 + (terms == 63 ? 0 : rng() % 6);
        if (k > max_k) break;
        b.ac.push_back({k, (i32)(rng() % 1024) - 512});
    }
    b.end_code = k != 63 || rng() % 2;
    return b;
}

// Encodes blocks; the last one never reaches position 63 and gets a zero-valued term
// when that makes the count even, so no filler follows the stream's last block.
std::vector<u16> encode_all(std::vector<Block> blocks) {
    std::vector<u16> h;
    for (size_t i = 0; i < blocks.size(); ++i) encode(blocks[i], h);
    if (h.size() % 2) {
        Block &last = blocks.back();
        u32 k = last.ac.empty() ? 0 : last.ac.back().first;
        last.ac.push_back({k + 1, 0});
        last.end_code = true;
        h.clear();
        for (auto &b : blocks) encode(b, h);
    }
    return h;
}

std::vector<Block> random_blocks(std::mt19937 &rng, size_t n) {
    std::vector<Block> v;
    for (size_t i = 0; i < n; ++i) v.push_back(random_block(rng, i + 1 == n ? 61 : 63));
    return v;
}

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_frame_count = 0;
        mdec_init();
        std::memcpy(ref.scale, kStdScale, sizeof ref.scale);
        std::memset(ref.luma, 1, 64);
        std::memset(ref.chroma, 1, 64);
        upload_scale(kStdScale);
    }
    MdecDebugState state() {
        MdecDebugState s;
        mdec_debug_get_state(&s);
        return s;
    }
    std::vector<MdecTraceEvent> events() {
        std::vector<MdecTraceEvent> e(MDEC_TRACE_SIZE);
        e.resize(mdec_debug_copy_events(0, ~0ull, e.data(), (u32)e.size()));
        return e;
    }
    Ref ref;
};

// ---- ports and status --------------------------------------------------------------

TEST_F(MdecTest, StatusAfterInitAndReset) {
    // The console reads 0x80040000 after a reset: output empty, block 4, no
    // parameter count, format bits clear. Power-on is a reset too.
    mdec_init();
    EXPECT_EQ(mdec_read(MDEC1), 0x80040000u);
    EXPECT_EQ(state().last_status, 0x80040000u);
    EXPECT_EQ(mdec_read(MDEC1 + 2), 0x80040000u) << "any address other than +0 is MDEC1";

    // A command's format bits show whatever its operation; an operation without
    // parameters shows its bits 0-15 as they are; reset restores the start.
    mdec_write(MDEC0, 0x1E000000u);  // operation 0, depth 3, signed, bit 15
    EXPECT_EQ(mdec_read(MDEC1), 0x87840000u);
    mdec_write(MDEC0, 0xE8001234u);  // operation 7, depth 1
    EXPECT_EQ(mdec_read(MDEC1), 0x82041234u);
    mdec_write(MDEC0, decode_cmd(DEPTH8, 0, 0, 0));  // a decode of nothing: all its parameters came
    EXPECT_EQ(mdec_read(MDEC1), 0x8204FFFFu);
    mdec_write(MDEC1, 0x80000000u);
    EXPECT_EQ(mdec_read(MDEC1), 0x80040000u);
    mdec_write(MDEC1, 0x60000000u);  // both DMA requests; input side shows bit 28
    EXPECT_EQ(mdec_read(MDEC1), 0x90040000u);
}

TEST_F(MdecTest, StatusAndReadinessThroughADecode) {
    mdec_write(MDEC1, 0x60000000u);
    std::vector<u32> w = pack(encode_all(std::vector<Block>(6, Block{1, 100, {}})));
    ASSERT_EQ(w.size(), 6u);  // one macroblock of DC + end code blocks, a word each
    mdec_write(MDEC0, decode_cmd(DEPTH24, 0, 0, 6));
    struct Row {
        u32 status;
        int write_ready, read_ready;
    } rows[] = {
        // busy, collecting: words missing minus one, DMA-in request, the block
        // being received (Cr 4, Cb 5, Y1-Y4 0-3)
        {0xB4040005u, 1, 0}, {0xB4050004u, 1, 0}, {0xB4000003u, 1, 0}, {0xB4010002u, 1, 0},
        {0xB4020001u, 1, 0}, {0xB4030000u, 1, 0},
        {0x4C01FFFFu, 0, 1},  // output pending (Y1 sent: block 1), last word received, DMA-out request
    };
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(mdec_read(MDEC1), rows[i].status) << "after " << i << " words";
        EXPECT_EQ(mdec_dma_write_ready(), rows[i].write_ready) << "after " << i << " words";
        EXPECT_EQ(mdec_dma_read_ready(), rows[i].read_ready) << "after " << i << " words";
        if (i < 6) mdec_dma_write_word(w[i]);
    }
    // A new command while output is pending: busy, and its parameters are
    // taken (the DMA-in request stands beside the DMA-out one).
    mdec_write(MDEC0, decode_cmd(DEPTH15, 0, 1, 1));
    EXPECT_EQ(mdec_read(MDEC1), 0x3E810000u);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // Without the DMA enables bits 27 and 28 stay clear.
    mdec_write(MDEC1, 0);
    EXPECT_EQ(mdec_read(MDEC1), 0x26810000u);
    EXPECT_EQ(drain().size(), 768u);
    EXPECT_EQ(mdec_read(MDEC1), 0xA6840000u);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    mdec_write(MDEC1, 0x80000000u);  // reset drops the half-received command
    EXPECT_EQ(mdec_read(MDEC1), 0x80040000u);
    EXPECT_EQ(state().busy, 0u);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
}

TEST_F(MdecTest, AMacroblockComesOutAsSoonAsItsInputIsComplete) {
    // The console, after the first macroblock's words of a longer 15-bit decode
    // with both DMA requests enabled: output ready, block 1, 224 words still
    // owed (0x3E0100DF).
    mdec_write(MDEC1, 0x60000000u);
    const std::vector<Block> six = {Block{1, 30, {{1, 12}}}, Block{1, -20, {}},       Block{1, 50, {{2, -9}}},
                                    Block{1, 60, {}},        Block{1, 70, {{1, 1}}}, Block{1, 80, {{3, 4}}}};
    std::vector<u16> h;
    for (const Block &b : six) encode(b, h);
    ASSERT_EQ(h.size() % 2, 0u);
    const std::vector<u32> first = pack(h);
    const u32 words = (u32)first.size() + 224;
    mdec_write(MDEC0, decode_cmd(DEPTH15, 0, 0, words));
    for (size_t i = 0; i + 1 < first.size(); ++i) mdec_write(MDEC0, first[i]);
    EXPECT_EQ(mdec_read(MDEC1) & 0x80000000u, 0x80000000u) << "Y4 not complete: nothing yet";
    mdec_write(MDEC0, first.back());
    EXPECT_EQ(mdec_read(MDEC1), 0x3E0100DFu);
    EXPECT_EQ(mdec_dma_write_ready(), 1) << "the rest of the input is still taken";

    // Its pixels are the reference's, and the decode goes on with the next one.
    std::vector<u8> expect;
    ref_macroblock(six.data(), ref, DEPTH15, 0, 0, expect);
    EXPECT_EQ(drain(), expect);
    EXPECT_EQ(mdec_read(MDEC1), 0xB60400DFu) << "drained: collecting the next macroblock's Cr";
    std::vector<u32> rest = pack(encode_all(six));
    rest.resize(224, 0xFE00FE00u);
    for (u32 x : rest) mdec_write(MDEC0, x);
    EXPECT_EQ(drain(), expect);
    const MdecDebugState s = state();
    EXPECT_EQ(s.decode_macroblocks, 2u);
    EXPECT_EQ(s.decode_stop_reason, 3u) << "the filler reads as one more Cr block";
    EXPECT_EQ(s.busy, 0u);
}

TEST_F(MdecTest, ResetDropsOutputButKeepsTables) {
    u8 luma[64];
    for (int i = 0; i < 64; ++i) luma[i] = (u8)(i * 3 + 1);
    upload_quant(luma, nullptr);
    std::memcpy(ref.luma, luma, 64);
    Block b{5, 40, {{1, 30}, {2, -20}, {9, 7}}};
    std::vector<u16> h = encode_all({b});
    std::vector<u32> w = pack(h);
    send(decode_cmd(DEPTH8, 1, 0, (u32)w.size()), w);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    mdec_write(MDEC1, 0x80000000u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    EXPECT_EQ(state().output_depth, 0u);

    std::vector<u8> expect;
    ref_grey(ref_block(b, ref.luma, ref.scale), 1, expect);
    EXPECT_EQ(decode(h, DEPTH8, 1), expect) << "quantisation and scale tables survive a reset";
}

TEST_F(MdecTest, MemoryMapRoutesBothPorts) {
    test_machine_reset();
    psx_write_word(MDEC1, 0x80000000u);
    EXPECT_EQ(psx_read_word(MDEC1), 0x80040000u);
    std::vector<u32> w = pack(encode_all({Block{1, 64, {}}}));
    psx_write_word(MDEC0, decode_cmd(DEPTH8, 1, 0, (u32)w.size()));
    for (u32 x : w) psx_write_word(MDEC0, x);
    EXPECT_EQ(psx_read_word(MDEC1) >> 31, 0u) << "output pending";
    u32 first = psx_read_word(MDEC0);
    EXPECT_EQ(first & 0xFF, first >> 24) << "flat block";
}

// ---- DC-only blocks: flat colours ----------------------------------------------------

// The value of every pixel of a block whose only coefficient is the DC term c,
// through both passes of the standard table, whose first row is 0x5A82 (2896
// after the division by 8): c 2896 2896 with 26 fraction bits rounded off,
// then clipped to 9 bits and saturated to 8.
i32 flat_of(i32 c) {
    const i64 s = 0x5A82 >> 3;
    i32 v = (i32)(((i64)c * s * s + (1 << 25)) >> 26) & 0x1FF;
    if (v & 0x100) v -= 0x200;
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

TEST_F(MdecTest, DcOnlyBlocksGiveFlatColourAtEveryDepth) {
    // Y, Cr and Cb DC values and quantisers chosen so that no channel saturates.
    u8 luma[64], chroma[64];
    std::memset(luma, 3, 64);
    std::memset(chroma, 2, 64);
    upload_quant(luma, chroma);
    std::memcpy(ref.luma, luma, 64);
    std::memcpy(ref.chroma, chroma, 64);
    const i32 yv = flat_of(200 * 3);
    ASSERT_NE(yv, 0);
    ASSERT_NE(flat_of(90 * 2), 0);
    ASSERT_NE(flat_of(-120 * 2), 0);

    struct Row {
        u32 depth, is_signed, bit15;
        u32 size, pixel_bytes;
    } rows[] = {
        {DEPTH4, 0, 0, 32, 1}, {DEPTH4, 1, 0, 32, 1},  {DEPTH8, 0, 0, 64, 1},  {DEPTH8, 1, 0, 64, 1},
        {DEPTH24, 0, 0, 768, 3}, {DEPTH24, 1, 0, 768, 3}, {DEPTH15, 0, 0, 512, 2}, {DEPTH15, 1, 1, 512, 2},
    };
    for (auto &r : rows) {
        SCOPED_TRACE("depth " + std::to_string(r.depth) + " signed " + std::to_string(r.is_signed));
        std::vector<u16> h;
        if (r.depth <= DEPTH8) h = encode_all({Block{1, 200, {}}});
        else h = encode_all({Block{1, 90, {}}, Block{1, -120, {}}, Block{1, 200, {}}, Block{1, 200, {}},
                             Block{1, 200, {}}, Block{1, 200, {}}});
        const std::vector<u8> out = decode(h, r.depth, r.is_signed, r.bit15);
        ASSERT_EQ(out.size(), r.size);
        EXPECT_EQ(out, mdec_ref::macroblock_rows(mdec_ref::decode(ref, h, r.depth, r.is_signed, r.bit15), r.depth));
        for (size_t i = r.pixel_bytes; i < out.size(); ++i) ASSERT_EQ(out[i], out[i % r.pixel_bytes]) << "flat";
    }
    // Greyscale bytes are the value itself, offset by 128 when unsigned; at depth 0
    // the top four bits of two pixels share a byte.
    const u8 u = (u8)(yv + 128);
    EXPECT_EQ(decode(encode_all({Block{1, 200, {}}}), DEPTH8)[0], u);
    EXPECT_EQ(decode(encode_all({Block{1, 200, {}}}), DEPTH4)[0], (u8)(u >> 4 | (u & 0xF0)));
}

// Bytes worked out by hand from the console's arithmetic, for blocks whose
// only term is the DC value c = v q (quantiser scale 1). The standard table's
// first row is 2896 after the division by 8, so every pixel is c 2896^2 / 2^26
// = c * 0.1249752 rounded to the nearest once; rounding after each pass, as
// the reference's real_idct_core reads, is one off for these (c = 124 gives
// 15.497: 15, where (124 * 2896 + 0xFFF) >> 13 = 44 and (44 * 2896 + 0xFFF) >>
// 13 = 16).
TEST_F(MdecTest, ConsoleArithmeticOfFlatBlocks) {
    u8 two[64];
    std::memset(two, 2, 64);
    upload_quant(two, two);
    struct Row {
        i32 v;  // DC value; c = 2 v
        u8 grey;   // unsigned 8-bit pixel: the value + 128
        u8 grey4;  // depth 0: the top four bits of two pixels
    } rows[] = {
        {62, 0x8F, 0x88},    // c 124: 15.497 -> 15
        {-62, 0x71, 0x77},   // c -124: -14.997 -> -15
        {250, 0xBE, 0xBB},   // c 500: 62.487 -> 62
        {508, 0xFF, 0xFF},   // c 1016: 126.97 -> 127
        {-512 + 1, 0x00, 0x00},  // c -1022: -127.72 -> -128
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("dc " + std::to_string(r.v));
        const std::vector<u16> h = encode_all({Block{1, r.v, {}}});
        EXPECT_EQ(decode(h, DEPTH8), std::vector<u8>(64, r.grey));
        EXPECT_EQ(decode(h, DEPTH4), std::vector<u8>(32, r.grey4));
    }

    // Colour: Y from v 62 (15), Cr from v -62 (-15), Cb from v 250 (62). R = 15 +
    // (359 * -15 + 0x80) >> 8 = 15 - 21 = -6; G = 15 + (((-88 * 62) & ~0x1F) +
    // ((-183 * -15) & ~7) + 0x80) >> 8 = 15 + (-5472 + 2744 + 128) >> 8 = 15 - 11 =
    // 4; B = 15 + (454 * 62 + 0x80) >> 8 = 15 + 110 = 125. Unsigned: 7A 84 FD.
    // And the 9-bit wrap: Y and Cr from v 508 (127), Cb 0: R = 127 + 178 = 305,
    // which as a 9-bit number is -207: saturated to -128; G = 127 - 91 = 36; B =
    // 127. Unsigned: 00 A4 FF; at 15 bits 0 | 21 << 5 | 31 << 10 = 0x7EA0.
    struct ColourRow {
        i32 y, cr, cb;
        u8 rgb[3];
        u16 px15;
    } colours[] = {
        {62, -62, 250, {0x7A, 0x84, 0xFD}, (u16)(15 | 17 << 5 | 31 << 10)},
        {508, 508, 0, {0x00, 0xA4, 0xFF}, 0x7EA0},
    };
    for (const ColourRow &c : colours) {
        SCOPED_TRACE("y " + std::to_string(c.y) + " cr " + std::to_string(c.cr));
        const std::vector<u16> h = encode_all({Block{1, c.cr, {}}, Block{1, c.cb, {}}, Block{1, c.y, {}},
                                               Block{1, c.y, {}}, Block{1, c.y, {}}, Block{1, c.y, {}}});
        const std::vector<u8> rgb = decode(h, DEPTH24);
        ASSERT_EQ(rgb.size(), 768u);
        for (size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], c.rgb[i % 3]) << i;
        const std::vector<u8> px = decode(h, DEPTH15);
        ASSERT_EQ(px.size(), 512u);
        for (size_t i = 0; i < px.size(); i += 2) ASSERT_EQ(px[i] | px[i + 1] << 8, c.px15) << i;
    }
}

TEST_F(MdecTest, TheIdctResultWrapsAtNineBits) {
    // A table whose frequency-0 row is 0x7FF8 (4095 after the division): a DC-only
    // block's pixels are c 4095^2 / 2^26 = c * 0.24988. c = 1023 (saturated from 3 *
    // 511) gives 255.63 -> 256, which as a 9-bit number is -256: saturated to
    // -128 (unsigned 0x00); c = 1022 gives 255.38 -> 255 (0xFF).
    u16 table[64];
    std::memcpy(table, kStdScale, sizeof table);
    for (int x = 0; x < 8; ++x) table[x] = 0x7FF8;
    upload_scale(table);
    u8 three[64];
    std::memset(three, 3, 64);
    upload_quant(three, nullptr);
    EXPECT_EQ(decode(encode_all({Block{1, 511, {}}}), DEPTH8), std::vector<u8>(64, 0x00));
    std::memset(three, 2, 64);
    upload_quant(three, nullptr);
    EXPECT_EQ(decode(encode_all({Block{1, 511, {}}}), DEPTH8), std::vector<u8>(64, 0xFF));
}

TEST_F(MdecTest, FifteenBitChannelRounding) {
    // A grey macroblock (Cr = Cb = 0) whose flat luminance gives the wanted unsigned
    // channel value u; (u + 4) >> 3 saturates at 31. The blocks have quantiser
    // scale 0, so their DC term is the value doubled.
    struct Row {
        i32 u;
        u16 expect;
    } rows[] = {{255, 0x7FFF}, {251, 0x7FFF}, {244, 0x7FFF}, {243, 0x7BDE}, {4, 0x0421}, {3, 0x0000}, {0, 0x0000}};
    for (auto &r : rows) {
        i32 v = -1000;
        for (i32 t = -512; t < 512 && v == -1000; ++t)
            if (flat_of(2 * t) == r.u - 128) v = t;
        ASSERT_NE(v, -1000) << "no DC gives " << r.u;
        std::vector<u16> h = encode_all({Block{0, 0, {}}, Block{0, 0, {}}, Block{0, v, {}}, Block{0, v, {}},
                                         Block{0, v, {}}, Block{0, v, {}}});
        std::vector<u8> out = decode(h, DEPTH15);
        ASSERT_EQ(out.size(), 512u);
        EXPECT_EQ(out[0] | out[1] << 8, r.expect) << r.u;
        EXPECT_EQ(out[510] | out[511] << 8, r.expect) << r.u;
    }
}

// ---- blocks at every depth, as the decoder sends them ---------------------------------

// Reads all output through the MDEC0 port: the order the decoder sends it.
std::vector<u8> read_port() {
    std::vector<u8> out;
    while (mdec_dma_read_ready()) {
        const u32 w = mdec_read(MDEC0);
        for (int i = 0; i < 4; ++i) out.push_back((u8)(w >> (8 * i)));
    }
    return out;
}

TEST_F(MdecTest, BlockTableAtEveryDepthMatchesTheReference) {
    u8 luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) {
        luma[i] = (u8)(2 + i % 7);
        chroma[i] = (u8)(3 + i % 5);
    }
    upload_quant(luma, chroma);
    std::memcpy(ref.luma, luma, 64);
    std::memcpy(ref.chroma, chroma, 64);
    const Block zz{4, 60, {{1, 40}, {2, -25}, {9, 12}, {30, -7}}};   // zig-zag placed, scaled AC terms
    const Block lin{0, 60, {{1, 40}, {2, -25}, {9, 12}, {30, -7}}};  // scale 0: stream order, doubled
    const Block big{63, -300, {{1, 511}, {3, -512}, {63, 300}}};     // saturating, full block (never last)
    const Block dark{2, -200, {{5, 30}}};
    struct Row {
        const char *name;
        std::vector<Block> blocks;
        u32 depth, is_signed, bit15;
        size_t bytes;
    } rows[] = {
        {"4-bit, scale non-zero", {big, zz}, DEPTH4, 0, 0, 64},
        {"4-bit, scale 0, signed", {lin, dark}, DEPTH4, 1, 0, 64},
        {"8-bit, scale non-zero", {big, zz}, DEPTH8, 0, 0, 128},
        {"8-bit, scale 0, signed", {lin, dark}, DEPTH8, 1, 0, 128},
        {"24-bit, both kinds", {zz, lin, dark, big, lin, zz}, DEPTH24, 0, 0, 768},
        {"24-bit signed, scale 0", {lin, lin, lin, dark, lin, lin}, DEPTH24, 1, 0, 768},
        {"15-bit, both kinds", {lin, zz, big, dark, zz, lin}, DEPTH15, 0, 0, 512},
        {"15-bit signed with bit 15", {zz, zz, dark, lin, big, zz}, DEPTH15, 1, 1, 512},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<u16> h = encode_all(r.blocks);
        const std::vector<u8> sent = mdec_ref::decode(ref, h, r.depth, r.is_signed, r.bit15);
        ASSERT_EQ(sent.size(), r.bytes);
        std::vector<u32> w = pack(h);
        send(decode_cmd(r.depth, r.is_signed, r.bit15, (u32)w.size()), w);
        EXPECT_EQ(read_port(), sent) << "MDEC0 reads";
        EXPECT_EQ(decode(h, r.depth, r.is_signed, r.bit15), mdec_ref::macroblock_rows(sent, r.depth))
            << "DMA channel 1";
    }
}

TEST_F(MdecTest, ColourBlocksComeOutOneByOneAndDmaPlacesThemInRows) {
    // Flat luminance blocks of four different values, no chroma: Y1..Y4 are told
    // apart by their value.
    const i32 dc[4] = {-200, -60, 80, 220};
    std::vector<Block> mb = {Block{1, 0, {}}, Block{1, 0, {}}};
    for (i32 v : dc) mb.push_back(Block{1, v, {}});
    const std::vector<u16> h = encode_all(mb);
    u8 y[4];
    for (int q = 0; q < 4; ++q) y[q] = (u8)(flat_of(dc[q]) + 128);

    // Through MDEC0: block Y1's 64 pixels, then Y2's, ...; the status counts the
    // blocks sent (1 while Y1's pixels are read, ..., 0 while Y4's).
    std::vector<u32> w = pack(h);
    send(decode_cmd(DEPTH24, 0, 0, (u32)w.size()), w);
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(mdec_read(MDEC1) >> 16 & 7, (u32)(q + 1) % 4) << "block " << q;
        for (int i = 0; i < 48; ++i) {  // 64 pixels of 3 bytes
            const u32 word = mdec_read(MDEC0);
            ASSERT_EQ(word & 0xFF, y[q]) << "block " << q << " word " << i;
        }
    }
    EXPECT_EQ(mdec_dma_read_ready(), 0);

    // Through DMA channel 1: rows of 16 pixels, Y1 | Y2 above Y3 | Y4.
    const std::vector<u8> ram = decode(h, DEPTH24);
    ASSERT_EQ(ram.size(), 768u);
    for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(ram[(size_t)(row * 16 + x) * 3], y[(row / 8) * 2 + x / 8]) << row << "," << x;
}

// ---- AC terms against the reference ----------------------------------------------

TEST_F(MdecTest, GreyBlocksMatchReference) {
    std::mt19937 rng(11);
    u8 luma[64];
    for (int i = 0; i < 64; ++i) luma[i] = (u8)(rng() % 4 == 0 ? 0 : rng() % 256);  // zeros take the doubled path
    upload_quant(luma, nullptr);
    std::memcpy(ref.luma, luma, 64);

    std::vector<Block> blocks = random_blocks(rng, 200);
    blocks.insert(blocks.begin(), Block{7, 100, {{1, 50}, {2, -50}, {5, 300}, {20, -1}, {63, 2}}, true});
    std::vector<u16> h = encode_all(blocks);
    for (u32 is_signed : {0u, 1u}) {
        std::vector<u8> expect;
        for (auto &b : blocks) ref_grey(ref_block(b, ref.luma, ref.scale), is_signed, expect);
        std::vector<u8> out = decode(h, DEPTH8, is_signed);
        ASSERT_EQ(out.size(), expect.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expect[i]) << "block " << i / 64 << " pixel " << i % 64 << " signed " << is_signed;
        MdecDebugState s = state();
        EXPECT_EQ(s.decode_macroblocks, blocks.size());
        EXPECT_EQ(s.decode_blocks, blocks.size());
        EXPECT_EQ(s.decode_stop_reason, 1u);
        EXPECT_EQ(s.decode_input_pos, h.size());
        EXPECT_EQ(s.decode_input_end, h.size());
    }
}

TEST_F(MdecTest, ColourMacroblocksMatchReference) {
    std::mt19937 rng(42);
    u8 luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) {
        luma[i] = (u8)(1 + rng() % 40);
        chroma[i] = (u8)(1 + rng() % 40);
    }
    upload_quant(luma, chroma);
    std::memcpy(ref.luma, luma, 64);
    std::memcpy(ref.chroma, chroma, 64);

    std::vector<Block> blocks = random_blocks(rng, 6 * 24);
    std::vector<u16> h = encode_all(blocks);
    struct Fmt {
        u32 depth, is_signed, bit15;
    } fmts[] = {{DEPTH24, 0, 0}, {DEPTH24, 1, 0}, {DEPTH15, 0, 0}, {DEPTH15, 1, 1}, {DEPTH15, 0, 1}};
    for (auto f : fmts) {
        std::vector<u8> expect;
        for (size_t m = 0; m < blocks.size() / 6; ++m) ref_macroblock(&blocks[m * 6], ref, f.depth, f.is_signed, f.bit15, expect);
        std::vector<u8> out = decode(h, f.depth, f.is_signed, f.bit15);
        ASSERT_EQ(out.size(), expect.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expect[i]) << "depth " << f.depth << " signed " << f.is_signed << " byte " << i;
        EXPECT_EQ(state().decode_macroblocks, 24u);
        EXPECT_EQ(state().decode_blocks, 144u);
    }
}

TEST_F(MdecTest, ArbitraryScaleTablesMatchReference) {
    // Full-range scale entries drive both passes to the edges of their sums.
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        for (u16 &s : ref.scale) s = (u16)rng();
        if (round == 0)
            for (u16 &s : ref.scale) s = 0x8000;  // the largest magnitude
        upload_scale(ref.scale);
        u8 luma[64];
        for (u8 &q : luma) q = 255;
        upload_quant(luma, nullptr);
        std::memcpy(ref.luma, luma, 64);
        std::memcpy(ref.chroma, luma, 64);
        std::vector<Block> blocks = random_blocks(rng, 36);
        // Saturated coefficients everywhere in one block.
        Block full{63, -511, {}, true};  // -512 with 63 would be the end code
        for (u32 k = 1; k <= 63; ++k) full.ac.push_back({k, k % 2 ? -512 : 511});
        blocks[0] = full;
        std::vector<u16> h = encode_all(blocks);
        std::vector<u8> expect;
        for (auto &b : blocks) ref_grey(ref_block(b, ref.luma, ref.scale), 1, expect);
        EXPECT_EQ(decode(h, DEPTH8, 1), expect) << "round " << round;
        expect.clear();
        for (size_t m = 0; m < blocks.size() / 6; ++m) ref_macroblock(&blocks[m * 6], ref, DEPTH24, 0, 0, expect);
        EXPECT_EQ(decode(h, DEPTH24), expect) << "round " << round;
    }
}

TEST_F(MdecTest, FirstHorizontalFrequencyVariesAlongRows) {
    // Stream position 1 is the first horizontal frequency: every row of the image
    // is the same, and the row falls from left to right.
    std::vector<u8> out = decode(encode_all({Block{8, 0, {{1, 200}}}}), DEPTH8, 1);
    ASSERT_EQ(out.size(), 64u);
    for (int y = 1; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], out[x]) << y << "," << x;
    for (int x = 1; x < 8; ++x) EXPECT_LT((i8)out[x], (i8)out[x - 1]) << x;
    // Position 2 is the first vertical frequency: every column is the same.
    out = decode(encode_all({Block{8, 0, {{2, 200}}}}), DEPTH8, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 1; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], out[y * 8]) << y << "," << x;
    EXPECT_LT((i8)out[56], (i8)out[0]);
    // With quantiser scale 0 the terms keep stream order: position 2 is the second
    // horizontal frequency, so every row is the same again.
    out = decode(encode_all({Block{0, 0, {{2, 200}}}}), DEPTH8, 1);
    for (int y = 1; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], out[x]) << y << "," << x;
    EXPECT_NE(out[0], out[3]);
}

// ---- tables ------------------------------------------------------------------------

TEST_F(MdecTest, QuantisationTablesTakeEffect) {
    Block b{4, 60, {{1, 40}, {3, -25}, {10, 12}}};
    std::vector<Block> mb(6, b);
    std::vector<u16> h = encode_all(mb);
    u8 luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) {
        luma[i] = (u8)(10 + i);
        chroma[i] = (u8)(70 - i);
    }

    // With the colour flag both tables load; Cr/Cb use the colour one.
    upload_quant(luma, chroma);
    std::memcpy(ref.luma, luma, 64);
    std::memcpy(ref.chroma, chroma, 64);
    std::vector<u8> expect;
    ref_macroblock(mb.data(), ref, DEPTH24, 0, 0, expect);
    std::vector<u8> with_chroma = decode(h, DEPTH24);
    EXPECT_EQ(with_chroma, expect);

    // Without it the colour table becomes a copy of the luminance table.
    upload_quant(luma, nullptr);
    std::memcpy(ref.chroma, luma, 64);
    expect.clear();
    ref_macroblock(mb.data(), ref, DEPTH24, 0, 0, expect);
    std::vector<u8> luma_only = decode(h, DEPTH24);
    EXPECT_EQ(luma_only, expect);
    EXPECT_NE(luma_only, with_chroma);

    // The q_scale field multiplies the AC terms only.
    std::vector<u8> a = decode(encode_all({Block{1, 60, {{1, 40}}}}), DEPTH8);
    std::vector<u8> b2 = decode(encode_all({Block{2, 60, {{1, 40}}}}), DEPTH8);
    EXPECT_NE(a, b2);
    EXPECT_EQ(decode(encode_all({Block{1, 60, {}}}), DEPTH8), decode(encode_all({Block{9, 60, {}}}), DEPTH8));
}

TEST_F(MdecTest, ScaleTableTakesEffect) {
    // All zero: every pixel is 0 whatever the coefficients.
    u16 zero[64] = {};
    upload_scale(zero);
    std::vector<u16> h = encode_all({Block{3, 300, {{1, 100}, {4, -80}}}});
    EXPECT_EQ(decode(h, DEPTH8, 1), std::vector<u8>(64, 0));
    // Only the first two entries sent (row 0, columns 0 and 1): a DC-only block
    // lights the 2x2 corner and nothing else.
    u16 one[64] = {};
    one[0] = 0x7FF8;  // 4095 after the division
    one[1] = 0x7FF8;
    upload_scale(one);
    std::memcpy(ref.scale, one, sizeof one);
    std::vector<u8> out = decode(encode_all({Block{1, 511, {}}}), DEPTH8, 1);
    std::vector<u8> expect;
    ref_grey(ref_block(Block{1, 511, {}}, ref.luma, ref.scale), 1, expect);
    EXPECT_EQ(out, expect);
    EXPECT_NE(out[0], 0);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[8], out[0]);
    EXPECT_EQ(out[9], out[0]);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[16], 0);
    // The division is an arithmetic shift: a negative entry stays negative.
    one[1] = 0x8000;
    upload_scale(one);
    std::memcpy(ref.scale, one, sizeof one);
    out = decode(encode_all({Block{1, 511, {}}}), DEPTH8, 1);
    expect.clear();
    ref_grey(ref_block(Block{1, 511, {}}, ref.luma, ref.scale), 1, expect);
    EXPECT_EQ(out, expect);
    EXPECT_GT((i8)out[0], 0);
    EXPECT_LT((i8)out[1], 0);
    EXPECT_LT((i8)out[8], 0);
    EXPECT_GT((i8)out[9], 0);
}

// ---- commands ----------------------------------------------------------------------

TEST_F(MdecTest, EmptyAndInertCommandsFinishAtOnce) {
    std::vector<u16> h = encode_all({Block{1, 64, {}}});
    std::vector<u32> w = pack(h);
    send(decode_cmd(DEPTH24, 0, 0, (u32)w.size()), w);  // incomplete: Cr only, no output
    send(decode_cmd(DEPTH8, 0, 0, (u32)w.size()), w);
    ASSERT_EQ(mdec_dma_read_ready(), 1);
    const int decodes = mdec_get_decode_count();
    EXPECT_EQ(mdec_recently_active(30), 1) << "the incomplete colour decode counts as activity";

    s_frame_count = 1000;
    mdec_debug_clear();
    for (u32 cmd : {decode_cmd(DEPTH24, 0, 0, 0), 0x00000010u, 0x80000000u, 0xE0000000u}) {
        mdec_write(MDEC0, cmd);
        EXPECT_EQ(state().busy, 0u) << std::hex << cmd;
    }
    std::vector<MdecTraceEvent> e = events();
    ASSERT_EQ(e.size(), 4u);
    for (auto &ev : e) EXPECT_EQ(ev.kind, (u32)MDEC_TRACE_CMD_DONE);
    EXPECT_EQ(mdec_get_decode_count(), decodes);
    EXPECT_EQ(mdec_dma_read_ready(), 1) << "pending output is kept";
    EXPECT_EQ(drain().size(), 64u);
    EXPECT_EQ(mdec_recently_active(30), 0);
    // Parameters after an inert command are new commands: operation 0 again.
    mdec_write(MDEC0, 0x00000000u);
    EXPECT_EQ(state().busy, 0u);
}

TEST_F(MdecTest, OutputWordsAndUnderflow) {
    std::vector<u8> expect;
    Block b{2, 77, {{1, 9}}};
    ref_grey(ref_block(b, ref.luma, ref.scale), 0, expect);
    std::vector<u32> w = pack(encode_all({b}));
    send(decode_cmd(DEPTH8, 0, 0, (u32)w.size()), w);
    mdec_debug_clear();
    for (int i = 0; i < 16; ++i) {
        u32 word = i % 2 ? mdec_read(MDEC0) : mdec_dma_read_word();
        u32 want = expect[i * 4] | expect[i * 4 + 1] << 8 | expect[i * 4 + 2] << 16 | (u32)expect[i * 4 + 3] << 24;
        ASSERT_EQ(word, want) << i;
    }
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(mdec_read(MDEC0), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    MdecDebugState s = state();
    EXPECT_EQ(s.dma_out_words, 18u);
    EXPECT_EQ(s.dma_read_underflows, 2u);
    std::vector<MdecTraceEvent> e = events();
    ASSERT_EQ(e.size(), 2u) << "one drain, one underflow event however many reads";
    EXPECT_EQ(e[0].kind, (u32)MDEC_TRACE_OUTPUT_DRAINED);
    EXPECT_EQ(e[0].value, 64u);
    EXPECT_EQ(e[1].kind, (u32)MDEC_TRACE_READ_UNDERFLOW);
    EXPECT_EQ(e[1].value, 17u);
    // A new decode restarts both counters.
    send(decode_cmd(DEPTH8, 0, 0, (u32)w.size()), w);
    EXPECT_EQ(state().dma_out_words, 0u);
    EXPECT_EQ(state().dma_read_underflows, 0u);
}

TEST_F(MdecTest, FullDecodeThroughTheDmaSide) {
    // What channels 0 and 1 do: feed while the MDEC accepts input, drain while it
    // has output, into a RAM-like buffer.
    std::mt19937 rng(3);
    std::vector<Block> blocks = random_blocks(rng, 6 * 20);
    std::vector<u32> w = pack(encode_all(blocks));
    // Pad to the 32-word blocks the channel moves; trailing filler loses nothing.
    do w.push_back(0xFE00FE00u);
    while (w.size() % 32);
    mdec_debug_clear();
    mdec_write(MDEC1, 0x60000000u);
    mdec_write(MDEC0, decode_cmd(DEPTH24, 0, 0, (u32)w.size()));
    mdec_debug_dma_in_start(0x100000, (u32)w.size());
    size_t fed = 0;
    while (fed < w.size() && mdec_dma_write_ready()) mdec_dma_write_word(w[fed++]);
    mdec_debug_dma_in_end(0x100000, (u32)fed);
    EXPECT_EQ(fed, w.size());
    EXPECT_EQ(mdec_dma_write_ready(), 0) << "no new command while output is pending";

    std::vector<u32> ram(20 * 768 / 4 + 8, 0xDEADBEEF);
    mdec_debug_dma_out_start(0x120000, 20 * 192);
    size_t n = 0;
    while (mdec_dma_read_ready() && n < ram.size()) ram[n++] = mdec_dma_read_word();
    mdec_debug_dma_out_end(0x120000, (u32)n);
    EXPECT_EQ(n, 20u * 192);

    std::vector<u8> expect;
    for (size_t m = 0; m < 20; ++m) ref_macroblock(&blocks[m * 6], ref, DEPTH24, 0, 0, expect);
    EXPECT_EQ(std::memcmp(ram.data(), expect.data(), expect.size()), 0);
    EXPECT_EQ(ram[n], 0xDEADBEEFu);

    MdecDebugState s = state();
    EXPECT_EQ(s.dma_in_words, w.size());
    EXPECT_EQ(s.decode_macroblocks, 20u);
    EXPECT_EQ(s.decode_stop_reason, 3u) << "the filler reads as one more Cr block";
    EXPECT_EQ(mdec_dma_write_ready(), 1);

    std::vector<u32> kinds;
    for (auto &ev : events()) kinds.push_back(ev.kind);
    EXPECT_EQ(kinds, (std::vector<u32>{MDEC_TRACE_CTRL_WRITE, MDEC_TRACE_CMD_BEGIN, MDEC_TRACE_DMA_IN_START,
                                       MDEC_TRACE_DECODE_DONE, MDEC_TRACE_CMD_DONE, MDEC_TRACE_DMA_IN_END,
                                       MDEC_TRACE_DMA_OUT_START, MDEC_TRACE_OUTPUT_DRAINED,
                                       MDEC_TRACE_DMA_OUT_END}));
}

// ---- malformed streams -------------------------------------------------------------

TEST_F(MdecTest, RunLengthPastTheBlockEnds) {
    // A run that would pass position 63 ends the block; the half-word is consumed
    // and nothing is stored.
    std::vector<u16> past = {hw(1, 100), hw(40, 50), hw(30, 70), hw(1, 100)};  // k: 41, then 72
    std::vector<u8> expect;
    ref_grey(ref_block(Block{1, 100, {{41, 50}}}, ref.luma, ref.scale), 1, expect);
    ref_grey(ref_block(Block{1, 100, {}}, ref.luma, ref.scale), 1, expect);
    EXPECT_EQ(decode(past, DEPTH8, 1), expect);
    EXPECT_EQ(state().decode_blocks, 2u);

    // Reaching exactly 63 ends the block without consuming what follows.
    std::vector<u16> exact = {hw(1, 100), hw(62, 50), hw(1, 100), 0xFE00};
    expect.clear();
    ref_grey(ref_block(Block{1, 100, {{63, 50}}}, ref.luma, ref.scale), 1, expect);
    ref_grey(ref_block(Block{1, 100, {}}, ref.luma, ref.scale), 1, expect);
    EXPECT_EQ(decode(exact, DEPTH8, 1), expect);

    // The largest run (63) straight after the DC.
    std::vector<u16> huge = {hw(1, 100), hw(63, 1)};
    expect.clear();
    ref_grey(ref_block(Block{1, 100, {}}, ref.luma, ref.scale), 1, expect);
    EXPECT_EQ(decode(huge, DEPTH8, 1), expect);
}

TEST_F(MdecTest, TruncatedMacroblocksProduceNothing) {
    // Blocks of four half-words each, so any number of them fills whole words.
    std::vector<Block> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(Block{(u32)(i + 2), 20 * i - 50, {{1, 9 * i - 20}, {3 + (u32)i, 40}}, true});
    std::vector<u16> whole;
    for (auto &b : blocks) encode(b, whole);
    ASSERT_EQ(whole.size(), 24u);
    std::vector<u8> one;
    ref_macroblock(blocks.data(), ref, DEPTH15, 0, 0, one);
    for (u32 cut = 1; cut <= 5; ++cut) {
        // One complete macroblock, then the first `cut` blocks of a second one.
        std::vector<u16> h = whole;
        for (u32 b = 0; b < cut; ++b) encode(blocks[b], h);
        std::vector<u8> out = decode(h, DEPTH15);
        EXPECT_EQ(out, one) << cut;
        MdecDebugState s = state();
        EXPECT_EQ(s.decode_stop_reason, 2 + cut) << cut;
        EXPECT_EQ(s.decode_blocks, 6 + cut) << cut;
        EXPECT_EQ(s.decode_macroblocks, 1u);
        EXPECT_EQ(s.decode_input_pos, h.size());
        EXPECT_EQ(s.decode_input_end, h.size());
    }
    decode(whole, DEPTH24);
    EXPECT_EQ(state().decode_stop_reason, 1u);
}

TEST_F(MdecTest, StreamEndingInsideABlock) {
    // The stream stops in the middle of the AC terms, without an end code.
    std::vector<u16> h = {hw(2, 30), hw(0, 40), hw(3, -60), hw(0, 5)};
    std::vector<u8> expect;
    ref_grey(ref_block(Block{2, 30, {{1, 40}, {5, -60}, {6, 5}}}, ref.luma, ref.scale), 0, expect);
    EXPECT_EQ(decode(h, DEPTH8), expect);
    EXPECT_EQ(decode(h, DEPTH4), mdec_ref::decode(ref, h, DEPTH4, false, false));
    // Only filler: the last end code is the DC word.
    std::vector<u16> filler(6, 0xFE00);
    expect.clear();
    ref_grey(ref_block(Block{63, -512, {}}, ref.luma, ref.scale), 0, expect);
    EXPECT_EQ(decode(filler, DEPTH8), expect);
    EXPECT_EQ(state().decode_blocks, 1u);
}

TEST_F(MdecTest, LargestDecodeOfGarbageStaysInBounds) {
    // 65535 parameter words of several kinds of garbage, at every depth: the decode
    // finishes, its output matches its own count, and nothing is read or written out
    // of bounds (the sanitizer build runs this too).
    std::mt19937 rng(99);
    const u32 words = 0xFFFF;
    std::vector<u32> kinds[4];
    kinds[0].assign(words, 0);            // zero runs: every AC term at the next position
    kinds[1].assign(words, 0xFE00FE00u);  // only filler
    kinds[2].assign(words, 0xFC01FC01u);  // DC then runs of 63
    kinds[3].resize(words);
    for (u32 &x : kinds[3]) x = (u32)rng();
    for (u32 depth : {DEPTH8, DEPTH24, DEPTH15}) {
        for (auto &k : kinds) {
            send(decode_cmd(depth, 0, 1, words), k);
            MdecDebugState s = state();
            EXPECT_EQ(s.busy, 0u);
            EXPECT_EQ(s.decode_input_pos, 2 * words);
            u32 per = depth <= DEPTH8 ? 64 : depth == DEPTH24 ? 768 : 512;
            EXPECT_EQ(s.output_size, s.decode_macroblocks * per);
            size_t n = drain().size();
            EXPECT_EQ(n, (size_t)s.decode_macroblocks * per);
        }
    }
}

TEST_F(MdecTest, RandomWordsInAnyStateStayInBounds) {
    // Commands, control writes and reads in random order with random contents.
    std::mt19937 rng(1234);
    for (int i = 0; i < 200000; ++i) {
        u32 r = rng();
        switch (r % 16) {
        case 0: mdec_write(MDEC1, rng() & 0xE0000000u); break;
        case 1: mdec_write(MDEC0, (rng() & 0xFE000000u) | (rng() % 64)); break;  // short commands
        case 2: mdec_read(MDEC1); break;
        case 3:
        case 4: mdec_dma_read_word(); break;
        default: mdec_dma_write_word(rng()); break;
        }
        MdecDebugState s = state();
        ASSERT_LE(s.output_pos, s.output_size);
        ASSERT_LE(s.input_count, s.expected_halfwords);
    }
}

// ---- activity, counters and trace --------------------------------------------------

TEST_F(MdecTest, RecentlyActiveAfterColourDecodes) {
    const u64 f = 1000000;  // far from any frame an earlier test in this process decoded in
    s_frame_count = f;
    EXPECT_EQ(mdec_recently_active(30), 0);
    decode(encode_all({Block{1, 9, {}}}), DEPTH8);
    EXPECT_EQ(mdec_recently_active(30), 0) << "greyscale decodes do not count";
    const int before = mdec_get_decode_count();
    decode(encode_all(std::vector<Block>(6, Block{1, 9, {}})), DEPTH24);
    EXPECT_EQ(mdec_get_decode_count(), before + 1);
    EXPECT_EQ(g_mdec_decode_count, (u32)before + 1);
    struct {
        u64 frame;
        int active;
    } rows[] = {{f, 1}, {f + 15, 1}, {f + 30, 1}, {f + 31, 0}, {f + 100000, 0}, {f - 1, 0}};
    for (auto r : rows) {
        s_frame_count = r.frame;
        EXPECT_EQ(mdec_recently_active(30), r.active) << r.frame;
    }
    s_frame_count = f + 31;
    EXPECT_EQ(mdec_recently_active(31), 1);
    mdec_init();
    s_frame_count = f;
    EXPECT_EQ(mdec_recently_active(30), 0) << "a reset forgets the last colour decode";
}

TEST_F(MdecTest, TraceRecordsCommandsWithState) {
    mdec_debug_clear();
    s_frame_count = 0x100000007ull;
    std::vector<u32> w = pack(encode_all(std::vector<Block>(6, Block{1, 9, {}})));
    u32 cmd = decode_cmd(DEPTH15, 0, 0, (u32)w.size());
    send(cmd, w);
    mdec_write(MDEC1, 0xE0000000u);
    std::vector<MdecTraceEvent> e = events();
    ASSERT_EQ(e.size(), 5u);
    struct {
        u32 kind, value;
    } want[] = {{MDEC_TRACE_CMD_BEGIN, cmd},
                {MDEC_TRACE_DECODE_DONE, 512},
                {MDEC_TRACE_CMD_DONE, cmd},
                {MDEC_TRACE_RESET, 0xE0000000u},
                {MDEC_TRACE_CTRL_WRITE, 0xE0000000u}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(e[i].seq, i);
        EXPECT_EQ(e[i].frame, 7u);
        EXPECT_EQ(e[i].kind, want[i].kind) << i;
        EXPECT_EQ(e[i].value, want[i].value) << i;
    }
    EXPECT_EQ(e[0].expected_halfwords, 2 * w.size());
    EXPECT_EQ(e[1].output_size, 512u);
    EXPECT_EQ(e[1].decode_macroblocks, 1u);
    EXPECT_EQ(e[1].decode_blocks, 6u);
    EXPECT_EQ(e[1].decode_stop_reason, 1u);
    EXPECT_EQ(e[1].input_count, 2 * w.size());
    EXPECT_EQ(e[2].output_size, 512u);
    EXPECT_EQ(e[3].output_size, 0u) << "recorded after the reset";
    EXPECT_EQ(e[3].command, 0u);
}

TEST_F(MdecTest, TraceRingWindow) {
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    for (u32 i = 0; i < 5000; ++i) mdec_debug_dma_out_end(0, i);
    EXPECT_EQ(mdec_debug_get_event_total(), 5000u);
    std::vector<MdecTraceEvent> buf(MDEC_TRACE_SIZE + 10);
    struct {
        u64 from, to;
        u32 max, count;
        u64 first;
    } rows[] = {
        {0, ~0ull, (u32)buf.size(), 4096, 904},  // older events are gone
        {4990, ~0ull, (u32)buf.size(), 10, 4990},
        {1000, 1010, (u32)buf.size(), 10, 1000},
        {1000, ~0ull, 3, 3, 1000},
        {6000, ~0ull, (u32)buf.size(), 0, 0},
        {2000, 1000, (u32)buf.size(), 0, 0},
    };
    for (auto r : rows) {
        u32 n = mdec_debug_copy_events(r.from, r.to, buf.data(), r.max);
        ASSERT_EQ(n, r.count) << r.from;
        for (u32 i = 0; i < n; ++i) {
            ASSERT_EQ(buf[i].seq, r.first + i);
            ASSERT_EQ(buf[i].value, (u32)(r.first + i));
        }
    }
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, nullptr, 10), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, buf.data(), 0), 0u);
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, buf.data(), 10), 0u);
    mdec_debug_dma_in_start(0, 1);
    ASSERT_EQ(mdec_debug_copy_events(0, ~0ull, buf.data(), 10), 1u);
    EXPECT_EQ(buf[0].seq, 0u);
    mdec_debug_get_state(nullptr);  // ignored
}

// ---- a guest driving both DMA channels -----------------------------------------------

// The mdec_dma guest (tests/guest/gpu/mdec_dma.c) runs jobs the host places in
// guest RAM: tables and two decodes of the same stream, each fed by channel 0
// and drained by channel 1 into RAM. The output must be what the reference
// model makes of the stream with the tables the guest uploaded.
TEST(MdecGuest, DecodesFedAndDrainedByDmaLeaveTheReferencePixelsInRam) {
    constexpr u32 JOBS = 0x180000, QUANT = 0x181000, SCALE = 0x181100, STREAM = 0x182000;
    constexpr u32 OUT24 = 0x190000, OUT15 = 0x194000, MACROBLOCKS = 3;
    const std::vector<u8> rom = read_binary_file(guest_program_path("mdec_dma", "rom"));
    test_machine_reset(&rom);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    u8 *ram = memory_get_ram_ptr();

    std::mt19937 rng(5);
    Ref ref;
    std::memcpy(ref.scale, kStdScale, sizeof ref.scale);
    for (int i = 0; i < 64; ++i) {
        ref.luma[i] = (u8)(1 + rng() % 40);
        ref.chroma[i] = (u8)(1 + rng() % 40);
    }
    std::memcpy(ram + QUANT, ref.luma, 64);
    std::memcpy(ram + QUANT + 64, ref.chroma, 64);
    const std::vector<u32> scale = pack(std::vector<u16>(kStdScale, kStdScale + 64));
    std::memcpy(ram + SCALE, scale.data(), 128);

    const std::vector<Block> blocks = random_blocks(rng, 6 * MACROBLOCKS);
    std::vector<u32> stream = pack(encode_all(blocks));
    do stream.push_back(0xFE00FE00u);  // filler up to whole 32-word blocks
    while (stream.size() % 32);
    std::memcpy(ram + STREAM, stream.data(), stream.size() * 4);
    const u32 words = (u32)stream.size();
    const u32 out24_words = MACROBLOCKS * 192, out15_words = MACROBLOCKS * 128;
    std::memset(ram + OUT24, 0xEE, out24_words * 4 + 64);
    std::memset(ram + OUT15, 0xEE, out15_words * 4 + 64);

    const u32 jobs[] = {
        4,
        0x40000001u, 0x80000000u | QUANT, 32, 0, 0,  // both quantisation tables
        0x60000000u, 0x80000000u | SCALE, 32, 0, 0,  // the scale table
        decode_cmd(DEPTH24, 0, 0, words), 0x80000000u | STREAM, words, 0x80000000u | OUT24, out24_words,
        decode_cmd(DEPTH15, 1, 1, words), 0x80000000u | STREAM, words, 0x80000000u | OUT15, out15_words,
    };
    std::memcpy(ram + JOBS, jobs, sizeof jobs);

    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 50'000'000);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u) << "status 2 + j: job j did not finish";

    struct Out {
        u32 at, depth, is_signed, bit15, bytes;
    } outs[] = {{OUT24, DEPTH24, 0, 0, out24_words * 4}, {OUT15, DEPTH15, 1, 1, out15_words * 4}};
    for (const Out &o : outs) {
        SCOPED_TRACE("depth " + std::to_string(o.depth));
        std::vector<u8> expect;
        for (u32 m = 0; m < MACROBLOCKS; ++m)
            ref_macroblock(&blocks[m * 6], ref, o.depth, o.is_signed, o.bit15, expect);
        ASSERT_EQ(expect.size(), o.bytes);
        for (u32 i = 0; i < o.bytes; ++i)
            ASSERT_EQ(ram[o.at + i], expect[i]) << "macroblock " << i / (o.bytes / MACROBLOCKS) << " byte " << i;
        EXPECT_EQ(ram[o.at + o.bytes], 0xEE) << "nothing written past the output";
    }

    // After each job: not busy, output drained; the channels' completions
    // flagged in DICR (channel 0 always, channel 1 with the decodes).
    for (u32 j = 0; j < 4; ++j) {
        SCOPED_TRACE("job " + std::to_string(j));
        const u32 status = mb->values[2 * j], dicr = mb->values[2 * j + 1];
        EXPECT_EQ(status & 0xA0000000u, 0x80000000u) << std::hex << status;
        EXPECT_EQ(dicr & 0x7F000000u, j < 2 ? 0x01000000u : 0x03000000u) << std::hex << dicr;
    }
}

}  // namespace
