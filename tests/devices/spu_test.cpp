// SPU register file, sound RAM transfers, CD audio ring, snapshot block, events
// and the interpolation table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "adpcm_test_encoder.h"
#include "core/psx_cycles.h"
#include "devices/spu.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override { spu_init(); }
};

std::vector<u8> peek(u32 addr, u32 len) {
    std::vector<u8> b(len);
    b.resize(spu_ram_peek(addr, b.data(), len));
    return b;
}

TEST(SpuGauss, AnchorsAndWeightSums) {
    EXPECT_EQ(spu_gauss_table[0], -1);
    EXPECT_EQ(spu_gauss_table[255], 4807);
    EXPECT_EQ(spu_gauss_table[256], 4871);
    EXPECT_EQ(spu_gauss_table[511], 22963);
    // The four weights of one position sum to 0x7F80 within rounding.
    for (int i = 0; i < 256; i++) {
        int sum = spu_gauss_table[i] + spu_gauss_table[255 - i] + spu_gauss_table[256 + i] + spu_gauss_table[511 - i];
        EXPECT_GE(sum, 32639) << "i=" << i;
        EXPECT_LE(sum, 32641) << "i=" << i;
    }
    for (int i = 1; i < 512; i++) EXPECT_LE(spu_gauss_table[i - 1], spu_gauss_table[i]) << "i=" << i;
}

TEST_F(SpuTest, RegisterReadRules) {
    spu_write(0x1F801DC0, 0xBEEF);  // a reverb register: stored only
    EXPECT_EQ(spu_read(0x1F801DC0), 0xBEEF);
    spu_write(0x1F801E00, 0x5555);  // past the register file
    EXPECT_EQ(spu_read(0x1F801E00), 0);
    EXPECT_EQ(spu_read(0x1F801FFE), 0);
    spu_write(vreg(3, V_ENV), 0x7777);  // the envelope register reads the voice's level
    EXPECT_EQ(spu_read(vreg(3, V_ENV)), 0);
    spu_write(vreg(5, V_REPEAT), 0x1234);
    SpuVoiceState vs;
    spu_get_voice_state(5, &vs);
    EXPECT_EQ(vs.repeat_addr, (0x1234u * 8) & 0x7FFF8);
    EXPECT_EQ(vs.repeat_reg, 0x1234);
}

// SPUSTAT: bits 0-5 the control register's bits 0-5, bit 7 its bit 5, bit 8 a
// DMA write request (transfer mode 2), bit 9 a DMA read request (mode 3); writes
// to the status register itself do not stick.
// The SPU's bus is 16 bits wide: a word is two halfwords, a byte read is its
// lane of the halfword, and a byte store writes its whole halfword at the low
// byte's address and nothing at the high byte's.
TEST_F(SpuTest, PortLanesOnTheSixteenBitBus) {
    spu_port_write(0x1F801C04, 0xAABBCCDD, 4);  // voice 0 pitch, then its start address
    EXPECT_EQ(spu_read(0x1F801C04), 0xCCDDu);
    EXPECT_EQ(spu_read(0x1F801C06), 0xAABBu);
    EXPECT_EQ(spu_port_read(0x1F801C04, 4), 0xAABBCCDDu);
    EXPECT_EQ(spu_port_read(0x1F801C07, 1), 0xAAu);
    spu_port_write(0x1F801C07, 0x1234, 1);
    EXPECT_EQ(spu_read(0x1F801C06), 0xAABBu) << "the high byte's store writes nothing";
    spu_port_write(0x1F801C06, 0x1234, 1);
    EXPECT_EQ(spu_read(0x1F801C06), 0x1234u) << "the low byte's store writes the halfword";
}

TEST_F(SpuTest, StatusMirrorsTheControlRegisterMode) {
    const struct {
        u16 control;
        u16 status;
    } rows[] = {
        {0x0000, 0x0000}, {0x8000, 0x0000}, {0xC001, 0x0001}, {0x8010, 0x0010},
        {0x8020, 0x01A0}, {0x8030, 0x02B0}, {0x803F, 0x02BF}, {0xFFC0, 0x0000},
    };
    for (const auto &r : rows) {
        spu_write(CONTROL, r.control);
        spu_write(STATUS, 0xFFFF);
        EXPECT_EQ(spu_read(STATUS), r.status) << std::hex << r.control;
    }
}

