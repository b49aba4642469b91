// Guest thread scheduler and thread control blocks.
//
// psx_scheduler_run is the guest's main loop: the host calls it once and it
// returns when the guest exits. Guest BIOS threads live in the guest's own
// thread control blocks (TCBs) in guest RAM; the runtime has one CPUState, so
// a switch saves the registers into one TCB and loads them from another. In
// the high-level mode (the default) a ChangeThread saves the running thread,
// names the new one and long-jumps back to the loop, which restores it and
// dispatches it: one host stack, deterministic. In the fiber mode every guest
// thread runs on a host fiber of the emulation thread (core/psx_fiber.h), so a
// thread's native frames survive a switch.
//
// Runs on the emulation thread only. The loop's jump point is the target of a
// thread switch, a save-state resume and an exit; every frame a jump crosses
// (dispatcher, interpreter, trap handlers, check points, this module's
// ChangeThread) holds plain data only - no destructors, no locks - and the
// loop resets the per-frame bookkeeping those frames would have put back. A
// jump never crosses fiber stacks: the loop's jumps are taken only in the
// high-level mode, where no fiber is created. Fatal cases write
// "psx_crash.txt" and stop through trap_fatal_halt.
//
// The layers above attach through the core's hooks (core/core_hooks.h): the
// dispatcher runs the threads (without it the loop dispatches nothing and a
// thread's run ends at once), the overlay loader mends its shadow runs at the
// loop's jump point and may abandon a switch, the data shards and the parity
// trace note switches while they record.
#include "core/psx_scheduler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/psx_fiber.h"
#include "core/savestate.h"
#include "core/traps.h"

SchedEscape g_sched_escape = {};
jmp_buf g_scheduler_jmpbuf;
u32 g_sched_return_tcb = 0;
int g_parity_trace_armed = 0;

ThreadCtxRecord *g_thread_ctx_ring = nullptr;
u64 g_thread_ctx_ring_seq = 0;
SchedEscapeRecord *g_sched_escape_ring = nullptr;
u64 g_sched_escape_seq = 0;

u32 g_bail_first_wild_pc = 0;
u32 g_bail_first_site_ra = 0;
u32 g_bail_first_site_sp = 0;
u32 g_bail_first_guest_sp = 0;
u32 g_bail_first_frame = 0;
int g_bail_first_in_exc = 0;

int g_ra_tw_latched = 0;
u32 g_ra_tw_site = 0;
u32 g_ra_tw_prev_ra = 0;
u32 g_ra_tw_pc = 0;
u32 g_ra_tw_frame = 0;
int g_ra_tw_in_exc = 0;
u32 g_ra_tw_sp = 0;

enum : u32 {
    HOST_THREAD_SLOTS = 32,
    BAIL_LEDGER_SLOTS = 1024,
    BAIL_PROBES = 16,
    FIBER_STACK_KB_DEFAULT = 1024,
    FIBER_STACK_KB_MIN = 256,
};

// One guest thread's host fiber.
struct HostThread {
    u32 tcb;
    PsxFiber *fiber;
    PsxFiber *return_fiber;  // the fiber that switched to this one
    u32 return_tcb;
    CPUState *ctx;
    u32 in_use;
    u32 owned;  // created here (not the converted main thread)
    u32 finished;
};

struct BailSlot {
    u32 expected_ra;
    u32 actual_ra;
    u32 expected_sp;
    u32 actual_sp;
    u64 count;
    u32 frame;
    u8 used;
};

static struct SchedulerState {
    CPUState *ctx = nullptr;  // the loop's context
    int running = 0;          // the loop's jump point is set
    int hle_default = 1;
    int hle = -1;             // -1 until decided
    long fiber_stack_kb = -1;
    HostThread host_threads[HOST_THREAD_SLOTS] = {};
    PsxFiber *main_fiber = nullptr;
    u64 fibers_created = 0;
    BailSlot bail_ledger[BAIL_LEDGER_SLOTS] = {};
    u32 bail_unique = 0;
    int bail_latched = 0;
    int rings_failed = 0;
    int cold_start = 0;  // the next run starts at the context's pc (a console reset)
} s_sched;

