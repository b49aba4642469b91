// Call tracer and game-start detection: the per-dispatch hook that feeds the
// dispatch-tail, stack-domain and armed call-trace rings, gives the text
// translation and the parity trace their per-call hook, notices flattened call
// bails, and decides once per run that the game has started.
#pragma once

#include "core/exec_state.h"
#include "core/psx_types.h"

struct CPUState;

// Game start. set_game_range arms detection with the game's entry address (0:
// off) and clears the flag; the first dispatch of the entry address, or of
// game code that still matches the text image, sets it (once per run).
// The flag (g_fntrace_game_started, core/exec_state.h) is read inline, since
// every RAM word store asks.
void fntrace_set_game_range(u32 entry);
inline int fntrace_is_game_started() { return g_fntrace_game_started; }
u32 fntrace_game_entry();  // physical entry address; 0 = detection off

// The per-dispatch hook, called by the dispatcher before it resolves target.
void fntrace_record(CPUState *ctx, u32 target);

// Armed call trace: records dispatches of up to 32 armed addresses, or of all
// targets (address 0xFFFFFFFF, "ALL", or PSX_FNTRACE_ALL). Arming 0 clears the
// list and the all-flag. arm_from_env reads a list of addresses from the named
// variable. clear restarts the sequence (records stay).
void fntrace_arm(u32 address);
void fntrace_arm_clear();
u32 fntrace_arm_count();
u32 fntrace_arm_get(u32 i);
int fntrace_arm_all();
void fntrace_arm_from_env(const char *name);
void fntrace_clear();

// Rings (read by the debug server and the exit trace). The call-trace ring is
// allocated when something is first armed; null until then.
inline constexpr u32 FNTRACE_DISP_TAIL_SIZE = 128;
inline constexpr u32 FNTRACE_SPDOM_SIZE = 512;
inline constexpr u32 FNTRACE_RING_SIZE = 4194304;
struct DispTailRecord {
    u64 cycle;
    u32 target;
    u32 ra;
    u32 sp;
};
struct SpdomRecord {
    u64 seq;
    u64 cycle;
    u32 prev_sp;
    u32 new_sp;
    u32 target;
    u32 ra;
    u32 tcb;    // current thread control block
    u32 frame;  // low half of the frame counter
};
struct FntraceRecord {
    u32 frame;
    u32 target;
    u32 ra;
    u32 a0, a1, a2, a3;
    u32 s3;
    u32 sp;
};
extern DispTailRecord g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
extern u64 g_disp_tail_seq;
extern SpdomRecord g_spdom_ring[FNTRACE_SPDOM_SIZE];
extern u64 g_spdom_seq;
extern FntraceRecord *g_fntrace_ring;
extern u64 g_fntrace_seq;

// Host hooks for the parity trace: frame stamp, cycle stamp, and the guest
// word reader handed to parity_trace_record (user is the CPUState).
u32 parity_host_frame();
u64 parity_host_cycle();
u32 parity_rw_cb(void *user, u32 address);

// Console reset: the game has not started (its entry address is kept, so the
// next boot reaching it starts it again).
void fntrace_reset();
// Test support: every value back to its start-of-process state (the call-trace
// ring freed, the switch read again).
void fntrace_reset_for_tests();
