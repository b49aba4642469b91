// Interpreter dispatch for guest code in changed or unlisted RAM.
#pragma once

#include "core/psx_types.h"

struct CPUState;

inline constexpr u32 PSX_RAM_WORD_BITMAP_WORDS = 0x200000u / 4 / 32;  // one bit per RAM word
inline constexpr u32 PSX_RAM_PAGE_BITMAP_WORDS = 16;  // one bit per 4 KiB page

// Per-word bitmaps of RAM code the interpreter ran and was entered at, and the
// per-page summary; a store into a page with executed code clears its slices.
extern u32 g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_page_bitmap[PSX_RAM_PAGE_BITMAP_WORDS];

// Runs a target that has no usable translation (changed or unlisted RAM): the
// translated game function after all, an overlay shard, or the interpreter.
// 0 = nothing ran; 1 = the target ran and pc holds the next guest address (0
// meaning "returned"). ret is the caller's return address, 0 when none.
int dirty_ram_dispatch(CPUState *ctx, u32 target, u32 ret);

// Set when the instruction log freezes (a dispatch below physical 0x40, or the
// armed instruction count reached); stops the armed call trace.
extern int g_insn_log_frozen;
