// Software renderer surfaces: the internal-resolution shadow (scale, the pass
// mapping of every operation, precise vertices), the display readouts at scale
// 1 and 2, and the native-wide surfaces (look-up, configuration, clears, the
// wide pass of rectangles, triangles and lines, readouts, the tile operation).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

constexpr u16 RED = px15(31, 0, 0), GREEN = px15(0, 31, 0), BLUE = px15(0, 0, 31), GREY = px15(12, 12, 12);

// The shadow image of a native rectangle (s * w by s * h readout pixels).
std::vector<u32> hires(int x, int y, int w, int h) {
    const int s = sw_renderer_scale();
    std::vector<u32> out((size_t)(s * w) * (size_t)(s * h), 0);
    EXPECT_EQ(sw_render_display_hires(out.data(), s * w * 4, x, y, w, h), s * w * s * h);
    return out;
}

// Rows y .. y + h - 1 of the wide surface of fb_x, whole.
std::vector<u32> wide_rows(u32 fb_x, int y, int h) {
    const int w = sw_wide_width() * sw_renderer_scale(), n = h * sw_renderer_scale();
    std::vector<u32> out((size_t)w * (size_t)n, 0);
    EXPECT_EQ(sw_render_wide_display(out.data(), w * 4, fb_x, y, h), w * n);
    return out;
}

// Columns of row 0 of rows that hold colour c, as "first..last" runs.
std::string runs_of(const std::vector<u32> &row, int width, u16 c) {
    std::string s;
    const u32 want = color_lut_argb555(c);
    for (int x = 0; x < width;) {
        if (row[(size_t)x] != want) {
            ++x;
            continue;
        }
        int e = x;
        while (e + 1 < width && row[(size_t)e + 1] == want) ++e;
        if (!s.empty()) s += ' ';
        s += std::to_string(x);
        s += "..";
        s += std::to_string(e);
        x = e + 1;
    }
    return s;
}

class SwSurfaces : public ::testing::Test {
protected:
    void SetUp() override {
        vram_scene_reset();
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
    }
};

// ---- scale and readout ----------------------------------------------------------------

TEST_F(SwSurfaces, ScaleIsClampedAndSizesTheShadow) {
    struct Row {
        int requested, scale;
    } rows[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 4}};
    for (const Row &r : rows) {
        sw_renderer_set_scale(r.requested);
        EXPECT_EQ(sw_renderer_scale(), r.scale) << r.requested;
        EXPECT_EQ(gr_scale(), r.scale) << r.requested;
        // Native pixel 0 is the block at the shadow's left edge; reading from
        // column 1023 wraps to it after s columns, so the shadow is 1024 * s wide.
        sw_vram_write(0, 0, RED);
        const std::vector<u32> px = hires(1023, 0, 2, 1);
        for (int i = 0; i < 2 * r.scale; ++i)
            EXPECT_EQ(px[(size_t)i], i < r.scale ? 0xFF000000u : color_lut_argb555(RED)) << r.requested << " " << i;
        sw_vram_write(0, 0, 0);
    }
}

TEST_F(SwSurfaces, VramWriteSetsTheNativePixelAndItsBlock) {
    sw_renderer_set_scale(2);
    sw_vram_write(1025, 513, GREEN);
    EXPECT_EQ(vram_px(1, 1), GREEN);
    EXPECT_EQ(sw_vram_read(1025, 513), GREEN);
    const std::vector<u32> px = hires(0, 0, 3, 3);  // 6 x 6
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool in = x >= 2 && x <= 3 && y >= 2 && y <= 3;
            EXPECT_EQ(px[(size_t)(y * 6 + x)], in ? color_lut_argb555(GREEN) : 0xFF000000u) << x << "," << y;
        }
}

