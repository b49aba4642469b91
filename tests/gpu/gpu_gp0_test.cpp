// GP0 drawing commands: what each primitive family hands the renderer (word
// layouts, drawing offset, colours, quad halves, rectangle recognition), size
// rejection, polylines, the triangle hints and the execution phase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gte.h"
#include "exec/dispatch.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gpu_stream.h"

namespace {

// Traced through the CLUT fields: the low six bits are 0x14 = 20, in steps of 16 pixels, which
// gives x 320; 0x7814 >> 6 is 480, the row. The textured rows below expect this pair, 320, 480,
// among their arguments.
constexpr u32 k_clut = 0x7814;  // CLUT at x 320, y 480
// Bits 0-3 hold 5, bit 4 holds 1, bits 5-6 hold 2 and bits 7-8 hold 1. Its semi-transparency
// differs from the one in k_env_page on purpose: a recorded "semi" call ending in 2 took its mode
// from the packet's page, one ending in 1 from E1.
constexpr u32 k_page = 0xD5;    // page x 5, y 1, semi-transparency 2, 8-bit
constexpr u32 k_env_page = 0x123;  // E1: page x 3, semi-transparency 1, 15-bit
constexpr u32 E3_ORIGIN = 0xE3000000u;
constexpr u32 E4_FULL = 0xE4000000u | 1023u | 511u << 10;

// Each coordinate is cut to an 11-bit two's complement field, so a negative one cannot spill into
// its neighbour or the command byte: -8 becomes 0x7F8 and has to come back from the decoder as -8.
constexpr u32 e5(int x, int y) { return 0xE5000000u | ((u32)x & 0x7FF) | ((u32)y & 0x7FF) << 11; }

// Fresh GPU on the recording table, full drawing area, E1 page, offset (10, 20).
void reset_recording() {
    // The recording table goes in before gpu_init and the environment words, so any renderer call
    // they cause ends up in the log that the last step empties.
    gpu_recorder_install();
    gpu_init();
    // The offset has two different nonzero parts, so a primitive that skips the offset or swaps x
    // and y shows up in the recorded coordinates.
    gp0({0xE1000000u | k_env_page, E3_ORIGIN, E4_FULL, e5(10, 20)});
    // Has to come last: the setup words above reach the renderer too, and their calls would
    // otherwise stand in front of those of the row under test.
    gpu_recorded().clear();
}

// Joining the calls into one text compares number, order and arguments in a single check, and a
// failure prints both sequences with one call per line.
std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += x + "\n";
    return s;
}

// One packet and the exact renderer calls it must cause. State calls such as "semi" and
// "modulation" are listed along with the draws, so a missing, extra or reordered state change
// fails the row as well.
struct DecodeRow {
    const char *name;
    std::vector<u32> words;
    std::vector<std::string> calls;
};

