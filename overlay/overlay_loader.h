// Overlay shard loader: runs captured and compiled overlays natively.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// While native overlay code runs: charges its owed cycles before a guest store.
extern void (*g_overlay_flush_pending_cycles)();
extern int g_call_unit_depth;    // nesting of native shard calls
extern int g_shadow_mmio_watch;  // added to the memory map's shadow I/O counter

// Code-write notifications from the memory map (watched pages).
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(u32 offset, int width);

// Escapes and thread switches.
void overlay_loader_shadow_scheduler_escape_fixup();
void overlay_loader_shadow_escape_fixup(u64 setjmp_epoch, int code);
int overlay_loader_shadow_native_thread_switch_bail();

// Dispatch into shards.
int overlay_loader_dispatch(CPUState *ctx, u32 target);
// Guest address of the shard function running now, 0 when none; sampled by the
// debug server's phase sampler from its own thread.
u32 overlay_loader_native_inprogress();
int overlay_loader_is_candidate(u32 address);
int overlay_loader_call_native(CPUState *ctx, u32 target);

// Register fingerprints.
struct OverlayRegsSnapshot {
    u32 gpr[32];
    u32 hi;
    u32 lo;
};
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegsSnapshot *snapshot, const CPUState *ctx);
void overlay_fp_log(u32 address, const OverlayRegsSnapshot *snapshot, const CPUState *ctx, int kind);

// Start-up: the shard cache directory and the game id; overlays that must never
// run natively (-1 when the list of 64 is full).
void overlay_loader_init(const char *cache_dir, const char *game_id);
int overlay_loader_native_block_add(u32 address);
