// Precise slicing: short interpreted stretches of translated code run so that
// interrupts land on exact instructions.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// 1 while a slice runs (the idle-loop skip stays off then).
extern int g_precise_mode;

// Counters: slices run and slices that ended in an interrupt; the state of the
// last slice exit (pc, reason, iterations, and the dispatchable, dirty, in-text
// and wanted flags of its final address). Printed once after the guest returns.
extern u64 g_slice_fired;
extern u64 g_slice_irq_taken;
extern u32 g_slice_exit_pc;
extern u32 g_slice_exit_reason;
extern u32 g_slice_exit_iter;
extern u32 g_slice_exit_dispatchable;
extern u32 g_slice_exit_dirty;
extern u32 g_slice_exit_in_text;
extern u32 g_slice_exit_want;

// Called by translated game code at every block start with the block's
// address, its instruction count and whether it contains an MTC0: 0 = run the
// block natively; non-zero = the block ran here and pc holds the next address
// (the translated function returns the value at once).
extern "C" int psx_slice_block(CPUState *ctx, u32 block, u32 n, int flag);
