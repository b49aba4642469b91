// Dispatcher: the trampoline between guest addresses and host execution.
//
// Each iteration resolves one target, in order: the high-level BIOS hook, the
// four-word vector stubs at 0xA0/0xB0/0xC0 (emulated in place), the routing of
// RAM code that must be interpreted (the shell's RAM copy, changed game text),
// the BIOS table by key (kernel code reached by its ROM address runs the RAM
// copy's translation, the shell's RAM copy runs the ROM translation, a kernel
// routine runs from the table only while its RAM copy is blessed), and
// otherwise the interpreter and then the unknown-target trap. The function that
// ran leaves the next address in pc (0: returned to r31).
//
// Runs on the emulation thread only. Interrupt delivery and the scheduler
// leave these frames by long jumps (the scheduler then resets the depth and the
// bail flag), so a dispatch frame holds plain data only: no destructors, no
// locks. Table searches take their sizes from the tables' counts; an empty
// table is a miss.
#include "exec/dispatch.h"

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core/traps.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/guest_abi.h"
#include "exec/guest_tables.h"

u64 g_psx_bail_first = 0;
u64 g_psx_bail_resolved = 0;
u64 g_psx_bail_flattened = 0;
u64 g_dispatch_static_hits = 0;

static struct DispatchState {
    PsxInterpDispatchFn interp = dirty_ram_dispatch;
} s_disp;

enum : u32 {
    LUI_T0 = 0x3C080000u,
    ADDIU_T0_T0 = 0x25080000u,
    JR_T0 = 0x01000008u,
    R8_MASK = 1u << 8,
};

void psx_dispatch_set_interp_for_tests(PsxInterpDispatchFn fn) { s_disp.interp = fn ? fn : dirty_ram_dispatch; }

void psx_dispatch_reset_for_tests() {
    s_disp = DispatchState{};
    g_debug_current_func_addr = 0;
    g_psx_bios_hle_hook = nullptr;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = g_psx_bail_anomaly = 0;
    g_dispatch_static_hits = 0;
}

// ---- tables ------------------------------------------------------------------------

static const PsxBiosDispatchRow *bios_find(u32 key) {
    const PsxBiosDispatchRow *rows = g_psx_tables.bios;
    u32 lo = 0, hi = g_psx_tables.bios_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (rows[mid].key < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < g_psx_tables.bios_count && rows[lo].key == key ? &rows[lo] : nullptr;
}

static const PsxGameDispatchRow *game_find(u32 addr) {
    const PsxGameDispatchRow *rows = g_psx_tables.game;
    u32 lo = 0, hi = g_psx_tables.game_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (rows[mid].address < addr) lo = mid + 1;
        else hi = mid;
    }
    return lo < g_psx_tables.game_count && rows[lo].address == addr ? &rows[lo] : nullptr;
}

// Whether a row's code ranges still match the text image (0 for a row without
// ranges, or whose ranges lie outside the range table).
static int game_row_native_ok(const PsxGameDispatchRow *row) {
    if (row->range_count == 0 || row->range_index > g_psx_tables.range_count ||
        row->range_count > g_psx_tables.range_count - row->range_index)
        return 0;
    return dirty_ram_text_native_ok_ranges(g_psx_tables.ranges + row->range_index, row->range_count);
}

int psx_game_address_in_text(u32 addr) {
    u32 p = addr & PSX_PHYS_MASK;
    return p >= PSX_GAME_TEXT_LO && p <= PSX_GAME_TEXT_HI;
}

int psx_game_text_native_ok(u32 addr) {
    const PsxGameDispatchRow *row = game_find(addr);
    return row ? game_row_native_ok(row) : 0;
}

int psx_dispatch_game_compiled(CPUState *ctx, u32 addr) {
    const PsxGameDispatchRow *row = game_find(addr);
    if (!row || !game_row_native_ok(row)) return 0;
    psx_check_interrupts_dispatch_entry(ctx, addr);
    ctx->pc = row->resume_label;
    row->fn(ctx);
    return 1;
}

int psx_game_is_function_entry(u32 addr) { return game_find(addr) != nullptr; }

// ---- one target ------------------------------------------------------------------------

static inline int in_shell_copy(u32 p) { return p >= PSX_SHELL_RAM_LO && p <= PSX_SHELL_RAM_HI; }

// The kernel's four-word call stubs at 0xA0, 0xB0 and 0xC0 (lui t0, hi; addiu
// t0, t0, lo; jr t0; nop), run in place: the fetch, four instruction steps, and
// the jump with t0 set. 0 when the words are something else.
static int run_vector_stub(CPUState *ctx, u32 target, u32 p) {
    u32 w0 = ctx->read_word(p), w1 = ctx->read_word(p + 4);
    u32 w2 = ctx->read_word(p + 8), w3 = ctx->read_word(p + 12);
    if ((w0 & 0xFFFF0000u) != LUI_T0 || (w1 & 0xFFFF0000u) != ADDIU_T0_T0 || w2 != JR_T0 || w3 != 0) return 0;
    psx_icache_fetch(ctx, target);
    for (int i = 0; i < 4; ++i) psx_scoreboard_step(ctx, R8_MASK);
    u32 t0 = (w0 << 16) + (u32)(i32)(i16)(w1 & 0xFFFF);
    ctx->gpr[8] = t0;
    ctx->pc = t0;
    return 1;
}

