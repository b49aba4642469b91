// Execution watches of the debug server: the cycle watch (when, or how many
// cycles after an anchor address, guest code reaches an address), the one-shot
// dirty break on a range of dispatch targets, and eight byte watchpoints.
//
// Emulation thread only, no locks, no allocation. The recorders
// (debug_server_dirty_break_maybe_pause, debug_server_check_watchpoints) have
// no caller in the runtime yet; the commands arm, read and clear the state.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// ---- cycle watch ------------------------------------------------------------------------

inline constexpr u32 CYC_WATCH_HIT_SLOTS = 1024;  // also the largest maximum of hits
inline constexpr u32 CYC_WATCH_DEFAULT_MAX = 16;
struct CycWatchHit {
    u32 hit_index;
    u32 pc;      // physical address reached (the anchor, or the end of a region)
    u64 cycles;  // absolute cycle count, or cycles since the region began
};
struct CycWatchState {
    u32 anchor, anchor_phys;  // as requested, and its low 29 bits
    u32 end, end_phys;        // end_phys 0: no end, single hits at the anchor
    int armed;
    u32 max_hits;  // 16 at process start; kept by a clear
    u32 hits;
    int in_region;
    u64 region_start;
    u32 last_phys;  // the previous call (all ones after arming)
    u64 last_cycle;
};
// Sets anchor, end and maximum (clamped to 1 .. 1,024), clears the hits and the
// region, resets the last address and cycle, then arms.
void cyc_watch_arm(u32 anchor, u32 end, u32 max_hits);
// Disarms and zeroes anchor, end, hits, region and the hit records; the maximum
// stays.
void cyc_watch_clear();
const CycWatchState &cyc_watch_state();
// Hit i (i below the hit count), else null.
const CycWatchHit *cyc_watch_hit(u32 i);

// ---- dirty break ------------------------------------------------------------------------

struct DirtyBreakState {
    int active;
    u32 lo, hi;  // [lo, hi) of guest addresses
    u64 hits;
    u32 target, ra, a0, a1, a2, a3, sp, frame;  // captured when it fired
};
// Arms on [lo, hi) and clears what an earlier hit captured (the hit count stays).
void dirty_break_arm(u32 lo, u32 hi);
void dirty_break_disarm();
const DirtyBreakState &dirty_break_state();

// The recorder of both: feeds the cycle watch with addr, then fires the dirty
// break when it is armed and addr lies in its range: the break disarms itself,
// captures addr, the context's ra, a0-a3 and sp (zeros without one) and the
// frame, and 1 is returned; otherwise 0.
int debug_server_dirty_break_maybe_pause(u32 addr, const CPUState *cpu);

// ---- watchpoints ------------------------------------------------------------------------

inline constexpr int DEBUG_WATCHPOINT_SLOTS = 8;
struct DebugWatchpoint {
    u32 addr;
    u8 last;  // byte seen at the last check
    u32 active;
};
// Takes the first inactive slot with the address and its current byte (read
// through the memory map); the slot, or -1 when all 8 are active.
int watchpoint_add(u32 addr);
// Deactivates the first active slot holding addr; the slot, or -1 when none.
int watchpoint_remove(u32 addr);
void watchpoints_clear();
const DebugWatchpoint &watchpoint_get(int slot);
// For each active slot whose byte now differs: one event line
// {"event":"watchpoint","addr":..,"old":..,"new":..,"frame":..} to emit, and the
// new byte is kept. Returns the number of events.
typedef void (*WatchpointEmit)(const char *line, void *user);
int watchpoints_scan(WatchpointEmit emit, void *user);
// Runs the scan only while a client connection is held by the server, which
// this server never does (connections belong to the I/O thread): returns at once.
void debug_server_check_watchpoints();

// ---- test support -----------------------------------------------------------------------

// Everything back to its process-start values (cycle-watch maximum 16).
void debug_watch_reset_for_tests();
