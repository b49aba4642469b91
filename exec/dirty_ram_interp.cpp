// Interpreter dispatch: runs guest code that has no usable translation. For
// one dispatch target it chooses the translated game function after all (its
// text intact), an overlay shard, or a run of the instruction executor
// (exec_run, exec/interp_exec.cpp), and it interprets only while execution
// stays in code that needs it: at a clean page the run hands the address back
// to the dispatcher, which runs the translation. This module decides where
// runs start, keeps their records (entry table, bitmaps, counters, the
// unsupported and guard records, the latest-record logs and the debug
// server's log controls), makes the interpreter's interrupt checks
// (the pumps), and owns the hand-off routines through which interpreted calls
// reach native code and come back into the run.
//
// Interpret-all mode stands in for translated code that is not linked (an
// empty BIOS table, or PSX_INTERPRET_ALL): the interpreter then fetches from
// any RAM mirror or the BIOS image, never hands back because a page is clean,
// follows calls flat (no host recursion per guest call) and leaves a run only
// where the dispatcher must act: the caller's return point, the exception
// sentinel, targets below 0x10000 (vector stubs and the high-level BIOS hook
// see 0xA0/0xB0/0xC0), the shell entry while the BIOS hook may skip it, the
// game's entry before game start, and the instruction guard. The executed-code
// bitmaps stay RAM-only. Every interrupt check it makes publishes the address
// where interpretation continues, RAM or ROM, as the resume address.
//
// Runs on the emulation thread only. Interrupt delivery and the scheduler
// leave these frames by long jumps, so every frame here holds plain data: no
// destructors, no locks. Invariants: g_dirty_interp_active and g_exec_phase
// are put back on every return; a run makes an interrupt check at every
// control transfer, hand-back and return point (skipped when one was made at
// the same cycle and address); a run never exceeds 1,000,000 instructions.
#include "exec/dirty_ram_interp.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/host_stack.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_tables.h"
#include "exec/interp_exec.h"
#include "exec/lockstep.h"
#include "overlay/overlay_loader.h"

DirtyRamPcSlot g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];

u32 g_dirty_interp_chain_target = 0;

u64 g_dirty_window_dispatches = 0;
u64 g_dirty_last_pump_insns = 0;
u64 g_dirty_ram_insns_run = 0;
u64 g_dirty_ram_blocks_run = 0;
u64 g_dirty_ram_guard_yields = 0;
u64 g_dirty_ram_native_handoffs = 0;
u64 g_dirty_ram_unsupported_midblock = 0;
u64 g_dirty_pump_count = 0;
u64 g_dirty_pump_max_gap_insns = 0;
u64 g_async_rfe_fire_count = 0;
u64 g_sentinel_reach_dirty = 0;

u32 g_dirty_ram_last_unsupported_entry = 0;
u32 g_dirty_ram_last_unsupported_entry_ra = 0;
u32 g_dirty_ram_last_unsupported_entry_sp = 0;
u64 g_dirty_ram_last_unsupported_insns = 0;
u32 g_dirty_ram_last_unsupported_pc = 0;
u32 g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;

u64 g_pczero_count = 0;
int g_pczero_latched = 0;
u32 g_pczero_addr = 0;
u32 g_pczero_ra = 0;
int g_pczero_in_exc = 0;
u32 g_pczero_dirty_safe = 0;

int g_insn_log_frozen = 0;
u32 g_insn_freeze_addr = 0;
u32 g_insn_freeze_nth = 0;
u32 g_insn_freeze_count = 0;

DirtyRamInsnLog g_dirty_ram_insn_log;
u64 g_dirty_ram_insn_log_seq = 0;
DirtyRamBlockLog g_dirty_ram_block_log;
u64 g_dirty_ram_block_log_seq = 0;
DirtyRamFlowLog g_dirty_ram_flow_log;
u64 g_dirty_ram_flow_log_seq = 0;

u32 g_insn_gate_lo = 0;
u32 g_insn_gate_hi = 0;
u32 g_insn_freeze_on_target = 0;
u32 g_ra_load_watch = 0;
int g_freeze_snap_valid = 0;
u32 g_freeze_snap_pc = 0;
u32 g_freeze_snap_insn = 0;
u32 g_freeze_snap_tcb = 0;
u32 g_freeze_snap_gpr[32];
int g_ra_load_snap_valid = 0;
u32 g_ra_load_snap_pc = 0;
u32 g_ra_load_snap_insn = 0;
u32 g_ra_load_snap_before_ra = 0;
u32 g_ra_load_snap_srcaddr = 0;
u32 g_ra_load_snap_gpr[32];

