// Small GP0 scenes, each a few dozen words sent through the GP0 port into a fresh
// GPU, with the VRAM pixels the console's rules give, worked out by hand below:
//   - polygons cover left <= x < right on rows top <= y < bottom, the edges'
//     exact positions rounded up;
//   - colours and texture coordinates are planes measured from the command's
//     first vertex: steps of 12 fraction bits, the value a0 + 1/2 + steps
//     rounded down;
//   - dithering adds the 4 x 4 matrix to the 8-bit channels of shaded and
//     modulated pixels before the reduction to 5 bits;
//   - a textured pixel's bit 15 is its texel's unless the mask bit is forced;
//   - textured rectangles count texture coordinates down while E1 bits 12/13
//     flip them, from one texel right of u when flipped in x;
//   - lines walk from their left end, the longer axis one pixel a point, the
//     other rounded to nearest, a half rounding back to the left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"
#include "support/vram_scene.h"

namespace {

constexpr u32 PAGE15 = 8 | 2 << 7;  // 15-bit texture page at column 512
constexpr u32 E1_PAGE15 = 0xE1000000u | PAGE15;

// A texel value of the scenes' texture row: blue 1, red u (never 0).
constexpr u16 tex(int u) { return (u16)(0x0400 | (u & 31)); }

// Upload of n texels tex(u0) .. tex(u0 + n - 1) (n even) at (512 + u0, v).
std::vector<u32> upload_row(int u0, int v, int n) {
    std::vector<u32> w = {0xA0000000u, gp_xy(512 + u0, v), (u32)n | 1u << 16};
    for (int i = 0; i < n; i += 2) w.push_back((u32)tex(u0 + i) | (u32)tex(u0 + i + 1) << 16);
    return w;
}

std::vector<u32> operator+(std::vector<u32> a, const std::vector<u32> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Pixel {
    int x, y;
    u16 value;
};

struct Scene {
    const char *name;
    std::vector<u32> words;
    std::vector<Pixel> expected;  // drawn pixels; every other pixel of the checked area is 0
    int w, h;                     // the checked area from (0, 0)
};

// Pixels of span rows: for each row, the first and last column and the value of
// pixel x.
std::vector<Pixel> spans(const std::vector<std::pair<int, int>> &rows, int y0, u16 (*value)(int x, int y)) {
    std::vector<Pixel> p;
    for (size_t j = 0; j < rows.size(); ++j)
        for (int x = rows[j].first; x <= rows[j].second; ++x)
            p.push_back({x, y0 + (int)j, value(x, y0 + (int)j)});
    return p;
}

// Gouraud scene: red 8x (exact steps of 8), green 128, on the rows of a right
// triangle 8 wide; without dithering red x and green 16; with it the matrix
// offsets d of row y & 3, column x & 3, give red (8x + d) >> 3 (at least 0) and
// green (128 + d) >> 3.
const int k_dither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
u16 gouraud_plain(int x, int) { return px15(x, 16, 0); }
u16 gouraud_dithered(int x, int y) {
    const int d = k_dither[y & 3][x & 3];
    return px15(std::max(0, 8 * x + d) >> 3, (128 + d) >> 3, 0);
}

std::vector<Scene> scenes() {
    const std::vector<u32> gouraud = {gp_cmd(0x30, 0, 128, 0), gp_xy(0, 0), gp_col(64, 128, 0), gp_xy(8, 0),
                                      gp_col(0, 128, 0), gp_xy(0, 8)};
    const std::vector<std::pair<int, int>> gouraud_rows = {{0, 7}, {0, 6}, {0, 5}, {0, 4},
                                                           {0, 3}, {0, 2}, {0, 1}, {0, 0}};
    return {
        // Vertices (1, 0) u 25, (10, 3) u 34, (0, 7) u 24: u is x + 24 at each, so the
        // plane is u = x + 24 (steps 1 and 0 exactly) and pixel x shows texel x + 24.
        // Rows: long edge x = 1 - y/7, upper edge 1 + 3y, lower edge 10 - 2.5 (y - 3):
        // row 1 spans 1..3, row 2 1..6, row 3 1..9, row 4 1..7 (7.5 up to 8), row 5
        // 1..4, row 6 1..2.
        {"sloped textured triangle, u = x + 24",
         upload_row(24, 0, 12) + std::vector<u32>{E1_PAGE15, gp_cmd(0x25, 0, 0, 0), gp_xy(1, 0), gp_tex(25, 0, 0),
                                                  gp_xy(10, 3), gp_tex(34, 0, PAGE15), gp_xy(0, 7), gp_tex(24, 0, 0)},
         spans({{1, 3}, {1, 6}, {1, 9}, {1, 7}, {1, 4}, {1, 2}}, 1, [](int x, int) { return tex(x + 24); }), 12, 8},
        {"Gouraud, dithering off", std::vector<u32>{E1_PAGE15} + gouraud, spans(gouraud_rows, 0, gouraud_plain), 9,
         9},
        {"Gouraud, dithering on", std::vector<u32>{E1_PAGE15 | 1u << 9} + gouraud,
         spans(gouraud_rows, 0, gouraud_dithered), 9, 9},
        // Texels 0x801F (bit 15), 0x03E0, 0 (transparent) drawn raw by a rectangle and a
        // triangle; then, with the mask checked, a blue rectangle over both rows: only
        // the pixels whose texel carried bit 15 keep it.
        {"mask bit from texels",
         std::vector<u32>{0xA0000000u, gp_xy(512, 0), 3u | 1u << 16, 0x03E0801Fu, 0x00000000u, E1_PAGE15,
                          gp_cmd(0x65, 0, 0, 0), gp_xy(0, 0), gp_tex(0, 0, 0), 3u | 1u << 16, gp_cmd(0x25, 0, 0, 0),
                          gp_xy(0, 1), gp_tex(0, 0, 0), gp_xy(3, 1), gp_tex(3, 0, PAGE15), gp_xy(0, 2),
                          gp_tex(0, 1, 0), 0xE6000002u, gp_cmd(0x60, 0, 0, 248), gp_xy(0, 0), 3u | 2u << 16},
         {{0, 0, 0x801F}, {1, 0, 0x7C00}, {2, 0, 0x7C00}, {0, 1, 0x801F}, {1, 1, 0x7C00}, {2, 1, 0x7C00}}, 4, 3},
        // Quads one pixel high mapping u 0 -> 1 over w pixels: the step is 4096 / w
        // truncated, so pixel x shows texel 1 from 2048 + x (4096 / w) >= 4096 on: at
        // w 2 from x 1, w 3 from x 2 (1365 x 2 = 2730), w 4 from x 2, w 5 from x 3
        // (819 x 3 = 2457).
        {"u 0 -> 1 rounds to the nearest texel",
         upload_row(0, 0, 2) +
             std::vector<u32>{E1_PAGE15,
                              gp_cmd(0x2D, 0, 0, 0), gp_xy(0, 0), gp_tex(0, 0, 0), gp_xy(2, 0), gp_tex(1, 0, PAGE15),
                              gp_xy(0, 1), gp_tex(0, 0, 0), gp_xy(2, 1), gp_tex(1, 0, 0),
                              gp_cmd(0x2D, 0, 0, 0), gp_xy(0, 1), gp_tex(0, 0, 0), gp_xy(3, 1), gp_tex(1, 0, PAGE15),
                              gp_xy(0, 2), gp_tex(0, 0, 0), gp_xy(3, 2), gp_tex(1, 0, 0),
                              gp_cmd(0x2D, 0, 0, 0), gp_xy(0, 2), gp_tex(0, 0, 0), gp_xy(4, 2), gp_tex(1, 0, PAGE15),
                              gp_xy(0, 3), gp_tex(0, 0, 0), gp_xy(4, 3), gp_tex(1, 0, 0),
                              gp_cmd(0x2D, 0, 0, 0), gp_xy(0, 3), gp_tex(0, 0, 0), gp_xy(5, 3), gp_tex(1, 0, PAGE15),
                              gp_xy(0, 4), gp_tex(0, 0, 0), gp_xy(5, 4), gp_tex(1, 0, 0)},
         {{0, 0, tex(0)}, {1, 0, tex(1)},
          {0, 1, tex(0)}, {1, 1, tex(0)}, {2, 1, tex(1)},
          {0, 2, tex(0)}, {1, 2, tex(0)}, {2, 2, tex(1)}, {3, 2, tex(1)},
          {0, 3, tex(0)}, {1, 3, tex(0)}, {2, 3, tex(0)}, {3, 3, tex(1)}, {4, 3, tex(1)}},
         6, 5},
        // Two texture rows, row 0 tex(u) and row 1 tex(u + 16), u 0..3. A 4 x 2
        // rectangle from texel (2, 0) flipped in x shows u 3, 2, 1, 0 (pixel k
        // samples u + 1 - k) on rows v 0, 1; one from texel (0, 1) flipped in y
        // shows u 0..3 on rows v 1, 0.
        {"flipped rectangles",
         upload_row(0, 0, 4) +
             std::vector<u32>{0xA0000000u, gp_xy(512, 1), 4u | 1u << 16, (u32)tex(16) | (u32)tex(17) << 16,
                              (u32)tex(18) | (u32)tex(19) << 16,
                              E1_PAGE15 | 1u << 12, gp_cmd(0x65, 0, 0, 0), gp_xy(0, 0), gp_tex(2, 0, 0), 4u | 2u << 16,
                              E1_PAGE15 | 1u << 13, gp_cmd(0x65, 0, 0, 0), gp_xy(0, 2), gp_tex(0, 1, 0),
                              4u | 2u << 16},
         {{0, 0, tex(3)}, {1, 0, tex(2)}, {2, 0, tex(1)}, {3, 0, tex(0)},
          {0, 1, tex(19)}, {1, 1, tex(18)}, {2, 1, tex(17)}, {3, 1, tex(16)},
          {0, 2, tex(16)}, {1, 2, tex(17)}, {2, 2, tex(18)}, {3, 2, tex(19)},
          {0, 3, tex(0)}, {1, 3, tex(1)}, {2, 3, tex(2)}, {3, 3, tex(3)}},
         5, 5},
        // (0, 0) -> (3, 6): x = 3i/6 = i/2, the halves rounding back to the left: 0, 0,
        // 1, 1, 2, 2, 3 on rows 0 .. 6. (4, 6) -> (7, 0), upwards: x = 4 + i/2 the
        // same way: 4, 4, 5, 5, 6, 6, 7 on rows 6 .. 0.
        {"steep lines",
         {gp_cmd(0x40, 248, 0, 0), gp_xy(0, 0), gp_xy(3, 6), gp_cmd(0x40, 0, 248, 0), gp_xy(4, 6), gp_xy(7, 0)},
         {{0, 0, 0x001F}, {0, 1, 0x001F}, {1, 2, 0x001F}, {1, 3, 0x001F}, {2, 4, 0x001F}, {2, 5, 0x001F},
          {3, 6, 0x001F}, {7, 0, 0x03E0}, {6, 1, 0x03E0}, {6, 2, 0x03E0}, {5, 3, 0x03E0}, {5, 4, 0x03E0},
          {4, 5, 0x03E0}, {4, 6, 0x03E0}},
         9, 8},
    };
}

TEST(GpuSceneTable, ScenesDrawTheConsolesPixels) {
    for (const Scene &s : scenes()) {
        SCOPED_TRACE(s.name);
        gr_set_backend(RENDERER_SOFTWARE);
        gpu_init();
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u});
        gp0(s.words);
        std::vector<u16> expected((size_t)s.w * (size_t)s.h, 0);
        for (const Pixel &p : s.expected) expected[(size_t)p.y * (size_t)s.w + (size_t)p.x] = p.value;
        EXPECT_TRUE(vram_area_is(s.name, 0, 0, s.w, s.h, expected));
    }
}

}  // namespace
