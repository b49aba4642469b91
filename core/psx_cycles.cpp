// Guest clock and device service points.
//
// Models the console's single time base: psx_cycle_count counts CPU cycles.
// Translated code, the interpreter and the timing functions add to it; the
// devices (serial port, CD-ROM, DMA, root counters, interrupt controller with
// the vblank counter) are not stepped on every add but at service points and
// before every I/O register access that needs them current (psx_devices_io_sync,
// called by the memory map). The core's DMA, root counters and vblank counter
// are stepped from the start; the serial port and the CD-ROM register their
// step and next-event functions at start-up (psx_cycles_register_device), and
// without them the machine runs with those devices absent. A service rewinds the counter to the cycle the devices were
// last synced at and walks it forward event to event, so that every device
// event lands on its exact cycle in a single-cycle step of all devices.
//
// Runs on the emulation thread only; diagnostic readers on other threads read
// the counter without locks. Invariants:
// - g_psx_cycle_fast_limit is s_next_service_cycle - 1, or 0 whenever a
//   service is due at once (after an I/O access that may change a device, in conservative mode, while a
//   service runs); a plain add up to it never skips a device event;
// - the next service point lies at most PSX_SERVICE_MAX_AHEAD cycles ahead;
// - while devices are stepped, re-entrant adds only move the counter.
#include "core/psx_cycles.h"

#include <algorithm>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/env_switch.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"

u64 psx_cycle_count = 0;
u64 g_psx_cycle_fast_limit = 0;
int g_event_step_conservative = 0;

int g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;
u64 g_idle_skip_count = 0;
u64 g_idle_skip_cycles = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;

enum : u32 {
    NO_EVENT = 0xFFFFFFFFu,
    ALL_LINES = 0xFFFFFFFFu,
    IDLE_MAX_QUANTUM = 32768,
    IDLE_MAX_SKIP = 1200000,
    IDLE_STREAK_CAP = 1000000,
    IDLE_MIN_STREAK = 3,
};

enum : int { IDLE_PROGRESS_NONE_YET = -2, IDLE_PROGRESS_NO_REGISTER = -1 };

// ---- the registered devices ------------------------------------------------------

// An absent device: never steps, no events.
static void no_advance(u32) {}
static u32 no_event() { return NO_EVENT; }
static u32 no_irq(u32) { return NO_EVENT; }
static void no_fire_due() {}

// The core's own devices, with the signatures of the table.
static u32 timers_next_event() { return timers_cycles_to_irq(ALL_LINES); }
static u32 vblank_cycles_to_irq(u32) { return interrupts_cycles_to_vblank(); }

static constexpr PsxStepDevice k_absent = {no_advance, no_event, no_irq, no_fire_due};

// Not part of the state reset for tests: wiring is set at start-up.
constinit static PsxStepDevice s_step[PSX_STEP_KINDS] = {
    k_absent,  // serial port
    k_absent,  // CD-ROM
    {dma_advance, dma_cycles_to_internal_event, dma_cycles_to_deliverable_irq, no_fire_due},
    {timers_advance, timers_next_event, timers_cycles_to_irq, no_fire_due},
    {interrupts_advance_cycles, interrupts_cycles_to_vblank, vblank_cycles_to_irq,
     interrupts_service_scheduled_events},
};

// The devices whose next event is kept between services, in the stale bits'
// order (PSX_IO_DEV_*). The vblank's distance is computed at every service: it
// also follows the exception state and the memory card's hold-back.
enum : u32 { DEV_TIMERS, DEV_CDROM, DEV_DMA, DEV_SIO, DEV_COUNT, DEV_ALL = (1u << DEV_COUNT) - 1 };
inline constexpr u64 NEVER = ~0ull;
static_assert(PSX_IO_DEV_TIMERS >> 8 == 1u << DEV_TIMERS && PSX_IO_DEV_CDROM >> 8 == 1u << DEV_CDROM &&
              PSX_IO_DEV_DMA >> 8 == 1u << DEV_DMA && PSX_IO_DEV_SIO >> 8 == 1u << DEV_SIO);

