// SPU voices: ADPCM block decoding, pitch stepping, interpolation, loop flags and
// their events, and envelope timing.
#include <gtest/gtest.h>

#include <vector>

#include "adpcm_test_encoder.h"
#include "devices/spu.h"
#include "spu_test_util.h"

using namespace spu_test;
using adpcm_test::spu_block;
using adpcm_test::spu_block_fill;

namespace {

constexpr u32 A = 0x1000;  // sample data goes here

class SpuVoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        spu_write(CONTROL, 0x8000);
        spu_write(MAIN_VOL_L, 0x3FFF);
        spu_write(MAIN_VOL_R, 0x3FFF);
    }
};

std::vector<u8> blocks(std::initializer_list<std::array<u8, 16>> list) {
    std::vector<u8> v;
    for (const auto &b : list) v.insert(v.end(), b.begin(), b.end());
    return v;
}

SpuVoiceState voice(int v) {
    SpuVoiceState s;
    spu_get_voice_state((u32)v, &s);
    return s;
}

// Sustain rate 0x7F (hold) in the high word, so that only the attack moves.
constexpr u32 HOLD = 0x1FC00000u;

TEST_F(SpuVoiceTest, BlocksDecodeToHandComputedSamples) {
    const int ramp[28] = {0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5};
    int impulse4[28] = {4}, impulse2[28] = {2};
    const int big[28] = {7, -8, 1, -1};
    struct Row {
        const char *what;
        std::array<u8, 16> block;
        std::vector<int> want;  // leading samples
    } rows[] = {
        {"shift 12 filter 0: the nibbles", spu_block(12, 0, 0, ramp), {0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5, -4, -3, -2, -1}},
        {"shift 13 counts as 12", spu_block(13, 0, 0, ramp), {0, 1, 2, 3, 4, 5, 6, 7, -8, -7}},
        {"shift 0: full scale", spu_block(0, 0, 0, big), {28672, -32768, 4096, -4096, 0}},
        {"shift 8", spu_block(8, 0, 0, big), {112, -128, 16, -16}},
        {"filter 1 on a constant", spu_block_fill(12, 1, 0, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}},
        {"filter 1 clamps high", spu_block_fill(0, 1, 0, 7), {28672, 32767, 32767, 32767}},
        {"filter 1 clamps low", spu_block_fill(0, 1, 0, -8), {-32768, -32768, -32768}},
        {"filter 2 impulse", spu_block(12, 2, 0, impulse4), {4, 7, 9, 10, 11}},
        {"filter 4 impulse", spu_block(12, 4, 0, impulse2), {2, 4, 6, 8}},
        {"filter 5 has no prediction", spu_block_fill(12, 5, 0, 3), {3, 3, 3, 3, 3}},
    };
    for (const Row &r : rows) {
        spu_init();
        spu_write(CONTROL, 0x8000);
        upload(A, blocks({r.block}));
        setup_voice(0, A, HOLD);
        key_on(1);
        render(1);
        auto s = snapshot();
        for (size_t j = 0; j < r.want.size(); j++) EXPECT_EQ(decoded_sample(s, 0, (int)j), r.want[j]) << r.what << " j=" << j;
    }
}

TEST_F(SpuVoiceTest, HistoryAndTailCarryIntoTheNextBlock) {
    int last_sevens[28] = {};
    last_sevens[25] = 3;
    last_sevens[26] = 7;
    last_sevens[27] = 7;
    upload(A, blocks({spu_block(12, 0, 0, last_sevens), spu_block_fill(12, 3, 0, 0)}));
    setup_voice(0, A, HOLD);
    key_on(1);
    render(29);  // the 29th frame decodes the second block
    auto s = snapshot();
    // Filter 3 (98, -55) from the history (7, 7): 333 >> 6, 137 >> 6, -47 >> 6, -176 >> 6.
    EXPECT_EQ(decoded_sample(s, 0, 0), 5);
    EXPECT_EQ(decoded_sample(s, 0, 1), 2);
    EXPECT_EQ(decoded_sample(s, 0, 2), -1);
    EXPECT_EQ(decoded_sample(s, 0, 3), -3);
    EXPECT_EQ(tail_sample(s, 0, 0), 3);
    EXPECT_EQ(tail_sample(s, 0, 1), 7);
    EXPECT_EQ(tail_sample(s, 0, 2), 7);
}

TEST_F(SpuVoiceTest, PitchSetsSamplesPerFrame) {
    struct Row {
        u16 pitch;
        int frames;
        int want_idx;
    } rows[] = {
        // 0 holds the voice on its first sample; 0x4000 and above step four
        // samples a frame (the tenth frame is in the second block).
        {0x1000, 1, 1}, {0x1000, 10, 10}, {0x0000, 10, 0},  {0x4000, 10, 12}, {0xFFFF, 10, 12},
        {0x0800, 10, 5}, {0x2000, 10, 20}, {0x3FFF, 3, 11}, {0x0001, 10, 0},
    };
    for (const Row &r : rows) {
        spu_init();
        spu_write(CONTROL, 0x8000);
        upload(A, blocks({spu_block_fill(12, 0, 0, 1), spu_block_fill(12, 0, 0, 1)}));
        setup_voice(0, A, HOLD, r.pitch);
        key_on(1);
        render(r.frames);
        EXPECT_EQ(voice(0).sample_idx, r.want_idx) << std::hex << r.pitch;
    }
}

