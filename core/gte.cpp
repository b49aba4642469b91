// Geometry transformation engine (COP2): register file rules and the command set.
//
// The 32 data and 32 control registers live only as words in CPUState
// (cop2_data, cop2_ctrl). Translated code reads many of them straight from
// those words and writes some directly, so the words are always kept in one
// canonical form: exactly what MFC2/CFC2 of that register returns. Every
// register write first canonicalises the whole file, and gte_execute unpacks
// all 64 words into a local GTEState, runs the command there and writes every
// register back in canonical form.
//
// Driven by translated code, the interpreter and overlay shards on the
// emulation thread only; no locks. Arithmetic never traps: overflows are
// reported through FLAG. Division uses the console's table-driven
// Newton-Raphson reciprocal, never a hardware divide.
#include "core/gte.h"

#include "core/psx_timing.h"

#include <cstdio>

#include "core/psx_cycles.h"
#include "gpu/gpu.h"

namespace Tolvane::GTE {

static u8 s_gte_div_table[257];
static bool s_gte_div_table_init = false;
static bool s_gte_replay_sandbox = false;
static u32 s_gte_caller_ra = 0;  // nothing records it: stays 0
static u32 s_gte_replay_saved_caller_ra = 0;
static bool s_gte_unknown_logged = false;


enum : u32 {
    FLAG_ERROR = 1u << 31,
    FLAG_SZ3_OTZ = 1u << 18,
    FLAG_DIVIDE = 1u << 17,
    FLAG_MAC0_POS = 1u << 16,
    FLAG_MAC0_NEG = 1u << 15,
    FLAG_SX2 = 1u << 14,
    FLAG_SY2 = 1u << 13,
    FLAG_IR0 = 1u << 12,
    FLAG_ERROR_MASK = 0x7F87E000u,  // bits 30-23 and 18-13 raise bit 31
    FLAG_WRITABLE = 0x7FFFF000u,
};
static inline u32 flag_ir(int n) { return 1u << (25 - n); }        // 24, 23, 22
static inline u32 flag_color(int n) { return 1u << (22 - n); }     // 21, 20, 19
static inline u32 flag_mac_pos(int n) { return 1u << (31 - n); }   // 30, 29, 28
static inline u32 flag_mac_neg(int n) { return 1u << (28 - n); }   // 27, 26, 25

// ---- register words ---------------------------------------------------------

static inline i16 lo16(u32 w) { return (i16)(u16)w; }
static inline i16 hi16(u32 w) { return (i16)(u16)(w >> 16); }
static inline u32 sext16(u32 w) { return (u32)(i32)(i16)(u16)w; }
static inline u32 pack16(i16 lo, i16 hi) { return (u32)(u16)lo | ((u32)(u16)hi << 16); }

// Leading bits equal to bit 31; 32 for 0 and -1.
static inline u32 gte_lzc(u32 v) {
    const u32 x = (v & 0x80000000u) ? ~v : v;
    return x ? (u32)__builtin_clz(x) : 32u;
}

// The 15-bit colour IRGB and ORGB read back from IR1-IR3.
static inline u32 gte_color_field(i32 ir) {
    if (ir <= 0) return 0;
    const i32 c = ir >> 7;
    return c > 31 ? 31u : (u32)c;
}
static inline u32 gte_packed_color(i32 ir1, i32 ir2, i32 ir3) {
    return gte_color_field(ir1) | (gte_color_field(ir2) << 5) | (gte_color_field(ir3) << 10);
}
static inline u32 gte_packed_color_words(const u32 *d) {
    return gte_packed_color(lo16(d[9]), lo16(d[10]), lo16(d[11]));
}

static void gte_cpu_canonicalize_backing(CPUState *ctx) {
    u32 *d = ctx->cop2_data;
    u32 *c = ctx->cop2_ctrl;
    d[1] &= 0xFFFFu;
    d[3] &= 0xFFFFu;
    d[5] &= 0xFFFFu;
    d[7] &= 0xFFFFu;
    d[8] = sext16(d[8]);
    d[9] = sext16(d[9]);
    d[10] = sext16(d[10]);
    d[11] = sext16(d[11]);
    d[15] = d[14];
    d[16] &= 0xFFFFu;
    d[17] &= 0xFFFFu;
    d[18] &= 0xFFFFu;
    d[19] &= 0xFFFFu;
    d[23] = 0;
    d[28] = d[29] = gte_packed_color_words(d);
    d[31] = gte_lzc(d[30]);
    c[4] &= 0xFFFFu;
    c[12] &= 0xFFFFu;
    c[20] &= 0xFFFFu;
    c[26] &= 0xFFFFu;
    c[27] = sext16(c[27]);
    c[29] = sext16(c[29]);
    c[30] = sext16(c[30]);
    c[31] &= 0xFFFFF000u;
}

static void gte_unpack_matrix(i16 m[3][3], const u32 *c) {
    m[0][0] = lo16(c[0]);
    m[0][1] = hi16(c[0]);
    m[0][2] = lo16(c[1]);
    m[1][0] = hi16(c[1]);
    m[1][1] = lo16(c[2]);
    m[1][2] = hi16(c[2]);
    m[2][0] = lo16(c[3]);
    m[2][1] = hi16(c[3]);
    m[2][2] = lo16(c[4]);
}

static void gte_pack_matrix(u32 *c, const i16 m[3][3]) {
    c[0] = pack16(m[0][0], m[0][1]);
    c[1] = pack16(m[0][2], m[1][0]);
    c[2] = pack16(m[1][1], m[1][2]);
    c[3] = pack16(m[2][0], m[2][1]);
    c[4] = (u16)m[2][2];
}

static void gte_unpack(GTEState &g, const CPUState *ctx) {
    const u32 *d = ctx->cop2_data;
    const u32 *c = ctx->cop2_ctrl;
    for (int i = 0; i < 3; ++i) {
        g.V[i].x = lo16(d[2 * i]);
        g.V[i].y = hi16(d[2 * i]);
        g.V[i].z = lo16(d[2 * i + 1]);
    }
    g.RGBC = d[6];
    g.OTZ = (u16)d[7];
    for (int i = 0; i < 4; ++i) g.IR[i] = lo16(d[8 + i]);
    g.SXY[0] = d[12];
    g.SXY[1] = d[13];
    g.SXY[2] = d[14];
    g.SXY[3] = d[15];
    for (int i = 0; i < 4; ++i) g.SZ[i] = (u16)d[16 + i];
    for (int i = 0; i < 3; ++i) g.RGB[i] = d[20 + i];
    for (int i = 0; i < 4; ++i) g.MAC[i] = (i32)d[24 + i];
    g.LZCS = d[30];
    g.LZCR = gte_lzc(d[30]);

    gte_unpack_matrix(g.RT, c + 0);
    gte_unpack_matrix(g.LLM, c + 8);
    gte_unpack_matrix(g.LCM, c + 16);
    for (int i = 0; i < 3; ++i) {
        g.TR[i] = (i32)c[5 + i];
        g.BK[i] = (i32)c[13 + i];
        g.FC[i] = (i32)c[21 + i];
    }
    g.OFX = (i32)c[24];
    g.OFY = (i32)c[25];
    g.H = (u16)c[26];
    g.DQA = lo16(c[27]);
    g.DQB = (i32)c[28];
    g.ZSF3 = lo16(c[29]);
    g.ZSF4 = lo16(c[30]);
    g.FLAG = c[31] & FLAG_WRITABLE;
}

static void gte_pack(CPUState *ctx, const GTEState &g) {
    u32 *d = ctx->cop2_data;
    u32 *c = ctx->cop2_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(g.V[i].x, g.V[i].y);
        d[2 * i + 1] = (u16)g.V[i].z;
    }
    d[6] = g.RGBC;
    d[7] = g.OTZ;
    for (int i = 0; i < 4; ++i) d[8 + i] = (u32)(i32)g.IR[i];
    d[12] = g.SXY[0];
    d[13] = g.SXY[1];
    d[14] = g.SXY[2];
    d[15] = g.SXY[2];
    for (int i = 0; i < 4; ++i) d[16 + i] = g.SZ[i];
    for (int i = 0; i < 3; ++i) d[20 + i] = g.RGB[i];
    d[23] = 0;
    for (int i = 0; i < 4; ++i) d[24 + i] = (u32)g.MAC[i];
    d[28] = d[29] = gte_packed_color(g.IR[1], g.IR[2], g.IR[3]);
    d[30] = g.LZCS;
    d[31] = gte_lzc(g.LZCS);

