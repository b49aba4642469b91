// The demo guest (tests/guest/gpu/gpu_demo.c) run as a headless host runs a
// game: the boot ROM interpreted from the reset vector, vertical blanks from the
// interrupt timebase, and a vblank callback that reads the display out at the
// internal scale, writes some frames as PNG files, looks for the moving sprite
// and compares the frame in VRAM with the one the guest's commands make by the
// console's rules. Checked: one callback per NTSC field (566,203.8 cycles), the guest drawing
// one frame per vblank, the sprite where the guest drew it, at scale 1 and 2, and
// every pixel of the frame: background, the three shaded textured triangles and
// the sprite.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "exec/dispatch.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"
#include "support/guest_fixture.h"
#include "support/video_frames.h"
#include "support/vram_scene.h"

namespace {

constexpr u64 SERVICE_SLACK = 16384;  // a vblank fires at the first service point after it is due
constexpr int SPRITE_Y = 100;
constexpr u16 SPRITE_COLOUR = 0x03FF;
constexpr int FRAMES = 30;

// What the callback saw at each vblank (file-scope: the run ends by a jump).
struct DemoRun {
    int scale = 1;
    bool guest_driven = false;  // the frames are the guest's (checked pixel by pixel)
    std::vector<u64> cycles;       // cycle count at each callback
    std::vector<int> sprite_x;     // leftmost sprite pixel on its middle row, native pixels; -1 none
    std::vector<u32> guest_frame;  // frame the guest had drawn last
    std::vector<u32> guest_x;      // the sprite x it drew it at
    std::vector<int> frame_differ;  // VRAM pixels of the frame that differ from the expected frame
    std::string first_difference;
    int width = 0, height = 0;
};
DemoRun g_run;
std::jmp_buf g_stop;

// The frame the guest draws for vblank `frame`, as the console draws it, 320 x 240:
// a fill of blue 0x30 (5-bit 6); three triangles t = 0..2 with vertices (x, y),
// (x + 60, y), (x, y + 60), x = 20 + 100 t + (2 frame + 17 t) % 40, y = 140 + 20 t,
// colours red, green, blue (8-bit 255) and texture coordinates (16, 0), (31, 0),
// (16, 15) into the checker texture at column 528 (texel (i, j): white when
// (i >> 2) ^ (j >> 2) is odd, else grey 16), modulated, not dithered; then the
// 16 x 16 yellow sprite (raw) at (16 + (3 frame) % 256, 100).
// Every plane of the triangles steps exactly: u and v 15/60 = 1/4 a pixel, the
// colours 255/60 = 4.25, so at (x + dx, y + dy), dx + dy < 60 (the right edge is
// x + 60 - dy exactly, excluded): u = 16 + floor(dx/4 + 1/2), v = floor(dy/4 +
// 1/2), red floor(255 - 4.25 (dx + dy) + 1/2), green floor(4.25 dx + 1/2), blue
// floor(4.25 dy + 1/2); a channel is (texel channel x colour / 16, at most 255) / 8.
std::vector<u16> expected_demo_frame(u32 frame) {
    std::vector<u16> px(320 * 240, px15(0, 0, 6));
    for (int t = 0; t < 3; ++t) {
        const int x0 = 20 + t * 100 + (int)((frame * 2u + (u32)t * 17u) % 40u), y0 = 140 + t * 20;
        for (int dy = 0; dy < 60; ++dy)
            for (int dx = 0; dx < 60 - dy; ++dx) {
                const int x = x0 + dx, y = y0 + dy;
                if (x > 319 || y > 239) continue;  // the drawing area
                const int u = (2 * dx + 4) / 8, v = (2 * dy + 4) / 8;  // floor(d/4 + 1/2)
                const u16 texel = ((u >> 2) ^ (v >> 2)) & 1 ? 0x7FFF : 0x4210;
                const int c[3] = {(4 * 255 - 17 * (dx + dy) + 2) / 4, (17 * dx + 2) / 4, (17 * dy + 2) / 4};
                u16 out = 0;
                for (int k = 0; k < 3; ++k) {
                    const int t5 = (texel >> (5 * k)) & 31;
                    out |= (u16)(std::min(255, t5 * c[k] / 16) >> 3 << (5 * k));
                }
                px[(size_t)y * 320 + (size_t)x] = out;
            }
    }
    const int sx = 16 + (int)((frame * 3u) % 256u);
    for (int y = SPRITE_Y; y < SPRITE_Y + 16; ++y)
        for (int x = sx; x < sx + 16 && x < 320; ++x) px[(size_t)y * 320 + (size_t)x] = SPRITE_COLOUR;
    return px;
}

// Compares the displayed frame in VRAM (the native pixels, whatever the scale)
// with the expected one.
void check_frame(u32 frame) {
    const std::vector<u16> want = expected_demo_frame(frame);
    int differ = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const u16 got = gpu_get_vram()[y * GPU_VRAM_WIDTH + x], w = want[(size_t)y * 320 + (size_t)x];
            if (got == w) continue;
            if (differ++ == 0 && g_run.first_difference.empty())
                g_run.first_difference = "frame " + std::to_string(frame) + " (" + std::to_string(x) + ", " +
                                         std::to_string(y) + "): " + std::to_string(got) + " not " + std::to_string(w);
        }
    g_run.frame_differ.push_back(differ);
}

