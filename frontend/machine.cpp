// The machine, part by part. The core (core/) knows no device and no layer
// above it; this file is where they meet it. Read it as the list of the
// machine's parts and how each one is attached:
// - ports: each device's register ranges in the memory map;
// - DMA: the device behind each channel;
// - stepping: the devices the scheduler advances, in their order;
// - save states: each block and the module that reads and writes it;
// - hooks: the dispatcher, lockstep, overlays and diagnostics the core calls.
//
// Everything it touches is constant-initialised, so a test or benchmark program
// may assemble the machine from a static constructor.
#include "frontend/machine.h"

#include "core/core_hooks.h"
#include "gpu/gpu.h"

// ---- ports ---------------------------------------------------------------------

static void assemble_ports() {}

// ---- DMA channels --------------------------------------------------------------

static void assemble_dma() {}

// ---- device stepping -----------------------------------------------------------

static void assemble_stepping() {}

// ---- save-state blocks ---------------------------------------------------------

static void assemble_savestate() {}

// ---- hooks: execution ----------------------------------------------------------

static void assemble_exec_hooks() {}

// ---- hooks: memory watchers ----------------------------------------------------

static void assemble_memory_hooks() {}

// ---- hooks: diagnostics and GTE ------------------------------------------------

static void assemble_diag_hooks() {
    // GTE widescreen: the layer counts the projections of each frame and tells
    // the X scaling when a frame stays plain 4:3.
    g_core_hooks.ws_note_gte_project = psx_ws_note_gte_project;
    g_core_hooks.ws_present_native_43 = gpu_ws_present_native_43;
}

void machine_assemble() {
    assemble_ports();
    assemble_dma();
    assemble_stepping();
    assemble_savestate();
    assemble_exec_hooks();
    assemble_memory_hooks();
    assemble_diag_hooks();
}
