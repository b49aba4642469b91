// Native dispatch of shard functions: candidate validation against guest RAM
// (page write generations first, the CRC only when they moved), the range
// lookup with its cache, the miss cache, the dispatcher's exact-entry, covering
// and lazy-load paths, the native call itself with its active stack and
// missing-label fallback, self-modifying writes into running shard code, the
// native block list, the interrupt check points of shard code with their
// filters and the check after each native call, the shadow-diff gate with its
// run, and the clean-up when an exception or a thread switch unwinds native
// calls.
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
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/gte.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/lockstep.h"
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
    u64 active_epoch[k_active_cap] = {};  // the exception epoch each call began in
    int active_depth = 0;
    u32 inprogress = 0;
} s_dp;

// Filters of the interrupt check points in shard code, and the check after
// every native call.
static struct IrqFilter {
    int suppress = 0;
    u32 rate = 0;        // with suppression: every rate-th check passes (0: none)
    u64 calls = 0;       // checks counted towards the rate
    u64 suppressed = 0;  // checks skipped by a filter
    u32 budget = 0;      // at most one check per budget cycles (0: off)
    u64 last_cycle = 0;
    bool have_last = false;
    int no_cdrom = 0;     // skip when the CD-ROM line is the only one pending
    int defer_cdrom = 0;  // hide the CD-ROM line from the checks
    int post_pump = 0;    // a check after every native call
} s_irq;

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
const u32 *const g_overlay_exact_words = g_overlay_tables.exact_bits;

static void rearm() {
    g_overlay_native_armed = g_overlay_tables.active && s_dp.native_exec;
    psx_pending_set(PSX_PENDING_OVERLAY, g_overlay_native_armed != 0);
}

int overlay_loader_set_native_exec(int on) {
    s_dp.native_exec = on ? 1 : 0;
    rearm();
    return s_dp.native_exec;
}
int overlay_loader_get_native_exec() { return s_dp.native_exec; }

// ---- interrupt check points of shard code ------------------------------------------------------

// The cycle budget: false when the last check was fewer than budget cycles ago.
static bool budget_allows() {
    if (!s_irq.budget) return true;
    const u64 now = psx_get_cycle_count();
    if (s_irq.have_last && now - s_irq.last_cycle < s_irq.budget) return false;
    s_irq.last_cycle = now;
    s_irq.have_last = true;
    return true;
}

static bool filtered() {
    if (overlay_shadow_running()) return true;
    if (s_irq.suppress) {
        if (s_irq.rate == 0) return true;
        if (++s_irq.calls % s_irq.rate != 0) return true;
    }
    if (s_irq.no_cdrom && (i_stat & i_mask) == 4) return true;
    return !budget_allows();
}

// Runs a check with the CD-ROM line hidden when its delivery is deferred.
template <typename Check> static void check_with_cdrom_deferral(Check check) {
    const bool hide = s_irq.defer_cdrom && (i_stat & 4);
    if (hide) i_stat &= ~4u;
    check();
    if (hide) i_stat |= 4u;
}

// Filters, then the cheap test whether a check now would deliver anything.
static bool check_point_due(CPUState *ctx) {
    if (g_call_unit_depth > 0) return false;
    if (filtered()) {
        s_irq.suppressed++;
        return false;
    }
    constexpr u32 k_sr_enabled = 0x401u;  // interrupts enabled, hardware line unmasked
    return (i_stat & i_mask) != 0 && (ctx->cop0[PSX_COP0_SR] & k_sr_enabled) == k_sr_enabled &&
           psx_interrupt_delivery_needed(ctx);
}

void overlay_ci_wrapper(CPUState *ctx) {
    if (check_point_due(ctx)) check_with_cdrom_deferral([ctx] { psx_check_interrupts(ctx); });
}

int overlay_ci_at_wrapper(CPUState *ctx, u32 target) {
    if (!check_point_due(ctx)) return 0;
    // Resuming at the caller's return address or inside the running shard is
    // not an idle loop the cycle module should learn.
    bool quiet = ((target ^ ctx->gpr[31]) & k_phys_mask) == 0;
    if (!quiet && s_dp.active_depth > 0 && s_dp.active_depth <= k_active_cap)
        quiet = inside_ranges(g_overlay_tables.cand[(size_t)s_dp.active[s_dp.active_depth - 1]], target & k_phys_mask, 1);
    check_with_cdrom_deferral([ctx, target, quiet] {
        if (quiet) g_idle_note_suppress++;
        psx_check_interrupts_at(ctx, target);
        if (quiet) g_idle_note_suppress--;
    });
    return 0;
}

