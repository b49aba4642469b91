// What the frontend records for diagnosis: a ring of the last 4,096 presents
// (committed by the presenter), a ring of the last 512 load-state changes
// (noted by the frame function), the opt-in runtime performance report
// (PSX_RUNTIME_PERF_DIAG: a periodic cadence line and a benchmark window), and
// the movie-skip settings as the debug server reads them.
//
// Emulation thread only (the debug server's commands run there too); no locks.
// Ring storage is allocated at the first record; rings live for the process.
#pragma once

#include "core/psx_types.h"

// ---- present ring ------------------------------------------------------------------------

struct PresentRingRecord {
    u32 frame;
    u16 width, height;
    u16 presented_width;  // 0 for blank frames
    u16 native_wide_extra;
    u8 kind;      // PresentKind
    u8 fallback;  // 1: a wide frame went out 4:3 after its render failed
    u8 scene_3d;
    u8 native_43;
    i32 tag_age;  // frame counter - the widescreen layer's last tag stamp (0x7FFFFFFF when out of range)
    u16 gte_vertices;
    u16 overhead;
};
static_assert(sizeof(PresentRingRecord) == 24);

// Writes the next record (the rest from the widescreen layer's status, fallback
// 0) and returns it, so the presenter can correct kind, fallback and width;
// null when the ring cannot be allocated.
PresentRingRecord *present_ring_commit(int kind, int width, int height, int presented_width);
u64 present_ring_total();
// 1 and a copy while record seq is still in the ring; else 0.
int present_ring_get(u64 seq, PresentRingRecord *out);

// ---- load-transition ring ----------------------------------------------------------------

struct LoadTransitionRecord {
    u32 frame;
    u32 host_ms;   // since SDL start
    u16 load_run;  // capped at 65,535
    u8 read, load, turbo;
};

// Frame function: a record when read, load or turbo differs from the last call
// (always at the first call).
void load_transition_note(bool read, bool load, bool turbo, i32 load_run);
u64 load_transition_total();
int load_transition_get(u64 seq, LoadTransitionRecord *out);

// ---- runtime performance -----------------------------------------------------------------

struct RuntimePerfSnapshot {
    u64 counter;
    u64 frame;
    u64 guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    u64 dirty_insns, dirty_dispatches;
    u32 overlay_loads, overlay_invalidations, overlay_unregistered;
    u64 overlay_native, overlay_interp, overlay_stale;
    u32 overlay_revalidations;
    u32 hot_native_addr;
    u64 hot_native_count;
    u64 shadow_runs, shadow_divergences;
    u32 first_divergence;
    u32 capture_triggers;
    u64 capture_last_dispatch_delta;
    u32 captured_overlays;
};
RuntimePerfSnapshot runtime_perf_snapshot(u64 now);

// The frame function's timed steps (each a no-op while the report is off).
enum RuntimePerfStep : int { PERF_STEP_PACER, PERF_STEP_AUTOCAPTURE, PERF_STEP_PROVIDER_POLL };
// Step 2 of the frame: reads the switches at the first call, then adds the
// time since the previous call returned to guest work, and serves the
// benchmark window and the cadence line.
void runtime_perf_frame_begin();
// Every return of the frame function.
void runtime_perf_frame_end();
bool runtime_perf_on();
u64 runtime_perf_now();  // counter ticks (0 while the report is off)
void runtime_perf_add(RuntimePerfStep step, u64 since);

// Reads the three switches' values (null: unset), printing the messages of
// invalid ones; what the first frame does with getenv.
void runtime_perf_configure(const char *diag, const char *interval_ms, const char *bench_window);
void runtime_perf_settings(int *enabled, u32 *interval_ms, u64 *bench_start, u64 *bench_end);

// ---- movie skip ----------------------------------------------------------------------------

// Each pointer optional; the path is "(null)" without a game.toml.
void debug_get_fmv_config(int *enabled, u32 *total_table, u32 *movie_id, u32 *no_xa_hold, const char **config_path);

// Test support: rings and the performance record back to the start.
void frontend_diag_reset_for_tests();