DirtyRamSiteRecord g_site_dd954;
DirtyRamSiteRecord g_site_dd264;
DirtyRamSiteRecord g_site_interp;

DirtyRamXsum *g_xsum = nullptr;
u64 g_xsum_seq = 0;
DirtyRamXdet *g_xdet = nullptr;
u64 g_xdet_seq = 0;
i32 g_xprobe_warmup = 0;

enum : u32 {
    LOW_CODE_LIMIT = 0x10000u,
    SITE_A954 = 0x8001A954u,
    SITE_6264 = 0x80046264u,
    WORD_UNMAPPED = 0xFFFFFFFFu,
    WORD_FILLER = 0xFFFFFFFDu,
    PUMP_GAP = 4095,
    ENTRY_POLL_MASK = 0x3F,
    PC_HASH = 0x9E3779B1u,
};

static const char k_recursion_msg[] =
    "dispatch recursion guard tripped \u2014 runaway self-call (see dispatch_depth + dirty_block cycle for the "
    "recursing PC)";
static const char k_xprobe_msg[] =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \u2014 see "
    "xprobe rings)";
static const u32 k_xprobe_targets[6] = {0x8001A954u, 0x8001C1ACu, 0x8001C4C0u, 0x80046264u, 0x8004630Cu, 0x8004DFA0u};
static const char *const k_xprobe_kinds[7] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

static struct InterpState {
    // Switches, -1 until read.
    int all_switch = -1;  // PSX_INTERPRET_ALL
    int all_forced = 0;   // test support
    int recursion_limit = -1;
    int recursion_tripped = 0;
    int entry_poll = -1;
    int mixed_owner = -1;
    long mixed_stack_kb = -1;
    int xprobe_env_read = 0;
    // Run bookkeeping.
    u32 entry_polls = 0;
    // Boundary probe.
    i32 xp_frame_trip = 0, xp_stk_trip = 0;
    int xp_tripped = 0;
    u32 xp_trip_frame = 0;
    int xp_depth_seen = 0;
    u32 xp_first_depth_frame = 0;
    u64 xp_first_depth_cycle = 0;
    int xp_frame_open = 0;
    DirtyRamXsum xp_cur = {};
    u64 xp_frame_start_cycle = 0;
    int xp_alloc_failed = 0;
} s_di;

static inline u32 phys(u32 a) { return a & PSX_PHYS_MASK; }

// ---- switches -----------------------------------------------------------------------

int psx_interpret_all_active() {
    if (PSX_UNLIKELY(s_di.all_switch < 0)) s_di.all_switch = env_switch("PSX_INTERPRET_ALL", 0);
    return s_di.all_switch | s_di.all_forced | (g_psx_tables.bios_count == 0);
}

void dirty_ram_interp_force_interpret_all(int on) { s_di.all_forced = on ? 1 : 0; }

static int recursion_limit() {
    if (PSX_UNLIKELY(s_di.recursion_limit < 0)) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        int limit = 256;
        if (v && *v) {
            limit = std::atoi(v);
            if (limit <= 31) limit = 32;
        }
        s_di.recursion_limit = limit;
    }
    return s_di.recursion_limit;
}

static int entry_poll_on() {
    if (PSX_UNLIKELY(s_di.entry_poll < 0)) s_di.entry_poll = env_switch("PSX_DIRTY_ENTRY_POLL", 1);
    return s_di.entry_poll;
}

static int mixed_owner_on() {
    if (PSX_UNLIKELY(s_di.mixed_owner < 0)) s_di.mixed_owner = env_switch("PSX_MIXED_OWNER", 1);
    return s_di.mixed_owner;
}

static long mixed_stack_kb() {
    if (PSX_UNLIKELY(s_di.mixed_stack_kb < 0)) {
        const char *v = std::getenv("PSX_MIXED_STACK_KB");
        long kb = 700;
        if (v && *v) {
            kb = std::atol(v);
            if (kb < 64) kb = 64;
        }
        s_di.mixed_stack_kb = kb;
    }
    return s_di.mixed_stack_kb;
}

// ---- modes --------------------------------------------------------------------------

int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }

// ---- fetching -----------------------------------------------------------------------

