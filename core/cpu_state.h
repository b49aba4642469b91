// The guest R3000A register context: one instance for the whole run, passed to
// every translated function, the dispatcher, the interpreter, the trap handlers,
// the scheduler, interrupt delivery and the GTE. All guest threads share it; a
// thread switch copies registers between it and the guest's thread control blocks.
//
// The layout is part of the contract with translated code and with save states:
// the leading 131 words (gpr through cop2_ctrl) are the CPU section of a save
// state, in this order. Do not reorder fields.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/psx_types.h"

extern "C" {

typedef u32 (*PsxReadFn)(u32 address);
typedef void (*PsxWriteFn)(u32 address, u32 value);

struct CPUState {
    u32 gpr[32];  // r0 (always 0) .. r31; r29 sp, r31 ra
    // On entry to a translated function a non-zero pc names a resume label; on
    // exit it holds the next guest address (0: no redirection).
    u32 pc;
    u32 hi;
    u32 lo;
    u32 cop0[32];       // 12 SR, 13 Cause, 14 EPC
    u32 cop2_data[32];  // GTE data registers, canonical stored form
    u32 cop2_ctrl[32];  // GTE control registers, canonical stored form
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    u64 muldiv_ready_cycle;  // cycle at which HI/LO of the last MULT/DIV are readable
    u64 gte_ready_cycle;     // cycle at which the GTE finishes its current command
    u8 load_delay[33];       // remaining load latency per register; [32] is scratch
    u8 delay_index;          // register whose latency the next instruction uses up
    u8 last_load_reg;        // register (or 32) recorded by the latest scoreboard step
    u8 pending_load_reg;     // destination of the previous instruction's load; 32 none
    i32 pending_load_latency;
};

}  // extern "C"

enum : int { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };
// Cause bits: exception code (2-6), the software interrupt bits (8-9, the only
// ones a guest MTC0 writes), IP2 (the interrupt controller's request), CE
// (28-29), BT (30) and BD (31, the exception was raised in a branch delay slot).
inline constexpr u32 PSX_CAUSE_EXCCODE = 0x7Cu;
inline constexpr u32 PSX_CAUSE_SW = 0x300u;
inline constexpr u32 PSX_CAUSE_IP2 = 0x400u;
inline constexpr u32 PSX_CAUSE_CE = 0x30000000u;
inline constexpr u32 PSX_CAUSE_BT = 0x40000000u;
inline constexpr u32 PSX_CAUSE_BD = 0x80000000u;
enum : u32 {
    PSX_EXC_INTERRUPT = 0,
    PSX_EXC_IBE = 6,  // bus error on an instruction fetch
    PSX_EXC_SYSCALL = 8,
    PSX_EXC_RI = 10,   // reserved instruction
    PSX_EXC_CPU = 11,  // coprocessor unusable (its number in Cause.CE)
};
// SR bits 28-31: coprocessors 0-3 usable (CU0 in user mode only).
inline constexpr u32 PSX_SR_CU0 = 1u << 28;
inline constexpr u32 PSX_RESET_VECTOR = 0xBFC00000u;
inline constexpr u32 PSX_RESET_SR = 0x00400000u;
// Exception entry: SR bit 22 (BEV) selects the ROM vector.
inline constexpr u32 PSX_SR_BEV = 1u << 22;
inline constexpr u32 PSX_EXCEPTION_VECTOR_RAM = 0x80000080u;
inline constexpr u32 PSX_EXCEPTION_VECTOR_ROM = 0xBFC00180u;
enum : int { PSX_CPU_SECTION_WORDS = 131 };
// Conventional names of the general registers, r0 "zero" to r31 "ra" (r30 "fp").
extern const char *const k_psx_gpr_names[32];

static_assert(std::is_standard_layout_v<CPUState>);
static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 32 * 4);
static_assert(offsetof(CPUState, hi) == 33 * 4);
static_assert(offsetof(CPUState, lo) == 34 * 4);
static_assert(offsetof(CPUState, cop0) == 35 * 4);
static_assert(offsetof(CPUState, cop2_data) == 67 * 4);
static_assert(offsetof(CPUState, cop2_ctrl) == 99 * 4);
static_assert(offsetof(CPUState, read_word) == PSX_CPU_SECTION_WORDS * 4 + 4,
              "accessors follow the CPU section (after alignment padding)");
static_assert(offsetof(CPUState, muldiv_ready_cycle) > offsetof(CPUState, write_byte));
static_assert(offsetof(CPUState, pending_load_latency) % 4 == 0);

// The creation sequence, minus the final psx_scheduler_run: zero the record, no
// load pending, reset the instruction cache, install the memory-map accessors,
// pc at the reset vector with SR = BEV, register SR with the memory map and the
// context with the debug server.
void psx_cpu_state_init(CPUState *ctx);
// The context last created (null before), for modules that read guest registers.
CPUState *psx_cpu_state();