// Expected coordinates are the packet's plus the offset (10, 20): vertices (0, 0), (8, 0), (0, 8)
// become 10,20, 18,20 and 10,28, and (-5, -1) becomes 5,19. A quad splits into vertices 0, 1, 2
// and then 1, 2, 3, unless it is recognised as a rectangle: a monochrome one of 256 x 240 is
// merged, one of 256 x 239 is not. In the mirrored quad the left screen edge carries U 16 and the
// right one U 0.
TEST(GpuGp0, PrimitivesReachTheRendererPrepared) {
    // Flat colours reach the renderer with five bits a channel: 0x30 >> 3 is 6, 0x20 >> 3 is 4 and
    // 0x10 >> 3 is 2. Gouraud and line colours stay 24-bit, with red in the low byte.
    const u16 c1 = px15(6, 4, 2);  // from 0x30 0x20 0x10
    // The first "semi" argument is bit 1 of the command byte (0x20 gives 0, 0x22 gives 1), and the
    // last "modulation" argument is bit 0, the raw texture flag. Oversized rectangles differ by
    // kind: for 0x400 x 600 the flat one clamps to 1023 x 511, the textured one masks to 0 x 88
    // (600 & 511). A fill aligns x down, 0x3F5 to 0x3F0, and rounds width 1 up to 16.
    const DecodeRow rows[] = {
        {"flat triangle",
         {gp_cmd(0x20, 0x30, 0x20, 0x10), gp_xy(0, 0), gp_xy(8, 0), gp_xy(0, 8)},
         {gp_call("semi", {0, 1}), gp_call("flat_tri", {10, 20, 18, 20, 10, 28, c1})}},
        {"semi-transparent flat triangle, negative vertex",
         {gp_cmd(0x22, 0x30, 0x20, 0x10), gp_xy(-5, -1), gp_xy(8, 0), gp_xy(0, 8)},
         {gp_call("semi", {1, 1}), gp_call("flat_tri", {5, 19, 18, 20, 10, 28, c1})}},
        {"textured triangle takes its page",
         {gp_cmd(0x24, 0x80, 0x40, 0x20), gp_xy(0, 0), gp_tex(1, 2, k_clut), gp_xy(16, 0), gp_tex(3, 4, k_page),
          gp_xy(0, 16), gp_tex(5, 6, 0)},
         {gp_call("modulation", {128, 64, 32, 0}), gp_call("semi", {0, 2}),
          gp_call("tex_tri", {10, 20, 1, 2, 26, 20, 3, 4, 10, 36, 5, 6, 320, 480, k_page})}},
        {"raw semi-transparent textured triangle",
         {gp_cmd(0x27, 0x80, 0x40, 0x20), gp_xy(0, 0), gp_tex(1, 2, k_clut), gp_xy(16, 0), gp_tex(3, 4, k_page),
          gp_xy(0, 16), gp_tex(5, 6, 0)},
         {gp_call("modulation", {128, 64, 32, 1}), gp_call("semi", {1, 2}),
          gp_call("tex_tri", {10, 20, 1, 2, 26, 20, 3, 4, 10, 36, 5, 6, 320, 480, k_page})}},
        {"gouraud triangle keeps 24-bit colours",
         {gp_cmd(0x30, 9, 0, 0), gp_xy(0, 0), gp_col(0, 9, 0), gp_xy(8, 0), gp_col(0, 0, 9), gp_xy(0, 8)},
         {gp_call("semi", {0, 1}), gp_call("gouraud_tri", {10, 20, 0x000009, 18, 20, 0x000900, 10, 28, 0x090000})}},
        {"shaded textured triangle keeps 24-bit colours",
         {gp_cmd(0x35, 0x11, 0x22, 0x33), gp_xy(0, 0), gp_tex(1, 2, k_clut), gp_col(0x44, 0x55, 0x66), gp_xy(16, 0),
          gp_tex(3, 4, k_page), gp_col(0x77, 0x88, 0x99), gp_xy(0, 16), gp_tex(5, 6, 0)},
         {gp_call("semi", {0, 2}), gp_call("shaded_tex_tri", {10, 20, 1, 2, 0x332211, 26, 20, 3, 4, 0x665544, 10, 36,
                                                               5, 6, 0x998877, 320, 480, k_page, 1})}},
        {"monochrome quad as two triangles",
         {gp_cmd(0x28, 0x30, 0x20, 0x10), gp_xy(0, 0), gp_xy(8, 0), gp_xy(0, 8), gp_xy(8, 8)},
         {gp_call("semi", {0, 1}), gp_call("flat_tri", {10, 20, 18, 20, 10, 28, c1}),
          gp_call("flat_tri", {18, 20, 10, 28, 18, 28, c1})}},
        {"monochrome quad covering the display is one rectangle",
         {gp_cmd(0x28, 0x30, 0x20, 0x10), gp_xy(0, 0), gp_xy(256, 0), gp_xy(0, 240), gp_xy(256, 240)},
         {gp_call("semi", {0, 1}), gp_call("flat_rect", {10, 20, 256, 240, c1})}},
        {"monochrome quad short of the display height stays triangles",
         {gp_cmd(0x28, 0x30, 0x20, 0x10), gp_xy(0, 0), gp_xy(256, 0), gp_xy(0, 239), gp_xy(256, 239)},
         {gp_call("semi", {0, 1}), gp_call("flat_tri", {10, 20, 266, 20, 10, 259, c1}),
          gp_call("flat_tri", {266, 20, 10, 259, 266, 259, c1})}},
        {"rotated textured quad as two triangles",
         {gp_cmd(0x2C, 0x80, 0x80, 0x80), gp_xy(4, 0), gp_tex(0, 0, k_clut), gp_xy(8, 4), gp_tex(8, 0, k_page),
          gp_xy(0, 4), gp_tex(0, 8, 0), gp_xy(4, 8), gp_tex(8, 8, 0)},
         {gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 2}),
          gp_call("tex_tri", {14, 20, 0, 0, 18, 24, 8, 0, 10, 24, 0, 8, 320, 480, k_page}),
          gp_call("tex_tri", {18, 24, 8, 0, 10, 24, 0, 8, 14, 28, 8, 8, 320, 480, k_page})}},
        {"upright textured quad with matching texels is a rectangle",
         {gp_cmd(0x2C, 0x80, 0x80, 0x80), gp_xy(0, 0), gp_tex(0, 0, k_clut), gp_xy(16, 0), gp_tex(16, 0, k_page),
          gp_xy(0, 16), gp_tex(0, 16, 0), gp_xy(16, 16), gp_tex(16, 16, 0)},
         {gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 2}),
          gp_call("tex_rect", {10, 20, 16, 16, 0, 0, 320, 480, k_page})}},
        {"texel span one short of the size stays two triangles",
         {gp_cmd(0x2C, 0x80, 0x80, 0x80), gp_xy(0, 0), gp_tex(0, 0, k_clut), gp_xy(64, 0), gp_tex(63, 0, k_page),
          gp_xy(0, 64), gp_tex(0, 64, 0), gp_xy(64, 64), gp_tex(63, 64, 0)},
         {gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 2}),
          gp_call("tex_tri", {10, 20, 0, 0, 74, 20, 63, 0, 10, 84, 0, 64, 320, 480, k_page}),
          gp_call("tex_tri", {74, 20, 63, 0, 10, 84, 0, 64, 74, 84, 63, 64, 320, 480, k_page})}},
        {"upright modulated quad stays two triangles while dithering",
         {0xE1000200u | k_env_page, gp_cmd(0x2C, 0x80, 0x80, 0x80), gp_xy(0, 0), gp_tex(0, 0, k_clut), gp_xy(4, 0),
          gp_tex(4, 0, k_page), gp_xy(0, 4), gp_tex(0, 4, 0), gp_xy(4, 4), gp_tex(4, 4, 0)},
         {gp_call("dither", {1}), gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 2}),
          gp_call("tex_tri", {10, 20, 0, 0, 14, 20, 4, 0, 10, 24, 0, 4, 320, 480, k_page}),
          gp_call("tex_tri", {14, 20, 4, 0, 10, 24, 0, 4, 14, 24, 4, 4, 320, 480, k_page})}},
        {"upright raw quad is a rectangle while dithering",
         {0xE1000200u | k_env_page, gp_cmd(0x2D, 0x80, 0x80, 0x80), gp_xy(0, 0), gp_tex(0, 0, k_clut), gp_xy(4, 0),
          gp_tex(4, 0, k_page), gp_xy(0, 4), gp_tex(0, 4, 0), gp_xy(4, 4), gp_tex(4, 4, 0)},
         {gp_call("dither", {1}), gp_call("modulation", {128, 128, 128, 1}), gp_call("semi", {0, 2}),
          gp_call("tex_rect", {10, 20, 4, 4, 0, 0, 320, 480, k_page})}},
        {"mirrored sprite quad takes U per screen edge",
         {gp_cmd(0x2C, 0x80, 0x80, 0x80), gp_xy(16, 0), gp_tex(0, 0, k_clut), gp_xy(0, 0), gp_tex(16, 0, k_page),
          gp_xy(16, 16), gp_tex(0, 16, 0), gp_xy(0, 16), gp_tex(16, 16, 0)},
         {gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 2}),
          gp_call("tex_rect_scaled", {10, 20, 16, 16, 16, 0, 0, 16, 320, 480, k_page})}},
        {"shaded quad",
         {gp_cmd(0x38, 8, 0, 0), gp_xy(0, 0), gp_col(0, 8, 0), gp_xy(8, 0), gp_col(0, 0, 8), gp_xy(0, 8),
          gp_col(8, 8, 8), gp_xy(8, 8)},
         {gp_call("semi", {0, 1}), gp_call("gouraud_tri", {10, 20, 0x000008, 18, 20, 0x000800, 10, 28, 0x080000}),
          gp_call("gouraud_tri", {18, 20, 0x000800, 10, 28, 0x080000, 18, 28, 0x080808})}},
        {"shaded textured quad",
         {gp_cmd(0x3C, 1, 0, 0), gp_xy(0, 0), gp_tex(0, 0, k_clut), gp_col(2, 0, 0), gp_xy(8, 0), gp_tex(8, 0, k_page),
          gp_col(3, 0, 0), gp_xy(0, 8), gp_tex(0, 8, 0), gp_col(4, 0, 0), gp_xy(8, 8), gp_tex(8, 8, 0)},
         {gp_call("semi", {0, 2}),
          gp_call("shaded_tex_tri", {10, 20, 0, 0, 1, 18, 20, 8, 0, 2, 10, 28, 0, 8, 3, 320, 480, k_page, 0}),
          gp_call("shaded_tex_tri", {18, 20, 8, 0, 2, 10, 28, 0, 8, 3, 18, 28, 8, 8, 4, 320, 480, k_page, 0})}},
        {"line",
         {gp_cmd(0x40, 8, 8, 8), gp_xy(0, 0), gp_xy(5, 3)},
         {gp_call("semi", {0, 1}), gp_call("line", {10, 20, 15, 23, 0x080808})}},
        {"semi-transparent shaded line",
         {gp_cmd(0x52, 8, 0, 0), gp_xy(0, 0), gp_col(0, 0, 8), gp_xy(5, 3)},
         {gp_call("semi", {1, 1}), gp_call("shaded_line", {10, 20, 0x000008, 15, 23, 0x080000})}},
        {"variable rectangle",
         {gp_cmd(0x60, 8, 16, 24), gp_xy(-2, -3), 0x00040005u},
         {gp_call("semi", {0, 1}), gp_call("flat_rect", {8, 17, 5, 4, px15(1, 2, 3)})}},
        {"variable rectangle clamps its size",
         {gp_cmd(0x60, 8, 16, 24), gp_xy(0, 0), 600u << 16 | 0x400u},
         {gp_call("semi", {0, 1}), gp_call("flat_rect", {10, 20, 1023, 511, px15(1, 2, 3)})}},
        {"textured rectangle uses the page state",
         {gp_cmd(0x64, 0x80, 0x80, 0x80), gp_xy(1, 2), gp_tex(4, 5, k_clut), 0x00070006u},
         {gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 1}),
          gp_call("tex_rect", {11, 22, 6, 7, 4, 5, 320, 480, k_env_page})}},
        {"textured rectangle masks its size",
         {gp_cmd(0x64, 0x80, 0x80, 0x80), gp_xy(1, 2), gp_tex(4, 5, k_clut), 600u << 16 | 0x400u},
         {gp_call("modulation", {128, 128, 128, 0}), gp_call("semi", {0, 1}),
          gp_call("tex_rect", {11, 22, 0, 88, 4, 5, 320, 480, k_env_page})}},
        {"dot", {gp_cmd(0x6A, 8, 8, 8), gp_xy(3, 4)},
         {gp_call("semi", {1, 1}), gp_call("flat_rect", {13, 24, 1, 1, px15(1, 1, 1)})}},
        {"8x8 rectangle", {gp_cmd(0x70, 8, 8, 8), gp_xy(3, 4)},
         {gp_call("semi", {0, 1}), gp_call("flat_rect", {13, 24, 8, 8, px15(1, 1, 1)})}},
        {"16x16 rectangle", {gp_cmd(0x78, 8, 8, 8), gp_xy(3, 4)},
         {gp_call("semi", {0, 1}), gp_call("flat_rect", {13, 24, 16, 16, px15(1, 1, 1)})}},
        {"textured dot", {gp_cmd(0x6C, 1, 2, 3), gp_xy(3, 4), gp_tex(7, 9, k_clut)},
         {gp_call("modulation", {1, 2, 3, 0}), gp_call("semi", {0, 1}),
          gp_call("tex_rect", {13, 24, 1, 1, 7, 9, 320, 480, k_env_page})}},
        {"8x8 sprite", {gp_cmd(0x74, 1, 2, 3), gp_xy(3, 4), gp_tex(7, 9, k_clut)},
         {gp_call("modulation", {1, 2, 3, 0}), gp_call("semi", {0, 1}),
          gp_call("tex_rect", {13, 24, 8, 8, 7, 9, 320, 480, k_env_page})}},
        {"raw 16x16 sprite", {gp_cmd(0x7D, 1, 2, 3), gp_xy(3, 4), gp_tex(7, 9, k_clut)},
         {gp_call("modulation", {1, 2, 3, 1}), gp_call("semi", {0, 1}),
          gp_call("tex_rect", {13, 24, 16, 16, 7, 9, 320, 480, k_env_page})}},
        {"fill ignores the offset and rounds its width up to 16",
         {gp_cmd(0x02, 0xF8, 0, 0), gp_xy(0x3F5, 2), 0x00030001u},
         {gp_call("fill_rect", {0x3F0, 2, 16, 3, px15(31, 0, 0)})}},
        {"fill of width 0x400 is empty", {gp_cmd(0x02, 0xF8, 0, 0), gp_xy(0, 0), 0x00030400u},
         {gp_call("fill_rect", {0, 0, 0, 3, px15(31, 0, 0)})}},
        {"copy with zero sizes covers VRAM", {0x80000000u, gp_xy(1, 2), gp_xy(3, 4), 0u},
         {gp_call("copy_rect", {1, 2, 3, 4, 1024, 512})}},
    };
    for (const DecodeRow &r : rows) {
        // A fresh state for each row is required, as packets leave state behind: a textured
        // polygon replaces the current page and two rows switch dithering on, which would alter
        // the calls of the rows after them.
        reset_recording();
        gp0(r.words);
        // A non-fatal check, so one bad row does not hide the others and the recorder is still
        // uninstalled after the loop.
        EXPECT_EQ(joined(gpu_recorded()), joined(r.calls)) << r.name;
    }
    gpu_recorder_uninstall();
}

