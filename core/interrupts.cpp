// Interrupt controller, exception delivery and the vblank timebase.
//
// Models the console's interrupt controller (I_STAT, I_MASK, one line per
// device) and is the only road by which an interrupt reaches the guest: at an
// interrupt check point (psx_check_interrupts and its _at / _dispatch_entry
// forms, called by translated code, the interpreter, the dispatcher and the
// overlay loader) a deliverable interrupt enters the guest's exception as the
// CPU would (Cause, SR, EPC) and runs the guest handler natively, nested
// inside the check, under the jump point exception_jmpbuf. The handler's RFE
// does not return through guest code: it unwinds to the jump point (an RFE
// escape), after which the delivery decides which registers to put back,
// applies a short cooldown and, under the high-level scheduler, carries out a
// thread switch the handler made (at once, or deferred to a later check when
// native frames of a nested dispatch are live).
//
// The vblank timebase counts cycles handed in by the cycle module and fires a
// vblank every 564,480 cycles (I_STAT bit 0, then the display's vblank tick,
// which calls the host's frame function) - never while a handler runs, and not
// while a memory-card transfer made progress within the last ten frames;
// held-back vblanks then fire back to back. The GPU registers the tick and the
// serial port the card's transfer state at start-up.
//
// Runs on the emulation thread only, with no locks. Non-local exits: every
// frame between a jump point and its jump (the check, the delivery, the
// dispatcher, the interpreter, the trap handlers, the scheduler) holds plain
// data only - no destructors, no locks. State that must survive an unwind is
// kept in static storage (the open deliveries' frames in s_irq.frames, at most
// two: the gate allows one nested delivery and never a third), never in
// automatic variables changed after setjmp. A jump is only taken on the fiber
// that set the jump point; a request on another fiber is handed over.
//
// The layers above attach through the core's hooks (core/core_hooks.h): the
// dispatcher runs the handlers, the overlay loader mends its shadow runs at
// every unwind and may abandon a thread switch, lockstep notes each delivery,
// the debug server polls from the check points, and the event ring and the
// device trace record raised lines, gate outcomes and deliveries. Without a
// dispatcher a delivery enters the guest's exception and runs nothing.
#include "core/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/event_kinds.h"
#include "core/exec_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_scheduler.h"
#include "core/relaxed.h"
#include "core/savestate.h"
#include "core/timers.h"
#include "core/traps.h"
#include "core/video_timing.h"

u32 i_stat = 0;
u32 i_mask = 0;

u32 g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
u64 g_psx_bail_anomaly = 0;
int g_device_trace_armed = 0;

jmp_buf exception_jmpbuf;
IrqQuickState g_irq_quick;
u32 g_exec_pending = 0;

// The interrupt module's bit of the pending word follows the two fields.
static inline void quick_pending_refresh() {
    psx_pending_set(PSX_PENDING_IRQ, (g_irq_quick.in_exception | g_irq_quick.defer_pending) != 0);
}
u32 g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
u32 g_exception_real_epc = 0;
u64 g_exc_setjmp_epoch = 0;
PsxFiber *g_exception_owner_fiber = nullptr;
int g_pending_exception_longjmp = 0;

IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
u64 g_irqctx_seq = 0;

u64 g_vblank_raise_count = 0;
u64 g_irq_deliver_count = 0;
u64 g_vblank_deliver_count = 0;
u64 g_cdrom_deliver_count = 0;
u64 g_nestgate_depth = 0;
u64 g_nestgate_rfepend = 0;
u64 g_nestgate_escreason = 0;
u64 g_nestgate_iec = 0;

enum : u32 {
    SR_IEC = 1u << 0,
    SR_IM2 = 1u << 10,
    IRQ_LINES = 0x7FFu,
    VECTOR_WORD0 = 0x80000080u,
    VECTOR_WORD1 = 0x80000084u,
    OP_LUI = 0x3C000000u,
    OP_ADDIU = 0x24000000u,
    GAME_WORD_D44 = 0x80079D44u,
    GATE_NONE = 0,
    GATE_DELIVERED = 0x100,
    GATE_REFUSED = 0x200,
    GATE_UNSET = 0xFFFF,
    EVENT_DETAIL_VBLANK = 16,
};

enum : int {
    REFUSE_NESTED = 1,
    REFUSE_COOLDOWN = 2,
    REFUSE_IEC = 3,
    REFUSE_IM2 = 4,
};

