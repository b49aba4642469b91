// Instruction cache model: 1,024 word tags (4 KiB of code in 256 lines of 16
// bytes); a miss refills from the missed word to the line's end and costs
// cycles.
#pragma once

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/psx_types.h"

inline constexpr u32 PSX_ICACHE_TAGS = 1024;
inline constexpr u32 PSX_ICACHE_EMPTY_TAG = 1;
inline constexpr u32 PSX_ICACHE_UNCACHED_FROM = 0xA0000000u;  // KSEG1 and above: fetched past the cache
inline constexpr u32 PSX_ICACHE_UNCACHED_COST = 4;

// Tags, one per cached word (slot (address >> 2) & 0x3FF): the word's fetch
// address when valid, that address with bit 1 set for a word of a filled line
// that is not yet valid, 1 for an empty slot. The interpreter tests them inline.
extern "C" {
extern u32 g_psx_icache_tv[PSX_ICACHE_TAGS];
void psx_icache_fetch(CPUState *ctx, u32 addr);  // translated code: line starts, branch targets
}
// The PSX_ICACHE switch: -1 until decided (at reset or first fetch), then 0/1.
extern int g_psx_icache_active;

// Every tag empty; decides PSX_ICACHE. Called when the CPU context is created.
void psx_icache_reset();
// The interpreter's fetch after an inline tag mismatch (same behaviour).
void psx_icache_fetch_miss(CPUState *ctx, u32 addr);
// The same miss for an uncached address (no tag ever matches one), outside a
// lockstep replay with the cache on: the load shadow ends and 4 cycles are
// charged; no tag changes. Inline, as the interpreter meets it at every word
// of code it runs from KSEG1.
inline void psx_icache_uncached_fetch(CPUState *ctx) {
    ctx->load_delay[ctx->delay_index] = 0;
    ctx->delay_index = 0;
    psx_charge_cycles(PSX_ICACHE_UNCACHED_COST);
}
int psx_icache_enabled();

// Shadow record/replay for the overlay shadow comparison: record-begin
// snapshots the live tags (state 0 -> 1), replay-begin parks the live tags
// and loads the snapshot (1 -> 2), replay-end restores them (2 -> 0), abort
// restores them when replaying and always returns to state 0.
int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
int psx_icache_shadow_state();  // 0 idle, 1 recorded, 2 replaying