TEST(GpuGp0, EnvironmentCommandsReachTheRenderer) {
    // The setup is done by hand instead of through reset_recording, because the expected values
    // depend on the drawing area as gpu_init leaves it, not on the full one.
    gpu_recorder_install();
    gpu_init();
    gpu_recorded().clear();
    // Both area commands report all four edges. The first therefore shows right and bottom still
    // at 0, and the second repeats the 5, 6 set just before it.
    gp0({0xE2012345u, 0xE3000000u | 5u | 6u << 10, 0xE4000000u | 300u | 200u << 10, e5(-8, -3), 0xE6000003u,
         0xE1000FFFu});
    // The negative offset must arrive sign-extended from its 11-bit fields. Of the E1 word, only
    // the dither flag (bit 9) leads to a renderer call; its page bits stay in the GPU's own state.
    EXPECT_EQ(joined(gpu_recorded()),
              joined({gp_call("texture_window", {0x12345}), gp_call("draw_area", {5, 6, 0, 0}),
                      gp_call("draw_area", {5, 6, 300, 200}), gp_call("draw_offset", {-8, -3}),
                      gp_call("mask", {1, 1}), gp_call("dither", {1})}));
    gpu_recorder_uninstall();
}

// ---- size rejection ------------------------------------------------------------------------