u32 fetch_word(u32 p) {
    const u8 *page = exec_code_page(p & PSX_PHYS_MASK);
    if (!page) return 0;
    u32 v;
    std::memcpy(&v, page + (p & 0xFFCu), 4);
    return v;
}

int dirty_ram_word_looks_decodable(u32 w) {
    u32 op = w >> 26;
    if (op == 0) {
        u32 f = w & 63;
        return f == 0 || f == 2 || f == 3 || f == 4 || f == 6 || f == 7 || f == 8 || f == 9 || f == 12 || f == 13 ||
               (f >= 16 && f <= 19) || (f >= 24 && f <= 27) || (f >= 32 && f <= 39) || f == 42 || f == 43;
    }
    return (op >= 1 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
           op == 48 || op == 50 || op == 56 || op == 58;
}

// ---- host stack -----------------------------------------------------------------------

// KiB of the emulation thread's stack in use below its base; 0 when the frame
// lies on another stack (a guest-thread fiber) or the bounds are unknown.
static u32 host_stack_used_kib() { return (u32)(host_stack_used((uintptr_t)__builtin_frame_address(0)) / 1024); }

// ---- per-frame site records -----------------------------------------------------------

static void site_count(DirtyRamSiteRecord *r) {
    u32 frame = (u32)s_frame_count;
    if (frame != r->cur_frame) {
        if (r->cur_count) {
            r->hist[r->hist_n % 32] = DirtyRamSiteHist{r->cur_frame, r->cur_count, psx_cycle_count};
            r->hist_n++;
        }
        r->cur_frame = frame;
        r->cur_count = 0;
    }
    r->cur_count++;
    if (r->cur_count > r->max_per_frame) r->max_per_frame = r->cur_count;
}

// One member "  \"name\": {...},\n"; history entries only while more than 96
// bytes of the buffer remain free.
static size_t site_json(char *buf, size_t size, const char *name, const DirtyRamSiteRecord *r) {
    if (size < 2) return 0;
    int n = std::snprintf(buf, size, "  \"%s\": ", name);
    if (n < 0 || (size_t)n >= size) return 0;
    size_t len = (size_t)n;
    JsonOut o;
    json_init(&o, buf + len, size - len);
    json_obj_begin(&o);
    json_kv_u64(&o, "max_per_frame", r->max_per_frame);
    json_kv_u64(&o, "cur_frame", r->cur_frame);
    json_kv_u64(&o, "cur_count", r->cur_count);
    json_key(&o, "history");
    json_arr_begin(&o);
    u32 count = r->hist_n < 32 ? r->hist_n : 32;
    for (u32 i = 0; i < count; ++i) {
        if (size - len - o.len <= 96) break;
        const DirtyRamSiteHist &h = r->hist[(r->hist_n - count + i) % 32];
        json_obj_begin(&o);
        json_kv_u64(&o, "f", h.frame);
        json_kv_u64(&o, "n", h.count);
        json_kv_u64(&o, "cyc", h.cycle);
        json_obj_end(&o);
    }
    json_arr_end(&o);
    json_obj_end(&o);
    if (o.overflow) {
        buf[0] = 0;
        return 0;
    }
    len += o.len;
    if (size - len < 3) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf + len, ",\n", 3);
    return len + 2;
}

int dirty_ram_re954_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    size_t len = 0;
    len += site_json(buf + len, size - len, "reentry_interp_8001A954", &g_site_interp);
    len += site_json(buf + len, size - len, "dispatch_8001A954", &g_site_dd954);
    len += site_json(buf + len, size - len, "dispatch_80046264", &g_site_dd264);
    return (int)len;
}

// ---- latest-record logs ---------------------------------------------------------------

void dirty_ram_log_marker(u32 pc, u32 value, u32 sp) {
    if (g_insn_log_frozen) return;
    DirtyRamInsnLog r = {};
    r.seq = ++g_dirty_ram_insn_log_seq;
    r.pc = pc;
    r.insn = value;
    r.sp = sp;
    r.frame = (u32)s_frame_count;
    g_dirty_ram_insn_log = r;
}

// ---- entry table ----------------------------------------------------------------------

static DirtyRamPcSlot *pc_slot(u32 p, int claim) {
    u32 start = p * PC_HASH;
    for (u32 k = 0; k < DIRTY_RAM_PC_TABLE_PROBES; ++k) {
        DirtyRamPcSlot &s = g_dirty_ram_pc_table[(start + k) & (DIRTY_RAM_PC_TABLE_SLOTS - 1)];
        if (s.addr == p) return &s;
        if (s.addr == 0) {
            if (!claim) return nullptr;
            s.addr = p;
            return &s;
        }
    }
    return nullptr;
}

