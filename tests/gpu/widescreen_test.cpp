// Widescreen layer: ratio and margin by aspect and width, the per-frame
// engagement decision (scene, overhang and movie rules), the hooks and their
// margin, site tables and automatic cull recognition, tag probing and ageing,
// the census, the backdrop ring, the draw-time transforms and the background
// layer's reveal and validation.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/widescreen.h"
#include "support/gpu_stream.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"
#include "gpu/color_lut.h"

namespace {

constexpr u32 GP1_MODE_320 = 0x08000001u;
constexpr u32 F0 = 5000;  // a frame stamp well away from the start-up stamps

// Builds a GP1(08h) display-mode word: bits 0-1 pick the width, bit 4 selects 24-bit colour, and
// bit 6 selects 368 pixels. gp1_mode(320, 1) gives 0x08000011. A width that is not listed falls
// into the default and becomes 368.
u32 gp1_mode(int width, int depth24 = 0) {
    u32 bits = 0;
    switch (width) {
    case 256: bits = 0; break;
    case 320: bits = 1; break;
    case 512: bits = 2; break;
    case 640: bits = 3; break;
    default: bits = 0x40; break;  // 368
    }
    return 0x08000000u | bits | (depth24 ? 0x10u : 0u);
}

// A context whose word reads come from a fixed value (the anchor).
u32 s_anchor_word = 0;
// The address is ignored, so a test needs no anchor word in guest RAM; a nonzero anchor address in
// gpu_ws_configure is enough to let tags through.
u32 read_anchor(u32) { return s_anchor_word; }

// Base fixture for the tests below. The layer, the software renderer and the frame stamp are
// process-wide state, so they are reset before and after each test; otherwise a stamp or a margin
// from one test would decide engagement in the next.
class Widescreen : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        test_machine_reset();
        sw_renderer_set_scale(1);  // the wide-surface readouts below are one pixel per column
        gpu_init();
        gpu_ws_reset_for_tests();
        s_frame_count = F0;
        gp1(GP1_MODE_320);
        cpu.read_word = read_anchor;
        s_anchor_word = 0;
    }
    void TearDown() override {
        gpu_ws_reset_for_tests();
        // Takes back the wide surface, so that a 426-column one set up by an engaged test does not
        // carry over to the next.
        sw_wide_configure(0, 0);
        s_frame_count = 0;
    }
    // Tags the packet at addr in the current frame with anchor value v.
    void tag(u32 addr, i32 v = 160) {
        // The anchor is a signed halfword, so a negative value is handed over as its low 16 bits:
        // -1 becomes 0x0000FFFF.
        s_anchor_word = (u32)v & 0xFFFF;
        // Register 4 is $a0, the first argument of a guest call; the tagging hook takes the packet
        // address from there.
        cpu.gpr[4] = addr;
        psx_ws_sprite_tag(&cpu);
    }
    // Makes addr the current command (a flat triangle).
    void current(u32 src, u32 op = 0x20) {
        // Static storage keeps the pointer given to the layer valid after this helper returns. A
        // second call overwrites the same words.
        static u32 words[16];
        words[0] = op << 24;
        // All vertices sit at (100, 100), well inside a 320-pixel screen, so making a command
        // current never adds to the overhang count.
        for (int i = 1; i < 16; ++i) words[i] = gp_xy(100, 100);
        ws_note_gp0_command(words, src);
    }
    // Native-wide, engaged in every frame.
    void native_wide(int num = 16, int den = 9) {
        // With full 2D on, a frame counts as a scene without projections, tags or overhang; of the
        // engagement rules only the movie test can still force 4:3.
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(num, den, 0, 0, 2);
    }
};

// ---- ratio and margin ----------------------------------------------------------------

TEST_F(Widescreen, StretchRatioByAspect) {
    // The ratio is 4 * den / (3 * num) in lowest terms: 16:9 gives 36/48 = 3/4, and 21:9 gives
    // 36/63 = 4/7. A term not above 0 is replaced on its own, the numerator by 4 and the
    // denominator by 3, so -16:9 is taken as 4:9 and gives 36/12 = 3/1.
    struct Row {
        int num, den, xnum, xden;
    } rows[] = {{16, 9, 3, 4}, {16, 10, 5, 6}, {21, 9, 4, 7}, {4, 3, 1, 1}, {0, 0, 1, 1}, {-16, 9, 3, 1}};
    for (const Row &r : rows) {
        gpu_ws_configure(r.num, r.den, 0, 0, 1);
        WsDebugInfo d{};
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.xnum, r.xnum) << r.num << ":" << r.den;
        EXPECT_EQ(d.xden, r.xden) << r.num << ":" << r.den;
        // The same aspect in mode 2, which shows more columns instead of compressing X, so the
        // projection must stay unscaled.
        gpu_ws_configure(r.num, r.den, 0, 0, 2);
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.xnum, d.xden) << "native-wide keeps the GTE ratio at 1/1";
    }
}

// At 16:9 the wide picture is 4/3 of the width, so each margin is a sixth of it, rounded to
// nearest: 256 / 6 = 42.67 gives 43, 320 / 6 = 53.33 gives 53, and 640 / 6 = 106.67 gives 107.
TEST_F(Widescreen, MarginByWidthAt16By9) {
    struct Row {
        int width, margin;
    } rows[] = {{256, 43}, {320, 53}, {368, 61}, {512, 85}, {640, 107}};
    native_wide();
    for (const Row &r : rows) {
        // The frame stamp stays the same through the loop: the margin follows a change of display
        // width at once, within the frame.
        gp1(gp1_mode(r.width));
        EXPECT_EQ(ws_nw_offset(), r.margin) << r.width;
        EXPECT_EQ(ws_nw_extra(), 2 * r.margin) << r.width;
        EXPECT_EQ(psx_ws_x_margin(), r.margin) << r.width;
    }
}

TEST_F(Widescreen, FourByThreeAndUnboundedAspectsKeepTheMarginSane) {
    native_wide(4, 3);
    EXPECT_EQ(ws_nw_offset(), 0);
    native_wide(0, -5);
    EXPECT_EQ(ws_nw_offset(), 0) << "terms not above 0 fall back to 4:3";
    // Three times INT_MAX no longer fits in 32 bits, so a margin worked out in plain int could
    // turn negative. The checks fix bounds, not an exact value.
    native_wide(INT_MAX, 1);
    const i32 m = ws_nw_offset();
    EXPECT_GT(m, 0) << "no overflow into a negative margin";
    EXPECT_LE(m, 1024);
    gpu_ws_configure(INT_MAX, 1, 0, 0, 1);
    EXPECT_GE(psx_ws_x_margin(), 0);
}