// Code that must go to the interpreter before the BIOS table is consulted: the
// shell's RAM copy after game start (or when it holds game code or is dirty
// before), and changed game text. 1 when the interpreter ran the target.
static int route_to_interpreter(CPUState *ctx, u32 target, u32 ret, u32 p) {
    if (in_shell_copy(p)) {
        int run;
        if (fntrace_is_game_started()) {
            (void)dirty_ram_text_native_ok(p);  // for its bookkeeping
            run = 1;
        } else {
            run = dirty_ram_text_native_ok(p) || dirty_ram_is_dirty(p);
        }
        return run && s_disp.interp(ctx, target, ret);
    }
    if (psx_game_address_in_text(p) && dirty_ram_is_dirty(p)) return s_disp.interp(ctx, target, ret);
    return 0;
}

static inline u32 table_key(u32 p) {
    if (p >= PSX_KERNEL_ROM_LO && p <= PSX_KERNEL_ROM_HI) return p - PSX_KERNEL_ROM_TO_RAM;
    if (in_shell_copy(p)) return p + PSX_SHELL_RAM_TO_ROM;
    return p;
}

static void run_target(CPUState *ctx, u32 target, u32 ret) {
    u32 p = target & PSX_PHYS_MASK;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
        ctx->pc = ctx->gpr[31];
        if (in_shell_copy(p)) (void)dirty_ram_text_native_ok(p);  // for its bookkeeping
        return;
    }
    if (((target & 0x1FFFFFEFu) == 0xA0 || p == 0xC0) && run_vector_stub(ctx, target, p)) return;
    if (route_to_interpreter(ctx, target, ret, p)) return;

    u32 key = table_key(p);
    const PsxBiosDispatchRow *row = bios_find(key);
    if (row && key >= KERNEL_AREA_LO && key < KERNEL_AREA_HI && !psx_kernel_bless_dispatchable(key)) row = nullptr;
    if (row) {
        g_debug_current_func_addr = key;
        debug_server_trace_dispatch(key);
        row->fn(ctx);
        g_dispatch_static_hits++;
        return;
    }
    if (!s_disp.interp(ctx, target, ret)) psx_unknown_dispatch(ctx, target, key);
}

// ---- the loop ---------------------------------------------------------------------------

void psx_dispatch_impl(CPUState *ctx, u32 target, u32 ret) {
    const int d0 = g_psx_dispatch_depth;
    const u32 entry_sp = ctx->gpr[29];
    g_psx_dispatch_depth++;
    for (;;) {
        fntrace_record(ctx, target);
        ctx->pc = 0;
        run_target(ctx, target, ret);
        psx_rfe_escape_check(ctx);

        if (g_psx_call_bail) {
            if (ret && ((ctx->pc ^ ret) & PSX_PHYS_MASK) == 0 && ctx->gpr[29] == entry_sp) {
                g_psx_call_bail = 0;
                g_psx_bail_resolved++;
                break;
            }
            if (d0 > 0) {
                g_psx_dispatch_depth--;
                return;  // the enclosing loop sees the flag
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
            target = ctx->pc;
            continue;
        }

        u32 next = ctx->pc;
        if (next) {
            if (ret && next == ret && ctx->gpr[29] == entry_sp) break;
            target = next;
            continue;
        }
        if (!ret) {
            g_psx_dispatch_depth--;
            if (d0 == 0) psx_check_interrupts(ctx);
            return;
        }
        // Returned to r31: the call is over when that is its return point.
        if (ctx->gpr[29] == entry_sp && ((ctx->gpr[31] ^ ret) & PSX_PHYS_MASK) == 0) break;
        g_psx_call_bail = 1;
        ctx->pc = ctx->gpr[31];
        g_psx_bail_first++;
        if (d0 > 0) {
            g_psx_dispatch_depth--;
            return;
        }
        g_psx_call_bail = 0;
        g_psx_bail_flattened++;
        target = ctx->gpr[31];
    }
    // The call came back to its return point.
    ctx->pc = 0;
    g_psx_dispatch_depth--;
    if (d0 == 0) {
        psx_check_interrupts_at(ctx, ret);
        if (((ctx->pc ^ ret) & PSX_PHYS_MASK) == 0) ctx->pc = 0;
    }
}

void psx_dispatch(CPUState *ctx, u32 target) { psx_dispatch_impl(ctx, target, 0); }

void psx_dispatch_call(CPUState *ctx, u32 target, u32 ret) { psx_dispatch_impl(ctx, target, ret); }
