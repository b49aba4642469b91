// Native dispatch of shard functions: candidate validation against guest RAM
// (page write generations first, the CRC only when they moved), the range
// lookup with its cache, the miss cache, the dispatcher's exact-entry, covering
// and lazy-load paths, the native call itself with its active stack and
// missing-label fallback, self-modifying writes into running shard code, and
// the native block list.
//
// Emulation thread only. The tables it reads are the loader's
// (overlay/overlay_tables.h); the caches here are keyed by the generations the
// loader and the memory map advance, so a stale entry can never be taken.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/memory.h"
#include "exec/dispatch.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shard.h"
#include "overlay/overlay_tables.h"

static constexpr u32 k_phys_mask = 0x1FFFFFFFu;
static constexpr u32 k_ram_size = 0x200000u;
static constexpr u32 k_low_code = 0x10000u;  // below: never clean main text
static constexpr int k_range_cache_slots = 16384;
static constexpr int k_miss_cache_slots = 16384;
static constexpr int k_block_cap = 64;
static constexpr int k_active_cap = 64;

struct RangeCacheSlot {
    u32 address;
    u32 gen;
    i32 candidate;
};

struct MissCacheSlot {
    u32 address;
    u32 code_gen;
    u32 watched_gen;
    u32 loader_gen;
};

static struct DispatchState {
    int native_exec = 1;
    u32 watched_gen = 1;  // advanced by every store into a watched code page
    std::vector<RangeCacheSlot> range_cache;
    std::vector<MissCacheSlot> miss_cache;
    u32 block[k_block_cap] = {};
    int block_count = 0;
    u64 block_hits = 0;
    i32 active[k_active_cap] = {};
    int active_depth = 0;
    u32 inprogress = 0;
} s_dp;

// Which path asks for a validation: a failed rehash changes the state only on
// the first two.
enum ValidatePath { VALIDATE_EXACT, VALIDATE_LOOKUP, VALIDATE_COVERING };

static bool validate(ShardCandidate &c, ValidatePath path) {
    OverlayTables &t = g_overlay_tables;
    if (c.state == SHARD_STATE_BLACKLISTED) return false;
    const i32 gen = (i32)overlay_ranges_gen_sum(c.range_start, c.range_len, c.range_count);
    if (gen == c.validated_gen) {
        if (c.state == SHARD_STATE_VALID) {
            t.fastpath++;
            return true;
        }
        if (path != VALIDATE_COVERING) return false;
    }
    t.rehashes++;
    const u32 crc = overlay_ranges_crc(c.range_start, c.range_len, c.range_count);
    t.last_crc = crc;
    const bool ok = crc == c.expected_crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count);
    if (ok) {
        c.validated_gen = gen;
        if (c.state != SHARD_STATE_VALID) {
            c.state = SHARD_STATE_VALID;
            t.valid_count++;
            if (path == VALIDATE_EXACT) t.revalidations++;
        }
        return true;
    }
    // A failed covering rehash leaves the candidate as it was, generation sum
    // included: storing it with the state still valid would let the next
    // validation pass the fast path over bytes that do not match.
    if (path == VALIDATE_COVERING) return false;
    c.validated_gen = gen;
    t.rehash_misses++;
    if (c.state == SHARD_STATE_VALID) {
        t.invalidations++;
        if (t.valid_count > 0) t.valid_count--;
    }
    c.state = SHARD_STATE_MISMATCH;
    t.stale_blocked++;
    return false;
}

static u32 lowest_start(const ShardCandidate &c) {
    u32 low = c.range_start[0];
    for (int r = 1; r < c.range_count; r++) low = std::min(low, c.range_start[r]);
    return low;
}

static bool inside_ranges(const ShardCandidate &c, u32 address, u32 size) {
    for (int r = 0; r < c.range_count; r++)
        if ((u64)address + size > c.range_start[r] && address < (u64)c.range_start[r] + c.range_len[r]) return true;
    return false;
}

static bool covers(ShardCandidate &c, u32 address) {
    return c.state != SHARD_STATE_BLACKLISTED && inside_ranges(c, address, 1) && lowest_start(c) == c.entry &&
           validate(c, VALIDATE_LOOKUP);
}

static bool better(const OverlayTables &t, i32 a, i32 best) {
    if (best < 0) return true;
    const u8 ta = t.cand[(size_t)a].backend, tb = t.cand[(size_t)best].backend;
    return ta > tb || (ta == tb && a > best);
}

