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
// - textures are always read from VRAM, never from another surface; indexed
//   texels take their colours from the CLUT cache, filled from VRAM by the rule of
//   gpu_raster_rules.h before the draw that needs it;
// - the precise and perspective hints describe exactly one triangle: every
//   triangle draw clears them when it ends, whether or not it drew anything;
// - colours across a triangle and texture coordinates come from per-triangle
//   planes (steps along x and y from vertex 0), never from the span ends, so a
//   pixel's attributes do not depend on how its row was clipped or walked;
// - shaded and modulated colours are 8 bits a channel up to the pixel, where
//   they are dithered (when on) and reduced to 5 bits; flat colours arrive as
//   5-bit channels.
// - a primitive whose destination may hold texels it reads is drawn strictly pixel
//   by pixel (fetch, then write); others are drawn in groups of up to eight
//   pixels whose lanes compute exactly what one pixel alone would.
// - the shadow buffer (at a scale above 1) and the native-wide surfaces are only
//   drawn into: every VRAM-writing operation brings the shadow up to date as it
//   goes, every draw also reaches the current wide surface, and only the display
//   readouts read them.
// The raster routines draw into an SwRasterTarget so that the same routine serves
// every surface; the inner loops are plain integer code stepping fixed-point
// accumulators (SSE2 where the compiler targets it), specialised by template on
// texture depth, modulation, dithering and perspective (single-precision float).
#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define TOLVANE_SW_SSE2 1
#else
#define TOLVANE_SW_SSE2 0
#endif

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_raster_rules.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

static constexpr int VRAM_W = GPU_VRAM_WIDTH;
static constexpr int VRAM_H = GPU_VRAM_HEIGHT;

// A surface to draw into: the pixel pointer, width (also the row pitch), height,
// the surface's scale factor, the clip rectangle (all four edges inclusive) and
// the surface column of native column 0 (the dither pattern's origin). Built on
// the stack by each draw operation.
struct SwRasterTarget {
    u16 *pixels;
    i32 width;
    i32 height;
    i32 scale;
    i32 clip_x1, clip_y1, clip_x2, clip_y2;
    i32 origin_x;
};

static constexpr int MAX_SCALE = 4;
static constexpr int WIDE_SLOTS = 4;

static struct SwRendererState {
    u16 *vram = nullptr;
    i32 clip_x1 = 0, clip_y1 = 0, clip_x2 = VRAM_W - 1, clip_y2 = VRAM_H - 1;  // drawing area, inclusive
    i32 semi_trans_enabled = 0;
    i32 semi_trans_mode = 0;  // 0-3
    i32 mask_set_bit = 0;     // force bit 15 on written pixels
    i32 mask_check_bit = 0;   // leave pixels with bit 15 set alone
    u8 tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;  // texture window, 8-texel units
    u8 mod_r = 128, mod_g = 128, mod_b = 128;                     // 8-bit modulation colour
    i32 raw_texture = 0;
    i32 dither = 0;          // dither shaded and modulated pixels
    i32 texture_filter = 0;  // a player setting: init leaves it alone
    i32 uv_lim[4] = {0, 0, 255, 255};  // filter clamp: u min, v min, u max, v max (not reset by init)
    i32 precise_valid = 0;
    i32 precise_x16[3] = {}, precise_y16[3] = {};
    i32 perspective_valid = 0;
    float perspective_q[3] = {};
    u32 perspective_triangles = 0;  // never reset
    RasterClutCache clut = {0, 0, 0};    // which CLUT the cache holds
    alignas(16) u16 clut_words[256] = {};  // its entries

    // Internal resolution: the scale, and the shadow copy of VRAM at that scale
    // (present exactly when the scale is above 1), hr_w x hr_h pixels, pitch hr_w.
    i32 scale = 1;
    u16 *hr = nullptr;
    i32 hr_w = VRAM_W, hr_h = VRAM_H;

    // Native-wide surfaces: width in native pixels (0 = off) and the margin (the
    // surface column of the framebuffer's left edge); up to four surfaces, each
    // belonging to one framebuffer X (base -1 when the slot is free); the one
    // draws go to and its framebuffer X.
    i32 wide_w = 0, wide_off = 0;
    u16 *wide_surf[WIDE_SLOTS] = {};
    i32 wide_base[WIDE_SLOTS] = {-1, -1, -1, -1};
    u16 *wide_cur = nullptr;
    i32 wide_cur_base = 0;

    // A copy's source blocks of one row in the shadow, read before any is written.
    u16 copy_stage[MAX_SCALE * MAX_SCALE * VRAM_W];
} s_sw;

// ---- targets and the pixel pipeline ---------------------------------------------

struct Bounds {
    i32 x1, y1, x2, y2;  // inclusive; empty when x1 > x2 or y1 > y2
};

static PSX_ALWAYS_INLINE SwRasterTarget native_target() {
    return {s_sw.vram, VRAM_W, VRAM_H, 1, s_sw.clip_x1, s_sw.clip_y1, s_sw.clip_x2, s_sw.clip_y2, 0};
}