    gte_pack_matrix(c + 0, g.RT);
    gte_pack_matrix(c + 8, g.LLM);
    gte_pack_matrix(c + 16, g.LCM);
    for (int i = 0; i < 3; ++i) {
        c[5 + i] = (u32)g.TR[i];
        c[13 + i] = (u32)g.BK[i];
        c[21 + i] = (u32)g.FC[i];
    }
    c[24] = (u32)g.OFX;
    c[25] = (u32)g.OFY;
    c[26] = g.H;
    c[27] = (u32)(i32)g.DQA;
    c[28] = (u32)g.DQB;
    c[29] = (u32)(i32)g.ZSF3;
    c[30] = (u32)(i32)g.ZSF4;
    c[31] = g.FLAG;
}

// ---- register rules on a working record --------------------------------------

void gte_mtc2(GTEState &g, u32 reg, u32 value) {
    switch (reg) {
    case 0: case 2: case 4:
        g.V[reg / 2].x = lo16(value);
        g.V[reg / 2].y = hi16(value);
        break;
    case 1: case 3: case 5: g.V[reg / 2].z = lo16(value); break;
    case 6: g.RGBC = value; break;
    case 7: g.OTZ = (u16)value; break;
    case 8: case 9: case 10: case 11: g.IR[reg - 8] = lo16(value); break;
    case 12: case 13: g.SXY[reg - 12] = value; break;
    case 14: g.SXY[2] = g.SXY[3] = value; break;
    case 15:
        g.SXY[0] = g.SXY[1];
        g.SXY[1] = g.SXY[2];
        g.SXY[2] = g.SXY[3] = value;
        break;
    case 16: case 17: case 18: case 19: g.SZ[reg - 16] = (u16)value; break;
    case 20: case 21: case 22: g.RGB[reg - 20] = value; break;
    case 24: case 25: case 26: case 27: g.MAC[reg - 24] = (i32)value; break;
    case 28:
        g.IR[1] = (i16)((value & 0x1F) << 7);
        g.IR[2] = (i16)(((value >> 5) & 0x1F) << 7);
        g.IR[3] = (i16)(((value >> 10) & 0x1F) << 7);
        break;
    case 30:
        g.LZCS = value;
        g.LZCR = gte_lzc(value);
        break;
    default: break;  // 23 (RES1), 29 (ORGB), 31 (LZCR) and above: nothing to store
    }
}

