// Freeze heartbeat: a watchdog that needs nothing from the emulation thread.
// Its thread "psx-heartbeat" wakes every 100 ms, samples the runtime's
// progress counters without locks, keeps the last 64 samples, rewrites
// "psx_freeze_heartbeat.json" in the working directory (a temporary renamed
// over it, so readers never see half a file) and compares each sample with
// the one taken 19 ticks earlier, once both were taken after the first frame
// was finished (a cold start may take seconds before it). When emulation
// stops making progress it
// writes one freeze dump, "psx_freeze_dump_<backend>_<seconds>.json": the
// counters, the samples, the tails of the debug server's rings, stack walks
// of the emulation thread, the guest registers and the scratchpad. The fatal
// paths (diag/crash_trace.h) ask it for one last dump of the kind "fatal".
// A process writes at most one freeze dump.
#pragma once

#include "core/psx_types.h"

struct CrashText;

// ---- life cycle -------------------------------------------------------------------------

// Starts the watchdog for the calling thread, the emulation thread: a
// backend name (null or empty keeps "psx-runtime"; at most 31 characters
// kept) labels the dump files. Does nothing once started; when the thread
// cannot be created the heartbeat stays absent and a later call tries again.
void freeze_heartbeat_start(const char *backend);
// Once per process (later calls return at once): a freeze dump of the kind
// "fatal" with the counters read on the calling thread; disarms the stall
// dump. Safe in a signal handler. The reason reaches the heartbeat file
// through g_psx_fatal_reason, not through this argument.
void freeze_heartbeat_fatal_dump(const char *reason);

// ---- samples and their reading ----------------------------------------------------------

// One reading of the progress counters (the first block is what a sample
// keeps for comparison and for the sample ring; the second only what the
// heartbeat file and the dump show of the newest reading).
struct FreezeSample {
    u64 frame;
    u64 cycles;
    u64 reentry_blocks;  // blocked exception re-entries
    u64 interp_insns;    // interpreted instructions
    u32 cur_func;
    u32 store_pc;
    u32 i_stat;
    u16 sio_stat, sio_ctrl;
    u8 in_exc;
    u8 mc_max;
    i64 wall;  // seconds since the epoch
    u64 tcp_ms;
    u16 t1_count;
    u64 t1_irq;

    u64 frames_done;  // frames whose frame function returned: none yet, no comparison
    u64 total_checks;
    i32 dispatch_count;
    i32 cooldown;
    u64 exc_entries;
    int sio_pending;
    int sio_countdown;
    int card_active;
    int tx_writes;
};

// Wedge kinds of a stall (0: healthy).
enum : int {
    FREEZE_HEALTHY = 0,
    FREEZE_HARD = 1,
    FREEZE_REENTRY_STORM = 2,
    FREEZE_SLOW_FRAMES = 3,
    FREEZE_FATAL = 4,
    FREEZE_SPIN = 5,
};
// "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze", else "unknown".
const char *freeze_wedge_kind_name(int kind);
// The kind of the 19 ticks from old to cur: no frame (or the counter went
// back) is a hard freeze; over 20,000 blocked re-entries per frame a re-entry
// storm; fewer than 10 frames slow frames; otherwise, with the current
// function, the last store pc and the interpreted-instruction count all
// unchanged, a spin; else healthy.
int freeze_classify(const FreezeSample &old, const FreezeSample &cur);

// The guest registers and the scratchpad as two members, "cpu" (pc and the
// 32 general registers; zeros without a registered context) and "scratchpad"
// (2,048 lower-case hex digits; empty without a scratchpad), each on a line
// with two blanks in front and separated by ",\n".
void freeze_regs_json(CrashText *t);

// ---- test support -----------------------------------------------------------------------

// Where samples come from (null: the runtime's counters).
typedef void (*FreezeSampleSource)(FreezeSample *out);
void freeze_heartbeat_set_source_for_tests(FreezeSampleSource fn);
// The tick period in milliseconds (0 restores 100 ms), taking effect at the
// next sleep; set below 0 before the start, no thread is created and only
// freeze_heartbeat_tick_for_tests ticks.
void freeze_heartbeat_set_period_for_tests(int ms);
// One tick on the calling thread, as the heartbeat thread runs it.
void freeze_heartbeat_tick_for_tests();
// Ticks run since the start (the thread's and the tests').
u64 freeze_heartbeat_ticks();
// Stops and joins the thread and puts everything back to its start state.
void freeze_heartbeat_reset_for_tests();
