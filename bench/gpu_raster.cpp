// Software rasteriser throughput: flat, Gouraud and textured (4-bit and 15-bit)
// triangles, 4-bit textured triangles shaded per corner, flat and textured
// rectangles, and a typical frame of 2,000 textured
// triangles of about 200 pixels into a 320 x 240 drawing area, also with
// dithering on (as most games draw).
//
// Counters:
//   px_per_s   pixels drawn per second;
//   x_console  that rate over the console GPU's peak fill rate: at most one pixel per
//              GPU clock, and the GPU runs on the video clock, 44,100 Hz x 0x300 x 11/7
//              = 53.2224 MHz, so at most 53.2 million pixels per second (textured and
//              semi-transparent pixels are slower on the console, so this is the
//              conservative comparison);
//   x_budget   (typical frame only) how many times the frame fits into a tenth of a
//              60 Hz frame period, 1.67 ms: 1 or more meets the bar.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

constexpr double k_console_fill_rate = 44100.0 * 0x300 * 11.0 / 7.0;  // pixels per second
constexpr double k_budget_s = 1.0 / 600.0;                             // a tenth of 1/60 s

constexpr u16 k_page4 = (u16)(8 | 0 << 7);    // 4-bit page at column 512
constexpr u16 k_page15 = (u16)(12 | 2 << 7);  // 15-bit page at column 768
constexpr int k_clut_y = 480;

struct Tri {
    int x[3], y[3], u[3], v[3];
    u32 c[3];
};

u32 s_seed = 0x1234567u;
int rnd(int n) {
    s_seed = s_seed * 1664525u + 1013904223u;
    return (int)((s_seed >> 8) % (u32)n);
}

void setup_vram() {
    u16 *vram = gpu_get_vram_ptr();
    std::memset(vram, 0, (size_t)gpu_get_vram_bytes());
    gr_set_backend(RENDERER_SOFTWARE);
    gr_init(vram);
    for (int y = 0; y < 256; ++y)
        for (int x = 512; x < 1024; ++x) vram[y * 1024 + x] = (u16)((x * 7 + y * 13) | 1);  // textures
    for (int i = 0; i < 16; ++i) vram[k_clut_y * 1024 + i] = (u16)(0x0421 * (i + 1) & 0x7FFF);  // CLUT
    gr_set_draw_area(0, 0, 319, 239);
}

// A triangle of about 200 pixels (legs of about 20) at a random place and
// orientation inside 320 x 240, with texture coordinates spanning a similar area.
Tri random_triangle() {
    Tri t;
    const int cx = 12 + rnd(296), cy = 12 + rnd(216);
    const int ox[3] = {-10, 10, -10}, oy[3] = {-10, -10, 10};
    const int flip = rnd(4);
    for (int k = 0; k < 3; ++k) {
        int dx = ox[k] + rnd(3) - 1, dy = oy[k] + rnd(3) - 1;
        if (flip & 1) dx = -dx;
        if (flip & 2) dy = -dy;
        t.x[k] = cx + dx;
        t.y[k] = cy + dy;
        t.u[k] = 100 + dx * 2;
        t.v[k] = 100 + dy * 2;
        t.c[k] = (u32)(0x60 + rnd(0x40)) | (u32)(0x60 + rnd(0x40)) << 8 | (u32)(0x60 + rnd(0x40)) << 16;
    }
    return t;
}

// Pixels each triangle covers, counted by drawing it alone into a cleared VRAM.
long long count_pixels(const std::vector<Tri> &tris) {
    u16 *vram = gpu_get_vram_ptr();
    long long total = 0;
    for (const Tri &t : tris) {
        for (int y = 0; y < 240; ++y) std::memset(vram + y * 1024, 0, 320 * 2);
        gr_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 1);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) total += vram[y * 1024 + x] == 1;
    }
    return total;
}

