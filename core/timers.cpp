// Root counters. Inert until built: registers read as 0.
#include "core/timers.h"

u32 timers_read(u32) { return 0; }
void timers_write(u32, u32) {}
