// Precise slicing: translated game code takes interrupts only at its check
// points, at branch edges. With PSX_PRECISE_SLICE=1 every block start asks
// whether an interrupt can arrive within the block (one is deliverable now, or
// the nearest device event lies within the block's cycles plus the margin,
// or the block holds an MTC0); if so the block runs here in the interpreter,
// one instruction at a time with an interrupt check after each until one is
// taken, and control goes back to translated code at the next address that
// has a translation.
#include "exec/precise_slice.h"

#include <climits>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/interp_exec.h"

u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;
u32 g_slice_exit_want = 0;
u32 g_slice_entry_deliverable = 0;
u32 g_slice_last_block = 0;
u32 g_slice_last_first_pc = 0;
u32 g_slice_last_first_insn = 0;
u32 g_slice_last_committed = 0;
u32 g_slice_last_sr = 0;
u32 g_slice_last_istat = 0;
u32 g_slice_last_imask = 0;

static constexpr u32 k_iteration_limit = 200000;
static constexpr u32 k_sr_iec = 1u << 0;
static constexpr u32 k_sr_im2 = 1u << 10;

// The switches, decided at the first block start.
static int s_slice_on = -1;
static int s_always = 0;
static u32 s_margin = 0;

static void decide_switches() {
    s_slice_on = env_switch_one("PSX_PRECISE_SLICE");
    s_always = env_switch_one("PSX_PRECISE_ALWAYS");
    // A number as atoi reads it; negative is 0, beyond the int range the largest int.
    const char *v = std::getenv("PSX_PRECISE_MARGIN");
    const long m = v && v[0] ? std::strtol(v, nullptr, 10) : 0;
    s_margin = m < 0 ? 0u : m > INT_MAX ? (u32)INT_MAX : (u32)m;
}

static inline int deliverable_now(const CPUState *ctx) {
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    return (i_stat & i_mask) != 0 && !psx_get_in_exception() && (sr & k_sr_iec) && (sr & k_sr_im2);
}

// Where translated code can take over again: outside the game text, on a
// dirty page, or at a row of the game table.
static int in_text(u32 a) { return psx_game_address_in_text(a); }
static int dirty(u32 a) { return dirty_ram_is_dirty(a & PSX_PHYS_MASK); }
static int dispatchable(u32 a) { return !in_text(a) || dirty(a) || psx_game_is_function_entry(a); }

// The interrupt check inside a slice, with a published as the resume address.
// Returns where execution goes on: the handler's own redirection, or a.
static u32 slice_check(CPUState *ctx, u32 a, bool before_instruction) {
    ctx->pc = a;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_committed = a;
    dirty_ram_pump_unconditional(ctx, a, DIRTY_PUMP_SLICER);
    g_slice_irq_taken++;
    if (ctx->pc) return ctx->pc;
    if (before_instruction) g_async_rfe_fire_count++;
    return a;
}

enum : u32 { EXIT_HAND_BACK = 1, EXIT_UNSUPPORTED = 2, EXIT_BAIL = 3, EXIT_LIMIT = 4 };

// The interpreted slice from block; returns the exit reason, with *at the
// address reached and *iter the iteration it ended in.
static u32 run_slice(CPUState *ctx, u32 block, u32 *at, u32 *iter) {
    u32 a = block;
    bool taken = false;
    u32 i = 0;
    for (; i < k_iteration_limit; ++i) {
        if (!taken && deliverable_now(ctx)) {  // the check before an instruction is an iteration of its own
            a = slice_check(ctx, a, true);
            taken = true;
            if (dispatchable(a)) break;
            continue;
        }
        u32 next = a + 4;
        const int r = exec_one_fetched(ctx, a, fetch_word(a & PSX_PHYS_MASK), &next);
        g_dirty_ram_insns_run++;
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            ctx->pc = a;
            *at = a;
            *iter = i;
            return EXIT_UNSUPPORTED;
        }
        a = r == 0 ? next : ctx->pc;
        ctx->pc = a;
        if (g_psx_call_bail) {
            *at = a;
            *iter = i;
            return EXIT_BAIL;
        }
        if (!taken) {
            if (deliverable_now(ctx)) {
                a = slice_check(ctx, a, false);
                taken = true;
            } else if (r == 0) {
                continue;
            }
        }
        if (dispatchable(a)) break;
    }
    *at = a;
    *iter = i;
    return i < k_iteration_limit ? EXIT_HAND_BACK : EXIT_LIMIT;
}

int psx_slice_block(CPUState *ctx, u32 block, u32 n, int flag) {
    if (PSX_LIKELY(s_slice_on == 0)) return 0;
    if (s_slice_on < 0) {
        decide_switches();
        if (!s_slice_on) return 0;
    }
    if (g_precise_mode || psx_get_in_exception()) return 0;

    const int d = deliverable_now(ctx);
    const u32 e = cycles_to_next_event();
    const u32 w = s_margin + n;
    const bool wrapped = w < n;
    if (!(d || s_always || wrapped || w >= e || flag)) return 0;
    g_slice_entry_deliverable = (u32)d;

    const int saved_interp = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    const int saved_precise = g_precise_mode;
    ctx->pc = block;
    g_slice_fired++;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = EXEC_PHASE_INTERPRETER;
    g_slice_last_block = block;
    g_slice_last_first_pc = block;
    g_slice_last_first_insn = fetch_word(block & PSX_PHYS_MASK);
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = 0;
    g_slice_exit_want = g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;

    u32 a = block, iter = 0;
    const u32 reason = run_slice(ctx, block, &a, &iter);

    ctx->pc = a;
    g_slice_exit_pc = a;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_dispatchable = (u32)dispatchable(a);
    g_slice_exit_dirty = (u32)dirty(a);
    g_slice_exit_in_text = (u32)in_text(a);
    g_slice_exit_want = (u32)psx_game_is_function_entry(a);
    g_dirty_interp_active = saved_interp;
    g_exec_phase = saved_phase;
    g_precise_mode = saved_precise;
    return 1;
}

void precise_slice_reset_for_tests() {
    s_slice_on = -1;
    s_always = 0;
    s_margin = 0;
    g_precise_mode = 0;
    g_slice_fired = g_slice_irq_taken = 0;
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = 0;
    g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = g_slice_exit_want = 0;
    g_slice_entry_deliverable = g_slice_last_block = g_slice_last_first_pc = g_slice_last_first_insn = 0;
    g_slice_last_committed = g_slice_last_sr = g_slice_last_istat = g_slice_last_imask = 0;
}
