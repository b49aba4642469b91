// Software renderer: turns the GPU's prepared primitives (drawing offset added,
// colours converted, quads split) into pixels of the console's VRAM, 1024 x 512
// pixels of 16 bits (red bits 0-4, green 5-9, blue 10-14, bit 15 the mask bit).
//
// Driven by the GPU command processor through the operation table (and by the
// OpenGL backend, which mirrors its state changes here); runs on the emulation
// thread only and takes no lock. The VRAM array belongs to the GPU core; this
// module only draws into the pointer sw_renderer_init hands it.
//
// Invariants:
// - every pixel write lies inside the target: spans are intersected with the clip
//   rectangle and the target bounds before any loop; fill, copy and transfers
//   wrap their coordinates at the VRAM edges;
// - textures and CLUTs are always read from VRAM, never from another surface;
// - the precise and perspective hints describe exactly one triangle: every
//   triangle draw clears them when it ends, whether or not it drew anything;
// - no dithering: colours arrive as 5-bit channels (or are reduced here by
//   dropping the low 3 bits).
// The raster routines draw into an SwRasterTarget so that the same routine serves
// every surface; the inner loops are plain integer and single-precision float
// code, specialised by template on texture depth, modulation and perspective.
#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

static constexpr int VRAM_W = GPU_VRAM_WIDTH;
static constexpr int VRAM_H = GPU_VRAM_HEIGHT;

// A surface to draw into: the pixel pointer, width (also the row pitch), height,
// the surface's scale factor (informative) and the clip rectangle, all four edges
// inclusive. Built on the stack by each draw operation.
struct SwRasterTarget {
    u16 *pixels;
    i32 width;
    i32 height;
    i32 scale;
    i32 clip_x1, clip_y1, clip_x2, clip_y2;
};

static struct SwRendererState {
    u16 *vram;
    i32 clip_x1, clip_y1, clip_x2, clip_y2;  // drawing area, inclusive
    i32 semi_trans_enabled;
    i32 semi_trans_mode;  // 0-3
    i32 mask_set_bit;     // force bit 15 on written pixels
    i32 mask_check_bit;   // leave pixels with bit 15 set alone
    u8 tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;  // texture window, 8-texel units
    u8 mod_r, mod_g, mod_b;                       // 5-bit modulation colour
    i32 raw_texture;
    i32 texture_filter;
    i32 uv_lim[4];  // filter clamp: u min, v min, u max, v max (not reset by init)
    i32 precise_valid;
    i32 precise_x16[3], precise_y16[3];
    i32 perspective_valid;
    float perspective_q[3];
    u32 perspective_triangles;  // never reset
} s_sw = {nullptr, 0, 0, VRAM_W - 1, VRAM_H - 1, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 0, 0, {0, 0, 255, 255},
          0, {}, {}, 0, {}, 0};

// ---- targets and the pixel pipeline ---------------------------------------------

struct Bounds {
    i32 x1, y1, x2, y2;  // inclusive; empty when x1 > x2 or y1 > y2
};

static inline SwRasterTarget native_target() {
    return {s_sw.vram, VRAM_W, VRAM_H, 1, s_sw.clip_x1, s_sw.clip_y1, s_sw.clip_x2, s_sw.clip_y2};
}

static inline Bounds target_bounds(const SwRasterTarget &t) {
    return {std::max(t.clip_x1, 0), std::max(t.clip_y1, 0), std::min(t.clip_x2, t.width - 1),
            std::min(t.clip_y2, t.height - 1)};
}

// The per-draw part of the pipeline: mask set, mask check, semi-transparency.
struct PixelOps {
    u32 mask_or;  // 0x8000 when the mask bit is forced
    u32 check;    // 0x8000 when masked pixels are protected
    bool semi;
    int mode;
};

static inline PixelOps pixel_ops() {
    return {s_sw.mask_set_bit ? 0x8000u : 0u, s_sw.mask_check_bit ? 0x8000u : 0u, s_sw.semi_trans_enabled != 0,
            s_sw.semi_trans_mode};
}

// Combines source F with destination B per 5-bit channel.
static inline u32 blend(u32 b, u32 f, int mode) {
    i32 br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    i32 fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    switch (mode) {
    case 0:
        br = (br + fr) >> 1;
        bg = (bg + fg) >> 1;
        bb = (bb + fb) >> 1;
        break;
    case 1:
        br = std::min(31, br + fr);
        bg = std::min(31, bg + fg);
        bb = std::min(31, bb + fb);
        break;
    case 2:
        br = std::max(0, br - fr);
        bg = std::max(0, bg - fg);
        bb = std::max(0, bb - fb);
        break;
    default:
        br = std::min(31, br + (fr >> 2));
        bg = std::min(31, bg + (fg >> 2));
        bb = std::min(31, bb + (fb >> 2));
        break;
    }
    return (u32)(br | bg << 5 | bb << 10);
}

// Untextured pixel: f is a 15-bit colour.
static inline void plot_plain(u16 *d, u32 f, const PixelOps &po) {
    u32 b = *d;
    if (b & po.check) return;
    if (po.semi) f = blend(b, f, po.mode);
    *d = (u16)(f | po.mask_or);
}

static inline u32 clamp31(i32 c) { return (u32)(c < 0 ? 0 : c > 31 ? 31 : c); }

