// GPU. Inert until built: commands vanish; GPUSTAT reports an idle GPU ready
// for commands, DMA and VRAM reads; the widescreen layer is off (4:3 never
// forced, projections not counted).
#include "gpu/gpu.h"

void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
u32 gpu_read_gpuread() { return 0; }
u32 gpu_read_gpustat() { return 0x1C000000u; }
void gpu_set_gp0_source(u32) {}

int gpu_ws_present_native_43() { return 0; }
void psx_ws_note_gte_project(u32) {}