static inline u32 phys(u32 a) { return a & 0x1FFFFFFFu; }

// A thread's resume point must never be the exception sentinel.
PSX_NORETURN static void fatal_sentinel_in_tcb(u32 tcb, const char *site) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_SENTINEL, tcb, site);
    trap_crash(msg);
}

// ---- switches -----------------------------------------------------------------------------

void psx_hle_scheduler_set_default(int on) { s_sched.hle_default = on ? 1 : 0; }

int psx_hle_scheduler_enabled() {
    if (PSX_UNLIKELY(s_sched.hle < 0)) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        s_sched.hle = (v && *v) ? (v[0] != '0') : s_sched.hle_default;
    }
    return s_sched.hle;
}

long psx_fiber_stack_kb() {
    if (s_sched.fiber_stack_kb < 0) {
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        long kb = FIBER_STACK_KB_DEFAULT;
        if (v && *v) {
            kb = std::strtol(v, nullptr, 10);
            if (kb < FIBER_STACK_KB_MIN) kb = FIBER_STACK_KB_MIN;
        }
        s_sched.fiber_stack_kb = kb;
    }
    return s_sched.fiber_stack_kb;
}

// ---- rings --------------------------------------------------------------------------------

static int rings_ready() {
    if (g_thread_ctx_ring && g_sched_escape_ring) return 1;
    if (s_sched.rings_failed) return 0;
    if (!g_thread_ctx_ring) g_thread_ctx_ring = (ThreadCtxRecord *)std::calloc(PSX_SCHED_RING_SIZE, sizeof(ThreadCtxRecord));
    if (!g_sched_escape_ring)
        g_sched_escape_ring = (SchedEscapeRecord *)std::calloc(PSX_SCHED_RING_SIZE, sizeof(SchedEscapeRecord));
    if (g_thread_ctx_ring && g_sched_escape_ring) return 1;
    s_sched.rings_failed = 1;
    std::fprintf(stderr, "tolvane: scheduler: cannot allocate its rings: %s\n", std::strerror(errno));
    return 0;
}

static void ctx_ring_append(const CPUState *ctx, u32 kind, u32 tcb, u32 resume_pc) {
    if (!rings_ready()) return;
    const u64 seq = g_thread_ctx_ring_seq;
    g_thread_ctx_ring[seq & (PSX_SCHED_RING_SIZE - 1)] =
        ThreadCtxRecord{seq,          (u32)s_frame_count,          kind, tcb, resume_pc, ctx->gpr[29], ctx->gpr[31],
                        ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_EPC]};
    g_thread_ctx_ring_seq = seq + 1;
}

static void escape_ring_append(const CPUState *ctx, u32 from, u32 to) {
    if (!rings_ready()) return;
    const u64 seq = g_sched_escape_seq;
    g_sched_escape_ring[seq & (PSX_SCHED_RING_SIZE - 1)] =
        SchedEscapeRecord{(u32)seq, (u32)s_frame_count, 1, from, to, 0, ctx->pc, ctx->gpr[31], ctx->gpr[29]};
    g_sched_escape_seq = seq + 1;
}

// ---- thread control blocks ----------------------------------------------------------------

u32 psx_sched_current_tcb(CPUState *ctx) {
    const u32 pcb = ctx->read_word(PSX_KERNEL_PCB_PTR);
    return pcb ? ctx->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb) {
    const u32 pcb = ctx->read_word(PSX_KERNEL_PCB_PTR);
    if (pcb) ctx->write_word(pcb, tcb);
}

int psx_sched_tcb_valid(CPUState *ctx, u32 tcb) {
    const u32 base = ctx->read_word(PSX_KERNEL_TCB_BASE);
    const u32 size = ctx->read_word(PSX_KERNEL_TCB_SIZE);
    if (base == 0 || size == 0) return 0;
    const u32 off = tcb - base;
    return off < size && off % PSX_TCB_BYTES == 0;
}

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

