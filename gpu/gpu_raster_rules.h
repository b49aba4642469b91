// The console's rasterisation arithmetic, shared by the software renderer and
// the OpenGL backend (which hands the same numbers to its fragment programs so
// that both renderers cover the same pixels with the same attributes):
// triangle edges in 32.32 fixed point, attribute planes measured from vertex 0,
// the line walk's steps and the filter's clamp rectangle.
//
// Plain inline integer code, no state; every function gives the same result
// for the same arguments on every caller.
#pragma once

#include <algorithm>

#include "core/psx_types.h"

// ---- triangle edges ----------------------------------------------------------------

// An edge from vertex a to vertex b (a above b). The x at row y is held in 32.32
// fixed point and rounded up to the next integer, an exact integer staying.
struct RasterEdge {
    i64 x0_fixed;  // xa * 2^32 + 0xFFFFF800
    i64 slope;     // dx * 2^32 / dy, rounded away from zero
    i32 ya;
};

inline constexpr i64 RASTER_EDGE_BIAS = 0xFFFFF800LL;

PSX_ALWAYS_INLINE RasterEdge raster_edge(const i32 *x, const i32 *y, int a, int b) {
    RasterEdge e;
    e.ya = y[a];
    e.x0_fixed = (i64)x[a] * 4294967296LL + RASTER_EDGE_BIAS;
    const i64 dy = (i64)y[b] - y[a], dx = (i64)x[b] - x[a];
    e.slope = 0;
    if (dy > 0) {
        const i64 bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
        e.slope = (dx * 4294967296LL + bias) / dy;
    }
    return e;
}

PSX_ALWAYS_INLINE i32 raster_edge_x(const RasterEdge &e, i32 y) {
    return (i32)((e.x0_fixed + e.slope * (i64)(y - e.ya)) >> 32);
}

// Vertex order of a triangle by row: top, middle, bottom (stable for ties).
PSX_ALWAYS_INLINE void raster_sort3(const i32 *y, int *i0, int *i1, int *i2) {
    *i0 = 0, *i1 = 1, *i2 = 2;
    if (y[*i1] < y[*i0]) std::swap(*i0, *i1);
    if (y[*i2] < y[*i1]) std::swap(*i1, *i2);
    if (y[*i1] < y[*i0]) std::swap(*i0, *i1);
}

// ---- attribute planes ----------------------------------------------------------------
//
// Colours and texture coordinates across a triangle are planes, as the console
// computes them: for an attribute with values a0, a1, a2 at the vertices, the
// steps along x and y are the plane's slopes (the cross products of the edges
// with the attribute over twice the signed area), with 12 fraction bits,
// truncated toward zero; the attribute at pixel (x, y) is the integer part of
// a0 + 1/2 + step_x (x - x0) + step_y (y - y0), measured from vertex 0 in the
// order the command lists the vertices. The values hold 16 fraction bits:
// surfaces at the console's resolution use the 12-bit steps shifted up (the
// same results), finer surfaces full 16-bit steps.

inline constexpr i64 RASTER_ATTR_ONE = 1 << 16;

struct RasterPlane {
    i64 base;    // a0 + 1/2, 16.16
    i64 dx, dy;  // steps per pixel, 16.16
};

PSX_ALWAYS_INLINE i64 raster_tri_area(const i32 *x, const i32 *y) {
    return (i64)(x[1] - x[0]) * (y[2] - y[0]) - (i64)(x[2] - x[0]) * (y[1] - y[0]);
}

// The plane of an attribute with values a0, a1, a2; console: 12-bit steps. A
// triangle without area has flat planes (it covers no pixel anyway).
inline RasterPlane raster_plane(const i32 *x, const i32 *y, i32 a0, i32 a1, i32 a2, i64 area, bool console) {
    RasterPlane p{(i64)a0 * RASTER_ATTR_ONE + RASTER_ATTR_ONE / 2, 0, 0};
    if (area == 0) return p;
    const i64 nx = (i64)(a1 - a0) * (y[2] - y[0]) - (i64)(a2 - a0) * (y[1] - y[0]);
    const i64 ny = (i64)(x[1] - x[0]) * (a2 - a0) - (i64)(x[2] - x[0]) * (a1 - a0);
    if (console) {
        p.dx = nx * 4096 / area * 16;
        p.dy = ny * 4096 / area * 16;
    } else {
        p.dx = nx * RASTER_ATTR_ONE / area;
        p.dy = ny * RASTER_ATTR_ONE / area;
    }
    return p;
}

// A plane that holds one value everywhere.
PSX_ALWAYS_INLINE RasterPlane raster_plane_const(i32 a) { return {(i64)a * RASTER_ATTR_ONE + RASTER_ATTR_ONE / 2, 0, 0}; }

// The accumulator at pixel (px, py) of a plane measured from (x0, y0): the low 32
// bits of the value. Accumulators step in 32-bit wrapping arithmetic, which is
// exact wherever the value itself fits, as it does at every pixel of the triangle
// (the vertex values' range, give or take the steps' rounding).
PSX_ALWAYS_INLINE u32 raster_plane_at(const RasterPlane &p, i32 x0, i32 y0, i32 px, i32 py) {
    return (u32)(p.base + p.dx * (px - x0) + p.dy * (py - y0));
}

