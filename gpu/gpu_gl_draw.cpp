// OpenGL backend, drawing: how each drawing operation becomes card work once
// the pipeline is ready. Textured primitives are collected into batches of
// primitive records and drawn by the textured program, untextured ones at once
// by the untextured program; fills clear the high-resolution image through the
// scissor; copies go through a snapshot of their source. The console's four
// semi-transparency modes are blending states (dual-source blending lets one
// batch mix opaque texels and modes 0, 1 and 3); the mask bit lives in alpha
// and in bit 0 of the stencil. While a native-wide target is selected every
// primitive is drawn a second time into it.
//
// Records carry the console's arithmetic (gpu_raster_rules.h): the programs
// decide coverage, texture coordinates, colours and dithering per pixel with
// it, so the card leaves the words the software renderer leaves. Colours reach
// the image as c * 8 of a 5-bit channel c; the blend states keep every result
// within its 5-bit step (a mode-0 half rounds down, a quarter is taken in the
// program), so blending gives the console's sums however often it is repeated.
//
// Emulation thread only, main context current. While the pipeline is not
// ready every operation here is the software renderer's (the native-wide ones
// do nothing). Every operation leaves the default framebuffer bound, no
// program, and scissor, blending and stencil testing off.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_gl_internal.h"
#include "gpu/gpu_raster_rules.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/widescreen.h"

i32 g_ws_bd_stretch_on = 1;
i32 g_ws_bd_stretch_pct = 0;
i32 g_ws_bd_phase_mode = 1;
i32 g_ws_bd_phase_thresh = 24;
i32 g_wide_w = 0;
i32 g_wide_off = 0;
u32 g_wide_cur = 0;
i32 g_wide_cur_base = 0;

static GlRecord s_batch[GLR_BATCH_RECORDS];
static GlRecord s_batch_wide[GLR_BATCH_RECORDS];  // the batch as stretched into the native-wide target

// ---- primitives in VRAM coordinates ----------------------------------------------------

enum ColourMode : int {
    COLOUR_FLAT = 0,    // untextured: one 15-bit colour; textured: the texel as it is
    COLOUR_PLANES = 1,  // per-vertex 24-bit colours (shaded, or the modulation colour three times)
};

// One primitive as the operation table hands it over (drawing offset applied).
struct Prim {
    u32 kind;          // GLR_KIND_*
    i32 x[3], y[3];    // triangle vertices; rectangle x, y, w, h in x[0], y[0], x[1], y[1]; line ends
    bool textured;
    i32 u[3], v[3];    // triangle texture coordinates
    i32 ru0, ru1, rv0, rv1;  // rectangle axes: 1:1 (u, direction) or stretched (first, last)
    bool rect_scaled;
    u16 page, clut_x, clut_y;
    i32 clut_row;      // row of the CLUT texture the draw reads (indexed textures)
    int colour_mode;
    u32 col[3];        // 24-bit colours
    u16 flat;          // 15-bit colour
    bool dither;
    int semi_code;     // 0 none, mode + 1
    i32 lim[4];        // filter clamp rectangle
};

// The horizontal mapping of a draw into its surface: VRAM x to record-space x is
// scale * (round(xf(x)) + shift), where xf stretches backdrops.
struct XMap {
    i32 shift;
    bool stretch;
    bool edge;  // only the parts outside the centre stretch
    float factor, centre, half;
};

static float xmap_apply(const XMap &m, float x) {
    if (!m.stretch) return x;
    if (m.edge) {
        const float h = m.half / m.factor, l = m.centre - h, r = m.centre + h;
        if (x < l) return l + (x - l) * m.factor;
        if (x > r) return r + (x - r) * m.factor;
        return x;
    }
    return (x - m.centre) * m.factor + m.centre;
}

static i32 xmap_x(const XMap &m, i32 x) {
    const i32 s = g_glr.scale;
    if (!m.stretch) return s * (x + m.shift);
    const float v = xmap_apply(m, (float)x);
    return s * ((i32)(v < 0.0f ? v - 0.5f : v + 0.5f) + m.shift);
}

static void put_plane(GlRecord &r, int at, const RasterPlane &p) {
    r.w[at] = (u32)p.base;
    r.w[at + 1] = (u32)p.dx;
    r.w[at + 2] = (u32)p.dy;
}

static void put_colour_planes(GlRecord &r, const Prim &p, const i32 *x, const i32 *y, i64 area, bool console) {
    for (int k = 0; k < 3; ++k) {
        const int sh = 8 * k;
        put_plane(r, GLR_PLANE_R + 3 * k,
                  raster_plane(x, y, (i32)((p.col[0] >> sh) & 255), (i32)((p.col[1] >> sh) & 255),
                               (i32)((p.col[2] >> sh) & 255), area, console));
    }
}

static void put_split(GlRecord &r, int at, i64 v) {
    r.w[at] = (u32)(u64)v;
    r.w[at + 1] = (u32)((u64)v >> 32);
}