TEST_F(SpuVoiceTest, InterpolationAtPitch1000IsTheTableAtPositionZero) {
    // With pitch 0x1000 the interpolation position stays 0: each frame weighs the
    // four newest samples with g[255], g[511], g[256], g[0].
    const int nib[28] = {7, 0, 0, 0, -8, 0, 0, 0, 3};
    upload(A, blocks({spu_block(0, 0, 0, nib)}));
    // Attack rate 0 reaches 0x7FFF on the third frame; the slowest decay moves
    // straight to sustain level 15 and holds full level.
    setup_voice(0, A, 0x1FC000FFu);
    spu_write(vreg(0, V_VOL_L), 0x3FFF);
    spu_write(vreg(0, V_VOL_R), 0x4000);  // negative: the right side is inverted
    spu_write(MAIN_VOL_L, 0x4000);         // -0x4000 and -0x4000 on the voice cancel exactly
    spu_write(MAIN_VOL_R, 0x4000);
    key_on(1);
    auto out = render(16);
    const i16 *g = spu_gauss_table;
    auto at = [&](int n) { return n >= 0 && n < 28 ? nib[n] * 4096 : 0; };
    int level = 0;
    for (int f = 0; f < 16; f++) {
        int i = f;  // index of the newest sample used in frame f
        int v = (g[255] * at(i - 3) + g[511] * at(i - 2) + g[256] * at(i - 1) + g[0] * at(i)) >> 15;
        int o = (v * level) >> 15;
        int left = ((o * 0x3FFF) >> 14) * -16384 >> 14;
        EXPECT_EQ(out[2 * f], left) << "frame " << f;
        EXPECT_EQ(out[2 * f + 1], o) << "frame " << f;
        level = level + 14336 > 0x7FFF ? 0x7FFF : level + 14336;
    }
}

TEST_F(SpuVoiceTest, LoopFlags) {
    // Two blocks at A and A+16; the flags of the second decide what follows it.
    // Frames 1-28 play block 0, 29-56 block 1; frame 57 starts the next block.
    struct Row {
        const char *what;
        u8 flags0, flags1;
        u32 repeat_reg;             // written before key on (8-byte units)
        bool active_after;          // after frame 57
        u32 cur_after;              // next block address after frame 57
        u8 last_event;              // 0 = no end event
        u32 event_addr;
        u32 repeat_reg_after;
    } rows[] = {
        {"end without repeat stops", 0x00, 0x01, 0x300, false, 0x1810, SPU_EVENT_END_STOP, 0x1800, 0x300},
        {"end with repeat loops", 0x00, 0x03, A / 8, true, A + 16, SPU_EVENT_END_LOOP, A, A / 8},
        {"loop start on block 0, end+repeat on block 1", 0x04, 0x03, 0x300, true, A + 16, SPU_EVENT_END_LOOP, A, A / 8},
        {"repeat without end is ignored", 0x00, 0x02, 0x300, true, A + 48, 0, 0, 0x300},
        {"loop start on block 1 moves the repeat address", 0x00, 0x04, 0x300, true, A + 48, 0, 0, (A + 16) / 8},
    };
    for (const Row &r : rows) {
        spu_init();
        spu_write(CONTROL, 0x8000);
        upload(A, blocks({spu_block_fill(12, 0, r.flags0, 1), spu_block_fill(12, 0, r.flags1, 2),
                          spu_block_fill(12, 0, 0, 3), spu_block_fill(12, 0, 0, 3)}));
        setup_voice(5, A, 0x1FC0000Fu);
        spu_write(vreg(5, V_REPEAT), r.repeat_reg);
        key_on(1u << 5);
        render(56);
        EXPECT_TRUE(voice(5).active) << r.what;
        EXPECT_EQ(spu_read(ENDX_LO) >> 5 & 1, r.flags1 & 1) << r.what;
        u64 events_before = spu_event_total();
        render(1);
        SpuVoiceState vs = voice(5);
        EXPECT_EQ(vs.active != 0, r.active_after) << r.what;
        EXPECT_EQ(vs.cur_addr, r.cur_after) << r.what;
        EXPECT_EQ(spu_read(vreg(5, V_REPEAT)), r.repeat_reg_after) << r.what;
        if (r.last_event) {
            ASSERT_EQ(spu_event_total(), events_before + 1) << r.what;
            SpuEvent e;
            ASSERT_EQ(spu_event_get(&e, 1), 1u);
            EXPECT_EQ(e.kind, r.last_event) << r.what;
            EXPECT_EQ(e.voice, 5) << r.what;
            EXPECT_EQ(e.address, r.event_addr) << r.what;
        } else {
            EXPECT_EQ(spu_event_total(), events_before) << r.what;
        }
        if (!r.active_after) {
            EXPECT_EQ(vs.env_level, 0) << r.what;
            EXPECT_EQ(vs.env_phase, 3) << r.what;
            auto more = render(4);
            EXPECT_EQ(more, std::vector<i16>(8, 0)) << r.what;
        }
    }
}