// One open delivery: what the jump point's frame reads after a long jump and
// what the delivery puts back when the handler is left.
struct IrqFrame {
    jmp_buf outer_jmp;  // the enclosing delivery's jump point
    u32 gpr[32];
    u32 hi, lo;
    u32 sr_before;
    u32 istat_at_entry;
    u32 epc;
    u32 handler;
    u32 target;  // where the jump point dispatches next
    u32 thread_before;
    u64 record_seq;
    u32 redirects;
    int prev_in_exception;
    PsxFiber *prev_owner_fiber;
    int prev_pending_longjmp;
    int prev_call_bail;
    int prev_interp_active;
    int cleared_safe_resume;
    u32 prev_safe_resume;
    int prev_exec_phase;
    int prev_dispatch_depth;
};

static struct InterruptsState {
    // Vblank timebase: the cycle it is stepped to, the next field start of the
    // video timing (as of its serial), and vblanks that fell due but are held
    // back.
    u64 clock;
    u64 next_vblank;
    u32 vblank_serial;
    u32 vblanks_due;
    i32 nest_depth;
    u64 cooldown_until;
    i32 last_sio_seq_seen;
    u64 last_sio_progress_cycle;
    u32 compiled_resume_pc;
    u32 defer_from;
    u32 defer_target;
    u64 total_checks;
    u32 dispatch_count;
    u64 entries_total;
    u64 reentry_blocks;
    u64 need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
    u32 last_istat_recorded;
    u32 last_gate = GATE_UNSET;
    // Switches, -1 until read.
    int clear_resume_latch = -1;
    int same_thread_restore = -1;
    int defer_switch = -1;
    int in_exception_for_tests;
    IrqFrame frames[2];
} s_irq;

// The devices the vblank timebase reaches (wiring, not state: kept by the
// reset for tests). Absent: no tick, no card transfer.
static void no_vblank_tick() {}
static int no_card_value() { return 0; }
static constexpr u64 k_no_card_seq = 0;
constinit static struct VblankDevices {
    void (*tick)();
    int (*card_active)();
    const u64 *card_seq;  // read at every service: a load, not a call
} s_vblank_dev = {no_vblank_tick, no_card_value, &k_no_card_seq};

void interrupts_register_vblank_tick(void (*tick)()) { s_vblank_dev.tick = tick ? tick : no_vblank_tick; }

void interrupts_register_card_holdback(int (*transfer_active)(), const u64 *progress_seq) {
    s_vblank_dev.card_active = transfer_active ? transfer_active : no_card_value;
    s_vblank_dev.card_seq = progress_seq ? progress_seq : &k_no_card_seq;
}

static inline int card_seq() { return (int)*s_vblank_dev.card_seq; }


static inline u32 phys(u32 a) { return a & 0x1FFFFFFFu; }
static inline u32 sext16(u32 w) { return (u32)(i32)(i16)(w & 0xFFFF); }

// ---- switches -------------------------------------------------------------------------

static int atoi_or(const char *name, int unset_value) {
    const char *v = std::getenv(name);
    return (v && *v) ? std::atoi(v) : unset_value;
}

static int clear_resume_latch_on() {
    if (PSX_UNLIKELY(s_irq.clear_resume_latch < 0))
        s_irq.clear_resume_latch = atoi_or("PSX_EXC_CLEAR_RESUME_LATCH", 1) != 0;
    return s_irq.clear_resume_latch;
}

static int same_thread_restore_mode() {
    if (PSX_UNLIKELY(s_irq.same_thread_restore < 0)) {
        int m = atoi_or("PSX_SAME_THREAD_RESTORE", 1);
        s_irq.same_thread_restore = (m >= 0 && m <= 2) ? m : 1;
    }
    return s_irq.same_thread_restore;
}

static int defer_switch_on() {
    if (PSX_UNLIKELY(s_irq.defer_switch < 0)) {
        const char *v = std::getenv("PSX_DEFER_SWITCH");
        s_irq.defer_switch = !(v && v[0] == '0');
    }
    return s_irq.defer_switch;
}

// ---- vblank timebase state ---------------------------------------------------------------

// A field of the video timing starts with its vertical blank: the vblank
// interrupt comes at every field start. The video timing starts a field at the
// current cycle.
static void vblank_timebase_reset() {
    video_timing_reset();
    s_irq.clock = psx_get_cycle_count();
    s_irq.vblanks_due = 0;
    s_irq.vblank_serial = video_timing_serial() - 1;
}

// The next vblank is taken again from the video timing after its mode changed.
static inline void vblank_schedule_refresh() {
    const u32 serial = video_timing_serial();
    if (PSX_LIKELY(serial == s_irq.vblank_serial)) return;
    s_irq.vblank_serial = serial;
    s_irq.next_vblank = s_irq.clock + video_cycles_to_field_end(s_irq.clock);
}

// ---- lifecycle and lines ------------------------------------------------------------------

