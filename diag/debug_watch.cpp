// Cycle watch, dirty break and byte watchpoints (see diag/debug_watch.h).
// One state record; emulation thread only.
#include "diag/debug_watch.h"

#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/debug_server.h"

// Watches the addresses that guest code reaches and the bytes at chosen addresses.
// debug_server_dirty_break_maybe_pause passes an address to the cycle watch while that is armed,
// then tests the dirty break; watchpoints_scan works apart from both and compares memory with the
// byte each slot last saw. All of them keep their state in s_watch, and a new cycle-watch field
// has to be reset both when arming and when clearing.
static constexpr u32 k_phys_mask = 0x1FFFFFFFu;

static struct WatchState {
    CycWatchState cyc;
    CycWatchHit hit[CYC_WATCH_HIT_SLOTS];
    DirtyBreakState brk;
    DebugWatchpoint wp[DEBUG_WATCHPOINT_SLOTS];
} s_watch = {{0, 0, 0, 0, 0, CYC_WATCH_DEFAULT_MAX, 0, 0, 0, ~0u, ~0ull}, {}, {}, {}};

// ---- cycle watch ------------------------------------------------------------------------

void cyc_watch_arm(u32 anchor, u32 end, u32 max_hits) {
    CycWatchState &c = s_watch.cyc;
    c.anchor = anchor;
    c.anchor_phys = anchor & k_phys_mask;
    c.end = end;
    c.end_phys = end & k_phys_mask;
    // A request of 0 becomes 1 and one of 5000 becomes 1024, so the hit count cannot run past the
    // hit array.
    c.max_hits = max_hits < 1 ? 1 : max_hits > CYC_WATCH_HIT_SLOTS ? CYC_WATCH_HIT_SLOTS : max_hits;
    c.hits = 0;
    c.in_region = 0;
    c.region_start = 0;
    // No masked address can equal all ones, so the first observation after arming is not taken for
    // a repeat.
    c.last_phys = ~0u;
    c.last_cycle = ~0ull;
    std::memset(s_watch.hit, 0, sizeof s_watch.hit);
    c.armed = 1;
}

void cyc_watch_clear() {
    const u32 max = s_watch.cyc.max_hits;
    s_watch.cyc = CycWatchState{0, 0, 0, 0, 0, max, 0, 0, 0, ~0u, ~0ull};
    std::memset(s_watch.hit, 0, sizeof s_watch.hit);
}

const CycWatchState &cyc_watch_state() { return s_watch.cyc; }

const CycWatchHit *cyc_watch_hit(u32 i) { return i < s_watch.cyc.hits ? &s_watch.hit[i] : nullptr; }

static void cyc_watch_hit_add(u32 pc, u64 cycles) {
    CycWatchState &c = s_watch.cyc;
    if (c.hits < c.max_hits) {
        s_watch.hit[c.hits] = CycWatchHit{c.hits, pc, cycles};
        c.hits++;
    }
    // Reaching the maximum disarms the watch, but the hits stay readable until the next arm or
    // clear.
    if (c.hits >= c.max_hits) c.armed = 0;
}

static void cyc_watch_observe(u32 addr) {
    CycWatchState &c = s_watch.cyc;
    const u32 phys = addr & k_phys_mask;
    const u64 now = psx_get_cycle_count();
    // The same address reported again at the same cycle count is one arrival, not two.
    if (phys == c.last_phys && now == c.last_cycle) return;
    c.last_phys = phys;
    c.last_cycle = now;
    if (c.end_phys) {
        // Inside a region further passes of the anchor are ignored: anchor at cycles 1000 and
        // 1200, then end at 1500, gives one hit of 500. With end equal to anchor, passes open and
        // close a region in turn.
        if (c.in_region) {
            if (phys == c.end_phys) {
                c.in_region = 0;
                cyc_watch_hit_add(phys, now - c.region_start);
            }
        } else if (phys == c.anchor_phys) {
            c.in_region = 1;
            c.region_start = now;
        }
    } else if (phys == c.anchor_phys) {
        cyc_watch_hit_add(phys, now);
    }
}