u32 gte_mfc2(const GTEState &g, u32 reg) {
    switch (reg) {
    case 0: case 2: case 4: return pack16(g.V[reg / 2].x, g.V[reg / 2].y);
    case 1: case 3: case 5: return (u16)g.V[reg / 2].z;
    case 6: return g.RGBC;
    case 7: return g.OTZ;
    case 8: case 9: case 10: case 11: return (u32)(i32)g.IR[reg - 8];
    case 12: case 13: case 14: return g.SXY[reg - 12];
    case 15: return g.SXY[2];
    case 16: case 17: case 18: case 19: return g.SZ[reg - 16];
    case 20: case 21: case 22: return g.RGB[reg - 20];
    case 24: case 25: case 26: case 27: return (u32)g.MAC[reg - 24];
    case 28: case 29: return gte_packed_color(g.IR[1], g.IR[2], g.IR[3]);
    case 30: return g.LZCS;
    case 31: return gte_lzc(g.LZCS);
    default: return 0;  // 23 (RES1) and above 31
    }
}

// Control registers 0-4, 8-12 and 16-20 hold a matrix, five words each: the
// nine elements row by row, two to a word, the last one alone.
template <typename S>
static auto gte_ctrl_matrix(S &g, u32 reg) -> decltype(&g.RT[0]) {
    return reg < 8 ? g.RT : reg < 16 ? g.LLM : g.LCM;
}

void gte_ctc2(GTEState &g, u32 reg, u32 value) {
    if (reg > 31) return;
    const u32 slot = reg & 7;
    if (reg < 24 && slot < 5) {
        i16(*m)[3] = gte_ctrl_matrix(g, reg);
        const u32 k = slot * 2;
        m[k / 3][k % 3] = lo16(value);
        if (slot < 4) m[(k + 1) / 3][(k + 1) % 3] = hi16(value);
        return;
    }
    if (reg < 24) {
        i32 *t = reg < 8 ? g.TR : reg < 16 ? g.BK : g.FC;
        t[slot - 5] = (i32)value;
        return;
    }
    switch (reg) {
    case 24: g.OFX = (i32)value; break;
    case 25: g.OFY = (i32)value; break;
    case 26: g.H = (u16)value; break;
    case 27: g.DQA = lo16(value); break;
    case 28: g.DQB = (i32)value; break;
    case 29: g.ZSF3 = lo16(value); break;
    case 30: g.ZSF4 = lo16(value); break;
    default: g.FLAG = value & FLAG_WRITABLE; break;
    }
}

u32 gte_cfc2(const GTEState &g, u32 reg) {
    if (reg > 31) return 0;
    const u32 slot = reg & 7;
    if (reg < 24 && slot < 5) {
        const i16(*m)[3] = gte_ctrl_matrix(g, reg);
        const u32 k = slot * 2;
        const i16 lo = m[k / 3][k % 3];
        return slot < 4 ? pack16(lo, m[(k + 1) / 3][(k + 1) % 3]) : (u16)lo;
    }
    if (reg < 24) {
        const i32 *t = reg < 8 ? g.TR : reg < 16 ? g.BK : g.FC;
        return (u32)t[slot - 5];
    }
    switch (reg) {
    case 24: return (u32)g.OFX;
    case 25: return (u32)g.OFY;
    case 26: return g.H;
    case 27: return (u32)(i32)g.DQA;
    case 28: return (u32)g.DQB;
    case 29: return (u32)(i32)g.ZSF3;
    case 30: return (u32)(i32)g.ZSF4;
    default: return g.FLAG;
    }
}

// ---- saturation ---------------------------------------------------------------

