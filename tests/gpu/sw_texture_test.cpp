// Software rasteriser textures: texel addressing for 4-, 8- and 15-bit pages with
// CLUTs, the texture window, modulation, textured and scaled rectangles, textured
// triangles with and without perspective weights, and the bilinear filter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/vram_scene.h"

namespace {

constexpr u16 rgb(int r, int g, int b) { return (u16)(r | g << 5 | b << 10); }
constexpr u16 page(int px, int py, int depth) { return (u16)(px | py << 4 | depth << 7); }

// 15-bit page 1 (columns 64..319): texel (u, v) is rgb(u & 31, v & 31, 1), never 0.
constexpr u16 k_tex15 = page(1, 0, 2);
u16 texel15(int u, int v) { return rgb(u & 31, v & 31, 1); }

class SwTexture : public ::testing::Test {
protected:
    void SetUp() override {
        vram_scene_reset();
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u) vram_set(64 + u, v, texel15(u, v));
        gr_set_color_modulation(128, 128, 128, 0);
    }
    // Destination scenes go to rows 300 and below, away from the texture.
    static constexpr int Y = 300;
};

// ---- texel addressing ----------------------------------------------------------------------

TEST_F(SwTexture, TexelAddressingByDepthWithCluts) {
    struct Row {
        const char *name;
        std::function<void()> setup;
        u16 texpage, clut_x, clut_y;
        int u, v;
        u16 expected;
    };
    const Row rows[] = {
        {"4bit_page5_u6_reads_bits_8_11_of_column_321",
         [] {
             vram_set(321, 0, 0x0A03);
             vram_set(10, 480, 0x1234);
         },
         page(5, 0, 0), 0, 480, 6, 0, 0x1234},
        {"4bit_u4_reads_low_nibble",
         [] {
             vram_set(321, 0, 0x0A03);
             vram_set(3, 480, 0x0333);
         },
         page(5, 0, 0), 0, 480, 4, 0, 0x0333},
        {"8bit_u255_reads_high_byte_of_base_plus_127",
         [] {
             vram_set(128 + 127, 5, 0xC300);
             vram_set(256 + 0xC3, 490, 0x4567);
         },
         page(2, 0, 1), 256, 490, 255, 5, 0x4567},
        {"8bit_clut_column_wraps",
         [] {
             vram_set(128, 6, 0x0014);
             vram_set(4, 491, 0x0ABC);
         },
         page(2, 0, 1), 1008, 491, 0, 6, 0x0ABC},
        {"15bit_page_column_wraps", [] { vram_set(36, 7, 0x7001); }, page(15, 0, 2), 0, 0, 100, 7, 0x7001},
        {"page_y_selects_rows_from_256", [] { vram_set(64, 259, 0x2222); }, page(1, 1, 2), 0, 0, 0, 3, 0x2222},
        {"depth_3_reads_15bit", [] { vram_set(65, 9, 0x3333); }, page(1, 0, 3), 0, 0, 1, 9, 0x3333},
        {"clut_row_wraps_at_512",
         [] {
             vram_set(321, 0, 0x0A03);
             vram_set(10, 480, 0x1234);
         },
         page(5, 0, 0), 0, 480 + 512, 6, 0, 0x1234},
    };
    for (const Row &r : rows) {
        SetUp();
        r.setup();
        gr_set_color_modulation(0, 0, 0, 1);  // raw
        gr_draw_textured_rect(0, Y, 1, 1, r.u, r.v, r.clut_x, r.clut_y, r.texpage);
        EXPECT_EQ(vram_px(0, Y), r.expected) << r.name;
        // A triangle covering only that pixel's texel fetches the same.
        gr_draw_textured_triangle(1, Y, r.u, r.v, 3, Y, r.u, r.v, 1, Y + 2, r.u, r.v, r.clut_x, r.clut_y, r.texpage);
        EXPECT_EQ(vram_px(1, Y), r.expected) << r.name << " (triangle)";
    }
}

