// Software rasteriser: triangle coverage and the fill rule, clipping, blending,
// mask bits, lines, fill and copy, as small VRAM scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

// Packs red in the low five bits, then green, then blue, and leaves bit 15 clear. A test that
// needs the mask or semi-transparency bit adds 0x8000 itself.
constexpr u16 rgb(int r, int g, int b) { return px15(r, g, b); }
// The three channels differ and none is 0, so swapped channels or a missed pixel on black can't
// pass as C. Bit 15 is clear, which lets the mask tests see it being added.
constexpr u16 C = rgb(31, 16, 4);
// The same colour with 8-bit channels, for the line and Gouraud calls. Both ends or all three
// vertices get it, so interpolation has nothing to change and the result must reduce to C.
constexpr u32 C24 = px24(C);
// The low bits hold 8, and 8 * 64 is column 512; the 2 in bits 7 and 8 selects 15-bit texels. Such
// texels are colours already, so the palette position passed with this page is 0, 0.
constexpr u16 k_page15_at_512 = (2 << 7) | 8;  // 15-bit page at column 512

// The gr_ functions share one global renderer, so VRAM, drawing area, blending and mask settings
// outlive a test. One test ends with an inverted drawing area and the next draws straight away, so
// the tests rely on the reset to restore the drawing state as well as to blacken VRAM. Tests that
// loop over rows repeat the reset for each row.
class SwRaster : public ::testing::Test {
protected:
    void SetUp() override { vram_scene_reset(); }
};

// ---- triangles: coverage and the fill rule ------------------------------------------

struct TriScene {
    const char *name;
    // Vertices may be negative or lie beyond the 8 x 8 window; one scene starts at (-4, -4).
    int x0, y0, x1, y1, x2, y2;
    std::vector<std::string> art;  // 8 x 8 at (0, 0); '#' is the colour
};

// On each row the pixels run from the left edge, included, to the right edge, excluded, and the
// lowest vertex's row is left out. In flat_bottom, row 1 spans 1.5 to 2.5 and holds only pixel 2;
// row 3 spans 0.5 to 3.5 and holds 1, 2 and 3; row 0 has zero width and stays empty.
TEST_F(SwRaster, TriangleCoverageExcludesRightEdgeAndBottomRow) {
    // The clipped scene has its long edge on x + y = 4, the same as the first scene, so cutting
    // off the part outside VRAM must leave the same picture. The last two scenes have zero area
    // and must draw nothing.
    const TriScene scenes[] = {
        {"right_angle_top_left", 0, 0, 4, 0, 0, 4,
         {"####....", "###.....", "##......", "#.......", "........", "........", "........", "........"}},
        {"right_angle_top_right", 4, 0, 0, 0, 4, 4,
         {"####....", ".###....", "..##....", "...#....", "........", "........", "........", "........"}},
        {"flat_bottom", 2, 0, 0, 4, 4, 4,
         {"........", "..#.....", ".##.....", ".###....", "........", "........", "........", "........"}},
        {"clipped_by_vram_origin", -4, -4, 8, -4, -4, 8,
         {"####....", "###.....", "##......", "#.......", "........", "........", "........", "........"}},
        {"all_on_one_row", 0, 3, 5, 3, 7, 3,
         {"........", "........", "........", "........", "........", "........", "........", "........"}},
        {"collinear_slanted", 0, 0, 3, 3, 6, 6,
         {"........", "........", "........", "........", "........", "........", "........", "........"}},
    };
    for (const TriScene &s : scenes) {
        vram_scene_reset();
        gr_draw_flat_triangle(s.x0, s.y0, s.x1, s.y1, s.x2, s.y2, C);
        // The whole 8 x 8 window is compared, dots included, so a pixel too many fails as surely
        // as one too few.
        EXPECT_TRUE(vram_area_is(s.name, 0, 0, 8, 8, vram_art(s.art, {{'#', C}})));
    }
}

TEST_F(SwRaster, TriangleVertexOrderDoesNotChangeCoverage) {
    // The three heights differ, so no edge is horizontal and there is a distinct top, middle and
    // bottom vertex for the rasteriser to sort out.
    const int vx[3] = {1, 13, 5}, vy[3] = {1, 4, 14};
    // The six permutations include both windings, so a triangle must not vanish or shift by a
    // pixel when it is listed the other way round.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    gr_draw_flat_triangle(vx[0], vy[0], vx[1], vy[1], vx[2], vy[2], C);
    // The first drawing is the reference. The loop checks agreement with it, including a repeat of
    // the same order after a reset; the exact shape of small triangles is checked in the coverage
    // test.
    const std::vector<u16> first = vram_area(0, 0, 16, 16);
    for (const auto &o : orders) {
        vram_scene_reset();
        gr_draw_flat_triangle(vx[o[0]], vy[o[0]], vx[o[1]], vy[o[1]], vx[o[2]], vy[o[2]], C);
        EXPECT_TRUE(vram_area_is("order_" + std::to_string(o[0]) + std::to_string(o[1]) + std::to_string(o[2]), 0, 0,
                                 16, 16, first));
    }
}

