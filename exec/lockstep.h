// Lockstep record and replay of guest memory traffic. One run of code is
// recorded (every guest load and store with its width, address and value);
// a second run of the same code is then replayed against that record: its
// loads are answered from the record and its stores compared with it, and the
// first difference is kept. The overlay loader's shadow comparison drives it
// through the shadow pass below; the memory map consults the mode on every
// guest access.
//
// The debug server's two lockstep commands set frame windows for a block and
// a function compare and read their reports; the function window only counts
// the native runs of game functions that fall into it (no compare is made).
// Emulation thread only; the debug server reads the reports without locks.
#pragma once

#include <cstddef>

#include "core/exec_state.h"
#include "core/psx_types.h"

struct CPUState;

// The switches g_ls_mode, g_ls_replay_active, g_ls_suppress_record and
// s_ls_op_active live in core/exec_state.h; this module calls
// memory_refresh_hook_flags() for every change it makes to g_ls_mode.

inline constexpr u32 LS_TRACE_CAP = 65536;

// Record mode: note the access (the value read or stored) and return value.
// Replay mode: a read returns the recorded value (0 at a mismatch or past the
// record's end); a write is compared with the record. Other modes: value.
u32 ls_read_hook(u32 addr, int width, u32 value);
void ls_write_hook(u32 addr, int width, u32 value);

// The shadow pass of the overlay loader's shadow comparison.
// record_begin: 0 (refused) while a shadow pass, a lockstep mode, a replay or
// a function latch is active; else a fresh record starts in mode 1.
// record_end: 0 unless a shadow record runs, or when it overflowed; reports
// the accesses recorded and whether an exception was delivered meanwhile.
// replay_begin: 0 (refused) while a shadow pass, a mode or a replay is active
// or the record overflowed; else the replay starts at the record's first entry.
// replay_end: 1 when the replay had no mismatch, did not run past the record
// and consumed exactly the recorded count; reports the position reached and
// the first mismatch (kind 1 read address, 2 write address, 3 write value;
// the address; expected and actual: addresses for kinds 1 and 2, the stored
// and recorded values for kind 3; pc is always 0). Out-pointers may be null.
// abort: ends any shadow record or replay.
int ls_shadow_record_begin();
int ls_shadow_record_end(u32 *count, int *saw_exception);
int ls_shadow_replay_begin();
int ls_shadow_replay_end(u32 *index, int *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual);
void ls_shadow_abort();

// Exception delivery is entering a guest handler.
void ls_note_exception_entry();

// Accesses the runtime makes for itself (debug-server commands, the interrupt
// check) are not recorded: begin raises g_ls_suppress_record, end lowers it
// (never below 0). Calls nest.
void ls_suppress_begin();
void ls_suppress_end();

// Compare windows (frame numbers, inclusive) and record-only switches of the
// block and the function compare; the function window is off while its upper
// bound is 0.
void ls_set_window(int lo, int hi);
void ls_func_set_window(int lo, int hi);
void ls_set_record_only(int v);
void ls_func_set_record_only(int v);
// Function compare: called by the interpreter dispatch around every native run
// of a game function (ran: whether it ran).
void ls_func_enter(u32 entry, CPUState *ctx);
void ls_func_exit(u32 entry, CPUState *ctx, int ran);

// The block and the function compare's reports as one JSON object each;
// return the length written (the text is cut at size - 1 and terminated).
int ls_get_diverge_json(char *buf, size_t size);
int ls_get_func_json(char *buf, size_t size);

// Test support: the mode, the record, the windows and every counter back to
// their start-of-process state.
void lockstep_reset_for_tests();
