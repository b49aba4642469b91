// Root counters: the console's three 16-bit timers.
//
// They count in bulk: the cycle module hands them elapsed CPU cycles
// (timers_advance) and asks how far the next counter interrupt is
// (timers_cycles_to_irq); the memory map routes register accesses here after
// bringing the devices up to the current cycle. Counter 0 counts CPU cycles or
// the dot clock, counter 1 CPU cycles or horizontal blanks, counter 2 CPU
// cycles or cycles / 8.
//
// The dot clock and the blanks come from the video timing's scanline counter
// (core/video_timing.h), asked by the counters' own cycle (they and the vblank
// timebase are stepped over the same spans).
//
// Counting as the console: a counter reset by reaching its target (mode bit 3)
// shows the target for one clock, then 0 for two; one written (mode or count)
// keeps the written value for two clocks; one wrapping past 0xFFFF shows 0 for
// one. The target and 0xFFFF events come when the count reaches the value. In
// one-shot mode (bit 6 clear) only the first event raises the line until the
// mode is written again; the mode's interrupt enables stay as written.
//
// Synchronisation (mode bit 0, mode bits 1-2): counters 0 and 1 pause during
// their blank (hblank, vblank; mode 0), reset at its start (1), count only
// inside it and read 0 outside it (2), or wait for it once and then run free
// (3); counter 2 stops (modes 0 and 3) or runs free (1 and 2).
//
// A mode write and an interrupt event are recorded in the event ring through the
// core's hooks (g_core_hooks.event_record), when diagnostics registered it.
//
// Runs on the emulation thread only. Invariants:
// - an accumulator stays below its clock divisor (counter 0 on the dot clock:
//   units of the longest dot), so timers_cycles_to_irq never overshoots: it
//   is exact for free-running counters and a lower bound for synchronised ones;
// - mode holds only bits 0-12; the toggle state is 0 or 1; a counter holds at
//   most one clock and never both a pending reset and a hold;
// - every target and 0xFFFF event inside an advance is taken in order, one
//   event per step, never merged; every blank edge inside an advance is met
//   at its cycle.
#include "core/timers.h"

#include <algorithm>
#include <cstring>

#include "core/core_hooks.h"
#include "core/event_kinds.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"
#include "core/video_timing.h"

u64 g_timer_irq_fired[3] = {0, 0, 0};

enum : u32 {
    TMODE_SYNC = 1u << 0,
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
    // The horizontal-blank accumulator of older snapshot blocks (CPU cycles
    // below 2,146); the blanks now come from the video timing.
    OLD_HBLANK_DIVISOR = 2146,
};

enum ClockSource : int { SRC_CPU, SRC_DOT, SRC_HBLANK, SRC_DIV8 };

static const int k_timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

struct RootCounter {
    u16 count;
    u32 mode;
    u16 target;
    u32 toggle;          // output state of toggle mode, 0 or 1
    u8 reset_pending;    // showing the target: the next clock resets to 0
    u8 hold;             // clocks (0 or 1) that leave the count as it is
    u8 one_shot_done;    // a one-shot counter has raised its interrupt
};

static struct TimersState {
    RootCounter t[3];
    u32 frac[3];      // counter 0's dot clock: video timing units; counter 2 divided: CPU cycles; otherwise 0
    u32 sync_free;    // bit i: counter i in sync mode 3 has met its blank and runs free
    u64 clock;        // the cycle the counters are stepped to
} s_timers;

static int source_of(int i, u32 mode) {
    switch (i) {
    case 0: return (mode & 0x100) ? SRC_DOT : SRC_CPU;
    case 1: return (mode & 0x100) ? SRC_HBLANK : SRC_CPU;
    default: return (mode & 0x200) ? SRC_DIV8 : SRC_CPU;
    }
}

// The largest accumulator counter i's source can hold (0 for none).
static u32 frac_limit(int i, u32 mode) {
    switch (source_of(i, mode)) {
    case SRC_DOT: return video_units_per_longest_dot() - 1;
    case SRC_DIV8: return 7;
    default: return 0;
    }
}

// Whether counter i counts while its blank (counter 0: horizontal, 1:
// vertical) is as given.
static int counts_in(int i, u32 in_blank) {
    const u32 mode = s_timers.t[i].mode;
    if (!(mode & TMODE_SYNC)) return 1;
    const u32 sync = (mode >> 1) & 3;
    if (i == 2) return sync == 1 || sync == 2;
    switch (sync) {
    case 0: return !in_blank;
    case 1: return 1;
    case 2: return in_blank != 0;
    default: return (s_timers.sync_free >> i) & 1;
    }
}

