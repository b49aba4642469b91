// Guest clock. Until the device service points are in place, time only counts.
#include "core/psx_cycles.h"

u64 psx_cycle_count = 0;
u64 g_psx_cycle_fast_limit = 0;

void psx_advance_cycles(u32 n) { psx_cycle_count += n; }

void psx_devices_mmio_sync() {}

u64 psx_get_cycle_count() { return psx_cycle_count; }
