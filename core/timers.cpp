// Root counters: the console's three 16-bit timers.
//
// They count in bulk: the cycle module hands them elapsed CPU cycles
// (timers_advance) and asks how far the next counter interrupt is
// (timers_cycles_to_irq); the memory map routes register accesses here after
// bringing the devices up to the current cycle. Counter 0 counts CPU cycles or
// the dot clock, counter 1 CPU cycles or horizontal blanks, counter 2 CPU
// cycles or cycles / 8.
//
// The dot clock and the blanks follow the video timing of the display mode
// the GPU holds (gpu_get_video_mode): the GPU clock is the CPU clock x 11/7, a
// dot lasts 10, 8, 7, 5 or 4 GPU cycles at widths 256, 320, 368, 512 and 640,
// a scanline 3,413 GPU cycles (NTSC) or 3,406 (PAL) whose last part after the
// 2,560 visible ones is the horizontal blank. Frames follow the vblank
// timebase (a vblank every PSX_VBLANK_CYCLES, on every multiple of it), each
// starting with the vertical blank of 23 (NTSC) or 26 (PAL) scanlines, its
// scanlines counted from the frame's start. Time is kept in units of 1/11 CPU
// cycle (1/7 GPU cycle), so every edge lands on an exact cycle.
//
// Synchronisation (mode bit 0, mode bits 1-2): counters 0 and 1 pause during
// their blank (hblank, vblank; mode 0), reset at its start (1), reset at its
// start and count only inside it (2), or wait for it once and then run free
// (3); counter 2 stops (modes 0 and 3) or runs free (1 and 2).
//
// Runs on the emulation thread only. Invariants:
// - an accumulator stays below its clock divisor (counter 0 on the dot clock:
//   units of the longest dot), so timers_cycles_to_irq never overshoots: it
//   is exact for free-running counters and a lower bound for synchronised ones;
// - mode holds only bits 0-12; the toggle state is 0 or 1;
// - every target and wrap event inside an advance is taken in order, one
//   event per step, never merged; every blank edge inside an advance is met
//   at its cycle.
#include "core/timers.h"

#include <algorithm>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"
#include "diag/event_ring.h"
#include "gpu/gpu.h"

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
};

// Video timing, in units of 1/11 CPU cycle.
enum : u32 {
    UNITS_PER_CYCLE = 11,
    UNITS_PER_GPU_CYCLE = 7,
    LINE_GPU_NTSC = 3413,
    LINE_GPU_PAL = 3406,
    VISIBLE_GPU = 2560,
    VBLANK_LINES_NTSC = 263 - 240,
    VBLANK_LINES_PAL = 314 - 288,
    FRAME_UNITS = PSX_VBLANK_CYCLES * UNITS_PER_CYCLE,
    LONGEST_DOT_UNITS = 10 * UNITS_PER_GPU_CYCLE,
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
    u32 toggle;  // output state of toggle mode, 0 or 1
};

static struct TimersState {
    RootCounter t[3];
    u32 frac[3];      // counter 0's dot clock: units; counter 2 divided: CPU cycles; otherwise 0
    u32 sync_free;    // bit i: counter i in sync mode 3 has met its blank and runs free
    u32 frame_cycle;  // CPU cycles into the current frame
} s_timers;

// The video timing of the current display mode.
struct VideoTiming {
    u32 line;        // units per scanline
    u32 hblank_at;   // units into a scanline where its horizontal blank starts
    u32 vblank_end;  // units into a frame where the vertical blank ends
    u32 dot;         // units per dot
};

static VideoTiming video_timing() {
    int width = 320, pal = 0;
    gpu_get_video_mode(&width, &pal);
    const u32 gpu_per_dot = width == 256 ? 10 : width == 320 ? 8 : width == 368 ? 7 : width == 512 ? 5 : 4;
    const u32 line = (pal ? LINE_GPU_PAL : LINE_GPU_NTSC) * UNITS_PER_GPU_CYCLE;
    return VideoTiming{line, VISIBLE_GPU * UNITS_PER_GPU_CYCLE, (pal ? VBLANK_LINES_PAL : VBLANK_LINES_NTSC) * line,
                       gpu_per_dot * UNITS_PER_GPU_CYCLE};
}

static inline int in_hblank(const VideoTiming &v, u32 frame_cycle) {
    return (frame_cycle * UNITS_PER_CYCLE) % v.line >= v.hblank_at;
}
static inline int in_vblank(const VideoTiming &v, u32 frame_cycle) {
    return frame_cycle * UNITS_PER_CYCLE < v.vblank_end;
}

// Whole cycles from frame_cycle to the first cycle at or past unit position u
// of the same frame.
static inline u32 cycles_until(u32 frame_cycle, u32 u) {
    return (u - frame_cycle * UNITS_PER_CYCLE + UNITS_PER_CYCLE - 1) / UNITS_PER_CYCLE;
}

