// GTE register rules and commands. Command cases are hand-computed: each row
// lists the registers written before the command (through the MTC2/CTC2
// rules), the command word, and every register the command changes; all other
// registers must come back unchanged. IRGB/ORGB are checked against the packed
// colour of the expected IR1-IR3 in every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_timing.h"
#include "gte_command_cases.h"
#include "gte_console_cases.h"

namespace {

void run_cases(const std::vector<GteCase> &cases) {
    for (const GteCase &c : cases) {
        SCOPED_TRACE(c.name);
        CPUState ctx{};
        load(ctx, c.in);
        u32 want_d[32], want_c[32];
        expected_registers(c, want_d, want_c);
        gte_execute(&ctx, c.cmd);
        std::string diff;
        for (int i = 0; i < 64; ++i) {
            const u32 got = i < 32 ? ctx.cop2_data[i] : ctx.cop2_ctrl[i - 32];
            const u32 want = i < 32 ? want_d[i] : want_c[i - 32];
            if (got == want) continue;
            char row[80];
            std::snprintf(row, sizeof row, "\n  %-8s got %08x, want %08x", reg_name(i >= 32, i & 31), got, want);
            diff += row;
        }
        EXPECT_TRUE(diff.empty()) << c.name << diff;
    }
}

// ---- register moves -------------------------------------------------------------

struct RegRule {
    bool ctrl;
    u8 reg;
    u32 stored;  // after writing 0x12348765
    u32 read;
};

TEST(GteRegisters, WriteThenReadEveryRegister) {
    // 0x12348765: the low half is negative as a signed 16-bit value. Signed
    // 16-bit registers read sign-extended (H too, although it is unsigned in
    // arithmetic), unsigned ones zero-extended.
    const u32 v = 0x12348765;
    const std::vector<RegRule> rules = {
        {false, VXY0, v, v}, {false, VZ0, 0xFFFF8765, 0xFFFF8765}, {false, VXY1, v, v},
        {false, VZ1, 0xFFFF8765, 0xFFFF8765}, {false, VXY2, v, v}, {false, VZ2, 0xFFFF8765, 0xFFFF8765},
        {false, RGBC, v, v}, {false, OTZ, 0x8765, 0x8765},
        {false, IR0, 0xFFFF8765, 0xFFFF8765}, {false, IR1, 0xFFFF8765, 0xFFFF8765},
        {false, IR2, 0xFFFF8765, 0xFFFF8765}, {false, IR3, 0xFFFF8765, 0xFFFF8765},
        {false, SXY0, v, v}, {false, SXY1, v, v}, {false, SXY2, v, v}, {false, SXYP, v, v},
        {false, SZ0, 0x8765, 0x8765}, {false, SZ1, 0x8765, 0x8765}, {false, SZ2, 0x8765, 0x8765},
        {false, SZ3, 0x8765, 0x8765}, {false, RGB0, v, v}, {false, RGB1, v, v}, {false, RGB2, v, v},
        {false, RES1, v, v}, {false, MAC0, v, v}, {false, MAC1, v, v}, {false, MAC2, v, v},
        {false, MAC3, v, v},
        // IR1 = 5 << 7, IR2 = 27 << 7, IR3 = 1 << 7; the word keeps bits 0-14.
        {false, IRGB, 0x0765, 0x0765},
        {false, ORGB, 0, 0},  // ignored: the packed colour of IR1-IR3 (all 0)
        {false, LZCS, v, v},
        {false, LZCR, 32, 32},  // ignored: the count of LZCS (0)
        {true, RT11RT12, v, v}, {true, RT13RT21, v, v}, {true, RT22RT23, v, v}, {true, RT31RT32, v, v},
        {true, RT33, 0xFFFF8765, 0xFFFF8765}, {true, TRX, v, v}, {true, TRY, v, v}, {true, TRZ, v, v},
        {true, L11L12, v, v}, {true, L13L21, v, v}, {true, L22L23, v, v}, {true, L31L32, v, v},
        {true, L33, 0xFFFF8765, 0xFFFF8765}, {true, RBK, v, v}, {true, GBK, v, v}, {true, BBK, v, v},
        {true, LR1LR2, v, v}, {true, LR3LG1, v, v}, {true, LG2LG3, v, v}, {true, LB1LB2, v, v},
        {true, LB3, 0xFFFF8765, 0xFFFF8765}, {true, RFC, v, v}, {true, GFC, v, v}, {true, BFC, v, v},
        {true, OFX, v, v}, {true, OFY, v, v}, {true, H, 0xFFFF8765, 0xFFFF8765},
        {true, DQA, 0xFFFF8765, 0xFFFF8765}, {true, DQB, v, v},
        {true, ZSF3, 0xFFFF8765, 0xFFFF8765}, {true, ZSF4, 0xFFFF8765, 0xFFFF8765},
        {true, FLAG, 0x92348000, 0x92348000},  // bits 28 and 25 raise bit 31
    };
    ASSERT_EQ(rules.size(), 64u);
    for (const RegRule &r : rules) {
        SCOPED_TRACE(reg_name(r.ctrl, r.reg));
        CPUState ctx{};
        if (r.ctrl) gte_write_ctrl(&ctx, r.reg, v);
        else gte_write_data(&ctx, r.reg, v);
        const u32 *words = r.ctrl ? ctx.cop2_ctrl : ctx.cop2_data;
        EXPECT_EQ(words[r.reg], r.stored);
        EXPECT_EQ(r.ctrl ? gte_read_ctrl(&ctx, r.reg) : gte_read_data(&ctx, r.reg), r.read);
        // No other control register changes; data side effects are checked below.
        for (int i = 0; i < 32; ++i) {
            if (r.ctrl && i != r.reg) {
                EXPECT_EQ(ctx.cop2_ctrl[i], 0u) << reg_name(true, i);
            }
        }
    }
}

TEST(GteRegisters, DataWriteSideEffects) {
    CPUState ctx{};
    // IRGB sets IR1-IR3 from its fields; ORGB and IRGB both read the same value.
    gte_write_data(&ctx, IRGB, 0x12348765);
    EXPECT_EQ(ctx.cop2_data[IR1], 0x280u);
    EXPECT_EQ(ctx.cop2_data[IR2], 0xD80u);
    EXPECT_EQ(ctx.cop2_data[IR3], 0x080u);
    EXPECT_EQ(gte_read_data(&ctx, ORGB), 0x0765u);

    gte_write_data(&ctx, IRGB, 0x7FFF);
    EXPECT_EQ(ctx.cop2_data[IR1], 0xF80u);
    EXPECT_EQ(ctx.cop2_data[IR2], 0xF80u);
    EXPECT_EQ(ctx.cop2_data[IR3], 0xF80u);
    EXPECT_EQ(gte_read_data(&ctx, IRGB), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&ctx, ORGB), 0x7FFFu);

