// The VSync-query accelerator: the mode -1 path of the game's VSync routine
// performed natively, instruction by instruction with the timing translated
// code has (cache fetches at block starts and 16-byte lines, the scoreboard
// step, cycle-costed loads, stores through the context's accessor with the
// store pc set, interrupt checks at the routine's branch edges), and the
// event-horizon jump at registered call sites while the CD-ROM loads.
//
// Emulation thread only. The routine as the accelerator knows it (offsets from
// its start; a0 = -1 takes the branch at 56 to 64):
//    0 lui v0 / lw v0, status pointer     8 lui v1 / lw v1, counter 1 pointer
//   16 addiu sp, -32 / sw ra, 24(sp) / sw s1, 20(sp) / sw s0, 16(sp)
//   32 lw s0, 0(v0) (GPU status) / lw v0, 0(v1) (counter 1) / lui v1 / lw v1, last value
//   48 subu v0, v1 / andi s1, v0, 0xFFFF / branch on a0 / delay slot
//   64 lui v0 / lw v0, counter (the result) / j 304 / delay slot
//  304 lw ra, 24(sp) / lw s1, 20(sp) / lw s0, 16(sp) / jr ra
//  320 addiu sp, 32 (delay slot)
// The two device reads at 32 and 36 are timed without reading the registers
// (their values only feed s0 and s1, which the epilogue restores).
#include "overlay/load_accel.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "devices/cdrom.h"
#include "exec/precise_slice.h"

namespace {

constexpr int LA_SITES = 16;
constexpr u32 GPU_STATUS = 0x1F801814u;
constexpr u32 COUNTER1_COUNT = 0x1F801110u;
constexpr u32 DATA_PAGE = 0x80090000u;  // what the routine's lui loads
constexpr u32 HORIZON_MIN = 64;         // a jump must be longer than this
constexpr u32 HORIZON_MAX = 1200000;    // and at most this

enum : u32 { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };

struct SiteList {
    u32 sites[LA_SITES];
    u32 count;
    u64 hits;
    u64 cycles;
};

struct LoadAccelState {
    int enabled;
    int horizon_enabled;
    int extra_horizon_enabled;
    SiteList horizon;
    SiteList extra;
    u64 calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
};

constexpr LoadAccelState k_start = {1, 1, 1, {}, {}, 0, 0, 0, 0, 0};

}  // namespace

static LoadAccelState s_la = k_start;

// ---- sites ---------------------------------------------------------------------------

static bool listed(const SiteList &l, u32 address) {
    for (u32 i = 0; i < l.count; i++)
        if (l.sites[i] == address) return true;
    return false;
}

static void add_site(SiteList &l, u32 address) {
    if (address == 0 || listed(l, address) || l.count >= LA_SITES) return;
    l.sites[l.count++] = address;
}

void psx_vsync_query_hle_add_event_horizon_site(u32 return_address) { add_site(s_la.horizon, return_address); }

void psx_vsync_query_hle_add_extra_event_horizon_site(u32 return_address) { add_site(s_la.extra, return_address); }

// ---- switches and statistics -------------------------------------------------------------

int psx_vsync_query_hle_set_enabled(int on) { return s_la.enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_la.horizon_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_la.extra_horizon_enabled = on ? 1 : 0; }

int psx_vsync_query_hle_stats_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const LoadAccelState &s = s_la;
    const int n = std::snprintf(
        buf, (size_t)size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"calls\":%llu,\"handled\":%llu,"
        "\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,\"horizon_sites\":%u,"
        "\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,"
        "\"extra_horizon_cycles\":%llu",
        s.enabled, s.horizon_enabled, s.extra_horizon_enabled, (unsigned long long)s.calls,
        (unsigned long long)s.handled, (unsigned long long)s.fallback_mode, (unsigned long long)s.fallback_diagnostic,
        (unsigned long long)s.fallback_layout, s.horizon.count, (unsigned long long)s.horizon.hits,
        (unsigned long long)s.horizon.cycles, s.extra.count, (unsigned long long)s.extra.hits,
        (unsigned long long)s.extra.cycles);
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

void psx_vsync_query_hle_reset_for_tests() { s_la = k_start; }

// ---- the event horizon -------------------------------------------------------------------

