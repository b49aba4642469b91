// GP0 and GP1 scenes with the results a console gives, run on both renderers
// (the OpenGL one on Mesa under a private Xvfb; it skips where there is no
// OpenGL 3.3):
//   - the CLUT cache: a draw of a 4- or 8-bit texture reads its CLUT into the
//     cache only when the cache holds another CLUT or too few entries (16 after a
//     4-bit draw, 256 after an 8-bit one); GP0(01h) and GP1(01h) empty it; VRAM
//     written since is not seen;
//   - x-flipped textured rectangles: pixel k samples u + 1 - k, while a flip in
//     y counts down from v itself;
//   - shaded lines: colours step in 12-bit fixed point from half a unit above the
//     first end's value, the step truncated toward zero;
//   - GP1(09h) bit 0 lets E1 bit 11 and a textured polygon's page bit 11 reach
//     GPUSTAT bit 15 (texture disable); a reset leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gl_session.h"
#include "support/gpu_stream.h"

namespace {

using Words = std::vector<u32>;

Words operator+(Words a, const Words &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the two renderers ----------------------------------------------------------------------

class ConsoleRules : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() == RENDERER_OPENGL) {
            std::string why;
            if (!gl_session::start_backend(1, &why)) GTEST_SKIP() << why;
        } else {
            gr_set_backend(RENDERER_SOFTWARE);
        }
        fresh();
    }
    void TearDown() override {
        if (GetParam() == RENDERER_OPENGL) gl_session::stop_backend();
        gr_set_backend(RENDERER_SOFTWARE);
    }

    // A fresh GPU on the renderer under test, drawing anywhere, no offset.
    static void fresh() {
        gpu_init();
        gr_set_texture_filter(0);
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u});
    }
};

// w pixels from (x, y), read through the renderer.
std::vector<u16> row(int x, int y, int w) {
    std::vector<u16> out((size_t)w);
    gr_vram_transfer_out(x, y, w, 1, out.data());
    return out;
}

std::string hex(const std::vector<u16> &v) {
    std::string s;
    char b[8];
    for (u16 p : v) {
        std::snprintf(b, sizeof b, " %04X", p);
        s += b;
    }
    return s;
}

// ---- command words ---------------------------------------------------------------------------

u32 clut(int x, int y) { return (u32)(x / 16) | (u32)y << 6; }

// Texture pages: 15-bit at column 512, 4-bit at 576, 8-bit at 640, all on row 0.
constexpr u32 PAGE15 = 8 | 2 << 7, PAGE4 = 9, PAGE8 = 10 | 1 << 7;
constexpr u32 E1 = 0xE1000000u, FLIP_X = 1u << 12, FLIP_Y = 1u << 13, BIT11 = 1u << 11;

// A raw textured rectangle of w x h at (x, y) from texel (u, v).
Words sprite(int x, int y, int w, int h, int u, int v, u32 cl) {
    return {gp_cmd(0x65, 0, 0, 0), gp_xy(x, y), gp_tex(u, v, cl), (u32)w | (u32)h << 16};
}

// ---- the CLUT cache --------------------------------------------------------------------------

// CLUT entry i of palette `tag`: distinct for every (tag, i), never 0.
u16 pal(int tag, int i) { return px15((i & 15) + 1, tag & 31, (i >> 4) & 31); }

Words palette(int x, int y, int n, int tag) {
    std::vector<u16> px;
    for (int i = 0; i < n; ++i) px.push_back(pal(tag, i));
    return gp_upload(x, y, n, 1, px);
}

// 16 texels on row 0 of the 4-bit and the 8-bit page, texel u holding index 15 - u.
Words indexed_textures() {
    std::vector<u16> t4(4, 0), t8(8, 0);
    for (int u = 0; u < 16; ++u) {
        t4[(size_t)(u / 4)] |= (u16)((15 - u) << (4 * (u % 4)));
        t8[(size_t)(u / 2)] |= (u16)((15 - u) << (8 * (u % 2)));
    }
    return gp_upload(576, 0, 4, 1, t4) + gp_upload(640, 0, 8, 1, t8);
}

// A 16 x 1 sprite from texel 0: pixel k shows entry 15 - k of its CLUT.
Words strip(int x, int y, int clut_x, int clut_y) { return sprite(x, y, 16, 1, 0, 0, clut(clut_x, clut_y)); }
std::vector<u16> strip_of(int tag) {
    std::vector<u16> v;
    for (int k = 0; k < 16; ++k) v.push_back(pal(tag, 15 - k));
    return v;
}

