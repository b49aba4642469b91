// OpenGL backend, core: the context and the card pipeline, the seven programs,
// the VRAM mirror and the coherence between the three images of VRAM, the state
// setters of the operation table and the table itself.
//
// Three images of VRAM exist while the pipeline is ready: the CPU copy (the GPU
// core's VRAM array, written by CPU transfers and read by the readouts), the
// high-resolution image on the card (RGBA8 with a depth/stencil buffer; every
// primitive, fill, copy and upload lands there; a 5-bit channel c is stored as
// c * 8, the mask bit as alpha and as bit 0 of the stencil) and the mirror
// (R16UI, the console's words: textures are fetched from it, and the CLUT cache
// is filled from it into a texture of its own). Uploads
// carry CPU writes to the card before anything the card does after them;
// packing carries the card's drawing into the mirror before anything samples
// the drawn area; the CPU copy is refreshed from the mirror, whole, only when
// something reads it. The software renderer sees every state change, so it can
// take over drawing whenever the pipeline is not ready.
//
// Emulation thread only, with the main context current; no lock is taken here.
// Invariants: a failed initialisation leaves no GL object and no context; while
// the pipeline is not ready every drawing operation is the software renderer's.
#include "gpu/gpu_gl_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/env_switch.h"
#include "diag/debug_server.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

// The renderer's single state object. The other functions here reach the GL handles, the pending
// rectangle lists and the mirrored drawing state through it, so a change to one field is seen by
// uploads, packing and readback alike.
GlRenderer g_glr;

static GlCoherenceEvent s_coh_ring[GLR_COH_RING];

// ---- coherence bookkeeping ------------------------------------------------------------

void glr_mark_tiles(i32 x1, i32 y1, i32 x2, i32 y2) {
    // Clips to VRAM first. A rectangle wholly outside ends up with x2 < x1 or y2 < y1 and marks
    // nothing, and the row index below stays inside present_dirty.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, GLR_VRAM_W - 1);
    y2 = std::min(y2, GLR_VRAM_H - 1);
    if (x2 < x1 || y2 < y1) return;
    const int c1 = x1 / 16, c2 = x2 / 16;
    // One bit stands for a 16-pixel column, one array entry for 16 lines. For x 20 to 50, c1 is 1
    // and c2 is 3, so the mask is 0b111 << 1 = 0b1110. The full-width case is separate because
    // shifting a 64-bit value by 64 is undefined.
    const u64 cols = (c2 - c1 == 63 ? ~0ull : ((1ull << (c2 - c1 + 1)) - 1)) << c1;
    for (int r = y1 / 16; r <= y2 / 16; ++r) g_glr.present_dirty[r] |= cols;
}

// Event coordinates are stored as 16-bit values, and a caller may pass a corner beyond that range.
// Saturating keeps such a corner at the extreme instead of letting it wrap to the other side.
static i16 clamp16(i32 v) { return (i16)std::clamp(v, -32768, 32767); }

// Writes the event over the oldest slot and then advances coh_seq, which is the running total and
// never wraps to the ring size. Kinds 1, 2, 4 and 5 also mark display tiles; the others, such as
// packing (6) and readback (7), are only logged because they do not change the card image.
void glr_coh_event(int kind, i32 x1, i32 y1, i32 x2, i32 y2) {
    GlCoherenceEvent &e = s_coh_ring[g_glr.coh_seq % GLR_COH_RING];
    e = {(u32)s_frame_count, (u8)kind, clamp16(x1), clamp16(y1), clamp16(x2), clamp16(y2)};
    g_glr.coh_seq += 1;
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) glr_mark_tiles(x1, y1, x2, y2);
}

// Keeps one bounding rectangle instead of a list. Adding x 0 to 9 and then x 100 to 109 on the
// same lines leaves x 0 to 109, so the gap is packed from the card image as well.
void glr_pack_dirty_add(i32 x1, i32 y1, i32 x2, i32 y2) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, GLR_VRAM_W - 1);
    y2 = std::min(y2, GLR_VRAM_H - 1);
    if (x2 < x1 || y2 < y1) return;
    GlRect &p = g_glr.pack_dirty;
    if (!p.valid) {
        p = {1, x1, y1, x2, y2};
        return;
    }
    p.x1 = std::min(p.x1, x1);
    p.y1 = std::min(p.y1, y1);
    p.x2 = std::max(p.x2, x2);
    p.y2 = std::max(p.y2, y2);
}

u64 gl_renderer_coh_total() { return g_glr.coh_seq; }

// Index is the running event number, not a slot. Only the last GLR_COH_RING events can be read:
// with a total of GLR_COH_RING + 5, number 5 is the oldest one returned and number 4 gives 0,
// since its slot has been written over.
int gl_renderer_coh_get(u64 index, GlCoherenceEvent *out) {
    if (!out || index >= g_glr.coh_seq || g_glr.coh_seq - index > GLR_COH_RING) return 0;
    *out = s_coh_ring[index % GLR_COH_RING];
    return 1;
}

// ---- programs -------------------------------------------------------------------------

static GLuint compile_shader(GLenum type, const std::string &src) {
    const GLuint sh = p_glCreateShader(type);
    const char *text = src.c_str();
    p_glShaderSource(sh, 1, &text, nullptr);
    p_glCompileShader(sh);
    GLint ok = 0;
    p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (ok) return sh;
    char log[1025] = {};
    p_glGetShaderInfoLog(sh, 1024, nullptr, log);
    std::printf("tolvane: GL shader compile failed: %s\n", log);
    p_glDeleteShader(sh);
    return 0;
}

