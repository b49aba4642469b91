// Interrupt controller: I_STAT/I_MASK, the line-raising call every device uses,
// the vblank timebase, the interrupt check points and exception delivery (the
// guest's handler run natively under a jump point, left by long jumps).
#pragma once

#include <csetjmp>

#include "core/psx_cycles.h"
#include "core/psx_types.h"
#include "core/relaxed.h"

struct CPUState;
struct PsxFiber;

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

// Delivery constants: the memory-card hold-back of vblanks (about ten frames),
// the cooldowns after a delivery, the polling period. The vblanks themselves
// come at every field start of the video timing (core/video_timing.h).
inline constexpr u64 PSX_VBLANK_HOLDBACK_CYCLES = 5644800u;
inline constexpr u64 PSX_IRQ_COOLDOWN_LONG = 8192u;
inline constexpr u64 PSX_IRQ_COOLDOWN_SHORT = 128u;
inline constexpr u32 PSX_IRQ_POLL_MASK = 0x3FFFu;  // every 16,384 calls

// Interrupt status and mask registers (bits 0-10). The memory map performs the
// guest's bus reads and writes of them.
extern "C" {
extern u32 i_stat;
extern u32 i_mask;
}

// Cause with IP2 (bit 10) following the interrupt controller's request: set
// while a line is both pending in I_STAT and enabled in I_MASK. The guest's
// reads of Cause and every interrupt check bring it up to date.
inline u32 psx_cause_with_ip2(u32 cause) { return (cause & ~0x400u) | ((i_stat & i_mask) ? 0x400u : 0u); }

// Lifecycle: called once at start-up after DMA, MDEC and root counters.
void interrupts_init();
// After a save state replaced the cycle counter: the vblank timebase takes the
// loaded cycle's phase, and what belongs to the abandoned timeline (the
// delivery cooldown, the serial port's last progress, a deferred thread
// switch) is dropped.
void interrupts_resync_after_restore();

// Devices raise their lines here (value goes to the device trace).
void psx_irq_raise(int line, int value);
int psx_get_in_exception();
// Set while the device trace (diag/device_trace.h) records: a raised line then
// goes to the core's device-event hook.
extern int g_device_trace_armed;

// Time interface for the cycle module: distance to the next vblank, stepping
// by n cycles, and firing the vblanks that have become due. The nearest event
// of any device on an unmasked line (for the slicer and the debug server).
u32 interrupts_cycles_to_vblank();
void interrupts_advance_cycles(u32 n);
void interrupts_service_scheduled_events();
u32 cycles_to_next_event();

// The devices the vblank timebase reaches, registered at start-up (null: none,
// as in a machine without them). The display's vblank tick (the GPU) runs
// after each vblank is raised. The memory card's hold-back asks whether a card
// transfer is under way and reads a count that moves with every step of the
// serial port's transfers (the serial port's own counter, read in place).
void interrupts_register_vblank_tick(void (*tick)());
void interrupts_register_card_holdback(int (*transfer_active)(), const u64 *progress_seq);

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
// What the check points keep that the interpreter's quick check reads in line
// at every control transfer: the cycle and resume address of the latest full
// check, the count of quiet calls (every PSX_IRQ_POLL_MASK + 1 of them polls),
// whether a handler runs (also sampled by the debug server's phase sampler)
// and whether a handler left a thread switch to perform.
struct IrqQuickState {
    u64 last_check_cycle = ~0ull;
    u32 last_check_pc = 0;
    u32 fast_calls = 0;
    Relaxed<i32> in_exception;
    i32 defer_pending = 0;
};
extern IrqQuickState g_irq_quick;

