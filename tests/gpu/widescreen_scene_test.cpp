// The widescreen layer under a running game: the boot ROM tests/guest/gpu/ws_scene.c
// projects a square with RTPT every frame and draws it with a backdrop, sprites
// and HUD rectangles into two framebuffers. It runs three times from reset: with
// the layer off (the 4:3 picture), in GTE X-stretch at 16:9 (mode 1) and
// native-wide at 16:9 (mode 2), and the chosen frames of the runs are compared.
//   Mode 1: projected X compressed about the centre by 3/4; sprites narrowed by
//   3/4 about their anchors (the outer thirds' edges, the tagged sprite's anchor
//   word).
//   Mode 2: the wide surface is W + 2M = 426 wide; the fill and the backdrop quad
//   reach both margins; HUD elements of the outer thirds move out by M = 53; the
//   centre is the 4:3 frame.
//   A 24-bit display and a frame 46 frames after the last projection (no longer
//   a scene) drop back to 4:3 in that frame: the frames in VRAM are the 4:3 ones
//   and the GTE projects unscaled. A fourth run, GTE-stretched without the GTE
//   game rule and without tags, is never a scene: it projects and draws every
//   frame as the 4:3 run does.
// On a failure the pictures of every compared frame are written as PNG files.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/debug_server.h"
#include "exec/dispatch.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "support/guest_fixture.h"
#include "support/vram_scene.h"

namespace {

constexpr int W = 320, H = 240, M = 53, WIDE = W + 2 * M;
constexpr int RUN_FRAMES = 80;
// The host frame stamp the runs start from: far from the stamps earlier tests
// leave behind (an MDEC decode at a near stamp would make every frame a movie
// frame).
constexpr u64 F0 = 1u << 20;
constexpr u32 SCENE_FRAMES[] = {8, 9, 26, 27};
constexpr u32 DEPTH24_FRAMES[] = {21, 22};
constexpr u32 MENU_FRAMES[] = {77, 78};  // the last projection was in frame 29

// VRAM colours of the scene (15-bit, as the GPU stores the commands' 24-bit colours).
constexpr u16 BLUE = 8 << 10, TEAL = 8 << 5 | 16 << 10, RED = 31, YELLOW = 31 | 31 << 5, GREEN = 31 << 5;

// A rectangle of the 4:3 frame.
struct Rect {
    int x, y, w, h;
};
// The HUD rectangles and sprites of the outer thirds, which native-wide moves out.
constexpr Rect MOVED[] = {{8, 200, 40, 16}, {272, 200, 40, 16}, {24, 20, 16, 16}, {280, 20, 16, 16}};

struct Capture {
    u32 fb = 0;
    u32 sxy[4] = {};
    int native43 = -1;
    std::vector<u16> vram;  // the framebuffer, 320 x 240
    std::vector<u32> shown;  // the display read out (4:3 runs) or the wide surface (native-wide)
    int shown_w = 0;
};

struct SceneRun {
    int mode = 0;
    bool tagging = true;  // mode 1: the tagged sprite is tagged (and the GTE game rule is on)
    int vblanks = 0;
    std::map<u32, Capture> frames;
} g_run;
std::jmp_buf g_stop;

bool is_checked(u32 f) {
    for (u32 g : SCENE_FRAMES)
        if (g == f) return true;
    for (int i = 0; i < 2; ++i)
        if (DEPTH24_FRAMES[i] == f || MENU_FRAMES[i] == f) return true;
    return false;
}

u32 ram_word(u32 addr) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFCu), 4);
    return v;
}