// Idle-loop observation: one loop head, its register snapshot and the
// iteration it repeats.
struct IdleObservation {
    u32 pc;
    u32 streak;
    u32 quantum;          // cycles per iteration
    int progress_reg;     // IDLE_PROGRESS_* or the register counting down
    int progress_delta;   // 0 or -1
    u32 gpr[32];          // r1-r31 at the last observation ([0] unused)
    u32 hi, lo;
    u64 last_cycle;
    u64 last_stores;
    u64 last_mmio;
};

static struct CyclesState {
    u64 next_service_cycle;
    u64 devices_synced_cycle;
    int in_device_service;
    int cycle_replay_active;
    u64 cycle_replay_live;  // the real count, parked during a replay
    IdleObservation idle;
    // Each device's next event as an absolute cycle (NEVER: none), kept until
    // something may move it: an I/O access naming the device (stale bit), a
    // device event landing or a vblank firing (all of them).
    u64 dev_at[DEV_COUNT];
    u64 dev_min_at;
    u32 dev_stale;
    u64 vblanks_seen;
    u64 stall_owed;  // cycles the CPU lost to DMA, to be paid at the next service
} s_cyc = {0, 0, 0, 0, 0, {}, {}, 0, DEV_ALL, 0, 0};

// ---- device stepping ----------------------------------------------------------

// The nearest device event, for the service: every interrupt line counts.
// Only the devices marked stale are asked again, all of them once an event
// time was reached or a vblank fired since the last time.
PSX_HOT static u32 next_device_event() {
    const u64 now = psx_cycle_count;
    if (s_cyc.dev_min_at <= now || g_vblank_raise_count != s_cyc.vblanks_seen) s_cyc.dev_stale = DEV_ALL;
    if (s_cyc.dev_stale) {
        const u32 stale = s_cyc.dev_stale;
        s_cyc.dev_stale = 0;
        s_cyc.vblanks_seen = g_vblank_raise_count;
        auto at = [now](u32 dist) { return dist == NO_EVENT ? NEVER : now + dist; };
        if (stale & (1u << DEV_TIMERS)) s_cyc.dev_at[DEV_TIMERS] = at(s_step[PSX_STEP_TIMERS].cycles_to_event());
        if (stale & (1u << DEV_CDROM)) s_cyc.dev_at[DEV_CDROM] = at(s_step[PSX_STEP_CDROM].cycles_to_event());
        if (stale & (1u << DEV_DMA)) s_cyc.dev_at[DEV_DMA] = at(s_step[PSX_STEP_DMA].cycles_to_event());
        if (stale & (1u << DEV_SIO)) s_cyc.dev_at[DEV_SIO] = at(s_step[PSX_STEP_SIO].cycles_to_event());
        s_cyc.dev_min_at = *std::min_element(s_cyc.dev_at, s_cyc.dev_at + DEV_COUNT);
    }
    u32 ev = s_step[PSX_STEP_VBLANK].cycles_to_event();
    if (s_cyc.dev_min_at - now < ev) ev = (u32)(s_cyc.dev_min_at - now);
    return ev ? ev : 1;
}

// Every device's next event is asked again at the next service.
static void devices_all_stale() { s_cyc.dev_stale = DEV_ALL; }

// Steps every device by n cycles in the fixed order, then fires due vblanks.
PSX_HOT static void step_devices(u32 n) {
    s_step[PSX_STEP_SIO].advance(n);
    s_step[PSX_STEP_CDROM].advance(n);
    s_step[PSX_STEP_DMA].advance(n);
    s_step[PSX_STEP_TIMERS].advance(n);
    s_step[PSX_STEP_VBLANK].advance(n);
    s_step[PSX_STEP_VBLANK].fire_due();
}

static void set_next_service(u64 at) {
    s_cyc.next_service_cycle = at;
    g_psx_cycle_fast_limit = at ? at - 1 : 0;
}