TEST_F(SwSurfaces, ReadoutOfASmallSceneAtScaleOneAndTwo) {
    const u16 scene[6] = {RED, GREEN, BLUE, 0x7FFF, 0x8000 | GREY, 0x0001};  // 3 x 2
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        sw_vram_transfer_in(1022, 511, 3, 2, scene);  // wraps at both edges
        // Native readout with a pitch wider than the row: padding stays.
        std::vector<u32> out(5 * 2, 0xDEADBEEFu);
        EXPECT_EQ(sw_render_display(out.data(), 5 * 4, 1022, 511, 3, 2), 6);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(out[(size_t)(j * 5 + i)], i < 3 ? color_lut_argb555(scene[j * 3 + i]) : 0xDEADBEEFu)
                    << "scale " << scale << " " << i << "," << j;
        EXPECT_EQ(out[5 + 1], 0xFF636363u) << "(1, 1) is grey, its mask bit ignored";
        // Shadow readout: every native pixel as an s x s block.
        const std::vector<u32> hi = hires(1022, 511, 3, 2);
        for (int y = 0; y < 2 * scale; ++y)
            for (int x = 0; x < 3 * scale; ++x)
                EXPECT_EQ(hi[(size_t)(y * 3 * scale + x)], color_lut_argb555(scene[(y / scale) * 3 + x / scale]))
                    << "scale " << scale << " " << x << "," << y;
        EXPECT_EQ(sw_render_display(out.data(), 20, 0, 0, 0, 2), 0);
        EXPECT_EQ(sw_render_display_hires(out.data(), 20, 0, 0, 3, 0), 0);
    }
}

// ---- the shadow pass ----------------------------------------------------------------------

// Whether every s x s block of the shadow over the area equals its native pixel
// (all of the block, or only its top-left pixel).
testing::AssertionResult blocks_match(int x, int y, int w, int h, bool whole) {
    const int s = sw_renderer_scale();
    const std::vector<u32> hi = hires(x, y, w, h);
    for (int j = 0; j < h * s; ++j)
        for (int i = 0; i < w * s; ++i) {
            if (!whole && (i % s || j % s)) continue;
            const u16 native = vram_px(x + i / s, y + j / s);
            if (hi[(size_t)j * (size_t)(w * s) + (size_t)i] != color_lut_argb555(native))
                return testing::AssertionFailure() << "shadow pixel " << i << "," << j << " differs from native "
                                                   << x + i / s << "," << y + j / s;
        }
    return testing::AssertionSuccess();
}

void load_texture() {
    // A 16 x 16 4-bit texture at page 8 (column 512) and its CLUT at row 480.
    std::vector<u16> tex(4 * 16);
    for (int v = 0; v < 16; ++v)
        for (int w = 0; w < 4; ++w) {
            u16 word = 0;
            for (int k = 0; k < 4; ++k) word |= (u16)(((4 * w + k + v) % 16) << (4 * k));
            tex[(size_t)(v * 4 + w)] = word;
        }
    sw_vram_transfer_in(512, 0, 4, 16, tex.data());
    std::vector<u16> clut(16);
    for (int i = 0; i < 16; ++i) clut[(size_t)i] = i == 0 ? 0 : (u16)(px15(2 * i, 31 - 2 * i, i) | (i & 1 ? 0x8000 : 0));
    sw_vram_transfer_in(0, 480, 16, 1, clut.data());
}

TEST_F(SwSurfaces, BlockPrimitivesLeaveTheShadowAsReplicatedNativePixels) {
    for (int scale : {2, 3}) {
        SCOPED_TRACE(scale);
        vram_scene_reset();
        sw_renderer_set_scale(scale);
        load_texture();
        sw_fill_rect(0, 0, 64, 40, GREY);
        sw_fill_rect(1008, 40, 32, 4, BLUE);  // wraps to columns 0-15
        const u16 pixels[6] = {RED, GREEN, BLUE, RED, GREEN, BLUE};
        sw_vram_transfer_in(5, 5, 3, 2, pixels);
        sw_set_semi_transparency(1, 1);
        sw_draw_flat_rect(10, 10, 20, 8, px15(10, 3, 0));
        sw_set_semi_transparency(1, 0);
        sw_set_color_modulation(200, 128, 64, 0);
        sw_draw_textured_rect(30, 12, 16, 16, 3, 0, 0, 480, 8);
        sw_set_semi_transparency(0, 0);
        sw_draw_line(0, 39, 40, 2, px24(RED));
        sw_draw_shaded_line(60, 0, px24(BLUE), 20, 35, px24(GREEN));
        sw_vram_write(50, 3, 0x8000 | GREEN);
        sw_set_mask_bits(1, 1);
        sw_copy_rect(0, 8, 44, 0, 16, 8);  // (50, 3) is masked and stays
        sw_set_mask_bits(0, 0);
        sw_copy_rect(0, 0, 1, 1, 20, 6);  // overlapping: reads rows it has written
        sw_set_draw_area(8, 8, 40, 30);
        sw_draw_flat_rect(0, 25, 64, 10, GREEN);  // clipped by the drawing area
        sw_set_draw_area(0, 0, 1023, 511);
        EXPECT_EQ(vram_px(50, 3), 0x8000 | GREEN);
        EXPECT_TRUE(blocks_match(0, 0, 64, 44, true));
        EXPECT_TRUE(blocks_match(1000, 38, 24, 8, true));
    }
}