static inline u32 modulate(u32 t, u32 mr, u32 mg, u32 mb) {
    u32 r = ((t & 31) * mr) >> 4, g = (((t >> 5) & 31) * mg) >> 4, b = (((t >> 10) & 31) * mb) >> 4;
    return std::min(r, 31u) | std::min(g, 31u) << 5 | std::min(b, 31u) << 10;
}

// Textured pixel: t is the texel (0 = transparent, bit 15 = semi-transparent);
// with MOD the texel is modulated by (mr, mg, mb), else used with bit 15 cleared.
template <bool MOD>
static inline void plot_textured(u16 *d, u32 t, u32 mr, u32 mg, u32 mb, const PixelOps &po) {
    if (t == 0) return;
    u32 b = *d;
    if (b & po.check) return;
    u32 f = MOD ? modulate(t, mr, mg, mb) : (t & 0x7FFF);
    if (po.semi && (t & 0x8000)) f = blend(b, f, po.mode);
    *d = (u16)(f | po.mask_or);
}

// ---- texel fetch ----------------------------------------------------------------

enum : int { FETCH_4BIT = 0, FETCH_8BIT = 1, FETCH_15BIT = 2, FETCH_BILINEAR = 3 };

// A texture page and CLUT decoded once per primitive, with the texture window as
// and/or masks on the 8-bit coordinates.
struct TexSource {
    const u16 *vram;
    u32 page_x;  // column base
    u32 page_y;  // row base, 0 or 256
    int depth;   // FETCH_4BIT, FETCH_8BIT or FETCH_15BIT
    const u16 *clut;
    u32 clut_x;
    u32 and_u, or_u, and_v, or_v;
    bool window;
};

static TexSource tex_source(u16 page, u16 clut_x, u16 clut_y) {
    TexSource s;
    s.vram = s_sw.vram;
    s.page_x = (page & 15u) * 64;
    s.page_y = ((page >> 4) & 1u) * 256;
    u32 d = (page >> 7) & 3u;
    s.depth = d >= 2 ? FETCH_15BIT : (int)d;
    s.clut = s_sw.vram + (u32)(clut_y & 511) * VRAM_W;
    s.clut_x = clut_x;
    u32 mx = s_sw.tw_mask_x * 8u, my = s_sw.tw_mask_y * 8u;
    s.and_u = ~mx & 255u;
    s.or_u = (s_sw.tw_off_x & s_sw.tw_mask_x) * 8u;
    s.and_v = ~my & 255u;
    s.or_v = (s_sw.tw_off_y & s_sw.tw_mask_y) * 8u;
    s.window = s_sw.tw_mask_x != 0 || s_sw.tw_mask_y != 0;
    return s;
}

// One texel at 8-bit coordinates (u, v) of the page, through the window and CLUT.
template <int DEPTH>
static inline u32 texel_fetch_depth(const TexSource &s, u32 u, u32 v) {
    u = (u & s.and_u) | s.or_u;
    v = (v & s.and_v) | s.or_v;
    const u16 *row = s.vram + (((s.page_y + v) & 511u) << 10);
    if constexpr (DEPTH == FETCH_15BIT) {
        return row[(s.page_x + u) & 1023u];
    } else if constexpr (DEPTH == FETCH_8BIT) {
        u32 w = row[(s.page_x + (u >> 1)) & 1023u];
        return s.clut[(s.clut_x + ((w >> ((u & 1u) * 8)) & 255u)) & 1023u];
    } else {
        u32 w = row[(s.page_x + (u >> 2)) & 1023u];
        return s.clut[(s.clut_x + ((w >> ((u & 3u) * 4)) & 15u)) & 1023u];
    }
}

static u32 texel_fetch(const TexSource &s, u32 u, u32 v) {
    switch (s.depth) {
    case FETCH_4BIT: return texel_fetch_depth<FETCH_4BIT>(s, u, v);
    case FETCH_8BIT: return texel_fetch_depth<FETCH_8BIT>(s, u, v);
    default: return texel_fetch_depth<FETCH_15BIT>(s, u, v);
    }
}

// Bilinear sample with texel centres at half-integer coordinates; the taps stay in
// the clamp rectangle unless the texture window is active. Returns a colour with
// bit 15 as the semi-transparency flag, or 0 when the sample counts as transparent.
static u32 texel_fetch_bilinear(const TexSource &s, float u, float v) {
    float fu = std::floor(u), fv = std::floor(v);
    i32 iu = (i32)fu, iv = (i32)fv;
    i32 fx = (i32)((u - fu) * 256.0f), fy = (i32)((v - fv) * 256.0f);
    i32 nu, nv, wx, wy;
    if (fx < 128) {
        nu = iu - 1;
        wx = 128 - fx;
    } else {
        nu = iu + 1;
        wx = fx - 128;
    }
    if (fy < 128) {
        nv = iv - 1;
        wy = 128 - fy;
    } else {
        nv = iv + 1;
        wy = fy - 128;
    }
    wx = std::min(wx, 128);
    wy = std::min(wy, 128);
    i32 u0 = iu & 255, u1 = nu & 255, v0 = iv & 255, v1 = nv & 255;
    if (!s.window) {
        const i32 *lim = s_sw.uv_lim;
        u0 = std::clamp(u0, lim[0], std::max(lim[0], lim[2]));
        u1 = std::clamp(u1, lim[0], std::max(lim[0], lim[2]));
        v0 = std::clamp(v0, lim[1], std::max(lim[1], lim[3]));
        v1 = std::clamp(v1, lim[1], std::max(lim[1], lim[3]));
    }
    const u32 tap[4] = {texel_fetch(s, (u32)u0, (u32)v0), texel_fetch(s, (u32)u1, (u32)v0),
                        texel_fetch(s, (u32)u0, (u32)v1), texel_fetch(s, (u32)u1, (u32)v1)};
    const i32 weight[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    i32 total = 0, semi = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        if (tap[k] == 0) continue;
        i32 w = weight[k];
        total += w;
        if (tap[k] & 0x8000) semi += w;
        r += (i32)(tap[k] & 31) * w;
        g += (i32)((tap[k] >> 5) & 31) * w;
        b += (i32)((tap[k] >> 10) & 31) * w;
    }
    if (total < 32768) return 0;
    u32 out = (u32)(r / total) | (u32)(g / total) << 5 | (u32)(b / total) << 10;
    if (2 * semi >= total) out |= 0x8000;
    return out;
}

