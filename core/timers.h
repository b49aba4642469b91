// Root counters 0-2 at 0x1F801100.
#pragma once

#include "core/psx_types.h"

u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);
