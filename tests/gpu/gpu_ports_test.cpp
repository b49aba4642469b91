// GPU ports: GPUSTAT after reset and after each mode command, GP1 commands,
// CPU-to-VRAM and VRAM-to-CPU transfers, commands the console leaves undefined,
// the GPUSTAT poll aid, and small scenes drawn by GP0 streams through the
// software renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

// After a reset, as the reference gives it: display off, ready for commands and
// DMA, and bit 13 set while the display is not interlaced.
constexpr u32 STAT_RESET = 0x14802000u;
constexpr u32 E3_ORIGIN = 0xE3000000u;
constexpr u32 E4_FULL = 0xE4000000u | 1023u | 511u << 10;

u32 size_word(int w, int h) { return (u32)w | (u32)h << 16; }

class GpuPorts : public ::testing::Test {
protected:
    void SetUp() override {
        // The scanline count starts afresh, whatever an earlier test left in
        // the cycle count and the video timebase.
        psx_cycles_reset_for_tests();
        interrupts_reset_for_tests();
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        gpu_init();
        i_stat = 0;
        psx_cycle_count = 0;  // the start of a vertical blank: GPUSTAT bit 31 is 0
    }
    void TearDown() override { psx_cycle_count = 0; }
};

// ---- GPUSTAT ------------------------------------------------------------------------------

struct StatRow {
    const char *name;
    std::vector<u32> gp0_words;
    std::vector<u32> gp1_words;
    u32 expected;
};

TEST_F(GpuPorts, GpustatFollowsEveryModeCommand) {
    const StatRow rows[] = {
        {"after reset", {}, {}, STAT_RESET},
        {"E1 texture page, dither, draw to display; bit 11 not allowed by GP1(09h)", {0xE1000FFFu}, {},
         STAT_RESET | 0x07FFu},
        {"E1 ignores bits above 11", {0xE1FFF000u}, {}, STAT_RESET},
        {"E6 set and check mask", {0xE6000003u}, {}, STAT_RESET | 0x1800u},
        {"GP1(08h) every display-mode bit, interlaced: bit 13 is the field",
         {},
         {0x080000FFu},
         (STAT_RESET & ~0x2000u) | 0x7F4000u},
        {"GP1(08h) 368 wide, PAL", {}, {0x08000048u}, STAT_RESET | 1u << 16 | 1u << 20},
        {"GP1(03h) display on", {}, {0x03000000u}, STAT_RESET & ~(1u << 23)},
        // Bit 25: the FIFO's room (never full), bit 28 (ready for a block), bit 27
        // (ready to send VRAM).
        {"GP1(04h) direction 1", {}, {0x04000001u}, STAT_RESET | 1u << 25 | 1u << 29},
        {"GP1(04h) direction 2", {}, {0x04000002u}, STAT_RESET | 1u << 25 | 2u << 29},
        {"GP1(04h) direction 3, nothing to send", {}, {0x04000003u}, STAT_RESET | 3u << 29},
        // While the GPU reads the pixels out it takes no command and no block.
        {"GP1(04h) direction 3, VRAM read pending",
         {0xC0000000u, 0, size_word(2, 2)},
         {0x04000003u},
         (STAT_RESET & ~(1u << 26 | 1u << 28)) | 1u << 25 | 1u << 27 | 3u << 29},
        {"GP1(04h) back to 0", {}, {0x04000003u, 0x04000000u}, STAT_RESET},
        {"VRAM-to-CPU read pending", {0xC0000000u, 0, size_word(2, 2)}, {},
         (STAT_RESET & ~(1u << 26 | 1u << 28)) | 1u << 27},
        {"interrupt request", {0x1F000000u}, {}, STAT_RESET | 1u << 24},
        {"interrupt acknowledged", {0x1F000000u}, {0x02000000u}, STAT_RESET},
        {"GP1 mirrors above 0x3F", {}, {0x43000000u, 0x48000001u}, (STAT_RESET & ~(1u << 23)) | 1u << 17},
        {"GP1(00h) resets everything", {0xE1000FFFu, 0xE6000003u, 0xC0000000u, 0, size_word(2, 2), 0x1F000000u},
         {0x080000FFu, 0x04000002u, 0x03000000u, 0x00000000u}, STAT_RESET},
    };
    // GPUSTAT is read before and between the commands as well: a status
    // word kept from an earlier read must follow every change.
    for (const StatRow &r : rows) {
        gpu_init();
        gpu_read_gpustat();
        gp0(r.gp0_words);
        gpu_read_gpustat();
        for (u32 w : r.gp1_words) gp1(w);
        EXPECT_EQ(gpu_read_gpustat(), r.expected) << r.name;
    }
}

