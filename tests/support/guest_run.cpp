// Whole-machine runs of guest programs for tests and benchmarks, through the
// guest's main loop (psx_scheduler_run). The run is stopped from the
// dispatcher's interpreter road: after each interpreter exit it looks at the
// mailbox and the cycle count and, when done, leaves through the scheduler's
// exit escape (the loop's jump point resets the dispatcher's depth and call
// bail). It stops only outside exception handlers and on the loop's own fiber,
// so that no delivery is left open and no jump crosses fiber stacks; a run
// stuck in a handler still stops at twice its budget.
#include "support/guest_run.h"

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_scheduler.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "support/guest_fixture.h"

namespace {

struct RunStop {
    u64 stop_at;
    u64 hard_stop_at;
    PsxFiber *loop_fiber;
};
RunStop g_stop;

int interp_with_stop(CPUState *ctx, u32 target, u32 ret) {
    int r = dirty_ram_dispatch(ctx, target, ret);
    if (psx_fiber_current() != g_stop.loop_fiber) return r;
    const bool due = guest_finished() || psx_cycle_count >= g_stop.stop_at;
    if ((due && !psx_get_in_exception()) || psx_cycle_count >= g_stop.hard_stop_at)
        psx_scheduler_escape(PSX_SCHED_ESC_EXIT, 0, 0);
    return r;
}

}  // namespace

GuestRunResult guest_run_from(CPUState *ctx, u32 start, u64 cycle_budget) {
    const u64 cycles0 = psx_cycle_count;
    const u64 insns0 = g_dirty_ram_insns_run;
    g_stop.stop_at = cycles0 + cycle_budget;
    g_stop.hard_stop_at = cycles0 + 2 * cycle_budget;
    // In the fiber mode the loop runs on the converted main fiber.
    g_stop.loop_fiber = psx_hle_scheduler_enabled() ? psx_fiber_current() : psx_fiber_convert_thread();
    dirty_ram_interp_force_interpret_all(1);
    psx_dispatch_set_interp_for_tests(interp_with_stop);
    ctx->pc = start;
    psx_scheduler_run(ctx);
    psx_dispatch_set_interp_for_tests(nullptr);
    dirty_ram_interp_force_interpret_all(0);
    // The memory map must not keep the status register of a context that the
    // test is about to let go (a later test in the process would read it).
    memory_set_sr_ptr(nullptr);
    return GuestRunResult{guest_finished(), psx_cycle_count - cycles0, g_dirty_ram_insns_run - insns0};
}

GuestRunResult guest_run_rom(CPUState *ctx, const std::vector<u8> &rom, u64 cycle_budget) {
    test_machine_reset(&rom);
    psx_cpu_state_init(ctx);
    return guest_run_from(ctx, ctx->pc, cycle_budget);
}

GuestRunResult guest_run_rom_named(CPUState *ctx, const std::string &name, u64 cycle_budget) {
    std::vector<u8> rom = read_binary_file(guest_program_path(name, "rom"));
    return guest_run_rom(ctx, rom, cycle_budget);
}