// Additive blending of red 1 onto black shows every pixel drawn twice (2) or
// missed (0): a mesh that tiles a rectangle must leave exactly 1 everywhere in it.
TEST_F(SwRaster, SharedEdgesOfAMeshAreDrawnOnce) {
    struct Mesh {
        const char *name;
        // Cells per side, cell size in pixels, and the furthest an inner vertex may move along
        // each axis.
        int cells, cell, jitter;
    };
    // Jitter stays below half a cell, so neighbouring columns and rows of vertices keep their
    // order: with cell 8 and jitter 3 they are at least 8 - 6 = 2 apart. More jitter could fold
    // one triangle over another, and pixels would then be drawn twice because of the mesh and not
    // the fill rule.
    const Mesh meshes[] = {{"grid_4x4_jittered", 4, 8, 3}, {"grid_6x6_jittered", 6, 5, 2}, {"grid_3x3_plain", 3, 9, 0}};
    for (const Mesh &m : meshes) {
        vram_scene_reset();
        // This has to follow the reset, which would otherwise switch blending off again. With
        // opaque drawing a pixel hit twice would still read 1 and go unnoticed.
        gr_set_semi_transparency(1, 1);
        const int n = m.cells, size = m.cells * m.cell;
        std::vector<int> px((size_t)(n + 1) * (n + 1)), py(px.size());
        // The fixed seed, restarted for each mesh, gives the same vertices on every run, so a
        // failure can be repeated.
        u32 seed = 12345;
        auto rnd = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            // The remainder lies in 0 to 2 * range and is made signed before range is taken off;
            // for range 3 that turns 0..6 into -3..3. The multiplication above wraps in 32 bits,
            // which is well defined for an unsigned type.
            return range ? (int)((seed >> 16) % (u32)(2 * range + 1)) - range : 0;
        };
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                // Border vertices stay on the grid, so the outline is exactly size x size and the
                // expected picture is a plain square.
                const bool inner = i > 0 && i < n && j > 0 && j < n;
                px[(size_t)j * (n + 1) + i] = i * m.cell + (inner ? rnd(m.jitter) : 0);
                py[(size_t)j * (n + 1) + i] = j * m.cell + (inner ? rnd(m.jitter) : 0);
            }
        }
        auto at = [&](int i, int j) { return (size_t)j * (n + 1) + i; };
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Corners of the cell: a top left, b top right, c bottom left, d bottom right.
                const size_t a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
                // The diagonal alternates like a chessboard, a to d in odd cells and b to c in
                // even ones, so shared edges leaning both ways are tested. Colour 1 is red 1, the
                // unit that the blending counts.
                if ((i + j) & 1) {
                    gr_draw_flat_triangle(px[a], py[a], px[b], py[b], px[d], py[d], 1);
                    gr_draw_flat_triangle(px[a], py[a], px[d], py[d], px[c], py[c], 1);
                } else {
                    gr_draw_flat_triangle(px[a], py[a], px[b], py[b], px[c], py[c], 1);
                    gr_draw_flat_triangle(px[b], py[b], px[d], py[d], px[c], py[c], 1);
                }
            }
        }
        EXPECT_TRUE(vram_area_is(m.name, 0, 0, size, size, std::vector<u16>((size_t)size * size, 1)));
        // The column just right of the mesh and the row just below it belong to no triangle, as
        // right and bottom edges are excluded.
        EXPECT_EQ(vram_px(size, 0), 0) << m.name;
        EXPECT_EQ(vram_px(0, size), 0) << m.name;
    }
}

// Colours are 0xBBGGRR: 0x28C800 is blue 40, green 200, red 0. Both axes start at vertex zero, so
// each expected value is that vertex's colour plus a step times the distance.
TEST_F(SwRaster, GouraudInterpolatesEightBitChannelsFromVertexZero) {
    // Red runs 0 -> 255 along row 0 over 32 pixels: the step is 255/32 exactly (32640 in
    // 12 fraction bits), so pixel x has red floor(255 x / 32 + 1/2), reduced by >> 3.
    // Blue runs 40 -> 255 down column 0 over 32 rows: the step 215/32 is exact too.
    // Green is 200 everywhere. Interior pixel (10, 10): red 80 (79.69 + 1/2), blue 107.
    gr_draw_gouraud_triangle(0, 0, 0x28C800, 32, 0, 0x28C8FF, 0, 32, 0xFFC800);
    std::vector<u16> row0, column0;
    // Division binds tighter than the shift, so this rounds to 8 bits first and then drops three.
    // At x = 1 it gives 542 / 64 = 8 and red 1; without the added half, 7.97 would be cut to 7 and
    // red would be 0.
    for (int x = 0; x < 32; ++x) row0.push_back(rgb((255 * x * 2 + 32) / 64 >> 3, 200 >> 3, 40 >> 3));
    for (int y = 0; y < 32; ++y) column0.push_back(rgb(0, 200 >> 3, (40 * 64 + 215 * y * 2 + 32) / 64 >> 3));
    EXPECT_TRUE(vram_area_is("row0", 0, 0, 32, 1, row0));
    EXPECT_TRUE(vram_area_is("column0", 0, 0, 1, 32, column0));
    EXPECT_EQ(vram_px(10, 10), rgb(80 >> 3, 200 >> 3, 107 >> 3));
}

