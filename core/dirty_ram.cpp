// Dirty-RAM pages, text-image guard, kernel bless and overlay watch pages.
//
// Only stores into the first 64 KiB (the kernel area) set dirty bits directly;
// other code becomes dirty by being loaded (dirty_ram_mark_executable_range), by
// lying at or above the overlay-region floor, or through the interpretation
// switches. Game text changed in place is caught by the text-image guard.
//
// Registered with it at start-up (g_core_hooks): the dispatcher's table of
// kernel routines, and the overlay loader, told of stores into watched pages.
#include "core/dirty_ram.h"

#include <algorithm>
#include <cstring>

#include "core/core_hooks.h"
#include "core/env_switch.h"
#include "core/memory.h"

// Answers whether translated code may still run at a RAM address, by comparing RAM with reference
// bytes only when a query needs it. Stores and loads do the cheap half: they set page bits or drop
// cached verdicts. The queries do the costly half: kernel routines are compared with the BIOS ROM,
// game text with the registered image, and other RAM is judged by dirty_ram_is_dirty alone. A
// kernel verdict lasts until a write may have touched the routine; a diverged text page stays
// refused until new reference bytes are adopted. State sits in s_dr, apart from the globals that
// inline tests and other modules read.
u32 g_dirty_ram_code_gen = 1;
u32 g_overlay_region_floor = DIRTY_RAM_DEFAULT_FLOOR;
u32 g_dirty_ram_text_lo = 0, g_dirty_ram_text_hi = 0;
u32 g_overlay_watch_bitmap[DIRTY_RAM_BITMAP_WORDS] = {};
u32 g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_WORDS];
u32 g_dirty_ram_exec_page_bitmap[PSX_RAM_PAGE_BITMAP_WORDS];

// Kernel keys are word addresses in 0x500-0x84FF, so no valid table has more rows.
enum : u32 { KBLESS_MAX_ROWS = (KERNEL_AREA_HI - KERNEL_AREA_LO) / 4 };
// KB_UNVERIFIED must stay 0, because clearing the state array with memset is how all rows become
// unverified.
enum : u8 { KB_UNVERIFIED = 0, KB_VERIFIED = 1, KB_MISMATCHED = 2 };

static struct DirtyRamState {
    u32 bitmap[DIRTY_RAM_BITMAP_WORDS];

    u8 *text_ref_image;
    // Pages where a comparison failed. dirty_ram_text_native_ok refuses them without comparing
    // again.
    u32 text_diverged[DIRTY_RAM_BITMAP_WORDS];
    // Pages that received a byte unlike the image. This is only a reason to compare: writing the
    // old byte back does not clear it.
    u32 text_modified[DIRTY_RAM_BITMAP_WORDS];
    u64 text_native_blocked;
    u32 text_diverged_pages;
    u64 text_exact_mismatches;
    TextExactMismatch text_last;

    const PsxKernelBodyRow *kbless_table;  // the table kbless_state belongs to
    u8 kbless_state[KBLESS_MAX_ROWS];
    u32 kbless_nonzero;                    // rows whose state is not 0
    int kbless_enabled = -1;               // -1 until PSX_KERNEL_BLESS is read
    u64 kbless_verifies, kbless_mismatches, kbless_native_hits, kbless_invalidations;

    u32 overlay_page_gen[DIRTY_RAM_PAGES];

    int force_interp = -1;     // -1 until read
    int shellwin_interp = -1;  // -1 until read
} s_dr = {};

// Page p is bit p % 32 of word p / 32, so page 0x98 (152) is bit 24 of word 4. Nothing checks the
// bound here; callers keep page below 512.
static inline int bit_get(const u32 *bm, u32 page) { return (bm[page >> 5] >> (page & 31)) & 1; }
static inline void bit_set(u32 *bm, u32 page) { bm[page >> 5] |= 1u << (page & 31); }
static inline void bit_clear(u32 *bm, u32 page) { bm[page >> 5] &= ~(1u << (page & 31)); }

static int force_interp() {
    if (s_dr.force_interp < 0) s_dr.force_interp = env_switch("PSX_FORCE_INTERP", 0);
    return s_dr.force_interp;
}

static int shellwin_interp() {
    if (s_dr.shellwin_interp < 0) s_dr.shellwin_interp = env_switch("PSX_SHELLWIN_INTERP", 0);
    return s_dr.shellwin_interp;
}

static int kbless_enabled() {
    if (s_dr.kbless_enabled < 0) s_dr.kbless_enabled = env_switch("PSX_KERNEL_BLESS", 1);
    return s_dr.kbless_enabled;
}

