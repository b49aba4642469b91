// GTE command cases, hand-computed, shared by the GTE tests of the core and the
// guest program that runs the same rows through COP2 instructions. Each row
// lists the registers written before the command (through the MTC2/CTC2
// rules), the command word, and every register the command changes; all other
// registers must come back unchanged. IRGB/ORGB are expected as the packed
// colour of the expected IR1-IR3 in every row.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "gte_console_cases.h"

// Data registers.
enum : u8 {
    VXY0 = 0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3,
    SXY0, SXY1, SXY2, SXYP, SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1,
    MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR,
};
// Control registers.
enum : u8 {
    RT11RT12 = 0, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ,
    L11L12, L13L21, L22L23, L31L32, L33, RBK, GBK, BBK,
    LR1LR2, LR3LG1, LG2LG3, LB1LB2, LB3, RFC, GFC, BFC,
    OFX, OFY, H, DQA, DQB, ZSF3, ZSF4, FLAG,
};

struct RegValue {
    bool ctrl;
    u8 reg;
    u32 value;
};
inline RegValue D(u8 reg, u32 value) { return {false, reg, value}; }
inline RegValue C(u8 reg, u32 value) { return {true, reg, value}; }
inline u32 xy(int x, int y) { return (u32)(u16)x | ((u32)(u16)y << 16); }
inline u32 s32(int v) { return (u32)v; }

// Command words: bits 0-5 the command, 19 sf, 10 lm, MVMVA selectors 17/15/13.
inline u32 op(u32 code, int sf, int lm) { return code | ((u32)sf << 19) | ((u32)lm << 10); }
inline u32 mvmva(int sf, int lm, int mx, int vx, int tx) {
    return op(0x12, sf, lm) | ((u32)mx << 17) | ((u32)vx << 15) | ((u32)tx << 13);
}

// Identity 1.0 (0x1000) matrix in control registers base..base+4.
inline std::vector<RegValue> identity(u8 base) {
    return {C(base, 0x1000), C(base + 1, 0), C(base + 2, 0x1000), C(base + 3, 0), C(base + 4, 0x1000)};
}

struct GteCase {
    std::string name;
    u32 cmd;
    std::vector<RegValue> in;
    std::vector<RegValue> out;
};

inline u32 color_field(u32 ir_word) {
    const i32 ir = (i16)(u16)ir_word;
    if (ir <= 0) return 0;
    return (u32)(ir >> 7) > 31 ? 31 : (u32)(ir >> 7);
}

inline const char *reg_name(bool ctrl, int reg) { return gte_register_name((ctrl ? 32 : 0) + reg); }

inline void load(CPUState &ctx, const std::vector<RegValue> &regs) {
    for (const RegValue &r : regs) {
        if (r.ctrl) gte_write_ctrl(&ctx, r.reg, r.value);
        else gte_write_data(&ctx, r.reg, r.value);
    }
}

// Every register after the case's command: the inputs as loaded, with the
// case's outputs, FLAG cleared unless listed, and IRGB/ORGB from IR1-IR3.
inline void expected_registers(const GteCase &c, u32 *want_d, u32 *want_c) {
    CPUState ctx{};
    load(ctx, c.in);
    std::memcpy(want_d, ctx.cop2_data, sizeof ctx.cop2_data);
    std::memcpy(want_c, ctx.cop2_ctrl, sizeof ctx.cop2_ctrl);
    want_c[FLAG] = 0;  // every command starts afresh
    for (const RegValue &r : c.out) (r.ctrl ? want_c : want_d)[r.reg] = r.value;
    want_d[IRGB] = want_d[ORGB] = color_field(want_d[IR1]) | (color_field(want_d[IR2]) << 5) |
                                  (color_field(want_d[IR3]) << 10);
}