// ---- clipping --------------------------------------------------------------------------

TEST_F(SwRaster, DrawsStayInsideTheDrawingArea) {
    const u16 page15 = (2 << 7) | 8;  // 15-bit page at column 512
    struct Row {
        const char *name;
        std::function<void()> draw;
        // Tells whether the unclipped primitive would paint the pixel, so one loop can work out
        // the expected picture for solid shapes and for lines.
        std::function<bool(int, int)> covers;  // before clipping
    };
    // Enough for the solid shapes because each covers the whole drawing area used below. The
    // furthest corner is (20, 20), where x + y = 40, well inside the triangles' long edges at 64
    // and 70.
    auto all = [](int, int) { return true; };
    const Row rows[] = {
        {"flat_triangle", [] { gr_draw_flat_triangle(0, 0, 64, 0, 0, 64, C); }, all},
        {"gouraud_triangle", [] { gr_draw_gouraud_triangle(-5, -5, C24, 70, 0, C24, 0, 70, C24); }, all},
        {"textured_triangle",
         [&] { gr_draw_textured_triangle(0, 0, 0, 0, 64, 0, 64, 0, 0, 64, 0, 64, 0, 0, page15); }, all},
        {"shaded_textured_triangle",
         [&] {
             // 0x808080 is the neutral modulation colour, so the texel's C arrives unchanged.
             gr_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 64, 0, 64, 0, 0x808080, 0, 64, 0, 64, 0x808080, 0,
                                              0, page15, 0);
         },
         all},
        {"flat_rect", [] { gr_draw_flat_rect(0, 0, 32, 32, C); }, all},
        {"textured_rect", [&] { gr_draw_textured_rect(0, 0, 32, 32, 0, 0, 0, 0, page15); }, all},
        {"scaled_rect", [&] { gr_draw_textured_rect_scaled(0, 0, 32, 32, 0, 0, 8, 8, 0, 0, page15); }, all},
        {"line", [] { gr_draw_line(0, 0, 31, 31, C24); }, [](int x, int y) { return x == y; }},
        {"shaded_line", [] { gr_draw_shaded_line(31, 0, C24, 0, 31, C24); },
         [](int x, int y) { return x + y == 31; }},
    };
    for (const Row &r : rows) {
        vram_scene_reset();
        // A whole 256 x 256 page of one colour makes the texture coordinates irrelevant: a
        // textured shape must give C wherever it samples, and only clipping can alter the picture.
        vram_set_area(512, 0, 256, 256, C);  // texels
        // Both corners are inclusive, so 10 to 20 is 11 columns by 11 rows. The reset must come
        // before this call, as it restores the area.
        gr_set_draw_area(10, 10, 20, 20);
        r.draw();
        std::vector<u16> expected;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                expected.push_back(x >= 10 && x <= 20 && y >= 10 && y <= 20 && r.covers(x, y) ? C : 0);
        EXPECT_TRUE(vram_area_is(r.name, 0, 0, 32, 32, expected));
    }
}

TEST_F(SwRaster, DrawAreaIsClampedAndNeverReordered) {
    int x1, y1, x2, y2;
    // Each corner coordinate is clamped on its own: -5 to 0, 600 to 511, 2000 to 1023 and -1 to 0.
    // That leaves y1 above y2, and the two must not be swapped.
    gr_set_draw_area(-5, 600, 2000, -1);
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 511);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 0);
    // x1 > x2 leaves nothing drawable.
    gr_set_draw_area(20, 0, 10, 511);
    // Each of these three draws would mark the compared window if the bounds 20 and 10 were
    // swapped into order, or if one of them were ignored.
    gr_draw_flat_rect(0, 0, 64, 4, C);
    gr_draw_flat_triangle(0, 0, 64, 0, 0, 64, C);
    gr_draw_line(0, 1, 63, 1, C24);
    EXPECT_TRUE(vram_area_is("inverted_area", 0, 0, 64, 8, std::vector<u16>(64 * 8, 0)));
    // Fill ignores the drawing area.
    gr_fill_rect(0, 0, 16, 1, C);
    EXPECT_EQ(vram_px(15, 0), C);
}

// ---- semi-transparency -----------------------------------------------------------------