struct SizeRow {
    const char *name;
    std::vector<u32> words;
    // Expected number of recorded calls that are not "semi", so a quad that loses one half counts
    // 1.
    int draws;
};

// The limits are tested on both sides: a span of 1023 across or 511 down is drawn, 1024 or 512 is
// dropped. Spans are differences between vertices, so x -1 to 1023 is 1024 and too wide, although
// both ends are valid coordinates.
TEST(GpuGp0, OversizedPrimitivesAreDropped) {
    const u32 mono = gp_cmd(0x20, 8, 8, 8), quad = gp_cmd(0x28, 8, 8, 8), line = gp_cmd(0x40, 8, 8, 8);
    // The quads reach the limit with x -1014 against x 10, a span of 1024. Each half is judged by
    // its own three vertices: the bad vertex placed last spoils only the second half, placed first
    // only the first half, and placed at both ends it removes the whole quad.
    const SizeRow rows[] = {
        {"triangle 1023 wide", {mono, gp_xy(0, 0), gp_xy(1023, 0), gp_xy(0, 10)}, 1},
        {"triangle 1024 wide", {mono, gp_xy(-1, 0), gp_xy(1023, 0), gp_xy(0, 10)}, 0},
        {"triangle 511 tall", {mono, gp_xy(0, 0), gp_xy(0, 511), gp_xy(5, 0)}, 1},
        {"triangle 512 tall", {mono, gp_xy(0, -1), gp_xy(0, 511), gp_xy(5, 0)}, 0},
        {"quad with half B oversized", {quad, gp_xy(0, 0), gp_xy(10, 0), gp_xy(0, 10), gp_xy(-1014, 5)}, 1},
        {"quad with half A oversized", {quad, gp_xy(-1014, 0), gp_xy(10, 0), gp_xy(0, 10), gp_xy(10, 10)}, 1},
        {"quad with both halves oversized", {quad, gp_xy(-1014, 0), gp_xy(10, 0), gp_xy(0, 10), gp_xy(-1014, 10)},
         0},
        {"line 1023 wide", {line, gp_xy(0, 0), gp_xy(1023, 0)}, 1},
        {"line 1024 wide", {line, gp_xy(-1, 0), gp_xy(1023, 0)}, 0},
        {"line 512 tall", {line, gp_xy(0, 511), gp_xy(0, -1)}, 0},
        {"rectangles are never rejected", {gp_cmd(0x60, 8, 8, 8), gp_xy(-1000, 0), 0x01FF03FFu}, 1},
    };
    for (const SizeRow &r : rows) {
        reset_recording();
        int draws = 0;
        gp0(r.words);
        // A "semi" call sets state and draws nothing, so it is left out of the count. Searching
        // backwards from position 0 can match only at the start of the text, which makes this a
        // prefix test.
        for (const std::string &c : gpu_recorded())
            if (c.rfind("semi", 0) != 0) ++draws;
        EXPECT_EQ(draws, r.draws) << r.name << "\n" << joined(gpu_recorded());
    }
    gpu_recorder_uninstall();
}