struct ClutCase {
    const char *name;
    std::function<void()> run;
    std::vector<std::pair<int, int>> rows;  // (row of a strip drawn at column 0, palette tag it shows)
};

TEST_P(ConsoleRules, ClutCacheHoldsThePaletteItReadLast) {
    const ClutCase cases[] = {
        // The strip overwrites its own CLUT row as it goes; every pixel still
        // takes the entries cached before the draw, and so does the next strip.
        {"a strip drawn over its own CLUT row",
         [] { gp0(palette(0, 100, 16, 1) + Words{E1 | PAGE4} + strip(0, 100, 0, 100) + strip(0, 101, 0, 100)); },
         {{100, 1}, {101, 1}}},
        {"a CLUT uploaded again: seen after GP0(01h) and after GP1(01h) only",
         [] {
             gp0(palette(0, 120, 16, 2) + Words{E1 | PAGE4} + strip(0, 200, 0, 120) + palette(0, 120, 16, 3) +
                 strip(0, 201, 0, 120) + Words{0x01000000u} + strip(0, 202, 0, 120) + palette(0, 120, 16, 4) +
                 strip(0, 203, 0, 120));
             gp1(0x01000000u);
             gp0(strip(0, 204, 0, 120));
         },
         {{200, 2}, {201, 2}, {202, 3}, {203, 3}, {204, 4}}},
        // 256 entries cached by an 8-bit draw serve a 4-bit one of the same CLUT;
        // 16 cached by a 4-bit draw do not serve an 8-bit one.
        {"an 8-bit draw, then a 4-bit one of the same CLUT, and the other way round",
         [] {
             gp0(palette(0, 130, 256, 5) + Words{E1 | PAGE8} + strip(0, 210, 0, 130) + palette(0, 130, 16, 6) +
                 Words{E1 | PAGE4} + strip(0, 211, 0, 130));
             gp0(palette(0, 140, 16, 7) + strip(0, 212, 0, 140) + palette(0, 140, 256, 8) + Words{E1 | PAGE8} +
                 strip(0, 213, 0, 140));
         },
         {{210, 5}, {211, 5}, {212, 7}, {213, 8}}},
        {"texture-mode changes with nothing drawn between",
         [] {
             gp0(palette(0, 150, 16, 9) + Words{E1 | PAGE4} + strip(0, 220, 0, 150) +
                 Words{E1 | PAGE8, E1 | PAGE15, E1 | PAGE4} + palette(0, 150, 16, 10) + strip(0, 221, 0, 150));
         },
         {{220, 9}, {221, 9}}},
        {"another CLUT is read, then the first one again",
         [] {
             gp0(palette(0, 160, 16, 11) + palette(16, 160, 16, 12) + Words{E1 | PAGE4} + strip(0, 230, 0, 160) +
                 palette(0, 160, 16, 13) + strip(0, 231, 16, 160) + strip(0, 232, 0, 160));
         },
         {{230, 11}, {231, 12}, {232, 13}}},
    };
    for (const ClutCase &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        gp0(indexed_textures());
        c.run();
        for (const auto &[y, tag] : c.rows) {
            const std::vector<u16> got = row(0, y, 16), want = strip_of(tag);
            EXPECT_EQ(got, want) << "row " << y << ": got" << hex(got) << ", want palette " << tag << hex(want);
        }
    }
}

// ---- x-flipped rectangles ----------------------------------------------------------------------

// The 15-bit texture: rows 0 and 1 of 256 texels, distinct and never 0.
u16 tex(int u, int v) { return (u16)(0x0400 | (u & 255) | v << 11); }

Words texture15() {
    std::vector<u16> px;
    for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 256; ++u) px.push_back(tex(u, v));
    return gp_upload(512, 0, 256, 2, px);
}