inline std::vector<RegValue> operator+(std::vector<RegValue> a, const std::vector<RegValue> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The colour FIFO RGB0-RGB2 as the colour commands find it.
inline const std::vector<RegValue> k_fifo_in = {D(RGB0, 0x01), D(RGB1, 0x02), D(RGB2, 0x03)};

// Identity rotation, TR = 0, screen offset (160, 120), H = 1000.
inline std::vector<RegValue> rtps_base() {
    return identity(RT11RT12) + std::vector<RegValue>{C(OFX, 160 << 16), C(OFY, 120 << 16), C(H, 1000)};
}

inline std::vector<GteCase> rtps_cases() {
    const std::vector<RegValue> fifo = {D(SZ1, 11), D(SZ2, 22), D(SZ3, 33), D(SXYP, 0x11), D(SXYP, 0x22),
                                        D(SXYP, 0x33)};
    return {
        // Z = 1000 = H: Q = 0x10000 (1.0). SX = 160 + 100, SY = 120 + 50.
        // MAC0 = 0x10000 * -256 + 0x1400000 = 0x400000, IR0 = 0x400.
        {"plain vertex", op(0x01, 1, 0),
         rtps_base() + fifo + std::vector<RegValue>{D(VXY0, xy(100, 50)), D(VZ0, 0), C(TRZ, 1000),
                                                    C(DQA, 0xFF00), C(DQB, 0x1400000)},
         {D(MAC1, 100), D(MAC2, 50), D(MAC3, 1000), D(IR1, 100), D(IR2, 50), D(IR3, 1000),
          D(SZ0, 11), D(SZ1, 22), D(SZ2, 33), D(SZ3, 1000), D(SXY0, 0x22), D(SXY1, 0x33),
          D(SXY2, 0x00AA0104), D(SXYP, 0x00AA0104), D(MAC0, 0x400000), D(IR0, 0x400)}},
        // V0 = (-100, 50, 0): sf clear keeps the sums unshifted (4096 times) and
        // lm clamps IR1 at 0 (24); IR2 saturates (23), so the Y sum
        // (120 << 16) + 0x7FFF * 0x10000 overflows MAC0 (16) and SY (13).
        // IR3 clamps to 0x7FFF without its flag: that tests the depth
        // MAC3 >> 12 = 1000, which is also SZ3.
        {"sf clear and lm set", op(0x01, 0, 1),
         rtps_base() + fifo + std::vector<RegValue>{D(VXY0, xy(-100, 50)), C(TRZ, 1000), C(DQA, 0xFF00),
                                                    C(DQB, 0x1400000)},
         {D(MAC1, 0xFFF9C000), D(MAC2, 0x32000), D(MAC3, 0x3E8000), D(IR1, 0), D(IR2, 0x7FFF), D(IR3, 0x7FFF),
          D(SZ0, 11), D(SZ1, 22), D(SZ2, 33), D(SZ3, 1000), D(SXY0, 0x22), D(SXY1, 0x33),
          D(SXY2, 0x03FF00A0), D(SXYP, 0x03FF00A0), D(MAC0, 0x400000), D(IR0, 0x400), C(FLAG, 0x81812000)}},
        // With lm a negative depth clamps IR3 to 0, but its flag tests the
        // range without lm: -5 sets none. SZ3 = 0 (18), so the divide overflows (17).
        {"lm clamps IR3 without its flag", op(0x01, 1, 1), {C(TRZ, s32(-5))},
         {D(MAC3, s32(-5)), D(IR3, 0), D(SZ3, 0), D(MAC0, 0), D(IR0, 0), C(FLAG, 0x80060000)}},
        // IR1/IR2 saturate (24, 23); MAC3 < 0 gives SZ3 = 0 (18); Q = 0x1FFFF (17);
        // the screen sums 0x7FFF * 0x1FFFF and -0x8000 * 0x1FFFF overflow MAC0
        // (16, 15), and SX and SY saturate (14, 13).
        {"every saturation of one vertex", op(0x01, 1, 0),
         {C(TRX, 0x8000), C(TRY, s32(-0x8001)), C(TRZ, s32(-5))},
         {D(MAC1, 0x8000), D(MAC2, s32(-0x8001)), D(MAC3, s32(-5)), D(IR1, 0x7FFF), D(IR2, 0xFFFF8000),
          D(IR3, s32(-5)), D(SZ3, 0), D(SXY2, 0xFC0003FF), D(SXYP, 0xFC0003FF), D(MAC0, 0), D(IR0, 0),
          C(FLAG, 0x8187E000)}},
        // IR3 (22) and IR0 (12) are outside the error mask: bit 31 stays clear.
        // H = 0 divides to 0; MAC0 = DQB = 0x1001000, IR0 = 0x1001 -> 0x1000.
        {"IR3 and IR0 flags do not raise bit 31", op(0x01, 1, 0),
         {C(TRZ, 0x8000), C(DQB, 0x1001000)},
         {D(MAC3, 0x8000), D(IR3, 0x7FFF), D(SZ3, 0x8000), D(MAC0, 0x1001000), D(IR0, 0x1000),
          C(FLAG, 0x00401000)}},
        // Boundaries that do not saturate: SX = 0x3FF, SY = -0x400, IR0 = 0x1000.
        // SZ3 saturates at 0xFFFF (18); H = SZ3 = 0xFFFF divides to 0xFFFF.
        // MAC0 = 0xFFFF * 0x7FFF + 0x7FFFFFFF overflows (16, 12).
        {"screen edges, SZ3 above 0xFFFF, MAC0 positive overflow", op(0x01, 1, 0),
         {C(TRZ, 0x10000), C(H, 0xFFFF), C(OFX, 0x3FF << 16), C(OFY, s32(-0x400 * 65536)), C(DQA, 0x7FFF),
          C(DQB, 0x7FFFFFFF)},
         {D(MAC3, 0x10000), D(IR3, 0x7FFF), D(SZ3, 0xFFFF), D(SXY2, 0xFC0003FF), D(SXYP, 0xFC0003FF),
          D(MAC0, 0xFFFE8000), D(IR0, 0x1000), C(FLAG, 0x80451000)}},
        // SZ3 = 0: divide overflow; MAC0 = 0x1FFFF * -0x8000 < -2^31 (15, 12).
        {"MAC0 negative overflow", op(0x01, 1, 0), {C(DQA, 0x8000)},
         {D(MAC0, 0x8000), D(IR0, 0), C(FLAG, 0x80029000)}},
        // MAC0 = -1 gives IR0 = -1 >> 12 = -1 -> 0 (12 only).
        {"IR0 below zero", op(0x01, 1, 0), {C(TRZ, 100), C(H, 100), C(DQB, 0xFFFFFFFF)},
         {D(MAC3, 100), D(IR3, 100), D(SZ3, 100), D(MAC0, 0xFFFFFFFF), D(IR0, 0), C(FLAG, 0x1000)}},
    };
}

inline std::vector<GteCase> rtpt_cases() {
    // V0 projects to SX = 2000 -> 0x3FF (14); V1 at Z = 2000 gives Q = 0x8000;
    // V2 at Z = 500 = H / 2 overflows the divide (17). Only V2 sets MAC0/IR0.
    return {
        {"three vertices", op(0x30, 1, 0),
         identity(RT11RT12) + std::vector<RegValue>{C(H, 1000), C(DQA, 1), D(SZ3, 7), D(VXY0, xy(2000, 0)),
                                                    D(VZ0, 1000), D(VXY1, xy(-100, -50)), D(VZ1, 2000),
                                                    D(VXY2, xy(10, 20)), D(VZ2, 500)},
         {D(MAC1, 10), D(MAC2, 20), D(MAC3, 500), D(IR1, 10), D(IR2, 20), D(IR3, 500), D(SZ0, 7),
          D(SZ1, 1000), D(SZ2, 2000), D(SZ3, 500), D(SXY0, 0x000003FF), D(SXY1, 0xFFE7FFCE),
          D(SXY2, 0x00270013), D(SXYP, 0x00270013), D(MAC0, 0x1FFFF), D(IR0, 31), C(FLAG, 0x80024000)}},
    };
}

inline std::vector<GteCase> nclip_cases() {
    const u32 cmd = 0x1400006;
    auto tri = [](int x0, int y0, int x1, int y1, int x2, int y2) {
        return std::vector<RegValue>{D(SXY0, xy(x0, y0)), D(SXY1, xy(x1, y1)), D(SXY2, xy(x2, y2))};
    };
    return {
        {"small triangle", cmd, tri(0, 0, 10, 0, 0, 10), {D(MAC0, 100)}},
        {"largest positive without flag", cmd, tri(0, -32768, 32767, 16383, -2, 32767), {D(MAC0, 0x7FFFFFFF)}},
        {"2^31 overflows", cmd, tri(0, -32768, 32767, -32269, -197, 32767),
         {D(MAC0, 0x80000000), C(FLAG, 0x80010000)}},
        {"-2^31 does not", cmd, tri(0, -32768, -197, 32767, 32767, -32269), {D(MAC0, 0x80000000)}},
        {"-2^31 - 1 overflows", cmd, tri(0, -32768, -2, 32767, 32767, 16384),
         {D(MAC0, 0x7FFFFFFF), C(FLAG, 0x80008000)}},
        {"full-range positive", cmd, tri(-32768, -32768, 32767, -32768, -32768, 32767),
         {D(MAC0, 0xFFFE0001), C(FLAG, 0x80010000)}},
        {"full-range negative", cmd, tri(-32768, -32768, -32768, 32767, 32767, -32768),
         {D(MAC0, 0x0001FFFF), C(FLAG, 0x80008000)}},
    };
}

inline std::vector<GteCase> mvmva_cases() {
    return {
        // MAC = TR + V: 0x7FFF and -0x8000 fit, 0x8000 saturates (22).
        {"IR boundaries, lm clear", mvmva(1, 0, 0, 0, 0),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY0, xy(0x7FFF, -0x8000)), D(VZ0, 0x7FFF), C(TRZ, 1)},
         {D(MAC1, 0x7FFF), D(MAC2, s32(-0x8000)), D(MAC3, 0x8000), D(IR1, 0x7FFF), D(IR2, 0xFFFF8000),
          D(IR3, 0x7FFF), C(FLAG, 0x00400000)}},
        {"IR boundaries, lm set", mvmva(1, 1, 0, 0, 0),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY0, xy(0x7FFF, -0x8000)), D(VZ0, 0x7FFF), C(TRZ, 1)},
         {D(MAC1, 0x7FFF), D(MAC2, s32(-0x8000)), D(MAC3, 0x8000), D(IR1, 0x7FFF), D(IR2, 0), D(IR3, 0x7FFF),
          C(FLAG, 0x80C00000)}},
        {"lm: 0 stays, -1 clamps", mvmva(1, 1, 0, 0, 0),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY0, xy(0, -1)), D(VZ0, 1)},
         {D(MAC1, 0), D(MAC2, 0xFFFFFFFF), D(MAC3, 1), D(IR1, 0), D(IR2, 0), D(IR3, 1), C(FLAG, 0x80800000)}},
        // The accumulators hold 44 bits (sf clear: MAC keeps the low 32 bits
        // of the sum). TR << 12 alone always fits; one more 4096 past 2^43 - 4096
        // flags positive (30) and wraps to -2^43; -2^43 fits, 4096 below it
        // flags negative (26, 25) and wraps to 2^43 - 4096.
        {"MAC overflow past 44 bits", mvmva(0, 0, 0, 0, 0),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY0, xy(1, -1)), D(VZ0, s32(-1)), C(TRX, 0x7FFFFFFF),
                                                    C(TRY, 0x80000000), C(TRZ, 0x80000000)},
         {D(MAC1, 0), D(MAC2, 0xFFFFF000), D(MAC3, 0xFFFFF000), D(IR1, 0), D(IR2, 0xFFFFF000),
          D(IR3, 0xFFFFF000), C(FLAG, 0xC6000000)}},
        {"the other three overflow flags", mvmva(0, 0, 0, 0, 0),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY0, xy(-1, 1)), D(VZ0, 1), C(TRX, 0x80000000),
                                                    C(TRY, 0x7FFFFFFF), C(TRZ, 0x7FFFFFFF)},
         {D(MAC1, 0xFFFFF000), D(MAC2, 0), D(MAC3, 0), D(IR1, 0xFFFFF000), D(IR2, 0), D(IR3, 0),
          C(FLAG, 0xB8000000)}},
        // 2^43 - 1 and -2^43 fit: no flag.
        {"MAC limits without overflow", mvmva(0, 0, 0, 0, 0),
         {C(RT11RT12, 0xFFF), D(VXY0, xy(1, 0)), C(TRX, 0x7FFFFFFF), C(TRY, 0x80000000)},
         {D(MAC1, 0xFFFFFFFF), D(MAC2, 0), D(MAC3, 0), D(IR1, 0xFFFFFFFF), D(IR2, 0), D(IR3, 0)}},
        // Each addition is checked: RT11 * VX0 takes the sum past 2^43 (30),
        // RT12 * VY0 brings it back below -2^43 after the wrap (27); the sum
        // ends where it would have without overflow.
        {"every addition is checked", mvmva(0, 0, 0, 0, 0),
         {C(RT11RT12, 0xF0001000), D(VXY0, xy(1, 1)), C(TRX, 0x7FFFFFFF)},
         {D(MAC1, 0xFFFFF000), D(MAC2, 0), D(MAC3, 0), D(IR1, 0xFFFFF000), D(IR2, 0), D(IR3, 0),
          C(FLAG, 0xC8000000)}},
        {"the largest translation fits the accumulator", mvmva(1, 0, 3, 0, 0), {C(TRX, 0x7FFFFFFF)},
         {D(MAC1, 0x7FFFFFFF), D(MAC2, 0), D(MAC3, 0), D(IR1, 0x7FFF), D(IR2, 0), D(IR3, 0),
          C(FLAG, 0x81000000)}},
        // Matrix 3 is the console's garbage matrix: rows (-R << 4, R << 4, IR0),
        // (RT13, RT13, RT13) and (RT22, RT22, RT22), R the red byte of RGBC.
        // With R = 0x12, IR0 = 0x100, RT13 = 0x20, RT22 = 0x30 and V0 = (1, 2, 3):
        // -0x120 + 0x240 + 0x300, 6 * 0x20, 6 * 0x30.
        {"garbage matrix", mvmva(0, 0, 3, 0, 3),
         {D(RGBC, 0x12), D(IR0, 0x100), C(RT13RT21, 0x20), C(RT22RT23, 0x30), D(VXY0, xy(1, 2)), D(VZ0, 3)},
         {D(MAC1, 0x420), D(MAC2, 0xC0), D(MAC3, 0x120), D(IR1, 0x420), D(IR2, 0xC0), D(IR3, 0x120)}},
        // With the identity rotation and R = 0 the garbage matrix is zero in the
        // first two rows and RT22 in the third: BK, and BBK + 18 in the third.
        {"garbage matrix with BK", mvmva(1, 0, 3, 1, 1),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY1, xy(9, 9)), C(RBK, 5), C(GBK, s32(-6)),
                                                    C(BBK, 0x12345)},
         {D(MAC1, 5), D(MAC2, s32(-6)), D(MAC3, 0x12357), D(IR1, 5), D(IR2, s32(-6)), D(IR3, 0x7FFF),
          C(FLAG, 0x00400000)}},
        // Translation 2 (FC) is the console's faulty one: the result is the last
        // two columns alone (IR2 and IR3 through the light matrix), while
        // (FC << 12) + first column still sets the flags: RFC = 0x8000 and
        // GFC = -0x8001 saturate as IR1 and IR2 would (24, 23).
        {"LLM times IR with FC", mvmva(1, 0, 1, 3, 2),
         {C(L11L12, 0x1000u << 16), C(L22L23, 0x1000u << 16), C(L31L32, 0x1000), D(IR1, 1), D(IR2, 2),
          D(IR3, 3), C(RFC, 0x8000), C(GFC, s32(-0x8001)), C(BFC, 30)},
         {D(MAC1, 2), D(MAC2, 3), D(MAC3, 0), D(IR1, 2), D(IR2, 3), D(IR3, 0), C(FLAG, 0x81800000)}},
        {"LCM times V1, no translation", mvmva(1, 0, 2, 1, 3),
         identity(LR1LR2) + std::vector<RegValue>{D(VXY1, xy(7, 8)), D(VZ1, 9), C(TRX, 100), C(RBK, 100),
                                                  C(RFC, 100)},
         {D(MAC1, 7), D(MAC2, 8), D(MAC3, 9), D(IR1, 7), D(IR2, 8), D(IR3, 9)}},
        {"RT times V2 plus TR", mvmva(1, 0, 0, 2, 0),
         identity(RT11RT12) + std::vector<RegValue>{D(VXY2, xy(-7, 0)), D(VZ2, 1), C(TRY, 3)},
         {D(MAC1, s32(-7)), D(MAC2, 3), D(MAC3, 1), D(IR1, s32(-7)), D(IR2, 3), D(IR3, 1)}},
    };
}