TEST_F(GpuPorts, ResetKeepsVramAndAbandonsAHalfCollectedCommand) {
    gp0({E3_ORIGIN, E4_FULL, gp_cmd(0x02, 0xF8, 0, 0), gp_xy(0, 0), size_word(16, 1)});
    gp0({gp_cmd(0x28, 8, 8, 8), gp_xy(0, 0)});  // two of five words
    gp1(0x00000000u);
    EXPECT_EQ(vram_px(5, 0), px15(31, 0, 0)) << "VRAM survives GP1(00h)";
    gp0({E3_ORIGIN, E4_FULL, gp_cmd(0x68, 0, 0xF8, 0), gp_xy(20, 3)});
    EXPECT_EQ(vram_px(20, 3), px15(0, 31, 0)) << "the next word started a new command";
}

// The texture filter is the player's setting: the resets the BIOS and games issue
// keep it.
TEST_F(GpuPorts, ResetKeepsThePlayersTextureFilter) {
    gr_set_texture_filter(1);
    gp1(0x00000000u);
    EXPECT_EQ(gr_texture_filter(), 1);
    gpu_init();
    EXPECT_EQ(gr_texture_filter(), 1);
    gr_set_texture_filter(0);
}

TEST_F(GpuPorts, ResetCommandBufferAbandonsCommandsAndUploadsButNotReads) {
    gp0({E3_ORIGIN, E4_FULL});
    // A half-collected quad.
    gp0({gp_cmd(0x28, 8, 8, 8), gp_xy(0, 0), gp_xy(5, 0)});
    gp1(0x01000000u);
    gp0({gp_cmd(0x68, 0, 0xF8, 0), gp_xy(20, 3)});
    EXPECT_EQ(vram_px(20, 3), px15(0, 31, 0));
    // A half-received upload: the stored pixels stay, the rest is abandoned.
    gp0({0xA0000000u, gp_xy(40, 0), size_word(4, 1), 0x00220011u});
    gp1(0x01000000u);
    gp0({gp_cmd(0x68, 0, 0, 0xF8), gp_xy(21, 3)});
    EXPECT_EQ(vram_px(40, 0), 0x0011);
    EXPECT_EQ(vram_px(41, 0), 0x0022);
    EXPECT_EQ(vram_px(42, 0), 0);
    EXPECT_EQ(vram_px(21, 3), px15(0, 0, 31)) << "the word after GP1(01h) is a command";
    // A VRAM read goes on.
    vram_set(60, 0, 0x1234);
    vram_set(61, 0, 0x5678);
    gp0({0xC0000000u, gp_xy(60, 0), size_word(2, 1)});
    gp1(0x01000000u);
    EXPECT_EQ(gpu_read_gpuread(), 0x56781234u);
}

struct InfoRow {
    u32 gp1_word;
    u32 expected;
};