TEST_P(ConsoleRules, XFlippedRectanglesStartOneTexelRightOfU) {
    struct Row {
        const char *name;
        Words words;
        int y, w;
        std::vector<u16> expected;
    };
    const Row rows[] = {
        {"from u 0: 1, 0, 255, 254", Words{E1 | PAGE15 | FLIP_X} + sprite(0, 0, 4, 1, 0, 0, 0), 0, 4,
         {tex(1, 0), tex(0, 0), tex(255, 0), tex(254, 0)}},
        {"from u 10", Words{E1 | PAGE15 | FLIP_X} + sprite(0, 1, 3, 1, 10, 0, 0), 1, 3,
         {tex(11, 0), tex(10, 0), tex(9, 0)}},
        {"1 x 1 from u 30", Words{E1 | PAGE15 | FLIP_X, gp_cmd(0x6D, 0, 0, 0), gp_xy(0, 2), gp_tex(30, 0, 0)}, 2, 1,
         {tex(31, 0)}},
        {"both flips from (5, 1), top row v 1", Words{E1 | PAGE15 | FLIP_X | FLIP_Y} + sprite(0, 3, 2, 2, 5, 1, 0), 3, 2,
         {tex(6, 1), tex(5, 1)}},
        {"both flips from (5, 1), bottom row v 0", Words{E1 | PAGE15 | FLIP_X | FLIP_Y} + sprite(0, 3, 2, 2, 5, 1, 0), 4,
         2, {tex(6, 0), tex(5, 0)}},
        {"y flip alone from (7, 1): v 1 then 0, u 7, 8", Words{E1 | PAGE15 | FLIP_Y} + sprite(0, 5, 2, 2, 7, 1, 0), 6, 2,
         {tex(7, 0), tex(8, 0)}},
        // Texels of a 4-bit page: u 5, 4, 3, 2 hold indices 10 .. 13.
        {"4-bit from u 4", palette(0, 480, 16, 14) + Words{E1 | PAGE4 | FLIP_X} + sprite(0, 7, 4, 1, 4, 0, clut(0, 480)),
         7, 4, {pal(14, 10), pal(14, 11), pal(14, 12), pal(14, 13)}},
    };
    for (const Row &r : rows) {
        fresh();
        gp0(texture15() + indexed_textures() + r.words);
        const std::vector<u16> got = row(0, r.y, r.w);
        EXPECT_EQ(got, r.expected) << r.name << ": got" << hex(got) << ", want" << hex(r.expected);
    }
}

// ---- shaded lines ------------------------------------------------------------------------------

// Point n of a line k points long has, per channel, floor(c0 + 1/2 + n (c1 - c0) / k)
// (the step exact here: k is 8), shown as its top 5 bits. From (0, 0, 128) to
// (63, 7, 128): red 0.5 + 7.875 n gives 0, 8, 16, 24, 32, 39, 47, 55, 63 (5-bit 0,
// 1, 2, 3, 4, 4, 5, 6, 7); green 8.5 - n / 8 gives 8 up to n 4, then 7 (5-bit 1,
// then 0); blue stays 128 (16).
TEST_P(ConsoleRules, ShadedLineColoursStepFromHalfAUnitIn) {
    const int red[9] = {0, 1, 2, 3, 4, 4, 5, 6, 7};
    std::vector<u16> expected;
    for (int n = 0; n <= 8; ++n) expected.push_back(px15(red[n], n <= 4 ? 1 : 0, 16));
    const u32 c0 = gp_col(0, 8, 128), c1 = gp_col(63, 7, 128);
    struct Row {
        const char *name;
        Words words;
        int y;
    };
    const Row rows[] = {
        {"left to right", {0x50000000u | c0, gp_xy(0, 300), c1, gp_xy(8, 300)}, 300},
        // Lines walk from their left end, with its colour.
        {"right to left", {0x50000000u | c1, gp_xy(8, 302), c0, gp_xy(0, 302)}, 302},
        {"a shaded polyline's segment", {0x58000000u | c0, gp_xy(0, 304), c1, gp_xy(8, 304), 0x55555555u}, 304},
    };
    for (const Row &r : rows) {
        gp0(r.words);
        const std::vector<u16> got = row(0, r.y, 9);
        EXPECT_EQ(got, expected) << r.name << ": got" << hex(got) << ", want" << hex(expected);
    }
    // Both ends on one point: one pixel in the first end's colour.
    gp0({0x50000000u | gp_col(200, 100, 50), gp_xy(20, 306), gp_col(0, 0, 0), gp_xy(20, 306)});
    EXPECT_EQ(row(20, 306, 1)[0], px15(25, 12, 6));
}

