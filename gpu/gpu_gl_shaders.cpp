// GLSL 330 sources of the OpenGL backend's seven programs.
//
// The drawing programs (untextured and textured: one source, compiled twice)
// do the console's rasterisation in the fragment stage: the vertex stage only
// covers a primitive's pixels generously (its bounding box, or a band around a
// line), and each fragment decides from the primitive's record, with the
// integer arithmetic of gpu_raster_rules.h, whether the console covers its
// pixel and with which texture coordinates and colours. Records are 32 words
// (eight RGBA32UI texels) in the record texture; the layout is GlRecordWord in
// gpu_gl_internal.h. Every other program works on whole pixels with exact
// integer fetches.
#include "gpu/gpu_gl_internal.h"

// ---- drawing programs -----------------------------------------------------------------

const char *const k_gl_draw_vs = R"GLSL(
uniform usampler2D u_rec;
uniform int u_rec_base;
uniform vec4 u_half;
uniform ivec2 u_origin;
uniform int u_scale;
flat out uvec4 v_rec[8];

ivec2 lohi(uint w) { return ivec2(int(w << 16u) >> 16, int(w) >> 16); }

void main() {
    int i = u_rec_base + gl_VertexID / 6;
    int c = gl_VertexID % 6;
    int corner = c < 3 ? c : c - 2;
    for (int k = 0; k < 8; ++k) {
        int t = i * 8 + k;
        v_rec[k] = texelFetch(u_rec, ivec2(t & 1023, t >> 10), 0);
    }
    bool hx = (corner & 1) != 0, hy = (corner & 2) != 0;
    vec2 p;
    if ((v_rec[0].x & 3u) == 2u) {
        // A band two pixels to each side of the line, a pixel past each end.
        ivec2 a = lohi(v_rec[5].w), b = lohi(v_rec[6].x);
        bool ymaj = ((v_rec[6].y >> 16) & 1u) != 0u;
        float dx = float(b.x - a.x), dy = float(b.y - a.y);
        if (!ymaj) {
            float t = hx ? float(b.x + 2) : float(a.x - 1);
            float yc = dx == 0.0 ? float(a.y) : float(a.y) + (t - float(a.x)) * dy / dx;
            p = vec2(t, hy ? yc + 3.0 : yc - 2.0);
        } else {
            float t = hx ? float(max(a.y, b.y) + 2) : float(min(a.y, b.y) - 1);
            float xc = float(a.x) + (t - float(a.y)) * dx / dy;
            p = vec2(hy ? xc + 3.0 : xc - 2.0, t);
        }
        p *= float(u_scale);
    } else {
        ivec2 lo = lohi(v_rec[0].y), hi = lohi(v_rec[0].z);
        p = vec2(hx ? hi.x + 1 : lo.x, hy ? hi.y + 1 : lo.y);
    }
    p += vec2(u_origin);
    gl_Position = vec4(p / u_half.xy - 1.0, 0.0, 1.0);
}
)GLSL";

// TEXTURED has to be defined as 0 or 1 ahead of this text, since GLSL rejects an undefined name in
// #if. Triangle edges start at x0 plus a low word of 0xFFFFF800, just under one whole pixel, so
// the high word hi64 returns is the edge rounded up: x0 = 10 with slope 0.5 gives 11 one row down,
// and exactly 10 with slope 0. Spans include the left edge and exclude the right, so triangles
// sharing an edge neither overlap nor leave a gap. Texel word 0 is discarded as transparent; the
// filter returns 0 when under half of its 65536 weight is opaque.
const char *const k_gl_draw_fs = R"GLSL(
flat in uvec4 v_rec[8];
uniform ivec2 u_origin;
uniform int u_scale;
uniform int u_dorigin;
uniform int u_maskset;
#if TEXTURED
uniform usampler2D u_vram;
uniform usampler2D u_clut;
uniform int u_semipass;
uniform int u_filter;
uniform ivec4 u_twin;
#endif
out vec4 frag;
out vec4 blend_factor;

// Destination factor of a mode-0 texel: a half, less a quarter of an 8-bit
// step, so that a half that lands on a 5-bit step's upper edge rounds down.
const float k_half = 0.5 - 0.25 / 255.0;

const int k_dither[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);