// Returns 0 on a compile or link failure, with the log printed. The version line has to come first
// in GLSL source, so the defines go directly after it and ahead of the shader body.
GLuint glr_build_program(const char *vs, const char *fs, bool dual, const char *defines) {
    const std::string head = std::string("#version 330 core\n") + (defines ? defines : "");
    const GLuint v = compile_shader(GL_VERTEX_SHADER, head + vs);
    // The fragment shader is compiled only when the vertex shader succeeded, so on failure at most
    // the vertex shader is left to delete.
    const GLuint f = v ? compile_shader(GL_FRAGMENT_SHADER, head + fs) : 0;
    if (!v || !f) {
        if (v) p_glDeleteShader(v);
        return 0;
    }
    const GLuint prog = p_glCreateProgram();
    p_glAttachShader(prog, v);
    p_glAttachShader(prog, f);
    // Dual-source blending: both outputs go to colour buffer 0, as index 0 and index 1, so the
    // blend unit can use the second as a per-pixel factor. These bindings take effect only at link
    // time and must stay before glLinkProgram.
    if (dual) {
        p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    p_glLinkProgram(prog);
    // The linked program no longer needs its shader objects by name. GL keeps attached shaders
    // alive until the program itself goes, so deleting them here leaves no separate handles to
    // track.
    p_glDeleteShader(v);
    p_glDeleteShader(f);
    GLint ok = 0;
    p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok) return prog;
    char log[1025] = {};
    p_glGetProgramInfoLog(prog, 1024, nullptr, log);
    std::printf("tolvane: GL program link failed: %s\n", log);
    return 0;
}

// Looks up the locations for one of the two draw programs and sets the values that stay fixed for
// the pipeline's life. Texture units are a convention shared with the drawing code: 0 for u_vram,
// 1 for the records, 2 for u_clut.
static void draw_uniforms(GLuint prog, GlDrawUniforms *u) {
    u->rec = p_glGetUniformLocation(prog, "u_rec");
    u->rec_base = p_glGetUniformLocation(prog, "u_rec_base");
    u->half = p_glGetUniformLocation(prog, "u_half");
    u->origin = p_glGetUniformLocation(prog, "u_origin");
    u->scale = p_glGetUniformLocation(prog, "u_scale");
    u->dorigin = p_glGetUniformLocation(prog, "u_dorigin");
    u->maskset = p_glGetUniformLocation(prog, "u_maskset");
    u->vram = p_glGetUniformLocation(prog, "u_vram");
    u->clut = p_glGetUniformLocation(prog, "u_clut");
    u->semipass = p_glGetUniformLocation(prog, "u_semipass");
    u->filter = p_glGetUniformLocation(prog, "u_filter");
    u->twin = p_glGetUniformLocation(prog, "u_twin");
    p_glUseProgram(prog);
    p_glUniform1i(u->rec, 1);
    // A location is -1 when the linked program does not use that uniform, which can differ between
    // the TEXTURED 0 and TEXTURED 1 builds of the same source.
    if (u->vram >= 0) p_glUniform1i(u->vram, 0);
    if (u->clut >= 0) p_glUniform1i(u->clut, 2);
    p_glUniform1i(u->scale, g_glr.scale);
}

// Each build runs only if the one before it succeeded, and a skipped one yields 0. A non-zero
// stencil_prog therefore proves that the whole chain was built.
static bool build_programs() {
    GlRenderer &g = g_glr;
    g.geo_prog = glr_build_program(k_gl_draw_vs, k_gl_draw_fs, true, "#define TEXTURED 0\n");
    g.tex_prog = g.geo_prog ? glr_build_program(k_gl_draw_vs, k_gl_draw_fs, true, "#define TEXTURED 1\n") : 0;
    g.blit_prog = g.tex_prog ? glr_build_program(k_gl_rect_vs, k_gl_blit_fs, false, nullptr) : 0;
    g.pack_prog = g.blit_prog ? glr_build_program(k_gl_full_vs, k_gl_pack_fs, false, nullptr) : 0;
    g.stencil_prog = g.pack_prog ? glr_build_program(k_gl_full_vs, k_gl_stencil_fs, false, nullptr) : 0;
    return g.stencil_prog != 0;
}

// Sampler units and the scale are stored in the program objects, so setting them once is enough
// while the scale is unchanged. It must run after g.scale is fixed and the programs are linked.
static void lookup_uniforms() {
    GlRenderer &g = g_glr;
    draw_uniforms(g.geo_prog, &g.geo_u);
    draw_uniforms(g.tex_prog, &g.tex_u);
    g.blit_u_src = p_glGetUniformLocation(g.blit_prog, "u_src");
    g.blit_u_stp_pass = p_glGetUniformLocation(g.blit_prog, "u_stp_pass");
    g.blit_u_maskset = p_glGetUniformLocation(g.blit_prog, "u_maskset");
    g.blit_u_src_div = p_glGetUniformLocation(g.blit_prog, "u_src_div");
    g.blit_u_src_off = p_glGetUniformLocation(g.blit_prog, "u_src_off");
    g.blit_u_rect = p_glGetUniformLocation(g.blit_prog, "u_rect");
    g.blit_u_half = p_glGetUniformLocation(g.blit_prog, "u_half");
    p_glUseProgram(g.blit_prog);
    p_glUniform1i(g.blit_u_src, 0);
    g.pack_u_hr = p_glGetUniformLocation(g.pack_prog, "u_hr");
    g.pack_u_scale = p_glGetUniformLocation(g.pack_prog, "u_scale");
    p_glUseProgram(g.pack_prog);
    p_glUniform1i(g.pack_u_hr, 0);
    p_glUniform1i(g.pack_u_scale, g.scale);
    g.stencil_u_src = p_glGetUniformLocation(g.stencil_prog, "u_src");
    p_glUseProgram(g.stencil_prog);
    p_glUniform1i(g.stencil_u_src, 0);
    p_glUseProgram(0);
}