// Rejection must come after the page is taken over: later textured rectangles read the current
// page, so dropping the whole packet unread would leave them with the old one.
TEST(GpuGp0, DroppedTexturedPolygonStillSetsThePage) {
    reset_recording();
    // The triangle spans x -1 to 1023, 1024 pixels, and is dropped. Its page word differs from the
    // E1 page set by reset_recording, so the status bits checked below can only have come from
    // this packet.
    gp0({gp_cmd(0x24, 0x80, 0x80, 0x80), gp_xy(-1, 0), gp_tex(0, 0, k_clut), gp_xy(1023, 0), gp_tex(0, 0, 0x1D5),
         gp_xy(0, 5), gp_tex(0, 0, 0)});
    // Not even the modulation or semi-transparency call is expected for a dropped textured
    // triangle.
    EXPECT_TRUE(gpu_recorded().empty()) << joined(gpu_recorded());
    // Bits 0-8 follow the page; bit 8 of the field (colour depth 3) is kept.
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1D5u);
    gpu_recorder_uninstall();
}

// ---- polylines --------------------------------------------------------------------------------

struct PolyRow {
    const char *name;
    std::vector<u32> words;
    // Includes the calls of any command that follows the terminator, which is how a row shows
    // where the polyline ended.
    std::vector<std::string> calls;
};

