// Status-polling throughput: a guest loop that waits for vertical blanks by
// reading I_STAT and GPUSTAT, as every game does, booted from its ROM in
// interpret-all mode with the machine's default timing. Reported per run:
// interpreted instructions per host second (insn_per_s), guest cycles per host
// second against the console's clock (x_realtime), and beside them the plain
// switch interpreter's rate on the same ROM, the ceiling (guest_rate.h).
#include <benchmark/benchmark.h>

#include "guest_rate.h"

namespace {

constexpr u32 FRAMES = 20;  // the blanks the guest waits for

void StatusPollingGuestLoop(benchmark::State &state) {
    guest_rate_run(
        state, "poll_bench_rom", [](const GuestMailbox *m) { return m->values[0] == FRAMES; },
        "the polling loop did not see its frames");
}
BENCHMARK(StatusPollingGuestLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
