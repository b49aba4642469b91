// The timed run the interpreter benches share: a boot-ROM guest program booted
// in interpret-all mode with the machine's default timing, and in the same
// iteration the same ROM on the plain switch interpreter (plain_interp.h), the
// ceiling. Counters: guest cycles per run (guest_cycles), guest cycles per host
// second (guest_Hz) and against the console's clock (x_realtime), interpreted
// instructions per host second (insn_per_s), cycles_per_insn, the ceiling's
// rate (ceiling_insn_per_s) and the share of it reached (of_ceiling). Only the
// runs are timed, not the machine reset; the iteration time is the
// interpreter's run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "plain_interp.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

// accepted(): whether the mailbox shows the run the bench means to time;
// otherwise the bench is skipped with `failure`.
template <typename Accepted>
void guest_rate_run(benchmark::State &state, const char *rom_name, Accepted accepted, const char *failure) {
    constexpr u64 BUDGET = 4'000'000'000ull;  // far above what the guest loops need
    constexpr u64 PLAIN_CAP = 1'000'000'000ull;
    std::vector<u8> rom;
    try {
        rom = read_binary_file(guest_program_path(rom_name, "rom"));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    double seconds = 0, cycles = 0, insns = 0, plain_seconds = 0, plain_insns = 0;
    for (auto _ : state) {
        u64 n = 0;
        plain_seconds += plain_interp_run_seconds(rom, PLAIN_CAP, &n);
        plain_insns += (double)n;
        CPUState ctx;
        test_machine_reset(&rom);
        psx_cpu_state_init(&ctx);
        auto t0 = std::chrono::steady_clock::now();
        GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
        auto t1 = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        if (!r.finished || guest_mailbox()->status != 0 || !accepted(guest_mailbox())) {
            state.SkipWithError(failure);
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
    state.counters["ceiling_insn_per_s"] = plain_insns / plain_seconds;
    state.counters["of_ceiling"] = (insns / seconds) / (plain_insns / plain_seconds);
}
