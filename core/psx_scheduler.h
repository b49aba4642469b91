// Guest thread scheduler: the guest's main loop, the guest's thread control
// blocks (TCBs) in guest RAM, the ChangeThread system call in its high-level
// and fiber forms, and the ledger of guest calls that escaped.
#pragma once

#include <csetjmp>

#include "core/psx_types.h"

struct CPUState;

// Guest kernel words (read through the context's accessors): the process
// control block pointer (its first word is the current TCB), the TCB array's
// base and size. A TCB is 192 bytes; status 0x4000 in use, 0x1000 free.
enum : u32 {
    PSX_KERNEL_PCB_PTR = 0x108u,
    PSX_KERNEL_TCB_BASE = 0x110u,
    PSX_KERNEL_TCB_SIZE = 0x114u,
    PSX_TCB_BYTES = 192u,
    PSX_TCB_IN_USE = 0x4000u,
    PSX_TCB_FREE = 0x1000u,
    PSX_TCB_RESUME_PC = 0x88u,
    PSX_TCB_HI = 0x8Cu,
    PSX_TCB_LO = 0x90u,
    PSX_TCB_SR = 0x94u,
    PSX_TCB_CAUSE = 0x98u,
};
inline constexpr u32 psx_tcb_reg_offset(u32 r) { return 0x08u + 4u * r; }

// The main loop: dispatches the current thread (at cold boot the context's pc)
// and returns when the guest exits. Long jumps reach it through
// psx_scheduler_escape: a thread switch (the named TCB is restored), a resume
// at a pc with the loaded registers in place, an exit, a structured fatal.
void psx_scheduler_run(CPUState *ctx);
enum : u32 {
    PSX_SCHED_ESC_NONE = 0,
    PSX_SCHED_ESC_SWITCH = 1,
    PSX_SCHED_ESC_RESUME = 2,
    PSX_SCHED_ESC_EXIT = 3,
    PSX_SCHED_ESC_FATAL = 4,
};
struct SchedEscape {
    u32 kind;
    u32 tcb;  // target TCB of a switch
    u32 pc;   // resume pc of kind 2
};
extern SchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
// The TCB that switched to the running thread (a high-level ChangeThread); the
// loop returns to it when the running thread's top-level dispatch ends.
extern u32 g_sched_return_tcb;
// Sets the escape and long-jumps to the loop (a run stops with a crash report
// when no loop is running). Never returns.
PSX_NORETURN void psx_scheduler_escape(u32 kind, u32 tcb, u32 pc);
// Save-state load: restart the loop at pc (0 and the exception sentinel are
// fatal). The loop installs it as the save states' resume handler in the
// high-level mode.
PSX_NORETURN void psx_scheduler_resume_at(u32 pc);

// Thread control blocks. Save writes r1-r31 except k0, resume pc, hi, lo, SR
// (as a handler sees it) and Cause; restore reads them back (SR popped), puts
// the resume pc in k0 too and returns it without setting pc. A sentinel resume
// pc is fatal either way.
void psx_save_context_to_tcb(CPUState *ctx, u32 tcb, u32 resume_pc);
u32 psx_restore_context_from_tcb(CPUState *ctx, u32 tcb);
void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 resume_pc);
void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb);
u32 psx_sched_current_tcb(CPUState *ctx);
int psx_sched_tcb_valid(CPUState *ctx, u32 tcb);
int psx_is_dispatchable(u32 pc);

// ChangeThread (system call 3, target TCB in r5), as psx_syscall's result: 0
// continue after the SYSCALL, 1 continue at pc. The high-level form may not
// return (it long-jumps to the loop).
int psx_sched_change_thread(CPUState *ctx);

// Mode: high-level (default on; the host sets the default from its
// configuration) unless PSX_HLE_SCHEDULER says otherwise; decided once. The
// fiber mode's stack size in KiB (PSX_FIBER_STACK_KB, at least 256, default
// 1024).
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled();
long psx_fiber_stack_kb();

// Escaped guest calls: the first one latched, every one counted by its pair of
// expected and actual return address. The freeze heartbeat reads the top slot.
void psx_bail_record(u32 expected_ra, u32 expected_sp, u32 actual_ra, u32 actual_sp);
void psx_bail_ledger_top(u32 *ra, u32 *actual, u32 *sp, u32 *guest_sp, u64 *count, u32 *unique);
extern u32 g_bail_first_wild_pc;
extern u32 g_bail_first_site_ra;
extern u32 g_bail_first_site_sp;
extern u32 g_bail_first_guest_sp;
extern u32 g_bail_first_frame;
extern int g_bail_first_in_exc;

// RA tripwire: latches the first time r31 becomes 1.
void psx_ra_tripwire(CPUState *ctx, u32 prev_ra, u32 pc, u32 site);
extern int g_ra_tw_latched;
extern u32 g_ra_tw_site;
extern u32 g_ra_tw_prev_ra;
extern u32 g_ra_tw_pc;
extern u32 g_ra_tw_frame;
extern int g_ra_tw_in_exc;
extern u32 g_ra_tw_sp;

// Rings read by the debug server (allocated on first use; null until then).
// Thread context records: kind 0 save, 1 restore. Escape records: every
// high-level switch and every return to g_sched_return_tcb.
struct ThreadCtxRecord {
    u64 seq;
    u32 frame;
    u32 kind;
    u32 tcb;
    u32 resume_pc;
    u32 r29;
    u32 r31;
    u32 sr;
    u32 epc;
};
struct SchedEscapeRecord {
    u32 seq;
    u32 frame;
    u32 kind;
    u32 from_tcb;
    u32 to_tcb;
    u32 zero;
    u32 pc;
    u32 r31;
    u32 r29;
};
inline constexpr u32 PSX_SCHED_RING_SIZE = 256;
extern ThreadCtxRecord *g_thread_ctx_ring;
extern u64 g_thread_ctx_ring_seq;
extern SchedEscapeRecord *g_sched_escape_ring;
extern u64 g_sched_escape_seq;

// Set while the parity trace (diag/parity_trace.h) records: a high-level thread
// switch then goes to the core's parity hook.
extern int g_parity_trace_armed;

// Fiber-mode diagnostics: slots of the fiber table in use, fibers created.
int psx_sched_fiber_slots_in_use();
u64 psx_sched_fibers_created();

// Console reset, outside a running loop: no thread to return to, and the next
// psx_scheduler_run starts at the context's pc whatever thread words RAM holds.
void psx_scheduler_reset();
// Test support: everything back to its start-of-process state (created fibers
// that are not running are destroyed, rings freed, switches read again).
void psx_scheduler_reset_for_tests();