    // Writing IR1-IR3 re-derives the packed colour: negative reads 0, 0x1000
    // and above read 31, 0x7F reads 0, 0x80 reads 1.
    const struct {
        u32 ir1, ir2, ir3, packed;
    } colors[] = {
        {0xFFFF, 0x1000, 0x7FFF, 31u << 5 | 31u << 10},
        {0x7F, 0x80, 0x0FFF, 0 | 1u << 5 | 31u << 10},
        {0x8000, 0, 0x0F80, 31u << 10},
    };
    for (const auto &c : colors) {
        gte_write_data(&ctx, IR1, c.ir1);
        gte_write_data(&ctx, IR2, c.ir2);
        gte_write_data(&ctx, IR3, c.ir3);
        EXPECT_EQ(ctx.cop2_data[IRGB], c.packed);
        EXPECT_EQ(ctx.cop2_data[ORGB], c.packed);
        EXPECT_EQ(gte_read_data(&ctx, ORGB), c.packed);
    }
    // A write to ORGB is ignored and only re-derives it.
    gte_write_data(&ctx, ORGB, 0xFFFFFFFF);
    EXPECT_EQ(ctx.cop2_data[ORGB], 31u << 10);
    EXPECT_EQ(ctx.cop2_data[IR3], 0xF80u);

    // RES1 keeps the whole word; nothing else changes with it.
    const CPUState before = ctx;
    gte_write_data(&ctx, RES1, 0xDEADBEEF);
    EXPECT_EQ(ctx.cop2_data[RES1], 0xDEADBEEFu);
    EXPECT_EQ(gte_read_data(&ctx, RES1), 0xDEADBEEFu);
    for (int i = 0; i < 32; ++i) {
        if (i != RES1) {
            EXPECT_EQ(ctx.cop2_data[i], before.cop2_data[i]) << reg_name(false, i);
        }
    }
}

TEST(GteRegisters, LeadingBitCount) {
    const struct {
        u32 lzcs, lzcr;
    } rows[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {0x40000000, 1}, {1, 31}, {0xFFFF0000, 16},
        {0x80000000, 1}, {0x7FFFFFFF, 1}, {0xFFFFFFFE, 31}, {0x0000FFFF, 16},
    };
    for (const auto &r : rows) {
        CPUState ctx{};
        gte_write_data(&ctx, LZCS, r.lzcs);
        EXPECT_EQ(ctx.cop2_data[LZCR], r.lzcr) << std::hex << r.lzcs;
        EXPECT_EQ(gte_read_data(&ctx, LZCR), r.lzcr) << std::hex << r.lzcs;
        gte_write_data(&ctx, LZCR, 7);  // ignored
        EXPECT_EQ(gte_read_data(&ctx, LZCR), r.lzcr);
    }
}

TEST(GteRegisters, SxyFifo) {
    CPUState ctx{};
    gte_write_data(&ctx, SXYP, 0x11);
    gte_write_data(&ctx, SXYP, 0x22);
    gte_write_data(&ctx, SXYP, 0x33);
    EXPECT_EQ(ctx.cop2_data[SXY0], 0x11u);
    EXPECT_EQ(ctx.cop2_data[SXY1], 0x22u);
    EXPECT_EQ(ctx.cop2_data[SXY2], 0x33u);
    EXPECT_EQ(ctx.cop2_data[SXYP], 0x33u);
    EXPECT_EQ(gte_read_data(&ctx, SXYP), 0x33u);

    // SXY2 sets SXY2 and SXYP without moving the FIFO.
    gte_write_data(&ctx, SXY2, 0x44);
    EXPECT_EQ(ctx.cop2_data[SXY0], 0x11u);
    EXPECT_EQ(ctx.cop2_data[SXY1], 0x22u);
    EXPECT_EQ(ctx.cop2_data[SXY2], 0x44u);
    EXPECT_EQ(ctx.cop2_data[SXYP], 0x44u);

    // SXY0 and SXY1 change only themselves.
    gte_write_data(&ctx, SXY0, 0x55);
    gte_write_data(&ctx, SXY1, 0x66);
    EXPECT_EQ(ctx.cop2_data[SXY0], 0x55u);
    EXPECT_EQ(ctx.cop2_data[SXY1], 0x66u);
    EXPECT_EQ(ctx.cop2_data[SXY2], 0x44u);

    // The next push moves the value written to SXY2.
    gte_write_data(&ctx, SXYP, 0x77);
    EXPECT_EQ(ctx.cop2_data[SXY0], 0x66u);
    EXPECT_EQ(ctx.cop2_data[SXY1], 0x44u);
    EXPECT_EQ(ctx.cop2_data[SXY2], 0x77u);
}