TEST_F(SwSurfaces, TrianglesAndStretchedRectanglesAreDrawnAtTheHigherResolution) {
    sw_renderer_set_scale(2);
    load_texture();
    sw_draw_flat_triangle(3, 1, 40, 7, 9, 30, RED);
    sw_draw_flat_triangle(60, 0, 45, 20, 62, 31, GREEN);
    sw_draw_textured_rect_scaled(2, 34, 24, 10, 15, 0, 0, 15, 0, 480, 8);  // mirrored, stretched
    // A block's top-left pixel samples the point its native pixel samples.
    EXPECT_TRUE(blocks_match(0, 0, 64, 44, false));
    const std::vector<u32> hi = hires(0, 0, 64, 44);
    int uneven = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 64; ++x) {
            const u32 tl = hi[(size_t)(2 * y * 128 + 2 * x)];
            for (int k = 1; k < 4; ++k)
                if (hi[(size_t)((2 * y + k / 2) * 128 + 2 * x + k % 2)] != tl) ++uneven;
        }
    EXPECT_GT(uneven, 40) << "edges and texels are finer than the native pixels";
}

TEST_F(SwSurfaces, GouraudShadowColoursStayWithinOneStepOfNative) {
    sw_renderer_set_scale(2);
    sw_draw_gouraud_triangle(0, 0, 0x0000FF, 60, 4, 0x00FF00, 10, 40, 0xFF0000);
    const std::vector<u32> hi = hires(0, 0, 64, 44);
    for (int y = 1; y < 39; ++y)
        for (int x = 1; x < 59; ++x) {
            const u16 n = vram_px(x, y);
            const u16 l = vram_px(x - 1, y), r = vram_px(x + 1, y), u = vram_px(x, y - 1), d = vram_px(x, y + 1);
            if (!n || !l || !r || !u || !d) continue;  // interior pixels only
            const u32 s = hi[(size_t)(2 * y * 128 + 2 * x)];
            const int ch[3] = {(int)(s >> 19 & 31), (int)(s >> 11 & 31), (int)(s >> 3 & 31)};
            const int nc[3] = {n & 31, n >> 5 & 31, n >> 10 & 31};
            for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(ch[k] - nc[k]), 1) << x << "," << y << " channel " << k;
        }
}

TEST_F(SwSurfaces, PreciseVerticesPlaceShadowEdgesBetweenNativePixels) {
    sw_renderer_set_scale(2);
    // Native vertex x 1; its precise position 1.5 lands on shadow column 3.
    sw_set_precise_triangle(1, 0x18000, 0, 9 << 16, 0, 0x18000, 8 << 16);
    sw_draw_flat_triangle(1, 0, 9, 0, 1, 8, RED);
    std::vector<u32> row = hires(0, 0, 10, 1);
    EXPECT_EQ(row[2], 0xFF000000u);
    EXPECT_EQ(row[3], color_lut_argb555(RED));
    EXPECT_EQ(vram_px(1, 0), RED);
    // The hint lasted one triangle: the next is mapped from its native vertices.
    sw_draw_flat_triangle(1, 10, 9, 10, 1, 18, GREEN);
    row = hires(0, 10, 10, 1);
    EXPECT_EQ(row[2], color_lut_argb555(GREEN));
}

// ---- native-wide surfaces ---------------------------------------------------------------------

TEST_F(SwSurfaces, FlatRectangleSpanningTheDisplayFillsTheWholeSurface) {
    sw_wide_configure(384, 32);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_draw_flat_rect(0, 0, 320, 1, RED);
    sw_draw_flat_rect(0, 1, 319, 1, GREEN);
    sw_draw_flat_rect(-20, 2, 10, 1, BLUE);  // left of the framebuffer: only on the wide surface
    const std::vector<u32> rows = wide_rows(0, 0, 3);
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin(), rows.begin() + 384), 384, RED), "0..383");
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin() + 384, rows.begin() + 768), 384, GREEN), "32..350");
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin() + 768, rows.end()), 384, BLUE), "12..21");
    EXPECT_EQ(vram_px(0, 2), 0) << "nothing native left of column 0";
}

