// System calls, fatal guest traps and dispatch targets that nothing could run
// (ChangeThread is the guest thread scheduler's, core/psx_scheduler.h).
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Traps raised by translated code and the interpreter (C linkage: the
// translated units call them by name). psx_syscall takes the function code
// from r4 and ignores its second argument; the caller has set pc to the
// SYSCALL's address. It returns 0 to continue in line, or 1 with the next
// guest address in pc. The others report the fault and stop the run.
extern "C" {
int psx_syscall(CPUState *ctx, u32 unused);
PSX_NORETURN void psx_break(CPUState *ctx, u32 code, u32 pc);
PSX_NORETURN void psx_arith_overflow(CPUState *ctx);
PSX_NORETURN int psx_unaligned_access(CPUState *ctx, u32 addr, u32 pc);
// A target no table, interpreter or shard could run (key: the dispatcher's
// table key for it). Follows small guest thunks (pc = where they lead); else
// stops the run, or with PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 clears pc so that
// the dispatcher treats the call as returned.
void psx_unknown_dispatch(CPUState *ctx, u32 target, u32 key);
}

// The interpreter's form of psx_syscall: a SYSCALL in a branch delay slot
// (pc names the slot) enters the vector with EPC at the branch and Cause.BD
// set.
int psx_syscall_at(CPUState *ctx, int in_delay_slot);
// Cause as an exception entry leaves it: the exception code, BD for an
// exception in a branch delay slot, CE and BT clear, IP2 following the
// interrupt controller, the other bits kept.
u32 psx_cause_on_entry(u32 cause, u32 code, int in_delay_slot);

// Guest faults the console raises as exceptions: an instruction word that is
// no operation (Reserved Instruction), an instruction of a coprocessor that is
// absent or not enabled in SR (Coprocessor Unusable, its number in Cause.CE),
// and an instruction fetched from the scratchpad or I/O space (a bus error,
// with EPC at the address fetched). With a guest handler (a word at
// 0x80000080) they enter the exception vector as a system call does (EPC,
// Cause, the SR push) and return 1 with the vector in pc; without one they
// write "psx_crash.txt" naming the instruction and its pc (left in pc) and
// stop the run. what: the kind of word, for the report ("COP0 op", ...).
int psx_reserved_instruction(CPUState *ctx, u32 word, u32 pc, int in_delay_slot, const char *what);
int psx_coprocessor_unusable(CPUState *ctx, u32 cop, u32 word, u32 pc, int in_delay_slot);
int psx_instruction_bus_error(CPUState *ctx, u32 addr);
// Whether code fetched from an address meets a bus error: the scratchpad, the
// I/O ports and expansion region 2 (physical 0x1F800000-0x1F803FFF).
int psx_fetch_bus_error(u32 addr);

// Fatal guest fault: writes the message to "psx_crash.txt", then trap_fatal_halt.
PSX_NORETURN void trap_crash(const char *message);
// Emulation cannot continue: the diagnostics' halt hook (core/core_hooks.h),
// which records the reason, writes the reports and does not return; with no
// hook, or should it return, the reason goes to stderr and the process aborts.
PSX_NORETURN void trap_fatal_halt(const char *reason);

// Why pc was last cleared: 1 ChangeThread to the running thread (fiber mode),
// 2 fiber switch came back, 3 critical-section call, 4 unknown target survived.
extern int g_pc0_reason;
// Dispatches that reached the exception sentinel outside a handler.
extern u64 g_sentinel_reach_traps;
// PSX_FAIL_FAST_UNKNOWN_DISPATCH: on unless its first character is '0'.
int psx_fail_fast_unknown_dispatch();

// Test support: counters cleared, the switch read again at its next use.
void traps_reset_for_tests();