TEST_F(SwRaster, BlendModesCombineEachChannel) {
    // Each channel is worked out separately, so one row can show several cases at once, such as a
    // saturating red beside an ordinary green.
    struct Row {
        const char *name;
        int enabled, mode;
        u16 back, front, expected;
    };
    // Worked through: mode 0 gives (21 + 10) / 2 = 15; mode 1 gives 20 + 20 = 40, held at 31; mode
    // 2 gives 5 - 9, held at 0; mode 3 gives 20 + 10 / 4 = 22 and 31 + 8 / 4 = 33, held at 31.
    // Mode 7 acts as mode 3. In the last row the background's bit 15 neither disturbs the sum nor
    // survives in the result.
    const Row rows[] = {
        {"mode0_average_rounds_down", 1, 0, rgb(21, 10, 31), rgb(10, 3, 31), rgb(15, 6, 31)},
        {"mode1_add_saturates", 1, 1, rgb(20, 10, 31), rgb(20, 3, 1), rgb(31, 13, 31)},
        {"mode2_subtract_floors", 1, 2, rgb(5, 10, 31), rgb(9, 3, 31), rgb(0, 7, 0)},
        {"mode3_quarter", 1, 3, rgb(20, 31, 0), rgb(10, 8, 3), rgb(22, 31, 0)},
        {"mode_taken_mod_4", 1, 7, rgb(20, 31, 0), rgb(10, 8, 3), rgb(22, 31, 0)},
        {"disabled", 0, 1, rgb(20, 10, 31), rgb(1, 2, 3), rgb(1, 2, 3)},
        {"back_mask_bit_ignored", 1, 1, (u16)(0x8000 | rgb(1, 1, 1)), rgb(1, 1, 1), rgb(2, 2, 2)},
    };
    for (const Row &r : rows) {
        vram_scene_reset();
        vram_set_area(0, 0, 4, 1, r.back);
        gr_set_semi_transparency(r.enabled, r.mode);
        // Four primitives paint one pixel each, at columns 0 to 3, so a single comparison checks
        // that they blend alike. The triangles have legs of length 1 and cover just their top-left
        // pixel, and the line is a single point.
        gr_draw_flat_rect(0, 0, 1, 1, r.front);
        gr_draw_flat_triangle(1, 0, 2, 0, 1, 1, r.front);
        gr_draw_line(2, 0, 2, 0, px24(r.front));
        gr_draw_gouraud_triangle(3, 0, px24(r.front), 4, 0, px24(r.front), 3, 1, px24(r.front));
        EXPECT_TRUE(vram_area_is(r.name, 0, 0, 4, 1, std::vector<u16>(4, r.expected)));
    }
}

// The semi-transparent texel's bit 15 is also the written pixel's mask bit.
TEST_F(SwRaster, TexturedPixelsBlendOnlyWhereTheTexelIsSemiTransparent) {
    const u16 page15 = (2 << 7) | 8;
    vram_set(512, 0, (u16)(0x8000 | rgb(10, 10, 10)));  // semi-transparent texel
    vram_set(513, 0, rgb(10, 10, 10));                  // opaque texel
    vram_set(514, 0, 0);                                // transparent texel
    vram_set_area(0, 0, 3, 1, rgb(20, 20, 20));
    gr_set_semi_transparency(1, 1);
    // 128 in each channel is neutral, so the texels reach the blender unchanged. The first gives
    // 20 + 10 = 30, the second replaces the background with 10, and the third leaves 20.
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(0, 0, 3, 1, 0, 0, 0, 0, page15);
    EXPECT_TRUE(
        vram_area_is("texels", 0, 0, 3, 1, {(u16)(0x8000 | rgb(30, 30, 30)), rgb(10, 10, 10), rgb(20, 20, 20)}));
}

TEST_F(SwRaster, SpansEndingAtTheLastVramPixelStayInside) {
    // Blending reads and writes the destination in groups of pixels; a span that ends
    // at the very end of VRAM must neither touch memory past it nor pixels beside it.
    vram_set_area(1008, 510, 16, 2, rgb(1, 1, 1));
    vram_set_area(512, 0, 256, 256, (u16)(0x8000 | rgb(4, 4, 4)));  // semi-transparent texels
    gr_set_semi_transparency(1, 1);
    // Five pixels, columns 1019 to 1023, finish on the last pixel of VRAM. The textured span above
    // has three.
    gr_draw_flat_rect(1019, 511, 5, 1, rgb(2, 2, 2));
    gr_draw_textured_rect(1021, 510, 3, 1, 0, 0, 0, 0, k_page15_at_512);
    const u32 two = px24(rgb(2, 2, 2));
    // The triangle reaches row 512, which doesn't exist. Row 510 gets columns 1010 to 1012, row
    // 511 gets 1010 and 1011, and the third row must be dropped, not wrapped.
    gr_draw_gouraud_triangle(1010, 510, two, 1013, 510, two, 1010, 513, two);
    // The three possible outcomes: o is untouched background, f is 1 + 2 from the flat colours,
    // and t is 1 + 4 with the texel's bit 15 carried over.
    const u16 o = rgb(1, 1, 1), f = rgb(3, 3, 3), t = (u16)(0x8000 | rgb(5, 5, 5));
    EXPECT_TRUE(vram_area_is("row_510", 1008, 510, 16, 1, {o, o, f, f, f, o, o, o, o, o, o, o, o, t, t, t}));
    EXPECT_TRUE(vram_area_is("row_511", 1008, 511, 16, 1, {o, o, f, f, o, o, o, o, o, o, o, f, f, f, f, f}));
}