void read_display() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int s = gr_scale(), w = info.width * s, h = info.height * s;
    std::vector<u32> px((size_t)w * (size_t)h);
    gr_render_display_hires(px.data(), w * 4, info.x, info.y, info.width, info.height);
    int found = -1;
    const u32 *row = px.data() + (size_t)(SPRITE_Y + 8) * (size_t)s * (size_t)w;
    for (int x = 0; x < w && found < 0; ++x)
        if (row[x] == color_lut_argb555(SPRITE_COLOUR)) found = x / s;
    const int n = (int)g_run.cycles.size();
    if (n % 10 == 0) {
        char name[64];
        std::snprintf(name, sizeof name, "gpu_demo_s%d_f%03d.png", s, n);
        EXPECT_TRUE(argb_write_png(name, w, h, px)) << name;
    }
    g_run.sprite_x.push_back(found);
    if (g_run.guest_driven && n >= 2) check_frame(guest_mailbox()->values[0]);
    g_run.guest_frame.push_back(guest_mailbox()->values[0]);
    g_run.guest_x.push_back(guest_mailbox()->values[1]);
    g_run.width = info.width;
    g_run.height = info.height;
}

void on_vblank() {
    g_run.cycles.push_back(psx_get_cycle_count());
    read_display();
    if ((int)g_run.cycles.size() == FRAMES) std::longjmp(g_stop, 1);
}

void run_demo(int scale) {
    const std::vector<u8> rom = read_binary_file(guest_program_path("gpu_demo", "rom"));
    test_machine_reset(&rom);
    gr_set_scale(scale);
    ASSERT_EQ(gr_scale(), scale);
    g_run = DemoRun{};
    g_run.scale = scale;
    g_run.guest_driven = true;
    gpu_set_vblank_callback(on_vblank);
    static CPUState ctx;
    psx_cpu_state_init(&ctx);
    if (setjmp(g_stop) == 0) psx_dispatch(&ctx, PSX_RESET_VECTOR);
    gpu_set_vblank_callback(nullptr);

    ASSERT_EQ((int)g_run.cycles.size(), FRAMES);
    EXPECT_EQ(g_run.width, 320);
    EXPECT_EQ(g_run.height, 240);
    for (int k = 1; k <= FRAMES; ++k) {
        SCOPED_TRACE("vblank " + std::to_string(k));
        const u64 c = g_run.cycles[(size_t)k - 1];
        EXPECT_GE(c, ntsc_vblank_cycle(k));
        EXPECT_LT(c, ntsc_vblank_cycle(k) + SERVICE_SLACK);
        if (k < 2) continue;
        // The frame on screen is the one drawn after the previous vblank.
        EXPECT_EQ(g_run.guest_frame[(size_t)k - 1], (u32)(k - 1));
        EXPECT_EQ(g_run.sprite_x[(size_t)k - 1], (int)g_run.guest_x[(size_t)k - 1]);
    }
    // Chosen frames: the sprite moves 3 pixels a frame from x 16.
    EXPECT_EQ(g_run.sprite_x[9], 16 + 3 * 9);
    EXPECT_EQ(g_run.sprite_x[29], 16 + 3 * 29);
    // Every frame from the second on is the console's, triangles included.
    ASSERT_EQ(g_run.frame_differ.size(), (size_t)FRAMES - 1);
    for (size_t k = 0; k < g_run.frame_differ.size(); ++k)
        EXPECT_EQ(g_run.frame_differ[k], 0) << "vblank " << k + 2 << "; first: " << g_run.first_difference;
}

// The same host side without the guest: the host draws each frame through the
// GP0 port and ticks the vblank itself; the callback reads the display out.
TEST(GpuDemo, HostDrivenFramesReadOutAtScaleOneAndTwo) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        test_machine_reset();
        gr_set_scale(scale);
        g_run = DemoRun{};
        gpu_set_vblank_callback(on_vblank);
        const u32 setup[] = {0x08000001u, 0x03000000u, 0x05000000u};
        for (u32 w : setup) gpu_write_gp1(w);
        const u32 upload[] = {0xE1000108u, 0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xA0000000u, 512u,
                              16u | 16u << 16};
        for (u32 w : upload) gpu_write_gp0(w);
        for (int i = 0; i < 128; ++i) gpu_write_gp0((u32)SPRITE_COLOUR * 0x10001u);
        for (u32 f = 1; f <= 10; ++f) {
            const u32 frame[] = {0x02300000u, 0, 320u | 240u << 16, 0x7D808080u,
                                 (u32)(16 + 3 * f) | (u32)SPRITE_Y << 16, 0};
            for (u32 w : frame) gpu_write_gp0(w);
            gpu_vblank_tick();
        }
        gpu_set_vblank_callback(nullptr);
        ASSERT_EQ(g_run.sprite_x.size(), 10u);
        for (size_t k = 0; k < 10; ++k) EXPECT_EQ(g_run.sprite_x[k], 16 + 3 * (int)(k + 1)) << k;
        EXPECT_EQ(g_run.width, 320);
        char name[64];
        std::snprintf(name, sizeof name, "gpu_demo_s%d_f%03d.png", scale, 10);
        std::FILE *png = std::fopen(name, "rb");
        EXPECT_NE(png, nullptr) << name;
        if (png) std::fclose(png);
    }
}

TEST(GpuDemo, FramesAndSpriteAtScaleOne) { run_demo(1); }

TEST(GpuDemo, FramesAndSpriteAtScaleTwo) { run_demo(2); }

}  // namespace
