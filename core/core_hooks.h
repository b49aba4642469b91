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

    // ---- DMA: traces and captures of transfers

    // ---- diagnostics: crash and freeze reports, traces, save-state guards

    // ---- GTE: the widescreen projection hooks
};

extern CoreHooks g_core_hooks;
