// Widescreen sites in the instruction executor: decides whether an instruction
// the interpreter is about to run is a site of the widescreen layer's hooks
// (configured addresses, screen-cull code found around it, the background
// column idiom) and, when it is, performs the hooked form. The analyses look
// at a window of guest RAM around the instruction and are cached per address
// (three caches of 8,192 entries, each entry valid while its pc, the code
// generation, the site configuration and the instruction word at pc are
// unchanged).
//
// The executor calls ws_site_exec only for primary opcodes whose bit is set in
// g_ws_site_ops (gpu/widescreen.h), after the instruction's scoreboard step.
// Emulation thread only.
#pragma once

#include "core/dirty_ram.h"
#include "core/psx_types.h"
#include "gpu/widescreen.h"

struct CPUState;

// Results of ws_site_exec: not a site (run the instruction as usual), done (the
// hooked form ran), or a hooked BLTZ with its decision.
enum : int {
    WS_SITE_NONE = -1,
    WS_SITE_DONE = 0,
    WS_SITE_NOT_TAKEN = 16,
    WS_SITE_TAKEN = 17,
};
int ws_site_exec(CPUState *ctx, u32 pc, u32 word);

// Instructions known not to be sites: ws_site_exec records here each pc whose
// answer under the current configuration (g_ws_site_epoch) and code (the code
// generation and the word at pc) can only be "none", and the executor tests
// this before calling it, so an ordinary ADDIU or ADDU costs one lookup.
struct WsNoSiteEntry {
    u32 pc;
    u32 word;
    u32 gen;
    u32 epoch;
};
constexpr u32 WS_NO_SITE_ENTRIES = 8192;
extern WsNoSiteEntry g_ws_no_site[WS_NO_SITE_ENTRIES];
inline bool ws_site_known_none(u32 pc, u32 word) {
    const WsNoSiteEntry &e = g_ws_no_site[(pc >> 2) & (WS_NO_SITE_ENTRIES - 1)];
    return e.pc == pc && e.word == word && e.gen == g_dirty_ram_code_gen && e.epoch == g_ws_site_epoch;
}

// The cached answers: the function around pc has a screen cull (SLTI/SLTIU),
// the BLTZ at pc is a left-edge test.
int ws_cull_site(u32 pc);
int ws_left_edge_site(u32 pc);
// Background column idiom over words (window starting at physical address
// window_start): the kind (0 none, 1 lower, 2 upper) of the instruction at
// physical pc, and its column count in *count_out.
int psx_ws_backdrop_kind_at(const u32 *words, i32 n, u32 window_start, u32 pc, i32 *count_out);
// The cached backdrop kind and count of pc.
int ws_backdrop_site(u32 pc, i32 *count_out);

// Test support: every cache entry emptied.
void ws_sites_reset_for_tests();