TEST_F(SwTexture, FourBitTriangleLeavesTransparentTexelsAlone) {
    // Texels of a 4-bit page at column 320 alternate index 0 (transparent) and 1.
    for (int c = 320; c < 336; ++c) vram_set(c, 0, 0x1010);
    vram_set(0, 480, 0x0000);
    vram_set(1, 480, rgb(3, 4, 5));
    vram_set_area(0, Y, 8, 1, rgb(31, 0, 0));
    gr_draw_textured_triangle(0, Y, 0, 0, 8, Y, 8, 0, 0, Y + 8, 0, 8, 0, 480, page(5, 0, 0));
    const u16 bg = rgb(31, 0, 0), fg = rgb(3, 4, 5);
    EXPECT_TRUE(vram_area_is("alternating", 0, Y, 8, 1, {bg, fg, bg, fg, bg, fg, bg, fg}));
}

// ---- modulation --------------------------------------------------------------------------------

// Per channel: the texel's 5 bits times the 8-bit colour over 16, saturated at 255,
// then reduced to 5 bits (no dithering here).
TEST_F(SwTexture, ModulationScalesTexelChannelsAndSaturates) {
    struct Row {
        const char *name;
        int r, g, b, raw;
        u16 texel, expected;
    };
    const Row rows[] = {
        {"neutral_128", 128, 128, 128, 0, rgb(20, 31, 1), rgb(20, 31, 1)},
        {"half_64", 64, 64, 64, 0, rgb(20, 31, 1), rgb(10, 15, 0)},
        {"saturates_at_31", 255, 255, 255, 0, rgb(20, 31, 1), rgb(31, 31, 1)},
        // 20 x 135 / 16 = 168, 31 x 7 / 16 = 13, 1 x 8 / 16 = 0.
        {"eight_bit_colour", 135, 7, 8, 0, rgb(20, 31, 1), rgb(21, 1, 0)},
        {"raw_ignores_colour", 0, 0, 0, 1, rgb(20, 31, 1), rgb(20, 31, 1)},
        {"raw_keeps_bit15_as_the_mask_bit", 0, 0, 0, 1, (u16)(0x8000 | rgb(1, 2, 3)), (u16)(0x8000 | rgb(1, 2, 3))},
    };
    for (const Row &r : rows) {
        vram_set(64, 0, r.texel);
        gr_set_color_modulation(r.r, r.g, r.b, r.raw);
        gr_draw_textured_rect(0, Y, 1, 1, 0, 0, 0, 0, k_tex15);
        gr_draw_textured_triangle(1, Y, 0, 0, 3, Y, 0, 0, 1, Y + 2, 0, 0, 0, 0, k_tex15);
        gr_draw_textured_rect_scaled(2, Y, 1, 1, 0, 0, 0, 0, 0, 0, k_tex15);
        // Shaded textured triangles modulate by their vertex colours instead.
        const u32 vc = (u32)(r.r | r.g << 8 | r.b << 16);
        gr_set_color_modulation(128, 128, 128, 0);
        gr_draw_shaded_textured_triangle(3, Y, 0, 0, vc, 5, Y, 0, 0, vc, 3, Y + 2, 0, 0, vc, 0, 0, k_tex15, r.raw);
        EXPECT_TRUE(vram_area_is(r.name, 0, Y, 4, 1, std::vector<u16>(4, r.expected)));
    }
}

TEST_F(SwTexture, ShadedTexturedTriangleInterpolatesItsModulation) {
    // Row 0 runs from vertex colour red 0 to red 248 over 32 pixels: the step 248/32
    // = 7.75 is exact, so the modulating red is floor(7.75 x + 1/2); texel red 16
    // gives 16 m / 16 = m, reduced to m >> 3.
    for (int u = 0; u < 32; ++u) vram_set(64 + u, 0, rgb(16, 16, 16));
    gr_draw_shaded_textured_triangle(0, Y, 0, 0, 0x808000, 32, Y, 0, 0, 0x8080F8, 0, Y + 32, 0, 0, 0x808000, 0, 0,
                                     k_tex15, 0);
    std::vector<u16> expected;
    for (int x = 0; x < 32; ++x) expected.push_back(rgb((31 * x + 2) / 4 >> 3, 16, 16));
    EXPECT_TRUE(vram_area_is("red_ramp", 0, Y, 32, 1, expected));
}

