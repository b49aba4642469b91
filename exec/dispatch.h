// Dispatcher: the trampoline that turns guest addresses into host execution.
// It runs one translated function (or the interpreter, or a high-level BIOS
// routine), reads the next guest address the function left in pc, and loops
// until the guest reaches the caller's return point or a top-level run ends.
#pragma once

#include "core/psx_types.h"
#include "core/bios_hle.h"
#include "core/exec_state.h"
#include "core/relaxed.h"

struct CPUState;

// Running guest code. psx_dispatch runs from target with no return point;
// psx_dispatch_call runs a guest call until it comes back to ret with the
// stack pointer it had on entry; both are psx_dispatch_impl.
void psx_dispatch(CPUState *ctx, u32 target);
void psx_dispatch_call(CPUState *ctx, u32 target, u32 ret);
void psx_dispatch_impl(CPUState *ctx, u32 target, u32 ret);

// The game's translated code. Addresses in the game's text (physical
// 0x10000-0xA17FF); whether the game table has a row for addr whose code still
// matches the text image; running that row (the interpreter's road into
// translated game code: 1 = it ran and pc holds the next address, 0 = no usable
// row); and whether addr is a row at all (function entry or interior label).
int psx_game_address_in_text(u32 addr);
int psx_game_text_native_ok(u32 addr);
int psx_dispatch_game_compiled(CPUState *ctx, u32 addr);
int psx_game_is_function_entry(u32 addr);

// High-level BIOS: g_psx_bios_hle_hook (core/bios_hle.h), consulted for every
// target before it is resolved.

// Call bail: set when a guest call ends somewhere other than its return point
// with its entry stack pointer; nested dispatch loops and interpreter runs then
// return, and the outermost loop clears it and continues where the guest really
// is. Counters: bails raised, resolved at a matching return point, flattened
// at the outermost loop, and found pending when an interrupt was delivered
// (g_psx_bail_anomaly, core/interrupts.h).
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_resolved;
extern u64 g_psx_bail_flattened;

// Diagnostics: BIOS-table calls, and the key of the BIOS function being entered.
extern u64 g_dispatch_static_hits;

// Test seam: the road for targets that need the interpreter (by default
// dirty_ram_dispatch; null restores it). Same contract as dirty_ram_dispatch.
typedef int (*PsxInterpDispatchFn)(CPUState *ctx, u32 target, u32 ret);
void psx_dispatch_set_interp_for_tests(PsxInterpDispatchFn fn);
// Test support: depth, bail flag and counters back to 0, no hook, default road.
void psx_dispatch_reset_for_tests();
