// Interpreter dispatch for guest code in changed or unlisted RAM.
#pragma once

#include "core/psx_types.h"

inline constexpr u32 PSX_RAM_WORD_BITMAP_WORDS = 0x200000u / 4 / 32;  // one bit per RAM word
inline constexpr u32 PSX_RAM_PAGE_BITMAP_WORDS = 16;  // one bit per 4 KiB page

// Per-word bitmaps of RAM code the interpreter ran and was entered at, and the
// per-page summary; a store into a page with executed code clears its slices.
extern u32 g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_page_bitmap[PSX_RAM_PAGE_BITMAP_WORDS];
