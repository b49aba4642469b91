// Renderer selection and the gr_ forwarders over the active backend's table.
//
// Runs on the emulation thread only (GPU core, host presentation, save states and
// debug-server commands all run there). Invariants:
// - the active table is never null: it starts as the software backend, so the
//   forwarders work before any selection;
// - every forwarder reads the active table at the moment of the call, so a switch
//   takes effect for the next call; nothing is buffered;
// - a forwarder does one load and one indirect call, nothing more (beyond the
//   16-bit narrowing its argument types imply).
#include "gpu/gpu_render.h"

#include <cstdio>

#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vk_renderer.h"

// Every function that changes the table also sets the kind, so the forwarders and gr_backend stay
// in step. The pointer is kept, not the record, so an installed table must outlive its use.
static struct RenderState {
    const RenderBackendOps *b;  // the active table
    int effective;              // RendererKind in use
} s_gr = {&SW_BACKEND, RENDERER_SOFTWARE};

// ---- selection ---------------------------------------------------------------

// Makes t the active table when it exists; says which way it went.
static bool select_table(const RenderBackendOps *t, int kind, const char *kind_name) {
    // Nothing is changed on this path: the former table stays active until the caller installs
    // software.
    if (!t) {
        // The three hex escapes are the UTF-8 bytes of a dash. The space after them matters, since
        // a hex escape takes in every hex digit that follows.
        std::printf("tolvane: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    kind_name);
        return false;
    }
    // Only the pointer moves: no init runs and no state is carried over, so scale, drawing area
    // and VRAM pointer must be sent again through the forwarders after a switch.
    s_gr.b = t;
    s_gr.effective = kind;
    std::printf("tolvane: renderer = %s (%s)\n", kind_name, t->name);
    return true;
}

// Each getter is called only for its own kind. With kind 2 and no Vulkan table, select_table
// prints and returns false, and control drops to the software lines, leaving kind 0. An unknown
// kind such as 7 ends there too, without a message.
void gr_set_backend(int kind) {
    if (kind == RENDERER_OPENGL && select_table(gl_backend_get(), RENDERER_OPENGL, "opengl")) return;
    if (kind == RENDERER_VULKAN && select_table(vk_backend_get(), RENDERER_VULKAN, "vulkan")) return;
    s_gr.b = &SW_BACKEND;
    s_gr.effective = RENDERER_SOFTWARE;
}

int gr_backend() { return s_gr.effective; }

// The kind is stored as given, unchecked against the table; with null ops it is ignored, so
// software is never paired with another kind.
void gr_use_table(const RenderBackendOps *ops, int kind) {
    s_gr.b = ops ? ops : &SW_BACKEND;
    s_gr.effective = ops ? kind : RENDERER_SOFTWARE;
}

const char *gr_backend_name() { return s_gr.b->name; }

// ---- forwarders ----------------------------------------------------------------

void gr_init(u16 *vram) { s_gr.b->init(vram); }
// Read gr_scale afterwards: the software backend clamps to 1..4 (8 gives 4) and drops to 1 when
// the shadow cannot be allocated. It also frees the wide surfaces, so a wide target must be set
// again.
void gr_set_scale(int scale) { s_gr.b->set_scale(scale); }
int gr_scale() { return s_gr.b->scale(); }
int gr_set_texture_filter(int on) { return s_gr.b->set_texture_filter(on); }
int gr_texture_filter() { return s_gr.b->texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) { s_gr.b->set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set, int check) { s_gr.b->set_mask_bits(set, check); }
// The software backend reads four 5-bit fields in 8-texel units: mask x, mask y, offset x, offset
// y from bit 0 up. Word 0x401 has mask x 1 and offset x 1, so u 3 becomes (3 & 247) | 8 = 11.
void gr_set_texture_window(u32 e2_word) { s_gr.b->set_texture_window(e2_word); }
void gr_set_color_modulation(int r, int g, int b, int raw) { s_gr.b->set_color_modulation(r, g, b, raw); }
void gr_set_dither(int on) { s_gr.b->set_dither(on); }
void gr_clear_clut_cache() { s_gr.b->clear_clut_cache(); }
void gr_set_draw_area(int x1, int y1, int x2, int y2) { s_gr.b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int *x1, int *y1, int *x2, int *y2) { s_gr.b->get_draw_area(x1, y1, x2, y2); }
// The software backend ignores this, so callers must add the offset to the vertices themselves.
void gr_set_draw_offset(int x, int y) { s_gr.b->set_draw_offset(x, y); }

// In the software backend neither the drawing area nor the mask bits limit a fill; it wraps at the
// VRAM edges.
void gr_fill_rect(int x, int y, int w, int h, u16 colour) { s_gr.b->fill_rect(x, y, w, h, colour); }
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { s_gr.b->copy_rect(sx, sy, dx, dy, w, h); }

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    s_gr.b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
    s_gr.b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    s_gr.b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw) {
    s_gr.b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                          texpage, raw);
}