TEST(GteRegisters, ReadsOfStoredWordsThatAreNotCanonical) {
    CPUState ctx{};
    ctx.cop2_data[VZ0] = 0xFFFFFFFF;
    ctx.cop2_data[IR2] = 0x00008000;
    ctx.cop2_data[SXYP] = 0x1234;  // SXYP always reads SXY2
    ctx.cop2_data[SXY2] = 0x5678;
    ctx.cop2_data[RES1] = 5;
    ctx.cop2_data[LZCS] = 0x00F00000;
    ctx.cop2_data[LZCR] = 0;
    ctx.cop2_ctrl[H] = 0xFFFF8000;
    ctx.cop2_ctrl[RT33] = 0x12348000;
    ctx.cop2_ctrl[L33] = 0x00008000;
    ctx.cop2_ctrl[LB3] = 0xFFFF8000;
    ctx.cop2_ctrl[DQA] = 0x00008000;
    ctx.cop2_ctrl[ZSF3] = 0x0000FFFF;
    ctx.cop2_ctrl[ZSF4] = 0x00017FFF;
    ctx.cop2_ctrl[FLAG] = 0x00020FFF;
    EXPECT_EQ(gte_read_data(&ctx, VZ0), 0xFFFFFFFFu);
    EXPECT_EQ(gte_read_data(&ctx, IR2), 0xFFFF8000u);
    EXPECT_EQ(gte_read_data(&ctx, SXYP), 0x5678u);
    EXPECT_EQ(gte_read_data(&ctx, RES1), 5u);
    EXPECT_EQ(gte_read_data(&ctx, LZCR), 8u);
    EXPECT_EQ(gte_read_data(&ctx, IRGB), 0u);  // IR2 = -0x8000 reads 0
    EXPECT_EQ(gte_read_ctrl(&ctx, H), 0xFFFF8000u);
    EXPECT_EQ(gte_read_ctrl(&ctx, RT33), 0xFFFF8000u);
    EXPECT_EQ(gte_read_ctrl(&ctx, L33), 0xFFFF8000u);
    EXPECT_EQ(gte_read_ctrl(&ctx, LB3), 0xFFFF8000u);
    EXPECT_EQ(gte_read_ctrl(&ctx, DQA), 0xFFFF8000u);
    EXPECT_EQ(gte_read_ctrl(&ctx, ZSF3), 0xFFFFFFFFu);
    EXPECT_EQ(gte_read_ctrl(&ctx, ZSF4), 0x00007FFFu);
    EXPECT_EQ(gte_read_ctrl(&ctx, FLAG), 0x80020000u);
    EXPECT_EQ(gte_read_data(&ctx, 32), 0u);
    EXPECT_EQ(gte_read_ctrl(&ctx, 40), 0u);
}

// Bits 12-30 keep what CTC2 writes; bits 0-11 read 0 and bit 31 is the OR of
// bits 23-30 and 13-18 whatever was written to it.
TEST(GteRegisters, CtcFlagKeepsOnlyWritableBits) {
    const struct {
        u32 written, read;
    } rows[] = {
        {0xFFFFFFFF, 0xFFFFF000}, {0x80000000, 0}, {0x80000FFF, 0}, {0x00001000, 0x00001000},
        {0x80400000, 0x00400000},  // IR3 (22) and IR0 (12) do not raise bit 31
        {0x00007000, 0x80007000}, {0x00040000, 0x80040000},
        {0x00800000, 0x80800000}, {0x40000000, 0xC0000000}, {0x00780000, 0x00780000},
    };
    for (const auto &r : rows) {
        CPUState ctx{};
        gte_write_ctrl(&ctx, FLAG, r.written);
        EXPECT_EQ(ctx.cop2_ctrl[FLAG], r.read) << std::hex << r.written;
        EXPECT_EQ(gte_read_ctrl(&ctx, FLAG), r.read) << std::hex << r.written;
    }
}

TEST(GteRegisters, RegisterNumbersAbove31AreIgnored) {
    CPUState ctx{};
    CPUState before{};
    gte_write_data(&ctx, 32, 0xFFFFFFFF);
    gte_write_ctrl(&ctx, 63, 0xFFFFFFFF);
    EXPECT_EQ(std::memcmp(ctx.cop2_data, before.cop2_data, sizeof ctx.cop2_data), 0);
    EXPECT_EQ(std::memcmp(ctx.cop2_ctrl, before.cop2_ctrl, sizeof ctx.cop2_ctrl), 0);
}