// ---- texture window ------------------------------------------------------------------------------

TEST_F(SwTexture, TextureWindowRepeatsAndOffsets) {
    struct Row {
        const char *name;
        u32 e2;
        std::function<int(int)> map_u;
    };
    const Row rows[] = {
        {"off", 0, [](int u) { return u; }},
        {"mask1_offset1_maps_3_to_11_and_8_to_8", 1u | 1u << 10, [](int u) { return (u & ~8) | 8; }},
        {"mask3_offset2", 3u | 2u << 10, [](int u) { return (u & ~24) | 16; }},
        {"offset_without_mask_does_nothing", 0u | 31u << 10, [](int u) { return u; }},
    };
    for (const Row &r : rows) {
        gr_set_texture_window(r.e2);
        gr_draw_textured_rect(0, Y, 32, 1, 0, 0, 0, 0, k_tex15);
        std::vector<u16> expected;
        for (int u = 0; u < 32; ++u) expected.push_back(texel15(r.map_u(u), 0));
        EXPECT_TRUE(vram_area_is(r.name, 0, Y, 32, 1, expected));
    }
    // Vertically: mask y 1, offset 0 maps v = 9 to 1.
    gr_set_texture_window(1u << 5);
    gr_draw_textured_rect(0, Y + 1, 1, 1, 0, 9, 0, 0, k_tex15);
    EXPECT_EQ(vram_px(0, Y + 1), texel15(0, 1));
}

// ---- textured and scaled rectangles ----------------------------------------------------------------

TEST_F(SwTexture, RectanglesWalkTexelsOneToOneScaledAndMirrored) {
    struct Row {
        const char *name;
        std::function<void()> draw;  // draws row Y from column 0
        std::vector<int> u;          // texel u per pixel (v = 0); -1: not drawn
    };
    const Row rows[] = {
        {"one_to_one_wraps_at_256", [] { gr_draw_textured_rect(0, Y, 10, 1, 250, 0, 0, 0, k_tex15); },
         {250, 251, 252, 253, 254, 255, 0, 1, 2, 3}},
        {"one_to_one_clipped_left", [] { gr_draw_textured_rect(-2, Y, 4, 1, 0, 0, 0, 0, k_tex15); }, {2, 3}},
        {"mirrored_10_to_0", [] { gr_draw_textured_rect_scaled(0, Y, 10, 1, 10, 0, 0, 0, 0, 0, k_tex15); },
         {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"stretched_twice", [] { gr_draw_textured_rect_scaled(0, Y, 8, 1, 0, 0, 4, 0, 0, 0, k_tex15); },
         {0, 0, 1, 1, 2, 2, 3, 3}},
        {"shrunk_half", [] { gr_draw_textured_rect_scaled(0, Y, 4, 1, 0, 0, 8, 0, 0, 0, k_tex15); }, {0, 2, 4, 6}},
        {"mirrored_and_stretched", [] { gr_draw_textured_rect_scaled(0, Y, 6, 1, 3, 0, 0, 0, 0, 0, k_tex15); },
         {3, 3, 2, 2, 1, 1}},
        {"scaled_clipped_keeps_origin",
         [] {
             gr_set_draw_area(3, 0, 1023, 511);
             gr_draw_textured_rect_scaled(0, Y, 10, 1, 10, 0, 0, 0, 0, 0, k_tex15);
         },
         {-1, -1, -1, 7, 6, 5, 4, 3, 2, 1}},
        {"scaled_wraps_past_255", [] { gr_draw_textured_rect_scaled(0, Y, 4, 1, 254, 0, 258, 0, 0, 0, k_tex15); },
         {254, 255, 0, 1}},
    };
    for (const Row &r : rows) {
        SetUp();
        r.draw();
        std::vector<u16> expected;
        for (int u : r.u) expected.push_back(u < 0 ? 0 : texel15(u, 0));
        EXPECT_TRUE(vram_area_is(r.name, 0, Y, (int)r.u.size(), 1, expected));
    }
    // Vertical mirroring.
    SetUp();
    gr_draw_textured_rect_scaled(0, Y, 1, 3, 5, 3, 5, 0, 0, 0, k_tex15);
    EXPECT_TRUE(vram_area_is("v_mirrored", 0, Y, 1, 3, {texel15(5, 3), texel15(5, 2), texel15(5, 1)}));
    // Empty sizes draw nothing.
    gr_draw_textured_rect_scaled(0, Y + 5, 0, 3, 0, 0, 5, 5, 0, 0, k_tex15);
    gr_draw_textured_rect(0, Y + 5, 3, -1, 0, 0, 0, 0, k_tex15);
    EXPECT_EQ(vram_px(0, Y + 5), 0);
}

// ---- textured triangles ----------------------------------------------------------------------------

TEST_F(SwTexture, AffineTriangleMapsTexelsToPixels) {
    // Texture coordinates equal to the screen position relative to the corner.
    gr_draw_textured_triangle(0, Y, 0, 0, 16, Y, 16, 0, 0, Y + 16, 0, 16, 0, 0, k_tex15);
    std::vector<u16> expected;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) expected.push_back(x + y < 16 ? texel15(x, y) : 0);
    EXPECT_TRUE(vram_area_is("identity", 0, Y, 16, 16, expected));
}