// sat(): IRn to [-0x8000, 0x7FFF], or [0, 0x7FFF] with lm; sat0() ignores lm.
static inline i16 sat_ir(GTEState &g, int n, i64 x, bool lm) {
    const i64 lo = lm ? 0 : -0x8000;
    if (x < lo) {
        g.FLAG |= flag_ir(n);
        return (i16)lo;
    }
    if (x > 0x7FFF) {
        g.FLAG |= flag_ir(n);
        return 0x7FFF;
    }
    return (i16)x;
}

static inline u32 sat_color(GTEState &g, int n, i32 mac) {
    const i32 c = mac >> 4;
    if (c < 0) {
        g.FLAG |= flag_color(n);
        return 0;
    }
    if (c > 255) {
        g.FLAG |= flag_color(n);
        return 255;
    }
    return (u32)c;
}

static inline void mac0_check(GTEState &g, i64 v) {
    if (v > 0x7FFFFFFFLL) g.FLAG |= FLAG_MAC0_POS;
    else if (v < -0x80000000LL) g.FLAG |= FLAG_MAC0_NEG;
}

static inline i32 low32(i64 v) { return (i32)(u32)(u64)v; }

// ---- shared stages -------------------------------------------------------------

static inline u32 rgbc_channel(u32 rgb, int n) { return (rgb >> (8 * (n - 1))) & 0xFF; }

// RGB0 <- RGB1 <- RGB2 <- CODE:col(MAC3):col(MAC2):col(MAC1); IR = sat(MAC).
static void color_push(GTEState &g, bool lm) {
    const u32 r = sat_color(g, 1, g.MAC[1]);
    const u32 gr = sat_color(g, 2, g.MAC[2]);
    const u32 b = sat_color(g, 3, g.MAC[3]);
    g.RGB[0] = g.RGB[1];
    g.RGB[1] = g.RGB[2];
    g.RGB[2] = (g.RGBC & 0xFF000000u) | (b << 16) | (gr << 8) | r;
    for (int n = 1; n <= 3; ++n) g.IR[n] = sat_ir(g, n, g.MAC[n], lm);
}

static inline i64 row_dot(const i16 row[3], i64 x, i64 y, i64 z) {
    return row[0] * x + row[1] * y + row[2] * z;
}

static void light_transform(GTEState &g, const GTEVector &v, bool lm) {
    for (int n = 1; n <= 3; ++n) {
        g.MAC[n] = low32(row_dot(g.LLM[n - 1], v.x, v.y, v.z) >> 12);
        g.IR[n] = sat_ir(g, n, g.MAC[n], lm);
    }
}

static void light_color(GTEState &g, bool lm) {
    const i64 x = g.IR[1], y = g.IR[2], z = g.IR[3];
    for (int n = 1; n <= 3; ++n)
        g.MAC[n] = low32(((i64)g.BK[n - 1] * 4096 + row_dot(g.LCM[n - 1], x, y, z)) >> 12);
    for (int n = 1; n <= 3; ++n) g.IR[n] = sat_ir(g, n, g.MAC[n], lm);
}

// Moves the light level towards the far colour (before the vertex colour).
static void depth_cue_from_ir(GTEState &g, int s, bool lm) {
    for (int n = 1; n <= 3; ++n) {
        const i64 ir = g.IR[n];
        const i64 t = sat_ir(g, n, ((i64)g.FC[n - 1] * 4096 - ir * 4096) >> s, false);
        g.MAC[n] = low32((ir * 4096 + (i64)g.IR[0] * t) >> s);
        g.IR[n] = sat_ir(g, n, g.MAC[n], lm);
    }
}

static void color_output(GTEState &g, bool lm) {
    for (int n = 1; n <= 3; ++n)
        g.MAC[n] = low32(((i64)rgbc_channel(g.RGBC, n) * g.IR[n]) >> 8);
    color_push(g, lm);
}

// One DPCS step on the colour rgb (CODE always from RGBC).
static void depth_cue_color(GTEState &g, u32 rgb, int s, bool lm) {
    for (int n = 1; n <= 3; ++n) {
        const i64 p = (i64)rgbc_channel(rgb, n) << 16;
        const i64 t = sat_ir(g, n, ((i64)g.FC[n - 1] * 4096 - p) >> s, false);
        g.MAC[n] = low32((p + (i64)g.IR[0] * t) >> s);
    }
    color_push(g, lm);
}

// ---- division --------------------------------------------------------------------

// Reciprocal table of the console's divider: entry i = max(0, (0x40000 /
// (i + 0x100) + 1) / 2 - 0x101), entry 256 repeats entry 255. The reciprocal
// comes from three Newton-Raphson steps from 0x300 - i, settled to the exact
// floor by multiplication.
static void gte_div_table_build() {
    for (int i = 0; i < 256; ++i) {
        const i64 d = i + 0x100;
        i64 r = 0x300 - i;
        for (int step = 0; step < 3; ++step) r = (r * ((2LL << 18) - d * r)) >> 18;
        while ((r + 1) * d <= 0x40000) ++r;
        while (r * d > 0x40000) --r;
        const i64 v = (r + 1) / 2 - 0x101;
        s_gte_div_table[i] = (u8)(v > 0 ? v : 0);
    }
    s_gte_div_table[256] = s_gte_div_table[255];
    s_gte_div_table_init = true;
}