// Words restored from elsewhere (a save state, a direct store) are normalised
// by canonicalisation and by the next register write.
TEST(GteRegisters, CanonicalForm) {
    auto poke = [](CPUState &ctx) {
        for (int i = 0; i < 32; ++i) {
            ctx.cop2_data[i] = 0xABCD9876;
            ctx.cop2_ctrl[i] = 0xABCD9876;
        }
        ctx.cop2_data[LZCS] = 0x0000FFFF;
        ctx.cop2_data[SXYP] = 0x11111111;  // becomes SXY2
    };
    auto check = [](const CPUState &ctx) {
        for (int i = 0; i < 32; ++i) {
            SCOPED_TRACE(i);
            u32 want_d = 0xABCD9876, want_c = 0xABCD9876;
            switch (i) {
            case OTZ: case SZ0: case SZ1: case SZ2: case SZ3: want_d = 0x9876; break;
            case VZ0: case VZ1: case VZ2:
            case IR0: case IR1: case IR2: case IR3: want_d = 0xFFFF9876; break;
            case IRGB: case ORGB: want_d = 0; break;  // negative IRs
            case LZCS: want_d = 0xFFFF; break;
            case LZCR: want_d = 16; break;
            default: break;
            }
            switch (i) {
            case RT33: case L33: case LB3: case H:
            case DQA: case ZSF3: case ZSF4: want_c = 0xFFFF9876; break;
            case FLAG: want_c = 0xABCD9000; break;
            default: break;
            }
            EXPECT_EQ(ctx.cop2_data[i], want_d) << reg_name(false, i);
            EXPECT_EQ(ctx.cop2_ctrl[i], want_c) << reg_name(true, i);
            // The stored word is what a read returns.
            EXPECT_EQ(gte_read_data(&ctx, i), ctx.cop2_data[i]) << reg_name(false, i);
            EXPECT_EQ(gte_read_ctrl(&ctx, i), ctx.cop2_ctrl[i]) << reg_name(true, i);
        }
    };
    CPUState a{};
    poke(a);
    gte_canonicalize_cpu_state(&a);
    check(a);

    CPUState b{};
    poke(b);
    gte_write_data(&b, VXY0, 0xABCD9876);  // any write canonicalises the file first
    check(b);

    CPUState c{};
    poke(c);
    gte_write_ctrl(&c, TRX, 0xABCD9876);
    check(c);
}

// The working-record form of the register rules agrees with the stored-word form.
TEST(GteRegisters, WorkingRecordRulesMatchStoredWordRules) {
    using namespace Tolvane::GTE;
    const u32 values[] = {0x12348765, 0x7FFF, 0xFFFFFFFF, 0x00008000, 0};
    for (u32 reg = 0; reg < 34; ++reg) {
        for (u32 v : values) {
            SCOPED_TRACE(testing::Message() << "reg " << reg << " value " << std::hex << v);
            CPUState ctx{};
            GTEState g{};
            gte_write_data(&ctx, reg, v);
            gte_mtc2(g, reg, v);
            for (u32 r = 0; r < 32; ++r) EXPECT_EQ(gte_mfc2(g, r), gte_read_data(&ctx, r)) << r;
            gte_write_ctrl(&ctx, reg, v);
            gte_ctc2(g, reg, v);
            for (u32 r = 0; r < 32; ++r) EXPECT_EQ(gte_cfc2(g, r), gte_read_ctrl(&ctx, r)) << r;
        }
    }
}

// ---- perspective transforms ---------------------------------------------------------

TEST(GteCommands, Rtps) {
    run_cases(rtps_cases());
}