// The record of a primitive mapped by m.
static void build_record(const Prim &p, const XMap &m, GlRecord &r) {
    std::memset(&r, 0, sizeof r);
    const i32 s = g_glr.scale;
    u32 flags = p.kind | (u32)p.semi_code << 8;
    if (p.textured) {
        flags |= GLR_TEXTURED;
        const u32 depth = (p.page >> 7) & 3u;
        flags |= (depth == 3 ? 2u : depth) << 3;
        r.w[GLR_PAGE] = glr_pair((p.page & 15) * 64, ((p.page >> 4) & 1) * 256);
        r.w[GLR_CLUT] = (u32)p.clut_row;
        r.w[GLR_LIMITS] = (u32)(p.lim[0] & 255) | (u32)(p.lim[1] & 255) << 8 | (u32)(p.lim[2] & 255) << 16 |
                          (u32)(p.lim[3] & 255) << 24;
    }
    if (p.colour_mode == COLOUR_PLANES) flags |= GLR_PLANES;
    else if (!p.textured) flags |= (u32)(p.flat & 0x7FFF) << 16;
    if (p.dither) flags |= GLR_DITHER;
    r.w[GLR_FLAGS] = flags;

    if (p.kind == GLR_KIND_TRIANGLE) {
        i32 x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = xmap_x(m, p.x[k]);
            y[k] = s * p.y[k];
        }
        int i0, i1, i2;
        raster_sort3(y, &i0, &i1, &i2);
        r.w[GLR_BOX_LO] = glr_pair(std::min({x[0], x[1], x[2]}), y[i0]);
        r.w[GLR_BOX_HI] = glr_pair(std::max({x[0], x[1], x[2]}), y[i2] - 1);
        r.w[GLR_ORIGIN] = glr_pair(x[0], y[0]);
        r.w[GLR_YBOT] = (u32)y[i2];
        r.w[GLR_GEO] = (u32)x[i0];
        r.w[GLR_GEO + 1] = (u32)x[i1];
        r.w[GLR_GEO + 2] = glr_pair(y[i0], y[i1]);
        put_split(r, GLR_GEO + 3, raster_edge(x, y, i0, i2).slope);
        put_split(r, GLR_GEO + 5, raster_edge(x, y, i0, i1).slope);
        put_split(r, GLR_GEO + 7, raster_edge(x, y, i1, i2).slope);
        const i64 area = raster_tri_area(x, y);
        const bool console = s <= 1;
        if (p.textured) {
            put_plane(r, GLR_PLANE_U, raster_plane(x, y, p.u[0], p.u[1], p.u[2], area, console));
            put_plane(r, GLR_PLANE_V, raster_plane(x, y, p.v[0], p.v[1], p.v[2], area, console));
        }
        if (p.colour_mode == COLOUR_PLANES) put_colour_planes(r, p, x, y, area, console);
    } else if (p.kind == GLR_KIND_RECT) {
        const i32 left = xmap_x(m, p.x[0]), right = xmap_x(m, p.x[0] + p.x[1]);
        const i32 top = s * p.y[0], w = right - left, h = s * p.y[1];
        r.w[GLR_BOX_LO] = glr_pair(left, top);
        r.w[GLR_BOX_HI] = glr_pair(right - 1, top + h - 1);
        r.w[GLR_GEO] = glr_pair(left, top);
        r.w[GLR_GEO + 1] = glr_pair(w, h);
        if (p.textured) {
            // A 1:1 rectangle counts one texel per native pixel (blocks of the
            // scale); stretched into a wider surface it becomes a stretched one.
            const bool scaled = p.rect_scaled || (m.stretch && w != s * p.x[1]);
            if (scaled) {
                const i32 ue = p.rect_scaled ? p.ru1 : p.ru0 + p.ru1 * p.x[1];
                const i32 ve = p.rect_scaled ? p.rv1 : p.rv0 + p.rv1 * p.y[1];
                r.w[GLR_GEO + 2] = glr_pair(p.ru0, ue);
                r.w[GLR_GEO + 3] = (u32)w | 1u << 16;
                r.w[GLR_GEO + 4] = glr_pair(p.rv0, ve);
                r.w[GLR_GEO + 5] = (u32)h | 1u << 16;
            } else {
                r.w[GLR_GEO + 2] = glr_pair(p.ru0, p.ru1);
                r.w[GLR_GEO + 3] = (u32)s;
                r.w[GLR_GEO + 4] = glr_pair(p.rv0, p.rv1);
                r.w[GLR_GEO + 5] = (u32)s;
            }
        }
        if (p.colour_mode == COLOUR_PLANES)
            for (int k = 0; k < 3; ++k) put_plane(r, GLR_PLANE_R + 3 * k, raster_plane_const((i32)((p.col[0] >> (8 * k)) & 255)));
    } else {
        // Lines keep native coordinates: the program finds the native pixel of a
        // fragment itself.
        const i32 x0 = p.x[0], y0 = p.y[0], x1 = p.x[1], y1 = p.y[1];
        const i64 dx = (i64)x1 - x0, dy = (i64)y1 - y0;
        const i64 adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy, k = std::max(adx, ady);
        const bool ymaj = ady > adx;
        r.w[GLR_GEO] = glr_pair(x0, y0);
        r.w[GLR_GEO + 1] = glr_pair(x1, y1);
        r.w[GLR_GEO + 2] = (u32)k | (ymaj ? 1u << 16 : 0) | (dy < 0 ? 1u << 17 : 0);
        put_split(r, GLR_GEO + 3, ymaj ? raster_line_step(dx, k) : raster_line_step(dy, k));
        r.w[GLR_GEO + 5] = (u32)(u64)(ymaj ? raster_line_start_x(x0) : raster_line_start_y(y0, dy));
        r.w[GLR_GEO + 6] = p.col[0] & 0xFFFFFF;
        r.w[GLR_GEO + 7] = p.col[1] & 0xFFFFFF;
        r.w[GLR_GEO + 8] = (u32)std::max<i64>(k, 1);
    }
}

// The primitive's VRAM bounding box (inclusive).
struct Box {
    i32 x1, y1, x2, y2;
};

static Box prim_box(const Prim &p) {
    if (p.kind == GLR_KIND_RECT) return {p.x[0], p.y[0], p.x[0] + p.x[1] - 1, p.y[0] + p.y[1] - 1};
    const int n = p.kind == GLR_KIND_LINE ? 2 : 3;
    Box b = {p.x[0], p.y[0], p.x[0], p.y[0]};
    for (int k = 1; k < n; ++k) {
        b.x1 = std::min(b.x1, p.x[k]);
        b.y1 = std::min(b.y1, p.y[k]);
        b.x2 = std::max(b.x2, p.x[k]);
        b.y2 = std::max(b.y2, p.y[k]);
    }
    return b;
}

// Bookkeeping of a primitive drawn on the card.
static void mark_prim_dirty(const Prim &p) {
    GlRenderer &g = g_glr;
    const u64 n = p.kind == GLR_KIND_RECT ? 2 : 1;
    g.scene_prims += n;
    g.bdg_prims += n;
    Box b = prim_box(p);
    b.x1 = std::max(b.x1, g.area_x1);
    b.y1 = std::max(b.y1, g.area_y1);
    b.x2 = std::min(b.x2, g.area_x2);
    b.y2 = std::min(b.y2, g.area_y2);
    glr_pack_dirty_add(b.x1, b.y1, b.x2, b.y2);
    g.gpu_dirty = 1;
    glr_coh_event(5, b.x1, b.y1, b.x2, b.y2);
}

// ---- record texture and drawing state ---------------------------------------------------------