// Whether an advance must follow the blanks: a counter synchronised to one,
// or counting horizontal blanks.
static int follows_blanks() {
    return ((s_timers.t[0].mode | s_timers.t[1].mode) & TMODE_SYNC) ||
           source_of(1, s_timers.t[1].mode) == SRC_HBLANK;
}

static u32 ticks_to_target(u32 count, u32 target) {
    u32 d = (target - count) & 0xFFFF;
    return d ? d : 0x10000;
}

static u32 ticks_to_ffff(u32 count) {
    u32 d = (0xFFFFu - count) & 0xFFFF;
    return d ? d : 0x10000;
}

static void timer_fire_irq(int i) {
    RootCounter &c = s_timers.t[i];
    g_timer_irq_fired[i]++;
    if (c.one_shot_done) return;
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
    if (!(c.mode & TMODE_REPEAT)) c.one_shot_done = 1;
    core_event_record(EVR_DEQ, EVENT_DETAIL_BASE + i, c.count);
}

// Moves counter i on by ticks, stopping at every target and 0xFFFF on the way.
PSX_HOT static void timer_step(int i, u64 ticks) {
    RootCounter &c = s_timers.t[i];
    while (ticks > 0) {
        if (c.reset_pending) {
            // The clock after the target: 0, and held there for one more.
            c.reset_pending = 0;
            c.count = 0;
            c.hold = 1;
            ticks--;
            continue;
        }
        if (c.hold) {
            c.hold = 0;
            ticks--;
            continue;
        }
        const u32 to_target = ticks_to_target(c.count, c.target), to_ffff = ticks_to_ffff(c.count);
        const u32 step = (u32)std::min<u64>(ticks, std::min(to_target, to_ffff));
        c.count = (u16)(c.count + step);
        ticks -= step;
        if (step == to_target) {
            c.mode |= TMODE_TARGET_REACHED;
            if (c.mode & TMODE_IRQ_ON_TARGET) timer_fire_irq(i);
            if (c.mode & TMODE_RESET_ON_TARGET) c.reset_pending = 1;
        }
        if (step == to_ffff) {
            c.mode |= TMODE_WRAP_REACHED;
            if (c.mode & TMODE_IRQ_ON_WRAP) timer_fire_irq(i);
        }
    }
}

// Counter i counting for the given cycles from its own clock (horizontal
// blanks are counted where they begin, not here).
static void run_counter(int i, u32 cycles, u32 dot_units) {
    u64 ticks = cycles;
    switch (source_of(i, s_timers.t[i].mode)) {
    case SRC_DOT: {
        const u64 acc = (u64)s_timers.frac[i] + (u64)cycles * video_units_per_cycle();
        ticks = acc / dot_units;
        s_timers.frac[i] = (u32)(acc % dot_units);
        break;
    }
    case SRC_DIV8: {
        const u64 acc = (u64)s_timers.frac[i] + cycles;
        ticks = acc / 8;
        s_timers.frac[i] = (u32)(acc % 8);
        break;
    }
    case SRC_HBLANK: return;
    default: break;
    }
    timer_step(i, ticks);
}

// Counter i (0 at a horizontal blank, 1 at a vertical one) at its blank's
// start: reset or start running free by its sync mode.
static void blank_begins(int i) {
    RootCounter &c = s_timers.t[i];
    if (!(c.mode & TMODE_SYNC)) return;
    const u32 sync = (c.mode >> 1) & 3;
    if (sync == 1 || sync == 2) {
        c.count = 0;
        c.reset_pending = 0;
    } else if (sync == 3) {
        s_timers.sync_free |= 1u << i;
    }
}

// At its blank's end: a counter counting only inside the blank reads 0 outside.
static void blank_ends(int i) {
    RootCounter &c = s_timers.t[i];
    if ((c.mode & 7) != 5) return;
    c.count = 0;
    c.reset_pending = 0;
}

// ---- lifecycle and registers -----------------------------------------------------

void timers_init() {
    s_timers = TimersState{};
    s_timers.clock = psx_get_cycle_count();
    std::memset(g_timer_irq_fired, 0, sizeof g_timer_irq_fired);
}