// ---- engagement ----------------------------------------------------------------------

TEST_F(Widescreen, ModeZeroNeverPresents43AndNeverEngages) {
    // With the layer off there is nothing to fall back from, so the answer is 0 although no frame
    // here is a scene.
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(Widescreen, GteGameModeStampsAtThreeVerticesAndHolds45Frames) {
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The vertices add up within one frame, and asking for the decision between the second and
    // third does not disturb the count.
    psx_ws_note_gte_project(1);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "two vertices do not make a scene";
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The stamp is F0, the frame of the third vertex, and the limit is inclusive: a difference of
    // 45 still holds the scene, 46 drops it.
    struct Row {
        u32 later;
        int native_43;
    } rows[] = {{1, 0}, {45, 0}, {46, 1}};
    for (const Row &r : rows) {
        s_frame_count = F0 + r.later;
        EXPECT_EQ(gpu_ws_present_native_43(), r.native_43) << "F - stamp = " << r.later;
    }
}

TEST_F(Widescreen, GteGameModeOffNeedsATagAndASustainedOverhang) {
    // An anchor address is given because tags are ignored without one. The projection rule stays
    // off, so the scene must come from tags and overhang together.
    gpu_ws_configure(16, 9, 0x80010000u, 0, 2);
    // An overhanging flat triangle (least X -25): four in each of two frames.
    const u32 tri[4] = {0x20000000u, gp_xy(-25, 0), gp_xy(10, 0), gp_xy(10, 10)};
    // Moves the frame stamp to f and leaves it there, then sends four overhanging polygons, the
    // number that completes a frame's count. The source 0xFFFFFFFF matches no packet, so they are
    // untagged.
    auto overhang_frame = [&](u32 f) {
        s_frame_count = f;
        for (int i = 0; i < 4; ++i) ws_note_gp0_command(tri, 0xFFFFFFFFu);
    };
    tag(0x80020000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a tag alone is not a scene";
    // One frame of overhang is not enough. Frame F0 reaches 4, and the fourth polygon of F0 + 1
    // finds that earlier count and sets the sustained stamp.
    overhang_frame(F0);
    overhang_frame(F0 + 1);
    // Tagged again so that the tag's age counts from F0 + 1: at F0 + 3 it is 2 frames old, at F0 +
    // 4 it is 3.
    tag(0x80020000);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    WsDebugInfo d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.sust_ovh_stamp, F0 + 1);
    EXPECT_EQ(d.ovh_prev, 4u);
    s_frame_count = F0 + 3;
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "a tag 2 frames old still counts";
    s_frame_count = F0 + 4;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(Widescreen, OverhangBoundsAreExclusiveAndTheFourthPolygonStamps) {
    // The tolerance is 24 pixels on either side of a 320-pixel screen. X from -24 to 344 is not an
    // overhang; -25 or 345 is.
    struct Row {
        int lo, hi;
        bool overhangs;
    } rows[] = {{-24, 100, false}, {-25, 100, true}, {0, 320 + 24, false}, {0, 320 + 25, true}};
    for (const Row &r : rows) {
        // Each row starts clean, since a sustained stamp left by an overhanging row would make the
        // following row look like one too.
        gpu_ws_reset_for_tests();
        gpu_ws_configure(16, 9, 0, 0, 2);
        const u32 quad[5] = {0x28000000u, gp_xy(r.lo, 0), gp_xy(r.hi, 0), gp_xy(r.lo, 50), gp_xy(r.hi, 50)};
        for (u32 f = F0; f < F0 + 2; ++f) {
            s_frame_count = f;
            for (int i = 0; i < 4; ++i) ws_note_gp0_command(quad, 0xFFFFFFFFu);
        }
        WsDebugInfo d{};
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.sust_ovh_stamp == F0 + 1, r.overhangs) << r.lo << ".." << r.hi;
    }
    // Three in a frame do not stamp; the first of a new frame restarts at 1.
    gpu_ws_reset_for_tests();
    gpu_ws_configure(16, 9, 0, 0, 2);
    // If the count ran on over frames, the fourth triangle, the first of F0 + 1, would complete
    // it. Restarting each frame keeps it at 3.
    const u32 tri[4] = {0x20000000u, gp_xy(-100, 0), gp_xy(0, 0), gp_xy(0, 10)};
    for (u32 f = F0; f < F0 + 3; ++f) {
        s_frame_count = f;
        for (int i = 0; i < 3; ++i) ws_note_gp0_command(tri, 0xFFFFFFFFu);
    }
    WsDebugInfo d{};
    gpu_ws_get_debug(&d);
    // -1000 is the start-up stamp, which means no sustained overhang was seen. Seen from frame F0
    // it is 6000 frames old, far beyond any age limit tested here.
    EXPECT_EQ(d.sust_ovh_stamp, (u32)-1000);
    // This is the count of F0 + 1, the last complete frame, not of the frame in progress.
    EXPECT_EQ(d.ovh_prev, 3u);
}

TEST_F(Widescreen, MovieFramesShow43EvenWhenEveryFrameIsAScene) {
    native_wide();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The display switches to 24-bit after the decision for F0 was already asked for, so the
    // change can show only from the next frame stamp on.
    gp1(gp1_mode(320, 1));
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the movie test is taken once per frame";
    s_frame_count = F0 + 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "24-bit display";
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(ws_nw_offset(), 0);
    // A guard widens the hook margin even at 4:3, where it alone would give 8; a movie frame must
    // suppress it as well.
    gpu_ws_set_cull_guard_pixels(8);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "presenting 4:3: no hook margin, guard or not";
}

// The two margins are separate: ws_nw_offset moves drawing on the wide surface and belongs to mode
// 2, while psx_ws_x_margin relaxes the guest's culling and serves both modes.
TEST_F(Widescreen, ModeOneAnswersTheSceneRulesButNeverEngagesNativeWide) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "the stretch margin";
    // Unlike the movie test, the scene switch takes effect within the same frame, and the hook
    // margin drops to 0 with it.
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

// ---- hooks ---------------------------------------------------------------------------

TEST_F(Widescreen, WithAZeroMarginEveryHookAnswersThePlainInstruction) {
    native_wide();
    // The layer stays engaged at 16:9 and only the margin is forced to 0, so the hooks are checked
    // on their widescreen path, not on the path taken with the layer off.
    gpu_ws_set_margin_override(0);
    const i32 xs[] = {-1000, -1, 0, 1, 319, 320, 321, 1000};
    for (i32 x : xs) {
        EXPECT_EQ(psx_ws_cull_bltz(x), x < 0) << x;
        EXPECT_EQ(psx_ws_cull_slti(x, 320), x < 320) << x;
        // SLTIU compares unsigned after sign extension: -1 becomes 0xFFFFFFFF and is not below
        // 320. The vxrange hook instead keeps the low 16 bits, so its -1 is 65535, which also
        // fails.
        EXPECT_EQ(psx_ws_cull_sltiu(x, 320), (u32)(i32)(i16)(x & 0xFFFF) < 320u) << x;
        EXPECT_EQ(psx_ws_cull_vxrange((u32)x, 320), ((u32)x & 0xFFFF) < 320u) << x;
    }
    // At 16:9 the depth bound would otherwise grow to 1333; the zero margin switches that scaling
    // off too.
    EXPECT_EQ(psx_ws_depth_bound(1000), 1000);
    EXPECT_EQ(psx_ws_player_x_bound(0x01000000), 0x01000000);
}

TEST_F(Widescreen, HookMarginSources) {
    // An override of -1 means none; any other value replaces margin and guard together, so the
    // last row gives 17 and not 61. The guard is added in native-wide only, 53 + 8 = 61. Stretch
    // margins are half the extra width: at 16:10, 320 * 6 / 5 = 384, and (384 - 320) / 2 = 32.
    struct Row {
        const char *what;
        int num, den, mode, guard, override_px;
        i32 margin;
    } rows[] = {
        {"native-wide 16:9", 16, 9, 2, 0, -1, 53},
        {"native-wide 16:9 guard 8", 16, 9, 2, 8, -1, 61},
        {"native-wide 4:3 guard 8", 4, 3, 2, 8, -1, 8},
        {"stretch 16:9", 16, 9, 1, 0, -1, 53},
        {"stretch 16:10", 16, 10, 1, 0, -1, 32},
        {"stretch 21:9", 21, 9, 1, 0, -1, 120},
        {"stretch, guard ignored", 16, 9, 1, 50, -1, 53},
        {"override", 16, 9, 2, 8, 17, 17},
    };
    gpu_ws_set_full_2d(1);
    for (const Row &r : rows) {
        gpu_ws_set_cull_guard_pixels(r.guard);
        gpu_ws_set_margin_override(r.override_px);
        gpu_ws_configure(r.num, r.den, 0, 0, r.mode);
        EXPECT_EQ(psx_ws_x_margin(), r.margin) << r.what;
    }
}

TEST_F(Widescreen, HookArithmetic) {
    native_wide();  // M_h 53
    // The left bound moves out to -53 and the right one to 320 + 53 = 373. The unsigned forms test
    // both edges at once: x + 53 < 426, so 372 gives 425 and passes, while 373 gives 426 and
    // fails.
    EXPECT_EQ(psx_ws_cull_bltz(-53), 0);
    EXPECT_EQ(psx_ws_cull_bltz(-54), 1);
    EXPECT_EQ(psx_ws_cull_slti(372, 320), 1);
    EXPECT_EQ(psx_ws_cull_slti(373, 320), 0);
    EXPECT_EQ(psx_ws_cull_sltiu(0xFFFF, 320), 1) << "-1 + 53 < 320 + 106";
    EXPECT_EQ(psx_ws_cull_sltiu(372, 320), 1);
    EXPECT_EQ(psx_ws_cull_sltiu(373, 320), 0);
    EXPECT_EQ(psx_ws_cull_sltiu(0xFFCA, 320), 0) << "-54 + 53 wraps above the bound";
    EXPECT_EQ(psx_ws_cull_vxrange(0xFFCB, 320), 1) << "-53 + 53 = 0";
    EXPECT_EQ(psx_ws_cull_vxrange(372, 320), 1);
    EXPECT_EQ(psx_ws_cull_vxrange(373, 320), 0);
    // Depth: 3 * 16 * b / 36, half away from zero.
    struct Row {
        i32 b, out;
    } rows[] = {{1000, 1333}, {3, 4}, {-3, -4}, {-1000, -1333}, {0, 0}};
    for (const Row &r : rows) EXPECT_EQ(psx_ws_depth_bound(r.b), r.out) << r.b;
    // The bound grows in proportion to the visible width: 320 * (320 + 2 * 53) / 320 = 426, with
    // the sign kept.
    EXPECT_EQ(psx_ws_player_x_bound(320), 426);
    EXPECT_EQ(psx_ws_player_x_bound(-320), -426);
    native_wide(4, 3);
    gpu_ws_set_cull_guard_pixels(8);
    // Here the margin is the guard alone, so the factor is 336 / 320 and the result is 336 << 16.
    // The product, about 7.0e9, needs 64 bits before the division.
    EXPECT_EQ(psx_ws_player_x_bound(320 << 16), (i32)((i64)(320 << 16) * 336 / 320));
}

TEST_F(Widescreen, BackdropXScalesAboutTheCentreUnderStretch) {
    EXPECT_EQ(psx_ws_backdrop_x(0x1FFFF), -1) << "ratio 1/1: the low half, sign-extended";
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The result is 160 + (x - 160) * 3 / 4, with the scaled distance rounded half away from zero:
    // 162 is 2 off, 1.5 rounds to 2, and it stays at 162; 158 mirrors it.
    struct Row {
        i32 x, out;
    } rows[] = {{0, 40}, {160, 160}, {320, 280}, {-40, 10}, {161, 161}, {162, 162}, {158, 158}};
    for (const Row &r : rows) EXPECT_EQ(psx_ws_backdrop_x(r.x), r.out) << r.x;
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(psx_ws_backdrop_x(0), 0) << "presenting 4:3";
}

TEST_F(Widescreen, BackdropValueAndItsRing) {
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 3), 100) << "automatic backdrop hooks off";
    native_wide();
    gpu_ws_set_auto_hooks(0, 1);
    // A margin of -1 opens the bound completely, to 0x7FFF for an upper bound and 0 for a lower
    // one. Otherwise an upper bound gains the margin and a lower one loses it: 100 becomes 116 or
    // 84.
    struct Row {
        i32 margin, value, upper, out;
    } rows[] = {{-1, 100, 1, 0x7FFF}, {-1, 100, 0, 0}, {0, 100, 1, 100}, {16, 100, 1, 116}, {16, 100, 0, 84}};
    for (const Row &r : rows) {
        // The hook reads its margin from this global, so it has to be set before each call.
        g_ws_bd_margin = r.margin;
        EXPECT_EQ(psx_ws_backdrop_value(r.value, r.upper, -3), r.out) << r.margin << " " << r.upper;
    }
    char buf[4096];
    const i32 n = psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_EQ(n, (i32)std::string(buf).size());
    const std::string s(buf);
    // Five entries, one for each table row: the call made while the hooks were off left none. The
    // oldest comes first, here the row that turned 100 into 32767.
    EXPECT_EQ(s.rfind("\"seq\":5,\"n\":5,\"ents\":[{\"f\":5000,\"pc\":\"00000000\",\"k\":2,\"wc\":3,\"o\":100,\"fin\":32767,"
                      "\"ext\":0,\"cam\":0,\"cnt\":0,\"base\":\"00000000\",\"dl\":\"00000000\"},",
                      0),
              0u)
        << s;
    EXPECT_EQ(s.back(), ']');
    // The interpreter's own entries are not doubled.
    g_ws_bd_from_interp = 1;
    // The flag covers a single call: this one adds nothing, so the sequence stays at 5, and it
    // clears the flag on the way.
    psx_ws_backdrop_value(1, 1, 1);
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("\"seq\":5,", 0), 0u);
    // A small buffer stays terminated and bounded.
    char small[64];
    // The answer is the length really written, without the terminator, not the length a full dump
    // would need as snprintf would report.
    const i32 m = psx_ws_backdrop_ring_json(small, sizeof small);
    EXPECT_LT(m, (i32)sizeof small);
    EXPECT_EQ((size_t)m, std::string(small).size());
}