const DirtyRamPcSlot *dirty_ram_pc_table_find(u32 p) { return pc_slot(p, 0); }

// ---- interrupt pumps -------------------------------------------------------------------

// The full check at c, with c published as the resume address and the site
// code; out of line, as the quick check settles most transfers.
static PSX_NOINLINE void pump_check(CPUState *ctx, u32 c, int site) {
    const u32 saved_pc = g_dirty_safe_resume_pc;
    const int saved_site = g_cosim_dirty_pump_site;
    const int seen = g_unsupported_seen;
    g_dirty_safe_resume_pc = c;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
    g_unsupported_seen = seen;
}

// The check made by the interpreter at c (pc already holds c): 1 = leave with
// pc as it stands (call bail, or execution redirected elsewhere); 0 = go on
// at c (pc = c). An unsupported instruction met by code the check ran does
// not stay flagged for the run that made it.
static int pump(CPUState *ctx, u32 c, int site) {
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    if (!psx_interrupts_quick_check(c)) pump_check(ctx, c, site);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0) {
        g_async_rfe_fire_count++;  // the handler came back to c
    } else if (phys(ctx->pc ^ c)) {
        return 1;  // a thread switch or similar redirected execution
    }
    ctx->pc = c;
    return 0;
}

// The checks at the instruction guard, at the end of a dispatch and in the
// precise slicer: no same-cycle test; the resume address is withdrawn
// afterwards.
void dirty_ram_pump_unconditional(CPUState *ctx, u32 resume, int site) {
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    const int saved_site = g_cosim_dirty_pump_site;
    const int seen = g_unsupported_seen;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = saved_site;
    g_unsupported_seen = seen;
}

int dirty_ram_pump_boundary(CPUState *ctx, u32 address, int site) {
    ctx->pc = address;
    return pump(ctx, address, site);
}

// ---- native hand-off -----------------------------------------------------------------

static int run_game_function(CPUState *ctx, u32 target) {
    g_mixed_depth++;
    ls_func_enter(target, ctx);
    const int phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_TRANSLATED;
    int r = psx_dispatch_game_compiled(ctx, target);
    g_exec_phase = phase;
    ls_func_exit(target, ctx, r);
    g_mixed_depth--;
    return r;
}

int interp_enter_compiled(CPUState *ctx, u32 target) {
    if (target == SITE_A954) site_count(&g_site_interp);
    if (!psx_game_text_native_ok(target)) return 0;
    if (mixed_owner_on() && (long)host_stack_used_kib() > mixed_stack_kb()) {
        ctx->pc = target;  // unwind through the call bail; the outer level makes the call
        g_psx_call_bail = 1;
        return 1;
    }
    return run_game_function(ctx, target);
}

int dispatch_nonlocal_call(CPUState *ctx, u32 target, u32 ret, u32 *next) {
    const int phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_TRANSLATED;
    ctx->pc = 0;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = phase;
    if (g_psx_call_bail || ctx->pc) return 1;
    ctx->pc = ret;
    if (pump(ctx, ret, DIRTY_PUMP_NATIVE_CALL)) return 1;
    ctx->pc = 0;
    *next = ret;
    return 0;
}

int psx_call_contract(CPUState *ctx, u32 ret, u32 sp) {
    if (g_psx_call_bail) {
        if (phys(ctx->pc ^ ret) == 0 && ctx->gpr[29] == sp) {
            ctx->pc = 0;
            g_psx_call_bail = 0;
            g_psx_bail_resolved++;
            return 0;
        }
        return 1;
    }
    if (ctx->gpr[29] == sp && phys(ctx->gpr[31] ^ ret) == 0) return 0;
    g_psx_bail_first++;
    g_psx_call_bail = 1;
    psx_bail_record(ret, sp, ctx->gpr[31], ctx->gpr[29]);
    ctx->pc = ctx->gpr[31];
    return 1;
}

// ---- the run ------------------------------------------------------------------------------

static void record_stop(const ExecRun &run, u32 entry_ra, u32 entry_sp, u32 pc, u32 insn, const char *reason) {
    g_dirty_ram_last_unsupported_entry = run.target;
    g_dirty_ram_last_unsupported_entry_ra = entry_ra;
    g_dirty_ram_last_unsupported_entry_sp = entry_sp;
    g_dirty_ram_last_unsupported_insns = run.n;
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = insn;
    g_dirty_ram_last_unsupported_reason = reason;
}

