// Precise slicing. Only the slice flag and the block check exist until the
// slicer is built: the flag stays 0 and every block runs natively.
#include "exec/precise_slice.h"

int g_precise_mode = 0;
u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;
u32 g_slice_exit_want = 0;
u32 g_slice_entry_deliverable = 0;
u32 g_slice_last_block = 0;
u32 g_slice_last_first_pc = 0;
u32 g_slice_last_first_insn = 0;
u32 g_slice_last_committed = 0;
u32 g_slice_last_sr = 0;
u32 g_slice_last_istat = 0;
u32 g_slice_last_imask = 0;

int psx_slice_block(CPUState *, u32, u32, int) { return 0; }
