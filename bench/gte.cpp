// GTE command throughput: RTPT (three perspective transforms) and NCDT (three
// lit, depth-cued vertex colours), commands per second through gte_execute as
// translated code calls it, with the register file in CPUState.
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace {

// A typical scene set-up: a rotation with all nine elements in use, a
// translation in front of the camera, screen offset and projection distance,
// a light and a colour matrix, background and far colours, vertex colour.
void scene(CPUState &ctx) {
    const u32 ctrl[32] = {
        0x0F8001A0, 0x01C0FE40, 0x0E000200, 0xFE800180, 0x0F00,      // RT
        120, (u32)-40, 3000,                                          // TR
        0x0B500800, 0xF8000300, 0x0A000400, 0x04000C00, 0x0700,      // LLM
        0x200, 0x180, 0x100,                                          // BK
        0x0C000400, 0x04000200, 0x08000A00, 0x01000300, 0x0F00,      // LCM
        0x400, 0x800, 0xC00,                                          // FC
        160u << 16, 120u << 16, 600, (u32)-0x100, 0x1400000, 0x155, 0x100, 0,
    };
    for (u32 i = 0; i < 32; ++i) gte_write_ctrl(&ctx, i, ctrl[i]);
    const u32 data[8] = {0xFF9C0064, 0x0032, 0x00C8FF38, 0xFFCE, 0x012C0000, 0x0064, 0x30808080, 0};
    for (u32 i = 0; i < 8; ++i) gte_write_data(&ctx, i, data[i]);
    gte_write_data(&ctx, 8, 0x800);
}

void run(benchmark::State &state, u32 cmd) {
    CPUState ctx{};
    scene(ctx);
    for (auto _ : state) {
        gte_execute(&ctx, cmd);
        benchmark::DoNotOptimize(ctx.cop2_data[22]);
    }
    state.counters["cmds_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Rtpt(benchmark::State &state) { run(state, 0x0280030); }
void BM_Ncdt(benchmark::State &state) { run(state, 0x0F80416); }

// RTPT with the GTE X-stretch at 16:9 and the precision side table recording.
void BM_RtptWidescreenTracking(benchmark::State &state) {
    gte_set_display_aspect(16, 9);
    gte_precision_tracking_set(1);
    run(state, 0x0280030);
    gte_precision_tracking_set(0);
    gte_set_display_aspect(4, 3);
}

}  // namespace

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_RtptWidescreenTracking);