void report(benchmark::State &state, long long pixels_per_iteration) {
    const double px = (double)pixels_per_iteration;
    state.SetItemsProcessed(state.iterations() * pixels_per_iteration);
    state.counters["px_per_s"] = benchmark::Counter(px, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_console"] =
        benchmark::Counter(px / k_console_fill_rate, benchmark::Counter::kIsIterationInvariantRate);
}

enum TriKind { FLAT, GOURAUD, TEX4, TEX15, TEX4_SHADED };

void draw(const Tri &t, TriKind kind) {
    switch (kind) {
    case FLAT: gr_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], (u16)(t.c[0] & 0x7FFF)); break;
    case GOURAUD:
        gr_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
        break;
    case TEX4:
    case TEX15:
        gr_set_color_modulation((int)(t.c[0] & 255), (int)((t.c[0] >> 8) & 255), (int)((t.c[0] >> 16) & 255), 0);
        gr_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                  t.u[2], t.v[2], 0, k_clut_y, kind == TEX4 ? k_page4 : k_page15);
        break;
    case TEX4_SHADED:  // each corner its own modulation colour
        gr_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1], t.c[1],
                                         t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], 0, k_clut_y, k_page4, 0);
        break;
    }
}

// n random triangles from a fixed seed, and the pixels they cover.
std::vector<Tri> make_triangles(int n, u32 seed, long long *pixels) {
    s_seed = seed;
    std::vector<Tri> tris;
    for (int k = 0; k < n; ++k) tris.push_back(random_triangle());
    *pixels = count_pixels(tris);
    return tris;
}

void triangles(benchmark::State &state, TriKind kind) {
    setup_vram();
    long long pixels = 0;
    const std::vector<Tri> tris = make_triangles(256, 0x1234567u, &pixels);
    for (auto _ : state) {
        for (const Tri &t : tris) draw(t, kind);
        benchmark::ClobberMemory();
    }
    report(state, pixels);
}

void BM_FlatTriangles(benchmark::State &state) { triangles(state, FLAT); }
void BM_GouraudTriangles(benchmark::State &state) { triangles(state, GOURAUD); }
void BM_Textured4Triangles(benchmark::State &state) { triangles(state, TEX4); }
void BM_Textured15Triangles(benchmark::State &state) { triangles(state, TEX15); }
void BM_TexturedShadedTriangles(benchmark::State &state) { triangles(state, TEX4_SHADED); }

// 16 x 16 rectangles over the drawing area: flat, and 4-bit textured sprites.
void rects(benchmark::State &state, bool textured) {
    setup_vram();
    gr_set_color_modulation(128, 128, 128, 0);
    const int n = 20 * 15;
    for (auto _ : state) {
        for (int k = 0; k < n; ++k) {
            const int x = (k % 20) * 16, y = (k / 20) * 16;
            if (textured) gr_draw_textured_rect(x, y, 16, 16, (k * 16) & 255, (k * 8) & 255, 0, k_clut_y, k_page4);
            else gr_draw_flat_rect(x, y, 16, 16, (u16)k);
        }
        benchmark::ClobberMemory();
    }
    report(state, (long long)n * 256);
}

void BM_FlatRects(benchmark::State &state) { rects(state, false); }
void BM_Textured4Rects(benchmark::State &state) { rects(state, true); }

// The typical frame: 2,000 textured triangles of about 200 pixels, mostly 4-bit, one
// in eight 15-bit, each with its own modulation colour.
void typical_frame(benchmark::State &state, bool dither) {
    setup_vram();
    gr_set_dither(dither);
    long long pixels = 0;
    const std::vector<Tri> tris = make_triangles(2000, 0x7654321u, &pixels);
    for (auto _ : state) {
        for (size_t k = 0; k < tris.size(); ++k) draw(tris[k], (k & 7) == 7 ? TEX15 : TEX4);
        benchmark::ClobberMemory();
    }
    report(state, pixels);
    state.counters["px_per_frame"] = (double)pixels;
    state.counters["x_budget"] = benchmark::Counter(k_budget_s, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TypicalFrame(benchmark::State &state) { typical_frame(state, false); }
void BM_TypicalFrameDithered(benchmark::State &state) { typical_frame(state, true); }

BENCHMARK(BM_FlatTriangles);
BENCHMARK(BM_GouraudTriangles);
BENCHMARK(BM_Textured4Triangles);
BENCHMARK(BM_Textured15Triangles);
BENCHMARK(BM_TexturedShadedTriangles);
BENCHMARK(BM_FlatRects);
BENCHMARK(BM_Textured4Rects);
BENCHMARK(BM_TypicalFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypicalFrameDithered)->Unit(benchmark::kMillisecond);

}  // namespace
