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
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"

// ---- ports ---------------------------------------------------------------------

// The core maps its own registers (memory control, RAM size, interrupt control,
// DMA, root counters). The two sync arguments say what a read and a write may
// do (core/psx_cycles.h): device bits alone are a change that can move those
// devices' next events.
static void io_istat_read_ticks_sio() { sio_tick(0); }

static void assemble_ports() {
    constexpr int dma = PSX_IO_DEV_DMA;
    io_map_reset();
    // Serial ports: pads and cards, and the second port.
    io_map_register(0x1F801040, 0x20, sio_port_read, sio_port_write, PSX_IO_DEV_SIO, PSX_IO_DEV_SIO);
    // A read of I_STAT counts down the serial port's pending interrupt.
    io_set_istat_read_hook(io_istat_read_ticks_sio, PSX_IO_DEV_SIO);
    // CD-ROM controller; channel 3 reads its sectors.
    io_map_register(0x1F801800, 4, cdrom_port_read, cdrom_port_write, PSX_IO_DEV_CDROM | dma, PSX_IO_DEV_CDROM | dma);
    // GPU: GP0/GPUREAD and GP1/GPUSTAT; its video mode sets the counters' blanks
    // and dot clock. GPUSTAT changes only at events and register writes.
    io_map_register(0x1F801810, 4, gpu_port_read, gpu_port_write, PSX_IO_DEV_TIMERS | dma, PSX_IO_DEV_TIMERS | dma);
    io_map_register(0x1F801814, 4, gpu_port_read, gpu_port_write, PSX_IO_READ_EVENTS, PSX_IO_DEV_TIMERS | dma);
    // MDEC and SPU, each fed and drained by its DMA channels.
    io_map_register(0x1F801820, 8, mdec_port_read, mdec_port_write, dma, dma);
    io_map_register(0x1F801C00, 0x400, spu_port_read, spu_port_write, dma, dma);
    // The debug server's record of I/O register reads during an armed frame.
    g_core_hooks.mmio_read_trace = debug_server_record_mmio_read;
}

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
