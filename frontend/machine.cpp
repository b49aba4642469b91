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
#include "core/dma.h"
#include "core/savestate.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/crash_trace.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"

// ---- ports ---------------------------------------------------------------------

static void assemble_ports() {}

// ---- DMA channels --------------------------------------------------------------

static void assemble_dma() {}

// ---- device stepping -----------------------------------------------------------

static void assemble_stepping() {}

// ---- save-state blocks ---------------------------------------------------------

// The core writes the CPU, RAM, scratchpad, interrupt registers, cycle counter
// and dirty pages itself; every other section of a save file is a device's.
static void assemble_savestate() {
    static constexpr struct {
        u32 section;
        SnapshotProvider block;
    } k_blocks[] = {
        {SAVESTATE_SECTION_TIMERS, {timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read}},
        {SAVESTATE_SECTION_GPU, {gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read}},
        {SAVESTATE_SECTION_VRAM, {vram_snapshot_bytes, vram_snapshot_write, vram_snapshot_read}},
        {SAVESTATE_SECTION_SPU, {spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read}},
        {SAVESTATE_SECTION_CDROM, {cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read}},
        {SAVESTATE_SECTION_DMA, {dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read}},
        {SAVESTATE_SECTION_SIO, {sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_read}},
    };
    for (const auto &b : k_blocks) savestate_register_provider(b.section, &b.block);
    // The MDEC's block grows with the output it still holds.
    static constexpr SnapshotProvider k_mdec = {mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read};
    savestate_register_provider(SAVESTATE_SECTION_MDEC, &k_mdec, MDEC_SNAPSHOT_MAX_BYTES);
    // Sound RAM, copied as it stands.
    savestate_register_memory(SAVESTATE_SECTION_SPU_RAM, spu_get_ram_ptr(), (size_t)spu_get_ram_bytes());

    // The slot writer: its thread named to the crash reports, and the memory
    // cards' files handed over before a slot save and written before its file.
    g_core_hooks.savestate_thread_enter = crash_trace_thread_enter;
    g_core_hooks.savestate_flush_cards = [] {
        memcard_flush(0);
        memcard_flush(1);
    };
    g_core_hooks.savestate_wait_cards = memcard_wait_writes;
}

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