// ---- site tables and automatic detection -----------------------------------------------

TEST_F(Widescreen, SiteTablesClampMaskAndMatchWholeWords) {
    std::vector<u32> pcs;
    for (u32 i = 0; i < 70; ++i) pcs.push_back(0x80010000u + 4 * i);
    gpu_ws_set_explicit_cull_sites(pcs.data(), 70, pcs.data(), -1);
    // Entry 63 is the last one kept. The query leaves out the segment bits of 0x80010000, so a
    // site matches through whichever mirror the code runs.
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x00010000u + 4 * 63), 1) << "compared physically";
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x80010000u + 4 * 64), 0) << "cut to 64";
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80010000u), 0) << "a negative count empties";
    std::vector<u32> sites(17);
    for (u32 i = 0; i < 17; ++i) sites[i] = 0xA0020000u + 4 * i;
    // The answer is the count passed in, although only 16 sites are stored; a caller cannot learn
    // from it that the list was cut.
    EXPECT_EQ(psx_ws_set_backdrop_sites(sites.data(), 17), 17);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80020000u + 4 * 15), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80020000u + 4 * 16), 0) << "the 17th is dropped";
    psx_ws_set_backdrop_sites(nullptr, 5);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80020000u), 0);
    // The site carries its expected instruction as well, LUI $t0 with 0x140 (320 in the upper
    // half). Other code loaded at the same address then does not match.
    const u32 bpc[] = {0x80030000u}, bword[] = {0x3C080140u};
    gpu_ws_set_signed_x_bound_sites(bpc, bword, 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80030000u, 0x3C080140u), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80030000u, 0x3C080141u), 0) << "a changed instruction";
    const i32 w[] = {256, 257}, h[] = {240};
    // The null height array with a count of 1 leaves the heights as they are. This differs from
    // the site tables, where a null list empties the table.
    gpu_ws_set_cull_imms(w, 2, nullptr, 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(256), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0) << "replaced";
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(257), 1) << "a null array leaves the table";
}