// Page span [first, last] of a RAM range; 0 when the range is empty or starts
// beyond RAM. A range that runs past 2 MiB (or wraps) ends at page 511.
static int page_span(u32 addr, u32 len, u32 *first, u32 *last) {
    // Addresses are physical offsets: a KSEG0 address such as 0x80010000 counts as beyond RAM.
    if (len == 0 || addr > PSX_RAM_SIZE - 1) return 0;
    // The sum is 64-bit so that a huge length cannot wrap to a low page. For addr 0x1FFF00 and len
    // 0x200 the end is 0x2000FF, which is cut to page 511.
    u64 end = (u64)addr + len - 1;
    *first = addr >> 12;
    *last = end > PSX_RAM_SIZE - 1 ? DIRTY_RAM_PAGES - 1 : (u32)(end >> 12);
    return 1;
}

// Overlap with the half-open kernel area: 0x100 bytes at 0x400 end exactly at 0x500 and do not
// reach it. An empty range inside the area would count as reaching it, so callers rule out length
// 0 first.
static int reaches_kernel_area(u32 addr, u32 len) {
    return !((u64)addr + len <= KERNEL_AREA_LO || addr > KERNEL_AREA_HI - 1);
}

// ---- kernel bless ------------------------------------------------------------

// The kernel routines of the dispatcher's active tables (none while no
// dispatcher is attached), their rows through rows_out when given.
static u32 kbless_rows(const PsxKernelBodyRow **rows_out = nullptr) {
    u32 count = 0;
    const PsxKernelBodyRow *rows = g_core_hooks.kernel_bodies ? g_core_hooks.kernel_bodies(&count) : nullptr;
    // Verdicts are stored by row number and would be applied to the wrong routines under another
    // table. A change is recognised by the table's address.
    if (s_dr.kbless_table != rows) {  // other tables installed: start over
        s_dr.kbless_table = rows;
        std::memset(s_dr.kbless_state, 0, sizeof s_dr.kbless_state);
        s_dr.kbless_nonzero = 0;
    }
    if (rows_out) *rows_out = rows;
    // The cap keeps every row index inside kbless_state.
    return std::min<u32>(count, KBLESS_MAX_ROWS);
}

static void kbless_reset_row(u32 i) {
    if (s_dr.kbless_state[i] != KB_UNVERIFIED) {
        s_dr.kbless_state[i] = KB_UNVERIFIED;
        s_dr.kbless_nonzero--;
        s_dr.kbless_invalidations++;
    }
}

static void kbless_reset_all() {
    // Fetching the rows comes before the count test because it may itself drop all verdicts when
    // the table has changed.
    u32 n = kbless_rows();
    if (s_dr.kbless_nonzero == 0) return;
    for (u32 i = 0; i < n; ++i) kbless_reset_row(i);
}

// The first query for a routine compares its whole body and caches the result either way; later
// ones only read the state. The key must equal a row's entry exactly, so an address inside a body
// is refused.
int psx_kernel_bless_dispatchable(u32 key) {
    if (key < KERNEL_AREA_LO || key >= KERNEL_AREA_HI || !kbless_enabled()) return 0;
    const PsxKernelBodyRow *rows = nullptr;
    u32 n = kbless_rows(&rows);
    // Lower-bound search, which relies on rows sorted by entry. With entries 0x500, 0x600, 0x700
    // and key 0x600, hi drops to 1, then lo rises to 1, the matching row; lo equals n when every
    // entry is smaller.
    u32 lo = 0, hi = n;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (rows[mid].entry < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= n || rows[lo].entry != key) return 0;
    u8 &state = s_dr.kbless_state[lo];
    if (state == KB_VERIFIED) {
        s_dr.kbless_native_hits++;
        return 1;
    }
    if (state == KB_MISMATCHED) return 0;
    s_dr.kbless_verifies++;
    // The bounds are tested before the comparison, so a row with an empty or outside body counts
    // as mismatched and no memory is read for it. A body at 0x600 is compared with BIOS offset
    // 0x10100.
    const PsxKernelBodyRow &row = rows[lo];
    // The BIOS copies ROM 0x1FC10000 onward to RAM 0x500.
    int equal = row.body_lo >= KERNEL_AREA_LO && row.body_lo < row.body_hi && row.body_hi <= KERNEL_AREA_HI &&
                std::memcmp(memory_get_ram_ptr() + row.body_lo, memory_get_bios_ptr() + 0x10000 + (row.body_lo - 0x500),
                            row.body_hi - row.body_lo) == 0;
    state = equal ? KB_VERIFIED : KB_MISMATCHED;
    // Both verdicts count, since a later store must be able to drop either. Only an unverified row
    // gets here, so no row is counted twice.
    s_dr.kbless_nonzero++;
    if (!equal) {
        s_dr.kbless_mismatches++;
        return 0;
    }
    s_dr.kbless_native_hits++;
    return 1;
}

