// Interpreter dispatch. Only the executed-code bitmaps and the freeze flag
// exist until it is built; nothing is interpreted yet.
#include "exec/dirty_ram_interp.h"

int g_insn_log_frozen = 0;

int dirty_ram_dispatch(CPUState *, u32, u32) { return 0; }

u32 g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
u32 g_dirty_ram_exec_page_bitmap[PSX_RAM_PAGE_BITMAP_WORDS];
