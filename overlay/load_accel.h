// Load accelerators: the game's VSync query. Games poll the vertical-blank
// counter through a library routine called with a0 = -1 (return the counter,
// do not wait); during disc loads such polls spin until the next device event.
// The accelerator performs that routine's mode -1 path natively with the
// timing of translated code and, at registered call sites while the CD-ROM
// loads, first moves guest time forward to the next device event.
//
// Nothing in this program calls psx_vsync_query_hle_enter; start-up registers
// the sites of game.toml and the debug server switches it and reads it.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Start-up: return addresses of the routine's callers (at most 16 per list;
// 0 and duplicates ignored).
void psx_vsync_query_hle_add_event_horizon_site(u32 return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 return_address);

// Switches (all on at start); each returns the new value, 0 or 1.
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);

// The statistics as JSON members without braces; returns the length written.
int psx_vsync_query_hle_stats_json(char *buf, int size);

// Performs the routine at `routine` for a call with ctx's registers: 1 when it
// did (pc is then the return address), 0 when the caller must run the routine
// (the guest state is then untouched). The four addresses are those of the
// routine's data words: the VSync counter, the pointers to the GPU status and
// root counter 1 registers, and the last counter 1 value.
int psx_vsync_query_hle_enter(CPUState *ctx, u32 routine, u32 counter_address, u32 status_pointer_address,
                              u32 counter1_pointer_address, u32 extra_address);

// Test support: switches on, lists empty, counters 0.
void psx_vsync_query_hle_reset_for_tests();