// Cycles (at least 1) until either blank begins or ends, or the frame does.
static u32 cycles_to_edge(const VideoTiming &v, u32 frame_cycle) {
    const u32 u = frame_cycle * UNITS_PER_CYCLE;
    const u32 p = u % v.line;
    u32 next = p < v.hblank_at ? u - p + v.hblank_at : u - p + v.line;
    if (u < v.vblank_end && v.vblank_end < next) next = v.vblank_end;
    return std::min(cycles_until(frame_cycle, next), PSX_VBLANK_CYCLES - frame_cycle);
}

// Cycles until the n-th horizontal blank from now begins (n >= 1). A frame
// holds the blanks of scanlines 0 to its last whole one's.
static u64 cycles_to_nth_hblank(const VideoTiming &v, u32 frame_cycle, u32 n) {
    const u32 u = frame_cycle * UNITS_PER_CYCLE;
    const u32 per_frame = (FRAME_UNITS - 1 - v.hblank_at) / v.line + 1;
    const u32 next = u / v.line + (u % v.line < v.hblank_at ? 0 : 1);  // its scanline
    const u32 left = next < per_frame ? per_frame - next : 0;
    u64 at;
    if (n <= left) {
        at = (u64)(next + n - 1) * v.line + v.hblank_at;
    } else {
        const u32 k = n - left - 1;
        at = (u64)FRAME_UNITS * (1 + k / per_frame) + (u64)(k % per_frame) * v.line + v.hblank_at;
    }
    return (at - u + UNITS_PER_CYCLE - 1) / UNITS_PER_CYCLE;
}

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
    case SRC_DOT: return LONGEST_DOT_UNITS - 1;
    case SRC_DIV8: return 7;
    default: return 0;
    }
}

// Whether counter i counts while its blank (counter 0: horizontal, 1:
// vertical) is as given.
static int counts_in(int i, int in_blank) {
    const u32 mode = s_timers.t[i].mode;
    if (!(mode & TMODE_SYNC)) return 1;
    const u32 sync = (mode >> 1) & 3;
    if (i == 2) return sync == 1 || sync == 2;
    switch (sync) {
    case 0: return !in_blank;
    case 1: return 1;
    case 2: return in_blank;
    default: return (s_timers.sync_free >> i) & 1;
    }
}

