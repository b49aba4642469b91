// The OpenGL backend's textured batch, on the card of the machine's display (a
// private Xvfb with Mesa's software rasteriser when there is no other): 2,730
// small textured triangles (about 50 pixels each) in one batch, against one
// batch each, the texture window toggled between them so that every triangle
// closes the batch before it. Each iteration ends when the card has drawn
// everything (a peek packs the drawn area and reads a word back).
//
// Counters:
//   tris_per_s  triangles drawn per second;
//   batches     batches drawn per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "support/gl_session.h"

namespace {

constexpr int k_triangles = 2730;
constexpr u16 k_page15 = (u16)(8 | 2 << 7);  // 15-bit page at column 512

struct Tri {
    int x[3], y[3], u[3], v[3];
};

std::vector<Tri> triangles() {
    std::vector<Tri> out;
    u32 seed = 0x1234567u;
    auto rnd = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return (int)((seed >> 8) % (u32)n);
    };
    for (int i = 0; i < k_triangles; ++i) {
        const int cx = 6 + rnd(308), cy = 6 + rnd(228);
        Tri t = {{cx - 5, cx + 5, cx - 5}, {cy - 5, cy - 5, cy + 5}, {0, 10, 0}, {0, 0, 10}};
        for (int k = 0; k < 3; ++k) t.u[k] += rnd(32), t.v[k] += rnd(32);
        out.push_back(t);
    }
    return out;
}

void BM_GlTexturedTriangles(benchmark::State &state) {
    const bool one_each = state.range(0) != 0;
    std::string why;
    if (!gl_session::start_backend(1, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<u16> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = (u16)((i * 37) | 1);
    gr_vram_transfer_in(512, 0, 64, 64, tex.data());
    gr_set_draw_area(0, 0, 319, 239);
    const std::vector<Tri> tris = triangles();
    u64 before[8], after[8];
    u16 word;
    gl_renderer_fbo_peek(0, 0, 1, 1, &word);
    gl_renderer_batch_diag(before);
    for (auto _ : state) {
        for (int i = 0; i < k_triangles; ++i) {
            const Tri &t = tris[(size_t)i];
            if (one_each) gr_set_texture_window(i & 1 ? 0x21u : 0u);
            gr_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                      t.u[2], t.v[2], 0, 0, k_page15);
        }
        gl_renderer_fbo_peek(0, 0, 1, 1, &word);
        benchmark::DoNotOptimize(word);
    }
    gl_renderer_batch_diag(after);
    state.counters["tris_per_s"] =
        benchmark::Counter((double)k_triangles, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["batches"] = (double)(after[0] - before[0]) / (double)state.iterations();
    gl_session::stop_backend();
}
BENCHMARK(BM_GlTexturedTriangles)->ArgName("one_batch_each")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