// The texel at float coordinates: truncated and wrapped to 8 bits, or filtered.
template <int FETCH>
static inline u32 fetch_at(const TexSource &s, float u, float v) {
    if constexpr (FETCH == FETCH_BILINEAR) return texel_fetch_bilinear(s, u, v);
    else return texel_fetch_depth<FETCH>(s, (u32)(i32)u & 255u, (u32)(i32)v & 255u);
}

// Filter clamp rectangle for one texture axis, from the primitive's smallest and
// largest coordinate and the axis' direction across the screen.
static void uv_lim_axis(i32 mn, i32 mx, i32 g, i32 *lo, i32 *hi) {
    if (mn < mx) {
        if (g > 0) mx -= 1;
        else if (g < 0) mn += 1;
    }
    if ((mn >> 8) == (mx >> 8)) {
        *lo = mn & 255;
        *hi = mx & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// Sign of a texture axis' screen gradient for a triangle: along x when it does not
// change along y, along y when it does not change along x, else 0. Products wrap
// at 32 bits.
static i32 triangle_axis_dir(const i32 *x, const i32 *y, const i32 *t) {
    auto mul = [](i32 a, i32 b) { return (i32)((u32)a * (u32)b); };
    i32 area = (i32)((u32)mul(x[1] - x[0], y[2] - y[0]) - (u32)mul(x[2] - x[0], y[1] - y[0]));
    i32 sign = (area > 0) - (area < 0);
    i32 gx = (i32)((u32)mul(t[0], y[1] - y[2]) + (u32)mul(t[1], y[2] - y[0]) + (u32)mul(t[2], y[0] - y[1]));
    i32 gy = (i32)((u32)mul(t[0], x[2] - x[1]) + (u32)mul(t[1], x[0] - x[2]) + (u32)mul(t[2], x[1] - x[0]));
    gx = mul(gx, sign);
    gy = mul(gy, sign);
    if (gx == 0) return gy;
    if (gy == 0) return gx;
    return 0;
}

static void set_uv_lim_triangle(const i32 *x, const i32 *y, const i32 *u, const i32 *v) {
    const i32 *axis[2] = {u, v};
    for (int a = 0; a < 2; ++a) {
        const i32 *t = axis[a];
        i32 mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
        uv_lim_axis(mn, mx, triangle_axis_dir(x, y, t), &s_sw.uv_lim[a], &s_sw.uv_lim[a + 2]);
    }
}

// ---- triangle edge walk ---------------------------------------------------------

// An edge from vertex a to vertex b (a above b). The x at row y is held in 32.32
// fixed point and rounded up to the next integer, an exact integer staying.
struct TriEdge {
    i64 x0_fixed;  // xa * 2^32 + 0xFFFFF800
    i64 slope;
    i32 ya, yb;
    int a, b;
};

static inline TriEdge edge_make(const i32 *x, const i32 *y, int a, int b) {
    TriEdge e;
    e.a = a;
    e.b = b;
    e.ya = y[a];
    e.yb = y[b];
    e.x0_fixed = (i64)x[a] * 4294967296LL + 0xFFFFF800LL;
    i64 dy = (i64)y[b] - y[a], dx = (i64)x[b] - x[a];
    e.slope = 0;
    if (dy > 0) {
        i64 bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
        e.slope = (dx * 4294967296LL + bias) / dy;
    }
    return e;
}

static inline i32 edge_x(const TriEdge &e, i32 y) { return (i32)((e.x0_fixed + e.slope * (i64)(y - e.ya)) >> 32); }

// Position along the edge at row y, 0 at its start.
static inline float edge_t(const TriEdge &e, i32 y) { return (float)(y - e.ya) / (float)(e.yb - e.ya); }

// Walks rows from the top vertex's row to the row before the bottom vertex's,
// within the target, and calls span(row pixels, y, left, right, first x, last x,
// left edge, right edge) for each non-empty span: left <= x < right, intersected
// with the clip rectangle and the target.
template <class Span>
static inline void walk_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, Span &&span) {
    int i0 = 0, i1 = 1, i2 = 2;
    if (y[i1] < y[i0]) std::swap(i0, i1);
    if (y[i2] < y[i1]) std::swap(i1, i2);
    if (y[i1] < y[i0]) std::swap(i0, i1);
    if (y[i0] == y[i2]) return;
    const Bounds bd = target_bounds(tg);
    const i32 ys = std::max(y[i0], bd.y1), ye = std::min(y[i2] - 1, bd.y2);
    if (ys > ye || bd.x1 > bd.x2) return;
    const TriEdge lng = edge_make(x, y, i0, i2), upper = edge_make(x, y, i0, i1), lower = edge_make(x, y, i1, i2);
    const i32 ymid = y[i1];
    for (i32 yy = ys; yy <= ye; ++yy) {
        const TriEdge &sh = yy < ymid ? upper : lower;
        const i32 xl = edge_x(lng, yy), xs = edge_x(sh, yy);
        if (xl == xs) continue;
        const bool long_left = xl < xs;
        const i32 left = long_left ? xl : xs, right = long_left ? xs : xl;
        const i32 xa = std::max(left, bd.x1), xb = std::min(right - 1, bd.x2);
        if (xa > xb) continue;
        span(tg.pixels + (size_t)yy * (size_t)tg.width, yy, left, right, xa, xb, long_left ? lng : sh,
             long_left ? sh : lng);
    }
}

// ---- triangle raster routines -----------------------------------------------------

static void raster_flat_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, u32 colour) {
    const PixelOps po = pixel_ops();
    const bool plain = !po.semi && !po.check;
    const u16 c = (u16)(colour | po.mask_or);
    walk_triangle(tg, x, y, [&](u16 *row, i32, i32, i32, i32 xa, i32 xb, const TriEdge &, const TriEdge &) {
        if (plain) {
            std::fill(row + xa, row + xb + 1, c);
            return;
        }
        for (i32 px = xa; px <= xb; ++px) plot_plain(row + px, colour, po);
    });
}