static PSX_ALWAYS_INLINE Bounds target_bounds(const SwRasterTarget &t) {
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

static PSX_ALWAYS_INLINE PixelOps pixel_ops() {
    return {s_sw.mask_set_bit ? 0x8000u : 0u, s_sw.mask_check_bit ? 0x8000u : 0u, s_sw.semi_trans_enabled != 0,
            s_sw.semi_trans_mode};
}

// Combines source F with destination B per 5-bit channel.
static PSX_ALWAYS_INLINE u32 blend(u32 b, u32 f, int mode) {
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
static PSX_ALWAYS_INLINE void plot_plain(u16 *d, u32 f, const PixelOps &po) {
    u32 b = *d;
    if (b & po.check) return;
    if (po.semi) f = blend(b, f, po.mode);
    *d = (u16)(f | po.mask_or);
}

static PSX_ALWAYS_INLINE u32 clamp255(i32 c) { return (u32)(c < 0 ? 0 : c > 255 ? 255 : c); }

// An 8-bit channel plus its dither offset, reduced to 5 bits.
static PSX_ALWAYS_INLINE u32 reduce8(i32 c, i32 d) { return clamp255(c + d) >> 3; }

// A 15-bit colour from three 8-bit channels and the pixel's dither offset.
static PSX_ALWAYS_INLINE u32 colour15(i32 r, i32 g, i32 b, i32 d) {
    return reduce8(r, d) | reduce8(g, d) << 5 | reduce8(b, d) << 10;
}

// A texel modulated by an 8-bit colour: per channel the texel's 5 bits times the
// colour over 16 (128 leaves the channel as it is), saturated to 8 bits, then
// dithered and reduced.
static PSX_ALWAYS_INLINE u32 modulate(u32 t, u32 mr, u32 mg, u32 mb, i32 d) {
    return reduce8((i32)(((t & 31) * mr) >> 4), d) | reduce8((i32)((((t >> 5) & 31) * mg) >> 4), d) << 5 |
           reduce8((i32)((((t >> 10) & 31) * mb) >> 4), d) << 10;
}

// Textured pixel: t is the texel (0 = transparent, bit 15 = semi-transparent and
// the mask bit written unless the mask is forced); with MOD the texel is
// modulated by (mr, mg, mb) and dithered by d.
template <bool MOD>
static PSX_ALWAYS_INLINE void plot_textured(u16 *d, u32 t, u32 mr, u32 mg, u32 mb, i32 dith, const PixelOps &po) {
    if (t == 0) return;
    u32 b = *d;
    if (b & po.check) return;
    u32 f = MOD ? modulate(t, mr, mg, mb, dith) : (t & 0x7FFF);
    if (po.semi && (t & 0x8000)) f = blend(b, f, po.mode);
    *d = (u16)(f | (t & 0x8000) | po.mask_or);
}

// ---- dithering ------------------------------------------------------------------

// Rows of dither offsets for a surface of scale s (1-4): every cell covers s x s
// surface pixels, so the pattern repeats every 4 s columns; entry i of row r is
// the offset of column i of the period (entries past the period repeat it, so
// that 8 entries from any position in the period can be read).
struct DitherTables {
    alignas(16) i16 d[5][4][32];
    constexpr DitherTables() : d() {
        for (int s = 1; s <= 4; ++s)
            for (int r = 0; r < 4; ++r)
                for (int i = 0; i < 32; ++i) d[s][r][i] = k_raster_dither[r][(i / s) & 3];
    }
};
static constexpr DitherTables k_dither_rows;

// The dither offsets of one row of a surface, and the period of its columns.
struct DitherRow {
    const i16 *d;
    i32 period;
    // Position of surface column px in the period, counted from the target's origin.
    i32 phase(const SwRasterTarget &tg, i32 px) const {
        const i32 k = px - tg.origin_x;
        if ((period & (period - 1)) == 0) return k & (period - 1);
        const i32 m = k % period;
        return m < 0 ? m + period : m;
    }
};

static PSX_ALWAYS_INLINE DitherRow dither_row(const SwRasterTarget &tg, i32 py) {
    const i32 s = tg.scale < 1 ? 1 : tg.scale > 4 ? 4 : tg.scale;
    return {k_dither_rows.d[s][(py / s) & 3], 4 * s};
}

// Moves a phase on by n columns (n <= 8).
static PSX_ALWAYS_INLINE i32 dither_advance(i32 k, i32 n, i32 period) {
    k += n;
    while (k >= period) k -= period;
    return k;
}

// ---- texel fetch ----------------------------------------------------------------

enum : int { FETCH_4BIT = 0, FETCH_8BIT = 1, FETCH_15BIT = 2, FETCH_BILINEAR = 3 };

// n entries of the CLUT at VRAM column x, row y (columns wrap at the VRAM edge).
static void clut_read(u16 *out, u32 x, u32 y, i32 n) {
    const u16 *row = s_sw.vram + (size_t)(y & (VRAM_H - 1)) * VRAM_W;
    for (i32 i = 0; i < n; ++i) out[i] = row[(x + (u32)i) & (VRAM_W - 1)];
}

// The CLUT cache's entries for a draw of texture page attribute page with the CLUT
// at (clut_x, clut_y), read from VRAM first when the cache does not hold them.
static const u16 *clut_cached(u16 page, u16 clut_x, u16 clut_y) {
    const i32 n = raster_clut_entries(page), x = clut_x & (VRAM_W - 1), y = clut_y & (VRAM_H - 1);
    if (n != 0 && raster_clut_stale(s_sw.clut, x, y, n)) {
        clut_read(s_sw.clut_words, (u32)x, (u32)y, n);
        s_sw.clut = {x, y, n};
    }
    return s_sw.clut_words;
}

// A texture page and its CLUT entries decoded once per primitive, with the
// texture window as and/or masks on the 8-bit coordinates.
struct TexSource {
    const u16 *vram;
    u32 page_x;  // column base
    u32 page_y;  // row base, 0 or 256
    int depth;   // FETCH_4BIT, FETCH_8BIT or FETCH_15BIT
    const u16 *clut;  // 16 or 256 entries (indexed depths)
    u32 and_u, or_u, and_v, or_v;
    bool window;
};

static TexSource tex_source(u16 page, const u16 *clut) {
    TexSource s;
    s.vram = s_sw.vram;
    s.page_x = (page & 15u) * 64;
    s.page_y = ((page >> 4) & 1u) * 256;
    u32 d = (page >> 7) & 3u;
    s.depth = d >= 2 ? FETCH_15BIT : (int)d;
    s.clut = clut;
    u32 mx = s_sw.tw_mask_x * 8u, my = s_sw.tw_mask_y * 8u;
    s.and_u = ~mx & 255u;
    s.or_u = (s_sw.tw_off_x & s_sw.tw_mask_x) * 8u;
    s.and_v = ~my & 255u;
    s.or_v = (s_sw.tw_off_y & s_sw.tw_mask_y) * 8u;
    s.window = s_sw.tw_mask_x != 0 || s_sw.tw_mask_y != 0;
    return s;
}

// Where the texel at 8-bit coordinates (u, v) lies, through the texture window: the
// VRAM word index and, for indexed depths, the bit offset of its CLUT index.
template <int DEPTH>
static PSX_ALWAYS_INLINE void texel_addr(const TexSource &s, u32 u, u32 v, u32 *index, u32 *shift) {
    u = (u & s.and_u) | s.or_u;
    v = (v & s.and_v) | s.or_v;
    const u32 row = ((s.page_y + v) & 511u) << 10;
    if constexpr (DEPTH == FETCH_15BIT) {
        *index = row | ((s.page_x + u) & 1023u);
        *shift = 0;
    } else if constexpr (DEPTH == FETCH_8BIT) {
        *index = row | ((s.page_x + (u >> 1)) & 1023u);
        *shift = (u & 1u) << 3;
    } else {
        *index = row | ((s.page_x + (u >> 2)) & 1023u);
        *shift = (u & 3u) << 2;
    }
}

// The texel from its VRAM word: the word itself, or its CLUT entry.
template <int DEPTH>
static PSX_ALWAYS_INLINE u32 texel_lookup(const TexSource &s, u32 word, u32 shift) {
    if constexpr (DEPTH == FETCH_15BIT) return word;
    else if constexpr (DEPTH == FETCH_8BIT) return s.clut[(word >> shift) & 255u];
    else return s.clut[(word >> shift) & 15u];
}

// One texel at 8-bit coordinates (u, v) of the page, through the window and CLUT.
template <int DEPTH>
static PSX_ALWAYS_INLINE u32 texel_fetch_depth(const TexSource &s, u32 u, u32 v) {
    u32 index, shift;
    texel_addr<DEPTH>(s, u, v, &index, &shift);
    return texel_lookup<DEPTH>(s, s.vram[index], shift);
}

static u32 texel_fetch(const TexSource &s, u32 u, u32 v) {
    switch (s.depth) {
    case FETCH_4BIT: return texel_fetch_depth<FETCH_4BIT>(s, u, v);
    case FETCH_8BIT: return texel_fetch_depth<FETCH_8BIT>(s, u, v);
    default: return texel_fetch_depth<FETCH_15BIT>(s, u, v);
    }
}

// One axis of the filter: the texel under c, its neighbour towards the sample
// point's side of the texel centre, and the neighbour's weight (0..128).
static PSX_ALWAYS_INLINE void filter_axis(float c, i32 *primary, i32 *neighbour, i32 *weight) {
    const float fc = std::floor(c);
    const i32 ic = (i32)fc, f = (i32)((c - fc) * 256.0f);
    *primary = ic;
    *neighbour = f < 128 ? ic - 1 : ic + 1;
    *weight = std::min(f < 128 ? 128 - f : f - 128, 128);
}

// Bilinear sample with texel centres at half-integer coordinates; the taps stay in
// the clamp rectangle unless the texture window is active. Returns a colour with
// bit 15 as the semi-transparency flag, or 0 when the sample counts as transparent.
static u32 texel_fetch_bilinear(const TexSource &s, float u, float v) {
    i32 iu, nu, wx, iv, nv, wy;
    filter_axis(u, &iu, &nu, &wx);
    filter_axis(v, &iv, &nv, &wy);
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

static void set_uv_lim_triangle(const i32 *x, const i32 *y, const i32 *u, const i32 *v) {
    raster_uv_lim_triangle(x, y, u, v, s_sw.uv_lim);
}

// ---- triangle edge walk ---------------------------------------------------------

// Walks rows from the top vertex's row to the row before the bottom vertex's,
// within the target, and calls span(row pixels, y, first x, last x) for each
// non-empty span: left <= x < right between the two edges, intersected with the
// clip rectangle and the target.
template <class Span>
static PSX_ALWAYS_INLINE void walk_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, Span &&span) {
    int i0, i1, i2;
    raster_sort3(y, &i0, &i1, &i2);
    if (y[i0] == y[i2]) return;
    const Bounds bd = target_bounds(tg);
    const i32 ys = std::max(y[i0], bd.y1), ye = std::min(y[i2] - 1, bd.y2);
    if (ys > ye || bd.x1 > bd.x2) return;
    const RasterEdge lng = raster_edge(x, y, i0, i2);
    const RasterEdge edges[2] = {raster_edge(x, y, i0, i1), raster_edge(x, y, i1, i2)};  // upper, lower
    const i32 ymid = y[i1];
    for (i32 yy = ys; yy <= ye; ++yy) {
        const RasterEdge &sh = edges[yy >= ymid];
        const i32 xl = raster_edge_x(lng, yy), xs = raster_edge_x(sh, yy);
        const i32 left = std::min(xl, xs), right = std::max(xl, xs);
        const i32 xa = std::max(left, bd.x1), xb = std::min(right - 1, bd.x2);
        if (xa > xb) continue;
        span(tg.pixels + (size_t)yy * (size_t)tg.width, yy, xa, xb);
    }
}

// ---- attribute planes ------------------------------------------------------------
//
// Planes as gpu_raster_rules.h computes them (12-bit steps on surfaces at the
// console's resolution, 16-bit steps on finer ones).

// Single-precision planes for the perspective weights: value = a0 + dx (x - x0) +
// dy (y - y0).
struct FloatPlane {
    float base, dx, dy;
};

static FloatPlane float_plane(const i32 *x, const i32 *y, float a0, float a1, float a2, i64 area) {
    FloatPlane p{a0, 0.0f, 0.0f};
    if (area == 0) return p;
    const float fa = (float)area;
    p.dx = ((a1 - a0) * (float)(y[2] - y[0]) - (a2 - a0) * (float)(y[1] - y[0])) / fa;
    p.dy = ((float)(x[1] - x[0]) * (a2 - a0) - (float)(x[2] - x[0]) * (a1 - a0)) / fa;
    return p;
}

// ---- span groups ---------------------------------------------------------------
//
// Spans run in groups of up to eight pixels, in three steps: coordinates and colours
// (four lanes at a time where SSE2 exists), the texel reads, and the pixel pipeline
// (eight lanes at a time). Every lane performs the same integer (and, for
// perspective and filtering, single-precision) operations, in the same order, as
// one pixel alone, so grouping never changes a result. Lanes past the span's end are computed too but never written; their texel
// addresses are masked like any other, so their reads stay inside VRAM. Only the
// order of memory accesses differs from pixel-by-pixel drawing: a primitive whose
// destination may hold texels or CLUT entries it reads runs with groups of one
// pixel, which is the pixel-by-pixel order.

static constexpr int SPAN_GROUP = 8;

struct SpanGroup {
    alignas(16) u32 index[SPAN_GROUP];  // VRAM word holding the texel
    alignas(16) u32 shift[SPAN_GROUP];  // bit offset of the CLUT index in that word
    alignas(16) float fu[SPAN_GROUP];   // filter sample points
    alignas(16) float fv[SPAN_GROUP];
    alignas(16) u16 texel[SPAN_GROUP];  // texel (0 = transparent), or untextured colour
    alignas(16) u16 mod_r[SPAN_GROUP];  // per-pixel modulation, 8 bits a channel
    alignas(16) u16 mod_g[SPAN_GROUP];
    alignas(16) u16 mod_b[SPAN_GROUP];
};

enum : int { MOD_NONE = 0, MOD_CONST = 1, MOD_PIXEL = 2 };

// Lanes computed per group: all eight where SSE2 computes them four at a time,
// else only the n that are drawn.
static PSX_ALWAYS_INLINE int group_lanes(int n) { return TOLVANE_SW_SSE2 ? SPAN_GROUP : n; }

// Reads the texels of the group's first n pixels (all lanes, for direct fetches,
// where they were all addressed).
template <int FETCH>
static PSX_ALWAYS_INLINE void gather_texels(const TexSource &s, SpanGroup &g, int n) {
    if constexpr (FETCH == FETCH_BILINEAR) {
        for (int k = 0; k < n; ++k) g.texel[k] = (u16)texel_fetch_bilinear(s, g.fu[k], g.fv[k]);
    } else {
        const int lanes = group_lanes(n);
        for (int k = 0; k < lanes; ++k) g.texel[k] = (u16)texel_lookup<FETCH>(s, s.vram[g.index[k]], g.shift[k]);
    }
}

// Whether any pixel of the box (on VRAM) can be a texel of s.
static inline bool columns_meet(i32 x1, i32 x2, u32 start, u32 width) {
    const i32 a = (i32)start, e = (i32)(start + width - 1);
    if (e < VRAM_W) return x1 <= e && a <= x2;
    return a <= x2 || x1 <= e - VRAM_W;  // a .. 1023, then 0 .. e - 1024
}

static bool box_reads_itself(const SwRasterTarget &tg, const Bounds &b, const TexSource &s) {
    if (tg.pixels != s.vram || b.x1 > b.x2 || b.y1 > b.y2) return false;
    const u32 page_w = s.depth == FETCH_15BIT ? 256 : s.depth == FETCH_8BIT ? 128 : 64;
    return b.y1 <= (i32)s.page_y + 255 && (i32)s.page_y <= b.y2 && columns_meet(b.x1, b.x2, s.page_x, page_w);
}

#if TOLVANE_SW_SSE2
static PSX_ALWAYS_INLINE __m128i sel_si(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
static PSX_ALWAYS_INLINE __m128 sel_ps(__m128 m, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}

// A texture source's window and page as four-lane constants, built once per
// primitive (vector stores may alias anything, so fields read through a reference
// would be reloaded after each one).
struct TexSource4 {
    __m128i and_u, or_u, and_v, or_v, page_y, page_x;
};

static PSX_ALWAYS_INLINE TexSource4 tex_source4(const TexSource &s) {
    return {_mm_set1_epi32((int)s.and_u),  _mm_set1_epi32((int)s.or_u),   _mm_set1_epi32((int)s.and_v),
            _mm_set1_epi32((int)s.or_v),   _mm_set1_epi32((int)s.page_y), _mm_set1_epi32((int)s.page_x)};
}

// texel_addr for four lanes.
template <int DEPTH>
static PSX_ALWAYS_INLINE void texel_addr4(const TexSource4 &s, __m128i u, __m128i v, __m128i *index,
                                          __m128i *shift) {
    u = _mm_or_si128(_mm_and_si128(u, s.and_u), s.or_u);
    v = _mm_or_si128(_mm_and_si128(v, s.and_v), s.or_v);
    const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(s.page_y, v), _mm_set1_epi32(511)), 10);
    __m128i col, sh;
    if constexpr (DEPTH == FETCH_15BIT) {
        col = u;
        sh = _mm_setzero_si128();
    } else if constexpr (DEPTH == FETCH_8BIT) {
        col = _mm_srli_epi32(u, 1);
        sh = _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3);
    } else {
        col = _mm_srli_epi32(u, 2);
        sh = _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2);
    }
    col = _mm_and_si128(_mm_add_epi32(s.page_x, col), _mm_set1_epi32(1023));
    *index = _mm_or_si128(row, col);
    *shift = sh;
}