// The integer part of an accumulator.
PSX_ALWAYS_INLINE i32 raster_plane_int(u32 acc) { return (i32)acc >> 16; }

// ---- lines ------------------------------------------------------------------------

// Line walks go from the left end point (the second one when x0 > x1, and when
// both share a column, unless they are one point); true when the ends swap.
PSX_ALWAYS_INLINE bool raster_line_from_left(i32 *x0, i32 *y0, i32 *x1, i32 *y1) {
    if (*x0 < *x1 || (*x0 == *x1 && *y0 == *y1)) return false;
    std::swap(*x0, *x1);
    std::swap(*y0, *y1);
    return true;
}

// One axis of a line walk in 32.32 fixed point: the step d / k rounded away
// from zero.
PSX_ALWAYS_INLINE i64 raster_line_step(i64 d, i64 k) {
    if (k == 0 || d == 0) return 0;
    return (d * 4294967296LL + (d > 0 ? k - 1 : -(k - 1))) / k;
}

// Where a walk from (x0, y0) (x0 <= x1) starts on each axis in 32.32 fixed
// point: half a pixel in, less 2^-22 horizontally, and vertically when the line
// goes up, so that an exact half rounds back to the left and, vertically, on in
// the walk's direction.
PSX_ALWAYS_INLINE i64 raster_line_start_x(i32 x0) { return (i64)x0 * 4294967296LL + 0x80000000LL - 1024; }
PSX_ALWAYS_INLINE i64 raster_line_start_y(i32 y0, i64 dy) {
    return (i64)y0 * 4294967296LL + 0x80000000LL - (dy < 0 ? 1024 : 0);
}

// The colour of point n of a shaded line whose ends are k points apart: each
// 8-bit channel steps in fixed point with 12 fraction bits, the step diff / k
// truncated toward zero, from a start half a unit above the first end's value;
// the point takes the integer part. A line of one point (k 0) has the first
// end's colour.
inline constexpr int RASTER_LINE_COLOUR_BITS = 12;

PSX_ALWAYS_INLINE i32 raster_line_colour_step(i32 diff, i32 k) {
    return k > 0 ? diff * (1 << RASTER_LINE_COLOUR_BITS) / k : 0;
}

PSX_ALWAYS_INLINE i32 raster_line_colour_at(i32 base, i32 step, i32 n) {
    return (base * (1 << RASTER_LINE_COLOUR_BITS) + (1 << (RASTER_LINE_COLOUR_BITS - 1)) + n * step) >>
           RASTER_LINE_COLOUR_BITS;
}

// ---- CLUT cache -----------------------------------------------------------------------
//
// The GPU keeps the last CLUT it read in a cache: the 16 entries of a 4-bit
// texture's CLUT, or the 256 of an 8-bit one. A draw of an indexed texture reads
// its CLUT from VRAM into the cache only when the cache holds another CLUT or
// fewer entries than the draw needs (an 8-bit draw after a 4-bit one of the same
// CLUT); otherwise the draw uses the entries cached, whatever VRAM holds by then
// (a CLUT drawn over or uploaded again is not seen). GP0(01h), GP1(01h) and a
// reset empty the cache. Texture-mode changes alone leave it as it is.

struct RasterClutCache {
    i32 x, y;     // the cached CLUT's VRAM column and row
    i32 entries;  // 16 or 256; 0 when the cache is empty
};

// Entries a draw of texture page attribute page needs: 16 (4-bit), 256 (8-bit),
// 0 (15-bit: no CLUT).
PSX_ALWAYS_INLINE i32 raster_clut_entries(u32 page) {
    const u32 depth = (page >> 7) & 3u;
    return depth == 0 ? 16 : depth == 1 ? 256 : 0;
}

// Whether a draw needing `entries` entries of the CLUT at (x, y) (x 0..1023, y
// 0..511) must read it from VRAM first.
PSX_ALWAYS_INLINE bool raster_clut_stale(const RasterClutCache &c, i32 x, i32 y, i32 entries) {
    return entries > c.entries || c.x != x || c.y != y;
}

// ---- filter clamp rectangle -----------------------------------------------------------

// Clamp range of one texture axis, from the primitive's smallest and largest
// coordinate and the axis' direction across the screen (g > 0 up, < 0 down).
PSX_ALWAYS_INLINE void raster_uv_lim_axis(i32 mn, i32 mx, i32 g, i32 *lo, i32 *hi) {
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
inline i32 raster_triangle_axis_dir(const i32 *x, const i32 *y, const i32 *t) {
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

// The clamp rectangle (u min, v min, u max, v max) of a triangle's texture.
inline void raster_uv_lim_triangle(const i32 *x, const i32 *y, const i32 *u, const i32 *v, i32 lim[4]) {
    const i32 *axis[2] = {u, v};
    for (int a = 0; a < 2; ++a) {
        const i32 *t = axis[a];
        const i32 mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
        raster_uv_lim_axis(mn, mx, raster_triangle_axis_dir(x, y, t), &lim[a], &lim[a + 2]);
    }
}

// The 4 x 4 dither offsets added to 8-bit channels before they are reduced to 5
// bits: row y & 3, column x & 3 of VRAM.
inline constexpr i8 k_raster_dither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
