// The demo guest (tests/guest/gpu/gpu_demo.c) run headless for 600 frames, the
// boot ROM interpreted (no translated code), with a vblank callback that reads
// the display out as the host's presentation would.
//
// Counters:
//   frames_per_s  emulated frames per host second;
//   x_realtime    that over the console's 60 frames per second (1 or more keeps up).
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "exec/dispatch.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "support/guest_fixture.h"

namespace {

constexpr int FRAMES = 600;

std::jmp_buf g_stop;
int g_frames;
std::vector<u32> g_pixels(640 * 512);

void present() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    gr_render_display_hires(g_pixels.data(), info.width * 4, info.x, info.y, info.width, info.height);
    benchmark::DoNotOptimize(g_pixels.data());
    if (++g_frames == FRAMES) std::longjmp(g_stop, 1);
}

void BM_GpuDemo600Frames(benchmark::State &state) {
    const std::string rom = std::string(TOLVANE_GUEST_DIR) + "/gpu_demo.rom";
    for (auto _ : state) {
        // A repetition starts from a machine without the state the previous
        // one left when the callback jumped out of the dispatch (the
        // scheduler, the interpreter, the interrupt controller and the clock
        // mid-run); then the host's start-up order, with the demo ROM as the
        // BIOS. Only the run is timed.
        state.PauseTiming();
        test_machine_reset();
        memory_init(rom.c_str());
        gpu_init();
        dma_init();
        mdec_init();
        timers_init();
        interrupts_init();
        psx_event_step_conservative_env_init();
        static CPUState ctx;
        psx_cpu_state_init(&ctx);
        gpu_set_vblank_callback(present);
        g_frames = 0;
        state.ResumeTiming();
        if (setjmp(g_stop) == 0) psx_dispatch(&ctx, PSX_RESET_VECTOR);
        gpu_set_vblank_callback(nullptr);
    }
    state.counters["frames_per_s"] = benchmark::Counter((double)FRAMES, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime"] =
        benchmark::Counter((double)FRAMES / 60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GpuDemo600Frames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
