// Interpreter dispatch. Only the executed-code bitmaps exist until it is built.
#include "exec/dirty_ram_interp.h"

u32 g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
u32 g_dirty_ram_exec_page_bitmap[PSX_RAM_PAGE_BITMAP_WORDS];
