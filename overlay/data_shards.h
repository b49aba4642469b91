// Data shards: memoised guest calls. A shard records, for one call of a guest
// function with its four argument registers, which bytes of RAM and scratchpad
// the call read (with their values), which it wrote (with their final values),
// its result registers and the cycles it took. A later call of the same
// function with the same arguments whose recorded input bytes all still hold
// those values is not run: its writes, registers and cycles are replayed.
// Shards are kept in ".dss" files in the shard cache's store directory.
//
// Nothing in this program calls psx_datashard_enter or psx_datashard_ret, so
// no recording is ever armed in a run; the memory map, the scheduler and the
// debug server reach the hooks and switches below.
#pragma once

#include "core/exec_state.h"
#include "core/psx_types.h"

struct CPUState;

// g_ds_recording (core/exec_state.h) is non-zero while a recording is armed and
// not poisoned: the memory map's hook flag. Only this module changes it (and
// calls memory_refresh_hook_flags).

// Start-up (called by overlay_loader_init): the store directory
// "<cache_root>/<game_id>/datashards" is created component by component.
// Nothing happens when either argument is null or the path would exceed
// 1,023 characters.
void ds_init(const char *cache_root, const char *game_id);
// The store directory ("" before ds_init).
const char *ds_store_dir();

// Replay on or off (off at start); the statistics as JSON members without
// braces, returning the length written.
void ds_set_enabled(int on);
int ds_stats_json(char *buf, int size);

// The memoised call. enter: 1 when the call was replayed (pc is then r31), 0
// when the caller must run the function (a recording may have been armed).
// ret: when the function returns (same r29 and r31 as at entry).
int psx_datashard_enter(CPUState *ctx, u32 function);
void psx_datashard_ret(CPUState *ctx);

// Reads the function's ".dss" files from the store (once per function for the
// first 256 functions); malformed files are skipped. Returns the shards added.
int ds_load_key(u32 function);

// Hooks, each one flag test unless recording: a guest read or write of count
// bytes (memory map), a DMA write into memory, a guest-thread switch, a device
// register access.
void ds_note_read(u32 addr, int count);
void ds_note_write(u32 addr, int count);
void ds_note_dma_write();
void ds_note_thread_switch();
void ds_note_mmio();

// Test support: everything back to its start (shards, keys, statistics, the
// store directory forgotten) and the byte budget of a recording (0 restores
// 4,194,304).
void ds_reset_for_tests();
void ds_set_budget_for_tests(u32 bytes);