// With DQA = 1 and DQB = 0, MAC0 shows the quotient Q itself.
TEST(GteCommands, RtpsDivision) {
    const struct {
        const char *name;
        u32 h, sz3, q, flag;
    } rows[] = {
        {"H = 2 * SZ3 overflows", 1000, 500, 0x1FFFF, 0x80020000},
        {"H just below 2 * SZ3", 999, 500, 130941, 0},
        {"1 / 1 uses the largest multiplier", 1, 1, 0x10000, 0},
        {"0xFFFF / 0xFFFF uses table entry 256", 0xFFFF, 0xFFFF, 0xFFFF, 0},
        {"0xFE3F / 0x7F20 clamps to 0x1FFFF without a flag", 0xFE3F, 0x7F20, 0x1FFFF, 0},
        {"1 / 0xFFFF", 1, 0xFFFF, 1, 0},
        {"SZ3 = 0 overflows", 0, 0, 0x1FFFF, 0x80020000},
        {"H = 0", 0, 1, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        CPUState ctx{};
        load(ctx, {C(TRZ, r.sz3), C(H, r.h), C(DQA, 1)});
        gte_execute(&ctx, op(0x01, 1, 0));
        EXPECT_EQ(ctx.cop2_data[SZ3], r.sz3);
        EXPECT_EQ(ctx.cop2_data[MAC0], r.q);
        EXPECT_EQ(ctx.cop2_data[IR0], r.q >> 12 > 0x1000 ? 0x1000u : r.q >> 12);
        EXPECT_EQ(ctx.cop2_ctrl[FLAG], r.flag | (r.sz3 > 0x7FFF ? 0x00400000u : 0u));  // IR3 too
    }
}

// Every quotient against the console's published reciprocal table and
// division steps, for every SZ3 and H values across the range.
TEST(GteCommands, RtpsDivisionMatchesPublishedTable) {
    static const u8 k_unr[257] = {
        0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1, 0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3,
        0xE1, 0xDF, 0xDD, 0xDC, 0xDA, 0xD8, 0xD6, 0xD5, 0xD3, 0xD1, 0xD0, 0xCE, 0xCD, 0xCB, 0xC9, 0xC8,
        0xC6, 0xC5, 0xC3, 0xC1, 0xC0, 0xBE, 0xBD, 0xBB, 0xBA, 0xB8, 0xB7, 0xB5, 0xB4, 0xB2, 0xB1, 0xB0,
        0xAE, 0xAD, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA4, 0xA3, 0xA2, 0xA0, 0x9F, 0x9E, 0x9C, 0x9B, 0x9A,
        0x99, 0x97, 0x96, 0x95, 0x94, 0x92, 0x91, 0x90, 0x8F, 0x8D, 0x8C, 0x8B, 0x8A, 0x89, 0x87, 0x86,
        0x85, 0x84, 0x83, 0x82, 0x81, 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x77, 0x75, 0x74,
        0x73, 0x72, 0x71, 0x70, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x68, 0x67, 0x66, 0x65, 0x64,
        0x63, 0x62, 0x61, 0x60, 0x5F, 0x5E, 0x5D, 0x5D, 0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57, 0x56, 0x55,
        0x54, 0x53, 0x53, 0x52, 0x51, 0x50, 0x4F, 0x4E, 0x4D, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x48, 0x48,
        0x47, 0x46, 0x45, 0x44, 0x43, 0x43, 0x42, 0x41, 0x40, 0x3F, 0x3F, 0x3E, 0x3D, 0x3C, 0x3C, 0x3B,
        0x3A, 0x39, 0x39, 0x38, 0x37, 0x36, 0x36, 0x35, 0x34, 0x33, 0x33, 0x32, 0x31, 0x31, 0x30, 0x2F,
        0x2E, 0x2E, 0x2D, 0x2C, 0x2C, 0x2B, 0x2A, 0x2A, 0x29, 0x28, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24,
        0x24, 0x23, 0x22, 0x22, 0x21, 0x20, 0x20, 0x1F, 0x1E, 0x1E, 0x1D, 0x1D, 0x1C, 0x1B, 0x1B, 0x1A,
        0x19, 0x19, 0x18, 0x18, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x12, 0x12, 0x11, 0x11,
        0x10, 0x0F, 0x0F, 0x0E, 0x0E, 0x0D, 0x0D, 0x0C, 0x0C, 0x0B, 0x0A, 0x0A, 0x09, 0x09, 0x08, 0x08,
        0x07, 0x07, 0x06, 0x06, 0x05, 0x05, 0x04, 0x04, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00,
        0x00,
    };
    // The literal agrees with the closed form it was printed from.
    for (int i = 0; i < 256; ++i) {
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        ASSERT_EQ(k_unr[i], v > 0 ? v : 0) << i;
    }
    auto reference = [&](u32 h, u32 sz3) -> u32 {
        if (!(h < 2 * sz3)) return 0x1FFFF;
        const int z = __builtin_clz(sz3) - 16;
        const u64 n = (u64)h << z;
        const u64 d = (u64)sz3 << z;
        const u64 u = k_unr[(d - 0x7FC0) >> 7] + 0x101;
        const u64 d1 = (0x2000080 - d * u) >> 8;
        const u64 d2 = (0x80 + d1 * u) >> 8;
        const u64 q = (n * d2 + 0x8000) >> 16;
        return q > 0x1FFFF ? 0x1FFFF : (u32)q;
    };
    CPUState ctx{};
    load(ctx, {C(DQA, 1)});
    const u32 hs[] = {0, 1, 0x155, 0x1000, 0x7FFF, 0xFFFF};
    for (u32 sz3 = 0; sz3 <= 0xFFFF; ++sz3) {
        for (u32 h : hs) {
            gte_write_ctrl(&ctx, TRZ, sz3);
            gte_write_ctrl(&ctx, H, h);
            gte_execute(&ctx, op(0x01, 1, 0));
            ASSERT_EQ(ctx.cop2_data[MAC0], reference(h, sz3)) << "H " << h << " SZ3 " << sz3;
        }
    }
}

TEST(GteCommands, Rtpt) {
    run_cases(rtpt_cases());
}

// ---- other coordinate and general commands -----------------------------------------------

TEST(GteCommands, Nclip) {
    run_cases(nclip_cases());
}

TEST(GteCommands, Op) {
    // D1, D2, D3 are RT11, RT22, RT33.
    run_cases({
        // (1, 0, 0) x (0, 1, 0) = (0, 0, 1) as -(IR1 * D2): MAC3 = -0x1000.
        {"x cross y", op(0x0C, 1, 0), {D(IR1, 0x1000), C(RT22RT23, 0x1000)},
         {D(MAC1, 0), D(MAC2, 0), D(MAC3, s32(-0x1000)), D(IR1, 0), D(IR2, 0), D(IR3, s32(-0x1000))}},
        {"lm clamps the negative result", op(0x0C, 1, 1), {D(IR1, 0x1000), C(RT22RT23, 0x1000)},
         {D(MAC1, 0), D(MAC2, 0), D(MAC3, s32(-0x1000)), D(IR1, 0), D(IR2, 0), D(IR3, 0),
          C(FLAG, 0x00400000)}},
        // sf clear: MAC1 = 0x10 * 0x7FFF, MAC3 = -0x7FFF^2; both IRs saturate.
        {"unshifted products saturate", op(0x0C, 0, 0), {D(IR1, 0x7FFF), D(IR3, 0x10), C(RT22RT23, 0x7FFF)},
         {D(MAC1, 0x7FFF0), D(MAC2, 0), D(MAC3, 0xC000FFFF), D(IR1, 0x7FFF), D(IR2, 0), D(IR3, 0xFFFF8000),
          C(FLAG, 0x81400000)}},
    });
}

TEST(GteCommands, Sqr) {
    run_cases({
        {"unshifted", op(0x28, 0, 0), {D(IR1, 3), D(IR2, s32(-4)), D(IR3, 0x7FFF)},
         {D(MAC1, 9), D(MAC2, 16), D(MAC3, 0x3FFF0001), D(IR1, 9), D(IR2, 16), D(IR3, 0x7FFF),
          C(FLAG, 0x00400000)}},
        // lm has nothing to clamp: squares are never negative.
        {"shifted with lm", op(0x28, 1, 1), {D(IR1, 0x1000), D(IR2, s32(-0x2000)), D(IR3, 0x8000)},
         {D(MAC1, 0x1000), D(MAC2, 0x4000), D(MAC3, 0x40000), D(IR1, 0x1000), D(IR2, 0x4000), D(IR3, 0x7FFF),
          C(FLAG, 0x00400000)}},
    });
}

TEST(GteCommands, Mvmva) {
    run_cases(mvmva_cases());
}

TEST(GteCommands, AverageZ) {
    run_cases(average_z_cases());
}

// ---- colour commands -------------------------------------------------------------------

TEST(GteCommands, GeneralPurposeInterpolation) {
    run_cases({
        // GPF: MAC = IR0 * IR >> 12. Colours 0x80, -8 -> 0 (G, 20), 0x3FF -> 255 (B, 19).
        {"GPF shifted", op(0x3D, 1, 0),
         k_fifo_in + std::vector<RegValue>{D(RGBC, 0x2C000000), D(IR0, 0x800), D(IR1, 0x1000),
                                           D(IR2, s32(-0x100)), D(IR3, 0x7FFF)},
         {D(MAC1, 0x800), D(MAC2, s32(-0x80)), D(MAC3, 0x3FFF), D(IR1, 0x800), D(IR2, s32(-0x80)),
          D(IR3, 0x3FFF), D(RGB0, 0x02), D(RGB1, 0x03), D(RGB2, 0x2CFF0080), C(FLAG, 0x00180000)}},
        {"GPF unshifted with lm", op(0x3D, 0, 1),
         {D(IR0, 2), D(IR1, 0x10), D(IR2, 0x7FFF), D(IR3, s32(-1))},
         {D(MAC1, 32), D(MAC2, 0xFFFE), D(MAC3, s32(-2)), D(IR1, 32), D(IR2, 0x7FFF), D(IR3, 0),
          D(RGB2, 0x0000FF02), C(FLAG, 0x80D80000)}},
        // Colour boundaries: 0xFFF -> 0xFF, 0x1000 -> flag (R, 21), 0xF -> 0.
        {"colour boundaries", op(0x3D, 0, 0), {D(IR0, 1), D(IR1, 0x1000), D(IR2, 0xFFF), D(IR3, 0xF)},
         {D(MAC1, 0x1000), D(MAC2, 0xFFF), D(MAC3, 0xF), D(IR1, 0x1000), D(IR2, 0xFFF), D(IR3, 0xF),
          D(RGB2, 0x0000FFFF), C(FLAG, 0x00200000)}},
        // GPL with sf: (MAC << 12) + IR * IR0, then >> 12. 0x7FFFFFFF << 12
        // plus 0x1000 reaches 2^43 and overflows the accumulator (29), which
        // wraps to -2^43: MAC2 = -2^31, IR2 -0x8000 (23), green 0 (20).
        {"GPL overflows 44 bits", op(0x3E, 1, 0),
         {D(RGBC, 0x2C000000), D(MAC1, 0x100), D(MAC2, 0x7FFFFFFF), D(MAC3, s32(-0x10)), D(IR0, 0x1000),
          D(IR1, 0x10), D(IR2, 1), D(IR3, 0x20)},
         {D(MAC1, 0x110), D(MAC2, 0x80000000), D(MAC3, 0x10), D(IR1, 0x110), D(IR2, 0xFFFF8000),
          D(IR3, 0x10), D(RGB2, 0x2C010011), C(FLAG, 0xA0900000)}},
    });
}

TEST(GteCommands, Interpolation) {
    run_cases({
        // INTPL: halfway (IR0 = 0x800) from IR towards FC.
        {"INTPL", op(0x11, 1, 0),
         {D(RGBC, 0x11000000), D(IR0, 0x800), D(IR1, 0x100), D(IR2, 0x800), D(IR3, 0x1000), C(RFC, 0x1100),
          C(GFC, 0), C(BFC, 0x1000)},
         {D(MAC1, 0x900), D(MAC2, 0x400), D(MAC3, 0x1000), D(IR1, 0x900), D(IR2, 0x400), D(IR3, 0x1000),
          D(RGB2, 0x11FF4090), C(FLAG, 0x00080000)}},
        // FC - IR saturates to [-0x8000, 0x7FFF] whatever lm says (24, 23);
        // the result then clamps with lm (23 again).
        {"INTPL far colour out of range", op(0x11, 1, 1),
         {D(IR0, 0x1000), C(RFC, 0x10000), C(GFC, s32(-0x10000))},
         {D(MAC1, 0x7FFF), D(MAC2, s32(-0x8000)), D(MAC3, 0), D(IR1, 0x7FFF), D(IR2, 0), D(IR3, 0),
          D(RGB2, 0x000000FF), C(FLAG, 0x81B00000)}},
        {"INTPL unshifted", op(0x11, 0, 0), {D(IR0, 1), D(IR1, 1), C(RFC, 2)},
         {D(MAC1, 8192), D(MAC2, 0), D(MAC3, 0), D(IR1, 8192), D(IR2, 0), D(IR3, 0), D(RGB2, 0x000000FF),
          C(FLAG, 0x00200000)}},
        // DPCS: RGBC's colour (R 0x10, G 0x20, B 0x40) << 16 halfway to FC.
        {"DPCS", op(0x10, 1, 0),
         k_fifo_in + std::vector<RegValue>{D(RGBC, 0x2A402010), D(IR0, 0x800), C(RFC, 0x800), C(GFC, 0),
                                           C(BFC, 0x1000)},
         {D(MAC1, 0x480), D(MAC2, 0x100), D(MAC3, 0xA00), D(IR1, 0x480), D(IR2, 0x100), D(IR3, 0xA00),
          D(RGB0, 0x02), D(RGB1, 0x03), D(RGB2, 0x2AA01048)}},
        {"DPCS unshifted", op(0x10, 0, 0), {D(RGBC, 0x00000100)},
         {D(MAC1, 0), D(MAC2, 0x10000), D(MAC3, 0), D(IR1, 0), D(IR2, 0x7FFF), D(IR3, 0), D(RGB2, 0x0000FF00),
          C(FLAG, 0x80900000)}},
        // DPCT works on RGB0 three times; with IR0 = 0 each colour passes
        // through with RGBC's CODE (RGBC's own colour is not used).
        {"DPCT", op(0x2A, 1, 0),
         {D(RGBC, 0x2C010203), D(RGB0, 0xAA112233), D(RGB1, 0xBB445566), D(RGB2, 0xCC778899)},
         {D(MAC1, 0x990), D(MAC2, 0x880), D(MAC3, 0x770), D(IR1, 0x990), D(IR2, 0x880), D(IR3, 0x770),
          D(RGB0, 0x2C112233), D(RGB1, 0x2C445566), D(RGB2, 0x2C778899)}},
        {"DPCT all the way to FC", op(0x2A, 1, 0),
         {D(RGBC, 0x2C010203), D(RGB0, 0xAA112233), D(RGB1, 0xBB445566), D(RGB2, 0xCC778899), D(IR0, 0x1000),
          C(RFC, 0x100), C(GFC, 0x200), C(BFC, 0x300)},
         {D(MAC1, 0x100), D(MAC2, 0x200), D(MAC3, 0x300), D(IR1, 0x100), D(IR2, 0x200), D(IR3, 0x300),
          D(RGB0, 0x2C302010), D(RGB1, 0x2C302010), D(RGB2, 0x2C302010)}},
        // DCPL: (C * IR) << 4 towards FC << 12 by IR0 = 0x400, then >> 12.
        {"DCPL", op(0x29, 1, 0),
         {D(RGBC, 0x1E8040FF), D(IR0, 0x400), D(IR1, 0x1000), D(IR2, 0x800), D(IR3, s32(-0x100)), C(RFC, 0),
          C(GFC, 0x400), C(BFC, 0x100)},
         {D(MAC1, 0xBF4), D(MAC2, 0x280), D(MAC3, s32(-0x20)), D(IR1, 0xBF4), D(IR2, 0x280),
          D(IR3, s32(-0x20)), D(RGB2, 0x1E0028BF), C(FLAG, 0x00080000)}},
        // lm acts on the result only: the same sums, IR3 -0x20 clamps to 0 (22).
        {"DCPL lm", op(0x29, 1, 1),
         {D(RGBC, 0x1E8040FF), D(IR0, 0x400), D(IR1, 0x1000), D(IR2, 0x800), D(IR3, s32(-0x100)), C(RFC, 0),
          C(GFC, 0x400), C(BFC, 0x100)},
         {D(MAC1, 0xBF4), D(MAC2, 0x280), D(MAC3, s32(-0x20)), D(IR1, 0xBF4), D(IR2, 0x280), D(IR3, 0),
          D(RGB2, 0x1E0028BF), C(FLAG, 0x00480000)}},
    });
}

TEST(GteCommands, NormalColor) {
    run_cases({
        // Light (0x800, 0x400, -0x200 -> 0 with lm, 22), plus BK; colours MAC >> 4.
        {"NCS", 0x0C8041E, light_base(),
         {D(MAC1, 0x900), D(MAC2, 0x600), D(MAC3, 0x300), D(IR1, 0x900), D(IR2, 0x600), D(IR3, 0x300),
          D(RGB2, 0x30306090), C(FLAG, 0x00400000)}},
        // sf clear leaves the light stages unshifted: the light is 0x1000 times
        // V0, so IR1 and IR2 saturate (24, 23) and IR3 clamps with lm (22); the
        // colour stage adds BK << 12 to 0x1000 * IR and saturates all three.
        {"NCS with sf clear", 0x0C0041E, light_base(),
         {D(MAC1, 0x080FF000), D(MAC2, 0x081FF000), D(MAC3, 0x00300000), D(IR1, 0x7FFF), D(IR2, 0x7FFF),
          D(IR3, 0x7FFF), D(RGB2, 0x30FFFFFF), C(FLAG, 0x81F80000)}},
        {"NCT", 0x0D80420, light_base() + k_fifo_in,
         {D(MAC1, 0x200), D(MAC2, 0x300), D(MAC3, 0x400), D(IR1, 0x200), D(IR2, 0x300), D(IR3, 0x400),
          D(RGB0, 0x30306090), D(RGB1, 0x30302010), D(RGB2, 0x30403020), C(FLAG, 0x00400000)}},
        // NCCS multiplies by the vertex colour: MAC = ((C * IR) << 4) >> 12.
        {"NCCS", 0x108041B, light_base(),
         {D(MAC1, 0x6C0), D(MAC2, 0x300), D(MAC3, 0xC0), D(IR1, 0x6C0), D(IR2, 0x300), D(IR3, 0xC0),
          D(RGB2, 0x300C306C), C(FLAG, 0x00400000)}},
        {"NCCT", 0x118043F, light_base() + k_fifo_in,
         {D(MAC1, 0x180), D(MAC2, 0x180), D(MAC3, 0x100), D(IR1, 0x180), D(IR2, 0x180), D(IR3, 0x100),
          D(RGB0, 0x300C306C), D(RGB1, 0x300C100C), D(RGB2, 0x30101818), C(FLAG, 0x00400000)}},
        // CC starts from IR: light colour (0x900, 0x600, 0x100) times C.
        {"CC", 0x138041C,
         light_base() + std::vector<RegValue>{D(IR1, 0x800), D(IR2, 0x400), D(IR3, s32(-0x200))},
         {D(MAC1, 0x6C0), D(MAC2, 0x300), D(MAC3, 0x40), D(IR1, 0x6C0), D(IR2, 0x300), D(IR3, 0x40),
          D(RGB2, 0x3004306C)}},
    });
}

TEST(GteCommands, NormalColorDepthCue) {
    run_cases(ncds_cases());
}

// ---- execution ---------------------------------------------------------------------------

TEST(GteExecute, LatencyOfEveryCommand) {
    const struct {
        u32 cmd, cycles;
    } rows[] = {
        {0x01, 14}, {0x06, 7}, {0x0C, 5}, {0x10, 7}, {0x11, 7}, {0x12, 7}, {0x13, 18}, {0x14, 12},
        {0x16, 43}, {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4}, {0x29, 7}, {0x2A, 16},
        {0x2D, 4}, {0x2E, 4}, {0x30, 22}, {0x3D, 4}, {0x3E, 4}, {0x3F, 38},
    };
    for (const auto &r : rows) {
        CPUState ctx{};
        psx_cycle_count = 1000;
        gte_execute(&ctx, r.cmd | 0x1F80000);  // sf, fake number bits: ignored for timing
        EXPECT_EQ(psx_cycle_count, 1000u) << std::hex << r.cmd;
        EXPECT_EQ(ctx.gte_ready_cycle, 1000u + r.cycles) << std::hex << r.cmd;
    }
}

TEST(GteExecute, CommandWaitsForThePreviousOne) {
    CPUState ctx{};
    psx_cycle_count = 5000;
    gte_execute(&ctx, 0x0F80416);  // NCDT: busy until 5043
    psx_cycle_count += 10;
    gte_execute(&ctx, 0x0180001);  // RTPS waits 33 cycles, then runs 14
    EXPECT_EQ(psx_cycle_count, 5043u);
    EXPECT_EQ(ctx.gte_ready_cycle, 5057u);
    psx_cycle_count = 6000;  // long after: no wait
    gte_execute(&ctx, 0x0A00428);
    EXPECT_EQ(psx_cycle_count, 6000u);
    EXPECT_EQ(ctx.gte_ready_cycle, 6004u);
}

// Bits other than the command number, sf, lm and the MVMVA selectors do not
// change results.
TEST(GteExecute, IgnoredCommandBits) {
    CPUState a{};
    load(a, light_base() + std::vector<RegValue>{D(IR0, 0x123)});
    CPUState b = a;
    gte_execute(&a, 0x0E80413);
    gte_execute(&b, 0x0E80413 ^ 0x1F01800);  // fake number and bits 11-12 flipped
    EXPECT_EQ(std::memcmp(a.cop2_data, b.cop2_data, sizeof a.cop2_data), 0);
    EXPECT_EQ(std::memcmp(a.cop2_ctrl, b.cop2_ctrl, sizeof a.cop2_ctrl), 0);
}

TEST(GteExecute, CommandsStartWithFlagClear) {
    CPUState ctx{};
    gte_write_ctrl(&ctx, FLAG, 0x7FFFF000);
    gte_execute(&ctx, 0x0A00428);  // SQR of zero
    EXPECT_EQ(ctx.cop2_ctrl[FLAG], 0u);
}

// An unassigned command number writes no result and clears FLAG; the run goes on.
TEST(GteExecute, UnknownCommand) {
    CPUState ctx{};
    load(ctx, light_base() + std::vector<RegValue>{D(IR1, 0x123), D(MAC0, 77), C(FLAG, 0x7FFFF000)});
    CPUState before = ctx;
    testing::internal::CaptureStderr();
    gte_execute(&ctx, 0x00);
    gte_execute(&ctx, 0x3C);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::memcmp(ctx.cop2_data, before.cop2_data, sizeof ctx.cop2_data), 0);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(ctx.cop2_ctrl[i], before.cop2_ctrl[i]) << i;
    EXPECT_EQ(ctx.cop2_ctrl[FLAG], 0u);
    // Reported once.
    EXPECT_NE(log.find("tolvane: gte: unknown command 0x00"), std::string::npos) << log;
    EXPECT_EQ(log.find("0x3C"), std::string::npos) << log;
}

