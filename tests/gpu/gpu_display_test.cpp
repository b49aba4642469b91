// GPU display state: the display size for every mode, displayed pixels in 15-bit
// (raw and through a screen colour model, also chosen by PSX_SCREEN) and 24-bit
// modes, the vertical-blank tick and its callback, VRAM and drawing-area queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"

namespace {

class GpuDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        gpu_init();
        i_stat = 0;
        psx_cycle_count = 0;
        // The screen model is configuration, which gpu_init keeps: back to raw,
        // its table rebuilt at the next pixel read.
        unsetenv("PSX_SCREEN");
        gpu_set_screen_kind(SCREEN_CRT);
        gpu_set_screen_kind(SCREEN_RAW);
    }
    void TearDown() override {
        psx_cycle_count = 0;
        unsetenv("PSX_SCREEN");
    }
};

// A 480-line interlaced display scanning out a picture line: GPUSTAT bit 31 shows
// the field flag.
void show_field_in_bit31() {
    gp1(0x08000024u);
    psx_cycle_count = 100000;
}

GpuDisplayInfo display() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info;
}

void vram_at(int x, int y, u16 v) { gpu_get_vram_ptr()[y * GPU_VRAM_WIDTH + x] = v; }

// ---- size -----------------------------------------------------------------------------

TEST_F(GpuDisplay, WidthFollowsTheHorizontalResolution) {
    struct Row {
        u32 mode;  // GP1(08h) bits
        int width;
    } rows[] = {{0x00, 256}, {0x01, 320}, {0x02, 512}, {0x03, 640}, {0x40, 368}, {0x43, 368}, {0x41, 368}};
    for (const Row &r : rows) {
        gp1(0x08000000u | r.mode);
        EXPECT_EQ(display().width, r.width) << "mode 0x" << std::hex << r.mode;
    }
}

TEST_F(GpuDisplay, HeightFollowsTheVerticalRangeAndResolution) {
    struct Row {
        const char *name;
        int y1, y2;
        bool vres;
        int height;
    } rows[] = {
        {"reset range", 0x10, 0x100, false, 240},
        {"reset range, 480 lines", 0x10, 0x100, true, 480},
        {"224 lines", 0x18, 0xF8, false, 224},
        {"224 lines doubled", 0x18, 0xF8, true, 448},
        {"empty range", 0x100, 0x100, false, 240},
        {"inverted range, 480 lines", 0x120, 0x20, true, 480},
        {"300 lines doubled, capped", 0x10, 0x10 + 300, true, 512},
        {"300 lines", 0x10, 0x10 + 300, false, 300},
    };
    for (const Row &r : rows) {
        gp1(0x07000000u | (u32)r.y1 | (u32)r.y2 << 10);
        gp1(0x08000000u | (r.vres ? 0x24u : 0u));
        EXPECT_EQ(display().height, r.height) << r.name;
    }
}

TEST_F(GpuDisplay, InfoCarriesOriginDepthAndBlanking) {
    gp1(0x05000000u | 100u | 260u << 10);
    gp1(0x08000010u);  // 24-bit
    gp1(0x03000000u);  // display on
    const GpuDisplayInfo info = display();
    EXPECT_EQ(info.x, 100);
    EXPECT_EQ(info.y, 260);
    EXPECT_EQ(info.is_24bit, 1);
    EXPECT_EQ(info.disabled, 0);
    gp1(0x03000001u);
    EXPECT_EQ(display().disabled, 1);
}

TEST_F(GpuDisplay, DrawAreaQueryReportsAreaAndOffset) {
    gp0({0xE3000000u | 5u | 6u << 10, 0xE4000000u | 300u | 200u << 10, 0xE5000000u | (0x7FFu & (u32)-8) | 12u << 11});
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    EXPECT_EQ(a.left, 5);
    EXPECT_EQ(a.top, 6);
    EXPECT_EQ(a.right, 300);
    EXPECT_EQ(a.bottom, 200);
    EXPECT_EQ(a.offset_x, -8);
    EXPECT_EQ(a.offset_y, 12);
}

// ---- displayed pixels ---------------------------------------------------------------------

TEST_F(GpuDisplay, RawPixelsExpandFiveBitsByReplication) {
    gp1(0x05000000u | 1022u | 511u << 10);  // origin near both edges: reads wrap
    vram_at(1022, 511, 0x7FFF);
    vram_at(1023, 511, 0x8001);  // mask bit ignored
    vram_at(0, 0, 0x0421);       // (1, 1, 1): x 2 and y 1 wrap to (0, 0)
    vram_at(1022, 0, 0x7C10);
    const GpuDisplayInfo info = display();
    struct Row {
        int x, y;
        u32 argb;
    } rows[] = {{0, 0, 0xFFFFFFFFu}, {1, 0, 0xFF080000u}, {2, 1, 0xFF080808u}, {0, 1, 0xFF8400FFu}};
    for (const Row &r : rows) {
        EXPECT_EQ(gpu_display_pixel_argb(&info, r.x, r.y), r.argb) << r.x << "," << r.y;
        u8 red, green, blue;
        gpu_display_pixel_rgb(&info, r.x, r.y, &red, &green, &blue);
        EXPECT_EQ(0xFF000000u | (u32)red << 16 | (u32)green << 8 | blue, r.argb);
    }
}