// Unsigned Newton-Raphson division H / SZ3 as 16.16; caller checked H < 2 * SZ3.
static u32 gte_divide(u32 h, u32 sz3) {
    const int z = __builtin_clz(sz3) - 16;
    const u64 n = (u64)h << z;
    const u32 d = sz3 << z;
    const u32 u = s_gte_div_table[((d & 0x7FFF) + 0x40) >> 7] + 0x101;
    const u32 d1 = (0x2000080u - d * u) >> 8;
    const u32 d2 = (0x80u + d1 * u) >> 8;
    const u64 q = (n * d2 + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : (u32)q;
}

// ---- commands ----------------------------------------------------------------------

static inline int shift_of(u32 cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
static inline bool lm_of(u32 cmd) { return (cmd & (1u << 10)) != 0; }

// Perspective transform of vector v; with last, also the depth cue IR0.
static void gte_rtps_internal(GTEState &g, int v, bool last) {
    if (PSX_UNLIKELY(!s_gte_div_table_init)) gte_div_table_build();
    const GTEVector &vec = g.V[v];
    for (int n = 1; n <= 3; ++n) {
        g.MAC[n] = low32(((i64)g.TR[n - 1] * 4096 + row_dot(g.RT[n - 1], vec.x, vec.y, vec.z)) >> 12);
        g.IR[n] = sat_ir(g, n, g.MAC[n], false);
    }

    g.SZ[0] = g.SZ[1];
    g.SZ[1] = g.SZ[2];
    g.SZ[2] = g.SZ[3];
    if (g.MAC[3] < 0) {
        g.SZ[3] = 0;
        g.FLAG |= FLAG_SZ3_OTZ;
    } else if (g.MAC[3] > 0xFFFF) {
        g.SZ[3] = 0xFFFF;
        g.FLAG |= FLAG_SZ3_OTZ;
    } else {
        g.SZ[3] = (u16)g.MAC[3];
    }

    u32 q;
    if (g.H < 2u * g.SZ[3]) {
        q = gte_divide(g.H, g.SZ[3]);
    } else {
        q = 0x1FFFF;
        g.FLAG |= FLAG_DIVIDE;
    }

    const i64 x_product = gte_ws_scale_x((i64)g.IR[1] * q, g.SZ[3]);
    const i64 y_product = (i64)g.IR[2] * q;
    const i64 x_sum = (i64)g.OFX + x_product;
    const i64 y_sum = (i64)g.OFY + y_product;
    i64 sx = x_sum >> 16;
    i64 sy = y_sum >> 16;
    if (sx < -0x400) { sx = -0x400; g.FLAG |= FLAG_SX2; }
    else if (sx > 0x3FF) { sx = 0x3FF; g.FLAG |= FLAG_SX2; }
    if (sy < -0x400) { sy = -0x400; g.FLAG |= FLAG_SY2; }
    else if (sy > 0x3FF) { sy = 0x3FF; g.FLAG |= FLAG_SY2; }
    const u32 sxy = pack16((i16)sx, (i16)sy);
    g.SXY[0] = g.SXY[1];
    g.SXY[1] = g.SXY[2];
    g.SXY[2] = g.SXY[3] = sxy;

    if (!s_gte_replay_sandbox)
        gte_precise_record(sxy, (i32)sx, (i32)sy, low32(x_sum), low32(y_sum), g.SZ[3]);

    if (last) {
        const i64 mac0 = (i64)q * g.DQA + g.DQB;
        g.MAC[0] = low32(mac0);
        if (mac0 > 0x7FFFFFFFLL) {
            g.FLAG |= FLAG_MAC0_POS | FLAG_IR0;
            g.IR[0] = 0x1000;
        } else if (mac0 < -0x80000000LL) {
            g.FLAG |= FLAG_MAC0_NEG | FLAG_IR0;
            g.IR[0] = 0;
        } else {
            const i64 ir0 = mac0 >> 12;
            if (ir0 < 0) { g.IR[0] = 0; g.FLAG |= FLAG_IR0; }
            else if (ir0 > 0x1000) { g.IR[0] = 0x1000; g.FLAG |= FLAG_IR0; }
            else g.IR[0] = (i16)ir0;
        }
    }
}

static void gte_rtps(GTEState &g, u32) { gte_rtps_internal(g, 0, true); }

static void gte_rtpt(GTEState &g, u32) {
    gte_rtps_internal(g, 0, false);
    gte_rtps_internal(g, 1, false);
    gte_rtps_internal(g, 2, true);
}

static void gte_nclip(GTEState &g, u32) {
    const i64 sx0 = lo16(g.SXY[0]), sy0 = hi16(g.SXY[0]);
    const i64 sx1 = lo16(g.SXY[1]), sy1 = hi16(g.SXY[1]);
    const i64 sx2 = lo16(g.SXY[2]), sy2 = hi16(g.SXY[2]);
    const i64 v = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    mac0_check(g, v);
    g.MAC[0] = low32(v);
}

static void gte_op(GTEState &g, u32 cmd) {
    const int s = shift_of(cmd);
    const bool lm = lm_of(cmd);
    const i64 ir1 = g.IR[1], ir2 = g.IR[2], ir3 = g.IR[3];
    const i64 d1 = g.RT[0][0], d2 = g.RT[1][1], d3 = g.RT[2][2];
    g.MAC[1] = low32((ir3 * d2 - ir2 * d3) >> s);
    g.MAC[2] = low32((ir1 * d3 - ir3 * d1) >> s);
    g.MAC[3] = low32((ir2 * d1 - ir1 * d2) >> s);
    for (int n = 1; n <= 3; ++n) g.IR[n] = sat_ir(g, n, g.MAC[n], lm);
}

static void gte_dpcs(GTEState &g, u32 cmd) { depth_cue_color(g, g.RGBC, shift_of(cmd), lm_of(cmd)); }

static void gte_dpct(GTEState &g, u32 cmd) {
    for (int i = 0; i < 3; ++i) depth_cue_color(g, g.RGB[0], shift_of(cmd), lm_of(cmd));
}

static void gte_intpl(GTEState &g, u32 cmd) {
    const int s = shift_of(cmd);
    for (int n = 1; n <= 3; ++n) {
        const i64 ir = g.IR[n];
        const i64 t = sat_ir(g, n, ((i64)g.FC[n - 1] * 4096 - ir * 4096) >> s, false);
        g.MAC[n] = low32((ir * 4096 + (i64)g.IR[0] * t) >> s);
    }
    color_push(g, lm_of(cmd));
}

static void gte_mvmva(GTEState &g, u32 cmd) {
    static const i16 k_zero_matrix[3][3] = {};
    static const i32 k_zero_vector[3] = {};
    const u32 mx = (cmd >> 17) & 3, vx = (cmd >> 15) & 3, tx = (cmd >> 13) & 3;
    const i16(*m)[3] = mx == 0 ? g.RT : mx == 1 ? g.LLM : mx == 2 ? g.LCM : k_zero_matrix;
    const i32 *t = tx == 0 ? g.TR : tx == 1 ? g.BK : tx == 2 ? g.FC : k_zero_vector;
    i64 x, y, z;
    if (vx == 3) {
        x = g.IR[1];
        y = g.IR[2];
        z = g.IR[3];
    } else {
        x = g.V[vx].x;
        y = g.V[vx].y;
        z = g.V[vx].z;
    }
    const bool sf = (cmd & (1u << 19)) != 0;
    for (int n = 1; n <= 3; ++n) {
        const i64 sum = (i64)t[n - 1] * 4096 + row_dot(m[n - 1], x, y, z);
        if (sf) {
            g.MAC[n] = low32(sum >> 12);
        } else {
            if (sum >= (1LL << 35)) g.FLAG |= flag_mac_pos(n);
            else if (sum < -(1LL << 35)) g.FLAG |= flag_mac_neg(n);
            g.MAC[n] = low32(sum);
        }
    }
    for (int n = 1; n <= 3; ++n) g.IR[n] = sat_ir(g, n, g.MAC[n], lm_of(cmd));
}

static void gte_ncds_internal(GTEState &g, int v, u32 cmd) {
    const bool lm = lm_of(cmd);
    light_transform(g, g.V[v], lm);
    light_color(g, lm);
    depth_cue_from_ir(g, shift_of(cmd), lm);
    color_output(g, lm);
}

static void gte_nccs_internal(GTEState &g, int v, u32 cmd) {
    const bool lm = lm_of(cmd);
    light_transform(g, g.V[v], lm);
    light_color(g, lm);
    color_output(g, lm);
}

static void gte_ncs_internal(GTEState &g, int v, u32 cmd) {
    const bool lm = lm_of(cmd);
    light_transform(g, g.V[v], lm);
    light_color(g, lm);
    color_push(g, lm);
}

static void gte_ncds(GTEState &g, u32 cmd) { gte_ncds_internal(g, 0, cmd); }
static void gte_nccs(GTEState &g, u32 cmd) { gte_nccs_internal(g, 0, cmd); }
static void gte_ncs(GTEState &g, u32 cmd) { gte_ncs_internal(g, 0, cmd); }

static void gte_ncdt(GTEState &g, u32 cmd) {
    for (int v = 0; v < 3; ++v) gte_ncds_internal(g, v, cmd);
}
static void gte_ncct(GTEState &g, u32 cmd) {
    for (int v = 0; v < 3; ++v) gte_nccs_internal(g, v, cmd);
}
static void gte_nct(GTEState &g, u32 cmd) {
    for (int v = 0; v < 3; ++v) gte_ncs_internal(g, v, cmd);
}

static void gte_cdp(GTEState &g, u32 cmd) {
    const bool lm = lm_of(cmd);
    light_color(g, lm);
    depth_cue_from_ir(g, shift_of(cmd), lm);
    color_output(g, lm);
}

static void gte_cc(GTEState &g, u32 cmd) {
    const bool lm = lm_of(cmd);
    light_color(g, lm);
    color_output(g, lm);
}

static void gte_sqr(GTEState &g, u32 cmd) {
    const int s = shift_of(cmd);
    for (int n = 1; n <= 3; ++n) {
        const i64 ir = g.IR[n];
        g.MAC[n] = low32((ir * ir) >> s);
    }
    for (int n = 1; n <= 3; ++n) g.IR[n] = sat_ir(g, n, g.MAC[n], lm_of(cmd));
}

static void gte_dpcl(GTEState &g, u32 cmd) {
    const int s = shift_of(cmd);
    const bool lm = lm_of(cmd);
    for (int n = 1; n <= 3; ++n) {
        const i64 lit = (i64)rgbc_channel(g.RGBC, n) * g.IR[n];
        i64 p;
        if (lm && lit < 0) {
            p = 0;
            g.FLAG |= flag_ir(n);
        } else {
            p = (lit >> 8) * 4096;
        }
        const i64 t = sat_ir(g, n, ((i64)g.FC[n - 1] * 4096 - p) >> s, false);
        g.MAC[n] = low32((p + (i64)g.IR[0] * t) >> s);
    }
    color_push(g, lm);
}

// MAC0 = P >> 12; OTZ from P, saturated to 0..0xFFFF.
static void avsz_rule(GTEState &g, i64 p) {
    g.MAC[0] = low32(p >> 12);
    if (p > 0x7FFFFFFFLL) {
        g.OTZ = 0xFFFF;
        g.FLAG |= FLAG_SZ3_OTZ | FLAG_MAC0_POS;
    } else if (p < -0x80000000LL) {
        g.OTZ = 0;
        g.FLAG |= FLAG_SZ3_OTZ | FLAG_MAC0_NEG;
    } else {
        const i64 otz = p >> 12;
        if (otz < 0) { g.OTZ = 0; g.FLAG |= FLAG_SZ3_OTZ; }
        else if (otz > 0xFFFF) { g.OTZ = 0xFFFF; g.FLAG |= FLAG_SZ3_OTZ; }
        else g.OTZ = (u16)otz;
    }
}

static void gte_avsz3(GTEState &g, u32) {
    avsz_rule(g, (i64)g.ZSF3 * ((i64)g.SZ[1] + g.SZ[2] + g.SZ[3]));
}

static void gte_avsz4(GTEState &g, u32) {
    avsz_rule(g, (i64)g.ZSF4 * ((i64)g.SZ[0] + g.SZ[1] + g.SZ[2] + g.SZ[3]));
}

static void gte_gpf(GTEState &g, u32 cmd) {
    const int s = shift_of(cmd);
    for (int n = 1; n <= 3; ++n) g.MAC[n] = low32(((i64)g.IR[0] * g.IR[n]) >> s);
    color_push(g, lm_of(cmd));
}

static void gte_gpl(GTEState &g, u32 cmd) {
    const int s = shift_of(cmd);
    for (int n = 1; n <= 3; ++n) {
        const i32 add = low32(((i64)g.IR[0] * g.IR[n]) >> s);
        g.MAC[n] = (i32)((u32)g.MAC[n] + (u32)add);
    }
    color_push(g, lm_of(cmd));
}

typedef void (*GteCommandFn)(GTEState &g, u32 cmd);

// Commands by bits 0-5 of the command word; null: not a command.
static const GteCommandFn k_gte_commands[64] = {
    /*0x00*/ nullptr, gte_rtps, nullptr, nullptr, nullptr, nullptr, gte_nclip, nullptr,
    /*0x08*/ nullptr, nullptr, nullptr, nullptr, gte_op, nullptr, nullptr, nullptr,
    /*0x10*/ gte_dpcs, gte_intpl, gte_mvmva, gte_ncds, gte_cdp, nullptr, gte_ncdt, nullptr,
    /*0x18*/ nullptr, nullptr, nullptr, gte_nccs, gte_cc, nullptr, gte_ncs, nullptr,
    /*0x20*/ gte_nct, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*0x28*/ gte_sqr, gte_dpcl, gte_dpct, nullptr, nullptr, gte_avsz3, gte_avsz4, nullptr,
    /*0x30*/ gte_rtpt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*0x38*/ nullptr, nullptr, nullptr, nullptr, nullptr, gte_gpf, gte_gpl, gte_ncct,
};

bool gte_replay_sandbox_active() { return s_gte_replay_sandbox; }
u32 gte_caller_ra() { return s_gte_caller_ra; }

}  // namespace Tolvane::GTE

using namespace Tolvane::GTE;

// Waits for a command still running, then keeps the GTE busy for this one.
static void gte_charge_latency(CPUState *ctx, u32 cmd) { psx_gte_set(ctx, psx_gte_cmd_latency(cmd)); }

static PSX_COLD void gte_unknown_command(CPUState *ctx, u32 cmd) {
    // The console writes no result for an unassigned command number; only
    // the error flags start afresh as for every command.
    ctx->cop2_ctrl[31] = 0;
    if (!s_gte_unknown_logged) {
        s_gte_unknown_logged = true;
        std::fprintf(stderr,
                     "tolvane: gte: unknown command 0x%02X (command word 0x%07X) ignored; "
                     "further unknown commands are not reported\n",
                     cmd & 0x3F, cmd & 0x1FFFFFF);
    }
}

extern "C" void gte_execute(CPUState *ctx, u32 cmd) {
    const u32 op = cmd & 0x3F;
    const GteCommandFn fn = k_gte_commands[op];
    if (PSX_UNLIKELY(!fn)) {
        gte_unknown_command(ctx, cmd);
        gte_charge_latency(ctx, cmd);
        return;
    }
    GTEState g;
    gte_unpack(g, ctx);
    if (!s_gte_replay_sandbox && (op == 0x01 || op == 0x30)) psx_ws_note_gte_project(op == 0x01 ? 1 : 3);
    g.FLAG = 0;
    fn(g, cmd);
    if (g.FLAG & FLAG_ERROR_MASK) g.FLAG |= FLAG_ERROR;
    gte_pack(ctx, g);
    gte_charge_latency(ctx, cmd);
}

extern "C" u32 gte_read_data(const CPUState *ctx, u32 reg) {
    const u32 *d = ctx->cop2_data;
    switch (reg) {
    case 1: case 3: case 5: case 7:
    case 16: case 17: case 18: case 19: return d[reg] & 0xFFFFu;
    case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 15: return d[14];
    case 23: return 0;
    case 28: case 29: return gte_packed_color_words(d);
    case 31: return gte_lzc(d[30]);
    default: return reg < 32 ? d[reg] : 0;
    }
}

extern "C" u32 gte_read_ctrl(const CPUState *ctx, u32 reg) {
    const u32 *c = ctx->cop2_ctrl;
    switch (reg) {
    case 4: case 12: case 20: case 26: return c[reg] & 0xFFFFu;
    case 27: case 29: case 30: return sext16(c[reg]);
    default: return reg < 32 ? c[reg] : 0;
    }
}

extern "C" void gte_write_data(CPUState *ctx, u32 reg, u32 value) {
    if (reg > 31) return;
    gte_cpu_canonicalize_backing(ctx);
    u32 *d = ctx->cop2_data;
    switch (reg) {
    case 1: case 3: case 5: case 7:
    case 16: case 17: case 18: case 19: d[reg] = value & 0xFFFFu; break;
    case 8: d[8] = sext16(value); break;
    case 9: case 10: case 11:
        d[reg] = sext16(value);
        d[28] = d[29] = gte_packed_color_words(d);
        break;
    case 12: case 13: d[reg] = value; break;
    case 14: d[14] = d[15] = value; break;
    case 15:
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = value;
        break;
    case 23: d[23] = 0; break;
    case 28:
        d[9] = (value & 0x1F) << 7;
        d[10] = ((value >> 5) & 0x1F) << 7;
        d[11] = ((value >> 10) & 0x1F) << 7;
        d[28] = d[29] = value & 0x7FFFu;
        break;
    case 29: d[28] = d[29] = gte_packed_color_words(d); break;
    case 30:
        d[30] = value;
        d[31] = gte_lzc(value);
        break;
    case 31: d[31] = gte_lzc(d[30]); break;
    default: d[reg] = value; break;
    }
    if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox) gte_precise_fifo_forget();
}

extern "C" void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value) {
    if (reg > 31) return;
    gte_cpu_canonicalize_backing(ctx);
    u32 *c = ctx->cop2_ctrl;
    switch (reg) {
    case 4: case 12: case 20: case 26: c[reg] = value & 0xFFFFu; break;
    case 27: case 29: case 30: c[reg] = sext16(value); break;
    case 31: c[31] = value & FLAG_WRITABLE; break;
    default: c[reg] = value; break;
    }
}

void gte_canonicalize_cpu_state(CPUState *ctx) {
    gte_cpu_canonicalize_backing(ctx);
    gte_precision_timeline_invalidate();
}

int gte_replay_side_effects_begin() {
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = true;
    s_gte_replay_saved_caller_ra = s_gte_caller_ra;
    return 1;
}

void gte_replay_side_effects_end() {
    if (!s_gte_replay_sandbox) return;
    s_gte_replay_sandbox = false;
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
}

i64 gte_get_exec_count() { return 0; }