// After a native call returns: one check at the address it left for.
static void post_return_pump(CPUState *ctx) {
    if (!s_irq.post_pump || overlay_shadow_running() || !budget_allows()) return;
    if (ctx->pc) psx_check_interrupts_at(ctx, ctx->pc);
    else psx_check_interrupts(ctx);
}

int overlay_loader_set_irq_suppress(int on, u32 rate) {
    s_irq.calls = 0;
    s_irq.suppressed = 0;
    s_irq.rate = rate;
    s_irq.suppress = on ? 1 : 0;
    return s_irq.suppress;
}

void overlay_loader_get_irq_suppress(int *on, u32 *rate, u64 *suppressed) {
    if (on) *on = s_irq.suppress;
    if (rate) *rate = s_irq.rate;
    if (suppressed) *suppressed = s_irq.suppressed;
}

void overlay_loader_set_irq_budget(u32 cycles) {
    s_irq.budget = cycles;
    s_irq.have_last = false;
}

void overlay_loader_set_irq_cdrom(int skip_only, int defer) {
    s_irq.no_cdrom = skip_only ? 1 : 0;
    s_irq.defer_cdrom = defer ? 1 : 0;
}

void overlay_loader_set_irq_post_pump(int on) {
    s_irq.post_pump = on ? 1 : 0;
    s_irq.have_last = false;
}

// ---- the native call ----------------------------------------------------------------------------

static int interpreted() {
    g_overlay_tables.interp_dispatches++;
    return 0;
}

// One call of a shard function as native code runs: the pending cycles of the
// code around it flushed first, the candidate's library's flush hook installed
// for the call and called after it, the execution phase native.
static void call_shard(CPUState *ctx, const ShardCandidate &c) {
    const OverlayTables &t = g_overlay_tables;
    void (*const prev_flush)() = g_overlay_flush_pending_cycles;
    if (prev_flush) prev_flush();
    g_overlay_flush_pending_cycles = c.owner >= 0 && c.owner < OVERLAY_LIB_CAP ? t.flush[c.owner] : nullptr;
    const int prev_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_NATIVE_OVERLAY;
    c.function(ctx);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_flush;
    g_exec_phase = prev_phase;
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
    const int ring = overlay_native_ring_push(covering ? address & k_phys_mask : c.entry, c.expected_crc);
    overlay_hot_native_note(c.entry);
    s_dp.active_epoch[s_dp.active_depth] = psx_exception_setjmp_epoch();
    s_dp.active[s_dp.active_depth++] = i;
    t.native_dispatches++;

    const u32 prev_pc = ctx->pc;
    if (covering) ctx->pc = address;
    call_shard(ctx, c);
    if (g_native_bad_entry) {
        // No label for this address: the shard touched nothing, the caller
        // interprets from the same address.
        g_native_bad_entry = 0;
        s_dp.active_depth--;
        s_dp.inprogress = prev_inprogress;
        overlay_native_ring_returned(ring);
        ctx->pc = prev_pc;
        t.native_dispatches--;
        return interpreted();
    }
    post_return_pump(ctx);
    s_dp.active_depth--;
    s_dp.inprogress = prev_inprogress;
    overlay_native_ring_returned(ring);
    return 1;
}

// Diff gate outcome of a dispatch: -1 not gated, else the dispatch result.
static int diff_gate(CPUState *ctx, i32 i, u32 address, bool covering) {
    OverlayTables &t = g_overlay_tables;
    const ShardCandidate &c = t.cand[(size_t)i];
    if ((!covering && overlay_shadow_running()) || !overlay_diff_wants(c, address & k_phys_mask)) return -1;
    if (covering || psx_get_in_exception()) {
        t.diff_gated++;
        overlay_probe_outcome(PROBE_DIFF_GATED);
        return interpreted();
    }
    overlay_run_shadow_diff(ctx, i, address);
    return 1;
}

