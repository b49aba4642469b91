// The demo guest (tests/guest/gpu/gpu_demo.c) run as a headless host runs a
// game: the boot ROM interpreted from the reset vector, vertical blanks from the
// interrupt timebase, and a vblank callback that reads the display out at the
// internal scale, writes some frames as PNG files and looks for the moving
// sprite. Checked: one callback per 564,480 cycles, the guest drawing one frame
// per vblank, and the sprite where the guest drew it, at scale 1 and 2.
#include <gtest/gtest.h>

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
#include "support/guest_fixture.h"
#include "support/vram_scene.h"

namespace {

constexpr u64 FRAME_CYCLES = 564480;
constexpr u64 SERVICE_SLACK = 16384;  // a vblank fires at the first service point after it is due
constexpr int SPRITE_Y = 100;
constexpr u16 SPRITE_COLOUR = 0x03FF;
constexpr int FRAMES = 30;

// What the callback saw at each vblank (file-scope: the run ends by a jump).
struct DemoRun {
    int scale = 1;
    std::vector<u64> cycles;       // cycle count at each callback
    std::vector<int> sprite_x;     // leftmost sprite pixel on its middle row, native pixels; -1 none
    std::vector<u32> guest_frame;  // frame the guest had drawn last
    std::vector<u32> guest_x;      // the sprite x it drew it at
    int width = 0, height = 0;
};
DemoRun g_run;
std::jmp_buf g_stop;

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
        EXPECT_GE(c, (u64)k * FRAME_CYCLES);
        EXPECT_LT(c, (u64)k * FRAME_CYCLES + SERVICE_SLACK);
        if (k < 2) continue;
        // The frame on screen is the one drawn after the previous vblank.
        EXPECT_EQ(g_run.guest_frame[(size_t)k - 1], (u32)(k - 1));
        EXPECT_EQ(g_run.sprite_x[(size_t)k - 1], (int)g_run.guest_x[(size_t)k - 1]);
    }
    // Chosen frames: the sprite moves 3 pixels a frame from x 16.
    EXPECT_EQ(g_run.sprite_x[9], 16 + 3 * 9);
    EXPECT_EQ(g_run.sprite_x[29], 16 + 3 * 29);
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
