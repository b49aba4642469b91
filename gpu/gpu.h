// GPU ports and GP0/GP1 command processing; owns VRAM.
#pragma once

#include "core/psx_types.h"

// VRAM geometry: 1024 x 512 pixels of 16 bits, row-major (pixel (x, y) at y * 1024 + x).
// Red bits 0-4, green 5-9, blue 10-14, bit 15 the mask bit.
inline constexpr int GPU_VRAM_WIDTH = 1024;
inline constexpr int GPU_VRAM_HEIGHT = 512;

// Start-up, after the renderer backend is chosen: VRAM cleared, the renderer
// initialised on it, every register, intake and transfer field at its reset
// value. GP1(00h) does the same without clearing VRAM.
void gpu_init();

// Ports at 0x1F801810 (GP0 / GPUREAD) and 0x1F801814 (GP1 / GPUSTAT).
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
u32 gpu_read_gpuread();
u32 gpu_read_gpustat();
// Where the next GP0 word came from (the port address, or a RAM word for DMA).
void gpu_set_gp0_source(u32 address);

// What the display shows: origin in VRAM, width and height in pixels, 24-bit
// colour depth, display switched off.
struct GpuDisplayInfo {
    int x, y;
    int width, height;
    int is_24bit;
    int disabled;
};
void gpu_get_display_info(GpuDisplayInfo *out);

// VRAM accessors: the array lives for the whole process; renderers draw into it.
const u16 *gpu_get_vram();
u16 *gpu_get_vram_ptr();
int gpu_get_vram_bytes();

// Texture correction: perspective weights for textured triangles taken from the
// GTE's per-vertex depth (off at start; switching it also switches the GTE's
// precision tracking).
void gpu_texture_correction_set(int on);

// Widescreen layer, as far as the GTE consults it: whether this frame shows
// plain 4:3, and the count of perspective projections (n vertices).
int gpu_ws_present_native_43();
void psx_ws_note_gte_project(u32 n);
// Called by DMA channel 2 at the start of every linked-list transfer.
void gpu_ws_begin_linked_list();
// The game's framebuffers: the last four distinct display-start X values
// written through GP1(05h), oldest first, copied to out; returns how many.
int gpu_ws_fb_list(u32 out[4]);
