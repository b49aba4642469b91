// The contract between the runtime and the translated guest code linked into
// it. A translated unit includes this header and nothing else of the runtime:
// it gets the CPUState record, the table layouts, every runtime entry point the
// translated code calls (each declared once, by the module that owns it, with C
// linkage and its exact signature, reached through the headers below), the
// register-mask role tables and the helpers that translated code and the
// interpreter share.
//
// Names. A translated function is `u64 func_XXXXXXXX(CPUState *ctx)` with C
// linkage (GuestFunction; the result is unused), XXXXXXXX the guest address in
// eight upper-case hex digits: the physical address for BIOS code (ROM routines
// func_1FC00000; kernel routines by their RAM address, func_00000C80; shell
// routines by their ROM address, func_1FC33FD8, although they run at
// 0x8004BFD8), the KSEG0 address for game code (func_80010000). A BIOS
// continuation stub func_F_cont_L sets pc to the label L and continues in F. A
// game alias wrapper for entry E calls debug_server_log_call_entry(E) and
// continues in the alias body psx_alias_body_A(ctx, E), a second translation of
// function A entered at one of several addresses E inside it (an E that is none
// of its entries returns at once). Untranslated-target stubs tail-call
// psx_unknown_dispatch(ctx, guest address, physical address).
//
// Entry and resume labels. A non-zero pc on entry names a resume label: the
// function clears pc and continues at that label's block; a pc that is no label
// of the function gives a normal entry. Game functions call
// debug_server_log_call_entry(A) on a normal entry only; BIOS functions call it
// first, on every entry. In game code every block start other than the entry
// (branch targets, fall-through successors, return addresses, indirect-jump
// targets) is a label with its own row in the game table, and each block starts
// with psx_slice_block (a non-zero result is returned at once) and
// psx_icache_fetch; in BIOS code the labels are return addresses and other
// expected jump targets, each with a continuation stub in the BIOS table.
//
// Next address. Translated functions never call the dispatcher or one another
// (only fall-through into the following function, continuation stubs and alias
// wrappers tail-jump): to leave, a function stores the next guest address in pc
// and returns, usually the result of psx_check_interrupts_at(ctx, next). pc = 0
// means "returned to r31". Runtime handlers that let translated code continue
// in line return 0; those that redirect it store the next address in pc and
// return 1, and the function then returns at once.
//
// Address forms written into translated code: game code uses KSEG0 throughout;
// BIOS ROM code KSEG1 (0xBFCxxxxx); kernel routines the physical RAM address
// for fetches, check points, links and jump targets and the ROM address for
// resume labels, the store pc and the alignment-error pc; shell routines the
// KSEG0 RAM address for fetches, check points and links and the KSEG1 ROM
// address for resume labels and the store pc. The dispatcher maps every form
// to the right function.
//
// Per-unit routines stay private to each translated unit (psx_cyc_step, the
// scoreboard step that always charges through psx_advance_cycles; psx_lwl,
// psx_lwr, psx_swl, psx_swr), so this header uses none of those names.
#pragma once

#include "core/cpu_state.h"     // CPUState, its accessors, vectors, SR bits
#include "core/dirty_ram.h"     // the kernel area 0x500-0x84FF
#include "core/gte.h"           // gte_execute, gte_read_*/gte_write_*, gte_precision_store_word
#include "core/interrupts.h"    // check points, RFE and restore-state escapes, the sentinel
#include "core/memory.h"        // g_debug_last_store_pc, PSX_PHYS_MASK
#include "core/psx_cycles.h"    // psx_advance_cycles
#include "core/psx_icache.h"    // psx_icache_fetch
#include "core/psx_timing.h"    // cycle-costed loads, multiply/divide and GTE timing
#include "core/psx_types.h"
#include "core/traps.h"         // psx_syscall, psx_break, psx_arith_overflow, psx_unaligned_access,
                                // psx_unknown_dispatch
#include "diag/debug_server.h"  // debug_server_log_call_entry, debug_server_log_probe
#include "exec/precise_slice.h" // psx_slice_block
#include "generated/psx_generated.h"  // GuestFunction, the table rows, g_psx_cps_mode

// ---- guest address forms ------------------------------------------------------------