static int run(CPUState *ctx, i32 i, u32 address, bool covering) {
    OverlayTables &t = g_overlay_tables;
    const ShardCandidate &c = t.cand[(size_t)i];
    if (c.diverged) {
        overlay_probe_outcome(PROBE_DIVERGED);
        return interpreted();
    }
    if (!(covering && overlay_shadow_candidate() == i)) {
        const int gated = diff_gate(ctx, i, address, covering);
        if (gated >= 0) return gated;
    }
    const bool refused = blocked(c.entry) || (covering && blocked(address));
    if (!s_dp.native_exec || refused) {
        if (refused) s_dp.block_hits++;
        t.would_run_native++;
        overlay_probe_outcome(PROBE_REFUSED);
        return interpreted();
    }
    overlay_probe_outcome(PROBE_NATIVE);
    return native_call(ctx, i, address, covering);
}

// The covering path for an address with no chain of its own: -1 to try a lazy
// load, else the dispatch result.
static int dispatch_covering(CPUState *ctx, u32 address, u32 phys, bool clean, bool loaded) {
    const bool probed = overlay_probe_begin(phys);
    const i32 i = overlay_find_by_range(phys);
    if (probed) overlay_probe_lookup(phys, i);
    if (i < 0) {
        overlay_probe_outcome(PROBE_NONE);
        return -1;
    }
    ShardCandidate &c = g_overlay_tables.cand[(size_t)i];
    if (!c.diverged) {
        const bool valid = validate(c, VALIDATE_COVERING);
        overlay_probe_matched(valid);
        if (valid) return run(ctx, i, address, true);
        overlay_probe_outcome(PROBE_MISMATCH);
        return -1;
    }
    overlay_probe_outcome(PROBE_DIVERGED);
    // With no chain here the exact-entry bit is a lazily indexed entry.
    if (loaded || clean || !overlay_exact_bit(phys)) return interpreted();
    return -1;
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
            const int r = dispatch_covering(ctx, address, phys, clean, loaded);
            if (r >= 0) return r;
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
    const int fp = overlay_fp_enabled();
    OverlayRegsSnapshot before;
    if (fp) overlay_regs_snap(&before, ctx);
    if (unit_defer) g_call_unit_depth++;
    const int ran = overlay_loader_dispatch(ctx, target);
    if (unit_defer) g_call_unit_depth--;
    if (fp && ran) overlay_fp_log(target, &before, ctx, 1);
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

// ---- the shadow diff ----------------------------------------------------------------------------

OverlayShadowState g_overlay_shadow;

// What a shadow run changes, put back when it ends or escapes, and whether its
// native part tried to switch guest threads.
static struct ShadowSaved {
    int native_exec;
    int suppress;
    int mmio_watch;
    int exec_phase;
    int call_bail;
    u32 current_func;
    u64 irq_calls;
    u64 irq_suppressed;
    int sched_bail;
} s_shadow_saved;

static bool ranges_overlap(const ShardCandidate &a, const ShardCandidate &b) {
    for (int r = 0; r < b.range_count; r++)
        if (inside_ranges(a, b.range_start[r], b.range_len[r])) return true;
    return false;
}

bool overlay_cand_selected_for_diff(const ShardCandidate &c) {
    const u32 at = g_overlay_shadow.diff_addr & k_phys_mask;
    if (!g_overlay_shadow.diff_addr) return true;
    if (c.entry == at || inside_ranges(c, at, 1)) return true;
    const i32 first = overlay_entry_index_first(at);
    for (i32 o = first; o >= 0; o = g_overlay_tables.cand[(size_t)o].next_same_entry)
        if (ranges_overlap(c, g_overlay_tables.cand[(size_t)o])) return true;
    return false;
}

bool overlay_diff_wants(const ShardCandidate &c, u32 phys) {
    const OverlayShadowState &sh = g_overlay_shadow;
    return sh.diff_mode && phys > 0xFFFFu && (sh.diff_addr != 0 || c.diff_passes <= 31) &&
           overlay_cand_selected_for_diff(c);
}

static void shadow_enter() {
    OverlayShadowState &sh = g_overlay_shadow;
    sh.in_shadow = 1;
    psx_pending_set(PSX_PENDING_SHADOW, true);
    sh.start_epoch = psx_exception_setjmp_epoch();
    s_shadow_saved = {s_dp.native_exec,   s_irq.suppress,          g_shadow_mmio_watch, g_exec_phase, g_psx_call_bail,
                      g_debug_current_func_addr, s_irq.calls, s_irq.suppressed, 0};
    s_irq.suppress = 1;
    s_dp.native_exec = 0;
    rearm();
}

// What the native part leaves behind besides the scratch context: the debug
// function address, the check-point counters and the call bail put back.
static void shadow_restore_after_replay() {
    g_debug_current_func_addr = s_shadow_saved.current_func;
    s_irq.calls = s_shadow_saved.irq_calls;
    s_irq.suppressed = s_shadow_saved.irq_suppressed;
    g_psx_call_bail = s_shadow_saved.call_bail;
}

static void shadow_leave() {
    s_dp.native_exec = s_shadow_saved.native_exec;
    s_irq.suppress = s_shadow_saved.suppress;
    rearm();
    g_overlay_shadow.in_shadow = 0;
    psx_pending_set(PSX_PENDING_SHADOW, false);
    g_overlay_shadow.candidate = -1;
}

namespace {

// The lockstep figures of a replay.
struct ReplayTrace {
    u32 recorded = 0, replayed = 0;
    int kind = 0;
    u32 pc = 0, addr = 0, expected = 0, actual = 0;
};

// The first difference between the native and the interpreted state.
struct ShadowDiff {
    int kind = 0;  // 0: none
    int index = 0;
    u32 native = 0, interp = 0;
};

enum : int {
    DIFF_PC = 1,
    DIFF_GPR = 2,
    DIFF_HI = 3,
    DIFF_LO = 4,
    DIFF_COP0 = 5,
    DIFF_GTE_DATA = 6,
    DIFF_GTE_CTRL = 7,
    DIFF_MULDIV_READY = 8,
    DIFF_GTE_READY = 9,
    DIFF_LOAD_DELAY = 10,
    DIFF_DELAY_INDEX = 11,
    DIFF_LAST_LOAD = 12,
    DIFF_PENDING_REG = 13,
    DIFF_PENDING_LATENCY = 14,
    DIFF_CYCLES = 15,
    DIFF_REPLAY = 16,
    DIFF_THREAD_SWITCH = 18,
};

constexpr u32 k_replay_steps = 8192;
constexpr size_t k_divergence_cap = 512;
constexpr int k_divergences_per_entry = 16;
constexpr u32 k_diff_passes_max = 32;

// Where a context goes next: pc, or r31 when it returned (pc 0).
u32 next_pc(const CPUState &c) { return (c.pc ? c.pc : c.gpr[31]) & k_phys_mask; }

bool differ_words(const u32 *n, const u32 *i, int count, int kind, ShadowDiff *d) {
    for (int r = 0; r < count; r++) {
        if (n[r] != i[r]) {
            *d = {kind, r, n[r], i[r]};
            return true;
        }
    }
    return false;
}

bool differ(int kind, u64 n, u64 i, ShadowDiff *d) {
    if (n == i) return false;
    *d = {kind, 0, (u32)n, (u32)i};
    return true;
}

// Native (the scratch context) against interpreted, in the order of the kinds.
ShadowDiff compare(const CPUState &n, const CPUState &i, u64 cycles_native, u64 cycles_interp) {
    ShadowDiff d;
    u32 nd[33], id[33];
    for (int r = 0; r < 33; r++) {
        nd[r] = n.load_delay[r];
        id[r] = i.load_delay[r];
    }
    (void)(differ(DIFF_PC, next_pc(n), next_pc(i), &d) || differ_words(n.gpr, i.gpr, 32, DIFF_GPR, &d) ||
           differ(DIFF_HI, n.hi, i.hi, &d) || differ(DIFF_LO, n.lo, i.lo, &d) ||
           differ_words(n.cop0, i.cop0, 32, DIFF_COP0, &d) ||
           differ_words(n.cop2_data, i.cop2_data, 32, DIFF_GTE_DATA, &d) ||
           differ_words(n.cop2_ctrl, i.cop2_ctrl, 32, DIFF_GTE_CTRL, &d) ||
           differ(DIFF_MULDIV_READY, n.muldiv_ready_cycle, i.muldiv_ready_cycle, &d) ||
           differ(DIFF_GTE_READY, n.gte_ready_cycle, i.gte_ready_cycle, &d) ||
           differ_words(nd, id, 33, DIFF_LOAD_DELAY, &d) || differ(DIFF_DELAY_INDEX, n.delay_index, i.delay_index, &d) ||
           differ(DIFF_LAST_LOAD, n.last_load_reg, i.last_load_reg, &d) ||
           differ(DIFF_PENDING_REG, n.pending_load_reg, i.pending_load_reg, &d) ||
           differ(DIFF_PENDING_LATENCY, (u32)n.pending_load_latency, (u32)i.pending_load_latency, &d) ||
           differ(DIFF_CYCLES, cycles_native, cycles_interp, &d));
    return d;
}

void regs34(const CPUState &c, u32 out[34]) {
    std::memcpy(out, c.gpr, 32 * sizeof(u32));
    out[32] = c.hi;
    out[33] = c.lo;
}

}  // namespace

// A difference: the candidate is never run natively again (after a thread
// switch attempt it is blacklisted), and the first one's registers and a
// record are kept within their limits.
static void note_divergence(i32 i, const ShadowDiff &d, const CPUState &native, const CPUState &interp,
                            u64 cycles_native, u64 cycles_interp, const ReplayTrace &tr) {
    OverlayShadowState &sh = g_overlay_shadow;
    OverlayTables &t = g_overlay_tables;
    ShardCandidate &c = t.cand[(size_t)i];
    sh.divergences++;
    c.diff_passes = 0;
    c.diverged = 1;
    if (d.kind == DIFF_THREAD_SWITCH && c.state != SHARD_STATE_BLACKLISTED) {
        if (c.state == SHARD_STATE_VALID && t.valid_count > 0) t.valid_count--;
        c.state = SHARD_STATE_BLACKLISTED;
        overlay_loader_log("blacklist shadow scheduler divergence 0x%08X", c.entry);
    }
    if (!sh.first.captured) {
        sh.first.captured = 1;
        sh.first.entry = c.entry;
        regs34(native, sh.first.native);
        regs34(interp, sh.first.interp);
    }
    if (sh.records.size() >= k_divergence_cap) return;
    int same_entry = 0;
    for (const ShadowDivergence &r : sh.records) same_entry += r.entry == c.entry;
    if (same_entry >= k_divergences_per_entry) return;
    ShadowDivergence r{};
    r.seq = sh.calls;
    r.entry = c.entry;
    r.kind = d.kind;
    r.index = d.index;
    r.cycles_native = cycles_native;
    r.cycles_interp = cycles_interp;
    r.trace_ops = tr.recorded;
    r.replay_ops = tr.replayed;
    r.trace_kind = tr.kind;
    r.trace_pc = tr.pc;
    r.trace_addr = tr.addr;
    r.trace_expected = tr.expected;
    r.trace_actual = tr.actual;
    r.reg = d.kind == DIFF_GPR ? d.index : -1;
    r.native_value = d.native;
    r.interp_value = d.interp;
    r.hi_differed = native.hi != interp.hi;
    r.lo_differed = native.lo != interp.lo;
    r.ram_offset = -1;
    sh.records.push_back(r);
}

// The native replay of candidate i on a scratch copy of the starting context:
// loads answered from the interpreted run's record, stores compared with it,
// the cache, the cycle count and the GTE on replay timelines of their own.
// False when the replays could not all start.
static bool replay_native(i32 i, CPUState *scratch, u32 ret, u64 start_cycle, u64 *end_cycle, bool *complete,
                          ReplayTrace *tr) {
    OverlayShadowState &sh = g_overlay_shadow;
    const bool lockstep = ls_shadow_replay_begin() != 0;
    const bool icache = lockstep && psx_icache_shadow_replay_begin();
    const bool cycles = icache && psx_cycle_replay_begin(start_cycle);
    const bool gte = cycles && gte_replay_side_effects_begin();
    if (gte) {
        sh.candidate = i;
        call_shard(scratch, g_overlay_tables.cand[(size_t)i]);
        g_native_bad_entry = 0;
        for (u32 steps = 0; scratch->pc && (scratch->pc ^ ret) & k_phys_mask && !g_psx_call_bail &&
                            steps < k_replay_steps;
             steps++) {
            const u32 pc = scratch->pc;
            scratch->pc = 0;
            const int phase = g_exec_phase;
            g_exec_phase = EXEC_PHASE_TRANSLATED;
            psx_dispatch_call(scratch, pc, ret);
            g_exec_phase = phase;
        }
        sh.candidate = -1;
        gte_replay_side_effects_end();
    }
    *end_cycle = cycles ? psx_cycle_replay_end() : start_cycle;
    if (icache) psx_icache_shadow_replay_end();
    *complete = lockstep && ls_shadow_replay_end(&tr->replayed, &tr->kind, &tr->pc, &tr->addr, &tr->expected,
                                                 &tr->actual);
    psx_icache_shadow_abort();
    shadow_restore_after_replay();
    return gte;
}

// The interpreted run of the candidate's code is recorded and the shard is
// replayed against that record; the guest state afterwards is always the
// interpreter's. Runs that touched a device, saw an exception or could not be
// recorded are counted as skipped.
void overlay_run_shadow_diff(CPUState *ctx, i32 i, u32 address) {
    OverlayShadowState &sh = g_overlay_shadow;
    shadow_enter();
    const CPUState start = *ctx;
    const u32 ret = ctx->gpr[31];
    const u64 start_cycle = psx_get_cycle_count();

    const bool icache = psx_icache_shadow_record_begin() != 0;
    const bool recording = icache && ls_shadow_record_begin();
    if (icache && !recording) psx_icache_shadow_abort();
    const u64 hits = g_shadow_mmio_hits;
    g_shadow_mmio_watch = 1;
    dirty_ram_dispatch(ctx, address, ret);
    g_shadow_mmio_watch = s_shadow_saved.mmio_watch;
    sh.calls++;
    ReplayTrace tr;
    int saw_exception = 0;
    const bool recorded = recording && ls_shadow_record_end(&tr.recorded, &saw_exception);
    if (recording && (!recorded || saw_exception || g_shadow_mmio_hits != hits)) psx_icache_shadow_abort();
    if (!recorded || saw_exception || g_shadow_mmio_hits != hits) {
        sh.skipped_device++;
        shadow_leave();
        return;
    }
    const u64 cycles_interp = psx_get_cycle_count() - start_cycle;

    CPUState scratch = start;
    scratch.pc = 0;  // entered at the function's entry
    u64 end_cycle = start_cycle;
    bool complete = false;
    const bool started = replay_native(i, &scratch, ret, start_cycle, &end_cycle, &complete, &tr);
    const u64 cycles_native = end_cycle - start_cycle;

    ShadowDiff d;
    if (s_shadow_saved.sched_bail) d = {DIFF_THREAD_SWITCH, 0, 0, 0};
    else if (!started) d = {DIFF_REPLAY, 0, 0, 0};
    else if (d = compare(scratch, *ctx, cycles_native, cycles_interp); d.kind == 0 && !complete)
        d = {DIFF_REPLAY, 0, 0, 0};
    if (d.kind) {
        note_divergence(i, d, scratch, *ctx, cycles_native, cycles_interp, tr);
    } else {
        ShardCandidate &c = g_overlay_tables.cand[(size_t)i];
        if (c.diff_passes < k_diff_passes_max) c.diff_passes++;
    }
    shadow_leave();
}

int overlay_loader_set_diff_mode(int on) {
    g_overlay_shadow.diff_mode = on ? 1 : 0;
    return g_overlay_shadow.diff_mode;
}

// ---- escapes ------------------------------------------------------------------------------------

static void flush_and_clear_hook() {
    if (g_overlay_flush_pending_cycles) {
        void (*flush)() = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = nullptr;
        flush();
    }
}

// Native calls begun inside the delivery being unwound (at or after its
// epoch) are gone: they leave the active stack, and the in-progress entry is
// the innermost call left.
static void drop_active_from(u64 epoch) {
    while (s_dp.active_depth > 0 && s_dp.active_epoch[s_dp.active_depth - 1] >= epoch) s_dp.active_depth--;
    s_dp.inprogress =
        s_dp.active_depth > 0 ? g_overlay_tables.cand[(size_t)s_dp.active[s_dp.active_depth - 1]].entry : 0;
}

static void shadow_escape_cleanup() {
    OverlayShadowState &sh = g_overlay_shadow;
    const bool native = sh.candidate >= 0;
    if (native) {
        ShardCandidate &c = g_overlay_tables.cand[(size_t)sh.candidate];
        c.diverged = 1;
        c.diff_passes = 0;
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    sh.escapes++;
    if (native) {
        sh.escapes_native++;
        gte_precision_speculative_end();
    }
    g_shadow_mmio_watch = s_shadow_saved.mmio_watch;
    g_exec_phase = s_shadow_saved.exec_phase;
    shadow_restore_after_replay();
    shadow_leave();
}

void overlay_loader_shadow_escape_fixup(u64 epoch, int) {
    flush_and_clear_hook();
    drop_active_from(epoch);
    if (g_overlay_shadow.in_shadow && g_overlay_shadow.start_epoch >= epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
    flush_and_clear_hook();
    drop_active_from(0);
    if (g_overlay_shadow.in_shadow) shadow_escape_cleanup();
}

// The native part of a shadow run never switches guest threads: the switch is
// abandoned and the run unwinds as a divergence.
int overlay_loader_shadow_native_thread_switch_bail() {
    if (!g_overlay_shadow.in_shadow || g_overlay_shadow.candidate < 0) return 0;
    s_shadow_saved.sched_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

// ---- start and reset ----------------------------------------------------------------------------------

// A number from the environment; false when unset or empty.
static bool env_number(const char *name, u32 *value) {
    const char *v = std::getenv(name);
    if (!v || !v[0]) return false;
    *value = (u32)std::strtoul(v, nullptr, 0);
    return true;
}

static void start_irq_switches() {
    u32 n = 0;
    if (env_switch("PSX_OVERLAY_IRQ_SUPPRESS", 0)) {
        overlay_loader_set_irq_suppress(1, 0);
        overlay_loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_number("PSX_OVERLAY_IRQ_RATELIMIT", &n)) {
        overlay_loader_set_irq_suppress(1, n ? n : 1);
        overlay_loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq.rate);
    }
    if (env_number("PSX_OVERLAY_IRQ_BUDGET", &n)) {
        overlay_loader_set_irq_budget(n);
        overlay_loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
    }
    if (env_switch("PSX_OVERLAY_IRQ_NO_CDROM", 0)) {
        s_irq.no_cdrom = 1;
        overlay_loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_switch("PSX_OVERLAY_IRQ_DEFER_CDROM", 0)) {
        s_irq.defer_cdrom = 1;
        overlay_loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_switch("PSX_OVERLAY_IRQ_POST_PUMP", 0)) {
        overlay_loader_set_irq_post_pump(1);
        overlay_loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

void overlay_dispatch_start() {
    s_dp.range_cache.assign(k_range_cache_slots, RangeCacheSlot{0, 0, -1});
    s_dp.miss_cache.assign(k_miss_cache_slots, MissCacheSlot{});
    s_dp.watched_gen = 1;
    if (env_switch("PSX_OVERLAY_NATIVE_OFF", 0)) {
        s_dp.native_exec = 0;
        overlay_loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    start_irq_switches();
    if (env_switch("PSX_OVERLAY_DIFF", 0)) {
        g_overlay_shadow.diff_mode = 1;
        overlay_loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char *v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && v[0]) {
        g_overlay_shadow.diff_addr = (u32)std::strtoul(v, nullptr, 0);
        overlay_loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_overlay_shadow.diff_addr);
    }
    overlay_hot_native_enable(env_switch("PSX_RUNTIME_PERF_DIAG", 0));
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
    s_irq = IrqFilter{};
    g_overlay_shadow = OverlayShadowState{};
    overlay_diag_reset();
    g_overlay_native_armed = 0;
    psx_pending_set(PSX_PENDING_OVERLAY | PSX_PENDING_SHADOW, false);
}

void overlay_dispatch_armed() { rearm(); }

void overlay_dispatch_set_watched_gen_for_tests(u32 gen) { s_dp.watched_gen = gen; }