void gr_draw_flat_rect(int x, int y, int w, int h, u16 colour) { s_gr.b->draw_flat_rect(x, y, w, h, colour); }

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    s_gr.b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

// The right and bottom coordinates are exclusive ends: in the software backend, u 0 to 16 over 32
// pixels gives 16 * 31 / 32 = 15 at the last one.
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u_left, int v_top, int u_right, int v_bottom,
                                  u16 clut_x, u16 clut_y, u16 texpage) {
    s_gr.b->draw_textured_rect_scaled(x, y, w, h, u_left, v_top, u_right, v_bottom, clut_x, clut_y, texpage);
}

void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour) { s_gr.b->draw_line(x0, y0, x1, y1, colour); }

void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    s_gr.b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

int gr_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
    return s_gr.b->render_display(out, pitch_bytes, x, y, w, h);
}

// The buffer must hold the scaled picture: in software at scale 2, 320 x 240 writes 640 x 480 and
// returns 307200.
int gr_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
    return s_gr.b->render_display_hires(out, pitch_bytes, x, y, w, h);
}

void gr_vram_write(int x, int y, u16 value) { s_gr.b->vram_write(x, y, value); }
u16 gr_vram_read(int x, int y) { return s_gr.b->vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    s_gr.b->vram_transfer_in(x, y, w, h, pixels);
}
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *out) { s_gr.b->vram_transfer_out(x, y, w, h, out); }

// ---- native-wide forwarders (the slots may be null) ------------------------------

void gr_wide_configure(int width, int margin) {
    if (s_gr.b->wide_configure) s_gr.b->wide_configure(width, margin);
}

// Null need not mean an empty slot: the software backend also returns it when no width is
// configured, all four surfaces are taken or memory runs out.
void *gr_wide_set_target(u32 fb_x) { return s_gr.b->wide_set_target ? s_gr.b->wide_set_target(fb_x) : nullptr; }

void gr_wide_disable_target() {
    if (s_gr.b->wide_disable_target) s_gr.b->wide_disable_target();
}

void gr_wide_clear(u32 fb_x, int y, int h, u16 colour) {
    if (s_gr.b->wide_clear) s_gr.b->wide_clear(fb_x, y, h, colour);
}

void gr_wide_clear_margins(u32 fb_x, int y, int h, u16 colour, int flags) {
    if (s_gr.b->wide_clear_margins) s_gr.b->wide_clear_margins(fb_x, y, h, colour, flags);
}

int gr_render_wide_display(u32 *out, int pitch_bytes, u32 fb_x, int y, int h) {
    return s_gr.b->render_wide_display ? s_gr.b->render_wide_display(out, pitch_bytes, fb_x, y, h) : 0;
}

// Capacity counts pixels, not bytes. The software backend writes nothing unless the whole surface
// fits, such as 400 x 512 = 204800 at scale 1.
int gr_wide_dump_full(u32 *out, int capacity, int *width_out, int *height_out, u32 fb_x) {
    return s_gr.b->wide_dump_full ? s_gr.b->wide_dump_full(out, capacity, width_out, height_out, fb_x) : 0;
}

// One slot answers for the group, and says nothing about whether a width is configured.
int gr_wide_supported() { return s_gr.b->render_wide_display != nullptr; }
