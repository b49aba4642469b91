// Guest clock costs, reported per call and per million guest instructions
// (one psx_advance_cycles call per instruction, one cycle each: the floor of
// what translated code pays).
//   AdvanceFastPath:     psx_advance_cycles(1) with no device due.
//   ChargeInline:        the inline add the timing functions use below the fast limit.
//   ServicePointIdle:    one service point with every device idle (the shipped
//                        device modules); idle devices are serviced every
//                        16,384 cycles, 61.04 times per million cycles.
//   MillionInstructions: one million psx_advance_cycles(1), service points included.
// The column us_per_Minsn is microseconds per million guest instructions.
#include <benchmark/benchmark.h>

#include "core/psx_cycles.h"
#include "core/timers.h"

namespace {

constexpr int BATCH = 1000;
constexpr double SERVICES_PER_MINSN = 1e6 / 16384.0;

// Each timed loop is a function of its own that starts a cache line. A loop
// of one-nanosecond calls runs up to a quarter slower when it straddles one
// more fetch window, so left where the linker happens to put this file, its
// figure would follow the size of unrelated code linked before it.
#define TIMED_LOOP [[gnu::noinline, gnu::aligned(64)]] static void

TIMED_LOOP advance_batch() {
    for (int i = 0; i < BATCH; ++i) psx_advance_cycles(1);
}

TIMED_LOOP charge_batch() {
    for (int i = 0; i < BATCH; ++i) psx_charge_cycles(1);
}

TIMED_LOOP advance_million() {
    for (int i = 0; i < 1000000; ++i) psx_advance_cycles(1);
}

void fresh_clock() {
    psx_cycles_reset_for_tests();
    timers_init();
    psx_devices_mmio_sync();
    psx_advance_cycles(1);  // first service: the next lies 16,384 cycles ahead
}

// Counter value: microseconds per million guest instructions, given how many
// instructions (or services, scaled) one benchmark iteration stands for.
benchmark::Counter us_per_minsn(double minsn_per_iteration) {
    // kInvert of an iteration-invariant rate gives seconds / (v * iterations).
    return benchmark::Counter(minsn_per_iteration * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

void AdvanceFastPath(benchmark::State &state) {
    fresh_clock();
    for (auto _ : state) {
        advance_batch();
        psx_cycle_count -= BATCH;  // stay below the service point
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["us_per_Minsn"] = us_per_minsn(BATCH / 1e6);
}
BENCHMARK(AdvanceFastPath);

void ChargeInline(benchmark::State &state) {
    fresh_clock();
    for (auto _ : state) {
        charge_batch();
        benchmark::DoNotOptimize(psx_cycle_count);
        psx_cycle_count -= BATCH;
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["us_per_Minsn"] = us_per_minsn(BATCH / 1e6);
}
BENCHMARK(ChargeInline);

void ServicePointIdle(benchmark::State &state) {
    fresh_clock();
    for (auto _ : state) psx_advance_cycles(PSX_SERVICE_MAX_AHEAD);  // lands exactly on each service point
    state.SetItemsProcessed(state.iterations());
    state.counters["us_per_Minsn"] = us_per_minsn(1.0 / SERVICES_PER_MINSN);
}
BENCHMARK(ServicePointIdle);

void MillionInstructions(benchmark::State &state) {
    fresh_clock();
    for (auto _ : state) advance_million();
    state.counters["us_per_Minsn"] = us_per_minsn(1.0);
}
BENCHMARK(MillionInstructions)->Unit(benchmark::kMicrosecond);

}  // namespace