static void walk_devices_to(u64 target);

// Brings the devices from the synced cycle to the count on entry (plus any
// stall owed) and sets the next service point at the nearest event.
PSX_HOT static PSX_NOINLINE void service_to_now() {
    g_psx_cycle_fast_limit = 0;
    s_cyc.in_device_service = 1;
    // Stall cycles owed to DMA pass like any others; stepping them may owe
    // more (a transfer that keeps taking the bus while the CPU works).
    do {
        psx_cycle_count += s_cyc.stall_owed;
        s_cyc.stall_owed = 0;
        walk_devices_to(psx_cycle_count);
    } while (s_cyc.stall_owed);
    u32 ev = std::min(next_device_event(), PSX_SERVICE_MAX_AHEAD);
    s_cyc.in_device_service = 0;
    set_next_service(psx_cycle_count + ev);
}

// Steps the devices from the synced cycle to target, landing every device
// event on its exact cycle.
PSX_HOT static void walk_devices_to(u64 target) {
    if (s_cyc.devices_synced_cycle < target) {
        psx_cycle_count = s_cyc.devices_synced_cycle;
        s_step[PSX_STEP_VBLANK].fire_due();
        while (psx_cycle_count < target) {
            u64 left = target - psx_cycle_count;
            u32 remaining = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)left;
            u32 ev = next_device_event();
            u32 step = std::min(ev, remaining);
            if (remaining < ev) {
                psx_cycle_count += step;
                step_devices(step);
            } else if (step == 1) {
                psx_cycle_count += 1;
                step_devices(1);
                devices_all_stale();
            } else {
                // The event falls inside the span: land it in a single-cycle step.
                psx_cycle_count += step - 1;
                step_devices(step - 1);
                psx_cycle_count += 1;
                step_devices(1);
                devices_all_stale();
            }
        }
        s_cyc.devices_synced_cycle = target;
    }
}

// Conservative mode: the devices advance with the counter, one cycle at a
// time (the vblank distance may be taken in one step).
static void conservative_step(u32 n) {
    const u64 owed = s_cyc.stall_owed;
    s_cyc.stall_owed = 0;
    u32 remaining = n + (u32)std::min<u64>(owed, 0xFFFFFFFFu - n);
    s_cyc.in_device_service = 1;
    s_step[PSX_STEP_VBLANK].fire_due();
    while (g_event_step_conservative && remaining > 1) {
        psx_cycle_count += 1;
        step_devices(1);
        remaining -= 1;
        u32 v = s_step[PSX_STEP_VBLANK].cycles_to_event();
        if (v != 0 && v < remaining) {
            psx_cycle_count += v;
            step_devices(v);
            remaining -= v;
        }
    }
    psx_cycle_count += remaining;
    step_devices(remaining);
    s_cyc.in_device_service = 0;
    set_next_service(0);
    devices_all_stale();
    s_cyc.devices_synced_cycle = psx_cycle_count;
}

