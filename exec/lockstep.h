// Lockstep record/replay of guest memory traffic (overlay shadow comparison).
#pragma once

#include "core/psx_types.h"

struct CPUState;

enum : int { PSX_LS_OFF = 0, PSX_LS_RECORD = 1, PSX_LS_REPLAY = 2 };

// 0 off, 1 record, 2 replay. After changing it call memory_refresh_hook_flags().
extern int g_ls_mode;
extern int g_ls_replay_active;   // 1 during a replay: no time is charged
extern int g_ls_suppress_record;
extern int s_ls_op_active;       // set by the memory map around a recorded access

// Record mode: note the value read; replay mode: supply it.
u32 ls_read_hook(u32 addr, int width, u32 value);
void ls_write_hook(u32 addr, int width, u32 value);

// Function compare window: called by the interpreter dispatch around every
// native run of a game function (ran: whether it ran).
void ls_func_enter(u32 entry, CPUState *ctx);
void ls_func_exit(u32 entry, CPUState *ctx, int ran);

// Exception delivery is entering a guest handler.
void ls_note_exception_entry();

// Accesses the runtime makes for itself (debug-server commands, the interrupt
// check) are not recorded: begin raises g_ls_suppress_record, end lowers it
// (never below 0). Calls nest.
void ls_suppress_begin();
void ls_suppress_end();