void interrupts_init() {
    s_irq.dispatch_count = 0;
    g_irq_quick.in_exception = 0;
    quick_pending_refresh();
    s_irq.nest_depth = 0;
    g_psx_dispatch_depth = 0;
    s_irq.total_checks = 0;
    s_irq.cooldown_until = 0;
    s_irq.entries_total = 0;
    s_irq.reentry_blocks = 0;
    vblank_timebase_reset();
    s_irq.last_sio_seq_seen = card_seq();
    s_irq.last_sio_progress_cycle = psx_get_cycle_count();
}

// The timebase follows the video timing, whose phase a loaded cycle count gives.
// A vblank held back by a memory-card transfer at the save is not carried over.
void interrupts_resync_after_restore() {
    const u64 now = psx_get_cycle_count();
    s_irq.clock = now;
    s_irq.vblanks_due = 0;
    s_irq.vblank_serial = video_timing_serial() - 1;
    s_irq.cooldown_until = 0;
    // A thread switch a handler deferred belongs to the abandoned timeline.
    g_irq_quick.defer_pending = 0;
    quick_pending_refresh();
    s_irq.defer_from = s_irq.defer_target = 0;
    s_irq.last_sio_seq_seen = card_seq();
    s_irq.last_sio_progress_cycle = now;
    g_irq_quick.last_check_cycle = ~0ull;
}

// The device trace's record of a raised line, while it is armed.
static inline void note_device_event(int line, int value) {
    if (PSX_UNLIKELY(g_device_trace_armed) && g_core_hooks.device_event) g_core_hooks.device_event(line, (u32)value);
}

void psx_irq_raise(int line, int value) {
    if (line >= 0 && line <= 10) i_stat |= 1u << line;
    note_device_event(line, value);
}

int psx_get_in_exception() { return g_irq_quick.in_exception | s_irq.in_exception_for_tests; }
u64 psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }

// ---- vblank timebase ------------------------------------------------------------------------

