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
// The arithmetic is the console's, bit for bit: every MAC1-MAC3 sum is a
// 44-bit accumulator checked for overflow after each addition, results are
// shifted by sf and saturated into IR1-IR3 by lm, the colour stages multiply
// by the vertex colour before the far-colour interpolation, and the
// perspective divide is the unsigned Newton-Raphson reciprocal with its table.
//
// Driven by translated code, the interpreter and overlay shards on the
// emulation thread only; no locks. Arithmetic never traps: overflows are
// reported through FLAG. Division never uses a hardware divide.
//
// Registered with it: the widescreen layer's count of projected vertices
// (g_core_hooks.ws_note_gte_project, told of every RTPS and RTPT).
#include "core/gte.h"

#include "core/psx_timing.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/core_hooks.h"
#include "core/psx_cycles.h"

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

// FLAG as it reads back: bits 0-11 clear, bit 31 the OR of the error bits.
static inline u32 gte_flag_word(u32 f) {
    f &= FLAG_WRITABLE;
    return (f & FLAG_ERROR_MASK) ? f | FLAG_ERROR : f;
}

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

// Signed 16-bit registers (VZ0-VZ2, IR0-IR3; RT33, L33, LB3, DQA, ZSF3, ZSF4,
// and H, whose reads sign-extend although it is unsigned in arithmetic) read
// sign-extended; OTZ and SZ0-SZ3 zero-extended. RES1 keeps the word written.
static void gte_cpu_canonicalize_backing(CPUState *ctx) {
    u32 *d = ctx->cop2_data;
    u32 *c = ctx->cop2_ctrl;
    d[1] = sext16(d[1]);
    d[3] = sext16(d[3]);
    d[5] = sext16(d[5]);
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
    d[28] = d[29] = gte_packed_color_words(d);
    d[31] = gte_lzc(d[30]);
    c[4] = sext16(c[4]);
    c[12] = sext16(c[12]);
    c[20] = sext16(c[20]);
    c[26] = sext16(c[26]);
    c[27] = sext16(c[27]);
    c[29] = sext16(c[29]);
    c[30] = sext16(c[30]);
    c[31] = gte_flag_word(c[31]);
}

// Matrices and vectors are copied as they lie in the register words: on this
// little-endian host the nine 16-bit elements of control words 0-4 (RT11,
// RT12, RT13, RT21, ..., RT33 in the low half of word 4) are the row-major
// i16[3][3], and data words 0-1 are VX0, VY0, VZ0 as three i16.
static_assert(std::endian::native == std::endian::little, "register words are copied as 16-bit elements");
static_assert(sizeof(GTEVector) == 6 && sizeof(GTEState::RT) == 18);

static PSX_ALWAYS_INLINE void gte_pack_matrix(u32 *c, const i16 m[3][3]) {
    std::memcpy(c, m, 16);
    c[4] = (u32)(i32)m[2][2];
}

static void gte_unpack(GTEState &g, const CPUState *ctx) {
    const u32 *d = ctx->cop2_data;
    const u32 *c = ctx->cop2_ctrl;
    for (int i = 0; i < 3; ++i) std::memcpy(&g.V[i], d + 2 * i, sizeof g.V[i]);
    g.RGBC = d[6];
    g.OTZ = (u16)d[7];
    for (int i = 0; i < 4; ++i) g.IR[i] = lo16(d[8 + i]);
    g.SXY[0] = d[12];
    g.SXY[1] = d[13];
    g.SXY[2] = d[14];
    g.SXY[3] = d[15];
    for (int i = 0; i < 4; ++i) g.SZ[i] = (u16)d[16 + i];
    for (int i = 0; i < 3; ++i) g.RGB[i] = d[20 + i];
    g.RES1 = d[23];
    for (int i = 0; i < 4; ++i) g.MAC[i] = (i32)d[24 + i];
    g.LZCS = d[30];
    g.LZCR = gte_lzc(d[30]);

    std::memcpy(g.RT, c + 0, sizeof g.RT);
    std::memcpy(g.LLM, c + 8, sizeof g.LLM);
    std::memcpy(g.LCM, c + 16, sizeof g.LCM);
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
        d[2 * i + 1] = (u32)(i32)g.V[i].z;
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
    d[23] = g.RES1;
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
    c[26] = (u32)(i32)(i16)g.H;
    c[27] = (u32)(i32)g.DQA;
    c[28] = (u32)g.DQB;
    c[29] = (u32)(i32)g.ZSF3;
    c[30] = (u32)(i32)g.ZSF4;
    c[31] = gte_flag_word(g.FLAG);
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
    case 23: g.RES1 = value; break;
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
    default: break;  // 29 (ORGB), 31 (LZCR) and above: nothing to store
    }
}

