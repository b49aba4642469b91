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
// The last slice: whether an interrupt was deliverable when it started, its
// block address and first instruction word, and the state at its last
// interrupt check (address, SR, I_STAT, I_MASK).
extern u32 g_slice_entry_deliverable;
extern u32 g_slice_last_block;
extern u32 g_slice_last_first_pc;
extern u32 g_slice_last_first_insn;
extern u32 g_slice_last_committed;
extern u32 g_slice_last_sr;
extern u32 g_slice_last_istat;
extern u32 g_slice_last_imask;

// Called by translated game code at every block start with the block's
// address, its instruction count and whether it contains an MTC0: 0 = run the
// block natively; non-zero = the block ran here and pc holds the next address
// (the translated function returns the value at once).
extern "C" int psx_slice_block(CPUState *ctx, u32 block, u32 n, int flag);