TEST_F(GpuPorts, InformationCommandsLatchGpuread) {
    gp0({0xE2012345u, 0xE3000000u | 5u | 6u << 10, 0xE4000000u | 300u | 200u << 10,
         0xE5000000u | (0x7F8u & 0x7FF) | (0x7FDu & 0x7FF) << 11});  // offset (-8, -3)
    const InfoRow rows[] = {
        {0x10000002u, 0x12345u},
        {0x10000003u, 6u << 10 | 5u},
        {0x10000004u, 200u << 10 | 300u},
        {0x10000005u, 0x3FE800u | 0x7F8u},
        {0x10000000u, 0x3FE800u | 0x7F8u},  // 0: latch unchanged
        {0x10000007u, 2u},
        {0x10000006u, 2u},
        {0x10000008u, 0u},
        {0x1F000013u, 6u << 10 | 5u},  // a mirror of 10h, selector 3 from the low four bits
        {0x1000000Fu, 6u << 10 | 5u},
    };
    for (const InfoRow &r : rows) {
        gp1(r.gp1_word);
        EXPECT_EQ(gpu_read_gpuread(), r.expected) << std::hex << r.gp1_word;
        EXPECT_EQ(gpu_read_gpuread(), r.expected) << "the latch reads the same twice";
    }
}

TEST_F(GpuPorts, DisplayStartsFormTheFramebufferList) {
    u32 fb[4];
    EXPECT_EQ(gpu_ws_fb_list(fb), 0);
    for (u32 x : {0u, 320u, 0u, 320u}) gp1(0x05000000u | x | 17u << 10);
    ASSERT_EQ(gpu_ws_fb_list(fb), 2) << "repeating a known X changes nothing";
    EXPECT_EQ(fb[0], 0u);
    EXPECT_EQ(fb[1], 320u);
    for (u32 x : {64u, 128u, 640u}) gp1(0x05000000u | x);
    ASSERT_EQ(gpu_ws_fb_list(fb), 4) << "five distinct X values keep the last four";
    EXPECT_EQ(fb[0], 320u);
    EXPECT_EQ(fb[1], 64u);
    EXPECT_EQ(fb[2], 128u);
    EXPECT_EQ(fb[3], 640u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.x, 640);
    EXPECT_EQ(info.y, 0);
}

struct DisplayRow {
    const char *name;
    std::vector<u32> gp1_words;
    int width, height;
};

TEST_F(GpuPorts, DisplayInfoFollowsModeAndRanges) {
    const DisplayRow rows[] = {
        {"after reset", {}, 256, 240},
        {"320 wide, 480 lines", {0x08000005u}, 320, 480},
        {"368 wide wins over hres1", {0x08000043u}, 368, 240},
        {"empty vertical range", {0x07000000u | 0x100u | 0x10u << 10}, 256, 240},
        {"300 lines doubled is capped", {0x07000000u | 0x10u | (0x10u + 300u) << 10, 0x08000004u}, 256, 512},
    };
    for (const DisplayRow &r : rows) {
        gpu_init();
        for (u32 w : r.gp1_words) gp1(w);
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        EXPECT_EQ(info.width, r.width) << r.name;
        EXPECT_EQ(info.height, r.height) << r.name;
    }
}

// ---- CPU to VRAM --------------------------------------------------------------------------------

struct Px {
    int x, y;
    u16 v;
};

struct UploadRow {
    const char *name;
    int x, y;
    u32 size;
    std::vector<u32> words;
    std::vector<Px> expect;
};

std::vector<u32> rows_of_two(int rows) {
    std::vector<u32> w;
    for (int r = 0; r < rows; ++r) w.push_back((u32)(r + 1) | (u32)(r + 1) << 16);
    return w;
}

