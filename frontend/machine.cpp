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
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

// ---- ports ---------------------------------------------------------------------

static void assemble_ports() {}

// ---- DMA channels --------------------------------------------------------------

static void assemble_dma() {}

// ---- device stepping -----------------------------------------------------------

// The core steps its DMA, root counters and vblank counter itself; the devices
// join them in the order serial port, CD-ROM, DMA, root counters, vblank. Each
// device's next event is its next interrupt on any line.
static constexpr u32 ALL_LINES = 0xFFFFFFFFu;
static constexpr PsxStepDevice k_sio_step = {
    sio_advance, [] { return sio_cycles_to_irq(ALL_LINES); }, sio_cycles_to_irq, nullptr};
static constexpr PsxStepDevice k_cdrom_step = {
    cdrom_advance, [] { return cdrom_cycles_to_irq(ALL_LINES); }, cdrom_cycles_to_irq, nullptr};

static void assemble_stepping() {
    psx_cycles_register_device(PSX_STEP_SIO, &k_sio_step);
    psx_cycles_register_device(PSX_STEP_CDROM, &k_cdrom_step);
    // A vblank ends the GPU's frame; a memory-card transfer in progress holds
    // vblanks back.
    interrupts_register_vblank_tick(gpu_vblank_tick);
    interrupts_register_card_holdback(sio_card_protocol_active, sio_get_seq);
}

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