void psx_save_context_to_tcb(CPUState *ctx, u32 tcb, u32 resume_pc) {
    if (resume_pc == PSX_EXCEPTION_SENTINEL) fatal_sentinel_in_tcb(tcb, "save_context_to_tcb");
    for (u32 r = 1; r < 32; ++r)
        if (r != 26) ctx->write_word(tcb + psx_tcb_reg_offset(r), ctx->gpr[r]);
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    ctx->write_word(tcb + PSX_TCB_RESUME_PC, resume_pc);
    ctx->write_word(tcb + PSX_TCB_HI, ctx->hi);
    ctx->write_word(tcb + PSX_TCB_LO, ctx->lo);
    ctx->write_word(tcb + PSX_TCB_SR, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
    ctx->write_word(tcb + PSX_TCB_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    ctx_ring_append(ctx, 0, tcb, resume_pc);
}

static u32 restore_tcb(CPUState *ctx, u32 tcb, const char *site) {
    for (u32 r = 1; r < 32; ++r)
        if (r != 26) ctx->gpr[r] = ctx->read_word(tcb + psx_tcb_reg_offset(r));
    ctx->hi = ctx->read_word(tcb + PSX_TCB_HI);
    ctx->lo = ctx->read_word(tcb + PSX_TCB_LO);
    const u32 saved = ctx->read_word(tcb + PSX_TCB_SR);
    ctx->cop0[PSX_COP0_SR] = (saved & ~0x3Fu) | ((saved >> 2) & 0xFu);
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + PSX_TCB_CAUSE);
    const u32 pc = ctx->read_word(tcb + PSX_TCB_RESUME_PC);
    ctx->gpr[26] = pc;
    if (pc == PSX_EXCEPTION_SENTINEL) fatal_sentinel_in_tcb(tcb, site);
    ctx_ring_append(ctx, 1, tcb, pc);
    return pc;
}

u32 psx_restore_context_from_tcb(CPUState *ctx, u32 tcb) { return restore_tcb(ctx, tcb, "restore_context_from_tcb"); }

void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 resume_pc) { psx_save_context_to_tcb(ctx, tcb, resume_pc); }

// ---- the loop -------------------------------------------------------------------------------

void psx_scheduler_escape(u32 kind, u32 tcb, u32 pc) {
    if (!s_sched.running) trap_crash("scheduler: long jump requested with no scheduler loop running");
    g_sched_escape = SchedEscape{kind, tcb, pc};
    std::longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_resume_at(u32 pc) {
    if (!psx_is_dispatchable(pc)) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    psx_scheduler_escape(PSX_SCHED_ESC_RESUME, 0, pc);
}

// At the loop's jump point no guest frame is open any more: what those frames
// would have put back on return starts again from its resting value.
static void escape_arrived() {
    if (g_core_hooks.scheduler_escape_fixup) g_core_hooks.scheduler_escape_fixup();
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    g_call_unit_depth = 0;
    g_dirty_interp_active = 0;
    g_mixed_depth = 0;
    g_exec_phase = 0;
    g_ls_suppress_record = 0;
    g_precise_mode = 0;
}

// Steps through the escape kinds and dispatches threads until the guest exits
// (returns) or a long jump leaves.
static void scheduler_loop(CPUState *ctx) {
    for (;;) {
        u32 pc = 0;
        switch (g_sched_escape.kind) {
        case PSX_SCHED_ESC_EXIT: return;
        case PSX_SCHED_ESC_FATAL: trap_crash("scheduler: structured FATAL escape");
        case PSX_SCHED_ESC_RESUME: pc = g_sched_escape.pc; break;
        default: break;
        }
        if (pc == 0) {
            const u32 t = psx_sched_current_tcb(ctx);
            if (psx_sched_tcb_valid(ctx, t)) {
                pc = psx_restore_context_from_tcb(ctx, t);
                if (!psx_is_dispatchable(pc)) {
                    char msg[96];
                    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", t,
                                  pc);
                    trap_crash(msg);
                }
            } else {
                pc = ctx->pc;  // cold boot: the BIOS has no tables yet
            }
        }
        g_sched_escape.kind = PSX_SCHED_ESC_NONE;
        ctx->pc = pc;
        core_dispatch(ctx, pc);

        // The thread's top-level code returned: back to the thread that
        // switched to it, or the guest has exited.
        const u32 r = g_sched_return_tcb;
        const u32 cur = psx_sched_current_tcb(ctx);
        if (!(psx_sched_tcb_valid(ctx, r) && r != cur)) {
            g_sched_escape.kind = PSX_SCHED_ESC_EXIT;
            return;
        }
        g_sched_return_tcb = 0;
        psx_sched_set_current_tcb(ctx, r);
        g_sched_escape = SchedEscape{PSX_SCHED_ESC_SWITCH, r, 0};
        escape_ring_append(ctx, cur, r);
        escape_arrived();
    }
}

