// Frontend diagnostic rings and the runtime performance report (see
// frontend/frontend_diag.h).
#include "frontend/frontend_diag.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/audio_trace.h"
#include "diag/debug_server.h"
#include "diag/lazy_ring.h"
#include "exec/dirty_ram_interp.h"
#include "frontend/host.h"
#include "frontend/sdl_audio.h"
#include "frontend/tolvane_main.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace {

constexpr u32 DEFAULT_INTERVAL_MS = 5000;
constexpr u64 MIN_INTERVAL_MS = 250, MAX_INTERVAL_MS = 600000;

struct CadencePrevious {
    bool have;
    RuntimePerfSnapshot snap;
    u64 spu_frames;
    u64 underruns, overflows;
    GlRuntimeDiag gl;
    u64 load_total_us;
};

struct RuntimePerf {
    bool initialised, enabled;
    u32 interval_ms;
    u64 freq;
    u64 last_end;  // counter when the frame function last returned (0: not yet)
    u64 ticks[4];  // guest work, then the RuntimePerfStep totals
    bool bench_enabled, bench_started, bench_done;
    u64 bench_start, bench_end;
    RuntimePerfSnapshot bench_base;
    CadencePrevious prev;
};

struct LoadNote {
    int prev_read = -1, prev_load = -1, prev_turbo = -1;
};

RuntimePerf perf_start() {
    RuntimePerf p{};
    p.interval_ms = DEFAULT_INTERVAL_MS;
    return p;
}

}  // namespace

static LazyRing<PresentRingRecord, 4096> s_pres_ring;
static LazyRing<LoadTransitionRecord, 512> s_load_transitions;
static LoadNote s_load_note;
static RuntimePerf g_runtime_perf = perf_start();

// ---- present ring ------------------------------------------------------------------------

static u16 cap16(u64 v) { return v > 0xFFFF ? 0xFFFF : (u16)v; }

PresentRingRecord *present_ring_commit(int kind, int width, int height, int presented_width) {
    PresentRingRecord *r = s_pres_ring.append();
    if (!r) return nullptr;
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    const i64 age = (i64)s_frame_count - (i64)ws.last_tag_stamp;
    *r = PresentRingRecord{(u32)s_frame_count,
                           (u16)width,
                           (u16)height,
                           (u16)presented_width,
                           (u16)(ws.nw_extra < 0 ? 0 : ws.nw_extra),
                           (u8)kind,
                           0,
                           (u8)(ws.scene != 0),
                           (u8)(ws.native_43 != 0),
                           age > 0x7FFFFFFF || age < -0x7FFFFFFF - 1 ? 0x7FFFFFFF : (i32)age,
                           cap16(ws.gte_prev_verts),
                           cap16(ws.ovh_prev)};
    return r;
}

u64 present_ring_total() { return s_pres_ring.seq; }

int present_ring_get(u64 seq, PresentRingRecord *out) { return s_pres_ring.copy(seq, out); }

// ---- load transitions ----------------------------------------------------------------------

void load_transition_note(bool read, bool load, bool turbo, i32 load_run) {
    LoadNote &n = s_load_note;
    if (n.prev_read == (int)read && n.prev_load == (int)load && n.prev_turbo == (int)turbo) return;
    n.prev_read = read;
    n.prev_load = load;
    n.prev_turbo = turbo;
    if (LoadTransitionRecord *r = s_load_transitions.append())
        *r = LoadTransitionRecord{(u32)s_frame_count, (u32)SDL_GetTicks(),
                                  (u16)(load_run < 0 ? 0 : load_run > 0xFFFF ? 0xFFFF : load_run), (u8)read,
                                  (u8)load, (u8)turbo};
}

u64 load_transition_total() { return s_load_transitions.seq; }

int load_transition_get(u64 seq, LoadTransitionRecord *out) { return s_load_transitions.copy(seq, out); }

// ---- runtime performance -----------------------------------------------------------------

RuntimePerfSnapshot runtime_perf_snapshot(u64 now) {
    RuntimePerfSnapshot s{};
    const RuntimePerf &p = g_runtime_perf;
    s.counter = now;
    s.frame = s_frame_count;
    s.guest_work_ticks = p.ticks[0];
    s.pacer_ticks = p.ticks[1 + PERF_STEP_PACER];
    s.autocapture_ticks = p.ticks[1 + PERF_STEP_AUTOCAPTURE];
    s.provider_poll_ticks = p.ticks[1 + PERF_STEP_PROVIDER_POLL];
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    overlay_loader_get_counters(&s.overlay_loads, &s.overlay_invalidations, &s.overlay_unregistered, &s.overlay_native,
                                &s.overlay_interp, &s.overlay_stale, nullptr, nullptr, nullptr, nullptr,
                                &s.overlay_revalidations);
    overlay_loader_take_hot_native(&s.hot_native_addr, &s.hot_native_count);
    overlay_loader_get_shadow_summary(&s.shadow_runs, &s.shadow_divergences, &s.first_divergence);
    overlay_autocapture_get_status(nullptr, &s.capture_triggers, &s.capture_last_dispatch_delta);
    s.captured_overlays = overlay_capture_count();
    return s;
}