void capture(u32 frame) {
    const GuestMailbox *mb = guest_mailbox();
    Capture c;
    c.fb = mb->values[1];
    for (int k = 0; k < 4; ++k) c.sxy[k] = mb->values[2 + k];
    c.native43 = gpu_ws_present_native_43();
    c.vram.resize((size_t)W * H);
    for (int y = 0; y < H; ++y)
        std::memcpy(&c.vram[(size_t)y * W], gpu_get_vram() + (size_t)y * GPU_VRAM_WIDTH + c.fb, W * 2);
    if (g_run.mode == 2) {
        c.shown.resize((size_t)WIDE * H);
        // The readout answers the pixels it wrote: all of W + 2M columns a row.
        c.shown_w = gr_render_wide_display(c.shown.data(), WIDE * 4, c.fb, 0, H) / H;
    } else {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        c.shown.resize((size_t)W * H);
        gr_render_display_hires(c.shown.data(), W * 4, info.x, info.y, W, H);
        c.shown_w = W;
    }
    g_run.frames[frame] = std::move(c);
}

// At each vblank: the frame the guest drew last is captured (the frame stamp is
// still its own), the stamp moves on, and in mode 1 the tagged sprite's packet is
// tagged as the game's sprite routine would have it tagged.
void on_vblank() {
    const GuestMailbox *mb = guest_mailbox();
    const u32 drawn = mb->values[0];
    if (++g_run.vblanks > 1 && is_checked(drawn) && !g_run.frames.count(drawn)) capture(drawn);
    s_frame_count++;
    if (g_run.mode == 1 && g_run.tagging && mb->values[6] != 0) {
        CPUState cpu{};
        cpu.read_word = ram_word;
        cpu.gpr[4] = mb->values[6];
        psx_ws_sprite_tag(&cpu);
    }
    if (g_run.vblanks == RUN_FRAMES) std::longjmp(g_stop, 1);
}

void run_scene(int mode, bool scenes = true) {
    static const std::vector<u8> rom = read_binary_file(guest_program_path("ws_scene", "rom"));
    test_machine_reset(&rom);
    gr_set_scale(1);
    gpu_ws_reset_for_tests();
    s_frame_count = F0;
    g_run = SceneRun{};
    g_run.mode = mode;
    g_run.tagging = scenes;
    if (mode == 1) {
        gte_set_display_aspect(16, 9);
        gpu_ws_configure(16, 9, 0, 1, 1);  // the anchor word's address is known once the guest runs
    } else if (mode == 2) {
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_nw_hud_corners(1);
        gpu_ws_set_nw_backdrop(1);
    }
    if (mode != 0) gpu_ws_set_gte_game_mode(scenes ? 1 : 0);
    if (mode == 1) {
        // The guest reports its anchor word before it turns interrupts on: the
        // first vblank completes the configuration.
        gpu_set_vblank_callback([] {
            gpu_ws_configure(16, 9, guest_mailbox()->values[7], 1, 1);
            gpu_set_vblank_callback(on_vblank);
            on_vblank();
        });
    } else {
        gpu_set_vblank_callback(on_vblank);
    }
    static CPUState ctx;
    psx_cpu_state_init(&ctx);
    if (setjmp(g_stop) == 0) psx_dispatch(&ctx, PSX_RESET_VECTOR);
    gpu_set_vblank_callback(nullptr);
    gte_set_display_aspect(4, 3);
    gpu_ws_reset_for_tests();
}

// Runs of one colour along a row of a 320-wide picture: (start, length).
std::vector<std::pair<int, int>> runs(const std::vector<u16> &px, int y, u16 colour) {
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < W; ++x) {
        if (px[(size_t)y * W + (size_t)x] != colour) continue;
        if (!out.empty() && out.back().first + out.back().second == x) out.back().second++;
        else out.emplace_back(x, 1);
    }
    return out;
}

bool masked(int x, int y) {
    for (const Rect &r : MOVED)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
    return false;
}

i32 sx(u32 sxy) { return (i16)(sxy & 0xFFFF); }
i32 sy(u32 sxy) { return (i16)(sxy >> 16); }

class WidescreenScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!guest_execution_available()) return;
        for (int mode = 0; mode < 3; ++mode) {
            run_scene(mode);
            s_runs[mode] = g_run;
        }
        run_scene(1, false);
        s_runs[3] = g_run;
    }
    void SetUp() override {
        std::string why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << why;
        for (const SceneRun &r : s_runs) {
            ASSERT_EQ(r.vblanks, RUN_FRAMES);
        }
    }
    void TearDown() override {
        if (!HasFailure()) return;
        for (const auto &[f, ref] : s_runs[0].frames) {
            char name[64];
            std::snprintf(name, sizeof name, "ws_scene_f%02u_43.png", f);
            argb_write_png(name, W, H, ref.shown);
            for (int mode = 1; mode < 3; ++mode) {
                const auto it = s_runs[mode].frames.find(f);
                if (it == s_runs[mode].frames.end() || it->second.shown_w <= 0) continue;
                std::snprintf(name, sizeof name, "ws_scene_f%02u_%s.png", f, mode == 1 ? "stretch" : "wide");
                argb_write_png(name, mode == 1 ? W : WIDE, H, it->second.shown);
            }
        }
    }
    static const Capture &at(int mode, u32 f) {
        static const Capture none;
        const auto it = s_runs[mode].frames.find(f);
        EXPECT_NE(it, s_runs[mode].frames.end()) << "mode " << mode << " frame " << f << " not captured";
        return it == s_runs[mode].frames.end() ? none : it->second;
    }
    static SceneRun s_runs[4];
};
SceneRun WidescreenScene::s_runs[4];

TEST_F(WidescreenScene, FourByThreeReferenceIsTheScene) {
    for (u32 f : SCENE_FRAMES) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Capture &c = at(0, f);
        EXPECT_EQ(c.fb, f & 1 ? 320u : 0u) << "two framebuffers, one a frame";
        // 60 units at depth 500 with H 300: H / SZ from the GTE's divider is
        // 39,322 / 65,536 (0.6 rounded up), so the corners land 36.0006 pixels
        // from the centre (160, 120), floored: 123 and 196, 83 and 156.
        const i32 want_x[4] = {123, 196, 123, 196}, want_y[4] = {83, 83, 156, 156};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(sx(c.sxy[k]), want_x[k]) << k;
            EXPECT_EQ(sy(c.sxy[k]), want_y[k]) << k;
        }
        EXPECT_EQ(runs(c.vram, 120, RED), (std::vector<std::pair<int, int>>{{123, 73}})) << "right edge excluded";
        EXPECT_EQ(runs(c.vram, 27, GREEN), (std::vector<std::pair<int, int>>{{24, 16}, {280, 16}}));
        EXPECT_EQ(runs(c.vram, 47, GREEN), (std::vector<std::pair<int, int>>{{148, 32}}));
        EXPECT_EQ(runs(c.vram, 207, YELLOW), (std::vector<std::pair<int, int>>{{8, 40}, {272, 40}}));
        EXPECT_EQ(c.vram[50 * W + 5], TEAL);
        EXPECT_EQ(c.vram[150 * W + 5], BLUE);
    }
}

TEST_F(WidescreenScene, StretchCompressesProjectedXAndNarrowsSpritesAboutTheirAnchors) {
    for (u32 f : SCENE_FRAMES) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Capture &ref = at(0, f), &c = at(1, f);
        EXPECT_EQ(c.native43, 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(sx(c.sxy[k]) - 160, (sx(ref.sxy[k]) - 160) * 3 / 4, 1) << "corner " << k;
            EXPECT_EQ(sy(c.sxy[k]), sy(ref.sxy[k])) << "corner " << k;
        }
        const auto square = runs(c.vram, 120, RED);
        ASSERT_EQ(square.size(), 1u);
        EXPECT_EQ(square[0].first, sx(c.sxy[0]));
        EXPECT_EQ(square[0].second, sx(c.sxy[1]) - sx(c.sxy[0]));
        // Outer thirds' sprites about the screen edges (x 24 -> 18, 280 -> 290),
        // the tagged one about its anchor 164 (148 -> 152), each 3/4 as wide.
        EXPECT_EQ(runs(c.vram, 27, GREEN), (std::vector<std::pair<int, int>>{{18, 12}, {290, 12}}));
        EXPECT_EQ(runs(c.vram, 47, GREEN), (std::vector<std::pair<int, int>>{{152, 24}}));
        EXPECT_EQ(runs(c.vram, 207, YELLOW), runs(ref.vram, 207, YELLOW)) << "untextured HUD is left alone";
    }
}