// Any overlap drops all verdicts, not just those of the routines touched; the price is one new
// comparison per routine when it is next queried.
void psx_kernel_bless_note_range(u32 addr, u32 len) {
    if (len && reaches_kernel_area(addr, len)) kbless_reset_all();
}

void psx_kernel_bless_stats(KernelBlessStats *out) {
    u32 n = kbless_rows();
    KernelBlessStats st = {};
    st.total = n;
    for (u32 i = 0; i < n; ++i) {
        st.verified += s_dr.kbless_state[i] == KB_VERIFIED;
        // This is the number of rows mismatched now, unlike s_dr.kbless_mismatches, which counts
        // failed comparisons over time.
        st.mismatched += s_dr.kbless_state[i] == KB_MISMATCHED;
    }
    st.native_hits = s_dr.kbless_native_hits;
    st.verifies = s_dr.kbless_verifies;
    st.invalidations = s_dr.kbless_invalidations;
    *out = st;
}

// ---- dirty pages ---------------------------------------------------------------

int dirty_ram_is_dirty(u32 a) {
    if (a > PSX_RAM_SIZE - 1) return 0;
    // The first 64 KiB are exempt from this switch; there the bitmap still decides.
    if (a > 0xFFFF && force_interp()) return 1;
    if (a >= 0x30000 && a <= 0x5AFFF && shellwin_interp()) return 1;
    if (a >= g_overlay_region_floor) return 1;
    return bit_get(s_dr.bitmap, a >> 12);
}

void dirty_ram_mark_executable_range(u32 addr, u32 len) {
    u32 first, last;
    if (!page_span(addr, len, &first, &last)) return;
    if (reaches_kernel_area(addr, len)) kbless_reset_all();
    for (u32 p = first; p <= last; ++p) bit_set(s_dr.bitmap, p);
    // Advances on every call, even for pages already dirty, because their contents may be new
    // code. The CD-ROM DMA calls this for each word.
    g_dirty_ram_code_gen++;
}

void dirty_ram_clear_image_baseline() {
    // With no whole page between 64 KiB and the floor there is nothing to clear, and a floor of 0
    // would wrap in the subtraction below.
    if (g_overlay_region_floor <= 0x10000) return;
    u32 last = (std::min<u32>(g_overlay_region_floor, PSX_RAM_SIZE) - 1) >> 12;
    // Kernel pages 0-15 keep their bits. With the default floor 0x98000 the last page cleared is
    // 151; code from the floor up is dirty whatever its bit says.
    for (u32 p = 16; p <= last; ++p) bit_clear(s_dr.bitmap, p);
}

u32 dirty_ram_get_bitmap() { return s_dr.bitmap[0]; }
u32 dirty_ram_get_bitmap_word(int i) { return i >= 0 && i < 16 ? s_dr.bitmap[i] : 0; }
int dirty_ram_get_bitmap_word_count() { return DIRTY_RAM_BITMAP_WORDS; }

void dirty_ram_set_bitmap_words(const u32 *values, int n) {
    if (!values || n <= 0) return;
    // Fewer than 16 words leave the remaining pages as they were. Only bits change: the code
    // generation and the kernel verdicts stay.
    std::memcpy(s_dr.bitmap, values, sizeof(u32) * std::min(n, 16));
}

// ---- text-image guard ----------------------------------------------------------

void dirty_ram_register_text_image(u32 addr, u8 *data, u32 size) {
    // A rejected call leaves an earlier registration in force.
    if (size == 0 || addr > PSX_RAM_SIZE - 1 || !data) return;
    s_dr.text_ref_image = data;
    g_dirty_ram_text_lo = addr;
    // Clips the text to the end of RAM without overflowing: addr 0x1F0000 with size 0x20000 ends
    // at 0x200000.
    g_dirty_ram_text_hi = addr + std::min(size, PSX_RAM_SIZE - addr);
    // Marks made against a previous image mean nothing for this one. From here on, text on a
    // clean, unmodified page is accepted without comparing.
    std::memset(s_dr.text_diverged, 0, sizeof s_dr.text_diverged);
    std::memset(s_dr.text_modified, 0, sizeof s_dr.text_modified);
    s_dr.text_native_blocked = 0;
    s_dr.text_diverged_pages = 0;
    s_dr.text_exact_mismatches = 0;
    s_dr.text_last = TextExactMismatch{};
}

