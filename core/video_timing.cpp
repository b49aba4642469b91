// Video timing: the GPU's scanline counter.
//
// A scanline lasts 3,413 video cycles (NTSC) or 3,406 (PAL), its horizontal
// blank being what follows the first 2,560; a field has 263 or 314 scanlines
// (interlaced: 263 and 262, or 313 and 312, in turn), the first ones (all but
// 240 or 288) forming its vertical blank. The video clock is the console's own,
// whatever the mode: 53.693175 MHz on an NTSC console, the CPU clock x 11/7 on a
// PAL one, so an NTSC console shows NTSC non-interlaced fields at 59.82 Hz.
//
// Time is counted in units that divide both a CPU cycle and a video cycle
// (1/715,909 CPU cycle on an NTSC console, 1/11 on a PAL one), so every edge
// lies on an exact unit and the first CPU cycle at or past it is exact too.
// The counter's place is a pure function of the cycle count between mode
// changes: at the epoch cycle it stood epoch_units into its two-field period.
//
// Runs on the emulation thread only. Callers (the vblank timebase, the root
// counters, GPUSTAT) ask by absolute cycle; the GPU reports mode changes at the
// cycle its register write happens, with the devices brought up to it.
#include "core/video_timing.h"

#include <algorithm>

#include "core/psx_cycles.h"

enum : u64 {
    NTSC_UNITS_PER_CYCLE = 715909,  // 53,693,175 / 75
    NTSC_UNITS_PER_VIDEO = 451584,  // 33,868,800 / 75
    PAL_UNITS_PER_CYCLE = 11,
    PAL_UNITS_PER_VIDEO = 7,
    LINE_VIDEO_NTSC = 3413,
    LINE_VIDEO_PAL = 3406,
    VISIBLE_VIDEO = 2560,
    LINES_NTSC = 263,
    LINES_PAL = 314,
    PICTURE_LINES_NTSC = 240,
    PICTURE_LINES_PAL = 288,
    LONGEST_DOT_VIDEO = 10,
    // Epochs move forward before cycle x units could leave 64 bits.
    REBASE_CYCLES = 1ull << 36,
};

struct VideoState {
    int console_pal, pal, interlace;
    u32 dot_video;
    u64 uc, uv;        // units per CPU cycle and per video cycle
    u64 line;          // units per scanline
    u64 hblank_at;     // units into a scanline where its horizontal blank begins
    u32 lines[2];      // scanlines of fields 0 and 1
    u32 vblank_lines[2];
    u64 field0;        // units of field 0
    u64 period;        // units of both fields
    u64 epoch_cycle;
    u64 epoch_units;   // place in the period at epoch_cycle
    u32 serial;
};

// Scanline lengths, counts and units of a console clock and display mode.
static void derive(VideoState &v) {
    v.uc = v.console_pal ? PAL_UNITS_PER_CYCLE : NTSC_UNITS_PER_CYCLE;
    v.uv = v.console_pal ? PAL_UNITS_PER_VIDEO : NTSC_UNITS_PER_VIDEO;
    v.line = (v.pal ? LINE_VIDEO_PAL : LINE_VIDEO_NTSC) * v.uv;
    v.hblank_at = VISIBLE_VIDEO * v.uv;
    const u32 lines = v.pal ? LINES_PAL : LINES_NTSC;
    const u32 picture = v.pal ? PICTURE_LINES_PAL : PICTURE_LINES_NTSC;
    // Interlaced fields are half a scanline shorter on average: the full count
    // and one less, in turn.
    v.lines[0] = v.interlace && v.pal ? lines - 1 : lines;
    v.lines[1] = v.interlace ? v.lines[0] - 1 : v.lines[0];
    for (int f = 0; f < 2; ++f) v.vblank_lines[f] = v.lines[f] - picture;
    v.field0 = v.lines[0] * v.line;
    v.period = (u64)(v.lines[0] + v.lines[1]) * v.line;
}

// An NTSC console in the GPU's reset mode (NTSC, 256 pixels), a field starting
// at cycle 0.
static VideoState initial_state() {
    VideoState v{};
    v.dot_video = 10;
    derive(v);
    v.serial = 1;
    return v;
}

static VideoState s_vid = initial_state();

// Place in the period at cycle.
static u64 units_at(u64 cycle) {
    VideoState &v = s_vid;
    if (cycle >= v.epoch_cycle) {
        u64 d = cycle - v.epoch_cycle;
        if (d >= REBASE_CYCLES) {
            // Move the epoch on by whole spans so that the product stays small.
            const u64 whole = d - d % REBASE_CYCLES;
            v.epoch_units = (v.epoch_units + (whole % v.period) * v.uc % v.period) % v.period;
            v.epoch_cycle += whole;
            d -= whole;
        }
        return (v.epoch_units + d * v.uc % v.period) % v.period;
    }
    const u64 back = ((v.epoch_cycle - cycle) % v.period) * v.uc % v.period;
    return (v.epoch_units + v.period - back) % v.period;
}

