// Inside the OpenGL backend: the state its three sources share (core and VRAM
// mirror in gpu_gl_renderer.cpp, drawing in gpu_gl_draw.cpp, presentation and
// frame interpolation in gpu_gl_present.cpp), the primitive record layout the
// drawing programs read (gpu_gl_shaders.cpp), and the helpers they call on each
// other. Nothing outside gpu/gpu_gl_*.cpp includes this.
//
// Emulation thread with the main context current, except the interpolation
// state, which the frame interpolation thread shares under interp_mutex.
#pragma once

#include <SDL.h>

#include "gpu/gpu_gl_api.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_raster_rules.h"

inline constexpr int GLR_VRAM_W = 1024;
inline constexpr int GLR_VRAM_H = 512;
inline constexpr int GLR_MAX_SCALE = 4;
inline constexpr int GLR_UPLOAD_SLOTS = 16;
inline constexpr int GLR_WIDE_SLOTS = 4;
inline constexpr u32 GLR_COH_RING = 65536;
inline constexpr u32 GLR_PRES_RING = 4096;
// The textured batch holds this many primitive records (the triangles of 8,190
// vertices). The record texture holds the batch, the batch as drawn into a
// native-wide target with the backdrop stretch, and one single primitive (an
// untextured one) with its stretched form.
inline constexpr int GLR_BATCH_RECORDS = 2730;
inline constexpr int GLR_SLOT_WIDE_BATCH = GLR_BATCH_RECORDS;
inline constexpr int GLR_SLOT_SINGLE = 2 * GLR_BATCH_RECORDS;
inline constexpr int GLR_SLOT_SINGLE_WIDE = GLR_SLOT_SINGLE + 1;
inline constexpr int GLR_REC_SLOTS = GLR_SLOT_SINGLE_WIDE + 1;
inline constexpr int GLR_RECORD_TEXELS = 8;  // RGBA32UI texels per record
inline constexpr int GLR_REC_TEX_W = 1024;   // texels per row of the record texture
inline constexpr int GLR_REC_TEX_H = (GLR_REC_SLOTS * GLR_RECORD_TEXELS + GLR_REC_TEX_W - 1) / GLR_REC_TEX_W;
// Rows of the CLUT texture: each row one filling of the CLUT cache (256 entries),
// used in turn; records name the row their draw read.
inline constexpr int GLR_CLUT_ROWS = 256;

// ---- primitive records ------------------------------------------------------------------
//
// One primitive as the drawing programs see it: 32 words. Positions are pixels
// of the drawing surface's coordinate space ("record space": the
// high-resolution image, VRAM pixels times the scale), packed as two signed
// 16-bit halves (x low, y high) where a word holds a pair.
enum GlRecordWord : int {
    GLR_FLAGS = 0,    // GLR_KIND_*, GLR_TEXTURED, depth << 3, GLR_PLANES, GLR_DITHER, semi code << 8, flat colour << 16
    GLR_BOX_LO = 1,   // bounding box, first pixel (x, y)
    GLR_BOX_HI = 2,   // bounding box, last pixel (x, y)
    GLR_PAGE = 3,     // texture page base (x, y) in VRAM pixels
    GLR_CLUT = 4,     // row of the CLUT texture holding the draw's CLUT entries
    GLR_LIMITS = 5,   // filter clamp: u min, v min, u max, v max (a byte each)
    GLR_ORIGIN = 6,   // where the planes are measured from (vertex 0)
    GLR_YBOT = 7,     // triangle: the row below the last
    GLR_PLANE_U = 8,  // five planes of three words (base, step x, step y; 16.16): u, v, r, g, b
    GLR_PLANE_V = 11,
    GLR_PLANE_R = 14,
    GLR_PLANE_G = 17,
    GLR_PLANE_B = 20,
    GLR_GEO = 23,     // nine words by kind:
    // triangle: x of the top vertex, x of the middle one, (top row, middle row), then
    //           the long, upper and lower edges' slopes (low word, high word)
    // rectangle: (x, y), (w, h), u axis (c0, c1), (n, mode), v axis alike; mode 0
    //            counts c0 + c1 * (k / n) (c1 the direction, n the block size), 1
    //            stretches c0 + (c1 - c0) k / n
    // line: native ends (x0, y0) (x1, y1), k | y-major << 16 | upwards << 17, the
    //       minor axis' step (low, high) and start (low word; the high word is the
    //       start pixel), colours at both ends (24-bit), steps
};

