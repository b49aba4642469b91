// Interpreter throughput: a CPU-bound guest loop (xorshift ALU work, a load and
// a store per step, data-dependent branches) booted from its ROM in
// interpret-all mode, the loop running from KSEG0 RAM with the instruction
// cache and the load-delay timing on, as the machine runs by default.
// Reported per run: guest cycles per host second (guest_Hz), its ratio to the
// console's 33,868,800 Hz (x_realtime), interpreted instructions per host
// second (insn_per_s), and beside them the plain switch interpreter's rate on
// the same ROM, the ceiling (guest_rate.h). The ServerIdle variant runs the
// same loop with the debug server listening (its I/O thread waiting, the phase
// sampler ticking) and nobody connected.
#include <benchmark/benchmark.h>

#include "diag/debug_server.h"
#include "guest_rate.h"

namespace {

void run_guest_loop(benchmark::State &state) {
    guest_rate_run(state, "interp_bench_rom", [](const GuestMailbox *) { return true; }, "the guest loop did not finish");
}
void InterpretAllGuestLoop(benchmark::State &state) { run_guest_loop(state); }
BENCHMARK(InterpretAllGuestLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void InterpretAllGuestLoopServerIdle(benchmark::State &state) {
    debug_server_use_ephemeral_port_for_tests(1);
    debug_server_init(0);
    run_guest_loop(state);
    debug_server_shutdown();
}
BENCHMARK(InterpretAllGuestLoopServerIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