u32 gte_mfc2(const GTEState &g, u32 reg) {
    switch (reg) {
    case 0: case 2: case 4: return pack16(g.V[reg / 2].x, g.V[reg / 2].y);
    case 1: case 3: case 5: return (u32)(i32)g.V[reg / 2].z;
    case 6: return g.RGBC;
    case 7: return g.OTZ;
    case 8: case 9: case 10: case 11: return (u32)(i32)g.IR[reg - 8];
    case 12: case 13: case 14: return g.SXY[reg - 12];
    case 15: return g.SXY[2];
    case 16: case 17: case 18: case 19: return g.SZ[reg - 16];
    case 20: case 21: case 22: return g.RGB[reg - 20];
    case 23: return g.RES1;
    case 24: case 25: case 26: case 27: return (u32)g.MAC[reg - 24];
    case 28: case 29: return gte_packed_color(g.IR[1], g.IR[2], g.IR[3]);
    case 30: return g.LZCS;
    case 31: return gte_lzc(g.LZCS);
    default: return 0;  // above 31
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
    default: g.FLAG = gte_flag_word(value); break;
    }
}

u32 gte_cfc2(const GTEState &g, u32 reg) {
    if (reg > 31) return 0;
    const u32 slot = reg & 7;
    if (reg < 24 && slot < 5) {
        const i16(*m)[3] = gte_ctrl_matrix(g, reg);
        const u32 k = slot * 2;
        const i16 lo = m[k / 3][k % 3];
        return slot < 4 ? pack16(lo, m[(k + 1) / 3][(k + 1) % 3]) : (u32)(i32)lo;
    }
    if (reg < 24) {
        const i32 *t = reg < 8 ? g.TR : reg < 16 ? g.BK : g.FC;
        return (u32)t[slot - 5];
    }
    switch (reg) {
    case 24: return (u32)g.OFX;
    case 25: return (u32)g.OFY;
    case 26: return (u32)(i32)(i16)g.H;  // the console's read sign-extends H
    case 27: return (u32)(i32)g.DQA;
    case 28: return (u32)g.DQB;
    case 29: return (u32)(i32)g.ZSF3;
    case 30: return (u32)(i32)g.ZSF4;
    default: return gte_flag_word(g.FLAG);
    }
}

// ---- accumulators and saturation ---------------------------------------------------

// MAC1-MAC3 are 44-bit accumulators: each addition flags a result outside
// [-2^43, 2^43) as an overflow of that accumulator and goes on with its low
// 44 bits.
static constexpr i64 MAC_MAX = (1LL << 43) - 1;
static constexpr i64 MAC_MIN = -(1LL << 43);

static PSX_ALWAYS_INLINE i64 mac_acc(GTEState &g, int n, i64 v) {
    if (PSX_UNLIKELY(v > MAC_MAX)) g.FLAG |= flag_mac_pos(n);
    else if (PSX_UNLIKELY(v < MAC_MIN)) g.FLAG |= flag_mac_neg(n);
    return (i64)((u64)v << 20) >> 20;
}

// A translation below 2^30 in magnitude keeps (t << 12) plus three 16-bit
// products (each at most 2^30) inside the accumulator at every step, so the
// checks cannot fire and are skipped.
static PSX_ALWAYS_INLINE bool mac_safe(i32 t) { return t >= -(1 << 30) && t < (1 << 30); }

static PSX_COLD i64 mac_row_checked(GTEState &g, int n, i32 t, const i16 row[3], i64 x, i64 y, i64 z) {
    i64 s = mac_acc(g, n, ((i64)t << 12) + row[0] * x);
    s = mac_acc(g, n, s + row[1] * y);
    return mac_acc(g, n, s + row[2] * z);
}

// (t << 12) + row . (x, y, z) of 16-bit operands, one checked addition per
// product.
static PSX_ALWAYS_INLINE i64 mac_row(GTEState &g, int n, i32 t, const i16 row[3], i64 x, i64 y, i64 z) {
    if (PSX_UNLIKELY(!mac_safe(t))) return mac_row_checked(g, n, t, row, x, y, z);
    return ((i64)t << 12) + row[0] * x + row[1] * y + row[2] * z;
}

