// A stepping interpreter with breakpoints and an instruction trace, present as
// an interface only: every function has a fixed result and no effect. Nothing
// calls it; guest code that needs interpreting runs through dirty_ram_dispatch.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Running.
void interp_init();
int interp_step(CPUState *ctx);
int interp_run(CPUState *ctx, u32 max_steps);
int interp_hit_breakpoint(u32 address);  // 0: no breakpoint hit

// Breakpoints: adding answers 0xFFFFFFFF (not added).
u32 interp_break_add(u32 address);
int interp_break_remove(u32 address);
void interp_break_clear_all();

// Instruction trace.
void interp_trace_enable(int on);
u32 interp_trace_count();
int interp_trace_get(u32 index, u32 *pc, u32 *word);
