// GPU. Owns the console's 1024 x 512 VRAM for the whole process; the active
// renderer receives a pointer to it and draws into it. The command processor is
// inert until built: commands vanish; GPUSTAT reports an idle GPU ready for
// commands, DMA and VRAM reads.
//
// Runs on the emulation thread only. Invariant: the VRAM array never moves, so a
// pointer handed to a renderer stays valid.
#include "gpu/gpu.h"

static struct GpuState {
    alignas(64) u16 vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
    VblankCallback vblank_callback;
} s_gpu = {};

void gpu_init() {}
void gpu_set_vblank_callback(VblankCallback fn) { s_gpu.vblank_callback = fn; }
void gpu_set_screen_kind(int) {}

void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
u32 gpu_read_gpuread() { return 0; }
u32 gpu_read_gpustat() { return 0x1C000000u; }
void gpu_set_gp0_source(u32) {}

const u16 *gpu_get_vram() { return s_gpu.vram; }
u16 *gpu_get_vram_ptr() { return s_gpu.vram; }
int gpu_get_vram_bytes() { return (int)sizeof(s_gpu.vram); }

int gpu_ws_present_native_43() { return 0; }
void psx_ws_note_gte_project(u32) {}
void gpu_ws_begin_linked_list() {}