// ---- mask bits ---------------------------------------------------------------------------

// Every primitive that covers pixel (2, 2) and (5, 5).
struct MaskRow {
    const char *name;
    std::function<void()> draw;
};

const u16 k_page15 = (2 << 7) | 8;

// Shared by the two mask tests. Before running a row the caller must fill the texture page at
// column 512 and the 8 x 8 copy source at (100, 0) with C; then an unmasked run leaves C at both
// probe pixels, whichever primitive it is.
std::vector<MaskRow> mask_rows() {
    return {
        {"flat_triangle", [] { gr_draw_flat_triangle(0, 0, 16, 0, 0, 16, C); }},
        {"gouraud_triangle", [] { gr_draw_gouraud_triangle(0, 0, C24, 16, 0, C24, 0, 16, C24); }},
        {"textured_triangle",
         [] { gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, k_page15); }},
        {"shaded_textured_triangle",
         [] {
             gr_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 16, 0, 16, 0, 0x808080, 0, 16, 0, 16, 0x808080, 0,
                                              0, k_page15, 0);
         }},
        {"flat_rect", [] { gr_draw_flat_rect(0, 0, 8, 8, C); }},
        {"textured_rect", [] { gr_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, k_page15); }},
        {"scaled_rect", [] { gr_draw_textured_rect_scaled(0, 0, 8, 8, 0, 0, 4, 4, 0, 0, k_page15); }},
        {"line", [] { gr_draw_line(0, 0, 7, 7, C24); }},
        {"shaded_line", [] { gr_draw_shaded_line(0, 0, C24, 7, 7, C24); }},
        {"copy", [] { gr_copy_rect(100, 0, 0, 0, 8, 8); }},
    };
}

TEST_F(SwRaster, MaskCheckProtectsMarkedPixelsFromDrawsAndCopies) {
    for (const MaskRow &r : mask_rows()) {
        vram_scene_reset();
        vram_set_area(512, 0, 256, 256, C);  // texels
        vram_set_area(100, 0, 8, 8, C);      // copy source
        vram_set(2, 2, 0x8000);
        // Not black, yet bit 15 is clear: protection must depend on that bit alone and not on the
        // pixel holding something.
        vram_set(5, 5, 0x0001);
        // The first argument forces bit 15 on written pixels and the second protects pixels that
        // already have it. Here only protection is on, so (5, 5) must come out as plain C.
        gr_set_mask_bits(0, 1);
        r.draw();
        EXPECT_EQ(vram_px(2, 2), 0x8000) << r.name;
        EXPECT_EQ(vram_px(5, 5), C) << r.name;
    }
    // Fill is not subject to the mask test.
    vram_set(2, 2, 0x8000);
    // The check is still on from the last pass of the loop, so the marked pixel is overwritten in
    // spite of it.
    gr_fill_rect(0, 0, 16, 8, C);
    EXPECT_EQ(vram_px(2, 2), C);
}

TEST_F(SwRaster, MaskSetMarksEveryWrittenPixel) {
    for (const MaskRow &r : mask_rows()) {
        vram_scene_reset();
        vram_set_area(512, 0, 256, 256, C);
        vram_set_area(100, 0, 8, 8, C);
        // Forcing without checking. C, the texels and the copy source have bit 15 clear, so the
        // bit in the result, 0x921F for C = 0x121F, can only come from this setting.
        gr_set_mask_bits(1, 0);
        r.draw();
        EXPECT_EQ(vram_px(5, 5), 0x8000 | C) << r.name;
        EXPECT_EQ(vram_px(2, 2), 0x8000 | C) << r.name;
    }
    // Fill stores its value unchanged.
    gr_fill_rect(0, 0, 16, 1, C);
    // Forcing is still on here, yet the filled pixel has no bit 15.
    EXPECT_EQ(vram_px(0, 0), C);
}