void timers_resync_after_restore() { s_timers.clock = psx_get_cycle_count(); }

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
    case 0:
        c.count = (u16)value;
        c.reset_pending = 0;
        c.hold = 1;
        break;
    case 4:
        c.mode = (value & TMODE_WRITABLE) | TMODE_IRQ_IDLE;
        c.count = 0;
        c.reset_pending = 0;
        c.hold = 1;
        c.one_shot_done = 0;
        s_timers.frac[i] = 0;
        s_timers.sync_free &= ~(1u << i);
        c.toggle = 0;
        core_event_record(EVR_ENQ, EVENT_DETAIL_BASE + i, c.target);
        break;
    case 8: c.target = (u16)value; break;
    default: break;
    }
}

// ---- time ----------------------------------------------------------------------------

PSX_HOT void timers_advance(u32 cycles) {
    if (cycles == 0) return;
    u64 at = s_timers.clock;
    s_timers.clock += cycles;
    if (!follows_blanks()) {
        const u32 dot = source_of(0, s_timers.t[0].mode) == SRC_DOT ? video_units_per_dot() : 0;
        for (int i = 0; i < PSX_TIMER_COUNT; ++i)
            if (counts_in(i, 0)) run_counter(i, cycles, dot);
        return;
    }
    // Span by span between blank edges, each edge met at its cycle.
    const u32 dot = video_units_per_dot();
    VideoPosition before = video_position(at);
    while (cycles > 0) {
        const u32 n = std::min(cycles, video_cycles_to_edge(at));
        if (counts_in(0, before.hblank)) run_counter(0, n, dot);
        if (counts_in(1, before.vblank)) run_counter(1, n, dot);
        if (counts_in(2, 0)) run_counter(2, n, dot);
        cycles -= n;
        at += n;
        const VideoPosition now = video_position(at);
        if (now.hblank && !before.hblank) {
            blank_begins(0);
            if (source_of(1, s_timers.t[1].mode) == SRC_HBLANK && counts_in(1, now.vblank)) timer_step(1, 1);
        } else if (!now.hblank && before.hblank) {
            blank_ends(0);
        }
        if (now.vblank && (!before.vblank || now.field != before.field)) blank_begins(1);
        else if (!now.vblank && before.vblank) blank_ends(1);
        before = now;
    }
}

// CPU cycles until counter i has counted the given ticks, counting without a
// pause from the cycle at with the given accumulator.
static u64 cycles_for_ticks(int i, u32 ticks, u64 frac, u64 at) {
    switch (source_of(i, s_timers.t[i].mode)) {
    case SRC_DOT: {
        const u64 units = (u64)ticks * video_units_per_dot(), per_cycle = video_units_per_cycle();
        return units > frac ? (units - frac + per_cycle - 1) / per_cycle : 0;
    }
    case SRC_DIV8: return (u64)ticks * 8 > frac ? (u64)ticks * 8 - frac : 0;
    case SRC_HBLANK: return video_cycles_to_nth_hblank(at, ticks);
    default: return ticks;
    }
}

// Clocks until counter i's next interrupt event, counting from a count (with
// a pending reset or a held clock first).
static u32 ticks_to_event(const RootCounter &c, u32 count, u32 before) {
    const int on_target = (c.mode & TMODE_IRQ_ON_TARGET) != 0, on_wrap = (c.mode & TMODE_IRQ_ON_WRAP) != 0;
    u32 ticks = ticks_to_ffff(count);
    if (on_target) ticks = on_wrap ? std::min(ticks_to_target(count, c.target), ticks) : ticks_to_target(count, c.target);
    return before + ticks;
}