// The instruction guard: yield to the dispatcher at c.
static void guard_yield(CPUState *ctx, u32 c) {
    ctx->pc = c;
    g_dirty_ram_guard_yields++;
    if (g_dirty_ram_insns_run - g_dirty_last_pump_insns > PUMP_GAP) {
        dirty_ram_pump_unconditional(ctx, c, DIRTY_PUMP_GUARD);
        if (ctx->pc == 0 && !g_psx_call_bail) {
            g_async_rfe_fire_count++;
            ctx->pc = c;
        }
    }
}

// Step 9 of a dispatch: the first run that ended with pc 0 is latched, and an
// interrupt check is made when more than 4,095 instructions passed since the
// interpreter's latest one.
static int finish(CPUState *ctx, u32 target) {
    if (ctx->pc == 0) {
        g_pczero_count++;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = target;
            g_pczero_ra = ctx->gpr[31];
            g_pczero_in_exc = psx_get_in_exception();
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    u64 gap = g_dirty_ram_insns_run - g_dirty_last_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap > PUMP_GAP) {
        g_dirty_pump_count++;
        const u32 before = ctx->pc;
        dirty_ram_pump_unconditional(ctx, before, DIRTY_PUMP_EXIT);
        if (ctx->pc == 0 && before) {
            g_async_rfe_fire_count++;
            ctx->pc = before;
        }
    }
    return 1;
}