// Eight i32 lanes (lo: 0-3, hi: 4-7) clamped to 0..255, as 16-bit lanes.
static PSX_ALWAYS_INLINE __m128i clamp255_8(__m128i lo, __m128i hi) {
    const __m128i p = _mm_packs_epi32(lo, hi);
    return _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// reduce8 for eight 16-bit lanes of 8-bit channels c (0..255 when !DITHER, any
// 16-bit value otherwise) and offsets d.
template <bool DITHER>
static PSX_ALWAYS_INLINE __m128i reduce8_8(__m128i c, __m128i d) {
    if constexpr (DITHER)
        c = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(c, d), _mm_setzero_si128()), _mm_set1_epi16(255));
    return _mm_srli_epi16(c, 3);
}

// Eight 16-bit lanes from texel(0) .. texel(7), built in a register.
template <class F>
static PSX_ALWAYS_INLINE __m128i gather8(F &&texel) {
    __m128i t = _mm_cvtsi32_si128((int)texel(0));
    t = _mm_insert_epi16(t, (int)texel(1), 1);
    t = _mm_insert_epi16(t, (int)texel(2), 2);
    t = _mm_insert_epi16(t, (int)texel(3), 3);
    t = _mm_insert_epi16(t, (int)texel(4), 4);
    t = _mm_insert_epi16(t, (int)texel(5), 5);
    t = _mm_insert_epi16(t, (int)texel(6), 6);
    t = _mm_insert_epi16(t, (int)texel(7), 7);
    return t;
}

// blend for eight pixels.
static PSX_ALWAYS_INLINE __m128i blend8(__m128i b, __m128i f, int mode) {
    const __m128i m31 = _mm_set1_epi16(31);
    __m128i br = _mm_and_si128(b, m31), bg = _mm_and_si128(_mm_srli_epi16(b, 5), m31),
            bb = _mm_and_si128(_mm_srli_epi16(b, 10), m31);
    const __m128i fr = _mm_and_si128(f, m31), fg = _mm_and_si128(_mm_srli_epi16(f, 5), m31),
                  fb = _mm_and_si128(_mm_srli_epi16(f, 10), m31);
    switch (mode) {
    case 0:
        br = _mm_srli_epi16(_mm_add_epi16(br, fr), 1);
        bg = _mm_srli_epi16(_mm_add_epi16(bg, fg), 1);
        bb = _mm_srli_epi16(_mm_add_epi16(bb, fb), 1);
        break;
    case 1:
        br = _mm_min_epi16(_mm_add_epi16(br, fr), m31);
        bg = _mm_min_epi16(_mm_add_epi16(bg, fg), m31);
        bb = _mm_min_epi16(_mm_add_epi16(bb, fb), m31);
        break;
    case 2:
        br = _mm_subs_epu16(br, fr);
        bg = _mm_subs_epu16(bg, fg);
        bb = _mm_subs_epu16(bb, fb);
        break;
    default:
        br = _mm_min_epi16(_mm_add_epi16(br, _mm_srli_epi16(fr, 2)), m31);
        bg = _mm_min_epi16(_mm_add_epi16(bg, _mm_srli_epi16(fg, 2)), m31);
        bb = _mm_min_epi16(_mm_add_epi16(bb, _mm_srli_epi16(fb, 2)), m31);
        break;
    }
    return _mm_or_si128(br, _mm_or_si128(_mm_slli_epi16(bg, 5), _mm_slli_epi16(bb, 10)));
}

// One channel of modulate for eight pixels: the 5-bit texel channel t5 times the
// 8-bit colour m over 16 (at most 31 x 255 / 16), saturated, dithered, reduced.
template <bool DITHER>
static PSX_ALWAYS_INLINE __m128i modulate_channel8(__m128i t5, __m128i m, __m128i d) {
    __m128i p = _mm_srli_epi16(_mm_mullo_epi16(t5, m), 4);
    if constexpr (DITHER) p = _mm_max_epi16(_mm_add_epi16(p, d), _mm_setzero_si128());
    return _mm_srli_epi16(_mm_min_epi16(p, _mm_set1_epi16(255)), 3);
}

// modulate for eight pixels.
template <bool DITHER>
static PSX_ALWAYS_INLINE __m128i modulate8(__m128i t, __m128i mr, __m128i mg, __m128i mb, __m128i d) {
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i r = modulate_channel8<DITHER>(_mm_and_si128(t, m31), mr, d);
    const __m128i g = modulate_channel8<DITHER>(_mm_and_si128(_mm_srli_epi16(t, 5), m31), mg, d);
    const __m128i b = modulate_channel8<DITHER>(_mm_and_si128(_mm_srli_epi16(t, 10), m31), mb, d);
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// The textured pipeline for eight pixels: texels t over destination dst; the
// texel's bit 15 goes into the written pixel.
template <int MODK, bool DITHER>
static PSX_ALWAYS_INLINE __m128i textured8(__m128i t, __m128i dst, __m128i mr, __m128i mg, __m128i mb, __m128i d,
                                           const PixelOps &po) {
    __m128i f;
    if constexpr (MODK == MOD_NONE) f = _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
    else f = modulate8<DITHER>(t, mr, mg, mb, d);
    if (po.semi) f = sel_si(_mm_srai_epi16(t, 15), blend8(dst, f, po.mode), f);
    __m128i keep = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    if (po.check) keep = _mm_or_si128(keep, _mm_srai_epi16(dst, 15));
    const __m128i bit15 = _mm_or_si128(_mm_and_si128(t, _mm_set1_epi16((short)0x8000)),
                                       _mm_set1_epi16((short)po.mask_or));
    return sel_si(keep, dst, _mm_or_si128(f, bit15));
}

// The untextured pipeline for eight pixels of colour f over destination dst.
static PSX_ALWAYS_INLINE __m128i plain8(__m128i f, __m128i dst, const PixelOps &po) {
    if (po.semi) f = blend8(dst, f, po.mode);
    f = _mm_or_si128(f, _mm_set1_epi16((short)po.mask_or));
    if (po.check) f = sel_si(_mm_srai_epi16(dst, 15), dst, f);
    return f;
}

// Lanes at or past m, all ones.
static PSX_ALWAYS_INLINE __m128i lanes_from(int m) {
    return _mm_cmpgt_epi16(_mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8), _mm_set1_epi16((short)m));
}

// Applies op (destination -> result) to the eight pixels at d, of which only the
// first m (1..8) belong to the span: the others are written back unchanged. Past
// the end of the surface a small buffer stands in, so nothing outside it is touched.
template <class Op>
static PSX_ALWAYS_INLINE void span_group(u16 *d, int m, const u16 *end, Op &&op) {
    alignas(16) u16 tmp[8] = {};
    const bool direct = d + 8 <= end;
    if (!direct)
        for (int i = 0; i < m; ++i) tmp[i] = d[i];
    u16 *p = direct ? d : tmp;
    const __m128i dst = _mm_loadu_si128((const __m128i *)p);
    __m128i out = op(dst);
    if (m < 8) out = sel_si(lanes_from(m), dst, out);
    _mm_storeu_si128((__m128i *)p, out);
    if (!direct)
        for (int i = 0; i < m; ++i) d[i] = tmp[i];
}
#endif

// The pixel pipeline over the group's first n (1..8) textured pixels at d; end is
// the end of the surface; dith the pixels' dither offsets (8 entries; read only
// when DITHER).
template <int MODK, bool DITHER>
static PSX_ALWAYS_INLINE void write_textured(u16 *d, const u16 *end, const SpanGroup &g, int n, u32 mr, u32 mg,
                                             u32 mb, const i16 *dith, const PixelOps &po) {
#if TOLVANE_SW_SSE2
    const __m128i t = _mm_load_si128((const __m128i *)g.texel);
    __m128i r, gr, b;
    if constexpr (MODK == MOD_PIXEL) {
        r = _mm_load_si128((const __m128i *)g.mod_r);
        gr = _mm_load_si128((const __m128i *)g.mod_g);
        b = _mm_load_si128((const __m128i *)g.mod_b);
    } else {
        r = _mm_set1_epi16((short)mr);
        gr = _mm_set1_epi16((short)mg);
        b = _mm_set1_epi16((short)mb);
    }
    const __m128i dv = DITHER ? _mm_loadu_si128((const __m128i *)dith) : _mm_setzero_si128();
    span_group(d, n, end, [&](__m128i dst) { return textured8<MODK, DITHER>(t, dst, r, gr, b, dv, po); });
#else
    (void)end;
    for (int k = 0; k < n; ++k) {
        const i32 dk = DITHER ? dith[k] : 0;
        if constexpr (MODK == MOD_PIXEL)
            plot_textured<true>(d + k, g.texel[k], g.mod_r[k], g.mod_g[k], g.mod_b[k], dk, po);
        else plot_textured<MODK == MOD_CONST>(d + k, g.texel[k], mr, mg, mb, dk, po);
    }
#endif
}

