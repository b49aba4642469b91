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

#include <cstdio>
#include <cstring>

#include "core/bios_hle.h"
#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/savestate.h"
#include "core/timers.h"
#include "devices/audio_trace.h"
#include "devices/card_data_writes.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "diag/parity_trace.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_tables.h"
#include "exec/interp_exec.h"
#include "exec/lockstep.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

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
}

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
}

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
    interrupts_register_card_holdback(sio_card_protocol_active, sio_progress_seq());
}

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

static void assemble_exec_hooks() {
    // The dispatcher runs interrupt handlers, threads and the BIOS's event handlers.
    g_core_hooks.dispatch = psx_dispatch;
    g_core_hooks.dispatch_call = psx_dispatch_call;
    // The interpreter's interpret-all mode widens where a handler may return to.
    g_core_hooks.interpret_all_active = psx_interpret_all_active;
    g_core_hooks.code_page = exec_code_page;
    // Lockstep notes each delivery.
    g_core_hooks.exception_entered = ls_note_exception_entry;
    // The overlay loader's shadow runs across long jumps and thread switches.
    g_core_hooks.escape_fixup = overlay_loader_shadow_escape_fixup;
    g_core_hooks.scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    g_core_hooks.native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    // A data-shard recording is spoilt by a thread switch.
    g_core_hooks.thread_switch_noted = ds_note_thread_switch;
    // The debug server serves its requests from the interrupt check points.
    g_core_hooks.poll = debug_server_poll;
}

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

// The parity trace's record of a high-level thread switch.
static void parity_yield(CPUState *ctx, u32 target) {
    parity_trace_record(PARITY_YIELD, ctx->pc, ctx->gpr[31], ctx->gpr[29], target, parity_rw_cb, ctx);
}

static void crash_report(const char *reason) { psx_crash_trace_dump(reason, nullptr); }

static void assemble_diag_hooks() {
    // ---- crash reports, traces and the debug server's context
    g_core_hooks.fatal_halt = psx_fatal_halt;
    g_core_hooks.crash_report = crash_report;
    g_core_hooks.dispatch_ring_seq = crash_trace_dispatch_seq_get;
    g_core_hooks.dispatch_ring_get = crash_trace_dispatch_ring_get;
    g_core_hooks.unknown_dispatch = psx_unknown_dispatch_record;
    g_core_hooks.cpu_created = debug_server_set_cpu;
    g_core_hooks.event_record = event_ring_record_aux;
    g_core_hooks.device_event = device_trace_note_body;
    g_core_hooks.parity_yield = parity_yield;

    // ---- GTE widescreen: the layer counts the projections of each frame and tells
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

// ---- reset ---------------------------------------------------------------------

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
