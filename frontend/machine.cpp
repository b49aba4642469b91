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

// ---- reset ---------------------------------------------------------------------

#include <cstdio>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/savestate.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "exec/fntrace.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"

// Set while the guest leaves its main loop for a reset.
static int s_reset_leaving = 0;

// Called at the check point (a place the loop's long jumps may leave from).
static void leave_for_reset() {
    s_reset_leaving = 1;
    psx_scheduler_escape(PSX_SCHED_ESC_EXIT, 0, 0);
}

bool machine_request_reset() { return savestate_request_reset(leave_for_reset) != 0; }

bool machine_reset_if_requested(CPUState *ctx) {
    if (!s_reset_leaving) return false;
    s_reset_leaving = 0;
    machine_reset(ctx);
    return true;
}

void machine_reset(CPUState *ctx) {
    memcard_flush(0);
    memcard_flush(1);
    // In start-up order; each device keeps what a console keeps.
    memory_reset();
    gpu_reset();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_reset();
    sio_reset();
    spu_init();
    cdrom_reset();
    psx_cycles_resync_after_restore();  // every device starts afresh at this cycle
    bios_hle_reset();
    fntrace_reset();
    psx_scheduler_reset();
    frame_reset();
    psx_cpu_state_init(ctx);
    std::printf("tolvane: reset: the console restarts at the BIOS reset vector (memory cards, disc and settings "
                "kept)\n");
    std::fflush(stdout);
}
