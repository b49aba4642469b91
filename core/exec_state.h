// The execution state the machine core shares with the layers that run guest
// code: nesting and bail flags of the dispatcher, what the emulation thread is
// doing, lockstep and data-shard switches, the frame counter. The core reads and
// resets them at its check points (interrupt delivery, the scheduler's long
// jumps, the memory map's hook word); the dispatcher, the interpreter, lockstep,
// the overlay loader and the debug server set them. Emulation thread only,
// except g_exec_phase, which the debug server's sampler reads.
#pragma once

#include "core/psx_types.h"
#include "core/relaxed.h"

// ---- the dispatcher ----------------------------------------------------------

// Nesting depth of dispatch loops (reset by the scheduler after a long jump).
extern int g_psx_dispatch_depth;

// Call bail: set when a guest call ends somewhere other than its return point
// with its entry stack pointer; nested dispatch loops and interpreter runs then
// return, and the outermost loop clears it and continues where the guest really
// is.
extern int g_psx_call_bail;

// What the emulation thread is doing, set around each kind of work and
// sampled by the debug server's phase sampler thread (relaxed atomic).
enum : int {
    EXEC_PHASE_INTERPRETER = 1,
    EXEC_PHASE_NATIVE_OVERLAY = 2,
    EXEC_PHASE_TRANSLATED = 3,
    EXEC_PHASE_GPU = 4,
};
extern Relaxed<int> g_exec_phase;

// The key of the BIOS function being entered (diagnostics).
extern "C" u32 g_debug_current_func_addr;

// Nesting of native shard calls; 1 while the interpreter runs guest code that
// changed since translation; nesting of mixed interpreter/native runs; 1 while a
// precise slice runs (the idle-loop skip stays off then).
extern int g_call_unit_depth;
extern int g_dirty_interp_active;
extern int g_mixed_depth;
extern int g_precise_mode;

// 1 once the game (not the BIOS) has started.
extern int g_fntrace_game_started;

// ---- memory hook switches --------------------------------------------------------
// Whoever changes one of these calls memory_refresh_hook_flags() (core/memory.h).

enum : int { PSX_LS_OFF = 0, PSX_LS_RECORD = 1, PSX_LS_REPLAY = 2 };

// Lockstep: 0 off, 1 record, 2 replay.
extern int g_ls_mode;
extern int g_ls_replay_active;   // 1 during a replay: no time is charged
extern int g_ls_suppress_record;
extern int s_ls_op_active;       // set by the memory map around a recorded access

// Non-zero while a data-shard recording is armed and not poisoned.
extern int g_ds_recording;

// Set while a RAM read watch of the debug server is configured.
extern int g_ram_read_watch_active;

// ---- frames ----------------------------------------------------------------------

// The global frame counter, advanced once per vblank by the host frame function.
extern u64 s_frame_count;