// Every command leaves the stored words canonical, even from non-canonical input.
TEST(GteExecute, ResultsAreStoredCanonically) {
    const u32 cmds[] = {0x0180001, 0x0280030, 0x1400006, 0x170000C, 0x0780010, 0x0980011, 0x0400012,
                        0x0E80413, 0x1280414, 0x0F80416, 0x108041B, 0x138041C, 0x0C8041E, 0x0D80420,
                        0x0A00428, 0x0680029, 0x0F8002A, 0x158002D, 0x168002E, 0x190003D, 0x1A0003E,
                        0x118043F};
    for (u32 cmd : cmds) {
        CPUState ctx{};
        for (int i = 0; i < 32; ++i) {
            ctx.cop2_data[i] = 0x8123F456u * (u32)(i + 1);
            ctx.cop2_ctrl[i] = 0x9876ABCDu * (u32)(i + 3);
        }
        gte_execute(&ctx, cmd);
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(gte_read_data(&ctx, i), ctx.cop2_data[i]) << std::hex << cmd << " data " << std::dec << i;
            EXPECT_EQ(gte_read_ctrl(&ctx, i), ctx.cop2_ctrl[i]) << std::hex << cmd << " ctrl " << std::dec << i;
        }
        const u32 flag = ctx.cop2_ctrl[FLAG];
        EXPECT_EQ(flag & 0xFFF, 0u);
        EXPECT_EQ((flag >> 31) != 0, (flag & 0x7F87E000) != 0) << std::hex << cmd;
    }
}

TEST(GteExecute, ReplaySandboxNests) {
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    gte_replay_side_effects_end();
    gte_replay_side_effects_end();  // not active: nothing
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_get_exec_count(), 0);
}

}  // namespace
