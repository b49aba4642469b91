// BIOS high-level emulation. The translated BIOS serves all of its own calls;
// this module can take over the event functions of the B0 table (OpenEvent,
// CloseEvent, DeliverEvent, TestEvent, EnableEvent, DisableEvent) and skip the
// BIOS shell once at boot, through the hook the dispatcher consults for every
// target before resolving it.
//
// A delivered event's handler runs through the dispatcher's guest-call hook
// (core/core_hooks.h); without a dispatcher it is not run.
//
// Emulation thread only; configured once by the host before the guest runs.
// The event control blocks live only in guest RAM and are read and written
// through the context's accessors, so the translated BIOS, save states and
// this module always see the same table. While the hook is installed every
// A0/B0/C0 call is recorded in the call ring, performed here or not.
#include "core/bios_hle.h"

#include <cstring>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

PsxBiosHleHook g_psx_bios_hle_hook = nullptr;

static struct BiosHleState {
    i32 call_hle_on = 0;
    i32 boot_skip_on = 0;
    i32 shell_skipped = 0;
    u64 ring_seq = 0;
} s_hle;

static BiosHleCallRecord s_ring[BIOS_HLE_RING_SIZE];

enum : u32 {
    RING_MASK = BIOS_HLE_RING_SIZE - 1,
    RING_FOLD_WINDOW = 8,
    KERNEL_PCB_PTR = 0xA0000108u,
    REG_V0 = 2,
    REG_A0 = 4,
    REG_T1 = 9,
    REG_RA = 31,
};

// ---- configuration and state ------------------------------------------------------------

PsxBiosHleHook psx_bios_hle_configure(int call_hle, int boot_skip) {
    s_hle.call_hle_on = call_hle ? 1 : 0;
    s_hle.boot_skip_on = boot_skip ? 1 : 0;
    g_psx_bios_hle_hook = (s_hle.call_hle_on || s_hle.boot_skip_on) ? bios_hle_dispatch : nullptr;
    return g_psx_bios_hle_hook;
}

int psx_bios_hle_enabled() { return s_hle.call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_hle.boot_skip_on; }
int psx_bios_hle_boot_turbo_active() { return s_hle.boot_skip_on && !g_fntrace_game_started; }

