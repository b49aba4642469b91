// Root counters 0-2 at 0x1F801100-0x1F80112F.
#pragma once

#include "core/psx_types.h"

inline constexpr int PSX_TIMER_COUNT = 3;
inline constexpr int PSX_TIMERS_SNAPSHOT_BYTES = 52;

// Start-up: every counter, mode, target, toggle state and accumulator 0, the
// counters' clock at the current cycle.
void timers_init();
// After a save state replaced the cycle counter: the counters' clock follows it
// (the blanks they see come from the video timing at that cycle).
void timers_resync_after_restore();

// Registers (routed here by the memory map). Reading a mode acknowledges its
// reached flags (bits 11 and 12); writing it restarts the counter.
u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);

// Time interface for the cycle module: step by elapsed CPU cycles, and the
// fewest cycles until a counter interrupt on a line set in i_mask
// (0xFFFFFFFF: none).
void timers_advance(u32 cycles);
u32 timers_cycles_to_irq(u32 i_mask);
// An older per-call stepping of the same counters; nothing calls it.
void timers_tick(int cycles);

// Whole state out and in. The setter refuses (returns 0, changes nothing)
// values the counters can never hold: mode bits above 12, a toggle state
// other than 0 or 1, an accumulator not below its clock divisor (counter 0 on
// the dot clock: the video timing's units of the longest dot).
void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 fracs[3]);
int timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                        const u32 fracs[3]);

// The 52-byte little-endian snapshot block (bytes 6, 7 and 26 hold which
// counters in sync mode 3 run free, show their target or hold a clock, and
// raised their one-shot interrupt): read returns 1 after restoring, 0 (nothing changed)
// for a wrong size or values the setter refuses.
int timers_snapshot_bytes();
void timers_snapshot_write(u8 *out);
int timers_snapshot_read(const u8 *in, int size);

// Diagnostics: each out-pointer optional; i above 2 fills nothing.
void timers_get_debug(int i, u16 *count, u16 *target, u32 *mode, u64 *irq_count);
extern u64 g_timer_irq_fired[3];  // interrupt events per counter