TEST_F(GpuDisplay, TwentyFourBitPixelsReadThreeRowBytes) {
    // Row 7 holds the bytes 0, 1, 2, ... (byte k of a row is the low byte of word
    // k/2 when k is even).
    u16 *row = gpu_get_vram_ptr() + 7 * GPU_VRAM_WIDTH;
    for (int k = 0; k < GPU_VRAM_WIDTH; ++k) row[k] = (u16)(((2 * k) & 0xFF) | ((2 * k + 1) & 0xFF) << 8);
    gp1(0x08000010u);
    struct Row {
        int origin_x, x;
        int b;  // byte offset of red
    } rows[] = {{0, 0, 0}, {0, 1, 3}, {0, 5, 15}, {10, 1, 23}, {1020, 2, 2046}, {1020, 3, 2049}};
    for (const Row &r : rows) {
        gp1(0x05000000u | (u32)r.origin_x | 5u << 10);
        const GpuDisplayInfo info = display();
        u8 red, green, blue;
        gpu_display_pixel_rgb(&info, r.x, 2, &red, &green, &blue);
        EXPECT_EQ(red, (u8)(r.b & 0xFF)) << r.origin_x << "+" << r.x;
        EXPECT_EQ(green, (u8)((r.b + 1) % 2048 & 0xFF)) << r.origin_x << "+" << r.x;
        EXPECT_EQ(blue, (u8)((r.b + 2) % 2048 & 0xFF)) << r.origin_x << "+" << r.x;
    }
    // The bytes of pixel 2 at origin 1020 are 2046, 2047 and then 0 of the row.
    gp1(0x05000000u | 1020u | 5u << 10);
    const GpuDisplayInfo info = display();
    EXPECT_EQ(gpu_display_pixel_argb(&info, 2, 2), 0xFF000000u | 0xFEu << 16 | 0xFFu << 8 | 0x00u);
}

TEST_F(GpuDisplay, TwentyFourBitPixelsIgnoreTheScreenModel) {
    gpu_set_screen_kind(SCREEN_CRT);
    gp1(0x08000010u);
    vram_at(0, 0, 0x0000);
    vram_at(1, 0, 0x0000);
    const GpuDisplayInfo info = display();
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF000000u);
}

// The presented picture: a scanline shows ((x2 - x1) / video clocks per dot + 2)
// rounded down to a multiple of 4 pixels of the mode's width (8 clocks a dot at
// 320, 10 at 256, 7 at 368); the rest of the line is black. At scale 2 the
// shadow's blocks are cropped the same way.
TEST_F(GpuDisplay, ReadoutCropsToTheHorizontalDisplayRange) {
    struct Row {
        u32 mode;
        u32 x1, x2;
        int shown;
    } rows[] = {
        {0x01, 0x260, 0x260 + 320 * 8, 320}, {0x01, 0x260, 0x260 + 300 * 8, 300}, {0x01, 0x260, 0x260 + 301 * 8, 300},
        {0x01, 0x260, 0x260 + 302 * 8, 304}, {0x00, 0x200, 0xC00, 256},          {0x40, 0x200, 0xC00, 364},
        {0x01, 0x300, 0x300, 0},             {0x01, 0x400, 0x300, 0},
    };
    gpu_set_screen_kind(SCREEN_RAW);
    for (int scale : {1, 2}) {
        gr_set_scale(scale);
        for (const Row &r : rows) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " mode " + std::to_string(r.mode) + " range " +
                         std::to_string(r.x2 - r.x1));
            gpu_init();
            gp0({gp_cmd(0x02, 255, 255, 255), gp_xy(0, 0), 0x3FFu | 4u << 16});  // white, 1024 x 4
            gp1(0x08000000u | r.mode);
            gp1(0x06000000u | r.x1 | r.x2 << 12);
            const GpuDisplayInfo info = display();
            const int w = info.width * scale;
            std::vector<u32> out((size_t)w * 2u * (size_t)scale, 0x12345678u);
            ASSERT_EQ(gpu_read_display(out.data(), w * 4, &info, info.width, 2, scale), scale);
            for (int y = 0; y < 2 * scale; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(out[(size_t)y * (size_t)w + (size_t)x], x < r.shown * scale ? 0xFFFFFFFFu : 0xFF000000u)
                        << x << "," << y;
        }
    }
    gr_set_scale(1);
}

