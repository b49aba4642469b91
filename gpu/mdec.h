// MDEC motion decoder at 0x1F801820 / 0x1F801824.
#pragma once

#include "core/psx_types.h"

u32 mdec_read(u32 address);
void mdec_write(u32 address, u32 value);