// ---- GP1(09h) ------------------------------------------------------------------------------------

// A textured triangle, raw, on the 15-bit page with the given page bits.
Words textured_triangle(u32 page_bits, u32 r, u32 g, u32 b) {
    return {gp_cmd(0x25, r, g, b), gp_xy(0, 10), gp_tex(0, 0, 0), gp_xy(8, 10), gp_tex(8, 0, PAGE15 | page_bits),
            gp_xy(0, 18), gp_tex(0, 8, 0)};
}

TEST_P(ConsoleRules, Gp1_09hAllowsTextureDisable) {
    struct Step {
        bool gp1;
        u32 word;
    };
    struct Row {
        const char *name;
        std::vector<Step> steps;
        u32 bit15;
    };
    const Step allow = {true, 0x09000001u}, e1_bit11 = {false, E1 | BIT11};
    const Row rows[] = {
        {"E1 bit 11 without GP1(09h)", {e1_bit11}, 0},
        {"E1 bit 11 with GP1(09h) bit 0", {allow, e1_bit11}, 1},
        {"GP1(09h) bit 0 cleared again", {allow, {true, 0x09000000u}, e1_bit11}, 0},
        {"only bit 0 of GP1(09h) counts", {{true, 0x09FFFFFEu}, e1_bit11}, 0},
        {"GP1(09h) mirrored at 49h", {{true, 0x49000001u}, e1_bit11}, 1},
        {"E1 bit 11 and then a reset", {allow, e1_bit11, {true, 0x00000000u}}, 0},
        {"the reset keeps GP1(09h)", {allow, {true, 0x00000000u}, e1_bit11}, 1},
    };
    for (const Row &r : rows) {
        fresh();
        for (const Step &s : r.steps) s.gp1 ? gp1(s.word) : gp0({s.word});
        EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, r.bit15) << r.name;
    }
    // A textured polygon's page bit 11 reaches GPUSTAT bit 15 only while allowed.
    struct PolyRow {
        const char *name;
        bool allowed;
        u32 e1_before, page_bits, bit15;
    };
    const PolyRow polys[] = {
        {"page bit 11, allowed", true, E1, BIT11, 1},
        {"page bit 11, not allowed", false, E1, BIT11, 0},
        {"page without bit 11 clears it", true, E1 | BIT11, 0, 0},
    };
    for (const PolyRow &p : polys) {
        fresh();
        if (p.allowed) gp1(0x09000001u);
        gp0(Words{p.e1_before} + textured_triangle(p.page_bits, 0, 0, 0));
        EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, p.bit15) << p.name;
    }
    // A saved state carries GP1(09h).
    fresh();
    gp1(0x09000001u);
    std::vector<u8> block((size_t)gpu_snapshot_bytes());
    gpu_snapshot_write(block.data());
    gpu_init();
    ASSERT_EQ(gpu_snapshot_read(block.data(), (int)block.size()), 1);
    gp0({E1 | BIT11});
    EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, 1u) << "after a saved state was loaded";
}

// With textures disabled, textured primitives are drawn in their own colour.
TEST_P(ConsoleRules, DisabledTexturesLeaveThePrimitivesColour) {
    gp0(texture15());
    gp1(0x09000001u);
    gp0(Words{E1 | PAGE15 | BIT11, gp_cmd(0x65, 248, 0, 0), gp_xy(0, 0), gp_tex(0, 0, 0), 4u | 1u << 16});
    EXPECT_EQ(row(0, 0, 4), std::vector<u16>(4, px15(31, 0, 0))) << "a sprite";
    gp0(textured_triangle(BIT11, 0, 248, 0));
    EXPECT_EQ(row(1, 11, 2), std::vector<u16>(2, px15(0, 31, 0))) << "a triangle";
    gp0(textured_triangle(0, 0, 248, 0));
    EXPECT_EQ(row(1, 11, 2), (std::vector<u16>{tex(1, 1), tex(2, 1)})) << "a triangle with textures on again";
}

std::string renderer_name(const ::testing::TestParamInfo<int> &info) {
    return info.param == RENDERER_OPENGL ? "OpenGl" : "Software";
}

INSTANTIATE_TEST_SUITE_P(Renderers, ConsoleRules, ::testing::Values(RENDERER_SOFTWARE, RENDERER_OPENGL), renderer_name);

}  // namespace
