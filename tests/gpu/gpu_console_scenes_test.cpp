// GP0 scenes whose VRAM was read back from a console (the test data folder's
// gpu/<scene>/vram.png, 5-bit channels shifted left by 3): each scene is
// replayed as GP0 words into a fresh GPU and every VRAM pixel's colour is
// compared with the console's (bit 15 is not in the pictures). The scenes'
// programs are described by gpu/<scene>/scene.c; the words below follow them.
// Without the data folder the tests skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

constexpr u32 E1_DRAW_TO_DISPLAY = 0xE1000000u | 1u << 10;
constexpr u32 E1_DITHER = 1u << 9;

// A fresh GPU on the software renderer drawing anywhere in VRAM, no offset.
void fresh_gpu() {
    gr_set_backend(RENDERER_SOFTWARE);
    gpu_init();
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u});
}

// Fills all of VRAM with one 24-bit colour (two fills: a fill has at most 511 rows).
void fill_vram(u32 r, u32 g, u32 b) {
    gp0({gp_cmd(0x02, r, g, b), gp_xy(0, 0), 0x3FFu | 256u << 16});
    gp0({gp_cmd(0x02, r, g, b), gp_xy(0, 256), 0x3FFu | 256u << 16});
}

// Compares VRAM's colours with the console's picture of the scene; skips without
// the data.
void expect_console_vram(const std::string &scene) {
    const std::string path = std::string(TOLVANE_GPU_HWTESTS_DIR) + "/" + scene + "/vram.png";
    int w = 0, h = 0;
    std::vector<u8> rgb;
    std::string why;
    if (!png_read_rgb(path, &w, &h, &rgb, &why)) GTEST_SKIP() << "no console data: " << why;
    ASSERT_EQ(w, GPU_VRAM_WIDTH);
    ASSERT_EQ(h, GPU_VRAM_HEIGHT);
    std::vector<u16> expected((size_t)w * (size_t)h), actual = vram_area(0, 0, w, h);
    size_t differ = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        expected[k] = (u16)(rgb[3 * k] >> 3 | (rgb[3 * k + 1] >> 3) << 5 | (rgb[3 * k + 2] >> 3) << 10);
        actual[k] &= 0x7FFF;
        differ += expected[k] != actual[k];
    }
    if (differ == 0) return;
    const bool wrote = vram_write_compare_png("console_" + scene + ".png", w, h, expected, actual);
    ADD_FAILURE() << scene << ": " << differ << " pixel(s) differ from the console"
                  << (wrote ? "; picture (console | ours): console_" + scene + ".png" : std::string());
}

// A shaded triangle with red, green and blue corners as scene.c's drawTriangle
// places them (centre, side a, height a * 0.866025f, the float results truncated).
void shaded_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    gp0({gp_cmd(0x30, 255, 0, 0), gp_xy(x0, y0), gp_col(0, 255, 0), gp_xy(x1, y1), gp_col(0, 0, 255),
         gp_xy(x2, y2)});
}

// Gouraud interpolation of three vertex colours at 8 bits a channel, without
// dithering (the two upper triangles) and with it (the lower one), on white.
TEST(GpuConsoleScenes, ShadedTrianglesWithAndWithoutDithering) {
    fresh_gpu();
    fill_vram(255, 255, 255);
    gp0({E1_DRAW_TO_DISPLAY});
    shaded_triangle(40, 223, 280, 223, 160, 16);   // centre (160, 120), side 240
    shaded_triangle(518, 472, 1018, 472, 768, 39);  // centre (768, 256), side 500
    gp0({E1_DRAW_TO_DISPLAY | E1_DITHER});
    shaded_triangle(40, 463, 280, 463, 160, 256);  // centre (160, 360), side 240
    expect_console_vram("triangle");
}

// Quads one pixel high and 0 to 255 wide at (X, Y + w): textured ones mapping u
// 0 -> 1 of a two-texel 15-bit texture (red, green) at (512, 0), and shaded ones
// from red to green, without and with dithering, on black.
TEST(GpuConsoleScenes, TextureCoordinateAndColourInterpolationAlongQuads) {
    fresh_gpu();
    gp0({E1_DRAW_TO_DISPLAY});
    gp0({0xA0000000u, gp_xy(512, 0), 1u | 1u << 16, 0x001Fu});
    gp0({0xA0000000u, gp_xy(513, 0), 1u | 1u << 16, 0x03E0u});
    const u32 page = 8 | 2 << 7;  // 15-bit page at column 512
    for (int w = 0; w < 256; ++w)
        gp0({gp_cmd(0x2C, 0x80, 0x80, 0x80), gp_xy(0, w), gp_tex(0, 0, 0), gp_xy(w, w), gp_tex(1, 0, page),
             gp_xy(0, w + 1), gp_tex(0, 0, 0), gp_xy(w, w + 1), gp_tex(1, 0, 0)});
    const auto shaded_quads = [](int x, int y) {
        for (int w = 0; w < 256; ++w)
            gp0({gp_cmd(0x38, 255, 0, 0), gp_xy(x, y + w), gp_col(0, 255, 0), gp_xy(x + w, y + w), gp_col(255, 0, 0),
                 gp_xy(x, y + w + 1), gp_col(0, 255, 0), gp_xy(x + w, y + w + 1)});
    };
    shaded_quads(0, 256);
    gp0({E1_DRAW_TO_DISPLAY | E1_DITHER});
    shaded_quads(256, 256);
    expect_console_vram("uv-interpolation");
}

}  // namespace