// The pixel pipeline over n untextured pixels at d: one colour, or the group's
// colours (n at most 8).
template <bool PER_PIXEL>
static PSX_ALWAYS_INLINE void write_plain(u16 *d, const u16 *end, const SpanGroup *c, u32 colour, int n,
                                          const PixelOps &po) {
#if TOLVANE_SW_SSE2
    const __m128i flat = _mm_set1_epi16((short)colour);
    for (int k = 0; k < n; k += 8) {
        const __m128i f = PER_PIXEL ? _mm_load_si128((const __m128i *)(c->texel + k)) : flat;
        span_group(d + k, n - k, end, [&](__m128i dst) { return plain8(f, dst, po); });
    }
#else
    (void)end;
    for (int k = 0; k < n; ++k) plot_plain(d + k, PER_PIXEL ? c->texel[k] : colour, po);
#endif
}

// ---- triangle raster routines -----------------------------------------------------

static PSX_ALWAYS_INLINE const u16 *target_end(const SwRasterTarget &tg) {
    return tg.pixels + (size_t)tg.width * (size_t)tg.height;
}

static void raster_flat_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, u32 colour) {
    const PixelOps po = pixel_ops();
    const u16 *end = target_end(tg);
    const bool plain = !po.semi && !po.check;
    const u16 c = (u16)(colour | po.mask_or);
    walk_triangle(tg, x, y, [&](u16 *row, i32, i32 xa, i32 xb) {
        if (plain) std::fill(row + xa, row + xb + 1, c);
        else write_plain<false>(row + xa, end, nullptr, colour, xb - xa + 1, po);
    });
}

// A plane's accumulators for lanes 0-3 of a group (lane k = start + k steps) and
// the step of four lanes.
struct PlaneLanes {
    u32 step;  // one pixel
#if TOLVANE_SW_SSE2
    __m128i lanes;  // 0, 1, 2, 3 steps
    __m128i step4;
#endif
};

static PSX_ALWAYS_INLINE PlaneLanes plane_lanes(const RasterPlane &p) {
    PlaneLanes l;
    l.step = (u32)p.dx;
#if TOLVANE_SW_SSE2
    l.lanes = _mm_setr_epi32(0, (int)l.step, (int)(2 * l.step), (int)(3 * l.step));
    l.step4 = _mm_set1_epi32((int)(4 * l.step));
#endif
    return l;
}

#if TOLVANE_SW_SSE2
// The integer parts of eight lanes from accumulator acc, as i32 halves.
static PSX_ALWAYS_INLINE void plane_int8(u32 acc, const PlaneLanes &l, __m128i *lo, __m128i *hi) {
    const __m128i a = _mm_add_epi32(_mm_set1_epi32((int)acc), l.lanes);
    *lo = _mm_srai_epi32(a, 16);
    *hi = _mm_srai_epi32(_mm_add_epi32(a, l.step4), 16);
}

// Eight lanes of an 8-bit channel (clamped to 0..255) as 16-bit lanes.
static PSX_ALWAYS_INLINE __m128i channel8(u32 acc, const PlaneLanes &l) {
    __m128i lo, hi;
    plane_int8(acc, l, &lo, &hi);
    return clamp255_8(lo, hi);
}
#endif

// Gouraud colours: three planes, 8 bits a channel.
struct ColourPlanes {
    RasterPlane c[3];
    PlaneLanes l[3];
};

static void colour_planes(const i32 *x, const i32 *y, const u32 *colour, i64 area, bool console, ColourPlanes *out) {
    for (int k = 0; k < 3; ++k) {
        const int sh = 8 * k;
        out->c[k] = raster_plane(x, y, (i32)((colour[0] >> sh) & 255), (i32)((colour[1] >> sh) & 255),
                                 (i32)((colour[2] >> sh) & 255), area, console);
        out->l[k] = plane_lanes(out->c[k]);
    }
}

// The surfaces at the console's own resolution take its 12-bit steps.
static PSX_ALWAYS_INLINE bool console_grid(const SwRasterTarget &tg) { return tg.scale <= 1; }

template <bool DITHER>
static void raster_gouraud_rows(const SwRasterTarget &tg, const i32 *x, const i32 *y, const ColourPlanes &cp) {
    const PixelOps po = pixel_ops();
    const u16 *end = target_end(tg);
    [[maybe_unused]] SpanGroup c;
    walk_triangle(tg, x, y, [&](u16 *row, i32 yy, i32 xa, i32 xb) {
        u32 acc[3];
        for (int k = 0; k < 3; ++k) acc[k] = raster_plane_at(cp.c[k], x[0], y[0], xa, yy);
        DitherRow dr{nullptr, 4};
        i32 phase = 0;
        if constexpr (DITHER) {
            dr = dither_row(tg, yy);
            phase = dr.phase(tg, xa);
        }
        for (i32 px = xa; px <= xb; px += SPAN_GROUP) {
            const int n = std::min(SPAN_GROUP, xb - px + 1);
#if TOLVANE_SW_SSE2
            const __m128i d = DITHER ? _mm_loadu_si128((const __m128i *)(dr.d + phase)) : _mm_setzero_si128();
            const __m128i r = reduce8_8<DITHER>(channel8(acc[0], cp.l[0]), d);
            const __m128i g = reduce8_8<DITHER>(channel8(acc[1], cp.l[1]), d);
            const __m128i b = reduce8_8<DITHER>(channel8(acc[2], cp.l[2]), d);
            const __m128i f = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
            span_group(row + px, n, end, [&](__m128i dst) { return plain8(f, dst, po); });
#else
            for (int k = 0; k < n; ++k) {
                const u32 step = (u32)k;
                const i32 dk = DITHER ? dr.d[phase + k] : 0;
                c.texel[k] = (u16)colour15(raster_plane_int(acc[0] + step * cp.l[0].step),
                                           raster_plane_int(acc[1] + step * cp.l[1].step),
                                           raster_plane_int(acc[2] + step * cp.l[2].step), dk);
            }
            write_plain<true>(row + px, end, &c, 0, n, po);
#endif
            for (int k = 0; k < 3; ++k) acc[k] += (u32)SPAN_GROUP * cp.l[k].step;
            if constexpr (DITHER) phase = dither_advance(phase, SPAN_GROUP, dr.period);
        }
    });
}

static void raster_gouraud_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, const u32 *colour) {
    ColourPlanes cp;
    colour_planes(x, y, colour, raster_tri_area(x, y), console_grid(tg), &cp);
    if (s_sw.dither) raster_gouraud_rows<true>(tg, x, y, cp);
    else raster_gouraud_rows<false>(tg, x, y, cp);
}

// A textured triangle's planes: u and v, the modulating colour (shaded textured
// triangles) and, with perspective weights, q, u q and v q in single precision.
struct TexPlanes {
    RasterPlane u, v;
    PlaneLanes lu, lv;
    ColourPlanes col;
    FloatPlane q, uq, vq;
};

// Texture coordinates (and modulation) of the group's pixels from x0 on (n of
// them, or all eight where SSE2 computes them), from the accumulators at x0.
template <int FETCH, bool PERSP, bool SHADED>
static PSX_ALWAYS_INLINE void tri_coords(const TexSource &s, const TexPlanes &tp, const i32 *x, const i32 *y,
                                         i32 x0, i32 py, const u32 *acc, int n, SpanGroup &c) {
    const int lanes = group_lanes(n);
    for (int k = 0; k < lanes; ++k) {
        const u32 step = (u32)k;
        const u32 au = acc[0] + step * tp.lu.step, av = acc[1] + step * tp.lv.step;
        float fu = (float)(i32)au * (1.0f / 65536.0f), fv = (float)(i32)av * (1.0f / 65536.0f);
        if constexpr (PERSP) {
            const float dxp = (float)(x0 + k - x[0]), dyp = (float)(py - y[0]);
            const float q = tp.q.base + tp.q.dx * dxp + tp.q.dy * dyp;
            if (q > 1e-12f) {
                fu = (tp.uq.base + tp.uq.dx * dxp + tp.uq.dy * dyp) / q + 0.5f;
                fv = (tp.vq.base + tp.vq.dx * dxp + tp.vq.dy * dyp) / q + 0.5f;
            }
        }
        if constexpr (FETCH == FETCH_BILINEAR) {
            c.fu[k] = fu;
            c.fv[k] = fv;
        } else if constexpr (PERSP) {
            texel_addr<FETCH>(s, (u32)(i32)std::floor(fu) & 255u, (u32)(i32)std::floor(fv) & 255u, &c.index[k],
                              &c.shift[k]);
        } else {
            texel_addr<FETCH>(s, (u32)raster_plane_int(au) & 255u, (u32)raster_plane_int(av) & 255u, &c.index[k],
                              &c.shift[k]);
        }
        if constexpr (SHADED) {
            c.mod_r[k] = (u16)clamp255(raster_plane_int(acc[2] + step * tp.col.l[0].step));
            c.mod_g[k] = (u16)clamp255(raster_plane_int(acc[3] + step * tp.col.l[1].step));
            c.mod_b[k] = (u16)clamp255(raster_plane_int(acc[4] + step * tp.col.l[2].step));
        }
    }
}

#if TOLVANE_SW_SSE2
// One group of a textured triangle's row with a direct fetch and affine
// coordinates, kept in registers: the first m of the eight pixels at d, from the
// accumulators of the group's first pixel.
template <int FETCH, int MODK, bool DITHER>
static PSX_ALWAYS_INLINE void tex_tri_group8(const TexSource &s, const TexSource4 &s4, const TexPlanes &tp,
                                             const u32 *acc, int m, u16 *d, const u16 *end, __m128i mr, __m128i mg,
                                             __m128i mb, __m128i dith, const PixelOps &po) {
    const __m128i m255 = _mm_set1_epi32(255);
    __m128i ulo, uhi, vlo, vhi;
    plane_int8(acc[0], tp.lu, &ulo, &uhi);
    plane_int8(acc[1], tp.lv, &vlo, &vhi);
    alignas(16) u32 index[8], shift[8];
    __m128i ix, sh;
    texel_addr4<FETCH>(s4, _mm_and_si128(ulo, m255), _mm_and_si128(vlo, m255), &ix, &sh);
    _mm_store_si128((__m128i *)index, ix);
    _mm_store_si128((__m128i *)shift, sh);
    texel_addr4<FETCH>(s4, _mm_and_si128(uhi, m255), _mm_and_si128(vhi, m255), &ix, &sh);
    _mm_store_si128((__m128i *)(index + 4), ix);
    _mm_store_si128((__m128i *)(shift + 4), sh);
    const __m128i t = gather8([&](int k) { return texel_lookup<FETCH>(s, s.vram[index[k]], shift[k]); });
    if constexpr (MODK == MOD_PIXEL) {
        mr = channel8(acc[2], tp.col.l[0]);
        mg = channel8(acc[3], tp.col.l[1]);
        mb = channel8(acc[4], tp.col.l[2]);
    }
    span_group(d, m, end, [&](__m128i dst) { return textured8<MODK, DITHER>(t, dst, mr, mg, mb, dith, po); });
}
#endif