uint W(int i) { return v_rec[i >> 2][i & 3]; }
ivec2 lohi(uint w) { return ivec2(int(w << 16u) >> 16, int(w) >> 16); }

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int pos_mod(int a, int m) { return a - floor_div(a, m) * m; }
// Integer division rounded toward zero (as C does).
int div0(int a, int b) { return a >= 0 ? a / b : -((-a) / b); }

// The high word of base + slope * t, all 64-bit two's complement held as
// (signed high word, unsigned low word), t >= 0 below 2^14.
int hi64(int base_hi, uint base_lo, int s_hi, uint s_lo, uint t) {
    uint a = (s_lo & 0xFFFFu) * t;
    uint b = (s_lo >> 16u) * t;
    uint lo = a + (b << 16u);
    uint carry = (b >> 16u) + uint(lo < a);
    uint lo2 = lo + base_lo;
    carry += uint(lo2 < lo);
    return base_hi + s_hi * int(t) + int(carry);
}

// The plane of words base, base + 1, base + 2 at pixel p: its integer part.
int plane(int base, ivec2 p) {
    ivec2 o = lohi(W(6));
    uint acc = W(base) + W(base + 1) * uint(p.x - o.x) + W(base + 2) * uint(p.y - o.y);
    return int(acc) >> 16;
}
uint plane_acc(int base, ivec2 p) {
    ivec2 o = lohi(W(6));
    return W(base) + W(base + 1) * uint(p.x - o.x) + W(base + 2) * uint(p.y - o.y);
}

int dither_at(ivec2 p) {
    int s = u_scale;
    int col = pos_mod(p.x - u_dorigin, 4 * s) / s;
    int row = (p.y / s) & 3;
    return k_dither[row * 4 + col];
}

uint reduce8(int c, int d) { return uint(clamp(c + d, 0, 255)) >> 3u; }

bool triangle_covers(ivec2 p) {
    ivec2 tm = lohi(W(25));
    int ytop = tm.x, ymid = tm.y, ybot = int(W(7));
    if (p.y < ytop || p.y >= ybot) return false;
    int x0 = int(W(23)), x1 = int(W(24));
    int xl = hi64(x0, 0xFFFFF800u, int(W(27)), W(26), uint(p.y - ytop));
    int xs = p.y < ymid ? hi64(x0, 0xFFFFF800u, int(W(29)), W(28), uint(p.y - ytop))
                        : hi64(x1, 0xFFFFF800u, int(W(31)), W(30), uint(p.y - ymid));
    return p.x >= min(xl, xs) && p.x < max(xl, xs);
}

// The point of a line walk at native pixel n, or -1 when the walk passes it by.
int line_point(ivec2 n) {
    ivec2 a = lohi(W(23));
    uint info = W(25);
    int k = int(info & 0xFFFFu);
    bool ymaj = ((info >> 16) & 1u) != 0u, up = ((info >> 17) & 1u) != 0u;
    int i = ymaj ? (up ? a.y - n.y : n.y - a.y) : n.x - a.x;
    if (i < 0 || i > k) return -1;
    int minor = hi64(ymaj ? a.x : a.y, W(28), int(W(27)), W(26), uint(i));
    return minor == (ymaj ? n.x : n.y) ? i : -1;
}