// Whether an advance must follow the blanks: a counter synchronised to one,
// or counting horizontal blanks.
static int follows_blanks() {
    return ((s_timers.t[0].mode | s_timers.t[1].mode) & TMODE_SYNC) ||
           source_of(1, s_timers.t[1].mode) == SRC_HBLANK;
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

// Counter i counting for the given cycles from its own clock (horizontal
// blanks are counted where they begin, not here).
static void run_counter(int i, u32 cycles, u32 dot_units) {
    u64 ticks = cycles;
    switch (source_of(i, s_timers.t[i].mode)) {
    case SRC_DOT: {
        const u64 acc = (u64)s_timers.frac[i] + (u64)cycles * UNITS_PER_CYCLE;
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

// A blank begins: counter i (0 at a horizontal, 1 at a vertical one) resets
// or starts running free by its sync mode.
static void blank_begins(int i) {
    const u32 mode = s_timers.t[i].mode;
    if (!(mode & TMODE_SYNC)) return;
    const u32 sync = (mode >> 1) & 3;
    if (sync == 1 || sync == 2) s_timers.t[i].count = 0;
    else if (sync == 3) s_timers.sync_free |= 1u << i;
}

// ---- lifecycle and registers -----------------------------------------------------

static const SnapshotProvider k_timers_snapshot_provider = {timers_snapshot_bytes, timers_snapshot_write,
                                                            timers_snapshot_read};

void timers_init() {
    savestate_register_provider(SAVESTATE_SECTION_TIMERS, &k_timers_snapshot_provider);
    s_timers = TimersState{};
    s_timers.frame_cycle = (u32)(psx_get_cycle_count() % PSX_VBLANK_CYCLES);
    std::memset(g_timer_irq_fired, 0, sizeof g_timer_irq_fired);
}

void timers_resync_after_restore() { s_timers.frame_cycle = (u32)(psx_get_cycle_count() % PSX_VBLANK_CYCLES); }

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
        s_timers.sync_free &= ~(1u << i);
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
    u32 f = s_timers.frame_cycle;
    s_timers.frame_cycle = (u32)(((u64)f + cycles) % PSX_VBLANK_CYCLES);
    if (!follows_blanks()) {
        const u32 dot = source_of(0, s_timers.t[0].mode) == SRC_DOT ? video_timing().dot : 0;
        for (int i = 0; i < PSX_TIMER_COUNT; ++i)
            if (counts_in(i, 0)) run_counter(i, cycles, dot);
        return;
    }
    // Span by span between blank edges, each edge met at its cycle.
    const VideoTiming v = video_timing();
    while (cycles > 0) {
        const int hb = in_hblank(v, f), vb = in_vblank(v, f);
        const u32 n = std::min(cycles, cycles_to_edge(v, f));
        if (counts_in(0, hb)) run_counter(0, n, v.dot);
        if (counts_in(1, vb)) run_counter(1, n, v.dot);
        if (counts_in(2, 0)) run_counter(2, n, v.dot);
        cycles -= n;
        f += n;
        if (f == PSX_VBLANK_CYCLES) f = 0;
        const int hb_now = in_hblank(v, f), vb_now = in_vblank(v, f);
        if (hb_now && !hb) {
            blank_begins(0);
            if (source_of(1, s_timers.t[1].mode) == SRC_HBLANK && counts_in(1, vb_now)) timer_step(1, 1);
        }
        if (vb_now && !vb) blank_begins(1);
    }
}

// CPU cycles until counter i has counted the given ticks, counting without a
// pause from now with the given accumulator.
static u64 cycles_for_ticks(int i, u32 ticks, u64 frac, const VideoTiming &v, u32 frame_cycle) {
    switch (source_of(i, s_timers.t[i].mode)) {
    case SRC_DOT: {
        const u64 units = (u64)ticks * v.dot;
        return units > frac ? (units - frac + UNITS_PER_CYCLE - 1) / UNITS_PER_CYCLE : 0;
    }
    case SRC_DIV8: return (u64)ticks * 8 > frac ? (u64)ticks * 8 - frac : 0;
    case SRC_HBLANK: return cycles_to_nth_hblank(v, frame_cycle, ticks);
    default: return ticks;
    }
}

u32 timers_cycles_to_irq(u32 i_mask) {
    u32 best = 0xFFFFFFFFu;
    const int blanks = follows_blanks() || source_of(0, s_timers.t[0].mode) == SRC_DOT;
    const VideoTiming v = blanks ? video_timing() : VideoTiming{1, 1, 0, 1};
    const u32 f = s_timers.frame_cycle;
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        const RootCounter &c = s_timers.t[i];
        if (!(i_mask & (1u << k_timer_irq[i])) || !(c.mode & (TMODE_IRQ_ON_TARGET | TMODE_IRQ_ON_WRAP))) continue;
        if (i == 2 && !counts_in(2, 0)) continue;  // stopped
        const int on_target = (c.mode & TMODE_IRQ_ON_TARGET) != 0, on_wrap = (c.mode & TMODE_IRQ_ON_WRAP) != 0;
        u32 ticks = ticks_to_wrap(c);
        if (on_target) ticks = on_wrap ? std::min(ticks_to_target(c), ticks) : ticks_to_target(c);
        u64 cycles = cycles_for_ticks(i, ticks, s_timers.frac[i], v, f);
        const u32 sync = (c.mode >> 1) & 3;
        if (i < 2 && (c.mode & TMODE_SYNC)) {
            // Paused: no tick before the blank changes. Reset at the blank: the
            // count may restart below the target and reach it sooner.
            if (!counts_in(i, i == 0 ? in_hblank(v, f) : in_vblank(v, f))) cycles += cycles_to_edge(v, f);
            if ((sync == 1 || sync == 2) && on_target) {
                const u32 from_zero = c.target ? c.target : 0x10000u;
                const u64 fullest = frac_limit(i, c.mode);  // the accumulator the reset may meet
                const u64 after_reset = source_of(i, c.mode) == SRC_HBLANK
                                            ? cycles_for_ticks(i, from_zero, 0, v, f)
                                            : cycles_to_edge(v, f) + cycles_for_ticks(i, from_zero, fullest, v, f);
                cycles = std::min(cycles, after_reset);
            }
        }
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
        // Counter 1 counting horizontal blanks kept CPU cycles towards the next
        // one in blocks written before the blanks followed the video timing:
        // accepted, and dropped.
        const u32 limit = source_of(i, modes[i]) == SRC_HBLANK ? OLD_HBLANK_DIVISOR - 1 : frac_limit(i, modes[i]);
        if ((modes[i] & ~TMODE_VALID) || toggles[i] > 1 || fracs[i] > limit) return 0;
    }
    for (int i = 0; i < PSX_TIMER_COUNT; ++i) {
        s_timers.t[i] = RootCounter{counts[i], modes[i], targets[i], toggles[i]};
        s_timers.frac[i] = frac_limit(i, modes[i]) ? fracs[i] : 0;
    }
    return 1;
}

int timers_snapshot_bytes() { return PSX_TIMERS_SNAPSHOT_BYTES; }

// Block layout: counts (3 x u16) at 0, the sync-mode-3 flags (bit i: counter i
// met its blank and runs free; the other bits ignored) at 6, a padding byte,
// modes (3 x u32) at 8, targets (3 x u16) at 20, padding to 28, toggles (3 x
// u32) at 28, accumulators (3 x u32) at 40.
enum : int {
    SNAP_COUNTS = 0,
    SNAP_SYNC_FREE = 6,
    SNAP_MODES = 8,
    SNAP_TARGETS = 20,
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
    if (!timers_set_snapshot(counts, modes, targets, toggles, fracs)) return 0;
    s_timers.sync_free = in[SNAP_SYNC_FREE] & 7u;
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