// Each mask has one bit per instruction code, so the interpreter can reject most instructions
// before any table lookup. Bits 10 and 11 stand for SLTI and SLTIU, and bit 1 for the opcode group
// that holds BLTZ. The masks must be rebuilt at every configuration change, or a site would be
// missed or a removed one still tested.
TEST_F(Widescreen, InterpreterFilterFollowsTheConfiguration) {
    EXPECT_EQ(g_ws_site_ops, 0u) << "nothing configured: the interpreter tests nothing";
    const u32 pc[] = {0x80040010u};
    gpu_ws_set_depth_cull_sites(pc, 1);
    EXPECT_EQ(g_ws_site_ops, (1ull << 10) | (1ull << 11));
    EXPECT_EQ(ws_site_pc_maybe(0x00040010u), 1);
    gpu_ws_set_depth_cull_sites(pc, 0);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(g_ws_site_ops, (1ull << 1) | (1ull << 10) | (1ull << 11));
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(g_ws_site_functs, (1ull << 33) | (1ull << 37)) << "ADDU and OR";
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(g_ws_site_ops, 0u);
    EXPECT_EQ(g_ws_site_functs, 0u);
}

// These helpers assemble MIPS instruction words, so that the tables below read as guest code. The
// 0 words in those tables are NOPs.
constexpr u32 slti(u32 rt, u32 rs, u32 imm) { return 10u << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr u32 sltiu(u32 rt, u32 rs, u32 imm) { return 11u << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr u32 bltz(u32 rs) { return 1u << 26 | rs << 21 | 5; }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x23; }

TEST_F(Widescreen, ScreenCullRecognition) {
    // A function qualifies when it compares against a known width and a known height, in either
    // order and with SLTI or SLTIU. Two width tests do not make up for a missing height, and an
    // ORI with 320 is not a comparison.
    struct Row {
        const char *what;
        std::vector<u32> words;
        i32 has;
    } rows[] = {
        {"width and height", {slti(2, 4, 320), 0, sltiu(2, 5, 241)}, 1},
        {"height first", {sltiu(2, 5, 224), slti(2, 4, 321)}, 1},
        {"width only", {slti(2, 4, 320), slti(2, 4, 321)}, 0},
        {"height only", {slti(2, 4, 224)}, 0},
        {"other opcode", {0x34020000u | 320, slti(2, 4, 224)}, 0},
        {"empty", {}, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(psx_ws_func_has_screen_cull(r.words.data(), (i32)r.words.size()), r.has) << r.what;
    // An immediate in both tables counts as a width test only.
    const i32 w[] = {224};
    // 224 is already a height, as the first table shows. Counted as both, this single instruction
    // would pass for a whole screen test.
    gpu_ws_set_cull_imms(w, 1, nullptr, 0);
    const u32 both[] = {slti(2, 4, 224)};
    EXPECT_EQ(psx_ws_func_has_screen_cull(both, 1), 0);
}

TEST_F(Widescreen, LeftEdgeTestRecognition) {
    // Two shapes count as a left-edge test. In one, a width test follows the BLTZ. In the other,
    // the BLTZ tests a sum a + b, and a SUBU of the same a and b feeds the width test: right edge
    // below 0, left edge below the width. One NOP between SUBU and test is accepted, two are not.
    // The index names the BLTZ, and one equal to the length answers 0.
    struct Row {
        const char *what;
        std::vector<u32> words;
        i32 i, edge;
    } rows[] = {
        {"BLTZ then a width test", {bltz(4), slti(2, 4, 320)}, 0, 1},
        {"BLTZ then another test", {bltz(4), slti(2, 4, 100)}, 0, 0},
        {"not BLTZ", {bltz(4) | 1u << 16, slti(2, 4, 320)}, 0, 0},
        {"ADDU, BLTZ, SUBU, width test", {addu(4, 5, 6), bltz(4), 0, subu(7, 5, 6), 0, slti(2, 7, 320)}, 1, 1},
        {"SUBU of other registers", {addu(4, 5, 6), bltz(4), subu(7, 6, 5), slti(2, 7, 320)}, 1, 0},
        {"ADDU into another register", {addu(3, 5, 6), bltz(4), subu(7, 5, 6), slti(2, 7, 320)}, 1, 0},
        {"width test too far after SUBU", {addu(4, 5, 6), bltz(4), subu(7, 5, 6), 0, 0, slti(2, 7, 320)}, 1, 0},
        {"index out of range", {bltz(4), slti(2, 4, 320)}, 2, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(psx_ws_cull_bltz_at(r.words.data(), (i32)r.words.size(), r.i), r.edge) << r.what;
}

// ---- tags ----------------------------------------------------------------------------

TEST_F(Widescreen, TagsAreFoundAtTheirPacketOrTheWordBeforeAndAgeOut) {
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    gpu_ws_set_full_2d(1);
    tag(0x80012344u, 123);
    // A linked-list packet begins with a header word and its first command follows 4 bytes later,
    // so a tag on 0x80012344 also answers for 0x80012348, but not for 0x8001234C. A tag holds for
    // the frame it was made in and the two after it.
    struct Row {
        u32 src, later;
        bool tagged;
    } rows[] = {{0x80012344u, 0, true}, {0x80012348u, 0, true}, {0x8001234Cu, 0, false},
                {0x80012344u, 2, true},  {0x80012344u, 3, false}, {0xFFFFFFFFu, 0, false}};
    for (const Row &r : rows) {
        s_frame_count = F0 + r.later;
        current(r.src);
        i32 a = 0;
        EXPECT_EQ(ws_tagged_anchor(&a), r.tagged ? 1 : 0) << std::hex << r.src << " +" << r.later;
        if (r.tagged) {
            EXPECT_EQ(a, 123);
        }
    }
    // Back in the frame of the tag, where it is fresh again, so that the mode alone explains the
    // missing match.
    s_frame_count = F0;
    gpu_ws_configure(16, 9, 0x80010000u, 0, 0);
    current(0x80012344u);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "nothing is tagged in mode 0";
}

TEST_F(Widescreen, TagProbing) {
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    gpu_ws_set_full_2d(1);
    // The table has 4096 slots indexed by word address, so packets 0x4000 bytes apart share a home
    // slot: 0x80005000 >> 2 also ends in 0x400. A packet is looked for in eight slots starting
    // there.
    const u32 home = 0x80001000u;  // slot (0x1000 >> 2) & 0xFFF = 0x400
    // Eight packets whose home is the same slot fill its probe sequence.
    for (u32 i = 0; i < 8; ++i) tag(home + i * 0x4000u, (i32)i);
    for (u32 i = 0; i < 8; ++i) {
        current(home + i * 0x4000u);
        i32 a = -1;
        EXPECT_EQ(ws_tagged_anchor(&a), 1) << i;
        EXPECT_EQ(a, (i32)i);
    }
    tag(home + 3 * 0x4000u, 33);  // the same packet again reuses its slot
    current(home + 3 * 0x4000u);
    i32 a = -1;
    ws_tagged_anchor(&a);
    EXPECT_EQ(a, 33);
    current(home);
    EXPECT_EQ(ws_tagged_anchor(&a), 1) << "still there";
    // A ninth with every slot fresh overwrites the home slot.
    tag(home + 8 * 0x4000u, 88);
    current(home);
    EXPECT_EQ(ws_tagged_anchor(&a), 0) << "the home slot's packet was replaced";
    current(home + 8 * 0x4000u);
    EXPECT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, 88);
    // Three frames later the entries are stale: the last stale of slots 1-7 is taken.
    s_frame_count = F0 + 3;
    tag(home + 9 * 0x4000u, 99);
    current(home + 7 * 0x4000u);
    s_frame_count = F0 + 3;
    EXPECT_EQ(ws_tagged_anchor(&a), 0);
    current(home + 9 * 0x4000u);
    EXPECT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, 99);
}

TEST_F(Widescreen, SpriteTagNeedsAModeAndAnAnchorAddress) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    tag(0x80012344u);
    current(0x80012344u);
    EXPECT_EQ(ws_tagged_anchor(nullptr), 0) << "no anchor address";
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    // An address whose key is 0 cannot be told from an empty slot, so it never matches. The next
    // check asks for 0x80000004, whose word before is that same address.
    tag(0x80000000u);  // key 0
    current(0x80000000u);
    EXPECT_EQ(ws_tagged_anchor(nullptr), 0);
    current(0x80000004u);
    EXPECT_EQ(ws_tagged_anchor(nullptr), 0) << "an empty slot is never a match";
}

// ---- census --------------------------------------------------------------------------

TEST_F(Widescreen, CensusStartsOffAndDumpsOnlyRecordedFrames) {
    ScopedWorkDir dir;
    const std::string path = "ws_census.csv";
    current(0x80012000u, 0x20);
    EXPECT_EQ(gpu_ws_census_seq(), 0u) << "off at start";
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file before a record";
    EXPECT_EQ(gpu_ws_census_set(5), 1);
    memory_get_scratchpad_ptr()[0x176] = 0xFE;  // camera X -2
    memory_get_scratchpad_ptr()[0x177] = 0xFF;
    // The row takes x and y from the first vertex, (-5, 7), but xmin and xmax from all four, -9
    // and 30.
    const u32 quad[5] = {0x28000000u, gp_xy(-5, 7), gp_xy(30, 7), gp_xy(-9, 40), gp_xy(30, 40)};
    ws_note_gp0_command(quad, 0x80012000u);
    s_frame_count = F0 + 1;
    // A rectangle has a single vertex, so xmin and xmax are both 12; its width of 16 does not
    // enter.
    const u32 rect[3] = {0x60000000u, gp_xy(12, 3), 0x00100010u};
    ws_note_gp0_command(rect, 0xFFFFFFFFu);
    const u32 env[2] = {0xE1000000u, 0};
    ws_note_gp0_command(env, 0xFFFFFFFFu);
    EXPECT_EQ(gpu_ws_census_seq(), 2u) << "drawing commands only";
    EXPECT_EQ(gpu_ws_census_dump(F0 + 1, F0 + 1, path.c_str()), 1);
    // A dump replaces the file: the earlier one held frame 5001 alone, and now the first row is
    // frame 5000.
    EXPECT_EQ(gpu_ws_census_dump(F0, F0 + 1, path.c_str()), 2);
    std::ifstream in(path);
    std::string header, row1, row2;
    std::getline(in, header);
    std::getline(in, row1);
    std::getline(in, row2);
    EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_EQ(row1, "5000,0x80012000,-2,0,-5,7,-9,30,0,0x28,0");
    EXPECT_EQ(row2, "5001,0xFFFFFFFF,-2,0,12,3,12,12,0,0x60,0");
    EXPECT_EQ(gpu_ws_census_dump(0, 1, "no_dir/x.csv"), -1);
}

// ---- draw-time transforms -----------------------------------------------------------

TEST_F(Widescreen, HudShiftThirds) {
    native_wide();
    gpu_ws_set_nw_hud_corners(1);
    current(0x80012000u);
    // The middle of the element decides, against 320 / 3 = 106.67 and 213.33. At x 100 and width 8
    // the middle is 104, the left third; at 104 it is 108 and nothing moves. On the right, 214
    // moves out and 213 stays.
    struct Row {
        i32 x, w, shift;
    } rows[] = {{0, 16, -53}, {100, 8, -53}, {104, 8, 0}, {210, 8, 53}, {209, 8, 0}, {-53, 426, 0}};
    for (const Row &r : rows) EXPECT_EQ(ws_nw_hud_shift(r.x, r.w), r.shift) << r.x << " " << r.w;
    gpu_ws_set_nw_hud_corners(0);
    EXPECT_EQ(ws_nw_hud_shift(0, 16), 0) << "not eligible";
    // A packet address range makes elements eligible even while the corner rule is off.
    gpu_ws_set_nw_left_hud_packet_range(0x80012000u, 0x80012010u);
    EXPECT_EQ(ws_nw_hud_shift(0, 16), -53);
    EXPECT_EQ(ws_nw_hud_shift(300, 16), 53) << "the range follows the thirds rule too";
    current(0x80012010u);
    EXPECT_EQ(ws_nw_hud_shift(0, 16), 0) << "hi is exclusive";
}

TEST_F(Widescreen, BackdropStretchQuad) {
    native_wide();  // M 53
    // X is scaled about 160 by 426 / 320: 24 becomes 160 - 136 * 1.33125 = -21, and 320 becomes
    // 373. It is all or nothing: each vertex must lie within 24 pixels of a screen edge and the
    // quad must be at least 64 lines tall, or no vertex moves.
    struct Row {
        const char *what;
        i32 x[4], y[4];
        i32 out[4];
    } rows[] = {
        {"full screen", {0, 320, 0, 320}, {0, 0, 240, 240}, {-53, 373, -53, 373}},
        {"corners within 24", {24, 296, 0, 320}, {0, 0, 64, 64}, {-21, 341, -53, 373}},
        {"63 lines tall", {0, 320, 0, 320}, {0, 0, 63, 63}, {0, 320, 0, 320}},
        {"a vertex off the corners", {0, 320, 0, 160}, {0, 0, 240, 240}, {0, 320, 0, 160}},
        {"too narrow", {30, 320, 30, 320}, {0, 0, 240, 240}, {30, 320, 30, 320}},
    };
    for (const Row &r : rows) {
        i32 x[4] = {r.x[0], r.x[1], r.x[2], r.x[3]};
        ws_nw_backdrop_stretch_quad(x, r.y);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], r.out[i]) << r.what << " vertex " << i;
    }
}

