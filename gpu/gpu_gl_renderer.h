// OpenGL renderer backend ("opengl"): draws the GPU's primitives on the graphics
// card into a high-resolution image of (scale x 1024) x (scale x 512) pixels,
// keeps a 16-bit mirror of VRAM on the card for texture fetches and read-back,
// and presents frames to the window, optionally through a frame interpolation
// thread. Every state change is also handed to the software renderer, which
// draws whenever the card pipeline is not ready (before a successful
// initialisation, after a failed one, after shutdown, and always headless).
//
// Everything here runs on the emulation thread, with the main context current
// once it exists; only the frame interpolation thread (started by
// gl_renderer_set_interpolation) runs beside it, on a context of its own.
#pragma once

#include "core/psx_types.h"

struct RenderBackendOps;
struct SDL_Window;

// ---- the operation table and start-up ------------------------------------------------------

// The backend's table (gr_set_backend selects it).
const RenderBackendOps *gl_backend_get();

// Creates the context on a window made for OpenGL (3.3 core) and the card
// pipeline: 1 ready, 0 failed (the messages say why; no GL object is left and
// drawing stays with the software renderer).
int gl_renderer_init_context(SDL_Window *window);
// Whether the card pipeline is ready.
int gl_renderer_ready();
// Swap interval of the main context (1 at start; -1 adaptive, 1 when refused).
void gl_renderer_set_swap_interval(int interval);
// Makes the CPU copy of VRAM current (reads the card back when it drew since).
void gl_renderer_sync_cpu();
// Stops frame interpolation, reads the card back one last time and deletes the
// contexts. Drawing returns to the software renderer.
void gl_renderer_shutdown();

// ---- presentation --------------------------------------------------------------------------

// The display area (VRAM pixels) straight from the card; nothing without a ready
// pipeline. A rectangle presented again without a changed 16 x 16 tile in it is
// not drawn again.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
// Rows y .. y + h - 1 of the native-wide target of framebuffer base; 0 when there
// is none (the host then presents a CPU image).
int gl_renderer_present_wide_fbo(u32 base, int y, int h, int linear);
// A CPU image of w x h pixels 0xAARRGGBB; a black frame.
void gl_renderer_present(const u32 *pixels, int w, int h, int linear, int force_4_3);
void gl_renderer_present_blank();
// A picture of w x h pixels 0xFFRRGGBB drawn over the top left of every
// presented picture (pixels scaled up by whole steps with the picture's height)
// until replaced; null (or a size of 0) for none. The next present draws again.
void gl_renderer_set_note(const u32 *pixels, int w, int h);
// Aspect of the presented picture (4:3 when either term is not above 0).
void gl_renderer_set_display_aspect(int num, int den);

// Frame interpolation: requested on a display of refresh Hz (90 or more) it
// starts the "psx-gl-interp" thread, which shows blends of the last two frames
// at target Hz (or the display's rate when below 90). Suspended, the emulation
// thread presents as without it.
void gl_renderer_set_interpolation(int request, double refresh_hz, double target_hz);
void gl_renderer_set_interpolation_suspended(int suspended);
// Enabled, suspended, captured pair state (0-2), display refresh and target rate
// (the doubles' bits) and the thread's swaps; any pointer may be null.
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, u64 *refresh_bits, u64 *target_bits,
                                    u64 *swaps);
// Blend duration for captures delta ticks apart at freq ticks a second.
u64 gl_renderer_interp_blend_duration(u64 delta, u64 freq);

// The present ring: one record per present (4,096 kept).
struct GlPresentEvent {
    i32 frame;
    i32 time_ms;
    u8 kind;  // 0 VRAM, 1 native-wide, 2 CPU image, 3 blank, 4 interpolated
    u8 back_rgb[3];
    i16 gl_error;
    i16 src_x, src_y, src_w, src_h;
    i16 vp_x, vp_y, vp_w, vp_h;
    u8 fb_rgb[3];
    u8 fb_valid;
};
u64 gl_renderer_pres_total();
int gl_renderer_pres_get(u64 index, GlPresentEvent *out);