// Physical address = guest address & PSX_PHYS_MASK (core/memory.h).
// Kernel routines: ROM 0x1FC10000-0x1FC17FFF, copied by the BIOS to RAM
// 0x500-0x84FF (ROM address − offset = RAM address).
inline constexpr u32 PSX_KERNEL_ROM_LO = 0x1FC10000u;
inline constexpr u32 PSX_KERNEL_ROM_HI = 0x1FC17FFFu;  // inclusive
inline constexpr u32 PSX_KERNEL_ROM_TO_RAM = 0x1FC0FB00u;
// Shell: ROM 0x1FC18000 onward, copied to RAM 0x30000-0x5AFFF and run there
// (RAM address + offset = ROM address).
inline constexpr u32 PSX_SHELL_RAM_LO = 0x30000u;
inline constexpr u32 PSX_SHELL_RAM_HI = 0x5AFFFu;  // inclusive
inline constexpr u32 PSX_SHELL_RAM_TO_ROM = 0x1FBE8000u;
// Game text: the RAM the game executable occupies (physical, inclusive).
inline constexpr u32 PSX_GAME_TEXT_LO = 0x10000u;
inline constexpr u32 PSX_GAME_TEXT_HI = 0xA17FFu;

// ---- register masks ---------------------------------------------------------------------

// The registers an instruction names, as passed to the scoreboard step and the
// cycle-costed loads: bit r for each register in a field the opcode's role
// entry lists (rs, rt, rd, and r31 for linking instructions). Bit 0 may be set
// and is ignored by every consumer.
enum : u8 { PSX_ROLE_RS = 1, PSX_ROLE_RT = 2, PSX_ROLE_RD = 4, PSX_ROLE_RA = 8 };

// By primary opcode. SPECIAL (0) is decided by special_roles; REGIMM names rs,
// and its linking forms (BLTZAL, BGEZAL) also r31. Loads name only the base.
inline constexpr u8 op_roles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1,  // SPECIAL REGIMM J JAL BEQ BNE BLEZ BGTZ
    3, 3, 3, 3, 3, 3, 3, 2,  // ADDI ADDIU SLTI SLTIU ANDI ORI XORI LUI
    0, 0, 0, 0, 0, 0, 0, 0,  // COP0-COP3
    0, 0, 0, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1, 1, 0,  // LB LH LWL LW LBU LHU LWR
    3, 3, 3, 3, 0, 0, 3, 0,  // SB SH SWL SW, SWR
    0, 0, 0, 0, 0, 0, 0, 0,  // LWC0-LWC3
    0, 0, 0, 0, 0, 0, 0, 0,  // SWC0-SWC3
};

// By the function field of SPECIAL instructions.
inline constexpr u8 special_roles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7,  // SLL - SRL SRA SLLV - SRLV SRAV
    5, 5, 0, 0, 0, 0, 0, 0,  // JR JALR, SYSCALL BREAK
    4, 1, 4, 1, 0, 0, 0, 0,  // MFHI MTHI MFLO MTLO
    3, 3, 3, 3, 0, 0, 0, 0,  // MULT MULTU DIV DIVU
    7, 7, 7, 7, 7, 7, 7, 7,  // ADD ADDU SUB SUBU AND OR XOR NOR
    0, 0, 7, 7, 0, 0, 0, 0,  // SLT SLTU
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,  //
};

constexpr u32 psx_register_mask(u32 insn) {
    u32 op = insn >> 26;
    u32 rt = (insn >> 16) & 31;
    u32 roles = op == 0 ? special_roles[insn & 63] : op_roles[op];
    if (op == 1 && (rt & 0x1E) == 0x10) roles |= PSX_ROLE_RA;  // BLTZAL, BGEZAL
    u32 mask = 0;
    if (roles & PSX_ROLE_RS) mask |= 1u << ((insn >> 21) & 31);
    if (roles & PSX_ROLE_RT) mask |= 1u << rt;
    if (roles & PSX_ROLE_RD) mask |= 1u << ((insn >> 11) & 31);
    if (roles & PSX_ROLE_RA) mask |= 1u << 31;
    return mask;
}

// ---- helpers shared by translated code and the interpreter ----------------------------

