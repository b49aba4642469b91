// Interpreter throughput: a CPU-bound guest loop (xorshift ALU work, a load and
// a store per step, data-dependent branches) booted from its ROM in
// interpret-all mode, the loop running from KSEG0 RAM with the instruction
// cache and the load-delay timing on, as the machine runs by default.
// Reported per run: guest cycles per host second (guest_Hz), its ratio to the
// console's 33,868,800 Hz (x_realtime), and interpreted instructions per host
// second (insn_per_s). Only the run is timed, not the machine reset. The
// ServerIdle variant runs the same loop with the debug server listening (its
// I/O thread waiting, the phase sampler ticking) and nobody connected.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "diag/debug_server.h"
#include "gpu/widescreen.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

constexpr u64 BUDGET = 4'000'000'000ull;  // far above what the loop needs

void run_guest_loop(benchmark::State &state) {
    std::vector<u8> rom;
    try {
        rom = read_binary_file(guest_program_path("interp_bench_rom", "rom"));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    double seconds = 0, cycles = 0, insns = 0;
    for (auto _ : state) {
        CPUState ctx;
        test_machine_reset(&rom);
        psx_cpu_state_init(&ctx);
        auto t0 = std::chrono::steady_clock::now();
        GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
        auto t1 = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        if (!r.finished || guest_mailbox()->status != 0) {
            state.SkipWithError("the guest loop did not finish");
            return;
        }
        seconds += s;
        cycles += (double)r.cycles;
        insns += (double)r.instructions;
    }
    state.counters["guest_cycles"] = cycles / (double)state.iterations();
    state.counters["guest_Hz"] = cycles / seconds;
    state.counters["x_realtime"] = cycles / seconds / PSX_CPU_HZ;
    state.counters["insn_per_s"] = insns / seconds;
    state.counters["cycles_per_insn"] = cycles / insns;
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

void InterpretAllGuestLoopServerIdle(benchmark::State &state) {
    debug_server_use_ephemeral_port_for_tests(1);
    debug_server_init(0);
    run_guest_loop(state);
    debug_server_shutdown();
}
BENCHMARK(InterpretAllGuestLoopServerIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