// A whole decimal number (digits only) that fits in 64 bits.
static bool parse_decimal(const char *s, u64 *out) {
    if (!s || !*s) return false;
    u64 v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9' || v > (~0ull - 9) / 10) return false;
        v = v * 10 + (u64)(*s - '0');
    }
    *out = v;
    return true;
}

void runtime_perf_configure(const char *diag, const char *interval_ms, const char *bench_window) {
    RuntimePerf &p = g_runtime_perf;
    p = perf_start();
    p.initialised = true;
    p.enabled = diag && *diag && *diag != '0';
    if (!p.enabled) return;
    p.freq = SDL_GetPerformanceFrequency();
    if (p.freq == 0) p.freq = 1;
    if (interval_ms) {
        u64 ms;
        if (parse_decimal(interval_ms, &ms)) {
            p.interval_ms = (u32)(ms < MIN_INTERVAL_MS ? MIN_INTERVAL_MS : ms > MAX_INTERVAL_MS ? MAX_INTERVAL_MS : ms);
        } else {
            std::fprintf(stderr, "tolvane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", interval_ms);
        }
    }
    if (bench_window) {
        const char *colon = std::strchr(bench_window, ':');
        u64 start = 0, end = 0;
        bool ok = colon != nullptr;
        if (ok) {
            const std::string first(bench_window, (size_t)(colon - bench_window));
            ok = parse_decimal(first.c_str(), &start) && parse_decimal(colon + 1, &end) && start >= 1 && end > start;
        }
        if (ok) {
            p.bench_enabled = true;
            p.bench_start = start;
            p.bench_end = end;
        } else {
            std::fprintf(stderr,
                         "tolvane: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         bench_window);
        }
    }
    std::printf("tolvane: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_enabled) std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

void runtime_perf_settings(int *enabled, u32 *interval_ms, u64 *bench_start, u64 *bench_end) {
    const RuntimePerf &p = g_runtime_perf;
    if (enabled) *enabled = p.enabled;
    if (interval_ms) *interval_ms = p.interval_ms;
    if (bench_start) *bench_start = p.bench_enabled ? p.bench_start : 0;
    if (bench_end) *bench_end = p.bench_enabled ? p.bench_end : 0;
}

bool runtime_perf_on() { return g_runtime_perf.enabled; }
u64 runtime_perf_now() { return g_runtime_perf.enabled ? SDL_GetPerformanceCounter() : 0; }

void runtime_perf_add(RuntimePerfStep step, u64 since) {
    if (!g_runtime_perf.enabled) return;
    const u64 now = SDL_GetPerformanceCounter();
    if (now > since) g_runtime_perf.ticks[1 + step] += now - since;
}

void runtime_perf_frame_end() {
    if (g_runtime_perf.enabled) g_runtime_perf.last_end = SDL_GetPerformanceCounter();
}

static double ticks_ms(u64 ticks, u64 freq) { return (double)ticks * 1000.0 / (double)freq; }

static void bench_step(u64 now) {
    RuntimePerf &p = g_runtime_perf;
    if (!p.bench_enabled || p.bench_done) return;
    if (s_frame_count == p.bench_start) {
        p.bench_base = runtime_perf_snapshot(now);
        p.bench_started = true;
    }
    if (s_frame_count != p.bench_end || !p.bench_started) return;
    p.bench_done = true;
    const RuntimePerfSnapshot e = runtime_perf_snapshot(now), &b = p.bench_base;
    using ull = unsigned long long;
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                (ull)p.bench_start, (ull)p.bench_end, (ull)(e.frame - b.frame), ticks_ms(e.counter - b.counter, p.freq),
                ticks_ms(e.guest_work_ticks - b.guest_work_ticks, p.freq), ticks_ms(e.pacer_ticks - b.pacer_ticks, p.freq),
                ticks_ms(e.autocapture_ticks - b.autocapture_ticks, p.freq),
                ticks_ms(e.provider_poll_ticks - b.provider_poll_ticks, p.freq), (ull)(e.dirty_insns - b.dirty_insns),
                (ull)(e.dirty_dispatches - b.dirty_dispatches), (ull)(e.overlay_native - b.overlay_native),
                (ull)(e.overlay_interp - b.overlay_interp), e.overlay_loads - b.overlay_loads,
                e.overlay_invalidations - b.overlay_invalidations, e.overlay_unregistered - b.overlay_unregistered,
                (ull)(e.overlay_stale - b.overlay_stale), e.overlay_revalidations - b.overlay_revalidations,
                e.capture_triggers - b.capture_triggers, (int)(e.captured_overlays - b.captured_overlays),
                (ull)e.capture_last_dispatch_delta);
    std::fflush(stdout);
}

static void cadence_step(u64 now) {
    RuntimePerf &p = g_runtime_perf;
    CadencePrevious &prev = p.prev;
    if (prev.have && now - prev.snap.counter < (u64)p.interval_ms * p.freq / 1000) return;
    CadencePrevious cur{};
    cur.have = true;
    cur.snap = runtime_perf_snapshot(now);
    AudioTraceStats audio{};
    audio_trace_get_stats(&audio);
    cur.spu_frames = audio.tap_frames[0];
    double fill_ms = 0, correction = 0;
    int legacy = 0, host_rate = 0;
    psx_audio_out_stats(&fill_ms, &cur.underruns, &cur.overflows, &correction, &legacy, &host_rate);
    gl_renderer_runtime_diag(&cur.gl);
    u64 load_max_us = 0, load_last_us = 0;
    overlay_loader_get_load_timing(&cur.load_total_us, &load_max_us, &load_last_us);
    if (prev.have) {
        const RuntimePerfSnapshot &a = prev.snap, &b = cur.snap;
        const double t = (double)(now - a.counter) / (double)p.freq;
        const double per_s = t > 0 ? 1.0 / t : 0.0;
        const auto ms_per_s = [&](u64 ticks) { return ticks_ms(ticks, p.freq) * per_s; };
        using ull = unsigned long long;
        std::printf(
            "tolvane: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
            "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu "
            "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; "
            "capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
            (double)(b.frame - a.frame) * per_s, (double)(cur.spu_frames - prev.spu_frames) * per_s, fill_ms,
            (ull)(cur.underruns - prev.underruns), (ull)(cur.overflows - prev.overflows), correction,
            (double)(cur.gl.flushes - prev.gl.flushes) * per_s, (double)(cur.gl.rects - prev.gl.rects) * per_s,
            (double)(cur.gl.pixels - prev.gl.pixels) / 1e6 * per_s,
            ms_per_s(cur.gl.convert_ticks - prev.gl.convert_ticks), ms_per_s(cur.gl.upload_ticks - prev.gl.upload_ticks),
            ms_per_s(cur.gl.draw_ticks - prev.gl.draw_ticks), ms_per_s(b.guest_work_ticks - a.guest_work_ticks),
            ms_per_s(b.pacer_ticks - a.pacer_ticks), ms_per_s(b.autocapture_ticks - a.autocapture_ticks),
            ms_per_s(b.provider_poll_ticks - a.provider_poll_ticks), (double)(b.dirty_insns - a.dirty_insns) * per_s,
            (double)(b.dirty_dispatches - a.dirty_dispatches) * per_s, (ull)(b.overlay_native - a.overlay_native),
            (ull)(b.overlay_interp - a.overlay_interp), b.hot_native_addr, (ull)b.hot_native_count,
            (ull)(b.shadow_runs - a.shadow_runs), (ull)(b.shadow_divergences - a.shadow_divergences),
            b.first_divergence, b.overlay_loads - a.overlay_loads, b.overlay_revalidations - a.overlay_revalidations,
            (double)(cur.load_total_us - prev.load_total_us) / 1000.0, (double)load_max_us / 1000.0,
            (double)load_last_us / 1000.0, b.capture_triggers - a.capture_triggers,
            (int)(b.captured_overlays - a.captured_overlays), (ull)b.capture_last_dispatch_delta);
        std::fflush(stdout);
    }
    prev = cur;
}

void runtime_perf_frame_begin() {
    RuntimePerf &p = g_runtime_perf;
    if (!p.initialised)
        runtime_perf_configure(std::getenv("PSX_RUNTIME_PERF_DIAG"), std::getenv("PSX_RUNTIME_PERF_DIAG_MS"),
                               std::getenv("PSX_BENCH_WINDOW"));
    if (!p.enabled) return;
    const u64 now = SDL_GetPerformanceCounter();
    if (p.last_end && now > p.last_end) p.ticks[0] += now - p.last_end;
    bench_step(now);
    cadence_step(now);
}

// ---- movie skip ----------------------------------------------------------------------------

void debug_get_fmv_config(int *enabled, u32 *total_table, u32 *movie_id, u32 *no_xa_hold, const char **config_path) {
    if (enabled) *enabled = g_auto_skip_fmv;
    if (total_table) *total_table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

void frontend_diag_reset_for_tests() {
    s_pres_ring.release();
    s_load_transitions.release();
    s_load_note = LoadNote{};
    g_runtime_perf = perf_start();
}
