// Video timing: the GPU's scanline counter, from which the vertical blank
// (interrupt line 0 and root counter 1's sync), the horizontal blanks (root
// counter 0's sync and counter 1's clock), the dot clock and GPUSTAT's scanline
// bit all come.
#pragma once

#include "core/psx_types.h"

// Start-up: an NTSC console's video clock, NTSC non-interlaced 320-pixel mode,
// the counter at the start of a field (its vertical blank) at the current cycle.
void video_timing_reset();
// The console's own video clock: an NTSC console's crystal (53.693175 MHz), or a
// PAL console's (the CPU clock x 11/7). The counter keeps its scanline.
void video_set_console_pal(int pal);
int video_console_pal();
// The display mode (GP1(08h)): PAL (314 scanlines, 3,406 video cycles each) or
// NTSC (263, 3,413), interlaced (fields of half a scanline less: 263 and 262,
// or 313 and 312 scanlines in turn), and the dot length in video cycles (10,
// 8, 7, 5 or 4 at widths 256, 320, 368, 512 and 640). A change of the first
// two keeps the scanline and the place in it.
void video_set_mode(int pal, int interlace, int dot_video_cycles);
// After a save state replaced the cycle counter: the counter's phase follows
// the loaded cycle.
void video_resync_after_restore();
// Changes when the scanline length or count changes (mode or console clock).
u32 video_timing_serial();

// Where the counter is at a CPU cycle (any cycle from the last mode change on,
// or before it as if the mode had not changed).
struct VideoPosition {
    u32 field;     // 0 or 1, in turn
    u32 line;      // scanline of the field, 0 = the first of its vertical blank
    u32 hblank;    // inside the scanline's horizontal blank
    u32 vblank;    // inside the field's vertical blank
};
VideoPosition video_position(u64 cycle);
// CPU cycles (at least 1) from cycle to the next blank edge (either blank
// beginning or ending; a field's end is a vertical blank's beginning).
u32 video_cycles_to_edge(u64 cycle);
// CPU cycles from cycle to the n-th (n >= 1) horizontal blank beginning after it.
u64 video_cycles_to_nth_hblank(u64 cycle, u32 n);
// CPU cycles (at least 1) from cycle to the next field's start (its vblank).
u32 video_cycles_to_field_end(u64 cycle);

// The dot clock in fine units: units per CPU cycle and per dot. A count of
// units below units-per-dot fits 32 bits.
u32 video_units_per_cycle();
u32 video_units_per_dot();
u32 video_units_per_longest_dot();

// Fields a second of the current mode on the console's clock (59.8 NTSC
// non-interlaced on an NTSC console), and the CPU cycles of the field under way
// at cycle (rounded down).
double video_field_rate_hz();
u32 video_field_cycles(u64 cycle);
// Test support: puts the counter to_end CPU cycles before the end of field 0,
// as of cycle.
void video_set_cycles_to_field_end_for_tests(u64 cycle, u32 to_end);