TEST_F(GpuPorts, UploadsStorePixelsAndReturnToCommands) {
    const UploadRow rows[] = {
        {"3x1 ends on the low half of its second word", 100, 10, size_word(3, 1), {0x22221111u, 0x44443333u},
         {{100, 10, 0x1111}, {101, 10, 0x2222}, {102, 10, 0x3333}, {103, 10, 0}}},
        {"1x1 takes one word", 100, 10, size_word(1, 1), {0xBBBBAAAAu}, {{100, 10, 0xAAAA}, {101, 10, 0}}},
        {"3x2 runs on across rows", 100, 10, size_word(3, 2), {0x00020001u, 0x00040003u, 0x00060005u},
         {{100, 10, 1}, {101, 10, 2}, {102, 10, 3}, {100, 11, 4}, {101, 11, 5}, {102, 11, 6}, {103, 10, 0}}},
        {"3x3 drops the last high half", 100, 10, size_word(3, 3),
         {0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u, 0xFFFF0009u},
         {{100, 12, 7}, {101, 12, 8}, {102, 12, 9}, {103, 12, 0}, {100, 13, 0}}},
        {"wraps at the right edge", 1020, 10, size_word(8, 1), {0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u},
         {{1020, 10, 1}, {1023, 10, 4}, {0, 10, 5}, {3, 10, 8}, {0, 11, 0}}},
        {"zero height means 512 rows, wrapping to the top", 50, 10, size_word(2, 0), rows_of_two(512),
         {{50, 10, 1}, {51, 10, 1}, {50, 511, 502}, {51, 0, 503}, {50, 9, 512}}},
        {"zero width means 1024 columns", 0, 300, size_word(0, 1), std::vector<u32>(512, 0x00070007u),
         {{0, 300, 7}, {1023, 300, 7}, {0, 301, 0}}},
    };
    for (const UploadRow &r : rows) {
        gpu_init();
        gp0({E3_ORIGIN, E4_FULL, 0xA0000000u, gp_xy(r.x, r.y), r.size});
        gp0(r.words);
        gp0({gp_cmd(0x68, 0xF8, 0xF8, 0xF8), gp_xy(900, 500)});
        for (const Px &p : r.expect) EXPECT_EQ(vram_px(p.x, p.y), p.v) << r.name << " at " << p.x << "," << p.y;
        EXPECT_EQ(vram_px(900, 500), 0x7FFF) << r.name << ": the word after the image is a command";
    }
}

TEST_F(GpuPorts, UploadsHonourTheMaskBits) {
    vram_set(201, 0, 0x8123);
    gp0({0xE6000002u, 0xA0000000u, gp_xy(200, 0), size_word(2, 1), 0x00550044u});
    EXPECT_EQ(vram_px(200, 0), 0x0044);
    EXPECT_EQ(vram_px(201, 0), 0x8123) << "a masked pixel is skipped";
    gp0({0xE6000001u, 0xA0000000u, gp_xy(202, 0), size_word(2, 1), 0x00550044u});
    EXPECT_EQ(vram_px(202, 0), 0x8044) << "set-mask forces bit 15";
    EXPECT_EQ(vram_px(203, 0), 0x8055);
    gp0({0xE6000003u, 0xA0000000u, gp_xy(201, 0), size_word(4, 1), 0x00020001u, 0x00040003u});
    EXPECT_EQ(vram_px(201, 0), 0x8123);
    EXPECT_EQ(vram_px(202, 0), 0x8044) << "stored with bit 15 before, so now skipped";
    EXPECT_EQ(vram_px(203, 0), 0x8055);
    EXPECT_EQ(vram_px(204, 0), 0x8004);
}

TEST_F(GpuPorts, UploadedTextureAndClutDrawASprite) {
    // CLUT of 16 entries at (0, 256); entry 0 stays transparent.
    std::vector<u32> clut = {0xA0000000u, gp_xy(0, 256), size_word(16, 1)};
    for (int k = 0; k < 16; k += 2) clut.push_back((u32)(k ? px15(k, 2 * k, 31 - k) : 0) | (u32)px15(k + 1, 0, 9) << 16);
    gp0(clut);
    // A 4-bit texture of 4 x 2 texels at page x 8 (VRAM column 512): one pixel per row.
    gp0({0xA0000000u, gp_xy(512, 0), size_word(1, 2), 0x07654321u});
    gp0({E3_ORIGIN, E4_FULL, 0xE1000008u, gp_cmd(0x65, 0, 0, 0), gp_xy(0, 0), gp_tex(0, 0, 256u << 6),
         size_word(4, 2)});
    auto entry = [](int k) { return k % 2 ? px15(k, 0, 9) : px15(k, 2 * k, 31 - k); };
    EXPECT_TRUE(vram_area_is("sprite", 0, 0, 4, 2,
                             {entry(1), entry(2), entry(3), entry(4), entry(5), entry(6), entry(7), 0}));
}