static void upload_records(int slot, const GlRecord *recs, int n) {
    glBindTexture(GL_TEXTURE_2D, g_glr.rec_tex);
    const u32 *src = recs[0].w;
    int t = slot * GLR_RECORD_TEXELS, left = n * GLR_RECORD_TEXELS;
    while (left > 0) {
        const int x = t % GLR_REC_TEX_W, y = t / GLR_REC_TEX_W;
        int w, h;
        if (x == 0 && left >= GLR_REC_TEX_W) {
            w = GLR_REC_TEX_W;
            h = left / GLR_REC_TEX_W;
        } else {
            w = std::min(left, GLR_REC_TEX_W - x);
            h = 1;
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA_INTEGER, GL_UNSIGNED_INT, src);
        src += (size_t)w * h * 4;
        t += w * h;
        left -= w * h;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Where a draw goes: the framebuffer and its size in pixels, the framebuffer pixel
// of record-space (0, 0), the dither pattern's origin, and the scissor.
struct Surface {
    GLuint fbo;
    i32 w, h;
    i32 origin_x;
    i32 dorigin;
    i32 sc_x, sc_y, sc_w, sc_h;
};

static Surface hr_surface() {
    const GlRenderer &g = g_glr;
    const i32 s = g.scale;
    const i32 x1 = std::max(g.area_x1, 0), y1 = std::max(g.area_y1, 0);
    return {g.hr_fbo, GLR_VRAM_W * s, GLR_VRAM_H * s, 0, 0, x1 * s, y1 * s,
            s * std::max(std::min(g.area_x2, GLR_VRAM_W - 1) - x1 + 1, 0),
            s * std::max(std::min(g.area_y2, GLR_VRAM_H - 1) - y1 + 1, 0)};
}

static void bind_surface(const Surface &t) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, t.w, t.h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(t.sc_x, t.sc_y, t.sc_w, t.sc_h);
}

static void use_draw_program(bool textured, const Surface &t, int rec_base, int maskset) {
    const GlRenderer &g = g_glr;
    const GlDrawUniforms &u = textured ? g.tex_u : g.geo_u;
    p_glUseProgram(textured ? g.tex_prog : g.geo_prog);
    p_glBindVertexArray(g.empty_vao);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, textured ? g.clut_tex : 0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, g.rec_tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textured ? g.raw_tex : 0);
    p_glUniform1i(u.rec_base, rec_base);
    p_glUniform4f(u.half, (float)t.w * 0.5f, (float)t.h * 0.5f, 0.0f, 0.0f);
    p_glUniform2i(u.origin, t.origin_x, 0);
    p_glUniform1i(u.dorigin, t.dorigin);
    p_glUniform1i(u.maskset, maskset);
}