// Transfer busy (bit 10): set while halfwords written to the FIFO move to sound
// RAM once manual-write mode is set, or while DMA words do; clear afterwards.
TEST_F(SpuTest, StatusShowsTransfersBusyUntilTheyEnd) {
    const u64 t0 = psx_cycle_count;
    spu_write(CONTROL, 0x8000);
    for (int i = 0; i < 32; i++) spu_write(TRANSFER_FIFO, (u32)i);
    EXPECT_EQ(spu_read(STATUS) & 0x400, 0) << "nothing moves while the mode is Stop";
    spu_write(CONTROL, 0x8010);
    EXPECT_EQ(spu_read(STATUS), 0x0410) << "manual write: mode mirrored and busy";
    psx_cycle_count = t0 + 32 * 24 - 1;
    EXPECT_EQ(spu_read(STATUS) & 0x400, 0x400);
    psx_cycle_count = t0 + 32 * 24;
    EXPECT_EQ(spu_read(STATUS), 0x0010) << "done after the 32 halfwords";

    // Another block written while the mode stays manual write.
    for (int i = 0; i < 4; i++) spu_write(TRANSFER_FIFO, (u32)i);
    EXPECT_EQ(spu_read(STATUS) & 0x400, 0x400);
    psx_cycle_count += 4 * 24;
    EXPECT_EQ(spu_read(STATUS) & 0x400, 0);

    // DMA channel 4 hands over its words at once and the SPU takes 48 cycles a word.
    spu_write(CONTROL, 0x8020);
    for (int i = 0; i < 16; i++) spu_dma_write(0x11111111u * (u32)i);
    EXPECT_EQ(spu_read(STATUS), 0x05A0);
    psx_cycle_count += 16 * 48 - 1;
    EXPECT_EQ(spu_read(STATUS), 0x05A0);
    psx_cycle_count += 1;
    EXPECT_EQ(spu_read(STATUS), 0x01A0);
    psx_cycle_count = t0;
}

TEST_F(SpuTest, TransferAddressWraps) {
    // FIFO: the address register holds 8-byte units; 0xFFFF is 0x7FFF8.
    spu_write(TRANSFER_ADDR, 0xFFFF);
    for (u32 i = 0; i < 5; i++) spu_write(TRANSFER_FIFO, 0x1100 * (i + 1) + i);
    EXPECT_EQ(peek(0x7FFF8, 8), (std::vector<u8>{0x00, 0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44}));
    EXPECT_EQ(peek(0, 2), (std::vector<u8>{0x04, 0x55}));

    // DMA: a word that fits, then the wrap to 0; a word that would cross the end
    // is dropped and the address still advances.
    struct Row {
        u32 start;
        int fifo_halves;  // FIFO writes before the DMA word
        u32 expect_at;    // where the DMA word lands (or ~0 when dropped)
        u32 next_addr;    // where a following DMA word lands
    } rows[] = {
        {0x7FFF0, 0, 0x7FFF0, 0x7FFF4},
        {0x7FFF8, 2, 0x7FFFC, 0x00000},
        {0x7FFF8, 3, ~0u, 0x00002},
    };
    for (const Row &r : rows) {
        spu_init();
        spu_write(TRANSFER_ADDR, r.start / 8);
        for (int i = 0; i < r.fifo_halves; i++) spu_write(TRANSFER_FIFO, 0);
        spu_dma_write(0xA1B2C3D4);
        spu_dma_write(0x11223344);
        if (r.expect_at != ~0u) EXPECT_EQ(peek(r.expect_at, 4), (std::vector<u8>{0xD4, 0xC3, 0xB2, 0xA1})) << r.start;
        else EXPECT_EQ(peek(0x7FFF8, 8), std::vector<u8>(8, 0)) << "dropped word must not wrap into RAM";
        EXPECT_EQ(peek(r.next_addr, 4), (std::vector<u8>{0x44, 0x33, 0x22, 0x11})) << r.start;
    }
}

TEST_F(SpuTest, DmaReadReturnsSoundRam) {
    upload(0x7FFF8, {1, 2, 3, 4, 5, 6, 7, 8});
    upload(0, {9, 10, 11, 12});
    spu_write(TRANSFER_ADDR, 0x7FFF8 / 8);
    EXPECT_EQ(spu_dma_read(), 0x04030201u);
    EXPECT_EQ(spu_dma_read(), 0x08070605u);
    EXPECT_EQ(spu_dma_read(), 0x0C0B0A09u);
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuTest, RamPeekClipsAtTheEnd) {
    u8 buf[64];
    EXPECT_EQ(spu_ram_peek(0x7FFF8, buf, 64), 8u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 64), 0u);
}