const char *psx_bios_hle_backend_name() {
    return s_hle.call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

void bios_hle_reset() { s_hle.shell_skipped = 0; }

void bios_hle_reset_for_tests() {
    s_hle = BiosHleState{};
    std::memset(s_ring, 0, sizeof s_ring);
    g_psx_bios_hle_hook = nullptr;
}

// ---- call ring ----------------------------------------------------------------------------

u64 psx_hle_ring_seq() { return s_hle.ring_seq; }

const BiosHleCallRecord *psx_hle_ring_entry(u64 seq) {
    if (seq >= s_hle.ring_seq || s_hle.ring_seq - seq > BIOS_HLE_RING_SIZE) return nullptr;
    return &s_ring[seq & RING_MASK];
}

// The current thread control block: the word at the address the process
// control block pointer (kernel word 0x108) holds, when that lies in RAM.
static u32 current_tcb(CPUState *ctx) {
    const u32 pcb = ctx->read_word(KERNEL_PCB_PTR);
    if (pcb == 0 || (pcb & PSX_PHYS_MASK) >= PSX_RAM_SIZE) return 0;
    return ctx->read_word(0xA0000000u | (pcb & PSX_PHYS_MASK));
}

static int same_call(const BiosHleCallRecord &r, const BiosHleCallRecord &c) {
    return r.vector == c.vector && r.function == c.function && r.kind == c.kind && r.a0 == c.a0 && r.a1 == c.a1 &&
           r.a2 == c.a2 && r.a3 == c.a3 && r.ra == c.ra && r.result == c.result && r.tcb == c.tcb &&
           r.in_exception == c.in_exception;
}

namespace {

// A call's identity, taken when the hook is entered (a delivered handler may
// change the argument registers before the call is recorded).
struct CallArgs {
    u32 a[4];
    u32 ra;
};

}  // namespace

static CallArgs call_args(const CPUState *ctx) {
    return CallArgs{{ctx->gpr[REG_A0], ctx->gpr[REG_A0 + 1], ctx->gpr[REG_A0 + 2], ctx->gpr[REG_A0 + 3]},
                    ctx->gpr[REG_RA]};
}

static void record_call(CPUState *ctx, const CallArgs &args, u32 vector, u32 function, u32 result, u8 kind) {
    BiosHleCallRecord c = {};
    c.vector = vector;
    c.function = function;
    c.a0 = args.a[0];
    c.a1 = args.a[1];
    c.a2 = args.a[2];
    c.a3 = args.a[3];
    c.ra = args.ra;
    c.result = result;
    c.tcb = current_tcb(ctx);
    c.kind = kind;
    c.in_exception = psx_get_in_exception() ? 1 : 0;
    const u64 now = psx_get_cycle_count();
    const u64 seq = s_hle.ring_seq;
    for (u64 k = 1; k <= RING_FOLD_WINDOW && k <= seq; ++k) {
        BiosHleCallRecord &r = s_ring[(seq - k) & RING_MASK];
        if (same_call(r, c)) {
            r.repeat++;
            r.last_cycle = now;
            return;
        }
    }
    c.seq = seq;
    c.first_cycle = c.last_cycle = now;
    c.repeat = 1;
    s_ring[seq & RING_MASK] = c;
    s_hle.ring_seq = seq + 1;
}

// ---- event functions ----------------------------------------------------------------------

namespace {

struct EventTable {
    u32 base;
    u32 count;
};

}  // namespace

static u32 evcb_addr(const EventTable &t, u32 index) { return t.base + BIOS_EVCB_BYTES * index; }
static u32 evcb_read(CPUState *ctx, const EventTable &t, u32 index, u32 field) {
    return ctx->read_word(evcb_addr(t, index) + field);
}
static void evcb_write(CPUState *ctx, const EventTable &t, u32 index, u32 field, u32 value) {
    ctx->write_word(evcb_addr(t, index) + field, value);
}

enum : u32 {
    F_CLASS = offsetof(GuestEvcb, event_class),
    F_STATUS = offsetof(GuestEvcb, status),
    F_SPEC = offsetof(GuestEvcb, spec),
    F_MODE = offsetof(GuestEvcb, mode),
    F_HANDLER = offsetof(GuestEvcb, handler),
};

// Result in *r2; returns the cycles the BIOS routine would have taken.
static u32 open_event(CPUState *ctx, const EventTable &t, u32 *r2) {
    for (u32 i = 0; i < t.count; ++i) {
        if (evcb_read(ctx, t, i, F_STATUS) != EVCB_STATUS_FREE) continue;
        evcb_write(ctx, t, i, F_CLASS, ctx->gpr[REG_A0]);
        evcb_write(ctx, t, i, F_SPEC, ctx->gpr[REG_A0 + 1]);
        evcb_write(ctx, t, i, F_MODE, ctx->gpr[REG_A0 + 2]);
        evcb_write(ctx, t, i, F_HANDLER, ctx->gpr[REG_A0 + 3]);
        evcb_write(ctx, t, i, F_STATUS, EVCB_STATUS_OPENED);
        *r2 = EVCB_DESCRIPTOR | i;
        return 6 * i + 46;
    }
    *r2 = 0xFFFFFFFFu;
    return 6 * t.count + 40;
}

// Runs a delivered event's guest handler to completion; r31 and the execution
// phase are as before afterwards.
static void call_handler(CPUState *ctx, u32 handler) {
    const u32 saved_ra = ctx->gpr[REG_RA];
    const int saved_phase = g_exec_phase;
    ctx->gpr[REG_RA] = BIOS_HLE_HANDLER_RETURN;
    g_exec_phase = EXEC_PHASE_TRANSLATED;
    if (g_core_hooks.dispatch_call) g_core_hooks.dispatch_call(ctx, handler, BIOS_HLE_HANDLER_RETURN);
    g_exec_phase = saved_phase;
    ctx->gpr[REG_RA] = saved_ra;
}

static u32 deliver_event(CPUState *ctx, const EventTable &t, u32 *r2) {
    const u32 cls = ctx->gpr[REG_A0];
    const u32 spec = ctx->gpr[REG_A0 + 1];
    for (u32 i = 0; i < t.count; ++i) {
        if (evcb_read(ctx, t, i, F_STATUS) != EVCB_STATUS_ENABLED) continue;
        if (evcb_read(ctx, t, i, F_CLASS) != cls || evcb_read(ctx, t, i, F_SPEC) != spec) continue;
        const u32 mode = evcb_read(ctx, t, i, F_MODE);
        if (mode == EVCB_MODE_READY) {
            evcb_write(ctx, t, i, F_STATUS, EVCB_STATUS_READY);
        } else if (mode == EVCB_MODE_HANDLER) {
            const u32 handler = evcb_read(ctx, t, i, F_HANDLER);
            if (handler) call_handler(ctx, handler);
        }
    }
    *r2 = 0;
    return 12 * t.count + 36;
}

// CloseEvent, TestEvent, EnableEvent and DisableEvent take a descriptor and,
// like the BIOS, test no range: an index past the table addresses the RAM
// after it.
static u32 descriptor_event(CPUState *ctx, const EventTable &t, u32 function, u32 *r2) {
    const u32 i = ctx->gpr[REG_A0] & 0xFFFFu;
    const u32 status = evcb_read(ctx, t, i, F_STATUS);
    switch (function) {
    case 0x09:
        evcb_write(ctx, t, i, F_STATUS, EVCB_STATUS_FREE);
        *r2 = 1;
        return 36;
    case 0x0B:
        *r2 = status == EVCB_STATUS_READY;
        if (*r2) evcb_write(ctx, t, i, F_STATUS, EVCB_STATUS_ENABLED);
        return 40;
    case 0x0C:
        if (status) evcb_write(ctx, t, i, F_STATUS, EVCB_STATUS_ENABLED);
        *r2 = 1;
        return 40;
    default:  // 0x0D
        if (status) evcb_write(ctx, t, i, F_STATUS, EVCB_STATUS_OPENED);
        *r2 = 1;
        return 40;
    }
}

static int is_event_function(u32 f) {
    return f == 0x07 || f == 0x08 || f == 0x09 || f == 0x0B || f == 0x0C || f == 0x0D;
}

static int b0_call(CPUState *ctx, const CallArgs &args) {
    const u32 f = ctx->gpr[REG_T1];
    EventTable t = {0, 0};
    if (s_hle.call_hle_on && is_event_function(f)) {
        t.base = ctx->read_word(BIOS_EVCB_TABLE_PTR);
        t.count = ctx->read_word(BIOS_EVCB_TABLE_SIZE) / BIOS_EVCB_BYTES;
    }
    if (t.base == 0 || t.count < 1 || t.count > BIOS_EVCB_MAX_ENTRIES) {
        record_call(ctx, args, 0xB0, f, 0, BIOS_HLE_LEFT_TO_BIOS);
        return 0;
    }
    u32 r2 = 0;
    u32 cycles;
    if (f == 0x08) cycles = open_event(ctx, t, &r2);
    else if (f == 0x07) cycles = deliver_event(ctx, t, &r2);
    else cycles = descriptor_event(ctx, t, f, &r2);
    ctx->gpr[REG_V0] = r2;
    psx_advance_cycles(cycles);
    record_call(ctx, args, 0xB0, f, r2, BIOS_HLE_PERFORMED);
    return 1;
}

// ---- the hook -----------------------------------------------------------------------------

int bios_hle_dispatch(CPUState *ctx, u32 target) {
    switch (target) {
    case 0xA0:
    case 0xC0: record_call(ctx, call_args(ctx), target, ctx->gpr[REG_T1], 0, BIOS_HLE_LEFT_TO_BIOS); return 0;
    case 0xB0: return b0_call(ctx, call_args(ctx));
    case BIOS_HLE_SHELL_PHYS:
        if (!s_hle.boot_skip_on || s_hle.shell_skipped || g_fntrace_game_started) return 0;
        s_hle.shell_skipped = 1;
        ctx->gpr[REG_V0] = 0;
        record_call(ctx, call_args(ctx), BIOS_HLE_SHELL_PHYS, 0, 0, BIOS_HLE_SHELL_SKIPPED);
        return 1;
    default: return 0;
    }
}