TEST_F(SwTexture, PerspectiveWeightsBendTheMapping) {
    // Row 0 runs from u 0 (q 1) to u 8 (q 0.25): u(x) = 2p / (1 - 0.75p), p = x / 8,
    // rounded to the nearest texel as affine coordinates are: 0, 0.28, 0.62, 1.04,
    // 1.6, 2.35, 3.43, 5.09.
    auto draw = [] { gr_draw_textured_triangle(0, Y, 0, 0, 8, Y, 8, 0, 0, Y + 8, 0, 8, 0, 0, k_tex15); };
    std::vector<u16> affine, bent;
    for (int u : {0, 1, 2, 3, 4, 5, 6, 7}) affine.push_back(texel15(u, 0));
    for (int u : {0, 0, 1, 1, 2, 2, 3, 5}) bent.push_back(texel15(u, 0));

    const u32 before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    draw();
    EXPECT_TRUE(vram_area_is("bent", 0, Y, 8, 1, bent));

    // The weights lasted for one triangle only.
    SetUp();
    draw();
    EXPECT_TRUE(vram_area_is("next_is_affine", 0, Y, 8, 1, affine));

    // Any triangle draw clears them, even one that draws nothing.
    SetUp();
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    gr_draw_flat_triangle(0, 0, 5, 0, 9, 0, 1);
    draw();
    EXPECT_TRUE(vram_area_is("cleared_by_flat", 0, Y, 8, 1, affine));
    SetUp();
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    gr_draw_textured_triangle(0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 0, 0, k_tex15);  // collinear
    draw();
    EXPECT_TRUE(vram_area_is("cleared_by_collinear", 0, Y, 8, 1, affine));

    // A weight of 0 or below makes the set invalid and is not counted.
    SetUp();
    const u32 counted = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
    sw_set_perspective_triangle(0, 1.0f, 0.25f, 1.0f);
    EXPECT_EQ(sw_perspective_triangle_count(), counted);
    draw();
    EXPECT_TRUE(vram_area_is("invalid_is_affine", 0, Y, 8, 1, affine));

    // Equal weights change nothing.
    SetUp();
    sw_set_perspective_triangle(1, 0.5f, 0.5f, 0.5f);
    draw();
    EXPECT_TRUE(vram_area_is("equal_weights", 0, Y, 8, 1, affine));
}

TEST_F(SwTexture, NativePassIgnoresPrecisePositions) {
    sw_set_precise_triangle(1, 5 << 16, 5 << 16, 9 << 16, 5 << 16, 5 << 16, 9 << 16);
    gr_draw_flat_triangle(0, Y, 4, Y, 0, Y + 4, 1);
    EXPECT_EQ(vram_px(0, Y), 1);
    EXPECT_EQ(vram_px(5, Y + 5), 0);
}