// LWL/LWR: merge the aligned word w (loaded from addr & ~3) into rt's old value.
constexpr u32 psx_lwl_merge(u32 old, u32 w, u32 addr) {
    switch (addr & 3) {
    case 0: return (old & 0x00FFFFFFu) | (w << 24);
    case 1: return (old & 0x0000FFFFu) | (w << 16);
    case 2: return (old & 0x000000FFu) | (w << 8);
    default: return w;
    }
}

constexpr u32 psx_lwr_merge(u32 old, u32 w, u32 addr) {
    switch (addr & 3) {
    case 0: return w;
    case 1: return (old & 0xFF000000u) | (w >> 8);
    case 2: return (old & 0xFFFF0000u) | (w >> 16);
    default: return (old & 0xFFFFFF00u) | (w >> 24);
    }
}

// SWL/SWR: the word to store at addr & ~3, given the memory word m there.
constexpr u32 psx_swl_merge(u32 m, u32 value, u32 addr) {
    switch (addr & 3) {
    case 0: return (m & 0xFFFFFF00u) | (value >> 24);
    case 1: return (m & 0xFFFF0000u) | (value >> 16);
    case 2: return (m & 0xFF000000u) | (value >> 8);
    default: return value;
    }
}

constexpr u32 psx_swr_merge(u32 m, u32 value, u32 addr) {
    switch (addr & 3) {
    case 0: return value;
    case 1: return (m & 0x000000FFu) | (value << 8);
    case 2: return (m & 0x0000FFFFu) | (value << 16);
    default: return (m & 0x00FFFFFFu) | (value << 24);
    }
}

// The complete unaligned accesses: the load goes through the cycle-costed word
// load (mask: the base register); the store reads the memory word through the
// read accessor (no cycle cost of its own) and writes the merged word.
inline u32 psx_lwl_access(CPUState *ctx, u32 addr, u32 old, u32 rt, u32 mask) {
    return psx_lwl_merge(old, psx_cyc_load_word(ctx, addr & ~3u, rt, mask), addr);
}

inline u32 psx_lwr_access(CPUState *ctx, u32 addr, u32 old, u32 rt, u32 mask) {
    return psx_lwr_merge(old, psx_cyc_load_word(ctx, addr & ~3u, rt, mask), addr);
}

inline void psx_swl_access(CPUState *ctx, u32 addr, u32 value) {
    u32 a = addr & ~3u;
    ctx->write_word(a, psx_swl_merge(ctx->read_word(a), value, addr));
}

inline void psx_swr_access(CPUState *ctx, u32 addr, u32 value) {
    u32 a = addr & ~3u;
    ctx->write_word(a, psx_swr_merge(ctx->read_word(a), value, addr));
}

// Multiply and divide results. Division by zero and the one overflowing signed
// quotient give the R3000A's answers, not a host fault.
struct PsxHiLo {
    u32 hi;
    u32 lo;
};

constexpr PsxHiLo psx_mult(u32 rs, u32 rt) {
    u64 p = (u64)((i64)(i32)rs * (i64)(i32)rt);
    return PsxHiLo{(u32)(p >> 32), (u32)p};
}

constexpr PsxHiLo psx_multu(u32 rs, u32 rt) {
    u64 p = (u64)rs * rt;
    return PsxHiLo{(u32)(p >> 32), (u32)p};
}

constexpr PsxHiLo psx_div(u32 rs, u32 rt) {
    if (rt == 0) return PsxHiLo{rs, (i32)rs >= 0 ? 0xFFFFFFFFu : 1u};
    if (rs == 0x80000000u && rt == 0xFFFFFFFFu) return PsxHiLo{0, 0x80000000u};
    return PsxHiLo{(u32)((i32)rs % (i32)rt), (u32)((i32)rs / (i32)rt)};
}

constexpr PsxHiLo psx_divu(u32 rs, u32 rt) {
    if (rt == 0) return PsxHiLo{rs, 0xFFFFFFFFu};
    return PsxHiLo{rs % rt, rs / rt};
}

// Latency of a division, charged with psx_muldiv_set after DIV and DIVU.
inline constexpr u32 PSX_DIV_LATENCY = 37;
