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

    // ---- DMA: traces and captures of transfers

    // One record in the global event ring (kind from core/event_kinds.h,
    // detail, aux): the DMA's starts, completions and scheduled completions,
    // and the queue entries of the DMA channels and the root counters. Null:
    // no ring kept.
    int (*dma_timers_event)(int kind, int detail, u32 aux);

    // ---- diagnostics: crash and freeze reports, traces, save-state guards

    // ---- GTE: the widescreen projection hooks
};

extern CoreHooks g_core_hooks;