TEST_F(SpuVoiceTest, KeyOnClearsTheEndFlag) {
    upload(A, blocks({spu_block_fill(12, 0, 0x01, 1)}));
    setup_voice(0, A, HOLD);
    key_on(1);
    render(1);
    EXPECT_EQ(spu_read(ENDX_LO) & 1, 1);
    key_on(1);
    EXPECT_EQ(spu_read(ENDX_LO) & 1, 0);
}

// Frames until the envelope level first reads 0x7FFF, or -1 within the limit.
int frames_to_full(u32 adsr, int limit) {
    spu_init();
    spu_write(CONTROL, 0x8000);
    upload(A, blocks({spu_block_fill(12, 0, 0x07, 1)}));
    setup_voice(0, A, adsr);
    key_on(1);
    for (int f = 1; f <= limit; f++) {
        render(1);
        if (spu_read(vreg(0, V_ENV)) == 0x7FFF) return f;
    }
    return -1;
}

TEST_F(SpuVoiceTest, AttackTiming) {
    struct Row {
        const char *what;
        u32 adsr;
        int frames;
    } rows[] = {
        // rate 0x20: +56 per frame, ceil(32767 / 56)
        {"linear rate 0x20", HOLD | 0x200F, 586},
        // rate 0x34: +7 every 4th frame, 32767 / 7 steps
        {"linear rate 0x34", HOLD | 0x340F, 18724},
        // rate 0x20 exponential: 439 steps of 56 pass 0x5FFF, then 585 steps of 14
        {"exponential rate 0x20", HOLD | 0xA00F, 1024},
        // rate 0: +14336 per frame
        {"linear rate 0", HOLD | 0x000F, 3},
        {"rate 0x7F never rises", HOLD | 0x7F0F, -1},
    };
    for (const Row &r : rows) EXPECT_EQ(frames_to_full(r.adsr, 20000), r.frames) << r.what;
    // The largest rate also leaves the level at 0.
    frames_to_full(HOLD | 0x7F0F, 100);
    EXPECT_EQ(spu_read(vreg(0, V_ENV)), 0);
}

TEST_F(SpuVoiceTest, DecaySustainAndRelease) {
    upload(A, blocks({spu_block_fill(12, 0, 0x07, 1)}));
    // Attack rate 0 (full on frame 3), decay shift 0, sustain level 7 (0x4000),
    // sustain rate 0x7F; release shift 10 linear: -16 per frame.
    setup_voice(0, A, 0x1FCA0007u);
    key_on(1);
    const int want[] = {14336, 28672, 32767, 16383, 16383, 16383};
    for (int f = 0; f < 6; f++) {
        render(1);
        EXPECT_EQ(spu_read(vreg(0, V_ENV)), want[f]) << "frame " << f + 1;
    }
    EXPECT_EQ(voice(0).env_phase, 2);
    key_off(1);
    EXPECT_EQ(voice(0).env_phase, 3);
    render(1023);  // 16383 / 16 = 1023.9
    EXPECT_EQ(spu_read(vreg(0, V_ENV)), 16383 - 1023 * 16);
    EXPECT_TRUE(voice(0).active);
    render(1);
    EXPECT_EQ(spu_read(vreg(0, V_ENV)), 0);
    EXPECT_FALSE(voice(0).active);
}

TEST_F(SpuVoiceTest, ReleaseShift31NeverFalls) {
    upload(A, blocks({spu_block_fill(12, 0, 0x07, 1)}));
    setup_voice(0, A, 0x1FDF000Fu);  // attack rate 0, release shift 31
    key_on(1);
    render(3);
    key_off(1);
    render(5000);
    EXPECT_EQ(spu_read(vreg(0, V_ENV)), 0x7FFF);
    EXPECT_TRUE(voice(0).active);
}

TEST_F(SpuVoiceTest, SpuOffFreezesVoices) {
    upload(A, blocks({spu_block_fill(12, 0, 0x07, 1)}));
    setup_voice(0, A, 0x1FC0000Fu);
    key_on(1);
    render(2);
    auto before = snapshot();
    spu_write(CONTROL, 0x0000);
    EXPECT_EQ(render(50), std::vector<i16>(100, 0));
    spu_write(CONTROL, 0x8000);
    auto after = snapshot();
    EXPECT_EQ(after, before);
}

}  // namespace
