// Interrupt controller: I_STAT/I_MASK, the line-raising call every device uses,
// the vblank timebase and the interrupt check points.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Return address under which natively delivered exception handlers run; never
// a valid place to resume guest code.
inline constexpr u32 PSX_EXCEPTION_SENTINEL = 0x80000048u;

enum : int {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
};

// Interrupt status and mask registers (bits 0-10). The memory map performs the
// guest's bus reads and writes of them.
extern "C" {
extern u32 i_stat;
extern u32 i_mask;
}

// Start-up: power-on state of the controller (I_STAT and I_MASK clear).
void interrupts_init();

// Devices raise their lines here (value goes to the device trace).
void psx_irq_raise(int line, int value);
int psx_get_in_exception();

// Time interface for the cycle module: distance to the next vblank, stepping
// by n cycles, and firing the vblanks that have become due.
u32 interrupts_cycles_to_vblank();
void interrupts_advance_cycles(u32 n);
void interrupts_service_scheduled_events();

// Interrupt check points. Translated code calls them by name (C linkage): at
// both edges of every conditional branch and before leaving a function, with
// the guest address where execution continues; its result is returned as the
// translated function's result. The dispatcher, interpreter and overlay
// loader call them likewise; the dispatch-entry form skips a second check at
// the same cycle and address.
extern "C" {
void psx_check_interrupts(CPUState *ctx);
int psx_check_interrupts_at(CPUState *ctx, u32 resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 pc);
}
// 1 when the latest full check was made at the current cycle with this resume
// address (physical compare): the interpreter skips a second one.
int psx_interrupts_checked_at_current_cycle(u32 pc);

// Escapes from a natively run exception handler. RFE marks the escape (returns
// whether a handler runs); the dispatcher checks for it after every call and
// may unwind to the delivery's jump point; the BIOS register-restoring long
// jump ends in the restore-state escape (0 outside a handler, otherwise it
// does not return).
extern "C" {
int psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState *ctx);
int psx_restore_state_escape();
}
// Set when a running handler executed RFE and must unwind at the next dispatch
// boundary (the interpreter tests it after each control transfer).
extern int g_rfe_escape_pending;
// Unwinds to the innermost delivery (the exception sentinel was reached inside
// a handler, or a thread switch happened there). Never returns.
PSX_NORETURN void psx_exception_longjmp();

// Test support: what psx_get_in_exception answers while no delivery exists.
void psx_interrupts_set_in_exception_for_tests(int on);
