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
// Console reset: registers, command state and drawing time as gpu_init leaves
// them; VRAM and the renderer are kept.
void gpu_reset();

// Ports at 0x1F801810 (GP0 / GPUREAD) and 0x1F801814 (GP1 / GPUSTAT).
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
u32 gpu_read_gpuread();
u32 gpu_read_gpustat();
// GPUSTAT as the GPU holds it, without the poll aid a CPU read runs (diagnostics).
u32 gpu_peek_gpustat();
// Where the next GP0 word came from (the port address, or a RAM word for DMA).
void gpu_set_gp0_source(u32 address);
// The ports the memory map maps over 0x1F801810-0x1F801817, on the CPU's 32-bit
// bus: a half or byte read is its lane of GPUREAD or GPUSTAT; a half or byte
// store latches the whole register shifted into its lane.
u32 gpu_port_read(u32 addr, int width);
void gpu_port_write(u32 addr, u32 value, int width);
// Drawing time, for DMA channel 2: GP0 words written from now on arrive at
// this cycle (0: at the current cycle, as CPU stores do); and the cycle from
// which the GPU asks for the next DMA block (GPUSTAT bit 28).
void gpu_set_gp0_time(u64 cycle);
u64 gpu_dma_ready_at();

// Vertical blank, driven by the interrupt module's timebase after it has set
// I_STAT bit 0: toggles the field flag (GPUSTAT bit 31), resets the GPUSTAT poll
// counter, raises interrupt line 0 and then, last, calls the registered callback
// (the host's per-frame function; it may end the process). Null removes it.
typedef void (*VblankCallback)();
void gpu_vblank_tick();
void gpu_set_vblank_callback(VblankCallback fn);

// Frame diagnostics: vblank interrupts the GPUSTAT poll aid raised, and the
// lowest and highest Y drawing offset GP0(E5h) set during the last complete
// frame with the number of such commands (latched by gpu_vblank_tick; all 0 for
// a frame that set none). gpu_init zeroes them.
extern u64 g_pollhack_vblank_count;
extern i32 g_doff_min_last, g_doff_max_last;
extern u32 g_doff_cnt_last;

// The display mode as the root counters see it: horizontal resolution in
// pixels (256, 320, 368, 512 or 640) and video mode (1 = PAL), from GP1(08h).
void gpu_get_video_mode(int *width, int *pal);

// What the display shows: origin in VRAM, width and height in pixels, 24-bit
// colour depth, display switched off.
struct GpuDisplayInfo {
    int x, y;
    int width, height;
    int is_24bit;
    int disabled;
};
void gpu_get_display_info(GpuDisplayInfo *out);

// The drawing area (inclusive) and the drawing offset.
struct GpuDrawArea {
    int left, top, right, bottom;
    int offset_x, offset_y;
};
void gpu_get_draw_area(GpuDrawArea *out);

// One displayed pixel (x, y relative to the display origin of info, filled by
// gpu_get_display_info), read from VRAM: a 24-bit display's three bytes as they
// are, a 15-bit pixel through the screen colour model. Coordinates wrap in VRAM.
void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b);
u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y);
// The displayed picture for presentation: w x h displayed pixels from info's
// origin, each as a scale x scale block of 0xFFRRGGBB words, rows pitch_bytes
// apart. 15-bit pixels come from the renderer's readout at its internal scale
// (through the screen colour model at scale 1), 24-bit ones from the pixel
// reader; columns past the horizontal display range (GP1(06h)) are black, as the
// console shows them. Returns the scale (0: nothing read).
int gpu_read_display(u32 *out, int pitch_bytes, const GpuDisplayInfo *info, int w, int h, int scale);
// The screen colour model's kind (ScreenKind; outside 0-3 means raw). The table
// is rebuilt at the next 15-bit pixel read; PSX_SCREEN, when it names a kind,
// overrides the configured one at each rebuild.
void gpu_set_screen_kind(int kind);

// VRAM accessors: the array lives for the whole process; renderers draw into it.
// gpu_vram_peek reads through the renderer (0 outside VRAM).
const u16 *gpu_get_vram();
u16 *gpu_get_vram_ptr();
int gpu_get_vram_bytes();
u16 gpu_vram_peek(int x, int y);

// Save-state block of the register, intake and transfer state (276 bytes; VRAM
// is a section of its own). Both are registered with the save-state module when
// the machine is assembled.
// A read accepts only a block this GPU could have written and then hands the
// drawing state to the renderer again; a refused block changes nothing.
int gpu_snapshot_bytes();
void gpu_snapshot_write(u8 *out);
int gpu_snapshot_read(const u8 *in, int size);
// VRAM's block: 1024 x 512 pixels row by row, read from and written to the
// renderer (which keeps its own copies current).
int vram_snapshot_bytes();
void vram_snapshot_write(u8 *out);
int vram_snapshot_read(const u8 *in, int size);

// Texture correction: perspective weights for textured triangles taken from the
// GTE's per-vertex depth (off at start; switching it also switches the GTE's
// precision tracking).
void gpu_texture_correction_set(int on);

// Co-simulation view of the register state: the save-state block without its
// two source-address fields (268 bytes), and the same as text, " name hexvalue"
// items and a newline, cut at size - 1 characters.
int gpu_cosim_snapshot_bytes();
void gpu_cosim_snapshot_write(u8 *out);
void gpu_cosim_dump(char *buf, u32 size);

// Widescreen layer, as far as the GTE consults it: whether this frame shows
// plain 4:3, and the count of perspective projections (n vertices).
int gpu_ws_present_native_43();
void psx_ws_note_gte_project(u32 n);
// Called by DMA channel 2 at the start of every linked-list transfer.
void gpu_ws_begin_linked_list();
// The game's framebuffers: the last four distinct display-start X values
// written through GP1(05h), oldest first, copied to out; returns how many.
int gpu_ws_fb_list(u32 out[4]);
