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

    // ---- diagnostics: crash and freeze reports, traces, save-state guards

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
