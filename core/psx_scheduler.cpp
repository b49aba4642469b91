// Guest thread scheduler. Only the mode choice exists until the scheduler is
// built: psx_scheduler_run returns at once without running guest code.
//
// Runs on the emulation thread only. The mode is decided on the first query
// and never changes afterwards.
#include "core/psx_scheduler.h"

#include <cstdlib>

static struct SchedulerState {
    int hle_default = 1;
    int hle_decided = -1;
} s_sched;

void psx_scheduler_run(CPUState *) {}

void psx_hle_scheduler_set_default(int on) { s_sched.hle_default = on ? 1 : 0; }

int psx_hle_scheduler_enabled() {
    if (s_sched.hle_decided < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        s_sched.hle_decided = (v && *v) ? (v[0] != '0') : s_sched.hle_default;
    }
    return s_sched.hle_decided;
}