#if TEXTURED
uint vram(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint fetch_texel(int u, int v) {
    u &= 255;
    v &= 255;
    u = (u & ~(u_twin.x * 8) & 255) | ((u_twin.z & u_twin.x) * 8);
    v = (v & ~(u_twin.y * 8) & 255) | ((u_twin.w & u_twin.y) * 8);
    int depth = int((W(0) >> 3) & 3u);
    ivec2 page = lohi(W(3));
    int clut_row = int(W(4));
    int row = page.y + v;
    if (depth == 2) return vram(page.x + u, row);
    if (depth == 1) {
        uint w = vram(page.x + (u >> 1), row);
        return texelFetch(u_clut, ivec2(int((w >> uint((u & 1) * 8)) & 255u), clut_row), 0).r;
    }
    uint w = vram(page.x + (u >> 2), row);
    return texelFetch(u_clut, ivec2(int((w >> uint((u & 3) * 4)) & 15u), clut_row), 0).r;
}

void filter_axis(float c, out int primary, out int neighbour, out int weight) {
    float fc = floor(c);
    int ic = int(fc), f = int((c - fc) * 256.0);
    primary = ic;
    neighbour = f < 128 ? ic - 1 : ic + 1;
    weight = min(f < 128 ? 128 - f : f - 128, 128);
}

uint fetch_bilinear(float u, float v) {
    int iu, nu, wx, iv, nv, wy;
    filter_axis(u, iu, nu, wx);
    filter_axis(v, iv, nv, wy);
    int u0 = iu & 255, u1 = nu & 255, v0 = iv & 255, v1 = nv & 255;
    if (u_twin.x == 0 && u_twin.y == 0) {
        uint l = W(5);
        int lu = int(l & 255u), lv = int((l >> 8) & 255u), hu = int((l >> 16) & 255u), hv = int(l >> 24);
        u0 = clamp(u0, lu, max(lu, hu));
        u1 = clamp(u1, lu, max(lu, hu));
        v0 = clamp(v0, lv, max(lv, hv));
        v1 = clamp(v1, lv, max(lv, hv));
    }
    uint tap[4] = uint[4](fetch_texel(u0, v0), fetch_texel(u1, v0), fetch_texel(u0, v1), fetch_texel(u1, v1));
    int weight[4] = int[4]((256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy);
    int total = 0, semi = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        if (tap[k] == 0u) continue;
        int w = weight[k];
        total += w;
        if ((tap[k] & 0x8000u) != 0u) semi += w;
        r += int(tap[k] & 31u) * w;
        g += int((tap[k] >> 5) & 31u) * w;
        b += int((tap[k] >> 10) & 31u) * w;
    }
    if (total < 32768) return 0u;
    uint o = uint(r / total) | uint(g / total) << 5 | uint(b / total) << 10;
    if (2 * semi >= total) o |= 0x8000u;
    return o;
}

// One rectangle axis at pixel offset k: the texel coordinate, and the sample
// point of the filter.
int rect_coord(uint cw, uint nw, int k) {
    ivec2 c = lohi(cw);
    int n = int(nw & 0xFFFFu);
    if ((nw >> 16) == 0u) return c.x + c.y * (k / n);  // block: c.y is the direction, n the block size
    return c.x + div0((c.y - c.x) * k, n);
}
float rect_sample(uint cw, uint nw, int k) {
    ivec2 c = lohi(cw);
    int n = int(nw & 0xFFFFu);
    if ((nw >> 16) == 0u) return float(c.x) + float(c.y) * float(k) / float(n) + float(c.y < 0);
    return float(c.x) + float((c.y - c.x) * k) / float(n);
}
#endif

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) - u_origin;
    uint flags = W(0);
    int kind = int(flags & 3u);
    int semi = int((flags >> 8) & 7u);
    bool planes = (flags & 32u) != 0u;
    bool dith = (flags & 128u) != 0u;
    int n_line = 0;
    ivec2 rk = ivec2(0);
    if (kind == 0) {
        if (!triangle_covers(p)) discard;
    } else if (kind == 1) {
        ivec2 o = lohi(W(23)), sz = lohi(W(24));
        rk = p - o;
        if (rk.x < 0 || rk.y < 0 || rk.x >= sz.x || rk.y >= sz.y) discard;
    } else {
        ivec2 n = ivec2(floor_div(p.x, u_scale), floor_div(p.y, u_scale));
        n_line = line_point(n);
        if (n_line < 0) discard;
        p = n;
    }
    uvec3 c5;
    uint stp = 0u;
#if TEXTURED
    uint t;
    if (u_filter != 0) {
        float fu, fv;
        if (kind == 1) {
            fu = rect_sample(W(25), W(26), rk.x);
            fv = rect_sample(W(27), W(28), rk.y);
        } else {
            fu = float(int(plane_acc(8, p))) * (1.0 / 65536.0);
            fv = float(int(plane_acc(11, p))) * (1.0 / 65536.0);
        }
        t = fetch_bilinear(fu, fv);
    } else if (kind == 1) {
        t = fetch_texel(rect_coord(W(25), W(26), rk.x), rect_coord(W(27), W(28), rk.y));
    } else {
        t = fetch_texel(plane(8, p), plane(11, p));
    }
    if (t == 0u) discard;
    stp = t >> 15;
    if (u_semipass == 1 && stp != 0u) discard;
    if (u_semipass == 2 && stp == 0u) discard;
    uvec3 tc = uvec3(t & 31u, (t >> 5) & 31u, (t >> 10) & 31u);
    if (planes) {
        ivec3 m = clamp(ivec3(plane(14, p), plane(17, p), plane(20, p)), 0, 255);
        int d = dith ? dither_at(p) : 0;
        ivec3 pm = ivec3(tc) * m >> 4;
        c5 = uvec3(reduce8(pm.r, d), reduce8(pm.g, d), reduce8(pm.b, d));
    } else {
        c5 = tc;
    }