// Without forced masking the written pixel's bit 15 is the texel's; with it, always 1.
TEST_F(SwRaster, TexelBit15IsTheWrittenMaskBit) {
    vram_set(512, 0, 0x801F);
    vram_set(513, 0, 0x001F);
    // The last argument turns modulation off, so the texel is written as stored. Blending is off
    // too, so bit 15 acts here purely as a mask bit.
    gr_set_color_modulation(0, 0, 0, 1);  // raw
    gr_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(vram_px(0, 0), 0x801F);
    EXPECT_EQ(vram_px(1, 0), 0x001F);
    gr_set_mask_bits(1, 0);
    // Row 1 is still black, so the result can't be left over from the first rectangle. Texel
    // 0x001F has to come out as 0x801F.
    gr_draw_textured_rect(0, 1, 2, 1, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(vram_px(1, 1), 0x801F);
    gr_set_mask_bits(0, 0);
    // A transparent texel keeps the destination even under blending and mask set.
    vram_set(512, 0, 0x0000);
    // Bit 15 is clear on purpose. Subtracting a black texel would leave the colour as it was and
    // hide a write, but the forced mask bit would turn it into 0x9234.
    vram_set(0, 0, 0x1234);
    gr_set_semi_transparency(1, 2);
    gr_set_mask_bits(1, 0);
    gr_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(vram_px(0, 0), 0x1234);
}

// ---- lines ----------------------------------------------------------------------------------

TEST_F(SwRaster, LinesDrawBothEndPoints) {
    struct Row {
        const char *name;
        int x0, y0, x1, y1;
        std::vector<std::string> art;  // 8 x 4 at (0, 0)
    };
    // In shallow, y is 2x / 5: 0, 0.4, 0.8, 1.2, 1.6, 2, which rounds to 0, 0, 1, 1, 2, 2. A half
    // in y goes down the screen (tie_steps_diagonally), while a half in x on a steep line goes
    // left. The reversed rows must match their forward twins, so rounding can't depend on which
    // end is given first.
    const Row rows[] = {
        {"shallow", 0, 0, 5, 2, {"##......", "..##....", "....##..", "........"}},
        {"shallow_reversed", 5, 2, 0, 0, {"##......", "..##....", "....##..", "........"}},
        {"tie_steps_diagonally", 0, 0, 2, 1, {"#.......", ".##.....", "........", "........"}},
        {"steep", 0, 0, 1, 3, {"#.......", "#.......", ".#......", ".#......"}},
        // x is 1/2 on the middle row: the console rounds it back towards the left end.
        {"steep_half_rounds_left", 0, 0, 1, 2, {"#.......", "#.......", ".#......", "........"}},
        {"steep_half_rounds_left_upwards", 0, 3, 1, 1, {"........", ".#......", "#.......", "#......."}},
        {"steep_from_the_right_end", 1, 2, 0, 0, {"#.......", "#.......", ".#......", "........"}},
        {"vertical", 2, 0, 2, 3, {"..#.....", "..#.....", "..#.....", "..#....."}},
        {"horizontal_left", 7, 1, 3, 1, {"........", "...#####", "........", "........"}},
        {"single_point", 5, 2, 5, 2, {"........", "........", ".....#..", "........"}},
        {"from_outside_vram", -3, -3, 3, 3, {"#.......", ".#......", "..#.....", "...#...."}},
    };
    for (const Row &r : rows) {
        vram_scene_reset();
        gr_draw_line(r.x0, r.y0, r.x1, r.y1, C24);
        EXPECT_TRUE(vram_area_is(r.name, 0, 0, 8, 4, vram_art(r.art, {{'#', C}})));
    }
}

TEST_F(SwRaster, LineOutsideTheDrawingAreaSkipsPointsAndWalksOn) {
    // The line begins outside this area. Clipped points have to be skipped while stepping
    // continues, since stopping at the first one would leave nothing drawn.
    gr_set_draw_area(2, 2, 5, 5);
    gr_draw_line(0, 0, 7, 7, C24);
    std::vector<u16> expected(64, 0);
    // Index k * 8 + k is pixel (k, k) of the 8-wide window; both bounds are inclusive, so four
    // points remain.
    for (int k = 2; k <= 5; ++k) expected[(size_t)k * 8 + k] = C;
    EXPECT_TRUE(vram_area_is("diagonal", 0, 0, 8, 8, expected));
}

// Point n of N + 1 gets c0 + trunc(n (c1 - c0) / N) in each 8-bit channel, counted
// from the line's left end.
TEST_F(SwRaster, ShadedLineSpreadsColourOverItsPoints) {
    struct Row {
        const char *name;
        int x0, y0;
        u32 c0;
        int x1, y1;
        u32 c1;
        std::vector<u16> expected;  // row 0 from column 0
    };
    // Red rises while green falls and blue stays put, so rising, falling and constant channels are
    // covered together. The reversed row swaps ends and colours and must give the same ramp.
    std::vector<u16> ramp;
    for (int n = 0; n < 32; ++n) ramp.push_back(rgb(n, 31 - n, 7));
    // The 8-bit values are reduced by >> 3 on writing: 82 becomes 10, 165 becomes 20 and 248
    // becomes 31. For a single point N is 0, so there is nothing to divide by and the first colour
    // is used.
    const Row rows[] = {
        {"ramp_32", 0, 0, px24(rgb(0, 31, 7)), 31, 0, px24(rgb(31, 0, 7)), ramp},
        {"ramp_32_reversed", 31, 0, px24(rgb(31, 0, 7)), 0, 0, px24(rgb(0, 31, 7)), ramp},
        // 0 -> 248 over 3 steps: 0, 82, 165, 248.
        {"truncates_up", 0, 0, 0, 3, 0, 248, {rgb(0, 0, 0), rgb(10, 0, 0), rgb(20, 0, 0), rgb(31, 0, 0)}},
        // 248 -> 0: 248, 166, 83, 0.
        {"truncates_down", 0, 0, 248, 3, 0, 0, {rgb(31, 0, 0), rgb(20, 0, 0), rgb(10, 0, 0), rgb(0, 0, 0)}},
        {"single_point_takes_first", 0, 0, px24(rgb(3, 4, 5)), 0, 0, px24(rgb(9, 9, 9)), {rgb(3, 4, 5)}},
    };
    for (const Row &r : rows) {
        vram_scene_reset();
        gr_draw_shaded_line(r.x0, r.y0, r.c0, r.x1, r.y1, r.c1);
        EXPECT_TRUE(vram_area_is(r.name, 0, 0, (int)r.expected.size(), 1, r.expected));
    }
}

// ---- fill and copy ---------------------------------------------------------------------------

TEST_F(SwRaster, FillWrapsAtTheVramEdges) {
    struct Row {
        const char *name;
        int x, y, w, h;
        // Sample points, not whole regions: the corners that wrapping should reach and the
        // neighbours just outside.
        std::vector<std::pair<int, int>> filled, untouched;
    };
    // In x_wrap, 1008 + 32 = 1040, so the fill takes columns 1008 to 1023 and then 0 to 15. A
    // negative origin wraps the same way, -16 to 1008 and -1 to 511. In huge, 100 + INT_MAX
    // doesn't fit in an int, so the size has to be limited before it is added to the origin; the
    // result covers VRAM.
    const Row rows[] = {
        {"x_wrap", 1008, 3, 32, 1, {{1008, 3}, {1023, 3}, {0, 3}, {15, 3}}, {{1007, 3}, {16, 3}, {0, 4}}},
        {"y_wrap", 0, 510, 16, 4, {{0, 510}, {0, 511}, {0, 0}, {15, 1}}, {{0, 2}, {0, 509}, {16, 0}}},
        {"negative_origin", -16, -1, 16, 1, {{1008, 511}, {1023, 511}}, {{0, 511}, {1007, 511}, {1008, 0}}},
        {"zero_width", 0, 0, 0, 5, {}, {{0, 0}}},
        {"zero_height", 0, 0, 16, 0, {}, {{0, 0}}},
        {"huge", 100, 100, INT_MAX, INT_MAX, {{0, 0}, {1023, 511}, {99, 99}, {100, 100}}, {}},
    };
    for (const Row &r : rows) {
        vram_scene_reset();
        // Bit 15 is part of the fill value, so this also shows that the colour is stored whole.
        gr_fill_rect(r.x, r.y, r.w, r.h, 0x8123);
        for (auto [x, y] : r.filled) EXPECT_EQ(vram_px(x, y), 0x8123) << r.name << " at " << x << "," << y;
        for (auto [x, y] : r.untouched) EXPECT_EQ(vram_px(x, y), 0) << r.name << " at " << x << "," << y;
    }
}

TEST_F(SwRaster, CopyMovesRowsTopToBottomAndWraps) {
    // Source row 0 is 1, 2, 3, ...; copying row 0 down one row with height 3 repeats it.
    for (int x = 0; x < 1024; ++x) vram_set(x, 0, (u16)(x + 1));
    // Rows go in order: row 1 is written from row 0 and then serves as the source for row 2, and
    // so on. Copying through a snapshot of the whole source would instead bring down the black
    // rows 1 and 2.
    gr_copy_rect(0, 0, 0, 1, 1024, 3);
    for (int y = 1; y <= 3; ++y)
        EXPECT_TRUE(vram_area_is("repeat_row_" + std::to_string(y), 0, y, 1024, 1, vram_area(0, 0, 1024, 1)));
    EXPECT_EQ(vram_px(5, 4), 0);

    // Overlap within one row is safe: the row is read before it is written.
    vram_scene_reset();
    for (int x = 0; x < 8; ++x) vram_set(x, 0, (u16)(x + 1));
    // Writing pixel by pixel without a row buffer would read back columns 2 and 3 after changing
    // them and give 1, 2, 1, 2, 1, 2, 1, 2.
    gr_copy_rect(0, 0, 2, 0, 6, 1);
    EXPECT_TRUE(vram_area_is("overlap_in_row", 0, 0, 8, 1, {1, 2, 1, 2, 3, 4, 5, 6}));

    // Source and destination both wrap: columns 1020..1023 then 0..3, rows 511 then 0.
    vram_scene_reset();
    for (int k = 0; k < 8; ++k) {
        // The & 1023 wraps the column: k from 0 to 3 is 1020 to 1023, and 4 to 7 is 0 to 3. The
        // values 0x100 and 0x200 tell the two source rows apart.
        vram_set((1020 + k) & 1023, 511, (u16)(0x100 + k));
        vram_set((1020 + k) & 1023, 0, (u16)(0x200 + k));
    }
    // The destination wraps at another point of the row, after two pixels instead of four, so
    // reading and writing need separate wrapping.
    gr_copy_rect(1020, 511, 1022, 200, 8, 2);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(vram_px((1022 + k) & 1023, 200), 0x100 + k) << k;
        EXPECT_EQ(vram_px((1022 + k) & 1023, 201), 0x200 + k) << k;
    }
}