// What a taken branch of the interpreter inside its running page must not pass
// by, one bit per owner: the interrupt module (a handler runs or a thread
// switch is left to perform), the overlay loader (shard entries armed, a
// shadow run). With the word clear, no idle-loop skip and no enabled request
// in I_STAT, such a branch needs no pump, candidate lookup or new budget.
enum : u32 {
    PSX_PENDING_IRQ = 1u,
    PSX_PENDING_OVERLAY = 2u,
    PSX_PENDING_SHADOW = 4u,
};
extern u32 g_exec_pending;
inline void psx_pending_set(u32 bit, bool on) { g_exec_pending = on ? g_exec_pending | bit : g_exec_pending & ~bit; }

// 1 when the latest full check was made at the current cycle with this resume
// address (physical compare): the interpreter skips a second one.
inline int psx_interrupts_checked_at_current_cycle(u32 pc) {
    return psx_cycle_count == g_irq_quick.last_check_cycle && ((pc ^ g_irq_quick.last_check_pc) & 0x1FFFFFFFu) == 0;
}
// The interpreter's check at address pc, its quick part: 1 when nothing is left
// to do (a check was made at this cycle and address, or the check would only
// count a quiet call, which is then counted); 0 when psx_check_interrupts must
// run (nothing done here).
inline int psx_interrupts_quick_check(u32 pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return 1;
    // The quiet case of psx_check_interrupts, except the calls that poll.
    if ((g_exec_pending & PSX_PENDING_IRQ) | (u32)g_idle_skip_enabled | (i_stat & i_mask)) return 0;
    if (((g_irq_quick.fast_calls + 1) & PSX_IRQ_POLL_MASK) == 0) return 0;
    g_irq_quick.fast_calls++;
    return 1;
}
// The same answer where the caller has found the pending word, the idle-loop
// skip and the enabled requests all clear.
inline int psx_interrupts_quick_check_quiet(u32 pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return 1;
    if (((g_irq_quick.fast_calls + 1) & PSX_IRQ_POLL_MASK) == 0) return 0;
    g_irq_quick.fast_calls++;
    return 1;
}
// The cheap predicate of the overlay loader's check wrappers: 1 when a check
// now would deliver or perform a deferred thread switch.
int psx_interrupt_delivery_needed(CPUState *ctx);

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
// Unwinds to the innermost delivery (the exception sentinel was reached inside
// a handler, or a thread switch happened there). Never returns.
PSX_NORETURN void psx_exception_longjmp();
// The unwind with a code (1 leave the handler, 2 re-dispatch at pc inside the
// delivery); handed to the handler's own fiber when called on another one.
PSX_NORETURN void deferred_exception_longjmp(int code);

// Escape state shared with the trap handlers, the interpreter, the scheduler
// and the overlay loader. The jump point belongs to the innermost running
// handler; every frame between it and a jump holds plain data only.
extern jmp_buf exception_jmpbuf;
enum : u32 {
    PSX_EXC_ESCAPE_NONE = 0,
    PSX_EXC_ESCAPE_RFE = 1,
    PSX_EXC_ESCAPE_THREAD = 2,    // another thread's registers were restored in the handler
    PSX_EXC_ESCAPE_SENTINEL = 3,  // the handler was entered with the sentinel as EPC
};
extern u32 g_exc_escape_reason;
// Set when a running handler executed RFE and must unwind at the next dispatch
// boundary (the interpreter tests it after each control transfer).
extern int g_rfe_escape_pending;
extern u32 g_exception_real_epc;
extern u64 g_exc_setjmp_epoch;
extern PsxFiber *g_exception_owner_fiber;
extern int g_pending_exception_longjmp;
u64 psx_exception_setjmp_epoch();

// Published by the interpreter while it calls the interrupt check: the guest
// address at which interpretation continues (a delivery's resume address; 0
// when the check names none) and the site of the call (exec/dirty_ram_interp.h
// names them). A delivery puts the resume address back when the handler is
// left and records the site.
extern u32 g_dirty_safe_resume_pc;
extern int g_cosim_dirty_pump_site;
// Deliveries that found a call bail (g_psx_call_bail) pending; the delivery
// clears it for the handler's run and puts it back afterwards.
extern u64 g_psx_bail_anomaly;