static void end_draw() {
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Blending of one of the console's modes: B - F for mode 2; otherwise B times the
// second output's alpha plus F (the program halves or quarters F itself).
static void blend_mode(int mode) {
    glEnable(GL_BLEND);
    if (mode == 2) {
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    } else {
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    }
}

// The two mask stencil configurations. Opaque: with checking, only where the
// bit is clear, setting it when the mask is forced; without, the bit becomes
// the forced mask. STP (texels with bit 15): with checking, only where clear,
// setting it; without, set.
static void stencil_opaque(int maskset) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (g_glr.mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, maskset ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, maskset ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

static void stencil_stp() {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (g_glr.mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

static void draw_records(int count) { glDrawArrays(GL_TRIANGLES, 0, 6 * count); }

// The passes of a textured batch of the given key.
static void textured_passes(int key, int count, int maskset) {
    GlRenderer &g = g_glr;
    const GlDrawUniforms &u = g.tex_u;
    if (key == -1) {
        glDisable(GL_BLEND);
        stencil_opaque(maskset);
        p_glUniform1i(u.semipass, 0);
        draw_records(count);
        if (g.mask_check) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            stencil_stp();
            p_glUniform1i(u.semipass, 2);
            draw_records(count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!maskset) {
            g.stencil_valid = 0;
        }
    } else if (key != 4 || g.mask_check) {
        glDisable(GL_BLEND);
        stencil_opaque(maskset);
        p_glUniform1i(u.semipass, 1);
        draw_records(count);
        blend_mode(key == 2 ? 2 : 0);
        stencil_stp();
        p_glUniform1i(u.semipass, 2);
        draw_records(count);
    } else {
        blend_mode(0);
        if (maskset) stencil_stp();
        else glDisable(GL_STENCIL_TEST);
        p_glUniform1i(u.semipass, 0);
        draw_records(count);
        if (!maskset) g.stencil_valid = 0;
    }
}

// ---- native-wide targets -------------------------------------------------------------------

void glr_wide_free_all() {
    GlRenderer &g = g_glr;
    for (int k = 0; k < GLR_WIDE_SLOTS; ++k) {
        if (g.wide_fbo[k]) p_glDeleteFramebuffers(1, &g.wide_fbo[k]);
        if (g.wide_tex[k]) glDeleteTextures(1, &g.wide_tex[k]);
        if (g.wide_rb[k]) p_glDeleteRenderbuffers(1, &g.wide_rb[k]);
        g.wide_fbo[k] = g.wide_tex[k] = g.wide_rb[k] = 0;
        g.wide_base[k] = -1;
    }
    g_wide_cur = 0;
}

GLuint glr_wide_fbo_for(i32 base, bool create, int *slot) {
    GlRenderer &g = g_glr;
    if (g_wide_w <= 0) return 0;
    for (int k = 0; k < GLR_WIDE_SLOTS; ++k) {
        if (g.wide_fbo[k] && g.wide_base[k] == base) {
            if (slot) *slot = k;
            return g.wide_fbo[k];
        }
    }
    if (!create) return 0;
    for (int k = 0; k < GLR_WIDE_SLOTS; ++k) {
        if (g.wide_fbo[k]) continue;
        const int w = g.scale * g_wide_w, h = g.scale * GLR_VRAM_H;
        GLuint tex = glr_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        GLuint rb = glr_make_depth_stencil(w, h);
        const GLuint fbo = glr_make_fbo(tex, rb);
        if (!fbo) {
            glDeleteTextures(1, &tex);
            p_glDeleteRenderbuffers(1, &rb);
            return 0;
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glr_clear_bound_target();
        g.wide_fbo[k] = fbo;
        g.wide_tex[k] = tex;
        g.wide_rb[k] = rb;
        g.wide_base[k] = base;
        if (slot) *slot = k;
        return fbo;
    }
    return 0;
}

static i32 centre_width() { return g_wide_w - 2 * g_wide_off; }

void glr_wide_blit_center(GLuint fbo, i32 base) {
    const i32 s = g_glr.scale, cw = centre_width();
    if (!g_glr.wide_fast || cw <= 0 || !fbo) return;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(base * s, 0, (base + cw) * s, GLR_VRAM_H * s, g_wide_off * s, 0, (g_wide_off + cw) * s,
                        GLR_VRAM_H * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The backdrop gate of a primitive spanning VRAM x x1..x2 (Algorithm of the
// batch key): 0 none, 1 or 2 a backdrop to stretch.
static int backdrop_gate(i32 x1, i32 x2) {
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
    const i32 cw = centre_width(), base = g_wide_cur_base, t = g_ws_bd_phase_thresh;
    if (cw <= 0 || psx_ws_prim_is_tagged()) return 0;
    return x1 >= base - t && x2 <= base + cw + t ? 1 : 0;
}

// The horizontal mapping into the selected target for a draw with gate.
static XMap wide_xmap(int gate, bool count) {
    XMap m = {g_wide_off - g_wide_cur_base, false, false, 1.0f, 0.0f, 0.0f};
    const i32 cw = centre_width();
    if (gate == 0 || !g_ws_bd_stretch_on || cw <= 0) return m;
    const float sc = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_wide_w / (float)cw;
    m.centre = (float)g_wide_cur_base + (float)cw / 2.0f;
    m.half = (float)g_wide_w / 2.0f;
    if (gate == 2) {
        m.edge = true;
        m.factor = g_ws_tex_edge_pct > 0 ? (float)g_ws_tex_edge_pct / 100.0f : sc;
        m.stretch = true;
    } else {
        m.factor = sc;
        m.stretch = sc != 1.0f;
    }
    if (count && (gate == 2 || sc != 1.0f)) g_glr.bdg_applied += 1;
    return m;
}

static Surface wide_surface(const XMap &m) {
    const GlRenderer &g = g_glr;
    const i32 s = g.scale, w = s * g_wide_w, h = s * GLR_VRAM_H;
    const i32 y1 = std::max(g.area_y1, 0) * s, y2 = g.area_y2 >= GLR_VRAM_H ? h : (g.area_y2 + 1) * s;
    const GLuint fbo = g.ws_ablate == 3 ? g.hr_fbo : (GLuint)g_wide_cur;
    // Stretched records are made in the target's own coordinates; the others
    // are the high-resolution image's, moved by the margin less the base.
    const i32 origin = m.stretch ? 0 : s * m.shift, dorigin = m.stretch ? s * m.shift : 0;
    return {fbo, w, h, origin, dorigin, 0, y1, w, std::max(y2 - y1, 0)};
}

// ---- the textured batch -----------------------------------------------------------------------

void glr_flush_tex_batch() {
    GlRenderer &g = g_glr;
    if (g.tb_n == 0) return;
    const int n = g.tb_n;
    g.tb_n = 0;
    g.batch_total += 1;
    upload_records(0, s_batch, n);
    const Surface hr = hr_surface();
    bind_surface(hr);
    use_draw_program(true, hr, 0, g.tb_mask);
    p_glUniform4i(g.tex_u.twin, g.tb_twin[0], g.tb_twin[1], g.tb_twin[2], g.tb_twin[3]);
    p_glUniform1i(g.tex_u.filter, g.tb_filter);
    textured_passes(g.tb_semi, n, g.tb_mask);

    // The native-wide pass.
    const i32 cw = centre_width();
    const bool skip = g.wide_fast && cw > 0 && g.tb_gate == 0 && g.tb_min_x >= g_wide_cur_base &&
                      g.tb_max_x < g_wide_cur_base + cw;
    if (g_wide_cur && g.ws_ablate != 1 && !skip) {
        const XMap m = wide_xmap(g.tb_gate, true);
        const Surface ws = wide_surface(m);
        int base = 0;
        if (m.stretch && g.tb_stretched) {
            upload_records(GLR_SLOT_WIDE_BATCH, s_batch_wide, n);
            base = GLR_SLOT_WIDE_BATCH;
        }
        bind_surface(ws);
        use_draw_program(true, ws, base, g.tb_mask);
        if (g.ws_ablate != 2) textured_passes(g.tb_semi, n, g.tb_mask);
    }
    end_draw();
}

static bool ranges_meet(i32 a1, i32 a2, i32 b1, i32 b2) { return a1 <= b2 && b1 <= a2; }

// Whether a VRAM rectangle of w x h from (x, y) meets the pack-dirty area
// (columns past the right edge of VRAM wrap to its left).
static bool area_dirty(i32 x, i32 y, i32 w, i32 h) {
    const GlRect &d = g_glr.pack_dirty;
    if (!d.valid || !ranges_meet(y, y + h - 1, d.y1, d.y2)) return false;
    if (x + w <= GLR_VRAM_W) return ranges_meet(x, x + w - 1, d.x1, d.x2);
    return ranges_meet(x, GLR_VRAM_W - 1, d.x1, d.x2) || ranges_meet(0, x + w - 1 - GLR_VRAM_W, d.x1, d.x2);
}

// Whether the texels of a primitive lie in the pack-dirty area.
static bool samples_dirty(const Prim &p) {
    const u32 depth = (p.page >> 7) & 3u;
    const i32 pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    return area_dirty((p.page & 15) * 64, ((p.page >> 4) & 1) * 256, pw, 256);
}

// The CLUT cache for an indexed primitive: when it does not hold the primitive's
// CLUT (gpu_raster_rules.h), the entries are copied from the mirror, brought up
// to date first, into the next row of the CLUT texture; the primitive reads the
// row the cache names. Rows are taken in turn; before the first row is taken
// again the batch, whose records may name any row, is drawn.
static void clut_for(Prim &p) {
    GlRenderer &g = g_glr;
    const i32 n = raster_clut_entries(p.page), x = p.clut_x & (GLR_VRAM_W - 1), y = p.clut_y & (GLR_VRAM_H - 1);
    if (n == 0) return;
    if (raster_clut_stale(g.clut, x, y, n)) {
        if (area_dirty(x, y, n, 1)) {
            glr_flush_tex_batch();
            glr_pack_flush();
        }
        if (g.clut_next >= GLR_CLUT_ROWS) {
            glr_flush_tex_batch();
            g.clut_next = 0;
        }
        const i32 first = std::min(n, GLR_VRAM_W - x);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.raw_fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindTexture(GL_TEXTURE_2D, g.clut_tex);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, g.clut_next, x, y, first, 1);
        if (first < n) glCopyTexSubImage2D(GL_TEXTURE_2D, 0, first, g.clut_next, 0, y, n - first, 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g.clut = {x, y, n};
        g.clut_row = g.clut_next++;
    }
    p.clut_row = g.clut_row;
}

static int semi_code() { return g_glr.semi_en ? g_glr.semi_mode + 1 : 0; }

static void textured_prim(Prim &p) {
    GlRenderer &g = g_glr;
    g.scene_prims_tex += p.kind == GLR_KIND_RECT ? 2 : 1;
    glr_flush_uploads();
    if (samples_dirty(p)) {
        glr_flush_tex_batch();
        glr_pack_flush();
    }
    clut_for(p);
    mark_prim_dirty(p);
    const Box b = prim_box(p);
    const int gate = backdrop_gate(b.x1, b.x2);
    const int mode = g.semi_en ? g.semi_mode : -1;
    const int key = g.mask_check ? mode : mode == 2 ? 2 : 4;
    const bool single = key >= 0 && key <= 3;
    const i32 twin[4] = {g.tw_mask_x, g.tw_mask_y, g.tw_off_x, g.tw_off_y};
    // Under mask checking without the mask forced, a texel's bit 15 reaches the
    // stencil only in the batch's second pass, so a primitive that may draw over
    // an earlier one of the batch waits for it (counted with the one-primitive
    // batches).
    const bool overlaps = key == -1 && !g.mask_set && g.tb_n > 0 && b.x1 <= g.tb_max_x && g.tb_min_x <= b.x2 &&
                          b.y1 <= g.tb_max_y && g.tb_min_y <= b.y2;
    if (g.tb_n > 0) {
        int reason = -1;
        if (single || overlaps) reason = 0;
        else if (key != g.tb_semi) reason = 1;
        else if (g.mask_set != g.tb_mask) reason = 2;
        else if (g.tex_filter != g.tb_filter) reason = 3;
        else if (gate != g.tb_gate) reason = 4;
        else if (!std::equal(twin, twin + 4, g.tb_twin)) reason = 5;
        else if (g.tb_n >= GLR_BATCH_RECORDS) reason = 6;
        if (reason >= 0) {
            g.batch_reason[reason] += 1;
            glr_flush_tex_batch();
        }
    }
    if (g.tb_n == 0) {
        g.tb_semi = key;
        g.tb_mask = g.mask_set;
        g.tb_filter = g.tex_filter;
        g.tb_gate = gate;
        std::copy(twin, twin + 4, g.tb_twin);
        g.tb_min_x = b.x1;
        g.tb_max_x = b.x2;
        g.tb_min_y = b.y1;
        g.tb_max_y = b.y2;
        g.tb_stretched = 0;
    }
    g.tb_min_x = std::min(g.tb_min_x, b.x1);
    g.tb_max_x = std::max(g.tb_max_x, b.x2);
    g.tb_min_y = std::min(g.tb_min_y, b.y1);
    g.tb_max_y = std::max(g.tb_max_y, b.y2);
    p.semi_code = semi_code();
    const XMap identity = {0, false, false, 1.0f, 0.0f, 0.0f};
    build_record(p, identity, s_batch[g.tb_n]);
    if (g_wide_cur && gate != 0) {
        const XMap m = wide_xmap(gate, false);
        if (m.stretch) {
            build_record(p, m, s_batch_wide[g.tb_n]);
            g.tb_stretched = 1;
        }
    }
    g.tb_n += 1;
    if (single) glr_flush_tex_batch();
}

// A textured primitive that covers no pixel still reads its CLUT, as it does in
// the software renderer.
static void clut_only(Prim &p) {
    glr_flush_uploads();
    clut_for(p);
}

// ---- untextured primitives ---------------------------------------------------------------------

// The one record uploaded to slot, drawn untextured into t with the current
// blending and mask state.
static void draw_untextured_record(const Surface &t, int slot) {
    const GlRenderer &g = g_glr;
    bind_surface(t);
    use_draw_program(false, t, slot, g.mask_set);
    if (g.semi_en) blend_mode(g.semi_mode);
    else glDisable(GL_BLEND);
    stencil_opaque(g.mask_set);
    draw_records(1);
}

static void untextured_prim(Prim &p) {
    GlRenderer &g = g_glr;
    glr_flush_tex_batch();
    glr_flush_uploads();
    mark_prim_dirty(p);
    p.semi_code = semi_code();
    const XMap identity = {0, false, false, 1.0f, 0.0f, 0.0f};
    GlRecord rec;
    build_record(p, identity, rec);
    upload_records(GLR_SLOT_SINGLE, &rec, 1);
    const Surface hr = hr_surface();
    draw_untextured_record(hr, GLR_SLOT_SINGLE);

    if (g_wide_cur && g.ws_ablate != 1 && !g.wide_suppress) {
        const Box b = prim_box(p);
        int gate = 0;
        if (g_ws_bd_stretch_on && g_wide_w > 0) gate = gpu_ws_nw_flat_backdrop_enabled() ? 1 : backdrop_gate(b.x1, b.x2);
        const i32 cw = centre_width();
        const bool skip = g.wide_fast && cw > 0 && !g_ws_bd_stretch_on && b.x1 >= g_wide_cur_base &&
                          b.x2 < g_wide_cur_base + cw;
        if (!skip) {
            const XMap m = p.kind == GLR_KIND_LINE ? wide_xmap(0, false) : wide_xmap(gate, true);
            int slot = GLR_SLOT_SINGLE;
            if (m.stretch) {
                GlRecord wide;
                build_record(p, m, wide);
                upload_records(GLR_SLOT_SINGLE_WIDE, &wide, 1);
                slot = GLR_SLOT_SINGLE_WIDE;
            }
            const Surface ws = wide_surface(m);
            if (g.ws_ablate == 2) bind_surface(ws);
            else draw_untextured_record(ws, slot);
        }
    }
    end_draw();
}

// ---- drawing operations ---------------------------------------------------------------------

static Prim triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    Prim p{};
    p.kind = GLR_KIND_TRIANGLE;
    p.x[0] = x0, p.x[1] = x1, p.x[2] = x2;
    p.y[0] = y0, p.y[1] = y1, p.y[2] = y2;
    return p;
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    if (!g_glr.raster_ok) return sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    Prim p = triangle(x0, y0, x1, y1, x2, y2);
    p.colour_mode = COLOUR_FLAT;
    p.flat = colour & 0x7FFF;
    untextured_prim(p);
}

void glb_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
    if (!g_glr.raster_ok) return sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    Prim p = triangle(x0, y0, x1, y1, x2, y2);
    p.colour_mode = COLOUR_PLANES;
    p.col[0] = c0, p.col[1] = c1, p.col[2] = c2;
    p.dither = g_glr.dither != 0;
    untextured_prim(p);
}

static void texture_of(Prim &p, u16 clut_x, u16 clut_y, u16 page) {
    p.textured = true;
    p.page = page;
    p.clut_x = clut_x;
    p.clut_y = clut_y;
}

// A modulation colour that changes texels: 128 in every channel does not, unless
// the result is dithered.
static bool modulates(bool dithered) {
    const GlRenderer &g = g_glr;
    return !g.mod_raw && (dithered || !(g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128));
}

static u32 mod_colour() { return (u32)g_glr.mod_r | (u32)g_glr.mod_g << 8 | (u32)g_glr.mod_b << 16; }

static void triangle_texture(Prim &p, int u0, int v0, int u1, int v1, int u2, int v2) {
    p.u[0] = u0, p.u[1] = u1, p.u[2] = u2;
    p.v[0] = v0, p.v[1] = v1, p.v[2] = v2;
    if (g_glr.tex_filter) raster_uv_lim_triangle(p.x, p.y, p.u, p.v, p.lim);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    if (!g_glr.raster_ok)
        return sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    Prim p = triangle(x0, y0, x1, y1, x2, y2);
    texture_of(p, clut_x, clut_y, texpage);
    triangle_texture(p, u0, v0, u1, v1, u2, v2);
    const bool dither = g_glr.dither && !g_glr.mod_raw;
    if (modulates(dither)) {
        p.colour_mode = COLOUR_PLANES;
        p.col[0] = p.col[1] = p.col[2] = mod_colour();
        p.dither = dither;
    }
    if (raster_tri_area(p.x, p.y) == 0) return clut_only(p);
    textured_prim(p);
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw) {
    if (!g_glr.raster_ok)
        return sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                clut_y, texpage, raw);
    Prim p = triangle(x0, y0, x1, y1, x2, y2);
    texture_of(p, clut_x, clut_y, texpage);
    triangle_texture(p, u0, v0, u1, v1, u2, v2);
    if (!raw) {
        p.colour_mode = COLOUR_PLANES;
        p.col[0] = c0, p.col[1] = c1, p.col[2] = c2;
        p.dither = g_glr.dither != 0;
    }
    if (raster_tri_area(p.x, p.y) == 0) return clut_only(p);
    textured_prim(p);
}

static Prim rect(int x, int y, int w, int h) {
    Prim p{};
    p.kind = GLR_KIND_RECT;
    p.x[0] = x, p.y[0] = y, p.x[1] = w, p.y[1] = h;
    return p;
}

// The full-width rule: a flat rectangle that spans the whole displayed width of
// the selected target is drawn across the target's whole width.
static void full_width_rect(const Prim &p) {
    GlRenderer &g = g_glr;
    const i32 s = g.scale;
    GlRecord rec;
    Prim wide = p;
    wide.x[0] = 0;
    wide.x[1] = g_wide_w;
    const XMap none = {0, false, false, 1.0f, 0.0f, 0.0f};
    build_record(wide, none, rec);
    upload_records(GLR_SLOT_SINGLE_WIDE, &rec, 1);
    const Surface t = {g.ws_ablate == 3 ? g.hr_fbo : (GLuint)g_wide_cur, s * g_wide_w, s * GLR_VRAM_H, 0,
                       s * (g_wide_off - g_wide_cur_base), 0, 0, s * g_wide_w, s * GLR_VRAM_H};
    draw_untextured_record(t, GLR_SLOT_SINGLE_WIDE);
    end_draw();
}

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    GlRenderer &g = g_glr;
    if (!g.raster_ok) return sw_draw_flat_rect(x, y, w, h, colour);
    if (w < 1 || h < 1) return;
    Prim p = rect(x, y, w, h);
    p.colour_mode = COLOUR_FLAT;
    p.flat = colour & 0x7FFF;
    const i32 cw = centre_width(), base = g_wide_cur_base;
    if (g_wide_cur && cw > 0 && x <= base && x + w >= base + cw) {
        g.wide_suppress = 1;
        untextured_prim(p);
        g.wide_suppress = 0;
        if (g.ws_ablate != 1 && g_wide_w > 0) full_width_rect(p);
        return;
    }
    untextured_prim(p);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    if (!g_glr.raster_ok) return sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    Prim p = rect(x, y, w, h);
    texture_of(p, clut_x, clut_y, texpage & 0x1FF);
    if (w < 1 || h < 1) return clut_only(p);
    const i32 du = texpage & GR_TEXPAGE_FLIP_X ? -1 : 1, dv = texpage & GR_TEXPAGE_FLIP_Y ? -1 : 1;
    p.ru0 = u, p.ru1 = du, p.rv0 = v, p.rv1 = dv;
    if (g_glr.tex_filter) {
        const i32 ue = u + du * w, ve = v + dv * h;
        raster_uv_lim_axis(std::min(u, ue), std::max(u, ue), du, &p.lim[0], &p.lim[2]);
        raster_uv_lim_axis(std::min(v, ve), std::max(v, ve), dv, &p.lim[1], &p.lim[3]);
    }
    if (modulates(false)) {
        p.colour_mode = COLOUR_PLANES;
        p.col[0] = mod_colour();
    }
    textured_prim(p);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage) {
    if (!g_glr.raster_ok) return sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    Prim p = rect(x, y, w, h);
    texture_of(p, clut_x, clut_y, texpage & 0x1FF);
    if (w < 1 || h < 1) return clut_only(p);
    p.rect_scaled = true;
    p.ru0 = u0, p.ru1 = u1, p.rv0 = v0, p.rv1 = v1;
    if (g_glr.tex_filter) {
        auto dir = [](int a, int b) { return b - a >= 1 ? 1 : b < a ? -1 : 0; };
        raster_uv_lim_axis(std::min(u0, u1), std::max(u0, u1), dir(u0, u1), &p.lim[0], &p.lim[2]);
        raster_uv_lim_axis(std::min(v0, v1), std::max(v0, v1), dir(v0, v1), &p.lim[1], &p.lim[3]);
    }
    if (modulates(false)) {
        p.colour_mode = COLOUR_PLANES;
        p.col[0] = mod_colour();
    }
    textured_prim(p);
}

static Prim line(i32 x0, i32 y0, i32 x1, i32 y1, u32 c0, u32 c1) {
    Prim p{};
    p.kind = GLR_KIND_LINE;
    if (raster_line_from_left(&x0, &y0, &x1, &y1)) std::swap(c0, c1);
    p.x[0] = x0, p.y[0] = y0, p.x[1] = x1, p.y[1] = y1;
    p.col[0] = c0, p.col[1] = c1;
    p.dither = g_glr.dither != 0;
    return p;
}

void glb_draw_line(int x0, int y0, int x1, int y1, u32 colour) {
    if (!g_glr.raster_ok) return sw_draw_line(x0, y0, x1, y1, colour);
    Prim p = line(x0, y0, x1, y1, colour, colour);
    untextured_prim(p);
}

void glb_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    if (!g_glr.raster_ok) return sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    Prim p = line(x0, y0, x1, y1, c0, c1);
    untextured_prim(p);
}

// ---- fill -----------------------------------------------------------------------------------

// Pieces of a range [a, a + n) on an axis of size m that wraps: up to two.
static int wrap_pieces(i32 a, i32 n, i32 m, i32 start[2], i32 len[2]) {
    start[0] = a;
    len[0] = std::min(n, m - a);
    if (a + n <= m) return 1;
    start[1] = 0;
    len[1] = a + n - m;
    return 2;
}

// Sets up scissored clears of the bound target to a VRAM colour: RGB from its
// 5-bit channels, the mask bit as alpha and as the stencil value.
static void scissored_clear_to(u16 colour) {
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glClearColor((float)((colour & 31) * 8) / 255.0f, (float)(((colour >> 5) & 31) * 8) / 255.0f,
                 (float)(((colour >> 10) & 31) * 8) / 255.0f, colour & 0x8000 ? 1.0f : 0.0f);
    glClearStencil(colour & 0x8000 ? 1 : 0);
}

void glb_fill_rect(int x, int y, int w, int h, u16 colour) {
    GlRenderer &g = g_glr;
    if (!g.raster_ok) return sw_fill_rect(x, y, w, h, colour);
    if (w <= 0 || h <= 0) return;
    glr_flush_tex_batch();
    glr_flush_uploads();
    x &= GLR_VRAM_W - 1;
    y &= GLR_VRAM_H - 1;
    w = std::min(w, GLR_VRAM_W);
    h = std::min(h, GLR_VRAM_H);
    const i32 s = g.scale;
    glr_bind_hr();
    scissored_clear_to(colour);
    i32 xs[2], xl[2], ys[2], yl[2];
    const int nx = wrap_pieces(x, w, GLR_VRAM_W, xs, xl), ny = wrap_pieces(y, h, GLR_VRAM_H, ys, yl);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            glScissor(xs[i] * s, ys[j] * s, xl[i] * s, yl[j] * s);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            glr_pack_dirty_add(xs[i], ys[j], xs[i] + xl[i] - 1, ys[j] + yl[j] - 1);
            glr_mark_tiles(xs[i], ys[j], xs[i] + xl[i] - 1, ys[j] + yl[j] - 1);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.gpu_dirty = 1;
    glr_coh_event(2, x, y, x + w - 1, y + h - 1);
}

// ---- copy -----------------------------------------------------------------------------------

// One piece of a copy: a rectangle of source and destination pixels that wraps
// on neither side.
struct CopyPiece {
    i32 sx, sy, dx, dy, w, h;
};

// Splits an axis of a copy at the wrap points of both sides: up to three pieces
// (offset from the start, length).
static int copy_axis(i32 src, i32 dst, i32 n, i32 m, i32 off[3], i32 len[3]) {
    i32 cuts[4] = {0, n, n, n};
    int nc = 1;
    if (src + n > m) cuts[nc++] = m - src;
    if (dst + n > m) cuts[nc++] = m - dst;
    cuts[nc++] = n;
    std::sort(cuts, cuts + nc);
    int k = 0;
    for (int i = 0; i + 1 < nc; ++i) {
        if (cuts[i + 1] <= cuts[i]) continue;
        off[k] = cuts[i];
        len[k] = cuts[i + 1] - cuts[i];
        ++k;
    }
    return k;
}

static bool copy_columns_overlap(i32 sx, i32 dx, i32 w) {
    if (w >= GLR_VRAM_W) return true;
    const i32 d = (dx - sx) & (GLR_VRAM_W - 1);
    return d < w || GLR_VRAM_W - d < w;
}

// Copies rows [r0, r0 + n) of the copy as one snapshot: every source row of
// them is read before any of them is written.
static void copy_rows(i32 sx, i32 sy, i32 dx, i32 dy, i32 w, i32 r0, i32 n) {
    GlRenderer &g = g_glr;
    const i32 s = g.scale;
    const i32 csy = (sy + r0) & (GLR_VRAM_H - 1), cdy = (dy + r0) & (GLR_VRAM_H - 1);
    CopyPiece pieces[9];
    int np = 0;
    i32 xo[3], xl[3], yo[3], yl[3];
    const int nx = copy_axis(sx, dx, w, GLR_VRAM_W, xo, xl), ny = copy_axis(csy, cdy, n, GLR_VRAM_H, yo, yl);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            pieces[np++] = {(sx + xo[i]) & (GLR_VRAM_W - 1), (csy + yo[j]) & (GLR_VRAM_H - 1),
                            (dx + xo[i]) & (GLR_VRAM_W - 1), (cdy + yo[j]) & (GLR_VRAM_H - 1), xl[i], yl[j]};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    for (int k = 0; k < np; ++k) {
        const CopyPiece &c = pieces[k];
        p_glBlitFramebuffer(c.sx * s, c.sy * s, (c.sx + c.w) * s, (c.sy + c.h) * s, c.sx * s, c.sy * s,
                            (c.sx + c.w) * s, (c.sy + c.h) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glr_bind_hr();
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(g.blit_prog);
    p_glBindVertexArray(g.empty_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    p_glUniform1i(g.blit_u_maskset, g.mask_set);
    p_glUniform1i(g.blit_u_src_div, 1);
    p_glUniform4f(g.blit_u_half, (float)(GLR_VRAM_W * s) * 0.5f, (float)(GLR_VRAM_H * s) * 0.5f, 0.0f, 0.0f);
    for (int k = 0; k < np; ++k) {
        const CopyPiece &c = pieces[k];
        glScissor(c.dx * s, c.dy * s, c.w * s, c.h * s);
        p_glUniform4i(g.blit_u_rect, c.dx * s, c.dy * s, (c.dx + c.w) * s, (c.dy + c.h) * s);
        p_glUniform2i(g.blit_u_src_off, s * (c.sx - c.dx), s * (c.sy - c.dy));
        stencil_opaque(g.mask_set);
        p_glUniform1i(g.blit_u_stp_pass, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        stencil_stp();
        p_glUniform1i(g.blit_u_stp_pass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glr_pack_dirty_add(c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
        glr_mark_tiles(c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
    }
    end_draw();
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    GlRenderer &g = g_glr;
    if (!g.raster_ok) return sw_copy_rect(sx, sy, dx, dy, w, h);
    if (w < 1 || h < 1) return;
    glr_flush_tex_batch();
    glr_flush_uploads();
    w = std::min(w, GLR_VRAM_W);
    sx &= GLR_VRAM_W - 1;
    sy &= GLR_VRAM_H - 1;
    dx &= GLR_VRAM_W - 1;
    dy &= GLR_VRAM_H - 1;
    // Rows go top to bottom, each read whole before it is written: a row may
    // read what an earlier row wrote, d rows above it, when the columns meet.
    const i32 d = (dy - sy) & (GLR_VRAM_H - 1);
    const i32 chunk = d > 0 && copy_columns_overlap(sx, dx, w) ? d : GLR_VRAM_H;
    for (i32 r = 0; r < h; r += chunk) copy_rows(sx, sy, dx, dy, w, r, std::min(chunk, h - r));
    g.gpu_dirty = 1;
    glr_coh_event(3, sx, sy, sx + w - 1, sy + h - 1);
    glr_coh_event(4, dx, dy, dx + w - 1, dy + h - 1);
}

// ---- mask bits --------------------------------------------------------------------------

// Rebuilds a target's mask stencil from its alpha.
static void rebuild_target_stencil(GLuint fbo, i32 w, i32 h) {
    GlRenderer &g = g_glr;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_BLEND);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glUseProgram(g.stencil_prog);
    p_glBindVertexArray(g.empty_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    end_draw();
}

void glb_set_mask_bits(int set, int check) {
    GlRenderer &g = g_glr;
    // A pending batch is drawn with the checking it was built under.
    if ((check != 0) != (g.mask_check != 0)) glr_flush_tex_batch();
    if (check && !g.mask_check) {
        if (g.raster_ok) {
            glr_flush_uploads();
            if (!g.stencil_valid) {
                const i32 s = g.scale;
                rebuild_target_stencil(g.hr_fbo, GLR_VRAM_W * s, GLR_VRAM_H * s);
                for (int k = 0; k < GLR_WIDE_SLOTS; ++k)
                    if (g.wide_fbo[k]) rebuild_target_stencil(g.wide_fbo[k], g_wide_w * s, GLR_VRAM_H * s);
                g.stencil_valid = 1;
            }
        }
    }
    g.mask_check = check != 0;
    g.mask_set = set != 0;
    sw_set_mask_bits(set, check);
}

// ---- native-wide operations -------------------------------------------------------------------

void glb_wide_configure(int width, int margin) {
    if (!g_glr.raster_ok) return;
    glr_flush_tex_batch();
    if (width <= 0) {
        glr_wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    if (width != g_wide_w) glr_wide_free_all();
    g_wide_w = width;
    g_wide_off = margin;
}

void *glb_wide_set_target(u32 base) {
    if (!g_glr.raster_ok) {
        g_wide_cur = 0;
        return nullptr;
    }
    glr_flush_tex_batch();
    g_wide_cur = glr_wide_fbo_for((i32)base, true, nullptr);
    g_wide_cur_base = (i32)base;
    return g_wide_cur ? &g_wide_cur : nullptr;
}

void glb_wide_disable_target() {
    if (g_glr.raster_ok) glr_flush_tex_batch();
    g_wide_cur = 0;
}

static void wide_clear_band(u32 base, int y, int h, u16 colour, int sides) {
    GlRenderer &g = g_glr;
    if (!g.raster_ok || g.ws_ablate == 1) return;
    glr_flush_tex_batch();
    const GLuint fbo = glr_wide_fbo_for((i32)base, true, nullptr);
    if (!fbo) return;
    const i32 s = g.scale, w = s * g_wide_w;
    const i32 r0 = std::max(y * s, 0), r1 = std::min((y + h) * s, GLR_VRAM_H * s);
    if (r1 <= r0) return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    scissored_clear_to(colour);
    const i32 m = s * g_wide_off;
    if (sides == 0) {
        glScissor(0, r0, w, r1 - r0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    if (sides & 1) {
        glScissor(0, r0, m, r1 - r0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    if (sides & 2) {
        glScissor(w - m, r0, m, r1 - r0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void glb_wide_clear(u32 base, int y, int h, u16 colour) { wide_clear_band(base, y, h, colour, 0); }

void glb_wide_clear_margins(u32 base, int y, int h, u16 colour, int sides) {
    if (g_wide_off <= 0 || 2 * g_wide_off >= g_wide_w || (sides & 3) == 0) return;
    wide_clear_band(base, y, h, colour, sides & 3);
}

// Rows [r0, r0 + n) of a target, read as 0xFFRRGGBB into rows pitch bytes apart,
// each channel (a 5-bit c held as c * 8) widened to the 8-bit (c << 3) | (c >> 2)
// as the software renderer reads its pictures out.
static int read_target_rows(GLuint fbo, i32 r0, i32 n, u32 *out, i64 pitch) {
    const i32 w = g_glr.scale * g_wide_w;
    u32 *tmp = (u32 *)std::malloc((size_t)w * (size_t)n * sizeof(u32));
    if (!tmp) return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, r0, w, n, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (i32 r = 0; r < n; ++r) {
        u32 *dst = (u32 *)((u8 *)out + (i64)r * pitch);
        for (i32 i = 0; i < w; ++i) {
            const u32 c = tmp[(size_t)r * w + i];
            dst[i] = 0xFF000000u | (c & 0xF8F8F8u) | ((c >> 5) & 0x070707u);
        }
    }
    std::free(tmp);
    return w * n;
}

// The target of base with everything drawn into it and its centre filled, ready
// to read; 0 when there is none.
static GLuint wide_target_for_reading(const void *out, u32 base) {
    GlRenderer &g = g_glr;
    if (!g.ctx || !g.raster_ok || g_wide_w <= 0 || !out) return 0;
    const GLuint fbo = glr_wide_fbo_for((i32)base, false, nullptr);
    if (!fbo) return 0;
    glr_flush_tex_batch();
    glr_flush_uploads();
    glr_wide_blit_center(fbo, (i32)base);
    glFinish();
    return fbo;
}

int glb_render_wide_display(u32 *out, int pitch_bytes, u32 base, int y, int h) {
    GlRenderer &g = g_glr;
    const GLuint fbo = wide_target_for_reading(out, base);
    if (!fbo) return 0;
    const i32 s = g.scale, r0 = std::max(y * s, 0), n = std::min(h * s, GLR_VRAM_H * s - r0);
    if (n <= 0) return 0;
    return read_target_rows(fbo, r0, n, out, pitch_bytes);
}

int glb_wide_dump_full(u32 *out, int limit, int *width_out, int *height_out, u32 base) {
    GlRenderer &g = g_glr;
    const GLuint fbo = wide_target_for_reading(out, base);
    if (!fbo) return 0;
    const i32 w = g.scale * g_wide_w;
    i32 rows = g.scale * GLR_VRAM_H;
    if (limit > 0 && limit < w * rows) rows = limit / w;
    if (rows <= 0) return 0;
    if (width_out) *width_out = w;
    if (height_out) *height_out = rows;
    return read_target_rows(fbo, 0, rows, out, (i64)w * 4);
}

// ---- settings and diagnostics ---------------------------------------------------------------

void gl_renderer_set_wide_fast(int on) { g_glr.wide_fast = on != 0; }
int gl_renderer_get_wide_fast() { return g_glr.wide_fast; }

int gl_renderer_set_ws_ablate(int mode) {
    g_glr.ws_ablate = mode >= 0 && mode < 4 ? mode : 0;
    return 0;
}

int gl_renderer_get_ws_ablate() { return g_glr.ws_ablate; }

void gl_renderer_batch_diag(u64 out[8]) {
    if (!out) return;
    out[0] = g_glr.batch_total;
    for (int k = 0; k < 7; ++k) out[1 + k] = g_glr.batch_reason[k];
}

u64 gl_renderer_perf_prim_split(double *fraction) {
    const u64 n = g_glr.scene_prims;
    if (fraction) *fraction = n ? (double)g_glr.scene_prims_tex / (double)n : 0.0;
    return n;
}

void glr_draw_reset() {
    GlRenderer &g = g_glr;
    g.tb_n = 0;
    g.tb_semi = -2;
    g.clut = RasterClutCache{0, 0, 0};
    g.clut_row = g.clut_next = 0;
    g.wide_suppress = 0;
    g.bd_gate = 0;
    g_wide_w = g_wide_off = 0;
    g_wide_cur = 0;
    g_wide_cur_base = 0;
    for (int k = 0; k < GLR_WIDE_SLOTS; ++k) {
        g.wide_fbo[k] = g.wide_tex[k] = g.wide_rb[k] = 0;
        g.wide_base[k] = -1;
    }
}
