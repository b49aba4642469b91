// Root counters: the console's three 16-bit timers.
//
// They count in bulk: the cycle module hands them elapsed CPU cycles
// (timers_advance) and asks how far the next counter interrupt is
// (timers_cycles_to_irq); the memory map routes register accesses here after
// bringing the devices up to the current cycle. Counter 0 counts CPU cycles or
// the dot clock (1 tick per 5 cycles), counter 1 CPU cycles or horizontal
// blanks (1 per 2,146), counter 2 CPU cycles or cycles / 8. The sync modes
// (mode bits 0-2) are stored only.
//
// Runs on the emulation thread only. Invariants:
// - a counter's accumulator stays below its clock divisor (0 for an undivided
//   source), so timers_cycles_to_irq is exact;
// - mode holds only bits 0-12; the toggle state is 0 or 1;
// - every target and wrap event inside an advance is taken in order, one
//   event per step, never merged.
#include "core/timers.h"

#include <algorithm>
#include <cstring>

#include "core/interrupts.h"
#include "core/savestate.h"
#include "diag/event_ring.h"

u64 g_timer_irq_fired[3] = {0, 0, 0};

enum : u32 {
    TMODE_RESET_ON_TARGET = 1u << 3,
    TMODE_IRQ_ON_TARGET = 1u << 4,
    TMODE_IRQ_ON_WRAP = 1u << 5,
    TMODE_REPEAT = 1u << 6,
    TMODE_TOGGLE = 1u << 7,
    TMODE_IRQ_IDLE = 1u << 10,  // 0 = interrupt requested
    TMODE_TARGET_REACHED = 1u << 11,
    TMODE_WRAP_REACHED = 1u << 12,
    TMODE_WRITABLE = 0x3FFu,
    TMODE_VALID = 0x1FFFu,
    TIMERS_BASE = 0x1F801100u,
    TIMERS_END = 0x1F80112Fu,
    EVENT_DETAIL_BASE = 24,
};

static const int k_timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

struct RootCounter {
    u16 count;
    u32 mode;
    u16 target;
    u32 toggle;  // output state of toggle mode, 0 or 1
};

static struct TimersState {
    RootCounter t[3];
    u32 frac[3];  // CPU cycles not yet turned into ticks
} s_timers;

// CPU cycles per tick of counter i's current clock source.
static u32 clock_divisor(int i, u32 mode) {
    switch (i) {
    case 0: return (mode & 0x100) ? 5 : 1;
    case 1: return (mode & 0x100) ? 2146 : 1;
    default: return (mode & 0x200) ? 8 : 1;
    }
}

static u32 ticks_to_target(const RootCounter &c) {
    u32 d = (u32)(c.target - c.count) & 0xFFFF;
    return d ? d : 0x10000;
}

static u32 ticks_to_wrap(const RootCounter &c) { return 0x10000u - c.count; }

static void timer_fire_irq(int i) {
    RootCounter &c = s_timers.t[i];
    g_timer_irq_fired[i]++;
    if (!(c.mode & TMODE_TOGGLE)) {
        c.mode &= ~TMODE_IRQ_IDLE;
        psx_irq_raise(k_timer_irq[i], i);
        c.mode |= TMODE_IRQ_IDLE;
    } else {
        c.toggle ^= 1;
        if (c.toggle) {
            c.mode &= ~TMODE_IRQ_IDLE;
            psx_irq_raise(k_timer_irq[i], i);
        } else {
            c.mode |= TMODE_IRQ_IDLE;
        }
    }
    if (!(c.mode & TMODE_REPEAT)) c.mode &= ~(TMODE_IRQ_ON_TARGET | TMODE_IRQ_ON_WRAP);
    event_ring_record_aux(EVR_DEQ, EVENT_DETAIL_BASE + i, c.count);
}

// Moves counter i on by ticks, stopping at every target and wrap on the way.
static void timer_step(int i, u64 ticks) {
    RootCounter &c = s_timers.t[i];
    while (ticks > 0) {
        u32 to_target = ticks_to_target(c);
        u32 step = (u32)std::min<u64>(ticks, std::min(to_target, ticks_to_wrap(c)));
        u32 sum = c.count + step;
        c.count = (u16)sum;
        ticks -= step;
        if (step == to_target) {
            c.mode |= TMODE_TARGET_REACHED;
            if (c.mode & TMODE_IRQ_ON_TARGET) timer_fire_irq(i);
            if (c.mode & TMODE_RESET_ON_TARGET) c.count = 0;
        }
        if (sum > 0xFFFF) {
            c.mode |= TMODE_WRAP_REACHED;
            if (c.mode & TMODE_IRQ_ON_WRAP) timer_fire_irq(i);
        }
    }
}

// ---- lifecycle and registers -----------------------------------------------------

static const SnapshotProvider k_timers_snapshot_provider = {timers_snapshot_bytes, timers_snapshot_write,
                                                            timers_snapshot_read};

void timers_init() {
    savestate_register_provider(SAVESTATE_SECTION_TIMERS, &k_timers_snapshot_provider);
    s_timers = TimersState{};
    std::memset(g_timer_irq_fired, 0, sizeof g_timer_irq_fired);
}

// Counter index and register offset of an address, or -1.
static int decode(u32 address, u32 *offset) {
    u32 p = address & 0x1FFFFFFF;
    if (p < TIMERS_BASE || p > TIMERS_END) return -1;
    *offset = p & 0xF;
    return (int)((p - TIMERS_BASE) >> 4);
}