// ---- textures and framebuffers --------------------------------------------------------------

void glr_clear_bound_target() {
    // glClear obeys the scissor and the write masks, so they are opened first. The stencil mask
    // matters in particular, because glr_flush_uploads leaves it at 1. Framebuffer 0 is bound on
    // return, so a caller that goes on drawing must bind its target again.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Returns a texture with storage but undefined contents, unbound again. Nearest filtering is
// required here: integer textures are incomplete with linear filters, and the default minifying
// filter expects mipmaps that are never made.
GLuint glr_make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

GLuint glr_make_depth_stencil(int w, int h) {
    GLuint rb = 0;
    p_glGenRenderbuffers(1, &rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return rb;
}

// A framebuffer with the texture as colour and the renderbuffer (when given) as
// depth/stencil; 0 (and the message) when incomplete.
GLuint glr_make_fbo(GLuint tex, GLuint rb) {
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status == GL_FRAMEBUFFER_COMPLETE) return fbo;
    std::printf("tolvane: GL FBO incomplete (0x%X)\n", (unsigned)status);
    p_glDeleteFramebuffers(1, &fbo);
    return 0;
}

// Binds the card image and sets the viewport together, since packing leaves the viewport at 1x
// VRAM size. Drawing to hr_fbo without this could land in the wrong scale.
void glr_bind_hr() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, g_glr.hr_fbo);
    glViewport(0, 0, GLR_VRAM_W * g_glr.scale, GLR_VRAM_H * g_glr.scale);
}

