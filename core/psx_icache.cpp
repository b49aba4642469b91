// Instruction cache model.
//
// Translated code calls psx_icache_fetch at every 16-byte line start and
// block start; the interpreter looks up every instruction's tag inline and
// calls psx_icache_fetch_miss on a mismatch. A hit costs nothing. A miss ends
// any load shadow; an uncached KSEG1 fetch (above 0x9FFFFFFF) costs 4 cycles
// and fills nothing; a cached miss at word w of its line fills words w..3
// (earlier words of the line are tagged as not yet valid) and costs 7 - w.
//
// Emulation thread only. Invariants: every tag is either 1 (empty) or a
// word-aligned KSEG0/KUSEG address whose slot is (address >> 2) & 0x3FF, with
// bit 1 set while that word is not valid; no time is charged during a
// lockstep replay unless the shadow replay runs.
#include "core/psx_icache.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "core/exec_state.h"
#include "core/psx_cycles.h"

u32 g_psx_icache_tv[PSX_ICACHE_TAGS];
int g_psx_icache_active = -1;

enum : u32 {
    SLOT_MASK = PSX_ICACHE_TAGS - 1,
    TAG_NOT_VALID = 2,
    REFILL_COST_BASE = 7,
};

enum : int { SHADOW_IDLE = 0, SHADOW_RECORDED = 1, SHADOW_REPLAYING = 2 };

static struct IcacheState {
    u32 shadow_entry[PSX_ICACHE_TAGS];  // tags when the shadow record began
    u32 shadow_live[PSX_ICACHE_TAGS];   // live tags parked during a replay
    int shadow_state;
} s_ic;

static inline u32 slot_of(u32 addr) { return (addr >> 2) & SLOT_MASK; }

static void decide_switch() { g_psx_icache_active = env_switch("PSX_ICACHE", 1); }

void psx_icache_reset() {
    for (u32 &t : g_psx_icache_tv) t = PSX_ICACHE_EMPTY_TAG;
    decide_switch();
}

int psx_icache_enabled() {
    if (g_psx_icache_active < 0) decide_switch();
    return g_psx_icache_active;
}

static PSX_NOINLINE void icache_miss(CPUState *ctx, u32 addr) {
    ctx->load_delay[ctx->delay_index] = 0;
    ctx->delay_index = 0;
    if (addr >= PSX_ICACHE_UNCACHED_FROM) {
        psx_advance_cycles(PSX_ICACHE_UNCACHED_COST);
        return;
    }
    u32 w = (addr >> 2) & 3;
    u32 line = addr & ~0xFu;
    for (u32 i = 0; i < 4; ++i) {
        u32 word = line + 4 * i;
        g_psx_icache_tv[slot_of(word)] = i < w ? (word | TAG_NOT_VALID) : word;
    }
    psx_advance_cycles(REFILL_COST_BASE - w);
}

void psx_icache_fetch(CPUState *ctx, u32 addr) {
    if (PSX_UNLIKELY(g_ls_replay_active) && s_ic.shadow_state != SHADOW_REPLAYING) return;
    if (PSX_UNLIKELY(g_psx_icache_active <= 0)) {
        if (g_psx_icache_active < 0) psx_icache_reset();  // first fetch before any reset
        if (!g_psx_icache_active) return;
    }
    if (PSX_LIKELY(g_psx_icache_tv[slot_of(addr)] == addr)) return;
    icache_miss(ctx, addr);
}

void psx_icache_fetch_miss(CPUState *ctx, u32 addr) { psx_icache_fetch(ctx, addr); }

// ---- shadow record/replay -----------------------------------------------------------

int psx_icache_shadow_record_begin() {
    if (s_ic.shadow_state != SHADOW_IDLE) return 0;
    std::memcpy(s_ic.shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_ic.shadow_state = SHADOW_RECORDED;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_ic.shadow_state != SHADOW_RECORDED) return 0;
    std::memcpy(s_ic.shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_ic.shadow_entry, sizeof g_psx_icache_tv);
    s_ic.shadow_state = SHADOW_REPLAYING;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_ic.shadow_state != SHADOW_REPLAYING) return;
    std::memcpy(g_psx_icache_tv, s_ic.shadow_live, sizeof g_psx_icache_tv);
    s_ic.shadow_state = SHADOW_IDLE;
}

void psx_icache_shadow_abort() {
    if (s_ic.shadow_state == SHADOW_REPLAYING) std::memcpy(g_psx_icache_tv, s_ic.shadow_live, sizeof g_psx_icache_tv);
    s_ic.shadow_state = SHADOW_IDLE;
}

int psx_icache_shadow_state() { return s_ic.shadow_state; }