u32 timers_read(u32 address) {
    u32 off = 0;
    int i = decode(address, &off);
    if (i < 0) return 0;
    RootCounter &c = s_timers.t[i];
    switch (off) {
    case 0: return c.count;
    case 4: {
        u32 m = c.mode;
        c.mode &= ~(TMODE_TARGET_REACHED | TMODE_WRAP_REACHED);
        return m;
    }
    case 8: return c.target;
    default: return 0;
    }
}

void timers_write(u32 address, u32 value) {
    u32 off = 0;
    int i = decode(address, &off);
    if (i < 0) return;
    RootCounter &c = s_timers.t[i];
    switch (off) {
    case 0: c.count = (u16)value; break;
    case 4:
        c.mode = (value & TMODE_WRITABLE) | TMODE_IRQ_IDLE;
        c.count = 0;
        s_timers.frac[i] = 0;
        c.toggle = 0;
        event_ring_record_aux(EVR_ENQ, EVENT_DETAIL_BASE + i, c.target);
        break;
    case 8: c.target = (u16)value; break;
    default: break;
    }
}

// ---- time ----------------------------------------------------------------------------

void timers_advance(u32 cycles) {
    if (cycles == 0) return;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        u32 div = clock_divisor(i, s_timers.t[i].mode);
        u64 ticks = cycles;
        if (div > 1) {
            u64 acc = (u64)s_timers.frac[i] + cycles;
            ticks = acc / div;
            s_timers.frac[i] = (u32)(acc % div);
        }
        timer_step(i, ticks);
    }
}

u32 timers_cycles_to_irq(u32 i_mask) {
    u32 best = 0xFFFFFFFFu;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        const RootCounter &c = s_timers.t[i];
        if (!(i_mask & (1u << k_timer_irq[i])) || !(c.mode & (TMODE_IRQ_ON_TARGET | TMODE_IRQ_ON_WRAP))) continue;
        u32 ticks = ticks_to_wrap(c);
        if (c.mode & TMODE_IRQ_ON_TARGET) {
            ticks = (c.mode & TMODE_IRQ_ON_WRAP) ? std::min(ticks_to_target(c), ticks) : ticks_to_target(c);
        }
        u64 cycles = (u64)ticks * clock_divisor(i, c.mode);
        cycles = cycles > s_timers.frac[i] ? cycles - s_timers.frac[i] : 0;
        if (cycles < best) best = (u32)cycles;
    }
    return best;
}

void timers_tick(int cycles) {
    if (cycles <= 0) return;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        u32 mode = s_timers.t[i].mode;
        u32 ticks = (u32)cycles;
        if (i == 0 && (mode & 0x100)) ticks = 0;
        else if (i == 1 && (mode & 0x100)) ticks = 263;
        else if (i == 2 && (mode & 0x200)) ticks = (u32)cycles / 8;
        timer_step(i, ticks);
    }
}

// ---- snapshots ---------------------------------------------------------------------

void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 fracs[3]) {
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        const RootCounter &c = s_timers.t[i];
        counts[i] = c.count;
        modes[i] = c.mode;
        targets[i] = c.target;
        toggles[i] = c.toggle;
        fracs[i] = s_timers.frac[i];
    }
}

int timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                        const u32 fracs[3]) {
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        if ((modes[i] & ~TMODE_VALID) || toggles[i] > 1 || fracs[i] >= clock_divisor(i, modes[i])) return 0;
    }
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        s_timers.t[i] = RootCounter{counts[i], modes[i], targets[i], toggles[i]};
        s_timers.frac[i] = fracs[i];
    }
    return 1;
}

int timers_snapshot_bytes() { return PSX_TIMERS_SNAPSHOT_BYTES; }

// Block layout: counts (3 x u16) at 0, padding to 8, modes (3 x u32) at 8,
// targets (3 x u16) at 20, padding to 28, toggles (3 x u32) at 28,
// accumulators (3 x u32) at 40.
enum : int { SNAP_COUNTS = 0, SNAP_MODES = 8, SNAP_TARGETS = 20, SNAP_TOGGLES = 28, SNAP_FRACS = 40 };

static void put16(u8 *p, u16 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}
static void put32(u8 *p, u32 v) {
    for (int b = 0; b < 4; ++b) p[b] = (u8)(v >> (8 * b));
}
static u16 get16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }
static u32 get32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

void timers_snapshot_write(u8 *out) {
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    std::memset(out, 0, PSX_TIMERS_SNAPSHOT_BYTES);
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        put16(out + SNAP_COUNTS + 2 * i, counts[i]);
        put32(out + SNAP_MODES + 4 * i, modes[i]);
        put16(out + SNAP_TARGETS + 2 * i, targets[i]);
        put32(out + SNAP_TOGGLES + 4 * i, toggles[i]);
        put32(out + SNAP_FRACS + 4 * i, fracs[i]);
    }
}

int timers_snapshot_read(const u8 *in, int size) {
    if (!in || size != PSX_TIMERS_SNAPSHOT_BYTES) return 0;
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        counts[i] = get16(in + SNAP_COUNTS + 2 * i);
        modes[i] = get32(in + SNAP_MODES + 4 * i);
        targets[i] = get16(in + SNAP_TARGETS + 2 * i);
        toggles[i] = get32(in + SNAP_TOGGLES + 4 * i);
        fracs[i] = get32(in + SNAP_FRACS + 4 * i);
    }
    return timers_set_snapshot(counts, modes, targets, toggles, fracs);
}

void timers_get_debug(int i, u16 *count, u16 *target, u32 *mode, u64 *irq_count) {
    if (i < 0 || i >= PSX_TIMER_COUNT) return;
    const RootCounter &c = s_timers.t[i];
    if (count) *count = c.count;
    if (target) *target = c.target;
    if (mode) *mode = c.mode;
    if (irq_count) *irq_count = g_timer_irq_fired[i];
}
