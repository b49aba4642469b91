// Parity trace. Inert until built (never armed).
#include "diag/parity_trace.h"

int parity_trace_is_armed() { return 0; }
void parity_trace_record(int, u32, u32, u32, u32, ParityReadFn, void *) {}
void parity_trace_note_write(u32, int, u32) {}
void parity_trace_config(u32, u32, u32, u32, const u32 *, int) {}
void parity_trace_arm(int) {}