// ---- VRAM to CPU ---------------------------------------------------------------------------

TEST_F(GpuPorts, VramReadsPairPixelsAcrossRowsAndWrap) {
    for (int y = 5; y <= 6; ++y)
        for (int x : {1022, 1023, 0}) vram_set(x, y, (u16)(y << 12 | (x & 0xFFF)));
    auto p = [](int x, int y) { return (u32)vram_px(x, y); };
    gp0({0xC0000000u, gp_xy(1022, 5), size_word(3, 2)});
    EXPECT_TRUE(gpu_read_gpustat() & 1u << 27);
    EXPECT_EQ(gpu_read_gpuread(), p(1022, 5) | p(1023, 5) << 16);
    EXPECT_EQ(gpu_read_gpuread(), p(0, 5) | p(1022, 6) << 16);
    EXPECT_TRUE(gpu_read_gpustat() & 1u << 27);
    const u32 last = gpu_read_gpuread();
    EXPECT_EQ(last, p(1023, 6) | p(0, 6) << 16);
    EXPECT_FALSE(gpu_read_gpustat() & 1u << 27);
    EXPECT_EQ(gpu_read_gpuread(), last) << "after the read, GPUREAD returns the latch";

    gp0({0xC0000000u, gp_xy(1022, 5), size_word(3, 1)});
    EXPECT_EQ(gpu_read_gpuread(), p(1022, 5) | p(1023, 5) << 16);
    EXPECT_EQ(gpu_read_gpuread(), p(0, 5)) << "an odd count ends with a zero high half";
    EXPECT_FALSE(gpu_read_gpustat() & 1u << 27);
}

TEST_F(GpuPorts, VramReadReturnsWhatWasDrawn) {
    gp0({E3_ORIGIN, E4_FULL, gp_cmd(0x60, 0xF8, 0, 0), gp_xy(10, 10), size_word(3, 1)});
    gp0({0xC0000000u, gp_xy(9, 10), size_word(4, 1)});
    EXPECT_EQ(gpu_read_gpuread(), (u32)px15(31, 0, 0) << 16);
    EXPECT_EQ(gpu_read_gpuread(), (u32)px15(31, 0, 0) | (u32)px15(31, 0, 0) << 16);
}

// ---- commands the console leaves undefined --------------------------------------------------

int count_lines(const std::string &s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST_F(GpuPorts, UndefinedCommandsAreLoggedOnceAndIgnored) {
    testing::internal::CaptureStderr();
    gp0({0xF0000000u, 0xF0123456u, 0xFE000001u, 0xFEFFFFFFu, 0xE7000000u, 0x03000000u});
    for (u32 w : {0x0A000001u, 0x0A000001u, 0x20000504u, 0x0B000274u, 0x3F000000u, 0x0F000000u}) gp1(w);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(log), 7) << log;  // GP0 F0, FE; GP1 0A, 20, 0B, 3F, 0F: one line each
    EXPECT_NE(log.find("GPU GP0 unknown command 0xF0 (word 0xF0000000)"), std::string::npos) << log;
    EXPECT_NE(log.find("GPU GP1 unknown command 0x20 (word 0x20000504)"), std::string::npos) << log;
    EXPECT_EQ(gpu_read_gpustat(), STAT_RESET);
    gp0({E3_ORIGIN, E4_FULL, gp_cmd(0x68, 0xF8, 0, 0), gp_xy(3, 3)});
    EXPECT_EQ(vram_px(3, 3), px15(31, 0, 0)) << "the intake is idle after them";
}

TEST_F(GpuPorts, InterruptRequestRaisesLineOneOnItsRisingEdge) {
    testing::internal::CaptureStderr();
    gp0({0x1F000000u});
    EXPECT_TRUE(i_stat & 1u << PSX_IRQ_GPU);
    EXPECT_TRUE(gpu_read_gpustat() & 1u << 24);
    i_stat = 0;
    gp0({0x1F000000u});
    EXPECT_FALSE(i_stat & 1u << PSX_IRQ_GPU) << "the flag was still set";
    gp1(0x02000000u);
    EXPECT_FALSE(gpu_read_gpustat() & 1u << 24);
    gp0({0x1F000000u});
    EXPECT_TRUE(i_stat & 1u << PSX_IRQ_GPU);
    EXPECT_LE(count_lines(testing::internal::GetCapturedStderr()), 1) << "logged at most once per process";
}