// Per-present card timings (not gathered: always zeros and 0).
struct GlPerfAggregate {
    u64 count;
    double mean_ms, max_ms;
};
int gl_renderer_perf_aggregate(GlPerfAggregate *out);

// ---- native-wide settings and the backdrop stretch ----------------------------------------

// Fast path: primitives inside the displayed centre stay out of the native-wide
// target, whose centre is copied from the high-resolution image instead.
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
// Diagnostic ablation of the native-wide work (0 normal, 1 none, 2 set up without
// drawing, 3 into the high-resolution image); modes from 4 on become 0.
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();

// Backdrop stretch on native-wide surfaces, shared with the software renderer:
// on/off (1 at start), the factor in percent (0 and below: the target width over
// the displayed width), backdrops found by the layer's phase (1) or by position
// (0), and the slack of the positional test in VRAM pixels. Only the debug
// server changes them.
extern i32 g_ws_bd_stretch_on;
extern i32 g_ws_bd_stretch_pct;
extern i32 g_ws_bd_phase_mode;
extern i32 g_ws_bd_phase_thresh;

// The native-wide state: target width (display width plus both margins, 0 when
// off), the margin per side, whether a target is selected, and the framebuffer
// X it widens.
extern i32 g_wide_w;
extern i32 g_wide_off;
extern u32 g_wide_cur;
extern i32 g_wide_cur_base;

// Per-frame snapshot for the widescreen diagnostics, taken at each present.
extern i32 g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_bdg_clearx;

// ---- diagnostics (the debug server's commands) ---------------------------------------------

// The coherence ring: one record per upload, fill, copy side, primitive, pack,
// read-back, present, transfer, peek and compare (65,536 kept).
struct GlCoherenceEvent {
    u32 frame;
    u8 kind;
    i16 x1, y1, x2, y2;
};
u64 gl_renderer_coh_total();
int gl_renderer_coh_get(u64 index, GlCoherenceEvent *out);

struct GlUploadDiag {
    i32 count, x1, y1, x2, y2;  // pending uploads and their bounding box (zeros when none)
};
struct GlPackDiag {
    i32 valid, x1, y1, x2, y2;  // the area drawn on the card since the last pack
};
void gl_renderer_diag(int *gpu_dirty, GlUploadDiag *uploads, GlPackDiag *pack);

// Upload statistics, gathered while PSX_RUNTIME_PERF_DIAG is on: flushes,
// rectangles, pixels, and conversion, upload and drawing time in
// performance-counter ticks.
struct GlRuntimeDiag {
    u64 flushes, rects, pixels, convert_ticks, upload_ticks, draw_ticks;
};
void gl_renderer_runtime_diag(GlRuntimeDiag *out);

// The card's VRAM words of a rectangle inside VRAM (1, or 0 when not ready or
// out of range); neither the CPU copy nor its state changes.
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out);
// The card's VRAM against the CPU copy: differing pixels, their bounding box
// (1024, 512, -1, -1 when none), and up to 8 samples (every 977th difference)
// as positions and (CPU word << 16) | card word. Returns 1 + the samples, 0 when
// the card cannot be read.
int gl_renderer_vram_diff(u32 *count, i32 box[4], i32 positions[8][2], u32 values[8]);

// Batches drawn, then the counts of batches closed for each of the seven reasons
// (one-primitive batch, key, mask-set flag, filter, backdrop gate, texture
// window, full).
void gl_renderer_batch_diag(u64 out[8]);
// Primitives drawn on the card; *fraction the textured share.
u64 gl_renderer_perf_prim_split(double *fraction);

// Tests: the number of GL objects the backend holds (0 after a failed
// initialisation and after shutdown).
int gl_renderer_live_objects();