// ---- bilinear filter -------------------------------------------------------------------------------

class SwFilter : public SwTexture {
protected:
    void SetUp() override {
        SwTexture::SetUp();
        EXPECT_EQ(gr_set_texture_filter(5), 1);
        EXPECT_EQ(gr_texture_filter(), 1);
    }
    void TearDown() override { gr_set_texture_filter(0); }
};

TEST_F(SwFilter, SampleAtTexelCentreReturnsTheTexel) {
    vram_set(64 + 4, 7, (u16)(0x8000 | rgb(9, 9, 9)));
    vram_set_area(0, Y, 2, 2, rgb(1, 1, 1));
    gr_set_semi_transparency(1, 1);  // shows that bit 15 survived the filter
    gr_draw_textured_rect_scaled(0, Y, 2, 2, 4, 7, 5, 8, 0, 0, k_tex15);  // pixel (1, 1) samples (4.5, 7.5)
    EXPECT_EQ(vram_px(1, Y + 1), 0x8000 | rgb(10, 10, 10));
}

TEST_F(SwFilter, IntegerSamplesMixNeighboursInsideTheClampRectangle) {
    // Red 0, 8, 16, 24 over u 0..3. The neighbour left of texel 0 wraps to 255 and is
    // clamped to the rectangle's maximum, 3.
    for (int u = 0; u < 4; ++u) vram_set(64 + u, 0, rgb(8 * u, 0, 2));
    gr_draw_textured_rect(0, Y, 4, 1, 0, 0, 0, 0, k_tex15);
    EXPECT_TRUE(
        vram_area_is("half_texel_blend", 0, Y, 4, 1, {rgb(12, 0, 2), rgb(4, 0, 2), rgb(12, 0, 2), rgb(20, 0, 2)}));

    // With the texture window active there is no clamp: the neighbour of texel 0 is 255,
    // which the window (mask bit 7) maps to 127; likewise row 255 is not clamped to 0.
    vram_set(64 + 127, 0, rgb(30, 0, 2));
    vram_set(64 + 0, 255, rgb(0, 0, 2));
    vram_set(64 + 127, 255, rgb(30, 0, 2));
    gr_set_texture_window(16);
    gr_draw_textured_rect(0, Y + 1, 1, 1, 0, 0, 0, 0, k_tex15);
    EXPECT_EQ(vram_px(0, Y + 1), rgb(15, 0, 2));
}

TEST_F(SwFilter, TransparentTapsLoseTheirWeight) {
    // Pixel (1, 1) of a rectangle at texel (3, 6) samples (4.0, 7.0): the taps (4,7),
    // (3,7), (4,6) and (3,6) weigh a quarter each.
    struct Row {
        const char *name;
        u16 t47, t37, t46, t36;
        u16 expected;  // 0x7FFF: pixel untouched
    };
    const u16 keep = 0x7FFF;
    const Row rows[] = {
        {"all_opaque", rgb(4, 0, 0), rgb(8, 0, 0), rgb(12, 0, 0), rgb(16, 0, 0), rgb(10, 0, 0)},
        {"two_transparent_average_the_others", rgb(4, 0, 0), 0, rgb(12, 0, 0), 0, rgb(8, 0, 0)},
        {"three_transparent_is_transparent", rgb(4, 0, 0), 0, 0, 0, keep},
        {"half_semi_sets_bit15", (u16)(0x8000 | rgb(4, 0, 0)), (u16)(0x8000 | rgb(4, 0, 0)), rgb(4, 0, 0),
         rgb(4, 0, 0), (u16)(0x8000 | rgb(5, 1, 1))},
        {"quarter_semi_clears_bit15", (u16)(0x8000 | rgb(4, 0, 0)), rgb(4, 0, 0), rgb(4, 0, 0), rgb(4, 0, 0),
         rgb(4, 0, 0)},
    };
    for (const Row &r : rows) {
        SetUp();
        vram_set(64 + 4, 7, r.t47);
        vram_set(64 + 3, 7, r.t37);
        vram_set(64 + 4, 6, r.t46);
        vram_set(64 + 3, 6, r.t36);
        vram_set(1, Y + 1, rgb(1, 1, 1));
        gr_set_semi_transparency(1, 1);  // adds the background only where the result has bit 15
        gr_draw_textured_rect(0, Y, 2, 2, 3, 6, 0, 0, k_tex15);
        const u16 got = vram_px(1, Y + 1);
        if (r.expected == keep) EXPECT_EQ(got, rgb(1, 1, 1)) << r.name;
        else EXPECT_EQ(got, r.expected) << r.name;
    }
}