int overlay_find_by_range(u32 address) {
    OverlayTables &t = g_overlay_tables;
    if (!t.active || address >= k_ram_size || s_dp.range_cache.empty()) return -1;
    RangeCacheSlot &slot = s_dp.range_cache[(address * (u32)-1615) & (k_range_cache_slots - 1)];
    if (slot.address == address && slot.gen == t.range_gen && slot.candidate >= 0 &&
        covers(t.cand[(size_t)slot.candidate], address))
        return slot.candidate;
    i32 best = -1;
    if (t.range_overflow) {
        for (i32 i = 0; i < (i32)t.cand.size(); i++)
            if (better(t, i, best) && covers(t.cand[(size_t)i], address)) best = i;
    } else {
        for (i32 l = t.range_head[address >> 12]; l >= 0; l = t.range_links[(size_t)l].next) {
            const i32 i = t.range_links[(size_t)l].candidate;
            if (better(t, i, best) && covers(t.cand[(size_t)i], address)) best = i;
        }
    }
    slot = {address, t.range_gen, best};
    return best;
}

// ---- the miss cache -----------------------------------------------------------------------------

static MissCacheSlot &miss_slot(u32 phys) { return s_dp.miss_cache[(phys >> 2) & (k_miss_cache_slots - 1)]; }

static bool miss_known(u32 phys) {
    const MissCacheSlot &m = miss_slot(phys);
    return m.address == phys && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_dp.watched_gen &&
           m.loader_gen == g_overlay_tables.loader_gen;
}

static void miss_note(u32 phys) {
    miss_slot(phys) = {phys, g_dirty_ram_code_gen, s_dp.watched_gen, g_overlay_tables.loader_gen};
}

void overlay_dispatch_forget_misses() {
    // Generations restart at 1, so all zeros never matches.
    std::fill(s_dp.miss_cache.begin(), s_dp.miss_cache.end(), MissCacheSlot{});
}

void overlay_loader_note_code_write() {
    if (++s_dp.watched_gen == 0) {
        s_dp.watched_gen = 1;
        overlay_dispatch_forget_misses();
    }
}

// ---- the block list ---------------------------------------------------------------------------------

static bool blocked(u32 address) {
    address &= k_phys_mask;
    for (int i = 0; i < s_dp.block_count; i++)
        if (s_dp.block[i] == address) return true;
    return false;
}

int overlay_loader_native_block_add(u32 address) {
    address &= k_phys_mask;
    if (blocked(address)) return s_dp.block_count;
    if (s_dp.block_count >= k_block_cap) return -1;
    s_dp.block[s_dp.block_count++] = address;
    return s_dp.block_count;
}

void overlay_loader_native_block_clear() {
    s_dp.block_count = 0;
    s_dp.block_hits = 0;
}

int overlay_loader_native_block_list(u32 *out, int max) {
    for (int i = 0; out && i < std::min(max, s_dp.block_count); i++) out[i] = s_dp.block[i];
    return s_dp.block_count;
}

u64 overlay_loader_native_block_hits() { return s_dp.block_hits; }

int g_overlay_native_armed = 0;

static void rearm() { g_overlay_native_armed = g_overlay_tables.active && s_dp.native_exec; }

int overlay_loader_set_native_exec(int on) {
    s_dp.native_exec = on ? 1 : 0;
    rearm();
    return s_dp.native_exec;
}
int overlay_loader_get_native_exec() { return s_dp.native_exec; }

// ---- the native call ----------------------------------------------------------------------------

static int interpreted() {
    g_overlay_tables.interp_dispatches++;
    return 0;
}

// Runs candidate i for the dispatched address; on the covering path the shard
// function resumes at that address's label.
static int native_call(CPUState *ctx, i32 i, u32 address, bool covering) {
    OverlayTables &t = g_overlay_tables;
    ShardCandidate &c = t.cand[(size_t)i];
    // Self-modifying writes are found through the active stack; a call that
    // cannot be recorded there would run unguarded.
    if (s_dp.active_depth >= k_active_cap) {
        t.deep_refusals++;
        return interpreted();
    }
    const u32 prev_inprogress = s_dp.inprogress;
    s_dp.inprogress = c.entry;
    t.native_calls++;
    s_dp.active[s_dp.active_depth++] = i;
    t.native_dispatches++;

    void (*const prev_flush)() = g_overlay_flush_pending_cycles;
    if (prev_flush) prev_flush();
    g_overlay_flush_pending_cycles = c.owner >= 0 && c.owner < OVERLAY_LIB_CAP ? t.flush[c.owner] : nullptr;
    const int prev_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_NATIVE_OVERLAY;
    const u32 prev_pc = ctx->pc;
    if (covering) ctx->pc = address;

    c.function(ctx);

    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_flush;
    g_exec_phase = prev_phase;
    s_dp.active_depth--;
    s_dp.inprogress = prev_inprogress;

    if (g_native_bad_entry) {
        // No label for this address: the shard touched nothing, the caller
        // interprets from the same address.
        g_native_bad_entry = 0;
        ctx->pc = prev_pc;
        t.native_dispatches--;
        return interpreted();
    }
    return 1;
}

static int run(CPUState *ctx, i32 i, u32 address, bool covering) {
    OverlayTables &t = g_overlay_tables;
    const ShardCandidate &c = t.cand[(size_t)i];
    if (c.diverged) return interpreted();
    const bool refused = blocked(c.entry) || (covering && blocked(address));
    if (!s_dp.native_exec || refused) {
        if (refused) s_dp.block_hits++;
        t.would_run_native++;
        return interpreted();
    }
    return native_call(ctx, i, address, covering);
}

