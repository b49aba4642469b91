// Overlay capture: keeps copies of code the game loads from disc.
#pragma once

#include "core/psx_types.h"

void overlay_capture_before_dma(u32 address, u32 bytes);
void overlay_capture_on_dma(u32 address, u32 bytes, const u8 *ram);
