// Interrupt controller. Until exception delivery and the vblank timebase exist,
// raising a line only sets its I_STAT bit, no vblank is ever scheduled, the
// check points deliver nothing and no handler ever runs (so no escape is ever
// pending; tests may make psx_get_in_exception answer 1).
#include "core/interrupts.h"

#include "diag/crash_trace.h"

u32 i_stat = 0;
u32 i_mask = 0;
int g_rfe_escape_pending = 0;

static int s_in_exception_for_tests = 0;

void interrupts_init() {
    i_stat = 0;
    i_mask = 0;
}

void psx_irq_raise(int line, int) {
    if (line >= 0 && line <= 10) i_stat |= 1u << line;
}

int psx_get_in_exception() { return s_in_exception_for_tests; }
void psx_interrupts_set_in_exception_for_tests(int on) { s_in_exception_for_tests = on ? 1 : 0; }

u32 interrupts_cycles_to_vblank() { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(u32) {}
void interrupts_service_scheduled_events() {}

void psx_check_interrupts(CPUState *) {}
int psx_check_interrupts_at(CPUState *, u32) { return 0; }
void psx_check_interrupts_dispatch_entry(CPUState *, u32) {}
int psx_interrupts_checked_at_current_cycle(u32) { return 0; }

int psx_rfe_mark_escape() { return psx_get_in_exception(); }
void psx_rfe_escape_check(CPUState *) {}
int psx_restore_state_escape() { return 0; }

// Only reachable inside a handler, and none runs yet.
void psx_exception_longjmp() { psx_fatal_halt("exception unwind requested with no exception delivery active"); }