TEST_F(Widescreen, AnchorAndHudSpriteScaling) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0x80010000u, 1, 1);  // 3/4, HUD sprites on
    EXPECT_EQ(ws_anchor_scale_x(0, 160), 40);
    EXPECT_EQ(ws_anchor_scale_x(320, 160), 280);
    EXPECT_EQ(ws_anchor_scale_x(161, 160), 161) << "half away from the anchor";
    current(0x80012000u);  // untagged
    // An untagged sprite scales about the edge or centre of the third it lies in: 0, 160 or 320.
    // At x 300 that gives 320 - 20 * 3 / 4 = 305. Widths scale by 3/4 but do not fall below 1.
    struct Row {
        i32 x, w, x2, w2;
    } rows[] = {{300, 16, 305, 12}, {0, 16, 0, 12}, {152, 16, 154, 12}, {100, 1, 75, 1}};
    for (const Row &r : rows) {
        i32 x = r.x, w = r.w;
        ws_sprite_scale(&x, &w);
        EXPECT_EQ(x, r.x2) << r.x;
        EXPECT_EQ(w, r.w2) << r.x;
    }
    // A tagged sprite uses the tag's anchor.
    tag(0x80012000u, 100);
    i32 x = 0, w = 16;
    ws_sprite_scale(&x, &w);
    EXPECT_EQ(x, 25);
    EXPECT_EQ(w, 12);
    // Fixed sizes: 1x1 keeps its width, moves.
    current(0x80014000u);
    // The distance is rounded, not the final position: 310 is 10 left of 320, 7.5 rounds to 8, and
    // the result is 312.
    struct Fixed {
        i32 x, n, x2, w2;
    } fixed[] = {{300, 16, 305, 12}, {300, 8, 305, 6}, {310, 1, 312, 1}};
    for (const Fixed &f : fixed) {
        i32 fx = f.x;
        EXPECT_EQ(ws_sprt_fixed_transform(&fx, f.n), f.w2) << f.n;
        EXPECT_EQ(fx, f.x2) << f.n;
    }
    gpu_ws_configure(16, 9, 0x80010000u, 0, 1);
    i32 fx = 300;
    // A return of 0 tells the caller to draw with the original size and position; it is not a
    // width.
    EXPECT_EQ(ws_sprt_fixed_transform(&fx, 16), 0) << "neither rule: untouched";
    EXPECT_EQ(fx, 300);
}