TEST_F(SwSurfaces, WidePassRowsFollowTheDrawingAreaColumnsTheSurface) {
    sw_wide_configure(384, 32);
    sw_wide_set_target(320);
    sw_set_draw_area(320, 10, 639, 20);
    sw_draw_flat_rect(300, 0, 30, 40, RED);  // base 320: columns 12..41
    const std::vector<u32> rows = wide_rows(320, 0, 40);
    for (int y = 0; y < 40; ++y) {
        const std::vector<u32> row(rows.begin() + y * 384, rows.begin() + (y + 1) * 384);
        EXPECT_EQ(runs_of(row, 384, RED), y >= 10 && y <= 20 ? "12..41" : "") << y;
    }
    EXPECT_EQ(vram_px(319, 15), 0);
    EXPECT_EQ(vram_px(320, 15), RED);
}

TEST_F(SwSurfaces, WidePassOfLinesAndPreciseTriangles) {
    sw_wide_configure(384, 32);
    sw_wide_set_target(0);
    sw_draw_line(-3, 0, 2, 0, px24(GREEN));
    // Precise x -1.5 rounds to -2 before the margin is added.
    sw_set_precise_triangle(1, -0x18000, 4 << 16, 10 << 16, 4 << 16, -0x18000, 14 << 16);
    sw_draw_flat_triangle(-1, 4, 10, 4, -1, 14, RED);
    const std::vector<u32> rows = wide_rows(0, 0, 5);
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin(), rows.begin() + 384), 384, GREEN), "29..34");
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin() + 4 * 384, rows.end()), 384, RED), "30..41");
}

TEST_F(SwSurfaces, WideSurfacesAtScaleTwo) {
    sw_renderer_set_scale(2);
    sw_wide_configure(384, 32);
    sw_wide_set_target(0);
    sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 480, 2 << 7);  // 15-bit texels from (0, 0)
    sw_vram_write(0, 0, RED);  // writes never reach wide surfaces...
    sw_draw_textured_rect(0, 1, 2, 1, 0, 0, 0, 480, 2 << 7);  // ...but draws read them as texels
    const std::vector<u32> rows = wide_rows(0, 0, 2);  // 768 wide, 4 rows
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin(), rows.begin() + 768), 768, RED), "");
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin() + 2 * 768, rows.begin() + 3 * 768), 768, RED), "64..65");
    EXPECT_EQ(runs_of(std::vector<u32>(rows.begin() + 3 * 768, rows.end()), 768, RED), "64..65");
    sw_renderer_set_scale(2);  // a scale change discards the surfaces
    u32 out[768];
    EXPECT_EQ(sw_render_wide_display(out, sizeof out, 0, 0, 1), 0);
}

TEST_F(SwSurfaces, FifthFramebufferGetsNoSurface) {
    sw_wide_configure(384, 32);
    for (u32 fb : {0u, 320u, 640u, 100u}) ASSERT_NE(sw_wide_set_target(fb), nullptr) << fb;
    EXPECT_EQ(sw_wide_set_target(200), nullptr);
    sw_draw_flat_rect(200, 0, 10, 1, RED);  // native only
    EXPECT_EQ(vram_px(200, 0), RED);
    u32 out[384];
    EXPECT_EQ(sw_render_wide_display(out, sizeof out, 200, 0, 1), 0);
    sw_wide_clear(200, 0, 1, RED);  // no surface to clear, none taken over
    EXPECT_EQ(sw_render_wide_display(out, sizeof out, 200, 0, 1), 0);
    EXPECT_NE(sw_wide_set_target(640), nullptr) << "an existing surface is found again";
}

TEST_F(SwSurfaces, ConfigureKeepsSurfacesOnlyForTheSameWidth) {
    sw_wide_configure(384, 32);
    sw_wide_set_target(0);
    sw_wide_clear(0, 0, 1, RED);
    sw_wide_configure(384, 16);  // new margin, same width: pixels kept
    EXPECT_EQ(runs_of(wide_rows(0, 0, 1), 384, RED), "0..383");
    sw_draw_flat_rect(0, 1, 1, 1, GREEN);  // the new margin applies
    EXPECT_EQ(runs_of(wide_rows(0, 1, 1), 384, GREEN), "16..16");
    sw_wide_configure(400, 40);  // new width: discarded
    u32 out[400];
    EXPECT_EQ(sw_render_wide_display(out, sizeof out, 0, 0, 1), 0);
    sw_draw_flat_rect(0, 2, 1, 1, BLUE);  // the target went with its surface: no wide pass
    EXPECT_EQ(sw_render_wide_display(out, sizeof out, 0, 0, 1), 0);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    EXPECT_EQ(runs_of(wide_rows(0, 0, 3), 400 * 3, RED), "") << "a new surface starts black";
}