int overlay_loader_dispatch(CPUState *ctx, u32 address) {
    OverlayTables &t = g_overlay_tables;
    if (!t.active) return 0;
    const u32 phys = address & k_phys_mask;
    const bool clean = phys >= k_low_code && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys);
    if (!clean && miss_known(phys)) {
        t.miss_hits++;
        return interpreted();
    }
    bool loaded = false;
    for (;;) {
        const i32 first = clean ? -1 : overlay_entry_index_first(phys);
        if (first >= 0) {
            for (i32 i = first; i >= 0; i = t.cand[(size_t)i].next_same_entry)
                if (validate(t.cand[(size_t)i], VALIDATE_EXACT)) return run(ctx, i, address, false);
        } else {
            const i32 i = overlay_find_by_range(phys);
            if (i >= 0) {
                ShardCandidate &c = t.cand[(size_t)i];
                if (!c.diverged) {
                    if (validate(c, VALIDATE_COVERING)) return run(ctx, i, address, true);
                } else if (loaded || clean || !overlay_exact_bit(phys)) {
                    // With no chain here the exact-entry bit is a lazily indexed entry.
                    return interpreted();
                }
            }
        }
        if (clean || loaded || !try_load_region(phys)) break;
        loaded = true;
    }
    if (!clean) miss_note(phys);
    return interpreted();
}

int overlay_loader_exact_entry(u32 address) { return overlay_exact_bit(address); }

int overlay_loader_call_native(CPUState *ctx, u32 target) {
    if (!g_overlay_tables.active || !s_dp.native_exec || !overlay_exact_bit(target)) return 0;
    static const int unit_defer = [] {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        return !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }();
    if (!unit_defer) return overlay_loader_dispatch(ctx, target);
    g_call_unit_depth++;
    const int ran = overlay_loader_dispatch(ctx, target);
    g_call_unit_depth--;
    return ran;
}

u32 overlay_loader_native_inprogress() { return s_dp.inprogress; }
u32 overlay_loader_get_inprogress() { return s_dp.inprogress; }

// ---- writes into running shard code ----------------------------------------------------------------

void overlay_loader_active_write_check(u32 address, int size) {
    OverlayTables &t = g_overlay_tables;
    for (int d = 0; d < s_dp.active_depth; d++) {
        ShardCandidate &c = t.cand[(size_t)s_dp.active[d]];
        if (c.state == SHARD_STATE_BLACKLISTED || !inside_ranges(c, address, (u32)size)) continue;
        c.state = SHARD_STATE_BLACKLISTED;
        t.selfmod_blacklists++;
        if (t.valid_count > 0) t.valid_count--;
        t.selfmod_addr = address;
        t.selfmod_size = size;
        t.selfmod_store_pc = g_debug_last_store_pc;
        overlay_loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
    }
}

// ---- escapes, fingerprints --------------------------------------------------------------------------

void overlay_loader_shadow_scheduler_escape_fixup() {
    if (g_overlay_flush_pending_cycles) {
        void (*flush)() = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = nullptr;
        flush();
    }
}
void overlay_loader_shadow_escape_fixup(u64, int) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
int overlay_fp_enabled() { return 0; }
void overlay_fp_log(u32, const OverlayRegsSnapshot *, const CPUState *, int) {}

// ---- start and reset ----------------------------------------------------------------------------------

void overlay_dispatch_start() {
    s_dp.range_cache.assign(k_range_cache_slots, RangeCacheSlot{0, 0, -1});
    s_dp.miss_cache.assign(k_miss_cache_slots, MissCacheSlot{});
    s_dp.watched_gen = 1;
    if (env_switch("PSX_OVERLAY_NATIVE_OFF", 0)) {
        s_dp.native_exec = 0;
        overlay_loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (const char *list = std::getenv("PSX_NATIVE_BLOCK"); list && list[0]) {
        int seeded = 0;
        const char *p = list;
        while (*p) {
            while (*p == ',' || *p == ' ' || *p == '\t') p++;
            if (!*p) break;
            char *end = nullptr;
            const unsigned long v = std::strtoul(p, &end, 0);
            if (end == p) {
                while (*p && *p != ',' && *p != ' ' && *p != '\t') p++;
                continue;
            }
            p = end;
            if (v == 0) continue;
            const int before = s_dp.block_count;
            if (overlay_loader_native_block_add((u32)v) > before) seeded++;
        }
        overlay_loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", seeded,
                           seeded == 1 ? "y" : "ies", list);
    }
}

void overlay_dispatch_reset() {
    s_dp = DispatchState{};
    g_overlay_native_armed = 0;
}

void overlay_dispatch_armed() { rearm(); }

void overlay_dispatch_set_watched_gen_for_tests(u32 gen) { s_dp.watched_gen = gen; }
