// Calls from the machine core up into the layers above it: the dispatcher and
// interpreter, lockstep, the overlay loader, the debug server, traces and the
// crash and freeze reports. The core knows none of those layers; each of them
// fills its entries of this one table at start-up (frontend/machine.cpp), and
// an entry left empty is a layer that is not part of this build or test.
//
// A hook on a hot path keeps one predictable branch when it is off: the core
// tests a flag word the owning layer keeps current, never the pointer alone.
#pragma once

#include "core/psx_types.h"

struct CPUState;

struct CoreHooks {
    // ---- execution: the interrupt check point, the scheduler, the cycle
    //      module and the BIOS calls reaching the dispatcher, lockstep, the
    //      overlay loader and the debug server's poll

    // The dispatcher: runs guest code from target with no return point, and a
    // guest call until it comes back to ret with its entry stack pointer. Empty:
    // nothing is dispatched (an interrupt's handler or a thread does not run).
    void (*dispatch)(CPUState *ctx, u32 target);
    void (*dispatch_call)(CPUState *ctx, u32 target, u32 ret);
    // Interpret-all mode (the interpreter runs any RAM mirror or the BIOS
    // image), and the code page it runs for addr (null: none). Empty: off.
    int (*interpret_all_active)();
    const u8 *(*code_page)(u32 addr);
    // Lockstep: an interrupt delivery enters the guest's handler.
    void (*exception_entered)();
    // The overlay loader's shadow runs: a long jump to an interrupt's jump point
    // (its epoch, the jump's code) or to the scheduler's loop leaves native shard
    // frames behind; a thread switch inside a shadow run's native part is
    // abandoned (1: abandoned, the switch does not happen).
    void (*escape_fixup)(u64 setjmp_epoch, int code);
    void (*scheduler_escape_fixup)();
    int (*native_thread_switch_bail)();
    // Data shards: a fiber-mode thread switch while g_ds_recording is set.
    void (*thread_switch_noted)();
    // The debug server serves a pending request (every PSX_IRQ_POLL_MASK + 1
    // quiet checks and as often full ones).
    void (*poll)();

    // ---- memory: the store watchers and read hooks of guest memory
    //      (core/memory.cpp, core/dirty_ram.cpp). The store watchers are armed
    //      through flags the core keeps (lockstep mode, data-shard recording,
    //      g_parity_write_notes, g_card_data_writes_armed), summed up in one bit
    //      of the memory map's hook word; the other entries sit behind a flag or
    //      bitmap test of their own. An entry left empty is never called.

    // Lockstep: a guest read or store while recording (value: what was read or
    // stored), and during a replay (a read's value comes from the recording).
    u32 (*ls_read_hook)(u32 addr, int width, u32 value);
    void (*ls_write_hook)(u32 addr, int width, u32 value);
    // Data-shard recording: a half or word read or store outside exceptions,
    // and a store by a DMA transfer.
    void (*ds_note_read)(u32 addr, int count);
    void (*ds_note_write)(u32 addr, int count);
    void (*ds_note_dma_write)();
    // Parity trace: a RAM store (physical offset, size, storing pc) while words
    // are watched.
    void (*parity_trace_note_write_body)(u32 addr, u32 size, u32 pc);
    // Memory-card data-write watch: a RAM store while armed.
    int (*card_data_writes_record)(u32 offset, u32 value, int width);
    // Debug server: RAM word reads under a read watch, I/O register reads during
    // the recorded frame.
    void (*debug_server_trace_ram_read_watch)(u32 addr, u32 value);
    void (*debug_server_record_mmio_read)(u32 addr, u32 value, int width);
    // Overlay loader: a RAM store into a page that overlay shards watch.
    void (*overlay_loader_note_code_write)();
    void (*overlay_loader_active_write_check)(u32 offset, int width);
    // The translated BIOS unit's kernel routines (rows sorted by entry), for
    // the kernel bless of dirty-RAM tracking; count 0 when there are none.
    const struct PsxKernelBodyRow *(*kernel_bodies)(u32 *count);

    // ---- DMA: traces and captures of transfers (the channels' devices come
    //      through DmaDeviceOps, core/dma.h; their events through event_record)

    // ---- diagnostics: crash and freeze reports, traces, save-state guards

    // The run stops: the reason recorded, the reports written; never returns
    // (trap_fatal_halt in core/traps.h calls it and stops by itself when empty).
    void (*fatal_halt)(const char *reason);
    // The crash report of a dispatch that nothing could run (reason), the
    // tail of dispatched addresses it shows (count so far, entry i), and the
    // record of every such dispatch.
    void (*crash_report)(const char *reason);
    u64 (*dispatch_ring_seq)();
    u32 (*dispatch_ring_get)(int index);
    void (*unknown_dispatch)(u32 target, u32 phys, u32 ra, u32 a0, u32 a1);
    // The one guest CPU context was created (the debug server reads it).
    void (*cpu_created)(CPUState *ctx);
    // One record in the global event ring (kind from core/event_kinds.h):
    // interrupt raises, gate outcomes, deliveries, the queue entries of the
    // vblank, the DMA channels and the root counters, DMA starts and
    // completions. Null: no ring kept.
    int (*event_record)(int kind, int detail, u32 aux);
    // The device trace, while g_device_trace_armed (core/interrupts.h): an
    // interrupt line raised (source = the line) with the device's value.
    void (*device_event)(int source, u32 value);
    // The parity trace, while g_parity_trace_armed (core/psx_scheduler.h): a
    // high-level thread switch to target.
    void (*parity_yield)(CPUState *ctx, u32 target);

    // save states
    void (*savestate_thread_enter)();  // first thing on the slot writer thread (crash reports name it)
    void (*savestate_flush_cards)();   // a slot save: the memory cards' saves so far go to their writer
    void (*savestate_wait_cards)();    // on the slot writer, before the slot's file: the cards' files are written

    // ---- GTE: the widescreen projection hooks
    // RTPS (1 vertex) and RTPT (3) outside a replay sandbox: the widescreen
    // layer counts the frame's projections to tell a 3D scene.
    void (*ws_note_gte_project)(u32 vertices);
    // Only while a widescreen ratio or dome is set: 1 when the frame is shown
    // plain 4:3, so projections keep their native X.
    int (*ws_present_native_43)();
};

extern CoreHooks g_core_hooks;

// ---- execution: the entries more than one core module calls (empty: nothing
//      happens; a thread switch is not abandoned)

inline void core_dispatch(CPUState *ctx, u32 target) {
    if (g_core_hooks.dispatch) g_core_hooks.dispatch(ctx, target);
}
inline void core_escape_fixup(u64 setjmp_epoch, int code) {
    if (g_core_hooks.escape_fixup) g_core_hooks.escape_fixup(setjmp_epoch, code);
}
inline int core_native_thread_switch_bail() {
    return g_core_hooks.native_thread_switch_bail ? g_core_hooks.native_thread_switch_bail() : 0;
}

// ---- diagnostics: the event ring's record (dropped when no ring is kept)

inline void core_event_record(int kind, int detail, u32 aux) {
    if (g_core_hooks.event_record) g_core_hooks.event_record(kind, detail, aux);
}