// Fixed mode: 0-0x3FFF, bit 14 negative. A register written in sweep mode keeps
// the level it had, written in order.
TEST_F(SpuTest, VolumeDecoding) {
    struct Row {
        u16 reg;
        i16 decoded;
    } rows[] = {
        {0x0000, 0},      {0x8123, 0},      {0x3FFF, 0x3FFF}, {0x8000, 0x3FFF}, {0xC07F, 0x3FFF}, {0x4000, -16384},
        {0xFFFF, -16384}, {0x7FFF, -1},     {0x1234, 0x1234}, {0x8010, 0x1234},
    };
    for (const Row &r : rows) {
        spu_write(MAIN_VOL_L, r.reg);
        SpuDebugInfo info;
        spu_debug_info(&info);
        EXPECT_EQ((i16)info.main_vol_l, r.decoded) << std::hex << r.reg;
    }
}

TEST_F(SpuTest, CdRingOverflowKeepsTheNewestFrames) {
    std::vector<i16> frames(400000 * 2);
    for (u32 i = 0; i < 400000; i++) {
        frames[2 * i] = (i16)(i & 0x7FFF);
        frames[2 * i + 1] = (i16)-(i16)(i & 0x7FFF);
    }
    spu_cd_audio_push(frames.data(), 400000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, SPU_CD_RING_FRAMES);
    EXPECT_EQ(info.cd_overflow_frames, 47200u);
    EXPECT_EQ(info.cd_push_frames, 400000u);

    // SPU off: silence, and the ring is not consumed.
    spu_write(CONTROL, 0x0001);
    auto off = render(100);
    EXPECT_EQ(off, std::vector<i16>(200, 0));
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, SPU_CD_RING_FRAMES);

    cd_passthrough();
    auto out = render(2048);
    for (u32 f = 0; f < 2048; f++) {
        ASSERT_EQ(out[2 * f], frames[2 * (47200 + f)]) << f;
        ASSERT_EQ(out[2 * f + 1], frames[2 * (47200 + f) + 1]) << f;
    }

    // Refilling past the top drops the oldest again, and the mixer continues
    // with the oldest frame kept.
    spu_cd_audio_push(frames.data(), 2048 + 10);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, SPU_CD_RING_FRAMES);
    EXPECT_EQ(info.cd_overflow_frames, 47200u + 10);
    out = render(1);
    EXPECT_EQ(out[0], frames[2 * (47200 + 2048 + 10)]);
}

TEST_F(SpuTest, CdRingUnderflowAndReset) {
    cd_passthrough();
    render(10);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 0u) << "nothing was ever pushed";
    i16 two[4] = {100, -100, 200, -200};
    spu_cd_audio_push(two, 2);
    auto out = render(5);
    EXPECT_EQ(out, (std::vector<i16>{100, -100, 200, -200, 0, 0, 0, 0, 0, 0}));
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow_frames, 3u);
    spu_cd_audio_reset();
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 0u);
    EXPECT_EQ(info.cd_push_frames, 0u);
    EXPECT_EQ(info.cd_underflow_frames, 0u);
    // CD audio bit off: the ring is left alone.
    spu_cd_audio_push(two, 2);
    spu_write(CONTROL, 0x8000);
    render(4);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 2u);
}