TEST_F(WidescreenScene, NativeWideDrawsTheMarginsMovesTheOuterHudAndKeepsTheCentre) {
    for (u32 f : SCENE_FRAMES) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Capture &ref = at(0, f), &c = at(2, f);
        EXPECT_EQ(c.native43, 0);
        ASSERT_EQ(c.shown_w, WIDE) << "the wide surface is W + 2M";
        auto px = [&](int x, int y) { return c.shown[(size_t)y * WIDE + (size_t)x]; };
        const u32 blue = color_lut_argb555(BLUE), teal = color_lut_argb555(TEAL);
        const u32 yellow = color_lut_argb555(YELLOW), green = color_lut_argb555(GREEN);
        for (int x : {0, M - 1, M + W, WIDE - 1}) {
            EXPECT_EQ(px(x, 50), teal) << "the backdrop quad reaches the margin, column " << x;
            EXPECT_EQ(px(x, 150), blue) << "the fill reaches the margin, column " << x;
        }
        // Outer thirds out by M (HUD 8 -> -45, 272 -> 325; sprites 24 -> -29,
        // 280 -> 333), the middle third's HUD rectangle where it was.
        // Surface column = screen X + M.
        EXPECT_EQ(px(8, 207), yellow);
        EXPECT_EQ(px(8 + 39, 207), yellow);
        EXPECT_NE(px(8 + 40, 207), yellow);
        EXPECT_EQ(px(378, 207), yellow);
        EXPECT_EQ(px(378 + 39, 207), yellow);
        EXPECT_NE(px(377, 207), yellow);
        EXPECT_EQ(px(140 + M, 217), yellow);
        EXPECT_EQ(px(24, 27), green);
        EXPECT_EQ(px(386 + 15, 27), green);
        int differ = 0;
        std::string first;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (masked(x, y) || px(x + M, y) == ref.shown[(size_t)y * W + (size_t)x]) continue;
                if (differ++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        EXPECT_EQ(differ, 0) << "the centre differs from the 4:3 frame, first at " << first;
    }
}

TEST_F(WidescreenScene, TwentyFourBitAndNonSceneFramesShowFourByThree) {
    for (const u32 *set : {DEPTH24_FRAMES, MENU_FRAMES})
        for (int i = 0; i < 2; ++i) {
            const u32 f = set[i];
            SCOPED_TRACE("frame " + std::to_string(f));
            const Capture &ref = at(0, f);
            for (int mode = 1; mode < 3; ++mode) {
                const Capture &c = at(mode, f);
                EXPECT_EQ(c.native43, 1) << "mode " << mode;
                EXPECT_TRUE(c.vram == ref.vram) << "mode " << mode << ": the frame is the 4:3 one";
                if (set != DEPTH24_FRAMES) continue;
                for (int k = 0; k < 4; ++k) EXPECT_EQ(c.sxy[k], ref.sxy[k]) << "mode " << mode << ": unscaled";
            }
        }
}

TEST_F(WidescreenScene, WithoutASceneTheGteProjectsUnscaledEveryFrame) {
    for (const auto &[f, ref] : s_runs[0].frames) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Capture &c = at(3, f);
        EXPECT_EQ(c.native43, 1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c.sxy[k], ref.sxy[k]) << "corner " << k;
        EXPECT_TRUE(c.vram == ref.vram) << "the frame is the 4:3 one";
    }
}

}  // namespace