// Textured triangle. MODK: texels raw, modulated by (mr, mg, mb) (8-bit), or
// modulated by the vertex colours' planes; PERSP: u and v through the perspective
// weights; DITHER: modulated pixels dithered; step: the group length (1 keeps the
// pixel-by-pixel order).
template <int FETCH, int MODK, bool PERSP, bool DITHER>
static void raster_tex_triangle_impl(const SwRasterTarget &tg, const i32 *x, const i32 *y, const TexPlanes &tp,
                                     const TexSource &src, u32 mr, u32 mg, u32 mb, int step) {
    constexpr bool SHADED = MODK == MOD_PIXEL;
    const PixelOps po = pixel_ops();
    const u16 *end = target_end(tg);
    [[maybe_unused]] SpanGroup c;
#if TOLVANE_SW_SSE2
    const TexSource4 s4 = tex_source4(src);
    const __m128i vr = _mm_set1_epi16((short)mr), vg = _mm_set1_epi16((short)mg), vb = _mm_set1_epi16((short)mb);
#endif
    const int n_planes = SHADED ? 5 : 2;
    const u32 steps[5] = {tp.lu.step, tp.lv.step, tp.col.l[0].step, tp.col.l[1].step, tp.col.l[2].step};
    walk_triangle(tg, x, y, [&](u16 *row, i32 yy, i32 xa, i32 xb) {
        u32 acc[5];
        acc[0] = raster_plane_at(tp.u, x[0], y[0], xa, yy);
        acc[1] = raster_plane_at(tp.v, x[0], y[0], xa, yy);
        if constexpr (SHADED)
            for (int k = 0; k < 3; ++k) acc[2 + k] = raster_plane_at(tp.col.c[k], x[0], y[0], xa, yy);
        DitherRow dr{nullptr, 4};
        i32 phase = 0;
        if constexpr (DITHER) {
            dr = dither_row(tg, yy);
            phase = dr.phase(tg, xa);
        }
        for (i32 px = xa; px <= xb; px += step) {
            const int n = std::min(step, xb - px + 1);
#if TOLVANE_SW_SSE2
            if constexpr (FETCH != FETCH_BILINEAR && !PERSP) {
                const __m128i d = DITHER ? _mm_loadu_si128((const __m128i *)(dr.d + phase)) : _mm_setzero_si128();
                tex_tri_group8<FETCH, MODK, DITHER>(src, s4, tp, acc, n, row + px, end, vr, vg, vb, d, po);
            } else
#endif
            {
                tri_coords<FETCH, PERSP, SHADED>(src, tp, x, y, px, yy, acc, n, c);
                gather_texels<FETCH>(src, c, n);
                write_textured<MODK, DITHER>(row + px, end, c, n, mr, mg, mb, DITHER ? dr.d + phase : nullptr, po);
            }
            for (int k = 0; k < n_planes; ++k) acc[k] += (u32)step * steps[k];
            if constexpr (DITHER) phase = dither_advance(phase, step, dr.period);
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

// Whether the constant modulation changes texels: 128 in every channel does not,
// unless the result is dithered.
static inline bool modulation_active(bool dithered) {
    return !s_sw.raw_texture && (dithered || !(s_sw.mod_r == 128 && s_sw.mod_g == 128 && s_sw.mod_b == 128));
}

static void tex_planes(const SwRasterTarget &tg, const i32 *x, const i32 *y, const i32 *u, const i32 *v,
                       const u32 *colour, bool persp, TexPlanes *tp) {
    const i64 area = raster_tri_area(x, y);
    const bool console = console_grid(tg);
    tp->u = raster_plane(x, y, u[0], u[1], u[2], area, console);
    tp->v = raster_plane(x, y, v[0], v[1], v[2], area, console);
    tp->lu = plane_lanes(tp->u);
    tp->lv = plane_lanes(tp->v);
    if (colour) colour_planes(x, y, colour, area, console, &tp->col);
    else tp->col = ColourPlanes{};
    tp->q = tp->uq = tp->vq = FloatPlane{};
    if (persp) {
        const float *q = s_sw.perspective_q;
        tp->q = float_plane(x, y, q[0], q[1], q[2], area);
        tp->uq = float_plane(x, y, (float)u[0] * q[0], (float)u[1] * q[1], (float)u[2] * q[2], area);
        tp->vq = float_plane(x, y, (float)v[0] * q[0], (float)v[1] * q[1], (float)v[2] * q[2], area);
    }
}

// Group length for a triangle: one pixel when it may draw over its own texels.
static int triangle_step(const SwRasterTarget &tg, const i32 *x, const i32 *y, const TexSource &src) {
    const Bounds bd = target_bounds(tg);
    const Bounds box = {std::max(std::min({x[0], x[1], x[2]}), bd.x1), std::max(std::min({y[0], y[1], y[2]}), bd.y1),
                        std::min(std::max({x[0], x[1], x[2]}), bd.x2), std::min(std::max({y[0], y[1], y[2]}), bd.y2)};
    return box_reads_itself(tg, box, src) ? 1 : SPAN_GROUP;
}

static void raster_textured_triangle(const SwRasterTarget &tg, const i32 *x, const i32 *y, const i32 *u,
                                     const i32 *v, const TexSource &src, bool raw) {
    const bool persp = s_sw.perspective_valid != 0;
    TexPlanes tp;
    tex_planes(tg, x, y, u, v, nullptr, persp, &tp);
    const int step = triangle_step(tg, x, y, src);
    const bool dither = s_sw.dither != 0 && !raw;
    const bool mod = !raw && modulation_active(dither);
    with_fetch(fetch_kind(src), [&](auto F) {
        with_flag(persp, [&](auto P) {
            if (!mod)
                raster_tex_triangle_impl<F(), MOD_NONE, P(), false>(tg, x, y, tp, src, 0, 0, 0, step);
            else
                with_flag(dither, [&](auto D) {
                    raster_tex_triangle_impl<F(), MOD_CONST, P(), D()>(tg, x, y, tp, src, s_sw.mod_r, s_sw.mod_g,
                                                                       s_sw.mod_b, step);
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
    TexPlanes tp;
    tex_planes(tg, x, y, u, v, colour, persp, &tp);
    const int step = triangle_step(tg, x, y, src);
    with_fetch(fetch_kind(src), [&](auto F) {
        with_flag(persp, [&](auto P) {
            with_flag(s_sw.dither != 0, [&](auto D) {
                raster_tex_triangle_impl<F(), MOD_PIXEL, P(), D()>(tg, x, y, tp, src, 0, 0, 0, step);
            });
        });
    });
}

static inline void clear_triangle_hints() {
    s_sw.precise_valid = 0;
    s_sw.perspective_valid = 0;
}

static inline bool zero_area(const i32 *x, const i32 *y) { return raster_tri_area(x, y) == 0; }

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
    const u16 *end = target_end(tg);
    for (i32 py = r.y1; py <= r.y2; ++py) {
        u16 *row = tg.pixels + (size_t)py * (size_t)tg.width;
        if (!po.semi && !po.check) std::fill(row + r.x1, row + r.x2 + 1, c);
        else write_plain<false>(row + r.x1, end, nullptr, colour, r.x2 - r.x1 + 1, po);
    }
}

// Texel coordinates of a 1:1 rectangle starting at texel c0, counting up (dir 1)
// or, flipped, down (dir -1); a flipped filter sample sits one texel further on,
// so that it mixes the same pair of texels, mirrored.
struct RectAxis1to1 {
    i32 c0, dir;
    u32 i(i32 k) const { return (u32)(c0 + dir * k) & 255u; }
    float f(i32 k) const { return (float)(c0 + dir * k + (dir < 0)); }
};

// Texel coordinates of a 1:1 rectangle drawn at s times the resolution: every
// texel covers s x s pixels.
struct RectAxisBlock {
    i32 c0, s, dir;
    u32 i(i32 k) const { return (u32)(c0 + dir * (k / s)) & 255u; }
    float f(i32 k) const { return (float)c0 + (float)dir * (float)k / (float)s + (float)(dir < 0); }
};

// Texel coordinates stretched from c0 at the first pixel towards c1 over n pixels.
struct RectAxisScaled {
    i32 c0, c1, n;
    u32 i(i32 k) const { return (u32)(c0 + ((i64)(c1 - c0) * k) / n) & 255u; }
    float f(i32 k) const { return (float)c0 + (float)((i64)(c1 - c0) * k) / (float)n; }
};

// Per-column texel addressing of a rectangle: the column of the VRAM word and the
// CLUT index offset (or the filter's u), for columns r.x1 .. r.x2; the entries past
// the last column address column 0, for the lanes past a span's end.
struct RectColumns {
    u16 col[VRAM_W + SPAN_GROUP];
    u8 shift[VRAM_W + SPAN_GROUP];
    float fu[VRAM_W + SPAN_GROUP];
};

template <int FETCH, int MODK, class Axis>
static void raster_tex_rect_rows(const SwRasterTarget &tg, const Bounds &r, i32 y, const RectColumns &cols,
                                 const Axis &ay, const TexSource &src, int step) {
    const PixelOps po = pixel_ops();
    const u16 *end = target_end(tg);
    [[maybe_unused]] SpanGroup c;
    const i32 n_all = r.x2 - r.x1 + 1;
    for (i32 py = r.y1; py <= r.y2; ++py) {
        u16 *row = tg.pixels + (size_t)py * (size_t)tg.width + r.x1;
        const i32 j = py - y;
        const u32 v = (ay.i(j) & src.and_v) | src.or_v;
        const u32 row_index = ((src.page_y + v) & 511u) << 10;
        const float fv = FETCH == FETCH_BILINEAR ? ay.f(j) : 0.0f;
#if TOLVANE_SW_SSE2
        if constexpr (FETCH != FETCH_BILINEAR) {
            const __m128i vr = _mm_set1_epi16((short)s_sw.mod_r), vg = _mm_set1_epi16((short)s_sw.mod_g),
                          vb = _mm_set1_epi16((short)s_sw.mod_b);
            for (i32 k0 = 0; k0 < n_all; k0 += step) {
                const u16 *col = cols.col + k0;
                const u8 *sh = cols.shift + k0;
                const __m128i t =
                    gather8([&](int k) { return texel_lookup<FETCH>(src, src.vram[row_index | col[k]], sh[k]); });
                span_group(row + k0, std::min(step, n_all - k0), end, [&](__m128i dst) {
                    return textured8<MODK, false>(t, dst, vr, vg, vb, _mm_setzero_si128(), po);
                });
            }
            continue;
        }
#endif
        for (i32 k0 = 0; k0 < n_all; k0 += step) {
            const int n = std::min(step, n_all - k0);
            if constexpr (FETCH == FETCH_BILINEAR) {
                for (int k = 0; k < n; ++k) c.texel[k] = (u16)texel_fetch_bilinear(src, cols.fu[k0 + k], fv);
            } else {
                const int lanes = group_lanes(n);
                for (int k = 0; k < lanes; ++k)
                    c.texel[k] =
                        (u16)texel_lookup<FETCH>(src, src.vram[row_index | cols.col[k0 + k]], cols.shift[k0 + k]);
            }
            write_textured<MODK, false>(row + k0, end, c, n, s_sw.mod_r, s_sw.mod_g, s_sw.mod_b, nullptr, po);
        }
    }
}

template <class Axis>
static void raster_tex_rect(const SwRasterTarget &tg, const Bounds &r, i32 x, i32 y, const Axis &ax, const Axis &ay,
                            const TexSource &src) {
    const int fetch = fetch_kind(src);
    const int step = box_reads_itself(tg, r, src) ? 1 : SPAN_GROUP;
    RectColumns cols;
    // Columns in pieces of at most one VRAM row (surfaces above scale 1 are wider;
    // VRAM itself, the only surface a rectangle can read from, is one piece).
    for (i32 cx = r.x1; cx <= r.x2; cx += VRAM_W) {
        const Bounds part = {cx, r.y1, std::min(r.x2, cx + VRAM_W - 1), r.y2};
        const i32 n = part.x2 - part.x1 + 1;
        for (i32 i = n; i < n + SPAN_GROUP; ++i) {
            cols.col[i] = 0;
            cols.shift[i] = 0;
            cols.fu[i] = 0.0f;
        }
        for (i32 i = 0; i < n; ++i) {
            const i32 k = part.x1 + i - x;
            if (fetch == FETCH_BILINEAR) {
                cols.fu[i] = ax.f(k);
                continue;
            }
            u32 index, shift;
            switch (fetch) {
            case FETCH_4BIT: texel_addr<FETCH_4BIT>(src, ax.i(k), 0, &index, &shift); break;
            case FETCH_8BIT: texel_addr<FETCH_8BIT>(src, ax.i(k), 0, &index, &shift); break;
            default: texel_addr<FETCH_15BIT>(src, ax.i(k), 0, &index, &shift); break;
            }
            cols.col[i] = (u16)(index & 1023u);
            cols.shift[i] = (u8)shift;
        }
        with_fetch(fetch, [&](auto F) {
            with_flag(modulation_active(false), [&](auto M) {  // rectangles are never dithered
                raster_tex_rect_rows<F(), M() ? MOD_CONST : MOD_NONE>(tg, part, y, cols, ay, src, step);
            });
        });
    }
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
    s_sw.mod_r = s_sw.mod_g = s_sw.mod_b = 128;
    s_sw.raw_texture = 0;
    s_sw.dither = 0;
    s_sw.precise_valid = 0;
    for (int k = 0; k < 3; ++k) {
        s_sw.precise_x16[k] = s_sw.precise_y16[k] = 0;
        s_sw.perspective_q[k] = 0.0f;
    }
    s_sw.perspective_valid = 0;
    s_sw.clut = {0, 0, 0};
}

void sw_clear_clut_cache() { s_sw.clut = {0, 0, 0}; }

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
    s_sw.mod_r = (u8)r;
    s_sw.mod_g = (u8)g;
    s_sw.mod_b = (u8)b;
    s_sw.raw_texture = raw;
}

void sw_set_dither(int on) { s_sw.dither = on != 0; }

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

// ---- the shadow and wide passes ---------------------------------------------------
//
// Every drawing operation draws into VRAM (the native pass), then, at a scale
// above 1, into the shadow buffer (the shadow pass: coordinates times the scale,
// the drawing area covering whole blocks), then, when a wide surface is the
// current target, into it (the wide pass: x moved by the margin less the
// framebuffer X, times the scale; rows limited by the drawing area, columns by
// the surface alone). Fill, copy and transfers reach the shadow but never a wide
// surface. Texels always come from VRAM.

static PSX_ALWAYS_INLINE SwRasterTarget shadow_target() {
    const i32 s = s_sw.scale;
    return {s_sw.hr, s_sw.hr_w, s_sw.hr_h, s, s_sw.clip_x1 * s, s_sw.clip_y1 * s, (s_sw.clip_x2 + 1) * s - 1,
            (s_sw.clip_y2 + 1) * s - 1, 0};
}

// Native x to wide-surface x before scaling: x + d.
static PSX_ALWAYS_INLINE i32 wide_shift() { return s_sw.wide_off - s_sw.wide_cur_base; }

static PSX_ALWAYS_INLINE SwRasterTarget wide_target() {
    const i32 s = s_sw.scale, w = s_sw.wide_w * s;
    return {s_sw.wide_cur, w, VRAM_H * s, s, 0, s_sw.clip_y1 * s, w - 1, (s_sw.clip_y2 + 1) * s - 1, s * wide_shift()};
}

// A 16.16 position times the scale, rounded to the nearest integer (halves away
// from zero).
static PSX_ALWAYS_INLINE i32 round16(i64 v) { return v >= 0 ? (i32)((v + 0x8000) >> 16) : -(i32)((0x8000 - v) >> 16); }

// Backdrop stretch of the current primitive in the wide pass: the factor and
// the centre, when the stretch is on, the layer calls the primitive a backdrop
// and the displayed width is known.
struct WideStretch {
    bool on;
    float factor, centre;
};

static WideStretch wide_stretch() {
    WideStretch st = {false, 1.0f, 0.0f};
    if (!g_ws_bd_stretch_on || s_sw.wide_w < 1 || !psx_ws_prim_in_backdrop()) return st;
    const i32 n = s_sw.wide_w - 2 * s_sw.wide_off;  // displayed width
    if (n < 1) return st;
    st.factor = g_ws_bd_stretch_pct >= 1 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)s_sw.wide_w / (float)n;
    st.centre = (float)s_sw.wide_cur_base + (float)n * 0.5f;
    st.on = true;
    return st;
}

static PSX_ALWAYS_INLINE i32 stretch_x(const WideStretch &st, i32 x) {
    const float v = st.centre + ((float)x - st.centre) * st.factor;
    return (i32)(v < 0.0f ? v - 0.5f : v + 0.5f);
}

static void shadow_triangle_xy(const i32 *x, const i32 *y, i32 *ox, i32 *oy) {
    const i32 s = s_sw.scale;
    for (int k = 0; k < 3; ++k) {
        ox[k] = s_sw.precise_valid ? round16((i64)s * s_sw.precise_x16[k]) : s * x[k];
        oy[k] = s_sw.precise_valid ? round16((i64)s * s_sw.precise_y16[k]) : s * y[k];
    }
}

static void wide_triangle_xy(const i32 *x, const i32 *y, i32 *ox, i32 *oy) {
    const i32 s = s_sw.scale, d = wide_shift();
    if (s_sw.precise_valid) {  // precise positions win over the stretch
        for (int k = 0; k < 3; ++k) {
            ox[k] = round16((i64)s * s_sw.precise_x16[k]) + s * d;
            oy[k] = round16((i64)s * s_sw.precise_y16[k]);
        }
        return;
    }
    const WideStretch st = wide_stretch();
    for (int k = 0; k < 3; ++k) {
        ox[k] = s * ((st.on ? stretch_x(st, x[k]) : x[k]) + d);
        oy[k] = s * y[k];
    }
}

// Runs raster(target, x, y) for every pass of a triangle, then drops the
// triangle's hints.
template <class Raster>
static void triangle_passes(const i32 *x, const i32 *y, Raster &&raster) {
    raster(native_target(), x, y);
    if (s_sw.hr) {
        i32 sx[3], sy[3];
        shadow_triangle_xy(x, y, sx, sy);
        raster(shadow_target(), sx, sy);
    }
    if (s_sw.wide_cur) {
        i32 wx[3], wy[3];
        wide_triangle_xy(x, y, wx, wy);
        raster(wide_target(), wx, wy);
    }
    clear_triangle_hints();
}

// A rectangle's left edge and width on a wide surface before scaling, stretched
// when the primitive is a backdrop; true when it was stretched.
static bool wide_rect_x(i32 x, i32 w, i32 *ox, i32 *ow) {
    const WideStretch st = wide_stretch();
    if (!st.on) {
        *ox = x + wide_shift();
        *ow = w;
        return false;
    }
    const i32 left = stretch_x(st, x), right = stretch_x(st, x + w);
    *ox = left + wide_shift();
    *ow = right - left;
    return true;
}

// The s x s block of a line point, pixel by pixel, inside the target.
static PSX_ALWAYS_INLINE void plot_block(const SwRasterTarget &tg, i32 bx, i32 by, u32 c, const PixelOps &po) {
    const Bounds bd = target_bounds(tg);
    const i32 s = tg.scale;
    for (i32 yy = std::max(by, bd.y1); yy <= std::min(by + s - 1, bd.y2); ++yy)
        for (i32 xx = std::max(bx, bd.x1); xx <= std::min(bx + s - 1, bd.x2); ++xx)
            plot_plain(tg.pixels + (size_t)yy * (size_t)tg.width + xx, c, po);
}

// ---- draw operations ------------------------------------------------------------

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    triangle_passes(x, y, [&](const SwRasterTarget &tg, const i32 *px, const i32 *py) {
        raster_flat_triangle(tg, px, py, colour & 0x7FFFu);
    });
}

void sw_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const u32 c[3] = {c0, c1, c2};
    triangle_passes(x, y, [&](const SwRasterTarget &tg, const i32 *px, const i32 *py) {
        raster_gouraud_triangle(tg, px, py, c);
    });
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    if (s_sw.texture_filter) set_uv_lim_triangle(x, y, u, v);
    const TexSource src = tex_source(texpage, clut_cached(texpage, clut_x, clut_y));
    triangle_passes(x, y, [&](const SwRasterTarget &tg, const i32 *px, const i32 *py) {
        if (!zero_area(px, py)) raster_textured_triangle(tg, px, py, u, v, src, s_sw.raw_texture != 0);
    });
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw) {
    const i32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const u32 c[3] = {c0, c1, c2};
    if (s_sw.texture_filter) set_uv_lim_triangle(x, y, u, v);
    const TexSource src = tex_source(texpage, clut_cached(texpage, clut_x, clut_y));
    triangle_passes(x, y, [&](const SwRasterTarget &tg, const i32 *px, const i32 *py) {
        if (!zero_area(px, py)) raster_shaded_textured_triangle(tg, px, py, u, v, c, src, raw != 0);
    });
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    const u32 c = colour & 0x7FFFu;
    raster_flat_rect(native_target(), x, y, w, h, c);
    const i32 s = s_sw.scale;
    if (s_sw.hr) raster_flat_rect(shadow_target(), s * x, s * y, s * w, s * h, c);
    if (!s_sw.wide_cur) return;
    const i32 base = s_sw.wide_cur_base, n = s_sw.wide_w - 2 * s_sw.wide_off;
    if (n >= 1 && x <= base && x + w - base >= n) {  // spans the displayed width: the whole surface
        raster_flat_rect(wide_target(), 0, s * y, s_sw.wide_w * s, s * h, c);
        return;
    }
    i32 wx, ww;
    wide_rect_x(x, w, &wx, &ww);
    raster_flat_rect(wide_target(), s * wx, s * y, s * ww, s * h, c);
}

// A 1:1 textured rectangle at s times the resolution from (tx, ty) on the target,
// its texture coordinates counting up (du, dv 1) or down (-1).
static void raster_textured_rect_block(const SwRasterTarget &tg, i32 tx, i32 ty, i32 w, i32 h, i32 u, i32 v,
                                       const TexSource &src, i32 du = 1, i32 dv = 1) {
    const i32 s = tg.scale;
    Bounds r;
    if (!rect_bounds(tg, tx, ty, s * w, s * h, &r)) return;
    raster_tex_rect(tg, r, tx, ty, RectAxisBlock{u, s, du}, RectAxisBlock{v, s, dv}, src);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    // Texture page bits 12 and 13 flip the rectangle's texture horizontally and
    // vertically: the coordinates count down from (u, v).
    const i32 du = texpage & GR_TEXPAGE_FLIP_X ? -1 : 1, dv = texpage & GR_TEXPAGE_FLIP_Y ? -1 : 1;
    const i32 u_end = u + du * w, v_end = v + dv * h;
    if (s_sw.texture_filter) {
        raster_uv_lim_axis(std::min(u, u_end), std::max(u, u_end), du, &s_sw.uv_lim[0], &s_sw.uv_lim[2]);
        raster_uv_lim_axis(std::min(v, v_end), std::max(v, v_end), dv, &s_sw.uv_lim[1], &s_sw.uv_lim[3]);
    }
    const TexSource src = tex_source(texpage, clut_cached(texpage, clut_x, clut_y));
    const SwRasterTarget tg = native_target();
    Bounds r;
    if (rect_bounds(tg, x, y, w, h, &r))
        raster_tex_rect(tg, r, x, y, RectAxis1to1{u, du}, RectAxis1to1{v, dv}, src);
    const i32 s = s_sw.scale;
    if (s_sw.hr) raster_textured_rect_block(shadow_target(), s * x, s * y, w, h, u, v, src, du, dv);
    if (!s_sw.wide_cur) return;
    i32 wx, ww;
    if (wide_rect_x(x, w, &wx, &ww))
        raster_textured_rect_scaled(wide_target(), s * wx, s * y, s * ww, s * h, u, v, u_end, v_end, src);
    else
        raster_textured_rect_block(wide_target(), s * wx, s * y, w, h, u, v, src, du, dv);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                  u16 texpage) {
    if (s_sw.texture_filter) {
        auto dir = [](int a, int b) { return b - a >= 1 ? 1 : b < a ? -1 : 0; };
        raster_uv_lim_axis(std::min(u0, u1), std::max(u0, u1), dir(u0, u1), &s_sw.uv_lim[0], &s_sw.uv_lim[2]);
        raster_uv_lim_axis(std::min(v0, v1), std::max(v0, v1), dir(v0, v1), &s_sw.uv_lim[1], &s_sw.uv_lim[3]);
    }
    const TexSource src = tex_source(texpage, clut_cached(texpage, clut_x, clut_y));
    raster_textured_rect_scaled(native_target(), x, y, w, h, u0, v0, u1, v1, src);
    const i32 s = s_sw.scale;
    if (s_sw.hr) raster_textured_rect_scaled(shadow_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, src);
    if (!s_sw.wide_cur) return;
    i32 wx, ww;
    wide_rect_x(x, w, &wx, &ww);
    raster_textured_rect_scaled(wide_target(), s * wx, s * y, s * ww, s * h, u0, v0, u1, v1, src);
}

// The console's line walk from (x0, y0) to (x1, y1), x0 <= x1 (or one point),
// both ends included: k + 1 points, k the longer axis' length; that axis steps
// one pixel a point, the other carries the exact position rounded to the nearest
// pixel. Positions start half a pixel in, less 2^-22 horizontally, and
// vertically when the line goes up, so that an exact half rounds back to the
// left and, vertically, on in the walk's direction. plot(x, y, n) gets point n.
template <class Plot>
static inline void walk_line(i32 x0, i32 y0, i32 x1, i32 y1, Plot &&plot) {
    const i64 dx = (i64)x1 - x0, dy = (i64)y1 - y0;
    const i64 k = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    const i64 sx = raster_line_step(dx, k), sy = raster_line_step(dy, k);
    i64 cx = raster_line_start_x(x0);
    i64 cy = raster_line_start_y(y0, dy);
    for (i32 n = 0; n <= (i32)k; ++n) {
        plot((i32)(cx >> 32), (i32)(cy >> 32), n);
        cx += sx;
        cy += sy;
    }
}

// Every point of a line (x0 <= x1): the native pixel when inside the drawing
// area, then its blocks in the shadow and on the wide surface, all in the
// point's 24-bit colour(n), dithered (when on) at the native pixel.
template <class Colour>
static void line_passes(i32 x0, i32 y0, i32 x1, i32 y1, Colour &&colour) {
    const SwRasterTarget tg = native_target();
    const Bounds bd = target_bounds(tg);
    const PixelOps po = pixel_ops();
    const bool shadow = s_sw.hr != nullptr, wide = s_sw.wide_cur != nullptr, dither = s_sw.dither != 0;
    const SwRasterTarget st = shadow ? shadow_target() : tg, wt = wide ? wide_target() : tg;
    const i32 s = s_sw.scale, d = wide_shift();
    walk_line(x0, y0, x1, y1, [&](i32 x, i32 y, i32 n) {
        const u32 c24 = colour(n);
        const u32 c = colour15((i32)(c24 & 255), (i32)((c24 >> 8) & 255), (i32)((c24 >> 16) & 255),
                               dither ? k_raster_dither[y & 3][x & 3] : 0);
        if (x >= bd.x1 && x <= bd.x2 && y >= bd.y1 && y <= bd.y2)
            plot_plain(tg.pixels + (size_t)y * (size_t)tg.width + x, c, po);
        if (shadow) plot_block(st, s * x, s * y, c, po);
        if (wide) plot_block(wt, s * (x + d), s * y, c, po);
    });
}

void sw_draw_line(int x0, int y0, int x1, int y1, u32 colour) {
    raster_line_from_left(&x0, &y0, &x1, &y1);
    line_passes(x0, y0, x1, y1, [colour](i32) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    if (raster_line_from_left(&x0, &y0, &x1, &y1)) std::swap(c0, c1);
    const i32 k = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    i32 base[3], step[3];
    for (int ch = 0; ch < 3; ++ch) {
        base[ch] = (i32)((c0 >> (8 * ch)) & 255);
        step[ch] = raster_line_colour_step((i32)((c1 >> (8 * ch)) & 255) - base[ch], k);
    }
    line_passes(x0, y0, x1, y1, [&](i32 n) {
        return (u32)raster_line_colour_at(base[0], step[0], n) | (u32)raster_line_colour_at(base[1], step[1], n) << 8 |
               (u32)raster_line_colour_at(base[2], step[2], n) << 16;
    });
}

// v modulo m (m > 0), never negative.
static PSX_ALWAYS_INLINE i64 wrap(i64 v, i64 m) {
    v %= m;
    return v < 0 ? v + m : v;
}

// Fills w x h pixels from (x, y) of a surface of width x height pixels, wrapping
// at its edges; w and h at most the surface's size.
static void fill_wrapped(u16 *pixels, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, u16 colour) {
    const i32 cx = (i32)wrap(x, width), cy = (i32)wrap(y, height);
    const i32 first = std::min(w, width - cx);
    for (i32 j = 0; j < h; ++j) {
        u16 *row = pixels + (size_t)wrap(cy + j, height) * (size_t)width;
        std::fill(row + cx, row + cx + first, colour);
        std::fill(row, row + (w - first), colour);
    }
}

void sw_fill_rect(int x, int y, int w, int h, u16 colour) {
    if (w <= 0 || h <= 0) return;
    // Wrapping makes columns past 1024 and rows past 512 repeats of earlier ones.
    w = std::min(w, VRAM_W);
    h = std::min(h, VRAM_H);
    fill_wrapped(s_sw.vram, VRAM_W, VRAM_H, x, y, w, h, colour);
    if (s_sw.hr) {
        const i32 s = s_sw.scale;
        fill_wrapped(s_sw.hr, s_sw.hr_w, s_sw.hr_h, (x & (VRAM_W - 1)) * s, (y & (VRAM_H - 1)) * s, w * s, h * s,
                     colour);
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
    const u32 s = (u32)s_sw.scale, hr_w = (u32)s_sw.hr_w;
    u16 *stage = s_sw.copy_stage;  // s rows of s * w pixels
    for (u32 n = 0; n < (u32)h; ++n) {
        const u32 srow = (csy + n) & (VRAM_H - 1), drow = (cdy + n) & (VRAM_H - 1);
        const u16 *src = s_sw.vram + (size_t)srow * VRAM_W;
        u16 *dst = s_sw.vram + (size_t)drow * VRAM_W;
        for (u32 i = 0; i < (u32)w; ++i) buf[i] = src[(csx + i) & (VRAM_W - 1)];
        // A native pixel's block lies inside the shadow: rows y * s .. y * s + s - 1
        // and columns x * s .. x * s + s - 1 never pass its edges.
        if (s_sw.hr) {
            for (u32 r = 0; r < s; ++r) {
                const u16 *hrow = s_sw.hr + (size_t)(srow * s + r) * hr_w;
                for (u32 i = 0; i < (u32)w; ++i)
                    for (u32 c = 0; c < s; ++c)
                        stage[(size_t)r * s * (u32)w + i * s + c] = hrow[((csx + i) & (VRAM_W - 1)) * s + c];
            }
        }
        for (u32 i = 0; i < (u32)w; ++i) {
            const u32 col = (cdx + i) & (VRAM_W - 1);
            u16 *d = dst + col;
            if (*d & check) continue;
            *d = (u16)(buf[i] | mask_or);
            if (!s_sw.hr) continue;
            for (u32 r = 0; r < s; ++r) {
                u16 *hrow = s_sw.hr + (size_t)(drow * s + r) * hr_w;
                for (u32 c = 0; c < s; ++c)
                    hrow[col * s + c] = (u16)(stage[(size_t)r * s * (u32)w + i * s + c] | mask_or);
            }
        }
    }
}

// ---- VRAM access --------------------------------------------------------------------

// The shadow block of native pixel (x, y), both already wrapped, set to value.
static PSX_ALWAYS_INLINE void shadow_block_set(u32 x, u32 y, u16 value) {
    const u32 s = (u32)s_sw.scale;
    for (u32 r = 0; r < s; ++r) {
        u16 *row = s_sw.hr + (size_t)(y * s + r) * (size_t)s_sw.hr_w + x * s;
        for (u32 c = 0; c < s; ++c) row[c] = value;
    }
}

void sw_vram_write(int x, int y, u16 value) {
    const u32 cx = (u32)x & (VRAM_W - 1), cy = (u32)y & (VRAM_H - 1);
    s_sw.vram[(size_t)cy * VRAM_W + cx] = value;
    if (s_sw.hr) shadow_block_set(cx, cy, value);
}

u16 sw_vram_read(int x, int y) { return s_sw.vram[(size_t)((u32)y & (VRAM_H - 1)) * VRAM_W + ((u32)x & (VRAM_W - 1))]; }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (w <= 0 || h <= 0 || !pixels) return;
    const u32 cx = (u32)x & (VRAM_W - 1), cy = (u32)y & (VRAM_H - 1);
    for (u32 j = 0; j < (u32)h; ++j) {
        const u32 row_y = (cy + j) & (VRAM_H - 1);
        u16 *row = s_sw.vram + (size_t)row_y * VRAM_W;
        const u16 *src = pixels + (size_t)j * (size_t)w;
        for (u32 i = 0; i < (u32)w; ++i) row[(cx + i) & (VRAM_W - 1)] = src[i];
        if (s_sw.hr)
            for (u32 i = 0; i < (u32)w; ++i) shadow_block_set((cx + i) & (VRAM_W - 1), row_y, src[i]);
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

// ---- internal scale -------------------------------------------------------------------

static void wide_free_all() {
    for (int k = 0; k < WIDE_SLOTS; ++k) {
        std::free(s_sw.wide_surf[k]);
        s_sw.wide_surf[k] = nullptr;
        s_sw.wide_base[k] = -1;
    }
    s_sw.wide_cur = nullptr;
}

void sw_renderer_set_scale(int scale) {
    std::free(s_sw.hr);
    s_sw.hr = nullptr;
    wide_free_all();
    s_sw.scale = scale <= 0 ? 1 : scale > MAX_SCALE ? MAX_SCALE : scale;
    s_sw.hr_w = VRAM_W;
    s_sw.hr_h = VRAM_H;
    if (s_sw.scale == 1) return;
    const i32 w = VRAM_W * s_sw.scale, h = VRAM_H * s_sw.scale;
    s_sw.hr = (u16 *)std::calloc((size_t)w * (size_t)h, sizeof(u16));
    if (!s_sw.hr) {
        s_sw.scale = 1;
        return;
    }
    s_sw.hr_w = w;
    s_sw.hr_h = h;
}

int sw_renderer_scale() { return s_sw.scale; }

// ---- display readout --------------------------------------------------------------------

// n 15-bit pixels to readout words.
static PSX_ALWAYS_INLINE void convert_row(u32 *out, const u16 *in, i32 n) {
    for (i32 i = 0; i < n; ++i) out[i] = color_lut_argb555(in[i]);
}

static PSX_ALWAYS_INLINE u32 *out_row(u32 *out, int pitch_bytes, i64 row) {
    return (u32 *)((u8 *)out + row * (i64)pitch_bytes);
}

int sw_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !out) return 0;
    for (i32 j = 0; j < h; ++j) {
        const u16 *row = s_sw.vram + (size_t)((u32)(y + j) & (VRAM_H - 1)) * VRAM_W;
        u32 *dst = out_row(out, pitch_bytes, j);
        for (i32 i = 0; i < w; ++i) dst[i] = color_lut_argb555(row[(u32)(x + i) & (VRAM_W - 1)]);
    }
    return w * h;
}

int sw_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
    const i32 s = s_sw.scale;
    if (!s_sw.hr || s <= 1) return sw_render_display(out, pitch_bytes, x, y, w, h);
    const i64 sw = (i64)s * w, sh = (i64)s * h;
    if (sw <= 0 || sh <= 0 || !out) return 0;
    const i64 x0 = wrap((i64)s * x, s_sw.hr_w), y0 = (i64)s * y;
    for (i64 j = 0; j < sh; ++j) {
        const u16 *row = s_sw.hr + (size_t)wrap(y0 + j, s_sw.hr_h) * (size_t)s_sw.hr_w;
        u32 *dst = out_row(out, pitch_bytes, j);
        // Runs up to the shadow's right edge, then on from its left edge.
        for (i64 i = 0, col = x0; i < sw;) {
            const i64 n = std::min(sw - i, (i64)s_sw.hr_w - col);
            convert_row(dst + i, row + col, (i32)n);
            i += n;
            col = 0;
        }
    }
    return (int)(sw * sh);
}

// ---- native-wide surfaces --------------------------------------------------------------

// The surface of framebuffer X fb_x: an existing one, or (when create) a new
// zero-filled one in the first free slot; null when native-wide is off, all
// four slots belong to other framebuffers or memory runs out.
static u16 *wide_surf_for(u32 fb_x, bool create) {
    if (s_sw.wide_w <= 0) return nullptr;
    for (int k = 0; k < WIDE_SLOTS; ++k)
        if (s_sw.wide_surf[k] && s_sw.wide_base[k] == (i32)fb_x) return s_sw.wide_surf[k];
    if (!create) return nullptr;
    for (int k = 0; k < WIDE_SLOTS; ++k) {
        if (s_sw.wide_surf[k]) continue;
        const size_t n = (size_t)s_sw.wide_w * (size_t)s_sw.scale * (size_t)VRAM_H * (size_t)s_sw.scale;
        u16 *p = (u16 *)std::calloc(n, sizeof(u16));
        if (!p) return nullptr;
        s_sw.wide_surf[k] = p;
        s_sw.wide_base[k] = (i32)fb_x;
        return p;
    }
    return nullptr;
}

void sw_wide_configure(int width, int margin) {
    if (width <= 0) {
        wide_free_all();
        s_sw.wide_w = 0;
        s_sw.wide_off = 0;
        return;
    }
    if (width != s_sw.wide_w) wide_free_all();
    s_sw.wide_w = width;
    s_sw.wide_off = margin;
}

void *sw_wide_set_target(u32 fb_x) {
    s_sw.wide_cur = wide_surf_for(fb_x, true);
    s_sw.wide_cur_base = (i32)fb_x;
    return s_sw.wide_cur;
}

void sw_wide_disable_target() { s_sw.wide_cur = nullptr; }

// Surface rows max(0, s * y) up to min(512 * s, s * (y + h)), exclusive.
static void wide_rows(int y, int h, i64 *first, i64 *end) {
    const i64 s = s_sw.scale;
    *first = std::max<i64>(0, s * y);
    *end = std::min<i64>((i64)VRAM_H * s, s * ((i64)y + h));
}

void sw_wide_clear(u32 fb_x, int y, int h, u16 colour) {
    u16 *surf = wide_surf_for(fb_x, true);
    if (!surf) return;
    const i64 w = (i64)s_sw.wide_w * s_sw.scale;
    i64 first, end;
    wide_rows(y, h, &first, &end);
    for (i64 r = first; r < end; ++r) std::fill(surf + r * w, surf + (r + 1) * w, colour);
}

void sw_wide_clear_margins(u32 fb_x, int y, int h, u16 colour, int flags) {
    u16 *surf = wide_surf_for(fb_x, true);
    if (!surf) return;
    const i64 m = (i64)s_sw.scale * s_sw.wide_off, w = (i64)s_sw.scale * s_sw.wide_w;
    if (m <= 0 || 2 * m >= w) return;
    i64 first, end;
    wide_rows(y, h, &first, &end);
    for (i64 r = first; r < end; ++r) {
        u16 *row = surf + r * w;
        if (flags & 1) std::fill(row, row + m, colour);
        if (flags & 2) std::fill(row + w - m, row + w, colour);
    }
}

int sw_render_wide_display(u32 *out, int pitch_bytes, u32 fb_x, int y, int h) {
    const u16 *surf = wide_surf_for(fb_x, false);
    const i64 s = s_sw.scale, n = s * h;
    if (!surf || s_sw.wide_w <= 0 || n <= 0 || !out) return 0;
    const i64 w = (i64)s_sw.wide_w * s, last = (i64)VRAM_H * s - 1;
    for (i64 r = 0; r < n; ++r) {
        const i64 src = std::clamp<i64>(s * y + r, 0, last);
        convert_row(out_row(out, pitch_bytes, r), surf + src * w, (i32)w);
    }
    return (int)(n * w);
}

int sw_wide_dump_full(u32 *out, int capacity, int *width_out, int *height_out, u32 fb_x) {
    const u16 *surf = wide_surf_for(fb_x, false);
    if (!surf || s_sw.wide_w <= 0 || !out) return 0;
    const i64 w = (i64)s_sw.wide_w * s_sw.scale, h = (i64)VRAM_H * s_sw.scale;
    if ((i64)capacity < w * h) return 0;
    for (i64 r = 0; r < h; ++r) convert_row(out + r * w, surf + r * w, (i32)w);
    if (width_out) *width_out = (int)w;
    if (height_out) *height_out = (int)h;
    return (int)(w * h);
}

int sw_wide_width() { return s_sw.wide_w; }

void sw_wide_emit_tile(int band, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, u32 colour, int on,
                       int mode, int raw) {
    if (!s_sw.wide_cur) return;
    s_sw.mod_r = (u8)colour;
    s_sw.mod_g = (u8)(colour >> 8);
    s_sw.mod_b = (u8)(colour >> 16);
    s_sw.raw_texture = raw != 0;
    s_sw.semi_trans_enabled = on != 0;
    s_sw.semi_trans_mode = mode & 3;
    // The band of 240 rows from band top limits the rows; the drawing area plays no part.
    const i32 s = s_sw.scale, w = s_sw.wide_w * s;
    const SwRasterTarget tg = {s_sw.wide_cur, w, VRAM_H * s, s, 0, s * band, w - 1, s * (band + 240) - 1,
                               s * wide_shift()};
    // The tile stands for what the game drew before; it reads its CLUT from VRAM
    // and leaves the console's CLUT cache alone.
    alignas(16) u16 clut[256];
    clut_read(clut, clut_x, clut_y, raster_clut_entries(texpage));
    raster_textured_rect_block(tg, s * (x + wide_shift()), s * y, 16, 16, u, v, tex_source(texpage, clut));
}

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
    sw_set_dither,
    sw_clear_clut_cache,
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