// A 24-bit display is read at the internal scale too: every pixel as a block of
// scale x scale copies of its three bytes.
TEST_F(GpuDisplay, TwentyFourBitDisplayIsReadAtTheInternalScale) {
    gr_set_scale(2);
    gpu_init();
    gp1(0x08000011u);  // 320 wide, 24-bit
    u16 *row = gpu_get_vram_ptr();
    for (int k = 0; k < 16; ++k) row[k] = (u16)((2 * k + 1) | (2 * k + 2) << 8);  // bytes 1, 2, 3, ...
    for (int k = 0; k < 16; ++k) row[GPU_VRAM_WIDTH + k] = (u16)((0x80 + k) | 0x90 << 8);
    const GpuDisplayInfo info = display();
    std::vector<u32> out(8 * 4);
    ASSERT_EQ(gpu_read_display(out.data(), 8 * 4, &info, 4, 2, 2), 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[(size_t)y * 8 + (size_t)x], gpu_display_pixel_argb(&info, x / 2, y / 2)) << x << "," << y;
    EXPECT_EQ(out[0], 0xFF010203u) << "bytes 1, 2, 3 of row 0: red, green, blue";
    gr_set_scale(1);
}

TEST_F(GpuDisplay, ScreenKindAppliesItsTableToFifteenBitPixels) {
    vram_at(0, 0, 0x0000);
    vram_at(1, 0, 0x7FFF);
    const GpuDisplayInfo info = display();
    struct Row {
        int kind;
        u8 black, white;
    } rows[] = {{SCREEN_CRT, 13, 246}, {SCREEN_COMPOSITE, 29, 244}, {SCREEN_TRINITRON, 7, 249},
                {SCREEN_RAW, 0, 255}, {7, 0, 255}, {-1, 0, 255}};
    for (const Row &r : rows) {
        gpu_set_screen_kind(r.kind);
        u8 red, green, blue;
        gpu_display_pixel_rgb(&info, 0, 0, &red, &green, &blue);
        EXPECT_EQ(red, r.black) << "kind " << r.kind;
        EXPECT_EQ(blue, r.black) << "kind " << r.kind;
        gpu_display_pixel_rgb(&info, 1, 0, &red, &green, &blue);
        EXPECT_EQ(green, r.white) << "kind " << r.kind;
    }
}

TEST_F(GpuDisplay, ScreenEnvironmentNameWinsAtTheNextRebuild) {
    vram_at(0, 0, 0x0000);
    const GpuDisplayInfo info = display();
    ASSERT_EQ(setenv("PSX_SCREEN", "composite", 1), 0);
    gpu_set_screen_kind(SCREEN_CRT);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF1D1D1Du) << "composite black";
    ASSERT_EQ(setenv("PSX_SCREEN", "CRT", 1), 0);  // not a name: the configured kind
    gpu_set_screen_kind(SCREEN_TRINITRON);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF070707u);
    ASSERT_EQ(setenv("PSX_SCREEN", "raw", 1), 0);
    gpu_set_screen_kind(SCREEN_CRT);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF000000u);
    unsetenv("PSX_SCREEN");
}

// ---- vertical blank -------------------------------------------------------------------------

struct TickSeen {
    int calls = 0;
    u32 stat_bit31 = 0;
    u32 irq = 0;
};
TickSeen g_seen;

void record_tick() {
    g_seen.calls++;
    g_seen.stat_bit31 = gpu_read_gpustat() >> 31;
    g_seen.irq = i_stat & 1u;
}

TEST_F(GpuDisplay, VblankTickTogglesTheFieldRaisesLineZeroThenCallsBack) {
    show_field_in_bit31();
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
    EXPECT_EQ(i_stat, 1u);

    g_seen = {};
    i_stat = 0;
    gpu_set_vblank_callback(record_tick);
    gpu_vblank_tick();
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.stat_bit31, 0u) << "the field flag toggled before the callback";
    EXPECT_EQ(g_seen.irq, 1u) << "line 0 raised before the callback";
    gpu_vblank_tick();
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.stat_bit31, 1u);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_tick();
    EXPECT_EQ(g_seen.calls, 2);
}

TEST_F(GpuDisplay, VblankTickRestartsThePollCounter) {
    // 999 status reads, a vblank, then 999 more: the poll aid (on) never fires.
    ASSERT_EQ(setenv("PSX_POLLHACK_VBLANK", "1", 1), 0);
    show_field_in_bit31();
    for (int i = 0; i < 999; ++i) gpu_read_gpustat();
    gpu_vblank_tick();
    i_stat = 0;
    const u32 field = gpu_read_gpustat() >> 31;
    for (int i = 0; i < 997; ++i) gpu_read_gpustat();
    EXPECT_EQ(gpu_read_gpustat() >> 31, field);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_NE(gpu_read_gpustat() >> 31, field) << "the thousandth read after the tick simulates one";
    unsetenv("PSX_POLLHACK_VBLANK");
}

// ---- VRAM queries ---------------------------------------------------------------------------

TEST_F(GpuDisplay, VramPeekReadsInsideVramOnly) {
    vram_at(1023, 511, 0x1234);
    vram_at(0, 0, 0x4321);
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x1234);
    EXPECT_EQ(gpu_vram_peek(0, 0), 0x4321);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    EXPECT_EQ(gpu_vram_peek(-1, 0), 0);
    EXPECT_EQ(gpu_get_vram_bytes(), 1048576);
}

}  // namespace