// Bit 31 while scanning out: scanlines of 3,413 (NTSC) or 3,406 (PAL) video
// clocks of an NTSC console (53.693175 MHz against the CPU's 33.8688 MHz), 263
// or 314 a field, the vertical blank starting at the field's start on the line
// that ends the display range (256 after a reset) and lasting to the line that
// starts it (16). Line 256 + n begins at the first CPU cycle at or past n
// scanlines' video cycles: NTSC line 16 is n = 23, PAL line 16 n = 74. 480-line
// interlaced modes show the field instead of the line's parity; bit 13 shows it
// while interlaced.
u64 ntsc_line(double n) { return (u64)std::ceil(n * 3413 * 33868800.0 / 53693175.0); }
u64 pal_line(double n) { return (u64)std::ceil(n * 3406 * 33868800.0 / 53693175.0); }

TEST_F(GpuPorts, GpustatBit31FollowsTheScanlineOrTheField) {
    struct Row {
        const char *name;
        u32 mode;  // GP1(08h)
        u64 cycle;
        int vblanks;  // ticks before the read
        u32 bit31, bit13;
    };
    const Row rows[] = {
        {"NTSC, vertical blank begins", 0x01, 0, 0, 0, 1},
        {"NTSC, top border", 0x01, ntsc_line(23) - 1, 0, 0, 1},
        {"NTSC, line 16", 0x01, ntsc_line(23), 0, 0, 1},
        {"NTSC, line 16 ends", 0x01, ntsc_line(24) - 1, 0, 0, 1},
        {"NTSC, line 17", 0x01, ntsc_line(24), 0, 1, 1},
        {"NTSC, line 18", 0x01, ntsc_line(25), 0, 0, 1},
        {"NTSC, line 17 of the next field", 0x01, ntsc_line(263 + 24), 0, 1, 1},
        {"PAL, still the top border", 0x09, ntsc_line(24), 0, 0, 1},
        {"PAL, line 16", 0x09, pal_line(75) - 1, 0, 0, 1},
        {"PAL, line 17", 0x09, pal_line(75), 0, 1, 1},
        {"480 lines not interlaced: per line", 0x05, ntsc_line(24), 0, 1, 1},
        {"480 interlaced, first field", 0x25, ntsc_line(25), 0, 0, 0},
        {"480 interlaced, second field", 0x25, ntsc_line(25), 1, 1, 1},
        {"480 interlaced, second field, blank", 0x25, 1000, 1, 0, 1},
        {"240 interlaced, second field: per line", 0x21, ntsc_line(25), 1, 0, 1},
    };
    for (const Row &r : rows) {
        psx_cycle_count = 0;
        video_timing_reset();  // a field starts at cycle 0
        gpu_init();
        gp1(0x08000000u | r.mode);
        gpu_read_gpustat();  // the field before the ticks, read once
        for (int k = 0; k < r.vblanks; ++k) gpu_vblank_tick();
        psx_cycle_count = r.cycle;
        const u32 stat = gpu_read_gpustat();
        EXPECT_EQ(stat >> 31, r.bit31) << r.name;
        EXPECT_EQ(stat >> 13 & 1, r.bit13) << r.name;
    }
}

// ---- GPUSTAT poll aid --------------------------------------------------------------------------

