// The helpers translated code and the interpreter share: register masks from
// the role tables, the unaligned load and store merges, and the multiply and
// divide results with their corner cases.
#include <gtest/gtest.h>

#include "exec/guest_abi.h"

namespace {

// Bit n stands for register n, so R(0) is bit 0 and a zero register field can still show up in a
// mask, as in the jr row.
constexpr u32 R(int r) { return 1u << r; }

// Loads report only their base register: lw v0, 4(sp) gives bit 29 and not bit 2, while sw ra,
// 4(sp) gives both 29 and 31. The linking jumps and branches add bit 31 although no field of the
// word names it.
TEST(GuestAbi, RegisterMaskNamesTheFieldsOfEachOpcode) {
    struct Case {
        const char *insn;
        u32 word;
        u32 mask;
    } cases[] = {
        {"sll t0, t1, 2", 0x00094080, R(9) | R(8)},
        {"addu v0, a0, a1", 0x00851021, R(4) | R(5) | R(2)},
        {"jr ra", 0x03E00008, R(31) | R(0)},
        {"jalr t9 (rd ra)", 0x0320F809, R(25) | R(31)},
        {"mfhi v0", 0x00001010, R(2)},
        {"mtlo a0", 0x00800013, R(4)},
        {"div a0, a1", 0x0085001A, R(4) | R(5)},
        {"syscall", 0x0000000C, 0},
        {"bltz a0", 0x04800003, R(4)},
        {"bgezal a0", 0x04910003, R(4) | R(31)},
        {"bltzal a0", 0x04900003, R(4) | R(31)},
        {"j", 0x08004000, 0},
        {"jal", 0x0C004000, R(31)},
        {"beq a0, a1", 0x10850003, R(4) | R(5)},
        {"blez a0", 0x18800003, R(4)},
        {"addiu sp, sp, -8", 0x27BDFFF8, R(29)},
        {"lui t0", 0x3C088000, R(8)},
        {"lw v0, 4(sp)", 0x8FA20004, R(29)},
        {"lwr v0, 4(a0)", 0x98820004, R(4)},
        {"sw ra, 4(sp)", 0xAFBF0004, R(29) | R(31)},
        {"swl v0, 0(a0)", 0xA8820000, R(4) | R(2)},
        {"mfc0 t0, SR", 0x40086000, 0},
        {"lwc2", 0xC8800000, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(psx_register_mask(c.word), c.mask) << c.insn;
}

TEST(GuestAbi, UnalignedMerges) {
    // All eight bytes differ, so each byte of a result shows which operand and position it came
    // from.
    const u32 reg = 0x11223344, mem = 0xAABBCCDD;
    struct Case {
        u32 low_bits;
        // The loads yield the new register value, the stores the new memory word. At low bits 1,
        // lwl puts the low half of mem, CCDD, on top and keeps 3344 from reg.
        u32 lwl, lwr, swl, swr;
    } cases[] = {
        {0, 0xDD223344, 0xAABBCCDD, 0xAABBCC11, 0x11223344},
        {1, 0xCCDD3344, 0x11AABBCC, 0xAABB1122, 0x223344DD},
        {2, 0xBBCCDD44, 0x1122AABB, 0xAA112233, 0x3344CCDD},
        {3, 0xAABBCCDD, 0x112233AA, 0x11223344, 0x44BBCCDD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.low_bits);
        u32 addr = 0x80001000 | c.low_bits;
        EXPECT_EQ(psx_lwl_merge(reg, mem, addr), c.lwl);
        EXPECT_EQ(psx_lwr_merge(reg, mem, addr), c.lwr);
        // The store merges take the old memory word first and the register second, the reverse of
        // the loads.
        EXPECT_EQ(psx_swl_merge(mem, reg, addr), c.swl);
        EXPECT_EQ(psx_swr_merge(mem, reg, addr), c.swr);
    }
}

// Division leaves the quotient in lo and the remainder in hi, which takes the dividend's sign: -7
// / 2 gives -3 and -1. A zero divisor returns the dividend in hi.
TEST(GuestAbi, MultiplyAndDivideResults) {
    struct Case {
        const char *op;
        PsxHiLo (*fn)(u32, u32);
        u32 rs, rt, hi, lo;
    } cases[] = {
        {"mult -3 * 5", psx_mult, 0xFFFFFFFD, 5, 0xFFFFFFFF, 0xFFFFFFF1},
        {"multu", psx_multu, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001},
        {"div -7 / 2", psx_div, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},
        {"div -5 / 0", psx_div, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1},
        {"div 5 / 0", psx_div, 5, 0, 5, 0xFFFFFFFF},
        {"div 0x80000000 / -1", psx_div, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
        {"divu 7 / 0", psx_divu, 7, 0, 7, 0xFFFFFFFF},
        {"divu", psx_divu, 0xFFFFFFFF, 16, 15, 0x0FFFFFFF},
    };
    for (const Case &c : cases) {
        PsxHiLo r = c.fn(c.rs, c.rt);
        EXPECT_EQ(r.hi, c.hi) << c.op;
        EXPECT_EQ(r.lo, c.lo) << c.op;
    }
}

}  // namespace