TEST_F(Widescreen, BackdropClassification) {
    native_wide();
    // Configured again to supply the anchor address, which native_wide leaves at 0 and without
    // which the tag below would be ignored.
    gpu_ws_configure(16, 9, 0x80010000u, 0, 2);
    tag(0x80012000u);
    current(0x80012000u, 0x2C);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "tagged, before the first shaded polygon";
    current(0x80013000u, 0x2C);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "untagged";
    current(0x80013000u, 0x30);  // a shaded polygon ends the backdrop phase
    current(0x80012000u, 0x2C);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    gpu_ws_set_nw_phase_backdrop(1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    // The backdrop phase starts over with a new frame stamp; within F0 the shaded polygon had
    // ended it for good.
    s_frame_count = F0 + 1;
    current(0x80013000u, 0x2C);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "phase backdrop: everything before the first shaded polygon";
    gpu_ws_set_nw_textured_edges(1, 150);
    // With textured edges on, the same primitive is classed 2 instead of 1, so callers must not
    // treat the answer as a plain yes or no.
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    // Debug filter 7 counts every primitive.
    g_dbg_mode = 7;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // The snapshot publishes the running count, 3 here, and restarts it, which is why the second
    // snapshot below publishes 0.
    EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 0);
    EXPECT_EQ(g_dbg_match_n, 3);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0);
    EXPECT_EQ(g_bdg_src_lo, 0x80013000u) << "the frame's source range";
    EXPECT_EQ(g_bdg_src_hi, 0x80013000u);
}