static void raster_gouraud_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, const u32 *colour) {
    const PixelOps po = pixel_ops();
    i32 ch[3][3];
    for (int k = 0; k < 3; ++k) {
        ch[k][0] = colour[k] & 31;
        ch[k][1] = (colour[k] >> 5) & 31;
        ch[k][2] = (colour[k] >> 10) & 31;
    }
    walk_triangle(tg, x, y, [&](u16 *row, i32 yy, i32 left, i32 right, i32 xa, i32 xb, const TriEdge &le,
                                const TriEdge &re) {
        const float tl = edge_t(le, yy), tr = edge_t(re, yy);
        i32 cl[3], dc[3];
        for (int k = 0; k < 3; ++k) {
            cl[k] = ch[le.a][k] + (i32)((float)(ch[le.b][k] - ch[le.a][k]) * tl);
            i32 cr = ch[re.a][k] + (i32)((float)(ch[re.b][k] - ch[re.a][k]) * tr);
            dc[k] = cr - cl[k];
        }
        const float w = (float)(right - left);
        const float d0 = (float)dc[0], d1 = (float)dc[1], d2 = (float)dc[2];
        for (i32 px = xa; px <= xb; ++px) {
            const float p = (float)(px - left) / w;
            u32 c = clamp31(cl[0] + (i32)(d0 * p)) | clamp31(cl[1] + (i32)(d1 * p)) << 5 |
                    clamp31(cl[2] + (i32)(d2 * p)) << 10;
            plot_plain(row + px, c, po);
        }
    });
}

// Texture attributes of a triangle's vertices, as floats, with the perspective
// products when weights are present.
struct TriTexVerts {
    float u[3], v[3];
    float q[3], uq[3], vq[3];
    float r[3], g[3], b[3];  // 5-bit colour channels (shaded textured triangles)
};

// Attribute values at one edge of a row.
struct TexEdgeVals {
    float u, v, q, uq, vq, r, g, b;
};

template <bool PERSP, bool SHADED>
static inline TexEdgeVals tex_edge_vals(const TriTexVerts &tv, const TriEdge &e, i32 y) {
    const float t = edge_t(e, y);
    const int a = e.a, b = e.b;
    TexEdgeVals o{};
    o.u = tv.u[a] + (tv.u[b] - tv.u[a]) * t;
    o.v = tv.v[a] + (tv.v[b] - tv.v[a]) * t;
    if constexpr (PERSP) {
        o.q = tv.q[a] + (tv.q[b] - tv.q[a]) * t;
        o.uq = tv.uq[a] + (tv.uq[b] - tv.uq[a]) * t;
        o.vq = tv.vq[a] + (tv.vq[b] - tv.vq[a]) * t;
    }
    if constexpr (SHADED) {
        o.r = tv.r[a] + (tv.r[b] - tv.r[a]) * t;
        o.g = tv.g[a] + (tv.g[b] - tv.g[a]) * t;
        o.b = tv.b[a] + (tv.b[b] - tv.b[a]) * t;
    }
    return o;
}