// A voice playing a looped block mid-way, with its envelope in decay.
void start_a_voice() {
    int nib[28];
    for (int j = 0; j < 28; j++) nib[j] = (j % 7) - 3;
    auto a = adpcm_test::spu_block(4, 2, 0x04, nib);
    auto b = adpcm_test::spu_block(5, 3, 0x03, nib);
    std::vector<u8> bytes(a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    upload(0x2000, bytes);
    setup_voice(2, 0x2000, 0x1F000A0Fu /* attack shift 2, decay 0, SL 15 */, 0x0E33);
    spu_write(CONTROL, 0x8000);
    spu_write(MAIN_VOL_L, 0x3FFF);
    spu_write(MAIN_VOL_R, 0x3FFF);
    key_on(1u << 2);
    render(37);
}

TEST_F(SpuTest, SnapshotRoundTripResumesTheSameAudio) {
    start_a_voice();
    auto saved = snapshot();
    auto first = render(300);
    ASSERT_EQ(spu_snapshot_read(saved.data(), (int)saved.size()), 1);
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(render(300), first);
}

TEST_F(SpuTest, SnapshotRefusesCorruptBlocks) {
    start_a_voice();
    auto good = snapshot();
    const size_t v = voice_off(2);
    struct Row {
        const char *what;
        size_t off;
        std::vector<u8> bytes;
    } rows[] = {
        {"sample index 29", v + 76, {29, 0, 0, 0}},
        {"sample index huge", v + 76, {0, 0, 0, 0x80}},
        {"envelope phase 4", v + 96, {4}},
        {"negative envelope level", v + 90, {0x00, 0x80}},
        {"envelope counter past 0x7FFF", v + 92, {0x00, 0x80, 0, 0}},
        {"negative envelope counter", v + 92, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row &r : rows) {
        auto bad = good;
        std::memcpy(bad.data() + r.off, r.bytes.data(), r.bytes.size());
        spu_write(MAIN_VOL_L, 0x1111);  // a marker the refused read must not undo
        EXPECT_EQ(spu_snapshot_read(bad.data(), (int)bad.size()), 0) << r.what;
        EXPECT_EQ(spu_read(MAIN_VOL_L), 0x1111) << r.what;
        spu_write(MAIN_VOL_L, 0x3FFF);
        EXPECT_EQ(snapshot(), good) << r.what;
    }
    EXPECT_EQ(spu_snapshot_read(good.data(), SPU_SNAPSHOT_BYTES - 1), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, SPU_SNAPSHOT_BYTES), 0);
}

TEST_F(SpuTest, SnapshotMasksAddressesIntoSoundRam) {
    start_a_voice();
    auto s = snapshot();
    const size_t v = voice_off(2);
    u8 huge[4] = {0xF0, 0xFF, 0xFF, 0xFF};
    std::memcpy(s.data() + v + 4, huge, 4);               // current address
    std::memcpy(s.data() + v + 8, huge, 4);               // repeat address
    std::memcpy(s.data() + 512 + 24 * 100, huge, 4);      // transfer address
    ASSERT_EQ(spu_snapshot_read(s.data(), (int)s.size()), 1);
    SpuVoiceState vs;
    spu_get_voice_state(2, &vs);
    EXPECT_LT(vs.cur_addr, SPU_RAM_BYTES);
    EXPECT_LT(vs.repeat_addr, SPU_RAM_BYTES);
    render(2000);  // runs through the masked addresses without leaving sound RAM
    spu_dma_write(0x01020304);
    EXPECT_EQ(peek(0x7FFF0, 4), (std::vector<u8>{4, 3, 2, 1}));
}

TEST_F(SpuTest, KeyEventsAndGetters) {
    upload(0x1000, [] {
        auto b = adpcm_test::spu_block_fill(0, 0, 0x07, 1);
        return std::vector<u8>(b.begin(), b.end());
    }());
    setup_voice(1, 0x1000, 0x00000000);
    setup_voice(17, 0x1000, 0x00000000);
    key_on((1u << 1) | (1u << 17));
    key_off(1u << 4);  // voice 4 is not active: no event
    spu_write(CONTROL, 0x8000);
    render(30);  // the block loops on itself once
    key_off(1u << 17);

    std::vector<SpuEvent> ev(8);
    u32 n = spu_event_get(ev.data(), 8);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(spu_event_total(), 5u);
    struct Want {
        u8 kind, voice;
        u32 addr;
    } want[] = {{SPU_EVENT_KEY_ON, 1, 0x1000},
                {SPU_EVENT_KEY_ON, 17, 0x1000},
                {SPU_EVENT_END_LOOP, 1, 0x1000},
                {SPU_EVENT_END_LOOP, 17, 0x1000},
                {SPU_EVENT_KEY_OFF, 17, 0x1010}};
    for (u32 i = 0; i < n; i++) {
        EXPECT_EQ(ev[i].seq, i);
        EXPECT_EQ(ev[i].kind, want[i].kind) << i;
        EXPECT_EQ(ev[i].voice, want[i].voice) << i;
        EXPECT_EQ(ev[i].address, want[i].addr) << i;
        EXPECT_EQ(ev[i].pitch, 0x1000);
        EXPECT_EQ(ev[i].vol_l, 0x3FFF);
    }
    // The newest two, oldest first.
    ASSERT_EQ(spu_event_get(ev.data(), 2), 2u);
    EXPECT_EQ(ev[0].seq, 3u);
    EXPECT_EQ(ev[1].seq, 4u);

    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.kon, 0x020002u);  // the last words written to the low and high halves
    EXPECT_EQ(g.koff, 0x020000u);
    EXPECT_EQ(g.active_mask, (1u << 1) | (1u << 17));
    EXPECT_EQ(g.endx, (1u << 1) | (1u << 17));
    EXPECT_EQ(spu_read(ENDX_LO), 1u << 1);
    EXPECT_EQ(spu_read(ENDX_HI), 1u << 1);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.key_on_count, 2u);
    EXPECT_EQ(info.rendered_frames, 30u);

    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(ev.data(), 8), 0u);
    SpuVoiceState vs;
    spu_get_voice_state(24, &vs);
    EXPECT_EQ(vs.active, 0);
}

}  // namespace