enum : u32 {
    GLR_KIND_TRIANGLE = 0,
    GLR_KIND_RECT = 1,
    GLR_KIND_LINE = 2,
    GLR_TEXTURED = 4,
    GLR_PLANES = 32,  // colours from the r, g, b planes (shaded or modulated)
    GLR_DITHER = 128,
};

struct GlRecord {
    u32 w[32];
};

inline u32 glr_pair(i32 lo, i32 hi) { return (u32)(u16)lo | (u32)(u16)hi << 16; }

// ---- shader sources (gpu_gl_shaders.cpp) ----------------------------------------------------

extern const char *const k_gl_draw_vs;
extern const char *const k_gl_draw_fs;
extern const char *const k_gl_rect_vs;
extern const char *const k_gl_blit_fs;
extern const char *const k_gl_full_vs;
extern const char *const k_gl_pack_fs;
extern const char *const k_gl_stencil_fs;
extern const char *const k_gl_present_vs;
extern const char *const k_gl_picture_fs;
extern const char *const k_gl_present_fs;
extern const char *const k_gl_interp_fs;

// ---- state ------------------------------------------------------------------------

struct GlDrawUniforms {
    GLint rec, rec_base, half, origin, scale, dorigin, maskset;
    GLint vram, clut, semipass, filter, twin;  // textured program only
};

struct GlRect {
    i32 valid, x1, y1, x2, y2;
};

struct GlUploadRect {
    i32 x1, y1, x2, y2, in_use;
};

struct GlRenderer {
    // context and objects
    SDL_Window *win;
    SDL_GLContext ctx;
    i32 raster_ok;
    i32 scale, req_scale;
    i32 swap_interval;
    u16 *vram;  // the CPU copy (the GPU core's VRAM)
    GLuint hr_tex, hr_rb, hr_fbo;
    GLuint raw_tex, raw_fbo;
    GLuint scratch_tex, scratch_fbo;
    GLuint up_tex;
    GLuint rec_tex;
    GLuint clut_tex;  // GLR_CLUT_ROWS rows of 256 CLUT entries (R16UI)
    GLuint present_tex;
    GLuint note_tex;  // the note drawn over presented pictures (made at the first note)
    i32 note_w, note_h;  // 0: no note
    GLuint interp_tex[3];  // frame interpolation captures (sized at the first capture)
    i32 present_w, present_h;
    GLuint empty_vao, present_vao;
    GLuint present_prog, interp_prog, geo_prog, tex_prog, blit_prog, pack_prog, stencil_prog;
    GLint present_u_tex, present_u_uv_rect, present_u_linear, present_u_expand;
    GLint interp_u_prev, interp_u_curr, interp_u_alpha, interp_u_uv_rect, interp_u_linear;
    GlDrawUniforms geo_u, tex_u;
    GLint blit_u_src, blit_u_stp_pass, blit_u_maskset, blit_u_src_div, blit_u_src_off, blit_u_rect, blit_u_half;
    GLint pack_u_hr, pack_u_scale;
    GLint stencil_u_src;
    u32 *conv;  // 1024 x 512 converted upload pixels

    // coherence
    i32 gpu_dirty;
    GlRect pack_dirty;
    GlUploadRect up_rects[GLR_UPLOAD_SLOTS];
    i32 up_n;
    i32 stencil_valid;
    u64 present_dirty[32];
    u64 coh_seq;
    u64 rt_up_diag[6];
    i32 perf_diag;  // PSX_RUNTIME_PERF_DIAG, -1 until read

    // drawing state mirrored from the operation table
    i32 tex_filter;
    i32 semi_en, semi_mode;
    i32 tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    i32 mod_r, mod_g, mod_b, mod_raw;
    i32 dither;
    i32 area_x1, area_y1, area_x2, area_y2;
    i32 mask_set, mask_check;

    // the CLUT cache: which CLUT it holds, the row of the CLUT texture holding
    // its entries, the row the next filling takes
    RasterClutCache clut;
    i32 clut_row, clut_next;