// At a registered site while the CD-ROM loads, guest time jumps to the next
// device event when that is more than 64 and at most 1,200,000 cycles away.
// The devices are brought up to now first, so the distance is the event's
// own, not the one seen at the last service point.
static void event_horizon(u32 return_address) {
    SiteList *list = nullptr;
    if (s_la.horizon_enabled && listed(s_la.horizon, return_address)) list = &s_la.horizon;
    else if (s_la.horizon_enabled && s_la.extra_horizon_enabled && listed(s_la.extra, return_address))
        list = &s_la.extra;
    if (!list || !cdrom_load_in_progress()) return;
    psx_devices_mmio_sync();
    const u32 d = cycles_to_next_event();
    if (d <= HORIZON_MIN || d > HORIZON_MAX) return;
    psx_advance_cycles(d);
    list->hits++;
    list->cycles += d;
}

// ---- the routine -------------------------------------------------------------------------

static inline u32 bit(u32 r) { return 1u << r; }

// One instruction other than a load: the scoreboard step with its register names.
static inline void step(CPUState *ctx, u32 names) { psx_scoreboard_step(ctx, names); }

static inline u32 load(CPUState *ctx, u32 address, u32 rt, u32 base) {
    return psx_cyc_load_word(ctx, address, rt, bit(base));
}

static inline void store(CPUState *ctx, u32 pc, u32 address, u32 rt) {
    step(ctx, bit(SP) | bit(rt));
    g_debug_last_store_pc = pc;
    ctx->write_word(address, ctx->gpr[rt]);
}

static void run_mode_query(CPUState *ctx, u32 routine, u32 counter_address, u32 status_pointer_address,
                           u32 counter1_pointer_address, u32 extra_address) {
    u32 *r = ctx->gpr;
    psx_icache_fetch(ctx, routine);
    step(ctx, bit(V0));
    r[V0] = DATA_PAGE;
    r[V0] = load(ctx, status_pointer_address, V0, V0);
    step(ctx, bit(V1));
    r[V1] = DATA_PAGE;
    r[V1] = load(ctx, counter1_pointer_address, V1, V1);

    psx_icache_fetch(ctx, routine + 16);
    step(ctx, bit(SP));
    r[SP] -= 32;
    store(ctx, routine + 20, r[SP] + 24, RA);
    store(ctx, routine + 24, r[SP] + 20, S1);
    store(ctx, routine + 28, r[SP] + 16, S0);

    psx_icache_fetch(ctx, routine + 32);
    psx_cyc_load_word_timing_only(ctx, GPU_STATUS, S0, bit(V0));
    r[S0] = 0;
    psx_cyc_load_word_timing_only(ctx, COUNTER1_COUNT, V0, bit(V1));
    r[V0] = 0;
    step(ctx, bit(V1));
    r[V1] = DATA_PAGE;
    r[V1] = load(ctx, extra_address, V1, V1);

    psx_icache_fetch(ctx, routine + 48);
    step(ctx, bit(V0) | bit(V1));
    r[V0] = r[V0] - r[V1];
    step(ctx, bit(V0) | bit(S1));
    r[S1] = r[V0] & 0xFFFF;
    step(ctx, bit(A0));  // the branch on a0
    step(ctx, 0);        // its delay slot
    psx_check_interrupts_at(ctx, routine + 64);

    psx_icache_fetch(ctx, routine + 64);
    step(ctx, bit(V0));
    r[V0] = DATA_PAGE;
    r[V0] = load(ctx, counter_address, V0, V0);
    step(ctx, 0);  // j routine + 304
    step(ctx, 0);  // its delay slot
    psx_check_interrupts_at(ctx, routine + 304);

    psx_icache_fetch(ctx, routine + 304);
    r[RA] = load(ctx, r[SP] + 24, RA, SP);
    r[S1] = load(ctx, r[SP] + 20, S1, SP);
    r[S0] = load(ctx, r[SP] + 16, S0, SP);
    step(ctx, bit(RA));  // jr ra

    psx_icache_fetch(ctx, routine + 320);
    step(ctx, bit(SP));
    r[SP] += 32;
    const u32 ra = r[RA];
    psx_check_interrupts_at(ctx, ra);
    ctx->pc = ra;
}

int psx_vsync_query_hle_enter(CPUState *ctx, u32 routine, u32 counter_address, u32 status_pointer_address,
                              u32 counter1_pointer_address, u32 extra_address) {
    s_la.calls++;
    if (!s_la.enabled || ctx->gpr[A0] != 0xFFFFFFFFu) {
        s_la.fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_la.fallback_diagnostic++;
        return 0;
    }
    if (ctx->read_word(status_pointer_address) != GPU_STATUS ||
        ctx->read_word(counter1_pointer_address) != COUNTER1_COUNT) {
        s_la.fallback_layout++;
        return 0;
    }
    s_la.handled++;
    event_horizon(ctx->gpr[RA]);
    run_mode_query(ctx, routine, counter_address, status_pointer_address, counter1_pointer_address, extra_address);
    return 1;
}