// Textured triangle. MOD: modulate by the constant (mr, mg, mb); SHADED: modulate by
// the interpolated vertex colours (MOD is then ignored); PERSP: interpolate u and v
// through the perspective weights.
template <int FETCH, bool MOD, bool PERSP, bool SHADED>
static void raster_tex_triangle_impl(const SwRasterTarget &tg, const i32 *x, const i32 *y, const TriTexVerts &tv,
                                     const TexSource &src, u32 mr, u32 mg, u32 mb) {
    const PixelOps po = pixel_ops();
    walk_triangle(tg, x, y, [&](u16 *row, i32 yy, i32 left, i32 right, i32 xa, i32 xb, const TriEdge &le,
                                const TriEdge &re) {
        const TexEdgeVals L = tex_edge_vals<PERSP, SHADED>(tv, le, yy);
        const TexEdgeVals R = tex_edge_vals<PERSP, SHADED>(tv, re, yy);
        const float w = (float)(right - left);
        const float du = R.u - L.u, dv = R.v - L.v;
        const float dq = R.q - L.q, duq = R.uq - L.uq, dvq = R.vq - L.vq;
        const float dr = R.r - L.r, dg = R.g - L.g, db = R.b - L.b;
        for (i32 px = xa; px <= xb; ++px) {
            const float p = (float)(px - left) / w;
            float u = L.u + du * p, v = L.v + dv * p;
            if constexpr (PERSP) {
                const float q = L.q + dq * p;
                if (q > 1e-12f) {
                    u = (L.uq + duq * p) / q;
                    v = (L.vq + dvq * p) / q;
                }
            }
            const u32 t = fetch_at<FETCH>(src, u, v);
            if constexpr (SHADED) {
                if (t == 0) continue;
                plot_textured<true>(row + px, t, clamp31((i32)(L.r + dr * p)), clamp31((i32)(L.g + dg * p)),
                                    clamp31((i32)(L.b + db * p)), po);
            } else {
                plot_textured<MOD>(row + px, t, mr, mg, mb, po);
            }
        }
    });
}

template <class F>
static inline void with_fetch(int fetch, F &&f) {
    switch (fetch) {
    case FETCH_4BIT: f(std::integral_constant<int, FETCH_4BIT>{}); break;
    case FETCH_8BIT: f(std::integral_constant<int, FETCH_8BIT>{}); break;
    case FETCH_15BIT: f(std::integral_constant<int, FETCH_15BIT>{}); break;
    default: f(std::integral_constant<int, FETCH_BILINEAR>{}); break;
    }
}

template <class F>
static inline void with_flag(bool on, F &&f) {
    if (on) f(std::true_type{});
    else f(std::false_type{});
}

static inline int fetch_kind(const TexSource &src) { return s_sw.texture_filter ? FETCH_BILINEAR : src.depth; }

static void fill_tex_verts(TriTexVerts &tv, const i32 *u, const i32 *v, bool persp) {
    for (int k = 0; k < 3; ++k) {
        tv.u[k] = (float)u[k];
        tv.v[k] = (float)v[k];
        tv.q[k] = tv.uq[k] = tv.vq[k] = 0.0f;
        tv.r[k] = tv.g[k] = tv.b[k] = 0.0f;
        if (persp) {
            tv.q[k] = s_sw.perspective_q[k];
            tv.uq[k] = tv.u[k] * tv.q[k];
            tv.vq[k] = tv.v[k] * tv.q[k];
        }
    }
}

static void raster_textured_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, const i32 *u,
                                     const i32 *v, const TexSource &src, bool raw) {
    const bool persp = s_sw.perspective_valid != 0;
    TriTexVerts tv;
    fill_tex_verts(tv, u, v, persp);
    const u32 mr = s_sw.mod_r, mg = s_sw.mod_g, mb = s_sw.mod_b;
    const bool mod = !raw && !(mr == 16 && mg == 16 && mb == 16);  // 16 leaves texels unchanged
    with_fetch(fetch_kind(src), [&](auto F) {
        with_flag(mod, [&](auto M) {
            with_flag(persp, [&](auto P) {
                raster_tex_triangle_impl<F(), M(), P(), false>(tg, x, y, tv, src, mr, mg, mb);
            });
        });
    });
}

static void raster_shaded_textured_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, const i32 *u,
                                            const i32 *v, const u32 *colour, const TexSource &src, bool raw) {
    if (raw) {  // texels unmodulated: the vertex colours play no part
        raster_textured_triangle(tg, x, y, u, v, src, true);
        return;
    }
    const bool persp = s_sw.perspective_valid != 0;
    TriTexVerts tv;
    fill_tex_verts(tv, u, v, persp);
    for (int k = 0; k < 3; ++k) {
        tv.r[k] = (float)((colour[k] >> 3) & 31);
        tv.g[k] = (float)((colour[k] >> 11) & 31);
        tv.b[k] = (float)((colour[k] >> 19) & 31);
    }
    with_fetch(fetch_kind(src), [&](auto F) {
        with_flag(persp, [&](auto P) {
            raster_tex_triangle_impl<F(), false, P(), true>(tg, x, y, tv, src, 0, 0, 0);
        });
    });
}

static inline void clear_triangle_hints() {
    s_sw.precise_valid = 0;
    s_sw.perspective_valid = 0;
}

static inline bool zero_area(const i32 *x, const i32 *y) {
    return (i64)(x[1] - x[0]) * (i64)(y[2] - y[0]) == (i64)(x[2] - x[0]) * (i64)(y[1] - y[0]);
}

// ---- rectangle raster routines ------------------------------------------------------

// The part of rectangle (x, y, w, h) the target can draw, or false when none.
static inline bool rect_bounds(const SwRasterTarget &tg, i32 x, i32 y, i32 w, i32 h, Bounds *out) {
    if (w < 1 || h < 1) return false;
    const Bounds bd = target_bounds(tg);
    const i64 x2 = (i64)x + w - 1, y2 = (i64)y + h - 1;
    out->x1 = std::max(x, bd.x1);
    out->y1 = std::max(y, bd.y1);
    out->x2 = (i32)std::min<i64>(x2, bd.x2);
    out->y2 = (i32)std::min<i64>(y2, bd.y2);
    return out->x1 <= out->x2 && out->y1 <= out->y2;
}