int dirty_ram_text_image_registered() { return s_dr.text_ref_image != nullptr; }

static void mark_diverged(u32 page) {
    if (!bit_get(s_dr.text_diverged, page)) {
        bit_set(s_dr.text_diverged, page);
        s_dr.text_diverged_pages++;
    }
}

// Judges a single address, where the extent of the code is unknown. Inside the text the order is:
// refuse a diverged page, accept an untouched one, otherwise compare bytes.
int dirty_ram_text_native_ok(u32 a) {
    if (s_dr.text_ref_image && a >= g_dirty_ram_text_lo && a < g_dirty_ram_text_hi) {
        u32 page = a >> 12;
        if (bit_get(s_dr.text_diverged, page)) {
            s_dr.text_native_blocked++;
            return 0;
        }
        if (!bit_get(s_dr.text_modified, page) && !dirty_ram_is_dirty(a)) return 1;
        // Compares up to 256 bytes from a, stopping at the end of the text. The window may cross
        // into the next page, but a difference is charged to the page of a: for a = 0x10F80, a
        // changed byte at 0x11010 marks page 0x10.
        u32 n = std::min<u32>(256, g_dirty_ram_text_hi - a);
        if (std::memcmp(memory_get_ram_ptr() + a, s_dr.text_ref_image + (a - g_dirty_ram_text_lo), n) == 0) return 1;
        mark_diverged(page);
        s_dr.text_native_blocked++;
        return 0;
    }
    // Outside RAM there are no tracked stores, so such code is accepted.
    if (a > PSX_RAM_SIZE - 1) return 1;
    return !dirty_ram_is_dirty(a);
}

// The exact form of the check: every byte the function was translated from must match. It does not
// consult the diverged bits, so an intact function still passes on a page where something else
// changed.
int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange *ranges, u32 count) {
    if (!s_dr.text_ref_image || !ranges || count == 0) return 0;
    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < count; ++i) {
        u32 start = ranges[i].start & 0x1FFFFFFF;
        u32 len = ranges[i].length;
        // Subtracting start from the end, rather than adding len to start, keeps a huge length
        // from wrapping past the test.
        if (len == 0 || start < g_dirty_ram_text_lo || start >= g_dirty_ram_text_hi || len > g_dirty_ram_text_hi - start) {
            s_dr.text_native_blocked++;
            return 0;
        }
        const u8 *img = s_dr.text_ref_image + (start - g_dirty_ram_text_lo);
        if (std::memcmp(ram + start, img, len) != 0) {
            // The comparison has just failed, so this scan stops at a differing byte with k below
            // len.
            u32 k = 0;
            while (k < len && ram[start + k] == img[k]) ++k;
            s_dr.text_exact_mismatches++;
            s_dr.text_last = TextExactMismatch{ranges[i].start, len, ranges[i].start + k, ram[start + k], img[k]};
            // The whole range is marked, so single-address queries on any of its pages are refused
            // as well.
            for (u32 p = start >> 12; p <= (start + len - 1) >> 12; ++p) mark_diverged(p);
            s_dr.text_native_blocked++;
            return 0;
        }
    }
    return 1;
}

// Adopts src as the new reference for the part of the range inside the text. With text from
// 0x10000, a call for 0x200 bytes at 0xFF00 skips the first 0x100 source bytes and replaces the
// first 0x100 image bytes.
void dirty_ram_text_bless(u32 addr, const u8 *src, u32 len) {
    if (!s_dr.text_ref_image || !src || len == 0) return;
    u64 lo = addr & 0x1FFFFFFF, hi = lo + len;
    u64 clo = std::max<u64>(lo, g_dirty_ram_text_lo), chi = std::min<u64>(hi, g_dirty_ram_text_hi);
    if (clo >= chi) return;
    u8 *img = s_dr.text_ref_image + (clo - g_dirty_ram_text_lo);
    const u8 *from = src + (clo - lo);
    size_t n = (size_t)(chi - clo);
    // Identical bytes bring no new reference, so existing diverged marks stay.
    if (std::memcmp(img, from, n) == 0) return;
    std::memcpy(img, from, n);
    // The modified bits are kept, so a page carrying one is compared with the new bytes at its
    // next query.
    for (u32 p = (u32)(clo >> 12); p <= (u32)((chi - 1) >> 12); ++p) bit_clear(s_dr.text_diverged, p);
}