inline std::vector<GteCase> average_z_cases() {
    const u32 avsz3 = 0x158002D, avsz4 = 0x168002E;
    return {
        // MAC0 keeps the product ZSF3 * (SZ1 + SZ2 + SZ3), its low 32 bits when
        // it overflows (16, 15); OTZ is the product >> 12 saturated to
        // 0..0xFFFF (18). SZ0 is not part of AVSZ3: 0x155 * 600.
        {"AVSZ3", avsz3, {C(ZSF3, 0x155), D(SZ0, 0x7777), D(SZ1, 100), D(SZ2, 200), D(SZ3, 300)},
         {D(MAC0, 0x31F38), D(OTZ, 49)}},
        {"OTZ saturates, MAC0 keeps the product", avsz3,
         {C(ZSF3, 0x1000), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)},
         {D(MAC0, 0x2FFFD000), D(OTZ, 0xFFFF), C(FLAG, 0x80040000)}},
        // 0x7FFF * 0x2FFFD = 0x1_7FFB_8003.
        {"product overflows", avsz3, {C(ZSF3, 0x7FFF), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)},
         {D(MAC0, 0x7FFB8003), D(OTZ, 0xFFFF), C(FLAG, 0x80050000)}},
        {"product 2^31 - 16384", avsz3, {C(ZSF3, 16384), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 1)},
         {D(MAC0, 0x7FFFC000), D(OTZ, 0xFFFF), C(FLAG, 0x80040000)}},
        {"product 2^31", avsz3, {C(ZSF3, 16384), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 2)},
         {D(MAC0, 0x80000000), D(OTZ, 0xFFFF), C(FLAG, 0x80050000)}},
        {"negative scale", avsz3, {C(ZSF3, 0xFFFF), D(SZ1, 100), D(SZ2, 200), D(SZ3, 300)},
         {D(MAC0, s32(-600)), D(OTZ, 0), C(FLAG, 0x80040000)}},
        {"product -2^31", avsz3, {C(ZSF3, s32(-16384)), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 2)},
         {D(MAC0, 0x80000000), D(OTZ, 0), C(FLAG, 0x80040000)}},
        // -0x8000 * 0x2FFFD = -0x1_7FFE_8000.
        {"product below -2^31", avsz3, {C(ZSF3, 0x8000), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)},
         {D(MAC0, 0x80018000), D(OTZ, 0), C(FLAG, 0x80048000)}},
        {"AVSZ4", avsz4, {C(ZSF4, 0x100), D(SZ0, 0x1000), D(SZ1, 0x2000), D(SZ2, 0x3000), D(SZ3, 0x4000)},
         {D(MAC0, 0xA00000), D(OTZ, 0xA00)}},
        // 0x7FFF * 0x3FFFC = 0x1_FFFA_0004.
        {"AVSZ4 overflow", avsz4,
         {C(ZSF4, 0x7FFF), D(SZ0, 0xFFFF), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)},
         {D(MAC0, 0xFFFA0004), D(OTZ, 0xFFFF), C(FLAG, 0x80050000)}},
    };
}