// MAC0 is checked against 32 bits.
static PSX_ALWAYS_INLINE void mac0_check(GTEState &g, i64 v) {
    if (PSX_UNLIKELY(v > 0x7FFFFFFFLL)) g.FLAG |= FLAG_MAC0_POS;
    else if (PSX_UNLIKELY(v < -0x80000000LL)) g.FLAG |= FLAG_MAC0_NEG;
}

// IRn to [-0x8000, 0x7FFF], or [0, 0x7FFF] with lm, flagging a clamp.
static PSX_ALWAYS_INLINE i16 sat_ir(GTEState &g, int n, i64 x, bool lm) {
    const i64 lo = lm ? 0 : -0x8000;
    if (PSX_UNLIKELY(x < lo)) {
        g.FLAG |= flag_ir(n);
        return (i16)lo;
    }
    if (PSX_UNLIKELY(x > 0x7FFF)) {
        g.FLAG |= flag_ir(n);
        return 0x7FFF;
    }
    return (i16)x;
}

// MACn = v >> sh (low 32 bits), IRn = MACn saturated by lm.
static PSX_ALWAYS_INLINE void set_mac_ir(GTEState &g, int n, i64 v, int sh, bool lm) {
    const i32 m = (i32)(v >> sh);
    g.MAC[n] = m;
    g.IR[n] = sat_ir(g, n, m, lm);
}

static PSX_ALWAYS_INLINE u32 sat_color(GTEState &g, int n, i32 mac) {
    const i32 c = mac >> 4;
    if (PSX_UNLIKELY(c < 0)) {
        g.FLAG |= flag_color(n);
        return 0;
    }
    if (PSX_UNLIKELY(c > 255)) {
        g.FLAG |= flag_color(n);
        return 255;
    }
    return (u32)c;
}

// ---- shared stages -------------------------------------------------------------

static inline u32 rgb_channel(u32 rgb, int n) { return (rgb >> (8 * (n - 1))) & 0xFF; }

// RGB0 <- RGB1 <- RGB2 <- CODE of RGBC : MAC3/16 : MAC2/16 : MAC1/16.
static PSX_ALWAYS_INLINE void color_push(GTEState &g) {
    const u32 r = sat_color(g, 1, g.MAC[1]);
    const u32 gr = sat_color(g, 2, g.MAC[2]);
    const u32 b = sat_color(g, 3, g.MAC[3]);
    g.RGB[0] = g.RGB[1];
    g.RGB[1] = g.RGB[2];
    g.RGB[2] = (g.RGBC & 0xFF000000u) | (b << 16) | (gr << 8) | r;
}

// MAC = LLM * V >> sh; IR = MAC. Three 16-bit products never overflow.
static PSX_ALWAYS_INLINE void light_transform(GTEState &g, const GTEVector &v, int sh, bool lm) {
    for (int n = 1; n <= 3; ++n) {
        const i16 *row = g.LLM[n - 1];
        set_mac_ir(g, n, (i64)row[0] * v.x + (i64)row[1] * v.y + (i64)row[2] * v.z, sh, lm);
    }
}

// MAC = (BK << 12) + LCM * IR >> sh; IR = MAC.
static PSX_ALWAYS_INLINE void light_color(GTEState &g, int sh, bool lm) {
    const i64 x = g.IR[1], y = g.IR[2], z = g.IR[3];
    i64 s[3];
    for (int n = 1; n <= 3; ++n) s[n - 1] = mac_row(g, n, g.BK[n - 1], g.LCM[n - 1], x, y, z);
    for (int n = 1; n <= 3; ++n) set_mac_ir(g, n, s[n - 1], sh, lm);
}

// The unshifted accumulators of the vertex-colour product: (C * IR) << 4.
static PSX_ALWAYS_INLINE void color_product(const GTEState &g, u32 rgb, i64 acc[3]) {
    for (int n = 1; n <= 3; ++n) acc[n - 1] = ((i64)rgb_channel(rgb, n) * g.IR[n]) << 4;
}

