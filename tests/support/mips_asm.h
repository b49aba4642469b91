// R3000A instruction words for tests that place small guest programs in memory
// by hand, and a helper that writes them into guest RAM.
#pragma once

#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/psx_types.h"

namespace mips {

enum Reg : u32 {
    ZERO = 0, AT = 1, V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6, A3 = 7,
    T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14, T7 = 15,
    S0 = 16, S1 = 17, T8 = 24, T9 = 25, SP = 29, RA = 31,
};

constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
// Branch offsets are in instructions, relative to the delay slot.
constexpr u32 b_off(i32 insns) { return (u32)insns & 0xFFFF; }

constexpr u32 nop() { return 0; }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 8); }
constexpr u32 jalr(u32 rd, u32 rs) { return r_type(rs, 0, rd, 0, 9); }
constexpr u32 syscall() { return 12; }
constexpr u32 mfhi(u32 rd) { return r_type(0, 0, rd, 0, 16); }
constexpr u32 mflo(u32 rd) { return r_type(0, 0, rd, 0, 18); }
constexpr u32 mult(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 24); }
constexpr u32 div(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 26); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 32); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 33); }
constexpr u32 j(u32 target) { return (2u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr u32 jal(u32 target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr u32 beq(u32 rs, u32 rt, i32 off) { return i_type(4, rs, rt, b_off(off)); }
constexpr u32 bne(u32 rs, u32 rt, i32 off) { return i_type(5, rs, rt, b_off(off)); }
constexpr u32 addiu(u32 rt, u32 rs, i32 imm) { return i_type(9, rs, rt, (u32)imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(13, rs, rt, imm); }
constexpr u32 lui(u32 rt, u32 imm) { return i_type(15, 0, rt, imm); }
constexpr u32 mfc0(u32 rt, u32 rd) { return (16u << 26) | (rt << 16) | (rd << 11); }
constexpr u32 mtc0(u32 rt, u32 rd) { return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 rfe() { return (16u << 26) | (16u << 21) | 16u; }
constexpr u32 lb(u32 rt, u32 base, i32 off) { return i_type(32, base, rt, (u32)off); }
constexpr u32 lw(u32 rt, u32 base, i32 off) { return i_type(35, base, rt, (u32)off); }
constexpr u32 sw(u32 rt, u32 base, i32 off) { return i_type(43, base, rt, (u32)off); }

}  // namespace mips

// Writes instruction words into guest RAM at a guest address (any RAM
// mirror), straight into the array: no store side effects.
inline void place_code(u32 addr, std::initializer_list<u32> words) {
    u8 *ram = memory_get_ram_ptr();
    u32 o = addr & (PSX_RAM_SIZE - 1);
    for (u32 w : words) {
        std::memcpy(ram + o, &w, 4);
        o = (o + 4) & (PSX_RAM_SIZE - 1);
    }
}
