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

    //   ports: the debug server's record of I/O register reads, called after
    //   each read while g_debug_record_frame is the frame being run
    void (*mmio_read_trace)(u32 addr, u32 value, int width);

    // ---- DMA: traces and captures of transfers

    // ---- diagnostics: crash and freeze reports, traces, save-state guards

    // ---- GTE: the widescreen projection hooks
};

extern CoreHooks g_core_hooks;

// ---- memory: ports

// The frame whose I/O register reads the debug server records (-1: off; a u64
// compare with s_frame_count, so -1 never matches). Kept by the debug server.
extern i64 g_debug_record_frame;