static PSX_NOINLINE void advance_slow(u32 n) {
    if (g_ls_replay_active) {
        if (s_cyc.cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (s_cyc.in_device_service) {
        psx_cycle_count += n;  // a device charging time while it is stepped
        return;
    }
    if (g_event_step_conservative) {
        conservative_step(n);
        return;
    }
    psx_cycle_count += n;
    if (psx_cycle_count >= s_cyc.next_service_cycle) service_to_now();
}

// ---- clock --------------------------------------------------------------------------

PSX_HOT_ENTRY void psx_advance_cycles(u32 n) {
    if (PSX_UNLIKELY(g_ls_replay_active | g_event_step_conservative)) {
        advance_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (PSX_UNLIKELY(psx_cycle_count >= s_cyc.next_service_cycle) && n && !s_cyc.in_device_service) service_to_now();
}

u64 psx_get_cycle_count() { return psx_cycle_count; }

// Below the service point no device event lies between the synced cycle and
// the count, so a value that only events and writes change is already current.
// The devices an access names are marked after the service, since the access
// changes them after this returns.
void psx_devices_io_sync(int access) {
    const int kind = access & PSX_IO_KIND_MASK;
    const u32 devs = (u32)access >> 8;
    if (kind == PSX_IO_READ_EVENTS && psx_cycle_count < s_cyc.next_service_cycle) {
        s_cyc.dev_stale |= devs & DEV_ALL;
        return;
    }
    if ((psx_cycle_count != s_cyc.devices_synced_cycle || s_cyc.stall_owed) && !s_cyc.in_device_service)
        service_to_now();
    if (kind == PSX_IO_CHANGES) {
        s_cyc.dev_stale |= devs ? devs & DEV_ALL : DEV_ALL;
        set_next_service(0);
    } else {
        s_cyc.dev_stale |= devs & DEV_ALL;
    }
}

void psx_devices_mmio_sync() { psx_devices_io_sync(PSX_IO_CHANGES); }

void psx_cycles_stall(u32 n) {
    if (n == 0) return;
    s_cyc.stall_owed += n;
    if (!s_cyc.in_device_service) set_next_service(0);
}

u64 psx_cycles_stall_owed() { return s_cyc.stall_owed; }

void psx_cycles_resync_after_restore() {
    devices_all_stale();
    s_cyc.devices_synced_cycle = psx_cycle_count;
    set_next_service(0);
    s_cyc.in_device_service = 0;
}

void psx_event_step_conservative_env_init() {
    g_event_step_conservative = env_switch_one("PSX_EVENT_STEP_CONSERVATIVE");
    if (g_event_step_conservative) set_next_service(0);
    devices_all_stale();
}

// ---- replay timeline ----------------------------------------------------------------

int psx_cycle_replay_begin(u64 start) {
    if (!g_ls_replay_active || s_cyc.cycle_replay_active) return 0;
    s_cyc.cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_cyc.cycle_replay_active = 1;
    return 1;
}

u64 psx_cycle_replay_end() {
    u64 replayed = psx_cycle_count;
    if (s_cyc.cycle_replay_active) {
        psx_cycle_count = s_cyc.cycle_replay_live;
        s_cyc.cycle_replay_active = 0;
    }
    return replayed;
}

// ---- idle-loop skip -----------------------------------------------------------------

int psx_idle_skip_is_enabled() {
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_switch_one("PSX_IDLE_SKIP");
    return g_idle_skip_enabled;
}

static void idle_snapshot(const CPUState *ctx) {
    IdleObservation &o = s_cyc.idle;
    std::memcpy(o.gpr, ctx->gpr, sizeof o.gpr);
    o.hi = ctx->hi;
    o.lo = ctx->lo;
    o.last_cycle = psx_cycle_count;
    o.last_stores = g_guest_store_count;
    o.last_mmio = g_mmio_access_count;
}

static void idle_reset_values() {
    IdleObservation &o = s_cyc.idle;
    o.streak = 0;
    o.quantum = 0;
    o.progress_reg = IDLE_PROGRESS_NONE_YET;
    o.progress_delta = 0;
}

// The nearest event the guest could be waiting for: only unmasked lines count.
static u32 next_deliverable_event() {
    u32 m = i_mask;
    u32 ev = s_step[PSX_STEP_VBLANK].cycles_to_irq(m);
    ev = std::min(ev, s_step[PSX_STEP_TIMERS].cycles_to_irq(m));
    ev = std::min(ev, s_step[PSX_STEP_CDROM].cycles_to_irq(m));
    ev = std::min(ev, s_step[PSX_STEP_DMA].cycles_to_irq(m));
    ev = std::min(ev, s_step[PSX_STEP_SIO].cycles_to_irq(m));
    return ev ? ev : 1;
}

void psx_idle_note_check(CPUState *ctx, u32 pc) {
    if (g_ls_replay_active || !psx_idle_skip_is_enabled() || g_idle_note_suppress) return;
    IdleObservation &o = s_cyc.idle;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        o.pc = 0;
        o.streak = 0;
        return;
    }
    if (pc != o.pc || g_guest_store_count != o.last_stores || g_mmio_access_count != o.last_mmio) {
        o.pc = pc;
        idle_reset_values();
        idle_snapshot(ctx);
        return;
    }

    // One more iteration: at most one register may change, by counting down.
    int changed = IDLE_PROGRESS_NO_REGISTER;
    bool qualifies = ctx->hi == o.hi && ctx->lo == o.lo;
    for (int r = 1; r < 32 && qualifies; ++r) {
        if (ctx->gpr[r] == o.gpr[r]) continue;
        if (changed != IDLE_PROGRESS_NO_REGISTER || ctx->gpr[r] != o.gpr[r] - 1) qualifies = false;
        changed = r;
    }
    u32 quantum = (u32)(psx_cycle_count - o.last_cycle);
    if (!qualifies || quantum == 0 || quantum > IDLE_MAX_QUANTUM) {
        idle_reset_values();
        idle_snapshot(ctx);
        return;
    }
    int delta = changed == IDLE_PROGRESS_NO_REGISTER ? 0 : -1;
    if (quantum == o.quantum && changed == o.progress_reg && delta == o.progress_delta) {
        if (o.streak < IDLE_STREAK_CAP) o.streak++;
    } else {
        o.quantum = quantum;
        o.progress_reg = changed;
        o.progress_delta = delta;
        o.streak = 1;
    }
    idle_snapshot(ctx);
    if (o.streak <= IDLE_MIN_STREAK) return;

    u32 ev = next_deliverable_event();
    if (quantum >= ev) return;
    u64 k = ((u64)ev + quantum - 1) / quantum;
    if (changed != IDLE_PROGRESS_NO_REGISTER) {
        u32 v = ctx->gpr[changed];
        if (v <= 1) return;
        k = std::min<u64>(k, v - 1);
        if (k == 0) return;
    }
    u64 skip = k * quantum;
    if (skip > IDLE_MAX_SKIP) return;
    if (changed != IDLE_PROGRESS_NO_REGISTER) ctx->gpr[changed] -= (u32)k;

    g_idle_skip_count++;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = quantum;
    psx_advance_cycles((u32)skip);
    o.streak = 0;
    idle_snapshot(ctx);
}

// ---- seams ----------------------------------------------------------------------------

void psx_cycles_register_device(PsxStepKind kind, const PsxStepDevice *dev) {
    if (kind < 0 || kind >= PSX_STEP_KINDS) return;
    PsxStepDevice d = dev ? *dev : k_absent;
    if (!d.advance) d.advance = no_advance;
    if (!d.cycles_to_event) d.cycles_to_event = no_event;
    if (!d.cycles_to_irq) d.cycles_to_irq = no_irq;
    if (!d.fire_due) d.fire_due = no_fire_due;
    s_step[kind] = d;
    devices_all_stale();
}

PsxStepDevice psx_cycles_registered_device(PsxStepKind kind) {
    return kind >= 0 && kind < PSX_STEP_KINDS ? s_step[kind] : k_absent;
}

u32 psx_cycles_device_cycles_to_irq(PsxStepKind kind, u32 i_mask) { return s_step[kind].cycles_to_irq(i_mask); }

u64 psx_cycles_next_service_cycle() { return s_cyc.next_service_cycle; }
u64 psx_cycles_devices_synced_cycle() { return s_cyc.devices_synced_cycle; }

void psx_cycles_reset_for_tests() {
    psx_cycle_count = 0;
    g_psx_cycle_fast_limit = 0;
    g_event_step_conservative = 0;
    g_idle_skip_enabled = -1;
    g_idle_note_suppress = 0;
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
    g_idle_skip_last_pc = 0;
    g_idle_skip_last_quantum = 0;
    s_cyc = CyclesState{0, 0, 0, 0, 0, {}, {}, 0, DEV_ALL, 0, 0};
}