static void raster_flat_rect(const SwRasterTarget &tg, i32 x, i32 y, i32 w, i32 h, u32 colour) {
    Bounds r;
    if (!rect_bounds(tg, x, y, w, h, &r)) return;
    const PixelOps po = pixel_ops();
    const u16 c = (u16)(colour | po.mask_or);
    for (i32 py = r.y1; py <= r.y2; ++py) {
        u16 *row = tg.pixels + (size_t)py * (size_t)tg.width;
        if (!po.semi && !po.check) {
            std::fill(row + r.x1, row + r.x2 + 1, c);
            continue;
        }
        for (i32 px = r.x1; px <= r.x2; ++px) plot_plain(row + px, colour, po);
    }
}

// Textured rectangle whose texel column for pixel column i is given by ucol[i -
// r.x1] (8-bit, or the float sample point when filtering) and whose row is
// computed by vrow(j) for j = py - y.
template <int FETCH, bool MOD, class VRow>
static void raster_tex_rect_rows(const SwRasterTarget &tg, const Bounds &r, i32 y, const u8 *ucol, const float *ucolf,
                                 VRow &&vrow, const TexSource &src) {
    const PixelOps po = pixel_ops();
    const u32 mr = s_sw.mod_r, mg = s_sw.mod_g, mb = s_sw.mod_b;
    const i32 n = r.x2 - r.x1 + 1;
    for (i32 py = r.y1; py <= r.y2; ++py) {
        u16 *row = tg.pixels + (size_t)py * (size_t)tg.width + r.x1;
        if constexpr (FETCH == FETCH_BILINEAR) {
            const float fv = vrow.f(py - y);
            for (i32 i = 0; i < n; ++i) plot_textured<MOD>(row + i, texel_fetch_bilinear(src, ucolf[i], fv), mr, mg, mb, po);
        } else {
            const u32 iv = vrow.i(py - y);
            for (i32 i = 0; i < n; ++i)
                plot_textured<MOD>(row + i, texel_fetch_depth<FETCH>(src, ucol[i], iv), mr, mg, mb, po);
        }
    }
}

// Texel coordinates of a 1:1 rectangle starting at texel c0.
struct RectAxis1to1 {
    i32 c0;
    u32 i(i32 k) const { return (u32)(c0 + k) & 255u; }
    float f(i32 k) const { return (float)(c0 + k); }
};

// Texel coordinates stretched from c0 at the first pixel towards c1 over n pixels.
struct RectAxisScaled {
    i32 c0, c1, n;
    u32 i(i32 k) const { return (u32)(c0 + ((i64)(c1 - c0) * k) / n) & 255u; }
    float f(i32 k) const { return (float)c0 + (float)((i64)(c1 - c0) * k) / (float)n; }
};

template <class Axis>
static void raster_tex_rect(const SwRasterTarget &tg, const Bounds &r, i32 x, i32 y, const Axis &ax, const Axis &ay,
                            const TexSource &src) {
    u8 ucol[VRAM_W];
    float ucolf[VRAM_W];
    const i32 n = r.x2 - r.x1 + 1;  // at most the target width
    const bool filter = s_sw.texture_filter != 0;
    for (i32 i = 0; i < n; ++i) {
        if (filter) ucolf[i] = ax.f(r.x1 + i - x);
        else ucol[i] = (u8)ax.i(r.x1 + i - x);
    }
    const bool mod = !s_sw.raw_texture && !(s_sw.mod_r == 16 && s_sw.mod_g == 16 && s_sw.mod_b == 16);
    with_fetch(fetch_kind(src), [&](auto F) {
        with_flag(mod, [&](auto M) { raster_tex_rect_rows<F(), M()>(tg, r, y, ucol, ucolf, ay, src); });
    });
}

static void raster_textured_rect_scaled(const SwRasterTarget &tg, i32 x, i32 y, i32 w, i32 h, i32 u0, i32 v0, i32 u1,
                                        i32 v1, const TexSource &src) {
    Bounds r;
    if (!rect_bounds(tg, x, y, w, h, &r)) return;
    raster_tex_rect(tg, r, x, y, RectAxisScaled{u0, u1, w}, RectAxisScaled{v0, v1, h}, src);
}

// ---- state operations -----------------------------------------------------------

void sw_renderer_init(u16 *vram) {
    s_sw.vram = vram;
    s_sw.clip_x1 = 0;
    s_sw.clip_y1 = 0;
    s_sw.clip_x2 = VRAM_W - 1;
    s_sw.clip_y2 = VRAM_H - 1;
    s_sw.semi_trans_enabled = 0;
    s_sw.semi_trans_mode = 0;
    s_sw.mask_set_bit = 0;
    s_sw.mask_check_bit = 0;
    s_sw.tw_mask_x = s_sw.tw_mask_y = s_sw.tw_off_x = s_sw.tw_off_y = 0;
    s_sw.mod_r = s_sw.mod_g = s_sw.mod_b = 16;
    s_sw.raw_texture = 0;
    s_sw.texture_filter = 0;
    s_sw.precise_valid = 0;
    for (int k = 0; k < 3; ++k) {
        s_sw.precise_x16[k] = s_sw.precise_y16[k] = 0;
        s_sw.perspective_q[k] = 0.0f;
    }
    s_sw.perspective_valid = 0;
}