// ---- the GP0 processor's use of the transforms -----------------------------------------

class WidescreenGp0 : public Widescreen {
protected:
    void SetUp() override {
        Widescreen::SetUp();
        gpu_recorder_install();
        gpu_init();
        // The mode is set again because the GPU has just been initialised a second time, now with
        // the recorder in place.
        gp1(GP1_MODE_320);
        gp1(0x05000000u);  // display start x 0: a framebuffer
        // Both 0 and 320 have now been display starts, which gives two framebuffers side by side,
        // with the one at 320 on display.
        gp1(0x05000000u | 320u);
        gpu_recorded().clear();
    }
    void TearDown() override {
        gpu_recorder_uninstall();
        Widescreen::TearDown();
    }
    // Matches the start of an entry, so a test can leave out trailing arguments, and it searches
    // the whole log rather than a fixed position.
    bool logged(const std::string &what) {
        for (const std::string &s : gpu_recorded())
            if (s.rfind(what, 0) == 0) return true;
        return false;
    }
};

TEST_F(WidescreenGp0, FullDisplayRectangleIsWidenedWithoutHudShift) {
    native_wide();
    gpu_ws_set_nw_hud_corners(1);
    // The colour 0x20 per channel becomes 0x20 >> 3 = 4 in 15 bits. The rectangle starts at -53
    // and is 320 + 2 * 53 = 426 wide.
    gp0({0x60000000u | 0x202020u, gp_xy(0, 0), 240u << 16 | 320u});
    EXPECT_TRUE(logged(gp_call("flat_rect", {-53, 0, 426, 240, px15(4, 4, 4)}))) << gpu_recorded().front();
}

TEST_F(WidescreenGp0, FramebufferFillClearsTheWideRowsOnlyWhileEngaged) {
    native_wide();
    // The drawing area becomes the right-hand framebuffer, X 320 to 639 and Y 0 to 239, with Y
    // starting at bit 10.
    gp0({0xE3000000u | 320u, 0xE4000000u | 639u | 239u << 10});
    EXPECT_EQ(sw_wide_width(), 426) << "configured W + 2M";
    auto left_margin = [] {
        std::vector<u32> row((size_t)sw_wide_width());
        EXPECT_EQ(sw_render_wide_display(row.data(), (int)row.size() * 4, 320, 10, 1), (int)row.size());
        // Columns 0 to 52 form the left margin, so column 5 shows what the fill did outside the
        // 4:3 picture.
        return row[5];
    };
    gp0({0x02000000u | 0x0000F8u, 320u, 240u << 16 | 320u});  // red
    const u32 red = left_margin();
    EXPECT_NE(red, 0xFF000000u);
    gpu_ws_set_full_2d(0);
    // A new frame without full 2D has no scene. The blue fill must then leave the margin red,
    // since the wide rows are cleared only while engaged.
    s_frame_count = F0 + 1;  // not a scene: plain 4:3
    gp0({0x02000000u | 0xF80000u, 320u, 240u << 16 | 320u});
    EXPECT_EQ(left_margin(), red) << "the fill while presenting 4:3 clears nothing wide";
}
// ---- background layer ----------------------------------------------------------------

