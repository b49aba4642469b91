// Screen colour model. Models three kinds of television screen: each 15-bit
// console colour is decoded with the screen's gamma and gain, converted from the
// screen's phosphor primaries into the output colour space (sRGB or Display P3),
// lifted by the screen's black level and encoded with the sRGB transfer curve.
// Plain colour science in double precision; source and output share the D65
// white, so the conversion maps white to white and needs no chromatic adaptation.
//
// Pure functions without module state; the GPU builds one table per chosen kind
// on the emulation thread and looks every displayed colour up in it.
#include "gpu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// One screen kind: chromaticities (red, green, blue, white), gamma at strength
// 0 and its growth with strength (0: fixed), default strength, gain and black lift.
struct ScreenModel {
    double chroma[8];
    double gamma;
    double gamma_per_strength;
    double default_strength;
    double gain;
    double black_lift;
};

}  // namespace

static const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
static const double kDisplayP3[8] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};

// Indexed by ScreenKind; entry 0 (raw) is never used for a model.
static const ScreenModel k_screen_models[4] = {
    {{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}, 1.0, 0.0, 0.0, 1.0, 0.0},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.3290}, 2.4, 0.4, 0.0, 0.92, 0.004},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.3290}, 2.4, 0.4, 0.25, 0.90, 0.012},
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.3290}, 2.35, 0.0, 0.0, 0.95, 0.002},
};

static const char *const k_screen_names[4] = {"raw", "crt", "composite", "trinitron"};

// ---- matrices ---------------------------------------------------------------------

void mat_inverse(double out[9], const double m[9]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double adj[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                           c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    const double det = a * adj[0] + b * adj[3] + c * adj[6];
    for (int k = 0; k < 9; ++k) out[k] = adj[k] / det;
}

static void mat_mul(double out[9], const double a[9], const double b[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

void rgb_to_xyz(double out[9], const double chroma[8]) {
    // Columns of P: (x/y, 1, (1 - x - y)/y) of each primary.
    double p[9];
    for (int k = 0; k < 3; ++k) {
        const double x = chroma[2 * k], y = chroma[2 * k + 1];
        p[k] = x / y;
        p[3 + k] = 1.0;
        p[6 + k] = (1.0 - x - y) / y;
    }
    const double xw = chroma[6], yw = chroma[7];
    const double white[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    double inv[9];
    mat_inverse(inv, p);
    for (int k = 0; k < 3; ++k) {
        const double s = inv[k * 3] * white[0] + inv[k * 3 + 1] * white[1] + inv[k * 3 + 2] * white[2];
        for (int r = 0; r < 3; ++r) out[r * 3 + k] = p[r * 3 + k] * s;
    }
}

// ---- the table ----------------------------------------------------------------------

static double srgb_encode(double o) { return o <= 0.0031308 ? 12.92 * o : 1.055 * std::pow(o, 1.0 / 2.4) - 0.055; }

static u8 to_byte(double o) {
    if (o < 0.0) return 0;
    return (u8)std::floor(std::min(1.0, o) * 255.0 + 0.5);
}

static void fill_passthrough(ColorLut *t) {
    for (u32 i = 0; i < 32768; ++i) {
        t->rgb[3 * i] = color_lut_expand5(i);
        t->rgb[3 * i + 1] = color_lut_expand5(i >> 5);
        t->rgb[3 * i + 2] = color_lut_expand5(i >> 10);
    }
    t->passthrough = 1;
}

static void fill_model(ColorLut *t, const ScreenModel &m, double strength, int target) {
    if (strength < 0.0) strength = m.default_strength;
    const double gamma = m.gamma + m.gamma_per_strength * std::min(1.0, strength);
    double src[9], dst[9], dst_inv[9], conv[9];
    rgb_to_xyz(src, m.chroma);
    rgb_to_xyz(dst, target == 1 ? kDisplayP3 : kSrgb);
    mat_inverse(dst_inv, dst);
    mat_mul(conv, dst_inv, src);
    // Linear light of each 5-bit level, shared by the three channels.
    double level[32];
    for (int c = 0; c < 32; ++c) level[c] = std::min(1.0, std::pow(c / 31.0, gamma) * m.gain);
    for (u32 i = 0; i < 32768; ++i) {
        const double lin[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
        for (int o = 0; o < 3; ++o) {
            double v = conv[o * 3] * lin[0] + conv[o * 3 + 1] * lin[1] + conv[o * 3 + 2] * lin[2];
            v = std::clamp(v, 0.0, 1.0) * (1.0 - m.black_lift) + m.black_lift;
            t->rgb[3 * i + o] = to_byte(srgb_encode(v));
        }
    }
    t->passthrough = 0;
}

ColorLut *color_lut_create(const ColorLutParams *p) {
    ColorLut *t = new (std::nothrow) ColorLut;
    if (!t) return nullptr;
    if (!p || p->kind < SCREEN_CRT || p->kind > SCREEN_TRINITRON) fill_passthrough(t);
    else fill_model(t, k_screen_models[p->kind], p->strength, p->target);
    return t;
}

void color_lut_destroy(ColorLut *table) { delete table; }

int color_lut_is_passthrough(const ColorLut *table) { return table ? table->passthrough : 0; }

void color_lut_map555(const ColorLut *table, u32 colour, u8 *r, u8 *g, u8 *b) {
    const u8 *e = table->rgb + 3 * (colour & 0x7FFF);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

bool screen_kind_from_name(const char *name, i32 *kind) {
    if (!name) return false;
    for (int k = 0; k < 4; ++k) {
        if (std::strcmp(name, k_screen_names[k]) == 0) {
            if (kind) *kind = k;
            return true;
        }
    }
    return false;
}
