// Stepping interpreter and breakpoint interface: fixed results, no state, no
// effects. Arguments are not read.
#include "exec/stub_interpreter.h"

void interp_init() {}
int interp_step(CPUState *) { return 0; }
int interp_run(CPUState *, u32) { return 0; }
int interp_hit_breakpoint(u32) { return 0; }

u32 interp_break_add(u32) { return 0xFFFFFFFFu; }
int interp_break_remove(u32) { return 0; }
void interp_break_clear_all() {}

void interp_trace_enable(int) {}
u32 interp_trace_count() { return 0; }
int interp_trace_get(u32, u32 *, u32 *) { return 0; }