// Ends a colour command from its unshifted accumulators. With depth, first
// moves them towards the far colour: IR = the low 32 bits of ((FC << 12) -
// MAC) >> sh, saturated as if lm were clear; MAC += IR * IR0. Then MAC = MAC
// >> sh, IR = MAC saturated by lm, and the colour push.
// The accumulators start below 2^28 in magnitude, so only a far colour of
// 2^30 or more can take a step outside 44 bits.
static PSX_ALWAYS_INLINE void color_finish(GTEState &g, i64 acc[3], bool depth, int sh, bool lm) {
    if (depth) {
        const i64 ir0 = g.IR[0];
        for (int n = 1; n <= 3; ++n) {
            i64 t = ((i64)g.FC[n - 1] << 12) - acc[n - 1];
            if (PSX_UNLIKELY(!mac_safe(g.FC[n - 1]))) t = mac_acc(g, n, t);
            acc[n - 1] += (i64)sat_ir(g, n, (i32)(t >> sh), false) * ir0;
        }
    }
    for (int n = 1; n <= 3; ++n) set_mac_ir(g, n, acc[n - 1], sh, lm);
    color_push(g);
}

// ---- division --------------------------------------------------------------------

// Reciprocal table of the console's divider: entry i = max(0, (0x40000 /
// (i + 0x100) + 1) / 2 - 0x101), 0xFF down to 0; entry 256 (0) serves
// normalised divisors of 0xFFC0 and above. Built once, at the first transform.
static void gte_div_table_build() {
    for (int i = 0; i <= 256; ++i) {
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = (u8)(v > 0 ? v : 0);
    }
    s_gte_div_table_init = true;
}