TEST_F(SwRaster, CopyOfAnySizeStaysInsideVram) {
    // Widths beyond one VRAM row are clamped before the row buffer; the result is the
    // same as a full-row copy. Negative and oversized origins wrap.
    for (int x = 0; x < 1024; ++x) vram_set(x, 7, (u16)(x ^ 0x155));
    // After wrapping, the source is (3, 7), since 7 - 512 + 512 = 7, and the destination is (0,
    // 8). The width of 100000 becomes 1024, so column i receives source column (3 + i) & 1023.
    gr_copy_rect(-1024 + 3, 7 - 512, 1024 * 3, 8, 100000, 1);
    std::vector<u16> expected;
    for (int i = 0; i < 1024; ++i) expected.push_back((u16)(((3 + i) & 1023) ^ 0x155));
    EXPECT_TRUE(vram_area_is("clamped_width", 0, 8, 1024, 1, expected));
    gr_copy_rect(0, 0, 0, 0, -5, 10);  // nothing
    gr_copy_rect(0, 0, 0, 0, 10, 0);   // nothing
    // Row 9 shows that the wide copy kept to its height of 1.
    EXPECT_EQ(vram_px(0, 9), 0);
}

TEST_F(SwRaster, CopyAppliesMaskSetAndCheck) {
    vram_set(0, 0, 0x0011);
    vram_set(1, 0, 0x8022);
    vram_set(10, 0, 0x8000);  // protected destination
    // With both settings on, the marked pixel at column 10 is kept, while column 11 is written.
    // The later copies use columns 20 and 30, so no result depends on an earlier one.
    gr_set_mask_bits(1, 1);
    gr_copy_rect(0, 0, 10, 0, 2, 1);
    EXPECT_EQ(vram_px(10, 0), 0x8000);
    EXPECT_EQ(vram_px(11, 0), 0x8022);
    gr_set_mask_bits(1, 0);
    gr_copy_rect(0, 0, 20, 0, 2, 1);
    // Source 0x0011 gains the forced bit and becomes 0x8011.
    EXPECT_EQ(vram_px(20, 0), 0x8011);
    gr_set_mask_bits(0, 0);
    gr_copy_rect(0, 0, 30, 0, 2, 1);
    EXPECT_EQ(vram_px(30, 0), 0x0011);
    EXPECT_EQ(vram_px(31, 0), 0x8022);  // the source's own bit 15 travels
}