void sw_set_semi_transparency(int enabled, int mode) {
    s_sw.semi_trans_enabled = enabled;
    s_sw.semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set, int check) {
    s_sw.mask_set_bit = set;
    s_sw.mask_check_bit = check;
}

void sw_set_texture_window(u32 e2_word) {
    s_sw.tw_mask_x = (u8)(e2_word & 31);
    s_sw.tw_mask_y = (u8)((e2_word >> 5) & 31);
    s_sw.tw_off_x = (u8)((e2_word >> 10) & 31);
    s_sw.tw_off_y = (u8)((e2_word >> 15) & 31);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    s_sw.mod_r = (u8)((r >> 3) & 31);
    s_sw.mod_g = (u8)((g >> 3) & 31);
    s_sw.mod_b = (u8)((b >> 3) & 31);
    s_sw.raw_texture = raw;
}

int sw_set_texture_filter(int on) {
    s_sw.texture_filter = on != 0;
    return s_sw.texture_filter;
}

int sw_texture_filter() { return s_sw.texture_filter; }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    s_sw.clip_x1 = std::clamp(x1, 0, VRAM_W - 1);
    s_sw.clip_y1 = std::clamp(y1, 0, VRAM_H - 1);
    s_sw.clip_x2 = std::clamp(x2, 0, VRAM_W - 1);
    s_sw.clip_y2 = std::clamp(y2, 0, VRAM_H - 1);
}

void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (x1) *x1 = s_sw.clip_x1;
    if (y1) *y1 = s_sw.clip_y1;
    if (x2) *x2 = s_sw.clip_x2;
    if (y2) *y2 = s_sw.clip_y2;
}

void sw_set_draw_offset(int, int) {}

void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_sw.precise_x16[0] = x0;
    s_sw.precise_y16[0] = y0;
    s_sw.precise_x16[1] = x1;
    s_sw.precise_y16[1] = y1;
    s_sw.precise_x16[2] = x2;
    s_sw.precise_y16[2] = y2;
    s_sw.precise_valid = valid != 0;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    s_sw.perspective_q[0] = q0;
    s_sw.perspective_q[1] = q1;
    s_sw.perspective_q[2] = q2;
    if (valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        s_sw.perspective_valid = 1;
        s_sw.perspective_triangles += 1;
    } else {
        s_sw.perspective_valid = 0;
    }
}

u32 sw_perspective_triangle_count() { return s_sw.perspective_triangles; }

// ---- draw operations ------------------------------------------------------------

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    raster_flat_triangle(native_target(), x, y, colour & 0x7FFFu);
    clear_triangle_hints();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const u32 c[3] = {c0, c1, c2};
    raster_gouraud_triangle(native_target(), x, y, c);
    clear_triangle_hints();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    if (!zero_area(x, y)) {
        if (s_sw.texture_filter) set_uv_lim_triangle(x, y, u, v);
        raster_textured_triangle(native_target(), x, y, u, v, tex_source(texpage, clut_x, clut_y),
                                 s_sw.raw_texture != 0);
    }
    clear_triangle_hints();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const u32 c[3] = {c0, c1, c2};
    if (!zero_area(x, y)) {
        if (s_sw.texture_filter) set_uv_lim_triangle(x, y, u, v);
        raster_shaded_textured_triangle(native_target(), x, y, u, v, c, tex_source(texpage, clut_x, clut_y),
                                        raw != 0);
    }
    clear_triangle_hints();
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    raster_flat_rect(native_target(), x, y, w, h, colour & 0x7FFFu);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    if (s_sw.texture_filter) {
        uv_lim_axis(std::min(u, u + w), std::max(u, u + w), 1, &s_sw.uv_lim[0], &s_sw.uv_lim[2]);
        uv_lim_axis(std::min(v, v + h), std::max(v, v + h), 1, &s_sw.uv_lim[1], &s_sw.uv_lim[3]);
    }
    const SwRasterTarget tg = native_target();
    Bounds r;
    if (!rect_bounds(tg, x, y, w, h, &r)) return;
    raster_tex_rect(tg, r, x, y, RectAxis1to1{u}, RectAxis1to1{v}, tex_source(texpage, clut_x, clut_y));
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                  u16 texpage) {
    if (s_sw.texture_filter) {
        auto dir = [](int a, int b) { return b - a >= 1 ? 1 : b < a ? -1 : 0; };
        uv_lim_axis(std::min(u0, u1), std::max(u0, u1), dir(u0, u1), &s_sw.uv_lim[0], &s_sw.uv_lim[2]);
        uv_lim_axis(std::min(v0, v1), std::max(v0, v1), dir(v0, v1), &s_sw.uv_lim[1], &s_sw.uv_lim[3]);
    }
    raster_textured_rect_scaled(native_target(), x, y, w, h, u0, v0, u1, v1, tex_source(texpage, clut_x, clut_y));
}