#else
    if (kind == 2) {
        // 12-bit fixed point from half a unit above the first end's colour, the
        // step truncated toward zero (gpu_raster_rules.h).
        uint c0 = W(29), c1 = W(30);
        int steps = int(W(31));
        ivec3 base = ivec3(int(c0 & 255u), int((c0 >> 8) & 255u), int((c0 >> 16) & 255u));
        ivec3 diff = ivec3(int(c1 & 255u), int((c1 >> 8) & 255u), int((c1 >> 16) & 255u)) - base;
        ivec3 step = ivec3(div0(diff.r * 4096, steps), div0(diff.g * 4096, steps), div0(diff.b * 4096, steps));
        ivec3 c = (base * 4096 + 2048 + n_line * step) >> 12;
        int d = dith ? k_dither[(p.y & 3) * 4 + (p.x & 3)] : 0;
        c5 = uvec3(reduce8(c.r, d), reduce8(c.g, d), reduce8(c.b, d));
    } else if (planes) {
        ivec3 m = clamp(ivec3(plane(14, p), plane(17, p), plane(20, p)), 0, 255);
        int d = dith ? dither_at(p) : 0;
        c5 = uvec3(reduce8(m.r, d), reduce8(m.g, d), reduce8(m.b, d));
    } else {
        uint f = flags >> 16;
        c5 = uvec3(f & 31u, (f >> 5) & 31u, (f >> 10) & 31u);
    }
#endif
    bool blended = semi != 0;
#if TEXTURED
    blended = blended && stp != 0u;
#endif
    vec3 col = vec3(c5);
    float factor = 0.0;
    if (blended) {
        if (semi == 1) {
            col *= 0.5;
            factor = k_half;
        } else if (semi == 4) {
            col = vec3(c5 >> 2u);
            factor = 1.0;
        } else {
            factor = 1.0;
        }
    }
    frag = vec4(col * (8.0 / 255.0), (stp != 0u || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)GLSL";

// ---- whole-pixel programs -------------------------------------------------------------

// A rectangle of framebuffer pixels (x1, y1, x2, y2, edges exclusive at the
// high end) as two triangles from the vertex index.
const char *const k_gl_rect_vs = R"GLSL(
uniform ivec4 u_rect;
uniform vec4 u_half;
void main() {
    int c = gl_VertexID % 6;
    int corner = c < 3 ? c : c - 2;
    vec2 p = vec2((corner & 1) != 0 ? u_rect.z : u_rect.x, (corner & 2) != 0 ? u_rect.w : u_rect.y);
    gl_Position = vec4(p / u_half.xy - 1.0, 0.0, 1.0);
}
)GLSL";

// Copies texels one to one or enlarged by u_src_div, which must not be 0: with 4, target pixel 13
// reads source texel 3. The offset is added after the division, so it counts source texels, and
// the sum must stay inside the source because texelFetch does not clamp. Pass 1 keeps pixels whose
// alpha is below one half, pass 2 the others, so the two together write each pixel exactly once;
// any other value writes everything in one go. The test looks at the source's own alpha; u_maskset
// only forces the alpha written, and so cannot move a pixel from one pass to the other.
const char *const k_gl_blit_fs = R"GLSL(
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)GLSL";