// A word ends the polyline when its bits under 0xF000F000 equal 0x50005000, so 0x55555555,
// 0x50005000 and 0x5FFF5FFF all do. The "semi" call comes once for the whole polyline, even when a
// single vertex leaves nothing to draw.
TEST(GpuGp0, PolylinesDrawSegmentsUntilTheTerminator) {
    // The 15-bit form of the same grey as w24. It belongs to the dot, which is drawn as a flat
    // rectangle.
    const u16 w = px15(1, 1, 1);
    const u32 w24 = 0x080808, r = 0x000008, g = 0x000800, b = 0x080000;  // lines keep 24-bit colours
    // If the terminator were missed, this word and its vertex would be swallowed as further
    // polyline data and the expected flat_rect would not appear.
    const u32 dot = gp_cmd(0x68, 8, 8, 8);  // a command after the polyline
    // In the oversized row the first segment is 1024 wide and skipped, yet its end (1023, 0)
    // remains the start of the next, drawn from 1033,20 to 1033,25. In shaded polylines the
    // terminator is looked for where the next colour would stand, so 0x50505050 ends the line even
    // if meant as a colour.
    const PolyRow rows[] = {
        {"monochrome, three vertices",
         {gp_cmd(0x48, 8, 8, 8), gp_xy(0, 0), gp_xy(10, 0), gp_xy(10, 10), 0x55555555u, dot, gp_xy(1, 1)},
         {gp_call("semi", {0, 1}), gp_call("line", {10, 20, 20, 20, w24}), gp_call("line", {20, 20, 20, 30, w24}),
          gp_call("semi", {0, 1}), gp_call("flat_rect", {11, 21, 1, 1, w})}},
        {"single vertex draws nothing",
         {gp_cmd(0x4A, 8, 8, 8), gp_xy(0, 0), 0x50005000u, dot, gp_xy(1, 1)},
         {gp_call("semi", {1, 1}), gp_call("semi", {0, 1}), gp_call("flat_rect", {11, 21, 1, 1, w})}},
        {"oversized segment is skipped, the next one starts at its end",
         {gp_cmd(0x48, 8, 8, 8), gp_xy(-1, 0), gp_xy(1023, 0), gp_xy(1023, 5), 0x5FFF5FFFu},
         {gp_call("semi", {0, 1}), gp_call("line", {1033, 20, 1033, 25, w24})}},
        {"shaded",
         {gp_cmd(0x58, 8, 0, 0), gp_xy(0, 0), gp_col(0, 8, 0), gp_xy(10, 0), gp_col(0, 0, 8), gp_xy(10, 10),
          0x50005000u},
         {gp_call("semi", {0, 1}), gp_call("shaded_line", {10, 20, r, 20, 20, g}),
          gp_call("shaded_line", {20, 20, g, 20, 30, b})}},
        {"shaded, colour word matching the terminator ends it",
         {gp_cmd(0x58, 8, 0, 0), gp_xy(0, 0), 0x50505050u, dot, gp_xy(1, 1)},
         {gp_call("semi", {0, 1}), gp_call("semi", {0, 1}), gp_call("flat_rect", {11, 21, 1, 1, w})}},
    };
    for (const PolyRow &row : rows) {
        reset_recording();
        gp0(row.words);
        EXPECT_EQ(joined(gpu_recorded()), joined(row.calls)) << row.name;
    }
    gpu_recorder_uninstall();
}

