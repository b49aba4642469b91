// Runs a boot-ROM guest program on the whole machine in interpret-all mode
// (the interpreter stands in for translated code), from the reset vector,
// through the guest's main loop, until its mailbox reports done or a budget
// of guest cycles runs out.
#pragma once

#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_types.h"

struct GuestRunResult {
    bool finished;      // the mailbox reported done
    u64 cycles;         // guest cycles the run took
    u64 instructions;   // instructions the interpreter ran
};

// Resets the machine with the ROM image as the BIOS (test_machine_reset),
// creates ctx at the reset vector and runs it.
GuestRunResult guest_run_rom(CPUState *ctx, const std::vector<u8> &rom, u64 cycle_budget);
// The same for a built guest program: guest_run_rom_named(ctx, "hello_rom", ...).
GuestRunResult guest_run_rom_named(CPUState *ctx, const std::string &name, u64 cycle_budget);
// Runs a machine that is already set up, from start, in interpret-all mode
// (the scheduler loop dispatches start while the guest has no valid current
// thread control block). The run stops at the first interpreter exit outside
// an exception handler after the mailbox reports done or the budget is used
// up (the interpreter yields at least every 1,000,000 instructions), or when
// the guest returns from its top-level code.
GuestRunResult guest_run_from(CPUState *ctx, u32 start, u64 cycle_budget);

struct FramePacerClock;
// A frame-pacer clock that never sleeps: each reading is a millisecond after
// the last, so paced frames come as fast as the machine runs them.
const FramePacerClock *guest_run_fast_pacer_clock();