// ---- dirty break ------------------------------------------------------------------------

void dirty_break_arm(u32 lo, u32 hi) {
    DirtyBreakState &b = s_watch.brk;
    const u64 hits = b.hits;
    b = DirtyBreakState{};
    b.active = 1;
    b.lo = lo;
    b.hi = hi;
    b.hits = hits;
}

void dirty_break_disarm() { s_watch.brk.active = 0; }

const DirtyBreakState &dirty_break_state() { return s_watch.brk; }

int debug_server_dirty_break_maybe_pause(u32 addr, const CPUState *cpu) {
    if (s_watch.cyc.armed) cyc_watch_observe(addr);
    DirtyBreakState &b = s_watch.brk;
    // Compared unmasked, unlike the cycle watch: a range given at 0x80010000 does not match a
    // target of 0x00010000.
    if (!b.active || addr < b.lo || addr >= b.hi) return 0;
    b.hits++;
    b.active = 0;
    b.target = addr;
    b.ra = cpu ? cpu->gpr[31] : 0;
    b.a0 = cpu ? cpu->gpr[4] : 0;
    b.a1 = cpu ? cpu->gpr[5] : 0;
    b.a2 = cpu ? cpu->gpr[6] : 0;
    b.a3 = cpu ? cpu->gpr[7] : 0;
    b.sp = cpu ? cpu->gpr[29] : 0;
    b.frame = (u32)s_frame_count;
    return 1;
}

// ---- watchpoints ------------------------------------------------------------------------

int watchpoint_add(u32 addr) {
    for (int i = 0; i < DEBUG_WATCHPOINT_SLOTS; i++) {
        DebugWatchpoint &w = s_watch.wp[i];
        // Nothing looks for addr in the other slots, so adding an address twice takes two slots,
        // and each needs its own removal.
        if (w.active) continue;
        w.addr = addr;
        // Primed with the current byte so that the first scan reports only a later change.
        w.last = (u8)psx_read_byte(addr);
        w.active = 1;
        return i;
    }
    return -1;
}

int watchpoint_remove(u32 addr) {
    for (int i = 0; i < DEBUG_WATCHPOINT_SLOTS; i++) {
        DebugWatchpoint &w = s_watch.wp[i];
        if (w.active && w.addr == addr) {
            w.active = 0;
            return i;
        }
    }
    return -1;
}

void watchpoints_clear() { std::memset(s_watch.wp, 0, sizeof s_watch.wp); }

const DebugWatchpoint &watchpoint_get(int slot) {
    static const DebugWatchpoint k_none{};
    return slot >= 0 && slot < DEBUG_WATCHPOINT_SLOTS ? s_watch.wp[slot] : k_none;
}

int watchpoints_scan(WatchpointEmit emit, void *user) {
    int events = 0;
    for (DebugWatchpoint &w : s_watch.wp) {
        if (!w.active) continue;
        const u8 now = (u8)psx_read_byte(w.addr);
        // Only the values at two scans are compared; a byte that changed and changed back in
        // between raises no event.
        if (now == w.last) continue;
        char line[160];
        std::snprintf(line, sizeof line,
                      "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
                      "\"frame\":%llu}",
                      w.addr, w.last, now, (unsigned long long)s_frame_count);
        if (emit) emit(line, user);
        // Updated even when emit is null, so a change is counted once.
        w.last = now;
        events++;
    }
    return events;
}

void debug_server_check_watchpoints() {
    if (!debug_server_is_connected()) return;
    watchpoints_scan(nullptr, nullptr);
}

void debug_watch_reset_for_tests() {
    // Set first because cyc_watch_clear carries the current maximum over.
    s_watch.cyc.max_hits = CYC_WATCH_DEFAULT_MAX;
    cyc_watch_clear();
    s_watch.brk = DirtyBreakState{};
    watchpoints_clear();
}