TEST_F(SwRaster, VramTransfersWrapAndRoundTrip) {
    std::vector<u16> in;
    for (int k = 0; k < 6 * 3; ++k) in.push_back((u16)(0x8000 | k));
    // Columns run 1021, 1022, 1023, 0, 1, 2 and rows 510, 511, 0. Word 5 therefore ends the first
    // row at (2, 510), and word 17, the last, lands at (2, 0).
    gr_vram_transfer_in(1021, 510, 6, 3, in.data());
    EXPECT_EQ(vram_px(1021, 510), 0x8000);
    EXPECT_EQ(vram_px(2, 510), 0x8005);
    EXPECT_EQ(vram_px(2, 0), 0x8000 | 17);
    std::vector<u16> out(in.size());
    // The same rectangle named by other coordinates: -3 wraps to 1021 and 1022 to 510, so the
    // words must come back in their original order.
    gr_vram_transfer_out(1021 - 1024, 510 + 512, 6, 3, out.data());
    EXPECT_EQ(out, in);
    gr_vram_write(1025, 513, 0x4321);
    EXPECT_EQ(vram_px(1, 1), 0x4321);
    // -1023 and -511 both wrap to 1, the pixel that 1025 and 513 reached in the write.
    EXPECT_EQ(gr_vram_read(-1023, -511), 0x4321);
}

}  // namespace