// The simulated vertical blank toggles the field, which bit 31 shows on the
// displayed lines of 480-line interlaced modes.
TEST_F(GpuPorts, EveryThousandthStatusReadSimulatesAVblankWhenAsked) {
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    psx_cycle_count = 100000;  // a displayed line
    gp1(0x08000024u);
    for (int i = 0; i < 999; ++i) ASSERT_FALSE(gpu_read_gpustat() & 0x80000000u) << i;
    EXPECT_EQ(i_stat & 1u, 0u);
    EXPECT_TRUE(gpu_read_gpustat() & 0x80000000u) << "the field flag toggles on the thousandth read";
    EXPECT_EQ(i_stat & 1u, 1u);
    for (int i = 0; i < 500; ++i) gpu_read_gpustat();
    gp1(0x00000000u);  // clears the flag and restarts the count
    gp1(0x08000024u);
    for (int i = 0; i < 999; ++i) ASSERT_FALSE(gpu_read_gpustat() & 0x80000000u) << i;
    EXPECT_TRUE(gpu_read_gpustat() & 0x80000000u) << "a thousand reads after the reset";
    EXPECT_EQ(g_pollhack_vblank_count, 2u) << "each simulated vblank is counted";
    unsetenv("PSX_POLLHACK_VBLANK");
}

// ---- drawing offsets per frame -----------------------------------------------------------

// Each vblank latches the range of Y offsets GP0(E5h) set since the one
// before (11-bit signed, bits 11-21), and the number of such commands.
TEST_F(GpuPorts, EachVblankLatchesTheFramesYDrawingOffsets) {
    struct Row {
        const char *name;
        std::vector<u32> gp0_words;
        i32 min, max;
        u32 count;
    } rows[] = {
        {"no offset command", {}, 0, 0, 0},
        {"one", {0xE5000000u | 3u << 11}, 3, 3, 1},
        {"X does not count", {0xE5000000u | 0x7FFu | 16u << 11, 0xE5000000u | 0x7F8u << 11}, -8, 16, 2},
        {"the signed extremes", {0xE5000000u | 0x3FFu << 11, 0xE5000000u | 0x400u << 11, 0xE5000000u}, -1024, 1023,
         3},
        {"a frame without one again", {}, 0, 0, 0},
    };
    for (const Row &r : rows) {
        const u32 before = g_doff_cnt_last;
        gp0(r.gp0_words);
        EXPECT_EQ(g_doff_cnt_last, before) << r.name << ": latched only at the vblank";
        gpu_vblank_tick();
        EXPECT_EQ(g_doff_min_last, r.min) << r.name;
        EXPECT_EQ(g_doff_max_last, r.max) << r.name;
        EXPECT_EQ(g_doff_cnt_last, r.count) << r.name;
    }
}

// ---- a scene -----------------------------------------------------------------------------

TEST_F(GpuPorts, StreamDrawsAClippedOffsetScene) {
    const u16 B = px15(0, 0, 12), R = px15(31, 0, 0), G = px15(0, 31, 0), T = px15(31, 31, 0);
    gp0({0xE3000000u, 0xE4000000u | 11u | 7u << 10,                           // clip to x 0-11
         gp_cmd(0x02, 0, 0, 96), gp_xy(0, 0), size_word(16, 8),               // fill ignores the clip
         0xE5000000u | 2u | 1u << 11,                                          // offset (2, 1)
         gp_cmd(0x60, 0xF8, 0, 0), gp_xy(0, 0), size_word(3, 2),              // rectangle
         gp_cmd(0x40, 0, 0xF8, 0), gp_xy(6, 0), gp_xy(12, 0),                 // line, clipped at 11
         gp_cmd(0x20, 0xF8, 0xF8, 0), gp_xy(0, 3), gp_xy(4, 3), gp_xy(0, 7)});  // triangle
    EXPECT_TRUE(vram_area_is("scene", 0, 0, 16, 8,
                             vram_art({"BBBBBBBBBBBBBBBB",
                                       "BBRRRBBBGGGGBBBB",
                                       "BBRRRBBBBBBBBBBB",
                                       "BBBBBBBBBBBBBBBB",
                                       "BBTTTTBBBBBBBBBB",
                                       "BBTTTBBBBBBBBBBB",
                                       "BBTTBBBBBBBBBBBB",
                                       "BBTBBBBBBBBBBBBB"},
                                      {{'B', B}, {'R', R}, {'G', G}, {'T', T}})));
}

}  // namespace