// Unsigned Newton-Raphson division H / SZ3 as 16.16; caller checked H < 2 * SZ3.
static u32 gte_divide(u32 h, u32 sz3) {
    const int z = __builtin_clz(sz3) - 16;
    const u64 n = (u64)h << z;
    const u32 d = sz3 << z;  // 0x8000..0xFFFF
    const u32 u = s_gte_div_table[(d - 0x7FC0) >> 7] + 0x101;
    const u32 d1 = (0x2000080u - d * u) >> 8;
    const u32 d2 = (0x80u + d1 * u) >> 8;
    const u64 q = (n * d2 + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : (u32)q;
}

// ---- commands ----------------------------------------------------------------------

static inline int shift_of(u32 cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
static inline bool lm_of(u32 cmd) { return (cmd & (1u << 10)) != 0; }

// Perspective transform of vector v; with last, also the depth cue IR0.
static PSX_ALWAYS_INLINE void gte_rtps_internal(GTEState &g, int v, bool last, int sh, bool lm) {
    const GTEVector &vec = g.V[v];
    const i64 s1 = mac_row(g, 1, g.TR[0], g.RT[0], vec.x, vec.y, vec.z);
    const i64 s2 = mac_row(g, 2, g.TR[1], g.RT[1], vec.x, vec.y, vec.z);
    const i64 s3 = mac_row(g, 3, g.TR[2], g.RT[2], vec.x, vec.y, vec.z);
    set_mac_ir(g, 1, s1, sh, lm);
    set_mac_ir(g, 2, s2, sh, lm);
    // IR3 is clamped by lm, but its flag tests the depth s3 >> 12 against the
    // range without lm, whatever sf says.
    const i32 m3 = (i32)(s3 >> sh);
    g.MAC[3] = m3;
    const i32 lo3 = lm ? 0 : -0x8000;
    g.IR[3] = (i16)(m3 < lo3 ? lo3 : m3 > 0x7FFF ? 0x7FFF : m3);
    const i64 z = s3 >> 12;
    if (PSX_UNLIKELY(z < -0x8000 || z > 0x7FFF)) g.FLAG |= flag_ir(3);

    g.SZ[0] = g.SZ[1];
    g.SZ[1] = g.SZ[2];
    g.SZ[2] = g.SZ[3];
    if (PSX_UNLIKELY(z < 0)) {
        g.SZ[3] = 0;
        g.FLAG |= FLAG_SZ3_OTZ;
    } else if (PSX_UNLIKELY(z > 0xFFFF)) {
        g.SZ[3] = 0xFFFF;
        g.FLAG |= FLAG_SZ3_OTZ;
    } else {
        g.SZ[3] = (u16)z;
    }

    u32 q;
    if (PSX_LIKELY(g.H < 2u * g.SZ[3])) {
        q = gte_divide(g.H, g.SZ[3]);
    } else {
        q = 0x1FFFF;
        g.FLAG |= FLAG_DIVIDE;
    }

    const i64 x_sum = (i64)g.OFX + gte_ws_scale_x((i64)g.IR[1] * q, g.SZ[3]);
    const i64 y_sum = (i64)g.OFY + (i64)g.IR[2] * q;
    mac0_check(g, x_sum);
    mac0_check(g, y_sum);
    i64 sx = x_sum >> 16;
    i64 sy = y_sum >> 16;
    if (PSX_UNLIKELY(sx < -0x400)) { sx = -0x400; g.FLAG |= FLAG_SX2; }
    else if (PSX_UNLIKELY(sx > 0x3FF)) { sx = 0x3FF; g.FLAG |= FLAG_SX2; }
    if (PSX_UNLIKELY(sy < -0x400)) { sy = -0x400; g.FLAG |= FLAG_SY2; }
    else if (PSX_UNLIKELY(sy > 0x3FF)) { sy = 0x3FF; g.FLAG |= FLAG_SY2; }
    const u32 sxy = pack16((i16)sx, (i16)sy);
    g.SXY[0] = g.SXY[1];
    g.SXY[1] = g.SXY[2];
    g.SXY[2] = g.SXY[3] = sxy;

    if (!s_gte_replay_sandbox)
        gte_precise_record(sxy, (i32)sx, (i32)sy, (i32)x_sum, (i32)y_sum, g.SZ[3]);

    if (last) {
        const i64 mac0 = (i64)q * g.DQA + g.DQB;
        mac0_check(g, mac0);
        g.MAC[0] = (i32)mac0;
        const i64 ir0 = mac0 >> 12;
        if (PSX_UNLIKELY(ir0 < 0)) { g.IR[0] = 0; g.FLAG |= FLAG_IR0; }
        else if (PSX_UNLIKELY(ir0 > 0x1000)) { g.IR[0] = 0x1000; g.FLAG |= FLAG_IR0; }
        else g.IR[0] = (i16)ir0;
    }
}

static void gte_rtps(GTEState &g, u32 cmd) {
    if (PSX_UNLIKELY(!s_gte_div_table_init)) gte_div_table_build();
    gte_rtps_internal(g, 0, true, shift_of(cmd), lm_of(cmd));
}

static void gte_rtpt(GTEState &g, u32 cmd) {
    if (PSX_UNLIKELY(!s_gte_div_table_init)) gte_div_table_build();
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    gte_rtps_internal(g, 0, false, sh, lm);
    gte_rtps_internal(g, 1, false, sh, lm);
    gte_rtps_internal(g, 2, true, sh, lm);
}

static void gte_nclip(GTEState &g, u32) {
    const i64 sx0 = lo16(g.SXY[0]), sy0 = hi16(g.SXY[0]);
    const i64 sx1 = lo16(g.SXY[1]), sy1 = hi16(g.SXY[1]);
    const i64 sx2 = lo16(g.SXY[2]), sy2 = hi16(g.SXY[2]);
    const i64 v = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    mac0_check(g, v);
    g.MAC[0] = (i32)v;
}

// Cross product of IR with the diagonal of RT.
static void gte_op(GTEState &g, u32 cmd) {
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    const i64 ir1 = g.IR[1], ir2 = g.IR[2], ir3 = g.IR[3];
    const i64 d1 = g.RT[0][0], d2 = g.RT[1][1], d3 = g.RT[2][2];
    set_mac_ir(g, 1, ir3 * d2 - ir2 * d3, sh, lm);
    set_mac_ir(g, 2, ir1 * d3 - ir3 * d1, sh, lm);
    set_mac_ir(g, 3, ir2 * d1 - ir1 * d2, sh, lm);
}

// Depth cue of a colour: (C << 16) towards FC by IR0.
static PSX_ALWAYS_INLINE void depth_cue_color(GTEState &g, u32 rgb, int sh, bool lm) {
    i64 acc[3];
    for (int n = 1; n <= 3; ++n) acc[n - 1] = (i64)rgb_channel(rgb, n) << 16;
    color_finish(g, acc, true, sh, lm);
}

static void gte_dpcs(GTEState &g, u32 cmd) { depth_cue_color(g, g.RGBC, shift_of(cmd), lm_of(cmd)); }

// Three depth cues of the colour at RGB0, each pushed.
static void gte_dpct(GTEState &g, u32 cmd) {
    for (int i = 0; i < 3; ++i) depth_cue_color(g, g.RGB[0], shift_of(cmd), lm_of(cmd));
}

static void gte_intpl(GTEState &g, u32 cmd) {
    i64 acc[3];
    for (int n = 1; n <= 3; ++n) acc[n - 1] = (i64)g.IR[n] << 12;
    color_finish(g, acc, true, shift_of(cmd), lm_of(cmd));
}

static void gte_dpcl(GTEState &g, u32 cmd) {
    i64 acc[3];
    color_product(g, g.RGBC, acc);
    color_finish(g, acc, true, shift_of(cmd), lm_of(cmd));
}

// Matrix (mx), vector (vx) and translation (tx) selections. mx = 3 selects
// the console's garbage matrix; tx = 2 (FC) adds the far colour and the first
// column only to the flags: the result is the last two columns alone.
static void gte_mvmva(GTEState &g, u32 cmd) {
    static const i32 k_zero_vector[3] = {};
    const u32 mx = (cmd >> 17) & 3, vx = (cmd >> 15) & 3, tx = (cmd >> 13) & 3;
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    i16 garbage[3][3];
    const i16(*m)[3];
    if (mx == 0) {
        m = g.RT;
    } else if (mx == 1) {
        m = g.LLM;
    } else if (mx == 2) {
        m = g.LCM;
    } else {
        const i16 r = (i16)((g.RGBC & 0xFF) << 4);
        garbage[0][0] = (i16)-r;
        garbage[0][1] = r;
        garbage[0][2] = g.IR[0];
        garbage[1][0] = garbage[1][1] = garbage[1][2] = g.RT[0][2];
        garbage[2][0] = garbage[2][1] = garbage[2][2] = g.RT[1][1];
        m = garbage;
    }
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
    i64 s[3];
    if (tx == 2) {
        for (int n = 1; n <= 3; ++n) {
            const i64 lost = mac_acc(g, n, ((i64)g.FC[n - 1] << 12) + m[n - 1][0] * x);
            (void)sat_ir(g, n, (i32)(lost >> sh), false);
            s[n - 1] = m[n - 1][1] * y + m[n - 1][2] * z;  // two 16-bit products: no overflow
        }
    } else {
        const i32 *t = tx == 0 ? g.TR : tx == 1 ? g.BK : k_zero_vector;
        for (int n = 1; n <= 3; ++n) s[n - 1] = mac_row(g, n, t[n - 1], m[n - 1], x, y, z);
    }
    for (int n = 1; n <= 3; ++n) set_mac_ir(g, n, s[n - 1], sh, lm);
}

// Light colour of IR, times the vertex colour, with or without the depth cue.
static PSX_ALWAYS_INLINE void color_color(GTEState &g, bool depth, int sh, bool lm) {
    light_color(g, sh, lm);
    i64 acc[3];
    color_product(g, g.RGBC, acc);
    color_finish(g, acc, depth, sh, lm);
}

static PSX_ALWAYS_INLINE void gte_ncds_internal(GTEState &g, int v, int sh, bool lm) {
    light_transform(g, g.V[v], sh, lm);
    color_color(g, true, sh, lm);
}

static PSX_ALWAYS_INLINE void gte_nccs_internal(GTEState &g, int v, int sh, bool lm) {
    light_transform(g, g.V[v], sh, lm);
    color_color(g, false, sh, lm);
}

static PSX_ALWAYS_INLINE void gte_ncs_internal(GTEState &g, int v, int sh, bool lm) {
    light_transform(g, g.V[v], sh, lm);
    light_color(g, sh, lm);
    color_push(g);
}

// The triple forms: one step for V0, V1 and V2 in turn.
template <typename Step>
static PSX_ALWAYS_INLINE void each_vertex(GTEState &g, u32 cmd, Step step) {
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    for (int v = 0; v < 3; ++v) step(g, v, sh, lm);
}

static void gte_ncds(GTEState &g, u32 cmd) { gte_ncds_internal(g, 0, shift_of(cmd), lm_of(cmd)); }
static void gte_nccs(GTEState &g, u32 cmd) { gte_nccs_internal(g, 0, shift_of(cmd), lm_of(cmd)); }
static void gte_ncs(GTEState &g, u32 cmd) { gte_ncs_internal(g, 0, shift_of(cmd), lm_of(cmd)); }
static void gte_ncdt(GTEState &g, u32 cmd) { each_vertex(g, cmd, gte_ncds_internal); }
static void gte_ncct(GTEState &g, u32 cmd) { each_vertex(g, cmd, gte_nccs_internal); }
static void gte_nct(GTEState &g, u32 cmd) { each_vertex(g, cmd, gte_ncs_internal); }
static void gte_cdp(GTEState &g, u32 cmd) { color_color(g, true, shift_of(cmd), lm_of(cmd)); }
static void gte_cc(GTEState &g, u32 cmd) { color_color(g, false, shift_of(cmd), lm_of(cmd)); }

static void gte_sqr(GTEState &g, u32 cmd) {
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    for (int n = 1; n <= 3; ++n) {
        const i64 ir = g.IR[n];
        set_mac_ir(g, n, ir * ir, sh, lm);
    }
}

// MAC0 = P (low 32 bits, flagged outside them); OTZ = P >> 12 saturated to
// 0..0xFFFF.
static void avsz_rule(GTEState &g, i64 p) {
    mac0_check(g, p);
    g.MAC[0] = (i32)p;
    const i64 otz = p >> 12;
    if (PSX_UNLIKELY(otz < 0)) { g.OTZ = 0; g.FLAG |= FLAG_SZ3_OTZ; }
    else if (PSX_UNLIKELY(otz > 0xFFFF)) { g.OTZ = 0xFFFF; g.FLAG |= FLAG_SZ3_OTZ; }
    else g.OTZ = (u16)otz;
}

static void gte_avsz3(GTEState &g, u32) {
    avsz_rule(g, (i64)g.ZSF3 * ((i64)g.SZ[1] + g.SZ[2] + g.SZ[3]));
}

static void gte_avsz4(GTEState &g, u32) {
    avsz_rule(g, (i64)g.ZSF4 * ((i64)g.SZ[0] + g.SZ[1] + g.SZ[2] + g.SZ[3]));
}

static void gte_gpf(GTEState &g, u32 cmd) {
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    const i64 ir0 = g.IR[0];
    for (int n = 1; n <= 3; ++n) set_mac_ir(g, n, ir0 * g.IR[n], sh, lm);
    color_push(g);
}

// MAC = ((MAC << sh) + IR * IR0) >> sh: the sum can overflow 44 bits.
static void gte_gpl(GTEState &g, u32 cmd) {
    const int sh = shift_of(cmd);
    const bool lm = lm_of(cmd);
    const i64 ir0 = g.IR[0];
    for (int n = 1; n <= 3; ++n)
        set_mac_ir(g, n, mac_acc(g, n, ((i64)g.MAC[n] << sh) + ir0 * g.IR[n]), sh, lm);
    color_push(g);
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
    if (!s_gte_replay_sandbox && (op == 0x01 || op == 0x30)) {
        if (const auto note = g_core_hooks.ws_note_gte_project) note(op == 0x01 ? 1 : 3);
    }
    g.FLAG = 0;
    fn(g, cmd);
    gte_pack(ctx, g);
    gte_charge_latency(ctx, cmd);
}

extern "C" u32 gte_read_data(const CPUState *ctx, u32 reg) {
    const u32 *d = ctx->cop2_data;
    switch (reg) {
    case 7: case 16: case 17: case 18: case 19: return d[reg] & 0xFFFFu;
    case 1: case 3: case 5:
    case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 15: return d[14];
    case 28: case 29: return gte_packed_color_words(d);
    case 31: return gte_lzc(d[30]);
    default: return reg < 32 ? d[reg] : 0;
    }
}

extern "C" u32 gte_read_ctrl(const CPUState *ctx, u32 reg) {
    const u32 *c = ctx->cop2_ctrl;
    switch (reg) {
    case 4: case 12: case 20: case 26:
    case 27: case 29: case 30: return sext16(c[reg]);
    case 31: return gte_flag_word(c[31]);
    default: return reg < 32 ? c[reg] : 0;
    }
}

extern "C" void gte_write_data(CPUState *ctx, u32 reg, u32 value) {
    if (reg > 31) return;
    gte_cpu_canonicalize_backing(ctx);
    u32 *d = ctx->cop2_data;
    switch (reg) {
    case 7: case 16: case 17: case 18: case 19: d[reg] = value & 0xFFFFu; break;
    case 1: case 3: case 5: case 8: d[reg] = sext16(value); break;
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
    case 4: case 12: case 20: case 26:
    case 27: case 29: case 30: c[reg] = sext16(value); break;
    case 31: c[31] = gte_flag_word(value); break;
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