TEST_F(SwFilter, HalfWeightFromOneOpaqueTapIsEnough) {
    // (4.0, 7.5): texel (4, 7) and its left neighbour share the weight; the
    // neighbour is transparent, the total is exactly half and the texel wins.
    vram_set(64 + 4, 7, rgb(20, 21, 22));
    vram_set(64 + 3, 7, 0);
    gr_draw_textured_rect_scaled(0, Y, 2, 2, 3, 7, 5, 8, 0, 0, k_tex15);
    EXPECT_EQ(vram_px(1, Y + 1), rgb(20, 21, 22));
}

TEST_F(SwFilter, ClampRectangleFollowsTheSprite) {
    // Width 100 from u 200 spans two blocks of 256: no clamp, so the sample at u 200
    // mixes texels 200 and 199.
    vram_set(64 + 199, 0, rgb(0, 0, 1));
    vram_set(64 + 200, 0, rgb(20, 0, 1));
    gr_draw_textured_rect(0, Y, 100, 1, 200, 0, 0, 0, k_tex15);
    EXPECT_EQ(vram_px(0, Y), rgb(10, 0, 1));
    // A sprite flipped from u 31 to 0 clamps u to 1..31: the last pixel samples
    // u 0.97, whose taps 0 and 1 both become texel 1.
    vram_set(64 + 0, 0, rgb(0, 0, 1));
    vram_set(64 + 1, 0, rgb(16, 0, 1));
    gr_draw_textured_rect_scaled(0, Y + 1, 32, 1, 31, 0, 0, 0, 0, 0, k_tex15);
    EXPECT_EQ(vram_px(31, Y + 1), rgb(16, 0, 1));
}

TEST_F(SwFilter, TriangleClampRectangleFollowsTheMappingDirection) {
    // Right triangles 16 wide and 16 high mapping 8 texels, sampled at the
    // coordinate plus one half (the point nearest-texel drawing rounds from). u runs
    // right (limits 0..7) or left (limits 1..8); row 0's last pixel samples u 8.0 or
    // 1.0 (v 0.5, texel row 0 alone), whose taps 8 and 7, or 1 and 0, lose the one
    // outside the limits to the clamp. Texels 0 and 8 are bright to show it.
    struct Row {
        const char *name;
        int u0, u1, u2;
        u16 expected;
    };
    const Row rows[] = {
        {"u_increasing", 0, 8, 0, rgb(7, 0, 1)},  // tap u 8 clamped to 7
        {"u_decreasing", 8, 0, 8, rgb(1, 0, 1)},  // tap u 0 clamped to 1
    };
    for (const Row &r : rows) {
        SetUp();
        vram_set(64 + 0, 0, rgb(31, 0, 1));
        vram_set(64 + 8, 0, rgb(31, 0, 1));
        gr_draw_textured_triangle(0, Y, r.u0, 0, 16, Y, r.u1, 0, 0, Y + 16, r.u2, 8, 0, 0, k_tex15);
        EXPECT_EQ(vram_px(15, Y), r.expected) << r.name;
    }
}

}  // namespace

