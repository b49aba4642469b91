// Software renderer backend ("software"): draws the GPU's primitives into the
// console's 1024 x 512 VRAM of 16-bit pixels.
#pragma once

#include "core/psx_types.h"

struct RenderBackendOps;

// The backend's operation table.
extern const RenderBackendOps SW_BACKEND;

// Set-up and drawing state (the GPU core calls these through the gr_ forwarders).
void sw_renderer_init(u16 *vram);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(u32 e2_word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_dither(int on);
// Empties the CLUT cache (GP0(01h), GP1(01h)); sw_renderer_init does too.
void sw_clear_clut_cache();
int sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);

// Per-triangle hints, called directly by the GPU core before each triangle; every
// triangle draw clears them. Positions are 16.16 fixed point.
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
u32 sw_perspective_triangle_count();

// Drawing. Coordinates are VRAM pixels with the drawing offset applied; colours of
// flat triangles and rectangles are 15-bit, those of shaded primitives and lines
// 24-bit 0x00BBGGRR; u and v address the 256 x 256 texture page. A textured
// rectangle's texture page may carry the flip bits GR_TEXPAGE_FLIP_X and _Y.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                  u16 texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void sw_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);
// Fill stores the 16-bit value unchanged; fill and copy wrap at the VRAM edges.
void sw_fill_rect(int x, int y, int w, int h, u16 colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

// VRAM access; coordinates wrap at the VRAM edges, rectangles are packed rows of w.
void sw_vram_write(int x, int y, u16 value);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *out);

// Internal resolution: a scale of 1 to 4 (clamped), set once at start-up. Above 1
// a shadow copy of VRAM at that scale follows every drawing operation and
// transfer, so the display can be read out at the higher resolution. A change
// discards the shadow and every wide surface.
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();

// Display readout as 32-bit words 0xFF000000 | R8 << 16 | G8 << 8 | B8, rows
// pitch_bytes apart; results are pixel counts. _hires reads the shadow (s * w by
// s * h pixels) when there is one, else VRAM.
int sw_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h);

// Native-wide surfaces: up to four framebuffers drawn wider than the display,
// width (display width plus both margins) by 512 native pixels at the current
// scale. Configure (width 0 or a new width frees them), select the framebuffer
// draws also go to (created when needed; null when none can be had), stop, clear
// whole rows or the margins (flags bit 0 left, bit 1 right), and read rows or a
// whole surface out (0 when it does not exist or the capacity is short).
void sw_wide_configure(int width, int margin);
void *sw_wide_set_target(u32 fb_x);
void sw_wide_disable_target();
void sw_wide_clear(u32 fb_x, int y, int h, u16 colour);
void sw_wide_clear_margins(u32 fb_x, int y, int h, u16 colour, int flags);
int sw_render_wide_display(u32 *out, int pitch_bytes, u32 fb_x, int y, int h);
int sw_wide_dump_full(u32 *out, int capacity, int *width_out, int *height_out, u32 fb_x);
int sw_wide_width();
// Background column streaming: one 16 x 16 textured tile into the current wide
// surface at native (x, y), limited to the 240 rows from band_top. Leaves the
// modulation (from the 24-bit colour), raw flag and semi-transparency set.
void sw_wide_emit_tile(int band_top, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, u32 colour,
                       int semi_on, int semi_mode, int raw);