static void freeze_advance(u32 p) {
    if (g_insn_freeze_addr == 0 || g_insn_freeze_addr != p) return;
    if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

// Steps 7 and 8: one run from target. 0 when its first instruction was unsupported.
static int interpret(CPUState *ctx, u32 target, u32 ret, int all, int fp_log, const OverlayRegsSnapshot *snap) {
    const u32 p = phys(target);
    if (!(p >= LOW_CODE_LIMIT && p < g_overlay_region_floor && !dirty_ram_is_dirty(p))) g_dirty_window_dispatches++;
    g_unsupported_seen = 0;

    DirtyRamPcSlot *slot = pc_slot(p, 1);
    if (slot) {
        slot->entries++;
        if (target != g_dirty_interp_chain_target) slot->unchained++;
    }
    if ((p & 0x1FE00000u) == 0) g_dirty_ram_dispatch_pc_bitmap[p >> 7] |= 1u << ((p >> 2) & 31);
    g_dirty_interp_chain_target = 0;

    const u32 pc_before = ctx->pc;
    if (entry_poll_on() && (s_di.entry_polls++ & ENTRY_POLL_MASK) == ENTRY_POLL_MASK) {
        ctx->pc = target;
        if (all) {  // interpret-all: the target is where a delivered exception returns to
            const u32 saved = g_dirty_safe_resume_pc;
            g_dirty_safe_resume_pc = target;
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = saved;
        } else {
            psx_check_interrupts(ctx);
        }
    }

    const u32 entry_ra = ctx->gpr[31];
    const u32 entry_sp = ctx->gpr[29];
    ExecRun run = {};
    run.target = target;
    run.ret = ret;
    run.all = all;
    run.watch_boot = all && !fntrace_is_game_started();
    run.game_entry = run.watch_boot ? fntrace_game_entry() : 0;
    const int end = exec_run(ctx, &run);
    switch (end) {
    case EXEC_RUN_NOTHING: ctx->pc = pc_before; return 0;
    case EXEC_RUN_UNSUPPORTED:
        record_stop(run, entry_ra, entry_sp, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
        g_dirty_ram_unsupported_midblock++;
        ctx->pc = 0;
        break;
    case EXEC_RUN_GUARD:
        record_stop(run, entry_ra, entry_sp, run.at, fetch_word(run.at), "instruction guard");
        guard_yield(ctx, run.at);
        break;
    default: break;
    }
    g_dirty_ram_blocks_run++;
    if (slot) slot->insns += run.n;
    if (end != EXEC_RUN_LEFT_NO_CHAIN && !g_psx_call_bail) g_dirty_interp_chain_target = ctx->pc;
    if (fp_log) overlay_fp_log(target, snap, ctx, 0);
    return finish(ctx, target);
}

// Steps 3-8 for one target (the guard and the mode words are handled around it).
static int dispatch_target(CPUState *ctx, u32 target, u32 ret) {
    const u32 p = phys(target);

    if (target == PSX_EXCEPTION_SENTINEL) {
        g_sentinel_reach_dirty++;
        const int in_handler = psx_get_in_exception();
        if (!in_handler) g_sentinel_reach_traps++;
        ctx->pc = 0;
        if (in_handler) psx_exception_longjmp();
        return finish(ctx, target);
    }

    if (psx_game_text_native_ok(target) && run_game_function(ctx, target)) return finish(ctx, target);

    // Shards, and whether the target is interpreted (1) or tried as unlisted RAM (0).
    const int in_text = psx_game_address_in_text(target);
    int go = -1;
    int fp_log = 0;
    OverlayRegsSnapshot snap;
    if (overlay_fp_enabled()) {
        if (p >= LOW_CODE_LIMIT && p < g_overlay_region_floor && !dirty_ram_is_dirty(p)) {
            if (overlay_loader_dispatch(ctx, target)) return finish(ctx, target);
            go = in_text;
        } else if (overlay_loader_is_candidate(p)) {
            overlay_regs_snap(&snap, ctx);
            freeze_advance(p);
            if (overlay_loader_dispatch(ctx, target)) {
                overlay_fp_log(target, &snap, ctx, 1);
                return finish(ctx, target);
            }
            fp_log = 1;
            go = in_text || dirty_ram_is_dirty(p);
        }
    }
    if (go < 0) {
        if (overlay_loader_dispatch(ctx, target)) return finish(ctx, target);
        go = in_text || dirty_ram_is_dirty(p);
    }

    const int all = psx_interpret_all_active();
    if (!all && !go) {  // unlisted RAM: only at or above the overlay floor, and only what looks like code
        if ((target & 0x1FE00000u) != 0 || p < g_overlay_region_floor) return 0;
        u32 w = fetch_word(p);
        if (w == WORD_UNMAPPED || w == WORD_FILLER || !dirty_ram_word_looks_decodable(w)) return 0;
        dirty_ram_mark_executable_range(p, 4);
    }
    if ((target & 3) || !exec_code_page(target)) return 0;  // a misaligned target is the unknown-target path's
    return interpret(ctx, target, ret, all, fp_log, fp_log ? &snap : nullptr);
}

int dirty_ram_dispatch(CPUState *ctx, u32 target, u32 ret) {
    if (g_psx_dispatch_depth > recursion_limit() && !s_di.recursion_tripped) {
        s_di.recursion_tripped = 1;
        psx_fatal_halt(k_recursion_msg);
    }
    if (target == SITE_A954) site_count(&g_site_dd954);
    else if (target == SITE_6264) site_count(&g_site_dd264);
    const int saved_active = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = EXEC_PHASE_INTERPRETER;
    int r = dispatch_target(ctx, target, ret);
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return r;
}

// ---- boundary probe -------------------------------------------------------------------

static int xprobe_rings_ready() {
    if (g_xsum && g_xdet) return 1;
    if (s_di.xp_alloc_failed) return 0;
    if (!g_xsum) g_xsum = (DirtyRamXsum *)std::calloc(DIRTY_RAM_XSUM_SIZE, sizeof(DirtyRamXsum));
    if (!g_xdet) g_xdet = (DirtyRamXdet *)std::calloc(DIRTY_RAM_XDET_SIZE, sizeof(DirtyRamXdet));
    if (g_xsum && g_xdet) return 1;
    s_di.xp_alloc_failed = 1;
    std::fprintf(stderr, "tolvane: boundary probe: cannot allocate its rings (%zu bytes): %s\n",
                 DIRTY_RAM_XSUM_SIZE * sizeof(DirtyRamXsum) + DIRTY_RAM_XDET_SIZE * sizeof(DirtyRamXdet),
                 std::strerror(errno));
    return 0;
}

static void xprobe_read_env() {
    if (s_di.xprobe_env_read) return;
    s_di.xprobe_env_read = 1;
    const char *v;
    if ((v = std::getenv("PSX_XPROBE_FRAME_TRIP")) && *v) s_di.xp_frame_trip = std::atoi(v);
    if ((v = std::getenv("PSX_XPROBE_STK_KB")) && *v) s_di.xp_stk_trip = std::atoi(v);
    if ((v = std::getenv("PSX_XPROBE_WARMUP")) && *v) g_xprobe_warmup = std::atoi(v);
}

// Closes the open frame into the summary ring.
static void xprobe_close_frame() {
    if (!s_di.xp_frame_open || !g_xsum) return;
    DirtyRamXsum s = s_di.xp_cur;
    s.cycles = psx_cycle_count - s_di.xp_frame_start_cycle;
    g_xsum[g_xsum_seq % DIRTY_RAM_XSUM_SIZE] = s;
    g_xsum_seq++;
    s_di.xp_frame_open = 0;
}

void dirty_ram_xprobe_arm(i32 frame_trip, i32 stk_kb, i32 warmup) {
    s_di.xprobe_env_read = 1;  // an explicit arming overrides the environment
    s_di.xp_frame_trip = frame_trip;
    s_di.xp_stk_trip = stk_kb;
    g_xprobe_warmup = warmup;
    s_di.xp_tripped = 0;
}

void dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 source_pc, int kind) {
    int watched = 0;
    for (u32 t : k_xprobe_targets) watched |= t == target;
    if (!watched || !ctx || !xprobe_rings_ready()) return;
    xprobe_read_env();
    const u32 frame = (u32)s_frame_count;
    if (s_di.xp_frame_open && s_di.xp_cur.frame != frame) xprobe_close_frame();
    if (!s_di.xp_frame_open) {
        s_di.xp_frame_open = 1;
        s_di.xp_cur = DirtyRamXsum{frame, 0, 0, 0, 0, 0};
        s_di.xp_frame_start_cycle = psx_cycle_count;
    }
    const u32 kib = host_stack_used_kib();
    const u32 depth = g_mixed_depth > 0 ? (u32)g_mixed_depth : 0;
    DirtyRamXsum &cur = s_di.xp_cur;
    cur.crossings++;
    if (target == SITE_A954) cur.crossings_954++;
    if (depth > cur.depth) cur.depth = depth;
    if (kib > cur.stack_kib) cur.stack_kib = kib;
    if (depth && !s_di.xp_depth_seen) {
        s_di.xp_depth_seen = 1;
        s_di.xp_first_depth_frame = frame;
        s_di.xp_first_depth_cycle = psx_cycle_count;
    }
    const u32 k = kind >= 0 && kind <= 6 ? (u32)kind : 0;
    g_xdet[g_xdet_seq % DIRTY_RAM_XDET_SIZE] =
        DirtyRamXdet{frame,          psx_cycle_count, source_pc, target, k == 6 ? ctx->gpr[2] : ctx->gpr[4],
                     ctx->gpr[29],   ctx->gpr[31],    kib,       i_stat, i_mask,
                     (u16)depth,     6,               (u8)(k + 20)};
    g_xdet_seq++;
    if (!s_di.xp_tripped && (i64)frame >= (i64)g_xprobe_warmup &&
        ((s_di.xp_frame_trip > 0 && (u32)s_di.xp_frame_trip < cur.crossings) ||
         (s_di.xp_stk_trip > 0 && (u32)s_di.xp_stk_trip < kib))) {
        s_di.xp_tripped = 1;
        s_di.xp_trip_frame = frame;
        psx_fatal_halt(k_xprobe_msg);
    }
}

int dirty_ram_xprobe_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    xprobe_read_env();
    xprobe_close_frame();
    JsonOut o;
    json_init(&o, buf, size);
    json_obj_begin(&o);
    json_kv_bool(&o, "tripped", s_di.xp_tripped);
    json_kv_u64(&o, "trip_frame", s_di.xp_trip_frame);
    json_kv_i64(&o, "mixed_depth_now", g_mixed_depth);
    json_kv_u64(&o, "first_depth_frame", s_di.xp_first_depth_frame);
    json_kv_u64(&o, "first_depth_cycle", s_di.xp_first_depth_cycle);
    json_kv_i64(&o, "frame_trip", s_di.xp_frame_trip);
    json_kv_i64(&o, "stk_kb_trip", s_di.xp_stk_trip);
    json_kv_i64(&o, "warmup", g_xprobe_warmup);
    json_key(&o, "watched");
    json_arr_begin(&o);
    u64 first = g_xdet_seq > DIRTY_RAM_XDET_SIZE ? g_xdet_seq - DIRTY_RAM_XDET_SIZE : 0;
    for (u64 s = first; g_xdet && s < g_xdet_seq && !o.overflow; ++s) {
        const DirtyRamXdet &d = g_xdet[s % DIRTY_RAM_XDET_SIZE];
        json_obj_begin(&o);
        json_kv_u64(&o, "frame", d.frame);
        json_kv_u64(&o, "cycle", d.cycle);
        json_kv_hex32(&o, "src", d.source_pc);
        json_kv_hex32(&o, "target", d.target);
        json_kv_hex32(&o, "arg", d.arg);
        json_kv_hex32(&o, "sp", d.sp);
        json_kv_hex32(&o, "ra", d.ra);
        json_kv_u64(&o, "stk_kb", d.stack_kib);
        json_kv_hex32(&o, "istat", d.istat);
        json_kv_hex32(&o, "imask", d.imask);
        json_kv_u64(&o, "depth", d.depth);
        json_kv_str(&o, "kind", k_xprobe_kinds[(d.kind - 20) % 7]);
        json_obj_end(&o);
    }
    json_arr_end(&o);
    json_key(&o, "summary");
    json_arr_begin(&o);
    first = g_xsum_seq > DIRTY_RAM_XSUM_SIZE ? g_xsum_seq - DIRTY_RAM_XSUM_SIZE : 0;
    for (u64 s = first; g_xsum && s < g_xsum_seq && !o.overflow; ++s) {
        const DirtyRamXsum &x = g_xsum[s % DIRTY_RAM_XSUM_SIZE];
        json_obj_begin(&o);
        json_kv_u64(&o, "frame", x.frame);
        json_kv_u64(&o, "crossings", x.crossings);
        json_kv_u64(&o, "crossings_8001A954", x.crossings_954);
        json_kv_u64(&o, "depth", x.depth);
        json_kv_u64(&o, "stk_kb", x.stack_kib);
        json_kv_u64(&o, "cycles", x.cycles);
        json_obj_end(&o);
    }
    json_arr_end(&o);
    json_obj_end(&o);
    return o.overflow ? 0 : (int)o.len;
}