namespace {

// ---- grouped and pixel-by-pixel drawing agree ---------------------------------------------

// A textured primitive is drawn in groups of pixels unless its destination may hold
// texels or CLUT entries it reads; then it is drawn pixel by pixel. Moving a
// primitive by whole pixels changes neither its coverage nor its interpolation, so
// the same random scene drawn away from its texture (grouped) and inside the
// texture page's rectangle but over texels it never reads (pixel by pixel) must
// give the same pixels.
class SwGroupedVsPixel : public ::testing::Test {
protected:
    u32 seed = 20240601u;
    int rnd(int n) {
        seed = seed * 1664525u + 1013904223u;
        return (int)((seed >> 8) % (u32)n);
    }
};

TEST_F(SwGroupedVsPixel, RandomTexturedScenesMatch) {
    // Page 8 (column 512): rows 0..127 hold the texels read; the second destination
    // lies in the page's rectangle below them, the CLUT in row 480.
    const int ax = 0, ay = 300;    // away from every texture
    const int bx = 520, by = 180;  // inside page 8's rectangle, below the texels read
    for (int scene = 0; scene < 120; ++scene) {
        vram_scene_reset();
        for (int v = 0; v < 151; ++v)
            for (int u = 512; u < 768; ++u) vram_set(u, v, (u16)(rnd(4) == 0 ? 0 : rnd(0x10000)));
        for (int k = 0; k < 256; ++k) vram_set(k, 480, (u16)(rnd(5) == 0 ? 0 : rnd(0x10000)));  // CLUT
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const u16 bg = (u16)rnd(0x10000);
                vram_set(ax + x, ay + y, bg);
                vram_set(bx + x, by + y, bg);
            }
        const int depth = rnd(3);
        const u16 texpage = (u16)(8 | depth << 7);
        gr_set_semi_transparency(rnd(2), rnd(4));
        gr_set_mask_bits(rnd(2), rnd(2));
        gr_set_dither(rnd(2));  // the two places lie a multiple of 4 pixels apart
        gr_set_color_modulation(rnd(256), rnd(256), rnd(256), rnd(4) == 0);
        // A window on v keeps rows below 128 when its mask and offset stay under 16 (x 8).
        if (rnd(3) == 0) gr_set_texture_window((u32)(rnd(32) | rnd(16) << 5 | rnd(32) << 10 | rnd(16) << 15));
        else gr_set_texture_window(0);
        const int kind = rnd(4);
        int x[3], y[3], u[3], v[3];
        u32 c[3];
        float q[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = rnd(60);
            y[k] = rnd(60);
            u[k] = rnd(151);
            v[k] = rnd(128);
            c[k] = (u32)rnd(1 << 24);
            q[k] = 0.05f + (float)rnd(1000) / 1000.0f;
        }
        const bool persp = rnd(2) == 0;
        const int raw = rnd(3) == 0;
        for (int pass = 0; pass < 2; ++pass) {
            const int ox = pass ? bx : ax, oy = pass ? by : ay;
            switch (kind) {
            case 0:
                if (persp) sw_set_perspective_triangle(1, q[0], q[1], q[2]);
                gr_draw_textured_triangle(ox + x[0], oy + y[0], u[0], v[0], ox + x[1], oy + y[1], u[1], v[1],
                                          ox + x[2], oy + y[2], u[2], v[2], 0, 480, texpage);
                break;
            case 1:
                if (persp) sw_set_perspective_triangle(1, q[0], q[1], q[2]);
                gr_draw_shaded_textured_triangle(ox + x[0], oy + y[0], u[0], v[0], c[0], ox + x[1], oy + y[1], u[1],
                                                 v[1], c[1], ox + x[2], oy + y[2], u[2], v[2], c[2], 0, 480, texpage,
                                                 raw);
                break;
            case 2:
                gr_draw_textured_rect(ox + x[0] / 2, oy + y[0] / 2, 1 + x[1] / 2, 1 + y[1] / 2, u[0], v[0] / 2, 0, 480,
                                      texpage);
                break;
            default:
                gr_draw_textured_rect_scaled(ox + x[0] / 2, oy + y[0] / 2, 1 + x[1] / 2, 1 + y[1] / 2, u[0], v[0],
                                             u[1], v[1] / 2, 0, 480, texpage);
                break;
            }
        }
        EXPECT_TRUE(vram_area_is("scene_" + std::to_string(scene) + "_kind_" + std::to_string(kind), bx, by, 64, 64,
                                 vram_area(ax, ay, 64, 64)));
    }
}

}  // namespace