u64 dirty_ram_text_native_blocked() { return s_dr.text_native_blocked; }
u32 dirty_ram_text_diverged_pages() { return s_dr.text_diverged_pages; }
u32 dirty_ram_text_modified_bitmap_word(int i) { return i >= 0 && i < 16 ? s_dr.text_modified[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(int i) { return i >= 0 && i < 16 ? s_dr.text_diverged[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(u64 *count, TextExactMismatch *last) {
    if (count) *count = s_dr.text_exact_mismatches;
    if (last) *last = s_dr.text_last;
}

// ---- store side effects ----------------------------------------------------------

void dirty_ram_note_store_body(u32 o, int w, u32 value) {
    if (o <= 0xFFFF) {
        u32 page = o >> 12;
        if (!bit_get(s_dr.bitmap, page)) {
            bit_set(s_dr.bitmap, page);
            // Only the change from clean to dirty advances the generation; further stores into the
            // page do not.
            g_dirty_ram_code_gen++;
        }
        // The verdict count spares ordinary kernel stores the scan over all rows while nothing is
        // cached.
        if (o >= KERNEL_AREA_LO && o < KERNEL_AREA_HI && s_dr.kbless_nonzero && kbless_enabled()) {
            const PsxKernelBodyRow *rows = nullptr;
            u32 n = kbless_rows(&rows);
            // The scan goes on after a hit because several entries can share one body. It ends
            // early once no verdict is left.
            for (u32 i = 0; i < n && s_dr.kbless_nonzero; ++i)
                if (o >= rows[i].body_lo && o < rows[i].body_hi) kbless_reset_row(i);
        }
    }
    if (s_dr.text_ref_image && o >= g_dirty_ram_text_lo && o + (u32)w <= g_dirty_ram_text_hi) {
        const u8 *img = s_dr.text_ref_image + (o - g_dirty_ram_text_lo);
        for (int i = 0; i < w; ++i) {
            // The value is not in RAM yet, so its bytes are compared in little-endian order:
            // 0x11223344 is checked as 44, 33, 22, 11. Storing what the image already holds marks
            // nothing.
            if (img[i] != (u8)(value >> (8 * i))) {
                bit_set(s_dr.text_modified, o >> 12);
                break;
            }
        }
    }
}

// ---- overlay watch pages -----------------------------------------------------------

void overlay_watch_set_range(u32 addr, u32 len) {
    u32 first, last;
    if (!page_span(addr, len, &first, &last)) return;
    // Whole pages are watched: 0x20 bytes at 0x98FF0 set pages 0x98 and 0x99.
    for (u32 p = first; p <= last; ++p) bit_set(g_overlay_watch_bitmap, p);
}

void overlay_watch_clear_range(u32 addr, u32 len) {
    u32 first, last;
    if (!page_span(addr, len, &first, &last)) return;
    // Watches are not counted, so clearing a page ends it for every range that shares the page.
    for (u32 p = first; p <= last; ++p) bit_clear(g_overlay_watch_bitmap, p);
}

u32 overlay_watch_pagegen_sum(u32 addr, u32 len) {
    u32 first, last, sum = 0;
    if (!page_span(addr, len, &first, &last)) return 0;
    // Generations only go up, so, short of a 32-bit wrap, an equal sum for the same range means no
    // watched store hit its pages in between.
    for (u32 p = first; p <= last; ++p) sum += s_dr.overlay_page_gen[p];
    return sum;
}

void overlay_watch_note_store_body(u32 o, int w) {
    u32 page = o >> 12;
    // Advanced before the hooks run, so a hook that reads the sum already sees this store.
    s_dr.overlay_page_gen[page]++;
    if (g_core_hooks.overlay_loader_note_code_write) g_core_hooks.overlay_loader_note_code_write();
    if (g_core_hooks.overlay_loader_active_write_check) g_core_hooks.overlay_loader_active_write_check(o, w);
}

void dirty_ram_reset_for_tests() {
    // A fresh object also puts the switches back to -1. The image buffer belongs to the caller and
    // is forgotten, not freed.
    s_dr = DirtyRamState{};
    g_dirty_ram_text_lo = g_dirty_ram_text_hi = 0;
    std::memset(g_overlay_watch_bitmap, 0, sizeof g_overlay_watch_bitmap);
    g_dirty_ram_code_gen = 1;
    g_overlay_region_floor = DIRTY_RAM_DEFAULT_FLOOR;
}