// ---- test support ----------------------------------------------------------------------

void dirty_ram_interp_reset_for_tests() {
    std::free(g_xsum);
    std::free(g_xdet);
    g_xsum = nullptr;
    g_xdet = nullptr;
    g_xsum_seq = g_xdet_seq = 0;
    g_xprobe_warmup = 0;
    s_di = InterpState{};
    g_dirty_last_pump_insns = 0;
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
    g_dirty_interp_active = g_exec_phase = g_mixed_depth = 0;
    g_dirty_interp_chain_target = g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    g_dirty_window_dispatches = g_dirty_ram_insns_run = g_dirty_ram_blocks_run = 0;
    g_dirty_ram_guard_yields = g_dirty_ram_native_handoffs = g_dirty_ram_unsupported_midblock = 0;
    g_dirty_pump_count = g_dirty_pump_max_gap_insns = g_async_rfe_fire_count = g_sentinel_reach_dirty = 0;
    g_dirty_ram_last_unsupported_entry = g_dirty_ram_last_unsupported_entry_ra = 0;
    g_dirty_ram_last_unsupported_entry_sp = 0;
    g_dirty_ram_last_unsupported_insns = 0;
    g_dirty_ram_last_unsupported_pc = g_dirty_ram_last_unsupported_insn = 0;
    g_dirty_ram_last_unsupported_reason = nullptr;
    g_pczero_count = 0;
    g_pczero_latched = g_pczero_in_exc = 0;
    g_pczero_addr = g_pczero_ra = g_pczero_dirty_safe = 0;
    g_insn_log_frozen = 0;
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_site_dd954 = g_site_dd264 = g_site_interp = DirtyRamSiteRecord{};
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    g_dirty_ram_block_log = DirtyRamBlockLog{};
    g_dirty_ram_flow_log = DirtyRamFlowLog{};
    g_dirty_ram_insn_log_seq = g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = 0;
    g_insn_gate_lo = g_insn_gate_hi = g_insn_freeze_on_target = g_ra_load_watch = 0;
    g_freeze_snap_valid = g_ra_load_snap_valid = 0;
    g_freeze_snap_pc = g_freeze_snap_insn = g_freeze_snap_tcb = 0;
    g_ra_load_snap_pc = g_ra_load_snap_insn = g_ra_load_snap_before_ra = g_ra_load_snap_srcaddr = 0;
    std::memset(g_freeze_snap_gpr, 0, sizeof g_freeze_snap_gpr);
    std::memset(g_ra_load_snap_gpr, 0, sizeof g_ra_load_snap_gpr);
    interp_exec_reset_for_tests();
}
