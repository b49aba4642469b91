// Guest time: one 64-bit count of CPU cycles at 33,868,800 Hz. Devices are
// stepped lazily at service points and always before an I/O register access.
#pragma once

#include "core/psx_types.h"

inline constexpr u32 PSX_CPU_HZ = 33868800u;
inline constexpr u32 PSX_CYCLES_PER_FRAME = 564480u;

extern "C" {
extern u64 psx_cycle_count;
extern u64 g_psx_cycle_fast_limit;
void psx_advance_cycles(u32 n);
}

void psx_devices_mmio_sync();
u64 psx_get_cycle_count();
