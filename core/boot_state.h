// Boot-state snapshot: one save of the whole machine taken at game start when
// a capture path has been set.
#pragma once

struct CPUState;

// Called once at game start; saves at most once.
void boot_state_trigger_capture(const CPUState *ctx);
