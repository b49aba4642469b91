// Renderer backend operation table and its forwarders: every part of the system
// that draws into VRAM, reads it or presents it goes through the gr_ functions,
// which call the active backend's table.
#pragma once

#include "core/psx_types.h"

// Which renderer runs. The texts "software", "opengl" and "vulkan" name them in
// settings and on the command line.
enum RendererKind : int {
    RENDERER_SOFTWARE = 0,
    RENDERER_OPENGL = 1,
    RENDERER_VULKAN = 2,
};

// One backend: a constant record of the backend's name and 38 operations, in this
// order. Colours are 16-bit VRAM pixels, except the 24-bit colours 0x00BBGGRR of
// the shaded triangles and of lines (dithered while set_dither is on); CLUT x,
// CLUT y and the texture page are 16-bit. Operations 1-31 are always filled; the
// native-wide operations (wide_configure .. wide_dump_full) may be null.
// Indexed textures take their colours from the backend's CLUT cache, kept by the
// rule of gpu_raster_rules.h; clear_clut_cache empties it (init does too).
// Bits of a textured rectangle's texture page (draw_textured_rect) beyond those
// of the page itself: the texture coordinates count down from u (v) instead of up.
inline constexpr u16 GR_TEXPAGE_FLIP_X = 1u << 12;
inline constexpr u16 GR_TEXPAGE_FLIP_Y = 1u << 13;

struct RenderBackendOps {
    const char *name;
    void (*init)(u16 *vram);
    void (*set_scale)(int scale);
    int (*scale)();
    int (*set_texture_filter)(int on);
    int (*texture_filter)();
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set, int check);
    void (*set_texture_window)(u32 e2_word);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    void (*set_dither)(int on);
    void (*clear_clut_cache)();
    void (*fill_rect)(int x, int y, int w, int h, u16 colour);
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
    void (*draw_gouraud_triangle)(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                          u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                          u16 texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u_left, int v_top, int u_right, int v_bottom,
                                      u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, u32 colour);
    void (*draw_shaded_line)(int x0, int y0, u32 c0, int x1, int y1, u32 c1);
    int (*render_display)(u32 *out, int pitch_bytes, int x, int y, int w, int h);
    int (*render_display_hires)(u32 *out, int pitch_bytes, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, u16 value);
    u16 (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const u16 *pixels);
    void (*vram_transfer_out)(int x, int y, int w, int h, u16 *out);
    void (*set_draw_area)(int x1, int y1, int x2, int y2);
    void (*get_draw_area)(int *x1, int *y1, int *x2, int *y2);
    void (*set_draw_offset)(int x, int y);
    void (*wide_configure)(int width, int margin);
    void *(*wide_set_target)(u32 fb_x);
    void (*wide_disable_target)();
    void (*wide_clear)(u32 fb_x, int y, int h, u16 colour);
    void (*wide_clear_margins)(u32 fb_x, int y, int h, u16 colour, int flags);
    int (*render_wide_display)(u32 *out, int pitch_bytes, u32 fb_x, int y, int h);
    int (*wide_dump_full)(u32 *out, int capacity, int *width_out, int *height_out, u32 fb_x);
};

// Selection: once at start-up before gpu_init (and to software when the OpenGL
// context cannot be created). An unavailable kind falls back to software with a
// message; gr_backend is the kind in effect.
void gr_set_backend(int kind);
int gr_backend();
// Installs a table directly as the active one (tests and tools; null means software).
void gr_use_table(const RenderBackendOps *ops, int kind);
const char *gr_backend_name();

// Set-up and state forwarders.
void gr_init(u16 *vram);
void gr_set_scale(int scale);
int gr_scale();
int gr_set_texture_filter(int on);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(u32 e2_word);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_dither(int on);
void gr_clear_clut_cache();
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void gr_set_draw_offset(int x, int y);

// Drawing forwarders (vertices already include the drawing offset).
void gr_fill_rect(int x, int y, int w, int h, u16 colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u_left, int v_top, int u_right, int v_bottom,
                                  u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);

// VRAM access and display readout forwarders.
int gr_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, u16 value);
u16 gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *out);

// Native-wide forwarders: do nothing and return 0 (null) when the active table
// leaves the operation out.
void gr_wide_configure(int width, int margin);
void *gr_wide_set_target(u32 fb_x);
void gr_wide_disable_target();
void gr_wide_clear(u32 fb_x, int y, int h, u16 colour);
void gr_wide_clear_margins(u32 fb_x, int y, int h, u16 colour, int flags);
int gr_render_wide_display(u32 *out, int pitch_bytes, u32 fb_x, int y, int h);
int gr_wide_dump_full(u32 *out, int capacity, int *width_out, int *height_out, u32 fb_x);
int gr_wide_supported();
