// Interpreter throughput: a CPU-bound guest loop (xorshift ALU work, a load and
// a store per step, data-dependent branches) booted from its ROM in
// interpret-all mode, the loop running from KSEG0 RAM with the instruction
// cache and the load-delay timing on, as the machine runs by default.
// Reported per run: guest cycles per host second (guest_Hz), its ratio to the
// console's 33,868,800 Hz (x_realtime), interpreted instructions per host
// second (insn_per_s), and beside them the plain switch interpreter's rate on
// the same ROM, the ceiling (guest_rate.h). The ServerIdle variant runs the
// same loop with the debug server listening (its I/O thread waiting, the phase
// sampler ticking) and nobody connected. StoreHeavyGuestLoop runs a loop of
// word, half-word and byte stores with little else, every trace off: the
// store path's hooks at their most frequent. The LoaderActive variant runs
// the CPU-bound loop with the overlay loader started over an empty shard cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "diag/debug_server.h"
#include "gpu/widescreen.h"
#include "guest_rate.h"
#include "overlay/overlay_loader.h"

namespace {

void run_guest_loop(benchmark::State &state) {
    guest_rate_run(state, "interp_bench_rom", [](const GuestMailbox *) { return true; }, "the guest loop did not finish");
}
void InterpretAllGuestLoop(benchmark::State &state) { run_guest_loop(state); }
BENCHMARK(InterpretAllGuestLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same loop with the widescreen layer engaged (native-wide 16:9) and
// every site table full (64 addresses each, none in the loop) and automatic
// cull and backdrop detection on: the interpreter's site tests at their worst.
void InterpretAllGuestLoopWidescreenSites(benchmark::State &state) {
    std::vector<u32> pcs, words;
    for (u32 i = 0; i < 64; ++i) {
        pcs.push_back(0x801F0000u + 4 * i);
        words.push_back(0x3C080000u | i);
    }
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_explicit_cull_sites(pcs.data(), 64, pcs.data(), 64);
    gpu_ws_set_negsub_cull_sites(pcs.data(), 64);
    gpu_ws_set_vxrange_cull_sites(pcs.data(), 64);
    gpu_ws_set_depth_cull_sites(pcs.data(), 64);
    gpu_ws_set_signed_x_bound_sites(pcs.data(), words.data(), 64);
    psx_ws_set_backdrop_sites(pcs.data(), 64);
    gpu_ws_set_auto_hooks(1, 1);
    run_guest_loop(state);
    gpu_ws_reset_for_tests();
}
BENCHMARK(InterpretAllGuestLoopWidescreenSites)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void StoreHeavyGuestLoop(benchmark::State &state) {
    guest_rate_run(state, "store_bench_rom", [](const GuestMailbox *) { return true; }, "the store loop did not finish");
}
BENCHMARK(StoreHeavyGuestLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same loop with the overlay loader active over an empty shard cache: every
// control transfer and dispatch asks it, and it finds nothing.
void InterpretAllGuestLoopLoaderActive(benchmark::State &state) {
    char root[] = "/tmp/tolvane-bench-cache-XXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary cache folder");
        return;
    }
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    overlay_loader_init(root, "GAME");
    run_guest_loop(state);
    overlay_loader_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(InterpretAllGuestLoopLoaderActive)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void InterpretAllGuestLoopServerIdle(benchmark::State &state) {
    debug_server_use_ephemeral_port_for_tests(1);
    debug_server_init(0);
    run_guest_loop(state);
    debug_server_shutdown();
}
BENCHMARK(InterpretAllGuestLoopServerIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