// The card image and its scratch twin are made at the internal scale; the upload texture and the
// mirror stay at 1x. Framebuffers are made in a chain, so a non-zero scratch_fbo means the earlier
// ones are complete too. On false, the caller drops the context and with it whatever was made.
static bool make_images() {
    GlRenderer &g = g_glr;
    const int s = g.scale;
    g.hr_tex = glr_make_texture(GL_RGBA8, GLR_VRAM_W * s, GLR_VRAM_H * s, GL_RGBA, GL_UNSIGNED_BYTE);
    g.scratch_tex = glr_make_texture(GL_RGBA8, GLR_VRAM_W * s, GLR_VRAM_H * s, GL_RGBA, GL_UNSIGNED_BYTE);
    g.up_tex = glr_make_texture(GL_RGBA8, GLR_VRAM_W, GLR_VRAM_H, GL_RGBA, GL_UNSIGNED_BYTE);
    g.raw_tex = glr_make_texture(GL_R16UI, GLR_VRAM_W, GLR_VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    g.rec_tex = glr_make_texture(GL_RGBA32UI, GLR_REC_TEX_W, GLR_REC_TEX_H, GL_RGBA_INTEGER, GL_UNSIGNED_INT);
    g.clut_tex = glr_make_texture(GL_R16UI, 256, GLR_CLUT_ROWS, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const u32 zero = 0;
    glBindTexture(GL_TEXTURE_2D, g.up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    glBindTexture(GL_TEXTURE_2D, g.raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    g.hr_rb = glr_make_depth_stencil(GLR_VRAM_W * s, GLR_VRAM_H * s);
    g.hr_fbo = glr_make_fbo(g.hr_tex, g.hr_rb);
    g.raw_fbo = g.hr_fbo ? glr_make_fbo(g.raw_tex, 0) : 0;
    g.scratch_fbo = g.raw_fbo ? glr_make_fbo(g.scratch_tex, 0) : 0;
    // Some textures, such as up_tex and clut_tex, are not attached to a framebuffer, so a failed
    // allocation there shows up only as a GL error.
    return g.scratch_fbo != 0 && glGetError() == GL_NO_ERROR;
}

// Counts the non-zero handles plus the context, so 0 means that nothing is held. A new handle has
// to be added both here and in forget_objects, or the count stops matching.
int gl_renderer_live_objects() {
    const GlRenderer &g = g_glr;
    const GLuint handles[] = {g.hr_tex,      g.hr_rb,        g.hr_fbo,      g.raw_tex,     g.raw_fbo,    g.scratch_tex,
                              g.scratch_fbo, g.up_tex,       g.rec_tex,     g.clut_tex,    g.present_tex, g.empty_vao,
                              g.present_vao, g.present_prog, g.interp_prog, g.geo_prog,    g.tex_prog,    g.blit_prog,
                              g.pack_prog,   g.stencil_prog, g.note_tex};
    int n = 0;
    for (GLuint h : handles) n += h != 0;
    for (GLuint h : g.interp_tex) n += h != 0;
    for (int k = 0; k < GLR_WIDE_SLOTS; ++k) n += (g.wide_fbo[k] != 0) + (g.wide_tex[k] != 0) + (g.wide_rb[k] != 0);
    return n + (g.ctx != nullptr);
}

// Forgets every object handle (their context is gone or about to go).
static void forget_objects() {
    GlRenderer &g = g_glr;
    g.hr_tex = g.hr_rb = g.hr_fbo = g.raw_tex = g.raw_fbo = g.scratch_tex = g.scratch_fbo = 0;
    g.up_tex = g.rec_tex = g.clut_tex = g.present_tex = g.empty_vao = g.present_vao = 0;
    g.note_tex = 0;
    g.note_w = g.note_h = 0;
    g.present_prog = g.interp_prog = g.geo_prog = g.tex_prog = g.blit_prog = g.pack_prog = g.stencil_prog = 0;
    g.present_w = g.present_h = 0;
    g.interp_tex[0] = g.interp_tex[1] = g.interp_tex[2] = 0;
    for (int k = 0; k < GLR_WIDE_SLOTS; ++k) {
        g.wide_fbo[k] = g.wide_tex[k] = g.wide_rb[k] = 0;
        g.wide_base[k] = -1;
    }
    g_wide_cur = 0;
}

// ---- context ----------------------------------------------------------------------------

static void apply_swap_interval() {
    // A negative interval asks SDL for adaptive sync, which a driver may refuse. The fallback is
    // ordinary sync, and it is stored so that later calls start from the value really in use.
    if (SDL_GL_SetSwapInterval(g_glr.swap_interval) != 0 && g_glr.swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        g_glr.swap_interval = 1;
    }
}

// Without a context the value is only remembered; gl_renderer_init_context applies it once there
// is one.
void gl_renderer_set_swap_interval(int interval) {
    g_glr.swap_interval = interval;
    if (g_glr.ctx) apply_swap_interval();
}

// Common exit for a failure after the context exists. The handles are zeroed rather than deleted
// one by one because their context is destroyed. It returns 0 so that the caller can return its
// result directly.
static int pipeline_failed() {
    GlRenderer &g = g_glr;
    std::printf("tolvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    SDL_GL_MakeCurrent(g.win, nullptr);
    SDL_GL_DeleteContext(g.ctx);
    g.ctx = nullptr;
    g.raster_ok = 0;
    forget_objects();
    std::free(g.conv);
    g.conv = nullptr;
    return 0;
}

// The state a fresh pipeline starts from: nothing pending, the whole CPU copy
// queued for upload, every tile changed, no native-wide target.
static void reset_coherence() {
    GlRenderer &g = g_glr;
    g.pack_dirty = GlRect{};
    g.up_n = 0;
    g.gpu_dirty = 0;
    g.stencil_valid = 1;
    std::fill(std::begin(g.present_dirty), std::end(g.present_dirty), ~0ull);
}

// Returns 1 with the pipeline ready, or 0 with no context left. The order matters: context, entry
// points, scale, programs, images, uniforms, clear, and only then the ready flag.
int gl_renderer_init_context(SDL_Window *window) {
    GlRenderer &g = g_glr;
    // Shutting down first brings undisplayed card drawing back into the CPU copy, from which the
    // new pipeline is filled. It must come before g.win changes, because the shutdown makes the
    // old context current on the old window.
    if (g.ctx) gl_renderer_shutdown();
    g.win = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    g.ctx = SDL_GL_CreateContext(window);
    if (!g.ctx) {
        std::printf("tolvane: GL context creation failed (%s)\n", SDL_GetError());
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, g.ctx) != 0) {
        std::printf("tolvane: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DeleteContext(g.ctx);
        g.ctx = nullptr;
        return 0;
    }
    apply_swap_interval();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte *version = glGetString(GL_VERSION);
    std::printf("tolvane: OpenGL context created (%s)\n", version ? (const char *)version : "?");

    const char *missing = nullptr;
    if (gl_api_load(&missing) != 0) return pipeline_failed();
    if (!glr_present_init_objects()) return pipeline_failed();
    // The requested scale takes effect only here. Images, uniforms and viewport all use g.scale,
    // so it must not change while a pipeline lives.
    g.scale = g.req_scale;
    if (!build_programs()) return pipeline_failed();
    // Conversion buffer with one 32-bit pixel for each VRAM word, enough for the largest upload
    // rectangle, the whole of VRAM.
    g.conv = (u32 *)std::malloc((size_t)GLR_VRAM_W * GLR_VRAM_H * sizeof(u32));
    if (!g.conv || !make_images()) return pipeline_failed();
    lookup_uniforms();
    p_glGenVertexArrays(1, &g.empty_vao);

    glr_bind_hr();
    glr_clear_bound_target();
    if (glGetError() != GL_NO_ERROR) return pipeline_failed();

    reset_coherence();
    // The diagnostic switches are read once per pipeline.
    g.perf_diag = env_switch("PSX_RUNTIME_PERF_DIAG", 0);
    g.present_probe = env_switch_one("PSX_GL_PRESENT_PROBE");
    // The card image was just cleared, so the first upload flush has to carry the full CPU copy.
    // Queued after reset_coherence, which empties the list, and before raster_ok is set.
    glr_up_add(0, 0, GLR_VRAM_W - 1, GLR_VRAM_H - 1);
    glr_draw_reset();
    glr_present_reset();
    g.raster_ok = 1;
    std::printf("tolvane: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                g.scale);
    return 1;
}

int gl_renderer_ready() { return g_glr.raster_ok; }

// Does nothing unless the card holds drawing that the CPU copy lacks.
void gl_renderer_sync_cpu() {
    if (g_glr.raster_ok && g_glr.gpu_dirty) glr_ensure_cpu();
}

// The order keeps the picture: interpolation stops first, then the context is made current,
// because deleting fences and reading back both need it, and only after the readback is the
// context destroyed. Calling it again without a context is harmless to the CPU copy, as the
// readback is skipped.
void gl_renderer_shutdown() {
    GlRenderer &g = g_glr;
    glr_interp_stop();
    if (g.ctx) {
        SDL_GL_MakeCurrent(g.win, g.ctx);
        glr_interp_delete_fences();
        if (g.raster_ok && g.gpu_dirty) glr_ensure_cpu();
        SDL_GL_MakeCurrent(g.win, nullptr);
        SDL_GL_DeleteContext(g.ctx);
        g.ctx = nullptr;
    }
    forget_objects();
    std::free(g.conv);
    g.conv = nullptr;
    g.raster_ok = 0;
    g.scale = 1;  // the software renderer draws from now on, at 1x
    sw_clear_clut_cache();  // it reads the CLUT the card had cached again from VRAM
}

// ---- uploads ------------------------------------------------------------------------------

static u64 perf_now() { return SDL_GetPerformanceCounter(); }

static bool perf_diag_on() {
    // A value of -1 means the switch has not been read yet; it is looked up on first use and kept.
    if (g_glr.perf_diag < 0) g_glr.perf_diag = env_switch("PSX_RUNTIME_PERF_DIAG", 0);
    return g_glr.perf_diag != 0;
}

// Carries the queued rectangles to the card in two stages: the CPU words go into the 1x upload
// texture and straight into the mirror, then the blit program scales them from the upload texture
// into the card image. The words are taken as they are now, not as they were when queued.
void glr_flush_uploads() {
    GlRenderer &g = g_glr;
    if (g.up_n == 0) return;
    // The pending batch goes out before the mirror and the card image change, so that it does not
    // run against words written after it was queued.
    glr_flush_tex_batch();
    GlUploadRect rects[GLR_UPLOAD_SLOTS];
    const int n = g.up_n;
    // The loops work on a private copy and the list is emptied at once, so the shared list is
    // already free for new entries while the uploads run.
    std::copy(g.up_rects, g.up_rects + n, rects);
    g.up_n = 0;
    const bool diag = perf_diag_on();
    u64 t_conv = 0, t_up = 0, pixels = 0;

    for (int i = 0; i < n; ++i) {
        const GlUploadRect &r = rects[i];
        glr_coh_event(1, r.x1, r.y1, r.x2, r.y2);
        const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        const u64 t0 = diag ? perf_now() : 0;
        u32 *out = g.conv;
        for (int y = r.y1; y <= r.y2; ++y) {
            const u16 *row = g.vram + (size_t)y * GLR_VRAM_W;
            for (int x = r.x1; x <= r.x2; ++x) {
                // Each 5-bit channel is moved to the top of its byte and the mask bit fills alpha.
                // For example 0x801F has red 31 and the mask bit set: 31 << 3 is 0xF8, giving
                // 0xFF0000F8, which a little-endian machine stores as the bytes R, G, B, A.
                const u32 p = row[x];
                *out++ = (p & 31) << 3 | ((p >> 5) & 31) << 11 | ((p >> 10) & 31) << 19 | (p & 0x8000 ? 0xFF000000u : 0);
            }
        }
        const u64 t1 = diag ? perf_now() : 0;
        glBindTexture(GL_TEXTURE_2D, g.up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g.conv);
        // The mirror receives the console words unconverted, so an uploaded area needs no packing
        // afterwards.
        glBindTexture(GL_TEXTURE_2D, g.raw_tex);
        // The source is a window into full VRAM rows, so GL must step GLR_VRAM_W words per line,
        // not w.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLR_VRAM_W);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        g.vram + (size_t)r.y1 * GLR_VRAM_W + r.x1);
        // Back to tightly packed rows, which the converted pixels of the next rectangle use.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (diag) {
            t_conv += t1 - t0;
            t_up += perf_now() - t1;
        }
        pixels += (u64)w * (u64)h;
    }

    const u64 t2 = diag ? perf_now() : 0;
    const int s = g.scale;
    glr_bind_hr();
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(g.blit_prog);
    p_glBindVertexArray(g.empty_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.up_tex);
    p_glUniform1i(g.blit_u_maskset, 0);
    // The target is in card pixels and the source in VRAM pixels, so the shader is given the scale
    // as divisor. At scale 4, a rectangle with x 16 to 31 gets a scissor starting at 64 with width
    // 64, and u_rect runs from 64 to 128.
    p_glUniform1i(g.blit_u_src_div, s);
    p_glUniform2i(g.blit_u_src_off, 0, 0);
    p_glUniform4f(g.blit_u_half, (float)(GLR_VRAM_W * s / 2), (float)(GLR_VRAM_H * s / 2), 0.0f, 0.0f);
    glEnable(GL_STENCIL_TEST);
    // Only bit 0 of the stencil, the copy of the mask bit, may be written here; the other bits
    // keep their values.
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const GlUploadRect &r = rects[i];
        glScissor(r.x1 * s, r.y1 * s, (r.x2 - r.x1 + 1) * s, (r.y2 - r.y1 + 1) * s);
        p_glUniform4i(g.blit_u_rect, r.x1 * s, r.y1 * s, (r.x2 + 1) * s, (r.y2 + 1) * s);
        // The stencil reference is fixed for a whole draw, so the two mask values need two draws:
        // pass 1 writes 0 and pass 2 writes 1. The shader is told which pass is running.
        for (int pass = 1; pass <= 2; ++pass) {
            glStencilFunc(GL_ALWAYS, pass - 1, 1);
            p_glUniform1i(g.blit_u_stp_pass, pass);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Running totals: flushes, rectangles, pixels, then counter ticks spent on conversion, on
    // texture uploads and on the blit. The times cover issuing the calls on the CPU, not the
    // card's own work.
    if (diag) {
        u64 *d = g.rt_up_diag;
        d[0] += 1;
        d[1] += (u64)n;
        d[2] += pixels;
        d[3] += t_conv;
        d[4] += t_up;
        d[5] += perf_now() - t2;
    }
}

// Queues an inclusive rectangle of CPU words for upload. Only the far corner is clipped, so x1 and
// y1 must already be inside VRAM. The first entry that can absorb it wins; entries are not merged
// with each other later, and an overlap merely sends the same words twice.
void glr_up_add(i32 x1, i32 y1, i32 x2, i32 y2) {
    GlRenderer &g = g_glr;
    x2 = std::min(x2, GLR_VRAM_W - 1);
    y2 = std::min(y2, GLR_VRAM_H - 1);
    if (x2 < x1 || y2 < y1) return;
    for (int i = 0; i < g.up_n; ++i) {
        GlUploadRect &e = g.up_rects[i];
        if (x1 >= e.x1 && y1 >= e.y1 && x2 <= e.x2 && y2 <= e.y2) return;
        if (x1 <= e.x1 && y1 <= e.y1 && x2 >= e.x2 && y2 >= e.y2) {
            e = {x1, y1, x2, y2, 1};
            return;
        }
        // Joins only when the rows match and the columns touch or overlap, so the result is the
        // exact union: 0 to 15 with 16 to 31 becomes 0 to 31. A looser bounding box could include
        // words the CPU never wrote and put stale ones over the card's drawing.
        if (y1 == e.y1 && y2 == e.y2 && x1 <= e.x2 + 1 && e.x1 - 1 <= x2) {
            e.x1 = std::min(e.x1, x1);
            e.x2 = std::max(e.x2, x2);
            return;
        }
        // The same exact join for rectangles stacked vertically over equal columns.
        if (x1 == e.x1 && x2 == e.x2 && y1 <= e.y2 + 1 && e.y1 - 1 <= y2) {
            e.y1 = std::min(e.y1, y1);
            e.y2 = std::max(e.y2, y2);
            return;
        }
    }
    if (g.up_n == GLR_UPLOAD_SLOTS) {
        // With a live pipeline a full list is sent at once, which empties it, and the new
        // rectangle then takes the first slot.
        if (g.raster_ok) {
            glr_flush_uploads();
        } else {
            // Without a pipeline nothing can be sent, so the list collapses into one bounding box.
            // Covering extra words does no harm here, because the CPU copy is the one being drawn
            // to.
            GlUploadRect b = {x1, y1, x2, y2, 1};
            for (int i = 0; i < g.up_n; ++i) {
                const GlUploadRect &e = g.up_rects[i];
                b = {std::min(b.x1, e.x1), std::min(b.y1, e.y1), std::max(b.x2, e.x2), std::max(b.y2, e.y2), 1};
            }
            g.up_rects[0] = b;
            g.up_n = 1;
            return;
        }
    }
    g.up_rects[g.up_n++] = {x1, y1, x2, y2, 1};
}

// ---- packing and read-back -------------------------------------------------------------

void glr_pack_flush() {
    // Converts the dirty rectangle of the card image back to console words in the mirror. One
    // full-target triangle is drawn and the scissor limits it to the rectangle. The viewport stays
    // at 1x afterwards, which is why drawing to the card image starts with glr_bind_hr.
    GlRenderer &g = g_glr;
    if (!g.pack_dirty.valid) return;
    const GlRect r = g.pack_dirty;
    glr_coh_event(6, r.x1, r.y1, r.x2, r.y2);
    g.pack_dirty.valid = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, g.raw_fbo);
    glViewport(0, 0, GLR_VRAM_W, GLR_VRAM_H);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(g.pack_prog);
    p_glBindVertexArray(g.empty_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.hr_tex);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_SCISSOR_TEST);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

static void read_mirror(int x, int y, int w, int h, u16 *out) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // The default pack alignment of 4 would pad rows holding an odd number of 16-bit words: 3
    // words take 6 bytes but would be spaced 8 apart. The default is restored after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Refreshes the CPU copy in full. Pending work goes first: the readback replaces all of VRAM, so a
// CPU write still waiting in the upload list would otherwise be overwritten by the card's older
// word.
void glr_ensure_cpu() {
    GlRenderer &g = g_glr;
    glr_flush_tex_batch();
    if (g.raster_ok) {
        glr_flush_uploads();
        glr_pack_flush();
    }
    read_mirror(0, 0, GLR_VRAM_W, GLR_VRAM_H, g.vram);
    g.gpu_dirty = 0;
    glr_coh_event(7, 0, 0, GLR_VRAM_W - 1, GLR_VRAM_H - 1);
}

// Copies a rectangle of the card's picture to out and leaves the CPU copy and gpu_dirty untouched.
// It does not wrap: an empty rectangle or one reaching past VRAM returns 0.
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out) {
    if (!g_glr.raster_ok || !g_glr.ctx || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > GLR_VRAM_W ||
        y + h > GLR_VRAM_H)
        return 0;
    glr_flush_uploads();
    // Added even if nothing was drawn there, so the words are packed afresh from the card image
    // instead of being whatever the mirror held.
    glr_pack_dirty_add(x, y, x + w - 1, y + h - 1);
    glr_flush_tex_batch();
    glr_pack_flush();
    glr_coh_event(10, x, y, x + w - 1, y + h - 1);
    read_mirror(x, y, w, h, out);
    return 1;
}

// Compares the CPU copy with a fresh full pack of the card image and changes neither of them.
// Returns 0 when it cannot run, otherwise 1 plus the number of samples filled, so 1 alone means no
// mismatch.
int gl_renderer_vram_diff(u32 *count, i32 box[4], i32 positions[8][2], u32 values[8]) {
    GlRenderer &g = g_glr;
    if (!g.raster_ok || !g.ctx) return 0;
    u16 *card = (u16 *)std::malloc((size_t)GLR_VRAM_W * GLR_VRAM_H * sizeof(u16));
    if (!card) return 0;
    glr_flush_uploads();
    glr_flush_tex_batch();
    glr_pack_dirty_add(0, 0, GLR_VRAM_W - 1, GLR_VRAM_H - 1);
    glr_pack_flush();
    glr_coh_event(11, 0, 0, GLR_VRAM_W - 1, GLR_VRAM_H - 1);
    read_mirror(0, 0, GLR_VRAM_W, GLR_VRAM_H, card);
    u32 n = 0;
    int samples = 0;
    // Starts inverted so that the first mismatch sets all four sides. With no mismatch the caller
    // receives this empty box, recognisable by its -1 far corner.
    i32 b[4] = {GLR_VRAM_W, GLR_VRAM_H, -1, -1};
    for (int y = 0; y < GLR_VRAM_H; ++y) {
        for (int x = 0; x < GLR_VRAM_W; ++x) {
            const u16 cpu = g.vram[(size_t)y * GLR_VRAM_W + x], gpu = card[(size_t)y * GLR_VRAM_W + x];
            if (cpu == gpu) continue;
            // Takes mismatches number 0, 977, 1954 and so on, at most 8, so the samples spread
            // over a large difference instead of clustering at its start. Each value holds the CPU
            // word in the high half and the card's word in the low half.
            if (n % 977 == 0 && samples < 8) {
                if (positions) positions[samples][0] = x, positions[samples][1] = y;
                if (values) values[samples] = (u32)cpu << 16 | gpu;
                ++samples;
            }
            ++n;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    }
    std::free(card);
    if (count) *count = n;
    if (box) std::copy(b, b + 4, box);
    return 1 + samples;
}

void gl_renderer_diag(int *gpu_dirty, GlUploadDiag *uploads, GlPackDiag *pack) {
    const GlRenderer &g = g_glr;
    if (gpu_dirty) *gpu_dirty = g.gpu_dirty;
    if (uploads) {
        *uploads = GlUploadDiag{};
        for (int i = 0; i < g.up_n; ++i) {
            const GlUploadRect &e = g.up_rects[i];
            // The first entry seeds the box; starting from the zeroed struct would pull its near
            // corner to 0, 0. The count is filled in after the loop.
            if (i == 0) *uploads = {0, e.x1, e.y1, e.x2, e.y2};
            uploads->x1 = std::min(uploads->x1, e.x1);
            uploads->y1 = std::min(uploads->y1, e.y1);
            uploads->x2 = std::max(uploads->x2, e.x2);
            uploads->y2 = std::max(uploads->y2, e.y2);
        }
        uploads->count = g.up_n;
    }
    if (pack) *pack = {g.pack_dirty.valid, g.pack_dirty.x1, g.pack_dirty.y1, g.pack_dirty.x2, g.pack_dirty.y2};
}

// The totals stay at their old values while the performance switch is off, because
// glr_flush_uploads adds to them only when it is on.
void gl_renderer_runtime_diag(GlRuntimeDiag *out) {
    if (!out) return;
    const u64 *d = g_glr.rt_up_diag;
    *out = {d[0], d[1], d[2], d[3], d[4], d[5]};
}

// ---- state operations of the table --------------------------------------------------------

// The drawing state a fresh software renderer starts with, mirrored.
static void reset_drawing_state() {
    GlRenderer &g = g_glr;
    g.semi_en = g.semi_mode = 0;
    g.tw_mask_x = g.tw_mask_y = g.tw_off_x = g.tw_off_y = 0;
    // 128 is the neutral modulation factor on the PlayStation GPU: a texel multiplied by it keeps
    // its brightness.
    g.mod_r = g.mod_g = g.mod_b = 128;
    g.mod_raw = 0;
    g.dither = 0;
    g.area_x1 = g.area_y1 = 0;
    g.area_x2 = GLR_VRAM_W - 1;
    g.area_y2 = GLR_VRAM_H - 1;
    g.mask_set = g.mask_check = 0;
    g.clut = RasterClutCache{0, 0, 0};
}

static void glb_init(u16 *vram) {
    // A pipeline that drew keeps its drawing: the CPU copy is brought up to date
    // before the software renderer starts over on it.
    if (g_glr.raster_ok && g_glr.gpu_dirty) glr_ensure_cpu();
    glr_flush_tex_batch();
    // Replaced only after the readback, which writes through the old pointer.
    g_glr.vram = vram;
    reset_drawing_state();
    sw_renderer_init(vram);
}

// Stores the request, limited to 1 up to GLR_MAX_SCALE, for the next context initialisation.
// glb_scale keeps reporting the scale in effect until then, and the software renderer stays at 1x.
static void glb_set_scale(int scale) {
    g_glr.req_scale = scale <= 0 ? 1 : scale > GLR_MAX_SCALE ? GLR_MAX_SCALE : scale;
    sw_renderer_set_scale(1);
}

static int glb_scale() { return g_glr.scale; }

static int glb_set_texture_filter(int on) {
    g_glr.tex_filter = on != 0;
    return sw_set_texture_filter(on);
}

static int glb_texture_filter() { return g_glr.tex_filter; }

static void glb_set_semi_transparency(int enabled, int mode) {
    g_glr.semi_en = enabled;
    g_glr.semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

// Unpacks four 5-bit fields, lowest first: mask x, mask y, offset x, offset y. The word 0x8421
// puts 1 in each. Higher bits are ignored.
static void glb_set_texture_window(u32 word) {
    g_glr.tw_mask_x = (i32)(word & 31);
    g_glr.tw_mask_y = (i32)((word >> 5) & 31);
    g_glr.tw_off_x = (i32)((word >> 10) & 31);
    g_glr.tw_off_y = (i32)((word >> 15) & 31);
    sw_set_texture_window(word);
}

static void glb_set_color_modulation(int r, int g, int b, int raw) {
    g_glr.mod_r = r & 255;
    g_glr.mod_g = g & 255;
    g_glr.mod_b = b & 255;
    g_glr.mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

static void glb_set_dither(int on) {
    g_glr.dither = on != 0;
    sw_set_dither(on);
}

static void glb_clear_clut_cache() {
    g_glr.clut = RasterClutCache{0, 0, 0};
    sw_clear_clut_cache();
}

static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // Primitives already batched belong to the old drawing area, so they are drawn before it
    // changes.
    glr_flush_tex_batch();
    g_glr.area_x1 = x1;
    g_glr.area_y1 = y1;
    g_glr.area_x2 = x2;
    g_glr.area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

static void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }

static void glb_set_draw_offset(int x, int y) {
    // Flushed for the same reason as in glb_set_draw_area. The offset itself is kept only by the
    // software renderer.
    glr_flush_tex_batch();
    sw_set_draw_offset(x, y);
}

// Writes the CPU copy first, then queues that one word. No readback is needed even when the card
// is ahead, because only the written word is uploaded and glr_ensure_cpu sends it before
// refreshing the rest.
static void glb_vram_write(int x, int y, u16 value) {
    sw_vram_write(x, y, value);
    glr_up_add(x & (GLR_VRAM_W - 1), y & (GLR_VRAM_H - 1), x & (GLR_VRAM_W - 1), y & (GLR_VRAM_H - 1));
}

// Called before each operation that lets the software renderer read the CPU copy. The readback
// covers the whole of VRAM, but further reads cost nothing until the card draws again.
static void sync_for_read() {
    if (g_glr.raster_ok && g_glr.gpu_dirty) glr_ensure_cpu();
}

static u16 glb_vram_read(int x, int y) {
    sync_for_read();
    return sw_vram_read(x, y);
}

static void glb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    sync_for_read();
    sw_vram_transfer_out(x, y, w, h, out);
}

static int glb_render_display(u32 *out, int pitch, int x, int y, int w, int h) {
    sync_for_read();
    return sw_render_display(out, pitch, x, y, w, h);
}

static int glb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h) {
    sync_for_read();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

static void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (w > 0 && h > 0) {
        // A transfer wraps at the VRAM edges, so it is queued as up to four rectangles. Starting
        // 24 columns before the right edge with width 64, xe is GLR_VRAM_W + 40: the first piece
        // is clipped at the edge and the second covers columns 0 to 39. Sizes beyond VRAM are cut
        // to one full turn.
        const i32 x0 = x & (GLR_VRAM_W - 1), y0 = y & (GLR_VRAM_H - 1);
        const i32 xe = x0 + std::min(w, GLR_VRAM_W), ye = y0 + std::min(h, GLR_VRAM_H);
        glr_up_add(x0, y0, xe - 1, ye - 1);
        if (xe > GLR_VRAM_W) glr_up_add(0, y0, xe - GLR_VRAM_W - 1, ye - 1);
        if (ye > GLR_VRAM_H) glr_up_add(x0, 0, xe - 1, ye - GLR_VRAM_H - 1);
        if (xe > GLR_VRAM_W && ye > GLR_VRAM_H) glr_up_add(0, 0, xe - GLR_VRAM_W - 1, ye - GLR_VRAM_H - 1);
    }
    // Logged with the caller's unwrapped coordinates. Kind 9 marks no tiles; that happens when the
    // flush records the upload itself.
    glr_coh_event(9, x, y, x + w - 1, y + h - 1);
}

// ---- the table ---------------------------------------------------------------------------

static const RenderBackendOps GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_dither,
    glb_clear_clut_cache,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

// Only hands out the constant table and touches no GL state, so it can be called before a context
// exists. The table is filled by position, so its order must follow the fields of
// RenderBackendOps.
const RenderBackendOps *gl_backend_get() { return &GL_BACKEND; }

// Module start: the state before any initialisation.
static struct GlStartState {
    // Runs during static initialisation. It has to stay below g_glr, since objects in one source
    // file are constructed in the order they are defined. The -1 in perf_diag marks a switch that
    // has not been read yet.
    GlStartState() {
        g_glr.req_scale = g_glr.scale = 1;
        g_glr.swap_interval = 1;
        g_glr.perf_diag = -1;
        g_glr.present_probe = -1;
        g_glr.aspect_num = 4;
        g_glr.aspect_den = 3;
        g_glr.last_present_path = -1;
        g_glr.wide_fast = 1;
        g_glr.stencil_valid = 1;
        g_glr.tb_semi = -2;
        for (int k = 0; k < GLR_WIDE_SLOTS; ++k) g_glr.wide_base[k] = -1;
        reset_drawing_state();
    }
} s_start;
