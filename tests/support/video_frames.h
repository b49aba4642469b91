// Field lengths of the video timing from the hardware reference, for tests
// that count frames: an NTSC field is 263 scanlines of 3,413 video cycles, an
// NTSC console's video clock 53.693175 MHz against the CPU's 33.8688 MHz; a
// field begins with its vblank, the first one at cycle 0.
#pragma once

#include "core/psx_types.h"

inline constexpr double k_ntsc_field_cycles = 263.0 * 3413.0 * 33868800.0 / 53693175.0;  // 566,203.8

// The cycle of the k-th vblank after start-up (the first cycle at or past the
// field's end).
inline u64 ntsc_vblank_cycle(u64 k) {
    const double at = (double)k * k_ntsc_field_cycles;
    const u64 whole = (u64)at;
    return (double)whole == at ? whole : whole + 1;
}
