// Precise slicing: short interpreted stretches of translated code run so that
// interrupts land on exact instructions. Switches (read once, at the first
// block start): PSX_PRECISE_SLICE ("1..." on), PSX_PRECISE_ALWAYS ("1..."
// slices every block), PSX_PRECISE_MARGIN (cycles added to a block's count
// when it is weighed against the nearest device event; negative is 0).
#pragma once

#include "core/exec_state.h"
#include "core/psx_types.h"

struct CPUState;

// Counters: slices run and interrupt checks made inside slices; the state of
// the last slice exit: pc, reason (1 reached an address to hand back, 2
// unsupported instruction, 3 call bail, 4 200,000 iterations), the iteration
// it ended in, and whether its final address is dispatchable (outside the
// game text, dirty, or a game-table row), dirty, in the text, and a row.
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

// Test support: the switches are read again at the next block start, every
// diagnostic back to 0.
void precise_slice_reset_for_tests();
