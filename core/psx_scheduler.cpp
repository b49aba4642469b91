// Guest thread scheduler. Until thread control blocks and fibers are built the
// run is the cold boot alone: one top-level dispatch from the context's pc.
//
// Runs on the emulation thread only. The mode is decided on the first query
// and never changes afterwards.
#include "core/psx_scheduler.h"

#include <cstdlib>

#include "core/cpu_state.h"
#include "exec/dispatch.h"

static struct SchedulerState {
    int hle_default = 1;
    int hle_decided = -1;
} s_sched;

void psx_scheduler_run(CPUState *ctx) { psx_dispatch(ctx, ctx->pc); }

void psx_hle_scheduler_set_default(int on) { s_sched.hle_default = on ? 1 : 0; }

int psx_hle_scheduler_enabled() {
    if (s_sched.hle_decided < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        s_sched.hle_decided = (v && *v) ? (v[0] != '0') : s_sched.hle_default;
    }
    return s_sched.hle_decided;
}