// The handler a delivery runs: 0xBFC00180 with SR.BEV set; else, when the
// words at 0x80000080 are lui rX / addiu rX, rX (the kernel's stub), the
// address the pair builds (rX is set to it, as the pair would); else the
// vector 0x80000080 itself, whose stub then runs as guest code.
u32 interrupts_handler_address(CPUState *ctx);

// Register restore decision after a handler, by PSX_SAME_THREAD_RESTORE mode
// (0, 1 or 2), escape reason, EPC, pc after the handler and the current thread
// control blocks before and after.
struct IrqRestoreDecision {
    int restore;      // copy the saved general registers, HI and LO back
    int clear_pc;     // pc = 0
    int same_thread;  // recorded in the context ring
};
IrqRestoreDecision interrupts_restore_decision(int mode, u32 reason, u32 epc, u32 pc, u32 thread_before,
                                               u32 thread_after);

// One record per delivery, read by the debug server (fields from exit_pc on
// are zero until the handler has been left).
struct IrqCtxRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 istat;
    u32 imask;
    u32 sr;
    u32 d44;
    u32 cdrom_active;
    u32 vblank;
    i32 dma_depth;
    u32 take_pc;
    u32 real_epc;
    u32 exit_pc;
    u32 exit_reason;
    u32 same_thread;
    u32 restored;
    u32 v1_exit, v1_saved;
    u32 ra_exit, ra_saved;
    u32 redirects;
    u32 entry_sp;
    u32 pump_site;
};
inline constexpr u32 PSX_IRQCTX_RING_SIZE = 4096;
extern IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern u64 g_irqctx_seq;

// Counters: vblanks raised, deliveries (all, with vblank, with CD-ROM), and
// the refusals of a nested delivery by reason.
extern u64 g_vblank_raise_count;
extern u64 g_irq_deliver_count;
extern u64 g_vblank_deliver_count;
extern u64 g_cdrom_deliver_count;
extern u64 g_nestgate_depth;
extern u64 g_nestgate_rfepend;
extern u64 g_nestgate_escreason;
extern u64 g_nestgate_iec;

// Diagnostics (out-pointers optional). The last gate outcome: 0 none pending,
// 0x100 delivered, 0x200 + refusal reason (1 nested, 2 cooldown, 3 SR.IEc,
// 4 SR.IM2); 0xFFFF before the first.
void psx_get_freeze_diag(u64 *total_checks, i32 *dispatch_count, i32 *in_exception, i32 *cooldown_left,
                         u64 *entries, u64 *reentry_blocks);
void psx_interrupt_delivery_diag(u64 *need_defer, u64 *need_irq, u64 *skip_none, u64 *skip_sr, u64 *skip_cooldown,
                                 u64 *skip_nested);
u32 interrupts_last_gate_outcome();
int interrupts_nest_depth();
u64 interrupts_cooldown_until();
void interrupts_cosim_dump(i32 *cycles_since_vblank, i32 *in_exception);
u64 interrupts_cosim_hash(u64 h);

// Console reset: no delivery open, no deferred switch, I_STAT and I_MASK 0 and
// the vblank timebase starting a field at the current cycle (the diagnostic
// counters and rings are kept).
void interrupts_reset();
// Test support: what psx_get_in_exception answers while no delivery exists;
// everything back to its start-of-process state (I_STAT and I_MASK 0, ring
// cleared, switches read again, the video timing reset); the vblank timebase
// with the given vblanks due and the next one to_next cycles away (the video
// timing that far before a field's end), and a pending deferred thread switch,
// set directly.
void psx_interrupts_set_in_exception_for_tests(int on);
void interrupts_reset_for_tests();
void interrupts_set_vblank_for_tests(u32 due, u32 to_next);
void interrupts_set_deferred_switch_for_tests(u32 from, u32 target);