static void note_sio_progress() {
    const int seq = card_seq();
    if (seq != s_irq.last_sio_seq_seen) {
        s_irq.last_sio_seq_seen = seq;
        s_irq.last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// A memory-card transfer that made progress within the hold-back window.
static int card_holds_vblank() {
    if (!s_vblank_dev.card_active()) return 0;
    const u64 now = psx_get_cycle_count();
    return now < s_irq.last_sio_progress_cycle ||
           now - s_irq.last_sio_progress_cycle < PSX_VBLANK_HOLDBACK_CYCLES;
}

// Fires every due vblank (never while a handler runs; the callers test that).
PSX_HOT static void vblank_catch_up() {
    while (s_irq.vblanks_due) {
        if (card_holds_vblank()) return;
        s_irq.vblanks_due--;
        s_irq.dispatch_count = 0;
        const u64 now = psx_get_cycle_count();
        core_event_record(EVR_DEQ, EVENT_DETAIL_VBLANK, (u32)now);
        core_event_record(EVR_ENQ, EVENT_DETAIL_VBLANK, (u32)s_irq.next_vblank);
        i_stat |= 1;
        note_device_event(PSX_IRQ_VBLANK, 0);
        g_vblank_raise_count++;
        core_event_record(EVR_ISTAT_RAISE, 0, 0);
        s_vblank_dev.tick();
    }
}

PSX_HOT u32 interrupts_cycles_to_vblank() {
    vblank_schedule_refresh();
    if (!s_irq.vblanks_due) return (u32)(s_irq.next_vblank - s_irq.clock);
    // Due but held back by a memory-card transfer: the next moment anything can
    // change is the end of the hold-back window (serial-port progress is an event
    // of its own), so the devices need no servicing cycle by cycle until then.
    if (!g_irq_quick.in_exception && card_holds_vblank()) {
        const u64 now = psx_get_cycle_count();
        if (now >= s_irq.last_sio_progress_cycle) {
            const u64 end = s_irq.last_sio_progress_cycle + PSX_VBLANK_HOLDBACK_CYCLES;
            if (end > now) return (u32)(end - now);
        }
    }
    return 0;
}

PSX_HOT void interrupts_advance_cycles(u32 n) {
    vblank_schedule_refresh();
    s_irq.clock += n;
    while (s_irq.clock >= s_irq.next_vblank) {
        s_irq.vblanks_due++;
        s_irq.next_vblank += video_cycles_to_field_end(s_irq.next_vblank);
    }
    interrupts_service_scheduled_events();
}

PSX_HOT void interrupts_service_scheduled_events() {
    note_sio_progress();
    if (!g_irq_quick.in_exception) vblank_catch_up();
}

u32 cycles_to_next_event() {
    u32 ev = (i_mask & 1) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    u32 d = timers_cycles_to_irq(i_mask);
    if (d < ev) ev = d;
    d = psx_cycles_device_cycles_to_irq(PSX_STEP_CDROM, i_mask);
    if (d < ev) ev = d;
    d = dma_cycles_to_irq(i_mask);
    if (d < ev) ev = d;
    d = psx_cycles_device_cycles_to_irq(PSX_STEP_SIO, i_mask);
    if (d < ev) ev = d;
    return ev;
}

// ---- escapes -----------------------------------------------------------------------------------

int psx_rfe_mark_escape() {
    if (g_irq_quick.in_exception) {
        g_rfe_escape_pending = 1;
        if (g_exc_escape_reason != PSX_EXC_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_EXC_ESCAPE_RFE;
    }
    return g_irq_quick.in_exception;
}

void psx_rfe_escape_check(CPUState *ctx) {
    if (!g_rfe_escape_pending || !g_irq_quick.in_exception || ctx->pc == PSX_EXCEPTION_SENTINEL ||
        psx_fiber_current() != g_exception_owner_fiber)
        return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_EXC_ESCAPE_RFE;
    core_escape_fixup(g_exc_setjmp_epoch, 1);
    std::longjmp(exception_jmpbuf, 1);
}

void deferred_exception_longjmp(int code) {
    // With no delivery open the jump point is stale: stop instead of jumping.
    if (s_irq.nest_depth <= 0) trap_fatal_halt("exception unwind requested with no exception delivery active");
    core_escape_fixup(g_exc_setjmp_epoch, code);
    PsxFiber *self = psx_fiber_current();
    if (g_exception_owner_fiber && self != g_exception_owner_fiber) {
        // The jump point lives on the handler's fiber: that fiber takes the jump.
        g_pending_exception_longjmp = code;
        psx_fiber_switch(g_exception_owner_fiber);
        trap_fatal_halt("exception unwind handed to the handler's fiber came back");
    }
    std::longjmp(exception_jmpbuf, code);
}

void psx_exception_longjmp() { deferred_exception_longjmp(1); }

int psx_restore_state_escape() {
    if (!g_irq_quick.in_exception) return 0;
    deferred_exception_longjmp(2);
}

// ---- delivery pieces -----------------------------------------------------------------------------

// The vector stub's first two words as the kernel writes them: lui rX, hi;
// addiu rX, rX, lo. Any other stub (a jump, lui/ori/jr) is run from the
// vector itself, by the interpreter or the dispatcher's thunk following.
u32 interrupts_handler_address(CPUState *ctx) {
    if (ctx->cop0[PSX_COP0_SR] & PSX_SR_BEV) return PSX_EXCEPTION_VECTOR_ROM;
    const u32 w0 = ctx->read_word(VECTOR_WORD0);
    const u32 w1 = ctx->read_word(VECTOR_WORD1);
    const u32 rt = (w0 >> 16) & 31;
    const u32 addiu_same = OP_ADDIU | (rt << 21) | (rt << 16);
    if ((w0 & 0xFFE00000u) != OP_LUI || (w1 & 0xFFFF0000u) != addiu_same) return PSX_EXCEPTION_VECTOR_RAM;
    const u32 handler = (w0 << 16) + sext16(w1);
    if (rt) ctx->gpr[rt] = handler;
    return handler;
}

IrqRestoreDecision interrupts_restore_decision(int mode, u32 reason, u32 epc, u32 pc, u32 before, u32 after) {
    const int same_pc = phys(pc ^ epc) == 0;
    const int same_thread = before != 0 && before == after;
    const int sentinel = epc == PSX_EXCEPTION_SENTINEL;
    const int left = reason == PSX_EXC_ESCAPE_RFE || reason == PSX_EXC_ESCAPE_THREAD;
    if (reason == PSX_EXC_ESCAPE_SENTINEL) return {1, 0, 0};
    if (mode != 0 && epc == 0) return {0, 0, 0};
    if (sentinel && same_thread && left) return {1, 1, 1};
    if (mode == 1 && same_pc) return {1, 0, 1};
    if (mode == 2 && same_pc && same_thread) return {1, 0, 1};
    return {0, 0, 0};
}

// The current thread control block read with the bus accessor (0 when none).
static u32 current_thread() {
    const u32 pcb = psx_read_word(PSX_KERNEL_PCB_PTR);
    return pcb ? psx_read_word(phys(pcb)) : 0;
}

// Interpret-all mode, where the interpreter runs any RAM mirror or the BIOS
// image (off without an interpreter).
static int interpret_all_active() {
    return g_core_hooks.interpret_all_active && g_core_hooks.interpret_all_active();
}

// A resume address the handler may return to: a word-aligned address in the
// first 2 MiB of physical memory; in interpret-all mode also any other RAM
// mirror or the BIOS image (the interpreter runs those).
static int resumable(u32 a) {
    if (a == 0) return 0;
    if ((a & 0x1FE00003u) == 0) return 1;
    return interpret_all_active() && (a & 3) == 0 && g_core_hooks.code_page && g_core_hooks.code_page(a) != nullptr;
}

// The jump point: the handler runs inside the dispatcher; a restore-state escape
// (code 2) re-dispatches at pc within the same delivery; an RFE escape or an
// exception long jump (code 1) ends it. Only f (static storage) and ctx are
// used after a jump.
static PSX_NOINLINE void run_handler(CPUState *ctx, IrqFrame *f) {
    f->target = f->handler;
    for (;;) {
        switch (setjmp(exception_jmpbuf)) {
        case 0:
            core_dispatch(ctx, f->target);
            return;
        case 2:
            f->redirects++;
            g_psx_dispatch_depth = 0;
            f->target = ctx->pc;
            continue;
        default:
            g_psx_dispatch_depth = 0;
            return;
        }
    }
}

// The thread switch a handler made, under the high-level scheduler: deferred
// while native frames of a nested dispatch are live, else at once.
static void switch_after_handler(CPUState *ctx, IrqFrame *f, u32 after) {
    const u32 before = f->thread_before;
    if (!before || !after || before == after) return;
    if (psx_read_word(phys(after)) != PSX_TCB_IN_USE) return;
    if (core_native_thread_switch_bail()) return;
    const u32 epc = f->epc;
    if (defer_switch_on() && (epc & 0x1FFF0000u) && (g_psx_dispatch_depth || g_call_unit_depth) && epc &&
        (epc & 3) == 0 && epc != PSX_EXCEPTION_SENTINEL && psx_is_dispatchable(epc)) {
        std::memcpy(ctx->gpr, f->gpr, sizeof f->gpr);
        ctx->hi = f->hi;
        ctx->lo = f->lo;
        ctx->cop0[PSX_COP0_SR] = f->sr_before;
        ctx->pc = epc;
        psx_sched_set_current_tcb(ctx, before);
        s_irq.defer_from = before;
        s_irq.defer_target = after;
        g_irq_quick.defer_pending = 1;
        quick_pending_refresh();
        s_irq.compiled_resume_pc = 0;
        return;
    }
    s_irq.compiled_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_escape(PSX_SCHED_ESC_SWITCH, after, 0);
}

static void deliver(CPUState *ctx) {
    const u32 take = g_irq_quick.last_check_pc;
    const u32 pending = i_stat & i_mask;
    s_irq.last_gate = GATE_DELIVERED;
    core_event_record(EVR_IRQ_DELIVER, 0, take);
    g_irq_deliver_count++;
    if (pending & (1u << PSX_IRQ_VBLANK)) g_vblank_deliver_count++;
    if (pending & (1u << PSX_IRQ_CDROM)) g_cdrom_deliver_count++;

    IrqFrame *f = &s_irq.frames[s_irq.nest_depth];
    f->record_seq = g_irqctx_seq;
    IrqCtxRecord *rec = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
    *rec = IrqCtxRecord{};
    rec->seq = g_irqctx_seq;
    rec->cycle = psx_get_cycle_count();
    rec->frame = (u32)s_frame_count;
    rec->istat = i_stat;
    rec->imask = i_mask;
    rec->sr = ctx->cop0[PSX_COP0_SR];
    rec->d44 = ctx->read_word(GAME_WORD_D44);
    rec->cdrom_active = (u32)dma_cdrom_transfer_active();
    rec->vblank = pending & 1;
    rec->dma_depth = g_dma_exec_depth;
    g_irqctx_seq++;
    if (g_core_hooks.exception_entered) g_core_hooks.exception_entered();

    f->prev_in_exception = g_irq_quick.in_exception;
    f->istat_at_entry = i_stat;
    g_irq_quick.in_exception = 1;
    quick_pending_refresh();
    s_irq.nest_depth++;
    s_irq.entries_total++;
    g_rfe_escape_pending = 0;

    // The CPU's exception entry: interrupt code with IP2, mode stack pushed.
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    f->sr_before = sr;
    ctx->cop0[PSX_COP0_CAUSE] = psx_cause_on_entry(ctx->cop0[PSX_COP0_CAUSE], PSX_EXC_INTERRUPT, 0);
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    if (resumable(take)) {
        f->epc = take;
        g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
    } else {
        // No place to return to: the handler returns to the sentinel, which
        // unwinds back here. Interpret-all meets the sentinel before any fetch,
        // so it needs no word in guest RAM.
        if (!interpret_all_active()) ctx->write_word(PSX_EXCEPTION_SENTINEL, 0);
        f->epc = PSX_EXCEPTION_SENTINEL;
        g_exc_escape_reason = PSX_EXC_ESCAPE_SENTINEL;
    }
    ctx->cop0[PSX_COP0_EPC] = f->epc;
    g_exception_real_epc = f->epc;
    rec->take_pc = take;
    rec->real_epc = f->epc;
    rec->entry_sp = ctx->gpr[29];
    rec->pump_site = (u32)g_cosim_dirty_pump_site;

    std::memcpy(f->gpr, ctx->gpr, sizeof f->gpr);
    f->hi = ctx->hi;
    f->lo = ctx->lo;
    f->thread_before = current_thread();
    f->handler = interrupts_handler_address(ctx);
    f->redirects = 0;

    f->prev_owner_fiber = g_exception_owner_fiber;
    g_exception_owner_fiber = psx_fiber_current();
    f->prev_pending_longjmp = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    f->prev_call_bail = g_psx_call_bail;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }
    f->prev_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    f->cleared_safe_resume = clear_resume_latch_on();
    f->prev_safe_resume = g_dirty_safe_resume_pc;
    if (f->cleared_safe_resume) g_dirty_safe_resume_pc = 0;
    g_exc_setjmp_epoch++;
    f->prev_exec_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_TRANSLATED;
    f->prev_dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    std::memcpy(f->outer_jmp, exception_jmpbuf, sizeof(jmp_buf));

    run_handler(ctx, f);

    std::memcpy(exception_jmpbuf, f->outer_jmp, sizeof(jmp_buf));
    g_exception_owner_fiber = f->prev_owner_fiber;
    g_pending_exception_longjmp = f->prev_pending_longjmp;
    g_psx_call_bail = f->prev_call_bail;
    g_dirty_interp_active = f->prev_interp_active;
    if (f->cleared_safe_resume) g_dirty_safe_resume_pc = f->prev_safe_resume;
    g_exec_phase = f->prev_exec_phase;
    g_psx_dispatch_depth = f->prev_dispatch_depth;

    const u32 after = current_thread();
    const u32 reason = g_exc_escape_reason;
    const IrqRestoreDecision d =
        interrupts_restore_decision(same_thread_restore_mode(), reason, f->epc, ctx->pc, f->thread_before, after);
    rec = &g_irqctx_ring[f->record_seq & (PSX_IRQCTX_RING_SIZE - 1)];
    const int still_ours = rec->seq == f->record_seq;  // a long handler may have wrapped the ring
    if (still_ours) {
        rec->v1_exit = ctx->gpr[3];
        rec->ra_exit = ctx->gpr[31];
    }
    if (d.restore) {
        std::memcpy(ctx->gpr, f->gpr, sizeof f->gpr);
        ctx->hi = f->hi;
        ctx->lo = f->lo;
    }
    if (d.clear_pc) ctx->pc = 0;
    if (still_ours) {
        rec->exit_pc = ctx->pc;
        rec->exit_reason = reason;
        rec->same_thread = (u32)d.same_thread;
        rec->restored = (u32)d.restore;
        rec->v1_saved = f->gpr[3];
        rec->ra_saved = f->gpr[31];
        rec->redirects = f->redirects;
    }

    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
    if (!(sr & SR_IEC)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);  // left without RFE
    g_irq_quick.in_exception = f->prev_in_exception;
    quick_pending_refresh();
    if (s_irq.nest_depth > 0) s_irq.nest_depth--;

    const u64 now = psx_get_cycle_count();
    const u32 p = i_stat & i_mask;
    const u32 e = f->istat_at_entry;
    if (p && i_stat == e) s_irq.cooldown_until = now + PSX_IRQ_COOLDOWN_LONG;
    else if (((e & ~i_stat) | p) & (1u << PSX_IRQ_SIO)) s_irq.cooldown_until = 0;
    else s_irq.cooldown_until = now + PSX_IRQ_COOLDOWN_SHORT;

    if (f->prev_in_exception) return;
    if (psx_hle_scheduler_enabled()) switch_after_handler(ctx, f, after);
}

// ---- check points ----------------------------------------------------------------------------------

// The debug server's turn to serve a request.
static inline void debug_poll() {
    if (g_core_hooks.poll) g_core_hooks.poll();
}

// Refusal reason, or 0 to deliver.
static int gate(const CPUState *ctx) {
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if (g_irq_quick.in_exception) {
        u64 *why = nullptr;
        if (s_irq.nest_depth > 1) why = &g_nestgate_depth;
        else if (g_rfe_escape_pending) why = &g_nestgate_rfepend;
        else if (g_exc_escape_reason) why = &g_nestgate_escreason;
        else if (!(sr & SR_IEC)) why = &g_nestgate_iec;
        if (why) {
            (*why)++;
            s_irq.reentry_blocks++;
            return REFUSE_NESTED;
        }
    }
    if (s_irq.cooldown_until) {
        if (psx_get_cycle_count() < s_irq.cooldown_until) return REFUSE_COOLDOWN;
        s_irq.cooldown_until = 0;
    }
    if (!g_irq_quick.in_exception && !(sr & SR_IEC)) return REFUSE_IEC;
    if (!(sr & SR_IM2)) return REFUSE_IM2;
    return 0;
}

// The pending switch a handler left: performed once the interrupted thread is
// at a place it can be saved with, dropped when the threads changed meanwhile.
// 1 = the check returns at once.
static int deferred_switch(CPUState *ctx) {
    if (!psx_hle_scheduler_enabled()) return 0;
    const u32 from = s_irq.defer_from, target = s_irq.defer_target;
    if (from && target && psx_sched_current_tcb(ctx) == from) {
        const u32 a = g_irq_quick.last_check_pc;
        if (a == 0 || (a & 3) || g_cosim_dirty_pump_site || !psx_is_dispatchable(a)) return 0;
        if (core_native_thread_switch_bail()) return 1;
        g_irq_quick.defer_pending = 0;
        quick_pending_refresh();
        s_irq.defer_from = s_irq.defer_target = 0;
        psx_sched_save_context(ctx, from, a);
        psx_sched_set_current_tcb(ctx, target);
        s_irq.compiled_resume_pc = 0;
        g_dirty_interp_active = 0;
        psx_scheduler_escape(PSX_SCHED_ESC_SWITCH, target, 0);
    }
    g_irq_quick.defer_pending = 0;
    quick_pending_refresh();
    s_irq.defer_from = s_irq.defer_target = 0;
    return 0;
}

static void full_check_body(CPUState *ctx) {
    if ((++s_irq.total_checks & PSX_IRQ_POLL_MASK) == 0) debug_poll();
    note_sio_progress();
    if (!g_irq_quick.in_exception) vblank_catch_up();
    psx_idle_note_check(ctx, g_irq_quick.last_check_pc);
    if (!g_irq_quick.in_exception) {
        savestate_poll(ctx, g_irq_quick.last_check_pc);
        if (g_irq_quick.defer_pending && deferred_switch(ctx)) return;
        s_irq.dispatch_count++;
    }
    if (i_stat != s_irq.last_istat_recorded) {
        s_irq.last_istat_recorded = i_stat;
        core_event_record(EVR_ISTAT_CHANGE, 0, 0);
    }
    if ((i_stat & i_mask) == 0) {
        s_irq.last_gate = GATE_NONE;
        return;
    }
    const int why = gate(ctx);
    if (why) {
        const u32 outcome = GATE_REFUSED + (u32)why;
        if (outcome != s_irq.last_gate) {
            s_irq.last_gate = outcome;
            core_event_record(EVR_IRQ_GATE, why, 0);
        }
        return;
    }
    if (s_irq.nest_depth >= 2) return;  // the gate never lets a third level through
    deliver(ctx);
}

void psx_check_interrupts(CPUState *ctx) {
    // The switch once decided is read in place (the interpreter checks at every transfer).
    const int idle = g_idle_skip_enabled >= 0 ? g_idle_skip_enabled : psx_idle_skip_is_enabled();
    ctx->cop0[PSX_COP0_CAUSE] = psx_cause_with_ip2(ctx->cop0[PSX_COP0_CAUSE]);
    if (g_irq_quick.in_exception && !(ctx->cop0[PSX_COP0_SR] & SR_IEC)) return;
    if (!g_irq_quick.in_exception && !g_irq_quick.defer_pending && !idle && (i_stat & i_mask) == 0) {
        if ((++g_irq_quick.fast_calls & PSX_IRQ_POLL_MASK) == 0) {
            // The same resume address as the full check: the interpreter's
            // checks name theirs in g_dirty_safe_resume_pc.
            savestate_poll(ctx, g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_irq.compiled_resume_pc);
            debug_poll();
        }
        return;
    }
    g_irq_quick.last_check_pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_irq.compiled_resume_pc;
    g_irq_quick.last_check_cycle = psx_get_cycle_count();
    // A scheduler escape from the body skips the decrement; the scheduler's
    // loop clears the count (no check is open there).
    g_ls_suppress_record++;
    full_check_body(ctx);
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

int psx_check_interrupts_at(CPUState *ctx, u32 resume_pc) {
    const u32 saved = s_irq.compiled_resume_pc;
    s_irq.compiled_resume_pc = resume_pc;
    psx_check_interrupts(ctx);
    s_irq.compiled_resume_pc = saved;
    return 0;
}

void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(ctx, pc);
}

int psx_interrupt_delivery_needed(CPUState *ctx) {
    if (g_irq_quick.defer_pending) {
        s_irq.need_defer++;
        return 1;
    }
    if ((i_stat & i_mask) == 0) {
        s_irq.skip_none++;
        return 0;
    }
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if ((sr & (SR_IEC | SR_IM2)) != (SR_IEC | SR_IM2)) {
        s_irq.skip_sr++;
        return 0;
    }
    if (s_irq.cooldown_until && psx_get_cycle_count() < s_irq.cooldown_until) {
        s_irq.skip_cooldown++;
        return 0;
    }
    if (g_irq_quick.in_exception && (s_irq.nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        s_irq.skip_nested++;
        return 0;
    }
    s_irq.need_irq++;
    return 1;
}

// ---- diagnostics -------------------------------------------------------------------------------------

void psx_get_freeze_diag(u64 *total_checks, i32 *dispatch_count, i32 *in_exception, i32 *cooldown_left,
                         u64 *entries, u64 *reentry_blocks) {
    if (total_checks) *total_checks = s_irq.total_checks;
    if (dispatch_count) *dispatch_count = (i32)s_irq.dispatch_count;
    if (in_exception) *in_exception = g_irq_quick.in_exception;
    if (cooldown_left) {
        const u64 now = psx_get_cycle_count();
        *cooldown_left = s_irq.cooldown_until > now ? (i32)(s_irq.cooldown_until - now) : 0;
    }
    if (entries) *entries = s_irq.entries_total;
    if (reentry_blocks) *reentry_blocks = s_irq.reentry_blocks;
}

void psx_interrupt_delivery_diag(u64 *need_defer, u64 *need_irq, u64 *skip_none, u64 *skip_sr, u64 *skip_cooldown,
                                 u64 *skip_nested) {
    if (need_defer) *need_defer = s_irq.need_defer;
    if (need_irq) *need_irq = s_irq.need_irq;
    if (skip_none) *skip_none = s_irq.skip_none;
    if (skip_sr) *skip_sr = s_irq.skip_sr;
    if (skip_cooldown) *skip_cooldown = s_irq.skip_cooldown;
    if (skip_nested) *skip_nested = s_irq.skip_nested;
}

u32 interrupts_last_gate_outcome() { return s_irq.last_gate; }
int interrupts_nest_depth() { return s_irq.nest_depth; }
u64 interrupts_cooldown_until() { return s_irq.cooldown_until; }

// Cycles since the last field start of the timebase, due vblanks counting whole
// fields.
static u32 cycles_since_vblank() {
    vblank_schedule_refresh();
    const u32 field = video_field_cycles(s_irq.clock);
    const u32 to_next = (u32)(s_irq.next_vblank - s_irq.clock);
    return (to_next < field ? field - to_next : 0) + s_irq.vblanks_due * field;
}

void interrupts_cosim_dump(i32 *cycles_since_vblank_out, i32 *in_exception) {
    if (cycles_since_vblank_out) *cycles_since_vblank_out = (i32)cycles_since_vblank();
    if (in_exception) *in_exception = g_irq_quick.in_exception;
}

u64 interrupts_cosim_hash(u64 h) {
    const u64 prime = 0x100000001B3ull;
    const u32 c = cycles_since_vblank();
    for (int i = 0; i < 4; ++i) h = (h ^ ((c >> (8 * i)) & 0xFF)) * prime;
    const u64 p = s_irq.last_sio_progress_cycle;
    for (int i = 0; i < 8; ++i) h = (h ^ ((p >> (8 * i)) & 0xFF)) * prime;
    h = (h ^ ((u32)g_irq_quick.in_exception & 0xFF)) * prime;
    return h;
}

// ---- test support ----------------------------------------------------------------------------------

void psx_interrupts_set_in_exception_for_tests(int on) { s_irq.in_exception_for_tests = on ? 1 : 0; }

void interrupts_reset() {
    s_irq = InterruptsState{};
    g_irq_quick = IrqQuickState{};
    quick_pending_refresh();
    i_stat = i_mask = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
    g_exception_owner_fiber = nullptr;
    g_pending_exception_longjmp = 0;
    vblank_timebase_reset();
    s_irq.last_sio_seq_seen = card_seq();
    s_irq.last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_reset_for_tests() {
    interrupts_reset();
    g_exc_setjmp_epoch = 0;
    std::memset(g_irqctx_ring, 0, sizeof g_irqctx_ring);
    g_irqctx_seq = 0;
    g_vblank_raise_count = g_irq_deliver_count = g_vblank_deliver_count = g_cdrom_deliver_count = 0;
    g_nestgate_depth = g_nestgate_rfepend = g_nestgate_escreason = g_nestgate_iec = 0;
}

void interrupts_set_vblank_for_tests(u32 due, u32 to_next) {
    video_set_cycles_to_field_end_for_tests(s_irq.clock, to_next);
    s_irq.vblanks_due = due;
    vblank_schedule_refresh();
}

void interrupts_set_deferred_switch_for_tests(u32 from, u32 target) {
    g_irq_quick.defer_pending = 1;
    quick_pending_refresh();
    s_irq.defer_from = from;
    s_irq.defer_target = target;
}