u32 timers_cycles_to_irq(u32 i_mask) {
    u32 best = 0xFFFFFFFFu;
    const u64 at = s_timers.clock;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        const RootCounter &c = s_timers.t[i];
        if (!(i_mask & (1u << k_timer_irq[i])) || !(c.mode & (TMODE_IRQ_ON_TARGET | TMODE_IRQ_ON_WRAP))) continue;
        if (c.one_shot_done) continue;
        if (i == 2 && !counts_in(2, 0)) continue;  // stopped
        // A pending reset takes a clock to 0 and holds it for one more.
        const u32 ticks = c.reset_pending ? ticks_to_event(c, 0, 2) : ticks_to_event(c, c.count, c.hold);
        u64 cycles = cycles_for_ticks(i, ticks, s_timers.frac[i], at);
        const u32 sync = (c.mode >> 1) & 3;
        if (i < 2 && (c.mode & TMODE_SYNC)) {
            // Paused: no tick before the blank changes. Reset at the blank: the
            // count may restart below the target and reach it sooner.
            const VideoPosition v = video_position(at);
            const int paused = !counts_in(i, i == 0 ? v.hblank : v.vblank);
            if (paused) cycles += video_cycles_to_edge(at);
            if ((sync == 1 || sync == 2) && (c.mode & TMODE_IRQ_ON_TARGET)) {
                // A paused counter still holds its held clock at the reset.
                const u32 from_zero = ticks_to_target(0, c.target) + (paused ? c.hold : 0);
                const u64 fullest = frac_limit(i, c.mode);  // the accumulator the reset may meet
                const u64 after_reset = source_of(i, c.mode) == SRC_HBLANK
                                            ? cycles_for_ticks(i, from_zero, 0, at)
                                            : video_cycles_to_edge(at) + cycles_for_ticks(i, from_zero, fullest, at);
                cycles = std::min(cycles, after_reset);
            }
        }
        if (cycles < best) best = (u32)std::min<u64>(cycles, 0xFFFFFFFEu);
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
        // Counter 1 counting horizontal blanks kept CPU cycles towards the next
        // one in blocks written before the blanks followed the video timing:
        // accepted, and dropped.
        const u32 limit = source_of(i, modes[i]) == SRC_HBLANK ? OLD_HBLANK_DIVISOR - 1 : frac_limit(i, modes[i]);
        if ((modes[i] & ~TMODE_VALID) || toggles[i] > 1 || fracs[i] > limit) return 0;
    }
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        s_timers.t[i] = RootCounter{counts[i], modes[i], targets[i], toggles[i], 0, 0, 0};
        s_timers.frac[i] = frac_limit(i, modes[i]) ? fracs[i] : 0;
    }
    return 1;
}

int timers_snapshot_bytes() { return PSX_TIMERS_SNAPSHOT_BYTES; }

// Block layout: counts (3 x u16) at 0, the sync-mode-3 flags (bit i: counter i
// met its blank and runs free; the other bits ignored) at 6, the clock flags
// (bit i: counter i shows its target and resets at the next clock; bit 3 + i:
// counter i holds its count for one clock) at 7, modes (3 x u32) at 8, targets
// (3 x u16) at 20, the one-shot flags (bit i: counter i raised its one
// interrupt) at 26, a padding byte, toggles (3 x u32) at 28, accumulators (3 x
// u32) at 40.
enum : int {
    SNAP_COUNTS = 0,
    SNAP_SYNC_FREE = 6,
    SNAP_CLOCK_FLAGS = 7,
    SNAP_MODES = 8,
    SNAP_TARGETS = 20,
    SNAP_ONE_SHOT = 26,
    SNAP_TOGGLES = 28,
    SNAP_FRACS = 40,
};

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
    out[SNAP_SYNC_FREE] = (u8)s_timers.sync_free;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        const RootCounter &c = s_timers.t[i];
        out[SNAP_CLOCK_FLAGS] |= (u8)((c.reset_pending ? 1u << i : 0) | (c.hold ? 8u << i : 0));
        out[SNAP_ONE_SHOT] |= (u8)(c.one_shot_done ? 1u << i : 0);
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
    const u8 flags = in[SNAP_CLOCK_FLAGS];
    if (flags & (flags >> 3) & 7) return 0;  // a reset pending and a clock held at once
    if (!timers_set_snapshot(counts, modes, targets, toggles, fracs)) return 0;
    s_timers.sync_free = in[SNAP_SYNC_FREE] & 7u;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        RootCounter &c = s_timers.t[i];
        c.reset_pending = (u8)((flags >> i) & 1);
        c.hold = (u8)((flags >> (3 + i)) & 1);
        c.one_shot_done = (u8)((in[SNAP_ONE_SHOT] >> i) & 1);
    }
    return 1;
}

void timers_get_debug(int i, u16 *count, u16 *target, u32 *mode, u64 *irq_count) {
    if (i < 0 || i >= PSX_TIMER_COUNT) return;
    const RootCounter &c = s_timers.t[i];
    if (count) *count = c.count;
    if (target) *target = c.target;
    if (mode) *mode = c.mode;
    if (irq_count) *irq_count = g_timer_irq_fired[i];
}
