// Whole-machine runs of guest programs for tests and benchmarks. The run is
// stopped from the dispatcher's interpreter road: after each interpreter exit
// it looks at the mailbox and the cycle count and, when done, jumps back to
// the caller the way the scheduler leaves guest code (the dispatcher and
// interpreter frames hold plain data, and the dispatcher's depth and call
// bail are reset afterwards, as the scheduler does).
#include "support/guest_run.h"

#include <csetjmp>

#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "support/guest_fixture.h"

namespace {

struct RunStop {
    std::jmp_buf jump;
    u64 stop_at;
};
RunStop g_stop;

int interp_with_stop(CPUState *ctx, u32 target, u32 ret) {
    int r = dirty_ram_dispatch(ctx, target, ret);
    if (guest_finished() || psx_cycle_count >= g_stop.stop_at) std::longjmp(g_stop.jump, 1);
    return r;
}

}  // namespace

GuestRunResult guest_run_from(CPUState *ctx, u32 start, u64 cycle_budget) {
    const u64 cycles0 = psx_cycle_count;
    const u64 insns0 = g_dirty_ram_insns_run;
    g_stop.stop_at = cycles0 + cycle_budget;
    dirty_ram_interp_force_interpret_all(1);
    psx_dispatch_set_interp_for_tests(interp_with_stop);
    if (setjmp(g_stop.jump) == 0) psx_dispatch(ctx, start);
    psx_dispatch_set_interp_for_tests(nullptr);
    dirty_ram_interp_force_interpret_all(0);
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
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