// ---- execution phase and triangle hints -------------------------------------------------

int g_phase_at_draw = -1;

// The phase is a global that the GPU code switches for the duration of a draw. It is sampled from
// inside the draw, then checked again afterwards for having been put back.
TEST(GpuGp0, DrawingRunsInTheGpuPhase) {
    reset_recording();
    // The lambda captures nothing and so reports through a file-level variable, which keeps its
    // initial -1 if no draw takes place.
    gpu_recorder_on_draw([] { g_phase_at_draw = g_exec_phase; });
    g_exec_phase = EXEC_PHASE_TRANSLATED;
    gp0({gp_cmd(0x68, 8, 8, 8), gp_xy(0, 0)});
    EXPECT_EQ(g_phase_at_draw, EXEC_PHASE_GPU);
    EXPECT_EQ(g_exec_phase, EXEC_PHASE_TRANSLATED);
    // The phase is shared by the whole process, so it is not left set for tests that run later.
    g_exec_phase = 0;
    gpu_recorder_uninstall();
}

// A triangle is counted as perspective-corrected only if a depth is found for all three vertices.
// The lookup goes by the RAM address a vertex word came from and also requires the word itself to
// match.
TEST(GpuGp0, TextureCorrectionWeighsTrianglesFromRecordedDepth) {
    reset_recording();
    // Stands for the RAM address of the packet's first word; word i lies at src + 4 * i.
    const u32 src = 0x1000;
    const u32 words[7] = {gp_cmd(0x24, 0x80, 0x80, 0x80), gp_xy(0, 0), gp_tex(0, 0, k_clut), gp_xy(16, 0),
                          gp_tex(8, 0, k_page), gp_xy(0, 16), gp_tex(0, 8, 0)};
    // The source address is given once for the packet, so the GPU has to advance it by 4 for each
    // word to find the vertices. Only word 1 can be replaced, which makes a single vertex differ
    // while the address and the rest stay the same.
    auto send = [&](u32 source, u32 first_vertex) {
        gpu_set_gp0_source(source);
        for (int i = 0; i < 7; ++i) gpu_write_gp0(i == 1 ? first_vertex : words[i]);
    };
    gpu_texture_correction_set(1);
    // The GTE files three projected vertices under the RAM words the packet's
    // vertex words (indices 1, 3, 5) were stored to.
    const u16 depth[3] = {100, 200, 400};
    // The recorded word is the same one the packet sends. Plain masks and shifts are enough to
    // unpack x and y because these coordinates are small and not negative.
    for (int i = 0; i < 3; ++i) {
        const u32 w = words[1 + 2 * i];
        Tolvane::GTE::gte_precise_record(w, (i32)(w & 0x7FF), (i32)(w >> 16), 0, 0, depth[i]);
    }
    // The addresses are 0x1004, 0x100C and 0x1014, those of packet words 1, 3 and 5.
    for (int i = 0; i < 3; ++i) gte_precision_store_word(src + 4u * (1 + 2 * i), 12u + (u32)i);

    // The count is cumulative, so the checks are relative to it. After the first packet it has to
    // stay at before + 1, since each later packet lacks one condition.
    const u32 before = sw_perspective_triangle_count();
    send(src, words[1]);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1) << "all three depths found";
    // The address still has an entry, but the word there no longer matches. One vertex without
    // depth is enough to leave the triangle uncorrected.
    send(src, gp_xy(1, 0));
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1) << "a vertex word that differs from the recorded one";
    send(0xFFFFFFFFu, words[1]);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1) << "no source address";
    // The packet sent next is identical to the one that was counted, so only the switch can
    // explain the unchanged count.
    gpu_texture_correction_set(0);
    send(src, words[1]);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1) << "switched off";
    gpu_recorder_uninstall();
}