// First whole CPU cycle count at or past a distance in units.
static inline u64 cycles_for(u64 units) { return (units + s_vid.uc - 1) / s_vid.uc; }

void video_timing_reset() {
    const u32 serial = s_vid.serial;  // stays unique, so nothing taken before is taken for current
    s_vid = initial_state();
    s_vid.epoch_cycle = psx_get_cycle_count();
    s_vid.serial = serial + 1;
}

// Takes on a console clock and display mode at the current cycle, keeping the
// field, the scanline (the last one when the new fields are shorter) and the
// video cycle in it.
static void retime(int console_pal, int pal, int interlace) {
    VideoState &v = s_vid;
    if (console_pal == v.console_pal && pal == v.pal && interlace == v.interlace) return;
    const u64 now = psx_get_cycle_count();
    const u64 u = units_at(now);
    const u32 field = u >= v.field0;
    const u64 in_field = u - (field ? v.field0 : 0);
    u32 line = (u32)(in_field / v.line);
    u64 video = (in_field % v.line) / v.uv;
    v.console_pal = console_pal;
    v.pal = pal;
    v.interlace = interlace;
    derive(v);
    if (line >= v.lines[field]) line = v.lines[field] - 1;
    const u64 line_video = v.line / v.uv;
    if (video >= line_video) video = line_video - 1;
    v.epoch_cycle = now;
    v.epoch_units = (field ? v.field0 : 0) + line * v.line + video * v.uv;
    v.serial++;
}

void video_set_console_pal(int pal) { retime(pal != 0, s_vid.pal, s_vid.interlace); }

int video_console_pal() { return s_vid.console_pal; }

void video_set_mode(int pal, int interlace, int dot_video_cycles) {
    s_vid.dot_video = (u32)dot_video_cycles;
    retime(s_vid.console_pal, pal != 0, interlace != 0);
}

void video_resync_after_restore() {
    s_vid.epoch_cycle = 0;
    s_vid.epoch_units = 0;
    s_vid.serial++;
}

u32 video_timing_serial() { return s_vid.serial; }

// The position holds from one blank edge to the next: the last span asked for
// is kept, as GPUSTAT polling and the counters ask again and again within it.
static struct PositionCache {
    u64 from, to;  // cycles [from, to) share the position
    u32 serial;    // of the timing it was taken under (0: none)
    VideoPosition at;
} s_pos;

static inline u32 edge_distance(u64 u) {
    const VideoState &v = s_vid;
    const u64 in_line = u % v.line;  // fields hold whole scanlines
    const u64 to = in_line < v.hblank_at ? v.hblank_at - in_line : v.line - in_line;
    return (u32)cycles_for(to);
}

VideoPosition video_position(u64 cycle) {
    if (PSX_LIKELY(s_pos.serial == s_vid.serial && cycle >= s_pos.from && cycle < s_pos.to)) return s_pos.at;
    const VideoState &v = s_vid;
    const u64 u = units_at(cycle);
    const u32 field = u >= v.field0;
    const u64 in_field = u - (field ? v.field0 : 0);
    const u32 line = (u32)(in_field / v.line);
    const VideoPosition at{field, line, (u32)(in_field % v.line >= v.hblank_at), (u32)(line < v.vblank_lines[field])};
    s_pos = PositionCache{cycle, cycle + edge_distance(u), s_vid.serial, at};
    return at;
}

u32 video_cycles_to_edge(u64 cycle) { return edge_distance(units_at(cycle)); }

u64 video_cycles_to_nth_hblank(u64 cycle, u32 n) {
    const VideoState &v = s_vid;
    const u64 u = units_at(cycle);
    const u64 in_line = u % v.line;
    const u64 first = in_line < v.hblank_at ? v.hblank_at - in_line : v.line - in_line + v.hblank_at;
    return cycles_for(first + (u64)(n - 1) * v.line);
}

u32 video_cycles_to_field_end(u64 cycle) {
    const VideoState &v = s_vid;
    const u64 u = units_at(cycle);
    return (u32)cycles_for((u < v.field0 ? v.field0 : v.period) - u);
}

u32 video_units_per_cycle() { return (u32)s_vid.uc; }
u32 video_units_per_dot() { return (u32)(s_vid.dot_video * s_vid.uv); }
u32 video_units_per_longest_dot() { return (u32)(LONGEST_DOT_VIDEO * s_vid.uv); }

double video_field_rate_hz() {
    const VideoState &v = s_vid;
    return (double)PSX_CPU_HZ * (double)v.uc * 2.0 / (double)v.period;
}

u32 video_field_cycles(u64 cycle) {
    const VideoState &v = s_vid;
    const u64 u = units_at(cycle);
    return (u32)((u < v.field0 ? v.field0 : v.period - v.field0) / v.uc);
}

void video_set_cycles_to_field_end_for_tests(u64 cycle, u32 to_end) {
    const u64 back = std::min<u64>((u64)to_end * s_vid.uc, s_vid.field0);
    s_vid.epoch_cycle = cycle;
    s_vid.epoch_units = s_vid.field0 - back;
    s_vid.serial++;
}
