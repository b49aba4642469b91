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

#include <cstring>

#include "core/core_hooks.h"
#include "core/dma.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "diag/event_ring.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "overlay/overlay_capture.h"

// ---- ports ---------------------------------------------------------------------

static void assemble_ports() {}

// ---- DMA channels --------------------------------------------------------------

// The CD-ROM controller's state as a transfer history record keeps it.
static void cdrom_dma_state(DmaCdromState *out) {
    CdromDebugSnapshot snap;
    std::memset(&snap, 0, sizeof snap);
    cdrom_debug_snapshot(&snap);
    *out = DmaCdromState{snap.last_lba, (u32)snap.data_size, (u32)snap.data_read_pos, (u32)snap.data_available,
                         snap.mode};
}

static void spu_dma_write_traced(u32 words, u32 address) {
    audio_trace_event(AUDIO_TRACE_SPU_DMA_WRITE, (int)words, address);
}

static constexpr DmaDeviceOps k_dma_devices = {
    // 0, 1: MDEC in and out
    .mdec_dma_write_word = mdec_dma_write_word,
    .mdec_dma_read_word = mdec_dma_read_word,
    .mdec_dma_write_ready = mdec_dma_write_ready,
    .mdec_dma_read_ready = mdec_dma_read_ready,
    .mdec_debug_dma_in_start = mdec_debug_dma_in_start,
    .mdec_debug_dma_in_end = mdec_debug_dma_in_end,
    .mdec_debug_dma_out_start = mdec_debug_dma_out_start,
    .mdec_debug_dma_out_end = mdec_debug_dma_out_end,
    // 2: GPU
    .gpu_set_gp0_source = gpu_set_gp0_source,
    .gpu_write_gp0 = gpu_write_gp0,
    .gpu_read_gpuread = gpu_read_gpuread,
    .gpu_ws_begin_linked_list = gpu_ws_begin_linked_list,
    .gpu_set_gp0_time = gpu_set_gp0_time,
    .gpu_dma_ready_at = gpu_dma_ready_at,
    // 4: SPU
    .spu_dma_write = spu_dma_write,
    .spu_dma_read = spu_dma_read,
    .spu_dma_write_traced = spu_dma_write_traced,
    // 3: CD-ROM, and the overlay capture of what it loads
    .cdrom_dma_sector_word_count = cdrom_dma_sector_word_count,
    .cdrom_dma_ready = cdrom_dma_ready,
    .cdrom_dma_read = cdrom_dma_read,
    .cdrom_get_setloc_lba = cdrom_get_setloc_lba,
    .cdrom_dma_state = cdrom_dma_state,
    .overlay_capture_before_dma = overlay_capture_before_dma,
    .overlay_capture_on_dma = overlay_capture_on_dma,
};

static void assemble_dma() {
    dma_set_device_ops(&k_dma_devices);  // 5 (parallel port) not emulated; 6 (OTC) needs no device
    g_core_hooks.dma_timers_event = event_ring_record_aux;  // DMA and root-counter events
}

// ---- device stepping -----------------------------------------------------------

static void assemble_stepping() {}

// ---- save-state blocks ---------------------------------------------------------

static void assemble_savestate() {}

// ---- hooks: execution ----------------------------------------------------------

static void assemble_exec_hooks() {}

// ---- hooks: memory watchers ----------------------------------------------------

static void assemble_memory_hooks() {}

// ---- hooks: diagnostics and GTE ------------------------------------------------

static void assemble_diag_hooks() {}

void machine_assemble() {
    assemble_ports();
    assemble_dma();
    assemble_stepping();
    assemble_savestate();
    assemble_exec_hooks();
    assemble_memory_hooks();
    assemble_diag_hooks();
}