// Lighting set-up: identity light and colour matrices (the light stage passes
// V through, the colour stage adds BK), BK = (0x100, 0x200, 0x300),
// RGBC = R 0xC0, G 0x80, B 0x40 with CODE 0x30.
inline std::vector<RegValue> light_base() {
    return identity(L11L12) + identity(LR1LR2) +
           std::vector<RegValue>{C(RBK, 0x100), C(GBK, 0x200), C(BBK, 0x300), D(RGBC, 0x304080C0),
                                 D(VXY0, xy(0x800, 0x400)), D(VZ0, s32(-0x200)), D(VXY1, 0), D(VZ1, 0),
                                 D(VXY2, xy(0x100, 0x100)), D(VZ2, 0x100)};
}

inline std::vector<RegValue> depth_base() {
    return light_base() + std::vector<RegValue>{D(IR0, 0x800), C(RFC, 0x1000), C(GFC, 0), C(BFC, 0x300)};
}

inline std::vector<GteCase> ncds_cases() {
    return {
        // The light (0x900, 0x600, 0x300) times the vertex colour, << 4:
        // (0x6C0000, 0x300000, 0xC0000); then moved halfway (IR0 = 0x800)
        // towards FC << 12 = (0x1000000, 0, 0x300000), and >> 12.
        {"NCDS", 0x0E80413, depth_base(),
         {D(MAC1, 0xB60), D(MAC2, 0x180), D(MAC3, 0x1E0), D(IR1, 0xB60), D(IR2, 0x180), D(IR3, 0x1E0),
          D(RGB2, 0x301E18B6), C(FLAG, 0x00400000)}},
        // Without lm the light of V0's Z is -0x200: blue light 0x100, 0x40000
        // after the colour, 0x1A0 after the depth cue.
        {"NCDS lm clear", 0x0E80013, depth_base(),
         {D(MAC1, 0xB60), D(MAC2, 0x180), D(MAC3, 0x1A0), D(IR1, 0xB60), D(IR2, 0x180), D(IR3, 0x1A0),
          D(RGB2, 0x301A18B6)}},
        // sf clear leaves every stage unshifted: the light saturates to
        // (0x7FFF, 0x7FFF, -0x8000), the colour products are (0x5FFF400,
        // 0x3FFF800, -0x2000000), FC - MAC saturates to (-0x8000, -0x8000,
        // 0x7FFF) and adds 0x800 times that.
        {"NCDS sf clear", 0x0E00013, depth_base(),
         {D(MAC1, 0x1FFF400), D(MAC2, s32(-0x800)), D(MAC3, 0x1FFF800), D(IR1, 0x7FFF), D(IR2, s32(-0x800)),
          D(IR3, 0x7FFF), D(RGB2, 0x30FF00FF), C(FLAG, 0x81F80000)}},
        {"NCDT", 0x0F80416, depth_base() + k_fifo_in,
         {D(MAC1, 0x8C0), D(MAC2, 0xC0), D(MAC3, 0x200), D(IR1, 0x8C0), D(IR2, 0xC0), D(IR3, 0x200),
          D(RGB0, 0x301E18B6), D(RGB1, 0x301E0886), D(RGB2, 0x30200C8C), C(FLAG, 0x00400000)}},
        // The vertex colour is applied before the far colour, so with IR0 =
        // 0x1000 the result is the far colour itself whatever the colour:
        // (0x10000, 0x100000, 0x2FD000) all the way to FC << 12. Colours
        // saturate (21, 20, 19).
        {"CDP with IR0 = 0x1000 gives the far colour", 0x1280414,
         identity(LR1LR2) + std::vector<RegValue>{D(RGBC, 0x2CFF8010), D(IR0, 0x1000), D(IR1, 0x100),
                                                  D(IR2, 0x200), D(IR3, 0x300), C(RFC, 0x1000), C(GFC, 0x2000),
                                                  C(BFC, 0x7FFF)},
         {D(MAC1, 0x1000), D(MAC2, 0x2000), D(MAC3, 0x7FFF), D(IR1, 0x1000), D(IR2, 0x2000), D(IR3, 0x7FFF),
          D(RGB2, 0x2CFFFFFF), C(FLAG, 0x00380000)}},
    };
}