// One background layer at (0, 0) with a 64-column ring, its attribute table,
// map and block tiles, in RAM; the scratchpad points at them.
class BackgroundLayer : public WidescreenGp0 {
protected:
    static constexpr u32 LAYER = 0x80050000u, RING = 0x80060000u, ATTR = 0x80070000u, MAP = 0x80071000u,
                         TILES = 0x80072000u, MAP_SIZE = 0x80073000u, LAYER_STRIDE = 0x80073004u;
    void SetUp() override {
        WidescreenGp0::SetUp();
        gpu_ws_bg2d_configure(LAYER, RING, MAP_SIZE, LAYER_STRIDE, 64, 1, 84, 1000);
        poke8(LAYER + 82, 0xFF);  // no parent
        poke8(LAYER + 78, 1);     // blocks 0..1
        poke8(MAP_SIZE, 2);       // map 2 x 2 blocks: block 0 at the top left, block 1 elsewhere
        poke8(MAP_SIZE + 1, 2);
        // Map entry 0 is not written and relies on RAM being zero after the reset; it names block
        // 0, which holds tile 5.
        for (u32 i = 1; i < 4; ++i) poke8(MAP + i, 1);
        poke32(0x1F80000Cu, ATTR);
        poke32(0x1F800004u, MAP);
        poke32(0x1F800008u, TILES);
        // Tile 5: CLUT x 32, y 487, texture u 16, v 0.
        poke32(ATTR + 5 * 4, 0x00011200u);
        poke16(TILES, 5);  // block 0, row 0, column 0
        native_wide();
        gp1(0x05000000u | 320u);
        gp0({0xE3000000u | 320u, 0xE4000000u | 639u | 239u << 10});
        // The texture: 15-bit texels at VRAM (656, 0), green.
        gp0({0x02000000u | 0x00F800u, 656u, 16u << 16 | 16u});
    }
    static void poke8(u32 a, u8 v) { *guest(a) = v; }
    static void poke16(u32 a, u16 v) { std::memcpy(guest(a), &v, 2); }
    static void poke32(u32 a, u32 v) { std::memcpy(guest(a), &v, 4); }
    // Covers the two memories the layer reads: from physical 0x1F800000 up, the 1 KB scratchpad,
    // and below that the 2 MB of RAM. Segment bits are dropped first.
    static u8 *guest(u32 a) {
        return (a & 0x1FFFFFFFu) >= 0x1F800000u ? memory_get_scratchpad_ptr() + (a & 0x3FF)
                                                : memory_get_ram_ptr() + (a & 0x1FFFFF);
    }
    // The ring has 32 rows of 64 halfwords and wraps in both directions. Row 1, column 21 lies at
    // 128 + 42 = 170 bytes.
    static u32 ring_cell(u32 row, u32 col) { return RING + (row & 31) * 128 + (col & 63) * 2; }
    // 0x79C2 is the CLUT at x 32, y 487 (487 * 64 + 32 / 16), the one tile 5 asks for. The page
    // value selects X 640 in 15-bit colour, so u 16 reads VRAM column 656, where the texture lies.
    void record_clut() { gpu_ws_bglayer_bg_record(0x800B91C0u, 0x79C2u, 10u | 2u << 7, 0x808080u, 0, 1); }
    // Surface pixel (x, y) of framebuffer 320's wide surface.
    u32 wide_px(int x, int y) {
        std::vector<u32> row((size_t)sw_wide_width());
        sw_render_wide_display(row.data(), (int)row.size() * 4, 320, y, 1);
        return row[(size_t)x];
    }
    // Besides painting the frame black, this fill is what sets off the reveal, so ring, attributes
    // and CLUT must be in place before it.
    void fill_framebuffer() { gp0({0x02000000u, 320u, 240u << 16 | 320u}); }
};

TEST_F(BackgroundLayer, RevealDrawsTheMarginColumnsFromTheRing) {
    poke16(ring_cell(0, 63), 5);  // left band, last column: screen x -16
    poke16(ring_cell(1, 21), 5);  // right band, first column: screen x 336, y 16
    gpu_ws_bglayer_set_hostside(1);
    // The 53-pixel margin takes 53 / 16 = 3.3 tiles, rounded up to 4 so that its outer edge is
    // covered.
    EXPECT_EQ(ws_bg2d_left_cols(), 4);
    // Must come after the reveal switch, since the recorder ignores CLUTs while that is off.
    record_clut();
    EXPECT_EQ(gpu_ws_bglayer_clut_count(), 1);
    fill_framebuffer();
    EXPECT_EQ(gpu_ws_bglayer_emit_calls(), 1u);
    EXPECT_EQ(gpu_ws_bglayer_emit_tiles(), 2u);
    const u32 green = color_lut_argb555(px15(0, 31, 0)), black = 0xFF000000u;
    // The left tile covers surface columns 37 to 52 and rows 0 to 15, the right one columns 389 to
    // 404 and rows 16 to 31. Points just outside must stay black.
    struct Px {
        int x, y;
        u32 c;
    } px[] = {{53 - 16, 0, green}, {52, 15, green}, {53 - 17, 0, black}, {52, 16, black},
              {53 + 336, 16, green}, {53 + 351, 31, green}, {53 + 336, 15, black}};
    for (const Px &p : px) EXPECT_EQ(wide_px(p.x, p.y), p.c) << p.x << "," << p.y;
}

TEST_F(BackgroundLayer, NothingIsDrawnInTheStartUpStateOrWithoutARecordedClut) {
    poke16(ring_cell(0, 63), 5);
    record_clut();
    EXPECT_EQ(gpu_ws_bglayer_clut_count(), 0) << "the recorder waits for the reveal switch";
    fill_framebuffer();
    EXPECT_EQ(gpu_ws_bglayer_emit_calls(), 0u);
    gpu_ws_bglayer_set_hostside(1);
    fill_framebuffer();
    EXPECT_EQ(gpu_ws_bglayer_emit_calls(), 0u) << "no CLUT table yet";
    // 0x79C3 is the CLUT at x 48, not the one of tile 5. A table now exists, but the tile finds no
    // entry in it and is left out.
    gpu_ws_bglayer_bg_record(0x800B91C0u, 0x79C3u, 0, 0, 0, 0);  // another CLUT
    fill_framebuffer();
    EXPECT_EQ(gpu_ws_bglayer_emit_tiles(), 0u);
    record_clut();
    // The CLUT is known from here on, so the 0xFF in the top byte is what keeps the tile from
    // being drawn.
    poke32(ATTR + 5 * 4, 0xFF011200u);  // no tile
    fill_framebuffer();
    EXPECT_EQ(gpu_ws_bglayer_emit_tiles(), 0u);
    poke32(0x1F80000Cu, 0x1F801000u);  // attribute table outside RAM: skipped, never read
    fill_framebuffer();
    EXPECT_EQ(gpu_ws_bglayer_emit_tiles(), 0u);
    gp1(gp1_mode(512));
    EXPECT_EQ(gpu_ws_bglayer_reveal_is_active(), 0) << "inert above 384 pixels";
    EXPECT_EQ(ws_bg2d_left_cols(), 0);
}

TEST_F(BackgroundLayer, ValidationComparesTheOnScreenRingWithTheMap) {
    // Starts at -1 so that the check below proves the count was written. The comparison covers 21
    // columns by 17 rows, 357 cells.
    i32 differ = -1;
    EXPECT_EQ(gpu_ws_bglayer_validate(&differ), 21 * 17);
    EXPECT_EQ(differ, 1) << "ring cell (0, 0) is empty, the map says tile 5";
    poke16(ring_cell(0, 0), 5);
    EXPECT_EQ(gpu_ws_bglayer_validate(&differ), 21 * 17);
    EXPECT_EQ(differ, 0);
    // A stray tile in the ring where the map has none counts as a difference too, not only a
    // missing one.
    poke16(ring_cell(3, 2), 9);
    gpu_ws_bglayer_validate(&differ);
    EXPECT_EQ(differ, 1);
    poke32(0x1F800004u, 0);
    EXPECT_EQ(gpu_ws_bglayer_validate(&differ), 0) << "no map";
}
}  // namespace