// Integer Bresenham walk from (x0, y0) to (x1, y1), both ends included; plot(x, y,
// n) gets every point with its index n.
template <class Plot>
static inline void walk_line(i32 x0, i32 y0, i32 x1, i32 y1, Plot &&plot) {
    const i32 dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const i32 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    i32 err = dx + dy, x = x0, y = y0;
    for (i32 n = 0;; ++n) {
        plot(x, y, n);
        if (x == x1 && y == y1) break;
        const i32 e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    const SwRasterTarget tg = native_target();
    const Bounds bd = target_bounds(tg);
    const PixelOps po = pixel_ops();
    const u32 c = colour & 0x7FFFu;
    walk_line(x0, y0, x1, y1, [&](i32 x, i32 y, i32) {
        if (x < bd.x1 || x > bd.x2 || y < bd.y1 || y > bd.y2) return;
        plot_plain(tg.pixels + (size_t)y * (size_t)tg.width + x, c, po);
    });
}

void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    const SwRasterTarget tg = native_target();
    const Bounds bd = target_bounds(tg);
    const PixelOps po = pixel_ops();
    const i32 r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const i32 dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
    const i32 steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    walk_line(x0, y0, x1, y1, [&](i32 x, i32 y, i32 n) {
        if (x < bd.x1 || x > bd.x2 || y < bd.y1 || y > bd.y2) return;
        const u32 c = (u32)(r0 + n * dr / steps) | (u32)(g0 + n * dg / steps) << 5 | (u32)(b0 + n * db / steps) << 10;
        plot_plain(tg.pixels + (size_t)y * (size_t)tg.width + x, c, po);
    });
}

void sw_fill_rect(int x, int y, int w, int h, u16 colour) {
    if (w <= 0 || h <= 0) return;
    // Wrapping makes columns past 1024 and rows past 512 repeats of earlier ones.
    w = std::min(w, VRAM_W);
    h = std::min(h, VRAM_H);
    const i32 cx = x & (VRAM_W - 1), cy = y & (VRAM_H - 1);
    const i32 first = std::min(w, VRAM_W - cx);
    for (i32 j = 0; j < h; ++j) {
        u16 *row = s_sw.vram + (size_t)((cy + j) & (VRAM_H - 1)) * VRAM_W;
        std::fill(row + cx, row + cx + first, colour);
        std::fill(row, row + (w - first), colour);
    }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // The row buffer holds one VRAM row; a wider copy would only repeat columns.
    w = std::min(w, VRAM_W);
    u16 buf[VRAM_W];
    const u32 mask_or = s_sw.mask_set_bit ? 0x8000u : 0u, check = s_sw.mask_check_bit ? 0x8000u : 0u;
    const u32 csx = (u32)sx & (VRAM_W - 1), csy = (u32)sy & (VRAM_H - 1);
    const u32 cdx = (u32)dx & (VRAM_W - 1), cdy = (u32)dy & (VRAM_H - 1);
    for (u32 n = 0; n < (u32)h; ++n) {
        const u16 *src = s_sw.vram + (size_t)((csy + n) & (VRAM_H - 1)) * VRAM_W;
        u16 *dst = s_sw.vram + (size_t)((cdy + n) & (VRAM_H - 1)) * VRAM_W;
        for (u32 i = 0; i < (u32)w; ++i) buf[i] = src[(csx + i) & (VRAM_W - 1)];
        for (u32 i = 0; i < (u32)w; ++i) {
            u16 *d = dst + ((cdx + i) & (VRAM_W - 1));
            if (*d & check) continue;
            *d = (u16)(buf[i] | mask_or);
        }
    }
}

// ---- VRAM access --------------------------------------------------------------------

void sw_vram_write(int x, int y, u16 value) {
    s_sw.vram[(size_t)((u32)y & (VRAM_H - 1)) * VRAM_W + ((u32)x & (VRAM_W - 1))] = value;
}

u16 sw_vram_read(int x, int y) { return s_sw.vram[(size_t)((u32)y & (VRAM_H - 1)) * VRAM_W + ((u32)x & (VRAM_W - 1))]; }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (w <= 0 || h <= 0 || !pixels) return;
    const u32 cx = (u32)x & (VRAM_W - 1), cy = (u32)y & (VRAM_H - 1);
    for (u32 j = 0; j < (u32)h; ++j) {
        u16 *row = s_sw.vram + (size_t)((cy + j) & (VRAM_H - 1)) * VRAM_W;
        const u16 *src = pixels + (size_t)j * (size_t)w;
        for (u32 i = 0; i < (u32)w; ++i) row[(cx + i) & (VRAM_W - 1)] = src[i];
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    if (w <= 0 || h <= 0 || !out) return;
    const u32 cx = (u32)x & (VRAM_W - 1), cy = (u32)y & (VRAM_H - 1);
    for (u32 j = 0; j < (u32)h; ++j) {
        const u16 *row = s_sw.vram + (size_t)((cy + j) & (VRAM_H - 1)) * VRAM_W;
        u16 *dst = out + (size_t)j * (size_t)w;
        for (u32 i = 0; i < (u32)w; ++i) dst[i] = row[(cx + i) & (VRAM_W - 1)];
    }
}

// ---- internal scale, readout and native-wide surfaces (not built yet) ------------

void sw_renderer_set_scale(int) {}
int sw_renderer_scale() { return 1; }
int sw_render_display(u32 *, int, int, int, int, int) { return 0; }
int sw_render_display_hires(u32 *, int, int, int, int, int) { return 0; }
void sw_wide_configure(int, int) {}
void *sw_wide_set_target(u32) { return nullptr; }
void sw_wide_disable_target() {}
void sw_wide_clear(u32, int, int, u16) {}
void sw_wide_clear_margins(u32, int, int, u16, int) {}
int sw_render_wide_display(u32 *, int, u32, int, int) { return 0; }
int sw_wide_dump_full(u32 *, int, int *, int *, u32) { return 0; }

// ---- the operation table --------------------------------------------------------------

const RenderBackendOps SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};
