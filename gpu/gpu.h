// GPU ports and GP0/GP1 command processing; owns VRAM.
#pragma once

#include "core/psx_types.h"

// VRAM geometry: 1024 x 512 pixels of 16 bits, row-major (pixel (x, y) at y * 1024 + x).
// Red bits 0-4, green 5-9, blue 10-14, bit 15 the mask bit.
inline constexpr int GPU_VRAM_WIDTH = 1024;
inline constexpr int GPU_VRAM_HEIGHT = 512;

// Start-up: VRAM and GPU state cleared, the active backend initialised; the
// function called at every guest vblank (null removes it); the screen colour
// model (0 raw, 1 crt, 2 composite, 3 trinitron).
typedef void (*VblankCallback)();
void gpu_init();
void gpu_set_vblank_callback(VblankCallback fn);
void gpu_set_screen_kind(int kind);

// Ports at 0x1F801810 (GP0 / GPUREAD) and 0x1F801814 (GP1 / GPUSTAT).
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
u32 gpu_read_gpuread();
u32 gpu_read_gpustat();
// Where the next GP0 word came from (the port address, or a RAM word for DMA).
void gpu_set_gp0_source(u32 address);

// VRAM accessors: the array lives for the whole process; renderers draw into it.
const u16 *gpu_get_vram();
u16 *gpu_get_vram_ptr();
int gpu_get_vram_bytes();

// Widescreen layer, as far as the GTE consults it: whether this frame shows
// plain 4:3, and the count of perspective projections (n vertices).
int gpu_ws_present_native_43();
void psx_ws_note_gte_project(u32 n);
// Called by DMA channel 2 at the start of every linked-list transfer.
void gpu_ws_begin_linked_list();
