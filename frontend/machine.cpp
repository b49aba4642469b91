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
#include "core/dirty_ram.h"
#include "devices/card_data_writes.h"
#include "diag/debug_server.h"
#include "diag/parity_trace.h"
#include "exec/guest_tables.h"
#include "exec/lockstep.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_loader.h"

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

// The kernel routines of the dispatcher's active tables, for the kernel bless.
static const PsxKernelBodyRow *active_kernel_bodies(u32 *count) {
    *count = g_psx_tables.kernel_count;
    return g_psx_tables.kernel;
}

static void assemble_memory_hooks() {
    CoreHooks &h = g_core_hooks;
    // Store watchers, in the order a store meets them: lockstep's replay,
    // data-shard recording, lockstep's record, then on RAM the parity trace and
    // the card data-write watch.
    h.ls_read_hook = ls_read_hook;
    h.ls_write_hook = ls_write_hook;
    h.ds_note_read = ds_note_read;
    h.ds_note_write = ds_note_write;
    h.ds_note_dma_write = ds_note_dma_write;
    h.parity_trace_note_write_body = parity_trace_note_write_body;
    h.card_data_writes_record = card_data_writes_record;
    // Read hooks of the debug server: the RAM read watch, the recorded frame's
    // I/O register reads.
    h.debug_server_trace_ram_read_watch = debug_server_trace_ram_read_watch;
    h.debug_server_record_mmio_read = debug_server_record_mmio_read;
    // Dirty-RAM tracking: stores into pages overlay shards watch, and the
    // translated kernel routines it blesses.
    h.overlay_loader_note_code_write = overlay_loader_note_code_write;
    h.overlay_loader_active_write_check = overlay_loader_active_write_check;
    h.kernel_bodies = active_kernel_bodies;
}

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
