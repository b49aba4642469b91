// Guest time: one 64-bit count of CPU cycles at 33,868,800 Hz. Devices are
// stepped lazily at service points (at most 16,384 cycles apart) and before
// an I/O register access whose value or effect depends on them.
#pragma once

#include "core/psx_types.h"

struct CPUState;

inline constexpr u32 PSX_CPU_HZ = 33868800u;
inline constexpr u32 PSX_CYCLES_PER_FRAME = 564480u;
inline constexpr u32 PSX_SERVICE_MAX_AHEAD = 0x4000u;  // 16,384 cycles

// The clock and its inline fast path (translated code reads both directly).
extern "C" {
extern u64 psx_cycle_count;
extern u64 g_psx_cycle_fast_limit;  // highest count reachable without a service; 0 = service due
void psx_advance_cycles(u32 n);
}
u64 psx_get_cycle_count();

// Device synchronisation: the memory map calls psx_devices_io_sync before
// every I/O access, saying what the access may do. A write or a read with a
// side effect (a FIFO pop, an acknowledge) makes the next charge recompute the
// service point; a read that changes nothing keeps it; a read of a value that
// only device events and register writes change needs no sync at all while
// no event is due. psx_devices_mmio_sync is the first kind.
//
// Each device's next event is kept between services; the access may add the
// devices whose next event it can move (PSX_IO_DEV_*, or'ed in), and only
// those are asked again. A change that names none moves every device's.
enum PsxIoAccess : int {
    PSX_IO_CHANGES = 0,
    PSX_IO_READ = 1,
    PSX_IO_READ_EVENTS = 2,
    PSX_IO_KIND_MASK = 0xFF,
    PSX_IO_DEV_TIMERS = 1 << 8,
    PSX_IO_DEV_CDROM = 2 << 8,
    PSX_IO_DEV_DMA = 4 << 8,
    PSX_IO_DEV_SIO = 8 << 8,
    PSX_IO_DEV_VBLANK = 16 << 8,  // the interrupt controller: its vblank is asked every time
};
void psx_devices_io_sync(int access);
void psx_devices_mmio_sync();
// A bus master (DMA) took the bus from the CPU for n cycles: the CPU pays them
// at the next service, where every device is stepped through them. May be
// called while devices are stepped.
void psx_cycles_stall(u32 n);
u64 psx_cycles_stall_owed();

// After a save state has set the counter: devices count as synced at it.
void psx_cycles_resync_after_restore();

// Conservative stepping (every device one cycle at a time), from
// PSX_EVENT_STEP_CONSERVATIVE = "1..."; the host calls the init at start-up.
extern int g_event_step_conservative;
void psx_event_step_conservative_env_init();

// Charges n cycles: a plain add while the count stays at or below the fast
// limit, else psx_advance_cycles. Used by the timing functions and the
// interpreter on every instruction.
static inline void psx_charge_cycles(u32 n) {
    u64 c = psx_cycle_count + n;
    if (PSX_LIKELY(!g_event_step_conservative && c <= g_psx_cycle_fast_limit && c >= psx_cycle_count))
        psx_cycle_count = c;
    else
        psx_advance_cycles(n);
}

// Replay timeline for the overlay shadow comparison (only during a lockstep
// replay): begin parks the live count and runs from start; end returns the
// replayed count and puts the live one back.
int psx_cycle_replay_begin(u64 start);
u64 psx_cycle_replay_end();

// Idle-loop skip (PSX_IDLE_SKIP = "1...", off by default), called by the
// interrupt check with the check point's pc.
int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState *ctx, u32 pc);
extern int g_idle_skip_enabled;  // -1 until decided
extern int g_idle_note_suppress;  // set by others to pause detection
extern u64 g_idle_skip_count;
extern u64 g_idle_skip_cycles;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

// The devices the service steps, one entry per kind in the order every step
// visits them: serial port, CD-ROM, DMA, root counters, then the vblank
// counter. Each entry steps its device by n cycles and tells its distance to
// its next event (0xFFFFFFFF: none): cycles_to_event any event the service must
// land on its exact cycle, cycles_to_irq an interrupt on one of the lines in
// the mask (the idle skip asks for the unmasked lines). The vblank counter's
// fire_due fires the events that fell due, before a walk and after every step
// (the other kinds leave it null).
//
// The core's own DMA, root counters and vblank counter are registered from the
// start; the serial port and the CD-ROM register at start-up. A kind with no
// device is absent: it never steps and has no events.
enum PsxStepKind : int {
    PSX_STEP_SIO,
    PSX_STEP_CDROM,
    PSX_STEP_DMA,
    PSX_STEP_TIMERS,
    PSX_STEP_VBLANK,
    PSX_STEP_KINDS,
};
struct PsxStepDevice {
    void (*advance)(u32 n);
    u32 (*cycles_to_event)();
    u32 (*cycles_to_irq)(u32 i_mask);
    void (*fire_due)();
};
// Null (or a null member) leaves the kind, or that part of it, absent. The
// entry is copied.
void psx_cycles_register_device(PsxStepKind kind, const PsxStepDevice *dev);
// What is registered for a kind (for a test to put back after installing fakes).
PsxStepDevice psx_cycles_registered_device(PsxStepKind kind);
// The registered device's distance to an interrupt on the lines in i_mask.
u32 psx_cycles_device_cycles_to_irq(PsxStepKind kind, u32 i_mask);

// Diagnostics and tests: the next service point and the synced cycle.
u64 psx_cycles_next_service_cycle();
u64 psx_cycles_devices_synced_cycle();
// Test support: every value back to its start-of-process state (switches
// undecided); the registered devices stay.
void psx_cycles_reset_for_tests();