void psx_scheduler_run(CPUState *ctx) {
    s_sched.ctx = ctx;
    savestate_set_resume_handler(psx_hle_scheduler_enabled() ? psx_scheduler_resume_at : nullptr);
    // After a reset the thread words RAM still holds belong to the kernel that
    // was running: the run starts at the reset vector, not in one of them.
    g_sched_escape = s_sched.cold_start ? SchedEscape{PSX_SCHED_ESC_RESUME, 0, ctx->pc} : SchedEscape{};
    s_sched.cold_start = 0;
    s_sched.running = 1;
    if (setjmp(g_scheduler_jmpbuf) != 0) escape_arrived();
    scheduler_loop(s_sched.ctx);
    s_sched.running = 0;
}

// ---- ChangeThread ---------------------------------------------------------------------------

// No switch: continue with the current TCB's registers (or, without one,
// return from the exception as RFE would). Inside a handler the delivery is
// left at once with the thread-switch reason.
static int change_thread_fallback(CPUState *ctx) {
    const u32 t = psx_sched_current_tcb(ctx);
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    if (t) {
        for (u32 r = 1; r < 32; ++r) ctx->gpr[r] = ctx->read_word(t + psx_tcb_reg_offset(r));
        ctx->hi = ctx->read_word(t + PSX_TCB_HI);
        ctx->lo = ctx->read_word(t + PSX_TCB_LO);
        ctx->pc = ctx->read_word(t + PSX_TCB_RESUME_PC);
        const u32 saved = ctx->read_word(t + PSX_TCB_SR);
        sr = (saved & ~0x3Fu) | ((saved >> 2) & 0xFu);
        if (psx_get_in_exception()) {
            g_exc_escape_reason = PSX_EXC_ESCAPE_THREAD;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
        return 1;
    }
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    return 1;
}

// The high-level switch: save the running thread, name the new one and
// long-jump to the loop, which restores it.
static int switch_hle(CPUState *ctx, u32 cur, u32 target) {
    if (ctx->read_word(target) != PSX_TCB_IN_USE) return change_thread_fallback(ctx);
    if (core_native_thread_switch_bail()) return 1;
    if (ctx->read_word(cur) == PSX_TCB_IN_USE) psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
    psx_sched_set_current_tcb(ctx, target);
    g_sched_return_tcb = cur;
    escape_ring_append(ctx, cur, target);
    if (PSX_UNLIKELY(g_parity_trace_armed) && g_core_hooks.parity_yield) g_core_hooks.parity_yield(ctx, target);
    psx_scheduler_escape(PSX_SCHED_ESC_SWITCH, target, 0);
}

// ---- fiber mode -------------------------------------------------------------------------------

static HostThread *find_slot(u32 tcb) {
    for (HostThread &h : s_sched.host_threads)
        if (h.in_use && h.tcb == tcb) return &h;
    return nullptr;
}

static HostThread *claim_slot() {
    for (HostThread &h : s_sched.host_threads) {
        if (h.in_use) continue;
        h = HostThread{};
        return &h;
    }
    trap_crash("BIOS thread fiber table full");
}

static void thread_fiber_entry(void *param);

// The fiber switch: save the running thread, run the target on its fiber
// (created on first use) and come back here when a thread switches back.
static int switch_fiber(CPUState *ctx, u32 cur, u32 target) {
    if (core_native_thread_switch_bail()) return 1;

    if (!s_sched.main_fiber) {
        s_sched.main_fiber = psx_fiber_convert_thread();
        if (!s_sched.main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    PsxFiber *self = psx_fiber_current();
    HostThread *cs = find_slot(cur);
    if (!cs) cs = claim_slot();
    cs->fiber = self;
    cs->tcb = cur;
    cs->ctx = ctx;
    cs->in_use = 1;
    cs->owned = self != s_sched.main_fiber;
    cs->finished = 0;
    int saved_cur = 0;
    const u32 status = ctx->read_word(cur);
    if (status == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
        saved_cur = 1;
    } else if (status == PSX_TCB_FREE) {
        cs->finished = 1;
    }

    HostThread *ts = find_slot(target);
    if (ctx->read_word(target) != PSX_TCB_IN_USE) return change_thread_fallback(ctx);
    if (!(ts && ts->fiber && !ts->finished)) {
        if (ts && ts->finished && ts->fiber && ts->owned && ts->fiber != psx_fiber_current())
            psx_fiber_destroy(ts->fiber);
        if (!ts) ts = claim_slot();
        *ts = HostThread{target, nullptr, nullptr, 0, ctx, 1, 1, 0};
        ts->fiber = psx_fiber_create((size_t)psx_fiber_stack_kb() * 1024, thread_fiber_entry, ts);
        if (!ts->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
        s_sched.fibers_created++;
    }
    ts->return_fiber = self;
    ts->return_tcb = cur;
    psx_sched_set_current_tcb(ctx, target);
    (void)psx_restore_context_from_tcb(ctx, target);
    psx_fiber_switch(ts->fiber);

    // This thread runs again.
    if (saved_cur) {
        psx_sched_set_current_tcb(ctx, cur);
        (void)psx_restore_context_from_tcb(ctx, cur);
    }
    if (g_pending_exception_longjmp && psx_fiber_current() == g_exception_owner_fiber) {
        const int code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        core_escape_fixup(g_exc_setjmp_epoch, code);
        std::longjmp(exception_jmpbuf, code);
    }
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

// The first code a thread's fiber runs: the thread from its TCB, until its
// top-level code returns; then back to the thread that switched to it.
static void thread_fiber_entry(void *param) {
    HostThread *slot = static_cast<HostThread *>(param);
    CPUState *ctx = slot->ctx;
    psx_sched_set_current_tcb(ctx, slot->tcb);
    const u32 pc = restore_tcb(ctx, slot->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    if (pc) core_dispatch(ctx, pc);
    slot->finished = 1;
    if (slot->return_fiber) {
        if (psx_sched_tcb_valid(ctx, slot->return_tcb)) {
            psx_sched_set_current_tcb(ctx, slot->return_tcb);
            (void)psx_restore_context_from_tcb(ctx, slot->return_tcb);
        }
        psx_fiber_switch(slot->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

int psx_sched_change_thread(CPUState *ctx) {
    const int hle = psx_hle_scheduler_enabled();
    const u32 target = ctx->gpr[5];
    const u32 cur = psx_sched_current_tcb(ctx);
    if (psx_get_in_exception()) return change_thread_fallback(ctx);
    if (!hle && g_ds_recording && g_core_hooks.thread_switch_noted) g_core_hooks.thread_switch_noted();
    if (!psx_sched_tcb_valid(ctx, cur) || !psx_sched_tcb_valid(ctx, target)) return change_thread_fallback(ctx);
    if (target == cur) {
        // Continue after the SYSCALL, pc cleared as every in-line system call
        // leaves it (the interpreter would otherwise run the SYSCALL again).
        if (!hle) g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    return hle ? switch_hle(ctx, cur, target) : switch_fiber(ctx, cur, target);
}

int psx_sched_fiber_slots_in_use() {
    int n = 0;
    for (const HostThread &h : s_sched.host_threads) n += h.in_use != 0;
    return n;
}

u64 psx_sched_fibers_created() { return s_sched.fibers_created; }

// ---- bail ledger and RA tripwire ---------------------------------------------------------------

void psx_bail_record(u32 expected_ra, u32 expected_sp, u32 actual_ra, u32 actual_sp) {
    if (!s_sched.bail_latched) {
        s_sched.bail_latched = 1;
        g_bail_first_wild_pc = actual_ra;
        g_bail_first_site_ra = expected_ra;
        g_bail_first_site_sp = expected_sp;
        g_bail_first_guest_sp = actual_sp;
        g_bail_first_frame = (u32)s_frame_count;
        g_bail_first_in_exc = psx_get_in_exception();
    }
    const u32 home = ((actual_ra * (u32)-457) ^ (expected_ra * 433u)) & (BAIL_LEDGER_SLOTS - 1);
    for (u32 k = 0; k < BAIL_PROBES; ++k) {
        BailSlot &s = s_sched.bail_ledger[(home + k) & (BAIL_LEDGER_SLOTS - 1)];
        if (s.used && s.expected_ra == expected_ra && s.actual_ra == actual_ra) {
            s.count++;
            return;
        }
        if (!s.used) {
            s = BailSlot{expected_ra, actual_ra, expected_sp, actual_sp, 1, (u32)s_frame_count, 1};
            s_sched.bail_unique++;
            return;
        }
    }
    s_sched.bail_ledger[home].count++;
}

void psx_bail_ledger_top(u32 *ra, u32 *actual, u32 *sp, u32 *guest_sp, u64 *count, u32 *unique) {
    const BailSlot *top = nullptr;
    for (const BailSlot &s : s_sched.bail_ledger)
        if (s.used && (!top || s.count > top->count)) top = &s;
    const BailSlot none = {};
    if (!top) top = &none;
    if (ra) *ra = top->expected_ra;
    if (actual) *actual = top->actual_ra;
    if (sp) *sp = top->expected_sp;
    if (guest_sp) *guest_sp = top->actual_sp;
    if (count) *count = top->count;
    if (unique) *unique = s_sched.bail_unique;
}

void psx_ra_tripwire(CPUState *ctx, u32 prev_ra, u32 pc, u32 site) {
    if (g_ra_tw_latched || ctx->gpr[31] != 1 || prev_ra == 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_pc = pc;
    g_ra_tw_frame = (u32)s_frame_count;
    g_ra_tw_in_exc = psx_get_in_exception();
    g_ra_tw_sp = ctx->gpr[29];
}

// ---- test support -----------------------------------------------------------------------------

void psx_scheduler_reset() {
    g_sched_escape = SchedEscape{};
    g_sched_return_tcb = 0;
    s_sched.cold_start = 1;
}

void psx_scheduler_reset_for_tests() {
    PsxFiber *self = psx_fiber_current();
    for (HostThread &h : s_sched.host_threads)
        if (h.fiber && h.owned && h.fiber != self) psx_fiber_destroy(h.fiber);
    std::free(g_thread_ctx_ring);
    std::free(g_sched_escape_ring);
    g_thread_ctx_ring = nullptr;
    g_sched_escape_ring = nullptr;
    g_thread_ctx_ring_seq = g_sched_escape_seq = 0;
    s_sched = SchedulerState{};
    g_sched_escape = SchedEscape{};
    g_sched_return_tcb = 0;
    g_bail_first_wild_pc = g_bail_first_site_ra = g_bail_first_site_sp = g_bail_first_guest_sp = 0;
    g_bail_first_frame = 0;
    g_bail_first_in_exc = 0;
    g_ra_tw_latched = g_ra_tw_in_exc = 0;
    g_ra_tw_site = g_ra_tw_prev_ra = g_ra_tw_pc = g_ra_tw_frame = g_ra_tw_sp = 0;
}