    // the textured batch
    i32 tb_n;
    i32 tb_semi, tb_mask, tb_filter, tb_gate;
    i32 tb_twin[4];
    i32 tb_min_x, tb_max_x, tb_min_y, tb_max_y;  // the batch's VRAM bounding box
    i32 tb_stretched;        // the batch's records exist in their stretched form too
    u64 batch_total, batch_reason[7];
    u64 scene_prims, scene_prims_tex;
    u64 bdg_prims, bdg_applied;

    // native-wide targets
    GLuint wide_fbo[GLR_WIDE_SLOTS], wide_tex[GLR_WIDE_SLOTS], wide_rb[GLR_WIDE_SLOTS];
    i32 wide_base[GLR_WIDE_SLOTS];
    i32 wide_fast, ws_ablate, wide_suppress, bd_gate;

    // presentation
    i32 aspect_num, aspect_den;
    i32 last_present_path;
    i32 last_dx, last_dy, last_dw, last_dh;
    u64 pres_seq;
    i32 present_probe;  // PSX_GL_PRESENT_PROBE, -1 until read
};

extern GlRenderer g_glr;

// ---- helpers shared by the sources ----------------------------------------------------------

// Coherence event of a kind (1-11); kinds 1, 2, 4 and 5 also mark their tiles.
void glr_coh_event(int kind, i32 x1, i32 y1, i32 x2, i32 y2);
// Marks the 16 x 16 tiles of an inclusive VRAM rectangle as changed.
void glr_mark_tiles(i32 x1, i32 y1, i32 x2, i32 y2);
// Unites an inclusive rectangle (clipped to VRAM) into the pack-dirty rectangle.
void glr_pack_dirty_add(i32 x1, i32 y1, i32 x2, i32 y2);
// Sends the pending uploads (flushing the batch first), packs the pack-dirty
// rectangle into the mirror, and reads the whole mirror back into the CPU copy.
void glr_flush_uploads();
void glr_pack_flush();
void glr_ensure_cpu();
// Queues an inclusive rectangle of the CPU copy for upload.
void glr_up_add(i32 x1, i32 y1, i32 x2, i32 y2);

// The drawing side (gpu_gl_draw.cpp).
void glr_flush_tex_batch();
void glr_draw_reset();                  // batch, counters and native-wide state at init
void glr_wide_free_all();
GLuint glr_wide_fbo_for(i32 base, bool create, int *slot);
void glr_wide_blit_center(GLuint fbo, i32 base);
// Full-viewport binding of the high-resolution framebuffer with no scissor.
void glr_bind_hr();

// Objects: a depth/stencil renderbuffer, and a framebuffer over a texture (and
// renderbuffer); 0 with the message when incomplete.
// A texture of nearest filtering, clamped at its edges, contents undefined.
GLuint glr_make_texture(GLint internal, int w, int h, GLenum format, GLenum type);
// Clears the bound framebuffer's colour and stencil to zero (scissor off, every
// channel written), then binds the default framebuffer.
void glr_clear_bound_target();
GLuint glr_make_depth_stencil(int w, int h);
GLuint glr_make_fbo(GLuint tex, GLuint rb);

// The drawing operations of the table (gpu_gl_draw.cpp).
void glb_set_mask_bits(int set, int check);
void glb_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void glb_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);
void glb_wide_configure(int width, int margin);
void *glb_wide_set_target(u32 base);
void glb_wide_disable_target();
void glb_wide_clear(u32 base, int y, int h, u16 colour);
void glb_wide_clear_margins(u32 base, int y, int h, u16 colour, int sides);
int glb_render_wide_display(u32 *out, int pitch_bytes, u32 base, int y, int h);
int glb_wide_dump_full(u32 *out, int limit, int *width_out, int *height_out, u32 base);

// Program building: 0 on failure (with the message printed).
GLuint glr_build_program(const char *vs, const char *fs, bool dual, const char *defines);

// Presentation side (gpu_gl_present.cpp): objects made at init, the interpolation
// thread's end (shutdown), the frame hook of every present.
bool glr_present_init_objects();
void glr_present_reset();
void glr_interp_stop();
void glr_interp_delete_fences();
