// GPU ports and GP0/GP1 command processing; owns VRAM.
#pragma once

#include "core/psx_types.h"

// Ports at 0x1F801810 (GP0 / GPUREAD) and 0x1F801814 (GP1 / GPUSTAT).
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
u32 gpu_read_gpuread();
u32 gpu_read_gpustat();
// Where the next GP0 word came from (the port address, or a RAM word for DMA).
void gpu_set_gp0_source(u32 address);

// Widescreen layer, as far as the GTE consults it: whether this frame shows
// plain 4:3, and the count of perspective projections (n vertices).
int gpu_ws_present_native_43();
void psx_ws_note_gte_project(u32 n);