// A triangle covering the whole viewport, from the vertex index.
const char *const k_gl_full_vs = R"GLSL(
void main() {
    vec2 p = vec2(float(2 * (gl_VertexID & 1)), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

// Rebuilds a 16-bit word from the first pixel of each u_scale x u_scale block: at scale 4, word
// (5, 2) reads pixel (20, 8). The block's other pixels are ignored rather than averaged, so a
// block filled with one colour gives back its exact word. Adding 0.5 before floor matters: a
// stored 248 that comes back as slightly less than 248 would otherwise become 247 and lose a step,
// 30 instead of 31. Red 31, green 0, blue 1 with alpha 1 packs to 0x841F. The output is an
// unsigned integer, so the target needs an unsigned integer format.
const char *const k_gl_pack_fs = R"GLSL(
uniform sampler2D u_hr;
uniform int u_scale;
out uint frag;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 v = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    frag = v.r | v.g << 5 | v.b << 10 | (c.a >= 0.5 ? 0x8000u : 0u);
}
)GLSL";

// Turns the alpha of u_src into a stencil mask. A discarded fragment changes neither colour nor
// stencil, so the stencil operation set by the caller takes effect only where alpha is at least
// one half, the same threshold the blit and pack programs use for bit 15. Pixels are matched one
// to one with no offset or scale, so source and target must share the same pixel grid. The zero
// written to frag carries no information; with colour writes left on, it would blacken the very
// pixels being marked, so they have to be masked off whenever the target's colour is to be kept.
const char *const k_gl_stencil_fs = R"GLSL(
uniform sampler2D u_src;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)GLSL";

// ---- presentation programs ------------------------------------------------------------

const char *const k_gl_present_vs = R"GLSL(
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float(2 * (gl_VertexID & 1)), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)GLSL";

// The picture of a texture at v_uv, texel by texel: the card's images hold each
// 5-bit channel c as c * 8, which the screen shows as the 8-bit (c << 3) | (c >> 2)
// (31 is white, 255); a CPU image is already 8-bit (expand 0). Linear filtering
// mixes the widened texels, so that both renderers show the same picture. The
// presentation programs are this text followed by their own.
const char *const k_gl_picture_fs = R"GLSL(
vec3 picture_texel(sampler2D tex, ivec2 p, ivec2 size, bool expand) {
    vec3 c = texelFetch(tex, clamp(p, ivec2(0), size - 1), 0).rgb;
    if (!expand) return c;
    uvec3 v = uvec3(floor(c * 255.0 + 0.5)) >> 3u;
    return vec3((v << 3u) | (v >> 2u)) / 255.0;
}
vec3 picture(sampler2D tex, vec2 uv, bool linear, bool expand) {
    ivec2 size = textureSize(tex, 0);
    vec2 p = uv * vec2(size);
    if (!linear) return picture_texel(tex, ivec2(floor(p)), size, expand);
    p -= 0.5;
    ivec2 i = ivec2(floor(p));
    vec2 f = p - floor(p);
    vec3 top = mix(picture_texel(tex, i, size, expand), picture_texel(tex, i + ivec2(1, 0), size, expand), f.x);
    vec3 bottom = mix(picture_texel(tex, i + ivec2(0, 1), size, expand), picture_texel(tex, i + ivec2(1, 1), size, expand), f.x);
    return mix(top, bottom, f.y);
}
)GLSL";

// Compiles only behind k_gl_picture_fs, which defines picture(). Sampling goes through texelFetch,
// so the texture's own filter and wrap settings have no effect: u_linear alone selects smoothing,
// and edge texels are repeated by the clamp. u_expand has to match the kind of source. Without it
// a card image's white stays at 248 instead of 255; with it a CPU image loses its low three bits,
// 135 for instance becoming 16 and then 132. Alpha is written as 1.0 so that the mask bit held in
// a card image's alpha never reaches the output.
const char *const k_gl_present_fs = R"GLSL(
uniform sampler2D u_tex;
uniform int u_linear;
uniform int u_expand;
in vec2 v_uv;
out vec4 frag;
void main() { frag = vec4(picture(u_tex, v_uv, u_linear != 0, u_expand != 0), 1.0); }
)GLSL";

// Captures are of the card's images: always widened.
const char *const k_gl_interp_fs = R"GLSL(
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_linear;
in vec2 v_uv;
out vec4 frag;
void main() {
    bool linear = u_linear != 0;
    frag = vec4(mix(picture(u_prev, v_uv, linear, true), picture(u_curr, v_uv, linear, true), u_alpha), 1.0);
}
)GLSL";