// The words are recorded without the drawing offset while (10, 20) is in force, so the hits show
// that the lookup uses a vertex as sent, before the offset is added.
TEST(GpuGp0, GeometryCorrectionIsLookedUpByRawVertexWords) {
    reset_recording();
    gte_geometry_correction_set(1);
    // The four points form no upright rectangle, so the quad further down goes through the
    // triangle path and its per-vertex lookups.
    const u32 p[4] = {gp_xy(3, 5), gp_xy(40, 7), gp_xy(9, 33), gp_xy(41, 34)};  // distinct cache slots
    for (u32 w : p) Tolvane::GTE::gte_precise_record(w, (i32)(w & 0x7FF), (i32)(w >> 16), 0, 0, 1);
    const int before = gte_geometry_correction_hits();
    gp0({gp_cmd(0x20, 8, 8, 8), p[0], p[1], p[2]});
    EXPECT_EQ(gte_geometry_correction_hits(), before + 3);
    // The halves use p[0], p[1], p[2] and p[1], p[2], p[3], so the two shared vertices are looked
    // up twice: 3 hits from the triangle plus 6 from the quad make 9.
    gp0({gp_cmd(0x28, 8, 8, 8), p[0], p[1], p[2], p[3]});
    EXPECT_EQ(gte_geometry_correction_hits(), before + 9) << "each quad half looks up its own three";
    // The correction switch is global and is turned off again so that it does not carry over into
    // other tests.
    gte_geometry_correction_set(0);
    gpu_recorder_uninstall();
}

}  // namespace
