// Guest thread scheduler: runs the guest on the calling thread, and the choice
// between the high-level (thread control blocks in guest RAM) and the fiber
// scheduling mode.
#pragma once

struct CPUState;

// Running the guest: from the context's pc until the top-level dispatch returns.
void psx_scheduler_run(CPUState *ctx);

// Mode choice: the configured default, and the decision (PSX_HLE_SCHEDULER set and
// not empty decides, on unless it begins with '0'; else the default), taken once.
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled();