TEST_F(SwSurfaces, ClearsAndMargins) {
    sw_renderer_set_scale(2);
    sw_wide_configure(384, 32);
    sw_wide_clear(0, -2, 4, RED);  // surface rows 0 to 3
    const std::vector<u32> rows = wide_rows(0, 0, 3);  // rows 0-5
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(runs_of(std::vector<u32>(rows.begin() + r * 768, rows.begin() + (r + 1) * 768), 768, RED),
                  r < 4 ? "0..767" : "")
            << r;
    sw_wide_clear_margins(0, 3, 1, GREEN, 1);
    sw_wide_clear_margins(0, 4, 1, BLUE, 2);
    const std::vector<u32> m = wide_rows(0, 3, 2);
    EXPECT_EQ(runs_of(std::vector<u32>(m.begin(), m.begin() + 768), 768, GREEN), "0..63");
    EXPECT_EQ(runs_of(std::vector<u32>(m.begin() + 2 * 768, m.begin() + 3 * 768), 768, BLUE), "704..767");
    sw_wide_configure(384, 0);
    sw_wide_clear_margins(0, 0, 512, GREEN, 3);  // no margin: nothing
    EXPECT_EQ(runs_of(wide_rows(0, 0, 1), 768, RED), "0..767");
}

TEST_F(SwSurfaces, WideReadoutRepeatsEdgeRowsAndDumpChecksCapacity) {
    sw_wide_configure(384, 32);
    sw_wide_clear(0, 0, 1, RED);
    sw_wide_clear(0, 511, 1, BLUE);
    const std::vector<u32> top = wide_rows(0, -2, 3), bottom = wide_rows(0, 510, 4);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(runs_of(std::vector<u32>(top.begin() + r * 384, top.begin() + (r + 1) * 384), 384, RED), "0..383");
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(runs_of(std::vector<u32>(bottom.begin() + r * 384, bottom.begin() + (r + 1) * 384), 384, BLUE),
                  r == 0 ? "" : "0..383")
            << r;
    std::vector<u32> full(384 * 512);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(full.data(), 384 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(sw_wide_dump_full(full.data(), 384 * 512, &w, &h, 0), 384 * 512);
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(full[0], color_lut_argb555(RED));
    EXPECT_EQ(full[511 * 384 + 383], color_lut_argb555(BLUE));
    EXPECT_EQ(sw_wide_dump_full(full.data(), 384 * 512, nullptr, nullptr, 320), 0) << "no surface for 320";
}

TEST_F(SwSurfaces, TileDrawsOnlyInsideItsBand) {
    load_texture();
    sw_wide_configure(384, 32);
    sw_wide_emit_tile(8, 0, 0, 0, 0, 0, 480, 8, 0x808080, 0, 0, 1);  // no current surface: nothing
    sw_wide_set_target(0);
    sw_set_draw_area(100, 100, 101, 101);  // not consulted
    sw_wide_emit_tile(8, 0, 0, 0, 0, 0, 480, 8, 0x808080, 0, 0, 1);
    sw_wide_emit_tile(8, 20, 240, 0, 0, 0, 480, 8, 0x808080, 0, 0, 1);
    const std::vector<u32> rows = wide_rows(0, 0, 256);
    for (int y = 0; y < 256; ++y) {
        int drawn_left = 0, drawn_right = 0;
        for (int x = 32; x < 48; ++x) drawn_left += rows[(size_t)(y * 384 + x)] != 0xFF000000u;
        for (int x = 52; x < 68; ++x) drawn_right += rows[(size_t)(y * 384 + x)] != 0xFF000000u;
        const bool left_in = y >= 8 && y < 16, right_in = y >= 240 && y < 248;
        EXPECT_EQ(drawn_left > 0, left_in) << y;
        EXPECT_EQ(drawn_right > 0, right_in) << y;
    }
    // Texel (u, v) is index (u + v) % 16: (8, 8) is index 0, transparent; (1, 8)
    // is index 9, drawn raw.
    EXPECT_EQ(rows[(size_t)(8 * 384 + 40)], 0xFF000000u);
    EXPECT_EQ(rows[(size_t)(8 * 384 + 33)], color_lut_argb555(vram_px(9, 480)));
}

}  // namespace
