// Evidence for whether translated code may run at a RAM address: the dirty page
// bitmap (4 KiB pages that must be interpreted), the game text image guard, the
// bless state of the BIOS kernel routines copied to low RAM, and per-page write
// generations for pages that overlay shards watch.
//
// Emulation thread only; the diagnostics read counters and bitmap words
// without locks. The memory map feeds every RAM store in through
// dirty_ram_note_store().
#pragma once

#include "core/psx_types.h"

inline constexpr u32 DIRTY_RAM_PAGES = 512;
inline constexpr u32 DIRTY_RAM_BITMAP_WORDS = 16;
inline constexpr u32 DIRTY_RAM_DEFAULT_FLOOR = 0x98000u;
inline constexpr u32 KERNEL_AREA_LO = 0x500u;
inline constexpr u32 KERNEL_AREA_HI = 0x8500u;  // exclusive

extern u32 g_dirty_ram_code_gen;     // bumped when code may have changed
extern u32 g_overlay_region_floor;   // code at or above is always dirty

// The rows of the translated code's tables that this module reads (the
// translator emits the tables; generated/psx_generated.h lays out the rest).

// The guest bytes one game function was translated from.
struct PsxGameCodeRange {
    u32 start;   // KSEG0
    u32 length;  // bytes
};

// One kernel routine (a BIOS key in 0x500-0x84FF), sorted by entry, with the RAM
// byte range [body_lo, body_hi) of the translated function that contains it.
// The dispatcher's tables answer them through g_core_hooks.kernel_bodies.
struct PsxKernelBodyRow {
    u32 entry;
    u32 body_lo;
    u32 body_hi;
};

// Per-word bitmaps of RAM code the interpreter ran and was entered at, and the
// per-page summary; a store into a page with executed code clears its slices
// (the memory map), the interpreter and the overlay capture set and read them.
inline constexpr u32 PSX_RAM_WORD_BITMAP_WORDS = 0x200000u / 4 / 32;  // one bit per RAM word
inline constexpr u32 PSX_RAM_PAGE_BITMAP_WORDS = 16;                  // one bit per 4 KiB page
extern u32 g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_page_bitmap[PSX_RAM_PAGE_BITMAP_WORDS];

// Dirty pages.
int dirty_ram_is_dirty(u32 a);
void dirty_ram_mark_executable_range(u32 addr, u32 len);
void dirty_ram_clear_image_baseline();
u32 dirty_ram_get_bitmap();
u32 dirty_ram_get_bitmap_word(int i);
int dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const u32 *values, int n);

// Text-image guard.
// data stays owned by the caller for the whole run; text patches write into it.
void dirty_ram_register_text_image(u32 addr, u8 *data, u32 size);
int dirty_ram_text_image_registered();
int dirty_ram_text_native_ok(u32 a);
int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange *ranges, u32 count);
void dirty_ram_text_bless(u32 addr, const u8 *src, u32 len);
u64 dirty_ram_text_native_blocked();
u32 dirty_ram_text_diverged_pages();
u32 dirty_ram_text_modified_bitmap_word(int i);
u32 dirty_ram_text_diverged_bitmap_word(int i);
struct TextExactMismatch {
    u32 range_start;
    u32 range_length;
    u32 mismatch_address;
    u32 ram_byte;
    u32 image_byte;
};
void dirty_ram_text_exact_mismatch_stats(u64 *count, TextExactMismatch *last);

// Kernel bless.
int psx_kernel_bless_dispatchable(u32 key);
void psx_kernel_bless_note_range(u32 addr, u32 len);
struct KernelBlessStats {
    u64 total;
    u64 verified;
    u64 mismatched;
    u64 native_hits;
    u64 verifies;
    u64 invalidations;
};
void psx_kernel_bless_stats(KernelBlessStats *out);

// Overlay watch pages.
void overlay_watch_set_range(u32 addr, u32 len);
void overlay_watch_clear_range(u32 addr, u32 len);
u32 overlay_watch_pagegen_sum(u32 addr, u32 len);

// RAM store side effects, called by the memory map in this order for physical
// offset o, width w (1, 2, 4) and the value about to be stored:
// dirty_ram_note_store sets the kernel-area dirty bit, invalidates kernel bless
// and marks changed game text; overlay_watch_note_store advances the watched
// page's generation and tells the overlay loader (its g_core_hooks entries).
// Both test inline whether the store concerns them (kernel area, registered
// text range, watched page) and only then call their bodies.
extern u32 g_dirty_ram_text_lo, g_dirty_ram_text_hi;        // registered text, physical [lo, hi); 0, 0 while none
extern u32 g_overlay_watch_bitmap[DIRTY_RAM_BITMAP_WORDS];  // pages overlay shards watch
void dirty_ram_note_store_body(u32 o, int w, u32 value);
void overlay_watch_note_store_body(u32 o, int w);
inline void dirty_ram_note_store(u32 o, int w, u32 value) {
    if (o <= 0xFFFFu || (o >= g_dirty_ram_text_lo && o < g_dirty_ram_text_hi)) dirty_ram_note_store_body(o, w, value);
}
inline void overlay_watch_note_store(u32 o, int w) {
    u32 page = o >> 12;
    if (PSX_UNLIKELY((g_overlay_watch_bitmap[page >> 5] >> (page & 31)) & 1)) overlay_watch_note_store_body(o, w);
}

// Test support: back to the start-of-process state (switches are re-read).
void dirty_ram_reset_for_tests();
