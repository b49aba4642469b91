// Device trace: every interrupt-source event with host time (cycle and frame),
// so the order of device activity can be replayed. Records only while armed
// (PSX_DEVTRACE or the parity trace at start-up, "devtrace_ctl" from a
// client); the interrupt module's call sites test one flag inline when it is
// off. Emulation thread only, no locks; the ring's storage (1,048,576 records
// of 32 bytes) is allocated at its first record.
//
// Also here: the interface of the serial port's starvation recorder and
// watchdog, whose bodies are empty (the ring stays empty).
#pragma once

#include "core/interrupts.h"
#include "core/psx_types.h"

enum : int {
    DEVTRACE_VBLANK = 0,
    DEVTRACE_GPU = 1,
    DEVTRACE_CDROM = 2,
    DEVTRACE_DMA = 3,
    DEVTRACE_TIMER0 = 4,
    DEVTRACE_TIMER1 = 5,
    DEVTRACE_TIMER2 = 6,
    DEVTRACE_SIO0 = 7,
    DEVTRACE_SIO1 = 8,
    DEVTRACE_SPU = 9,
    DEVTRACE_PIO = 10,
};

inline constexpr u32 DEVICE_TRACE_RING_SIZE = 1048576;

struct DeviceEvent {
    u64 seq;
    u64 cycle;  // host cycle
    u32 frame;
    u32 source;
    u32 value;
};

// g_device_trace_armed lives in core/interrupts.h.
void device_trace_arm(int on);
inline int device_trace_is_armed() { return g_device_trace_armed; }
u64 device_trace_total();
// Sequence 0 and the ring zeroed.
void device_trace_reset();
void device_trace_note_body(int source, u32 value);
inline void device_trace_note(int source, int value) {
    if (PSX_UNLIKELY(g_device_trace_armed)) device_trace_note_body(source, (u32)value);
}
// The newest min(count, total, 1,048,576) records, oldest first; how many were
// copied (0 for a null out or count 0).
u32 device_trace_get(DeviceEvent *out, u32 count);
// "vblank", "gpu", "cdrom", "dma", "timer0".."timer2", "sio0", "sio1", "spu",
// "pio"; "?" for any other source.
const char *device_source_str(u32 source);

// Test support: disarmed, storage freed.
void device_trace_reset_for_tests();

// ---- serial-port starvation ring (empty) ------------------------------------------------

struct StarvationRecord {
    u64 seq;
    u64 cycle;
    u64 us;
    u32 func;
    u32 store_pc;
    u8 kind;
    u8 in_exception;
};
inline void starvation_ring_record(int, u32) {}
inline void starvation_watchdog_heartbeat() {}
inline void starvation_watchdog_check() {}
inline void starvation_ring_dump() {}
inline void starvation_ring_pc_sample(u32) {}
inline u64 starvation_ring_total() { return 0; }
// Record seq into out: 1 while the ring holds it (never: nothing is kept).
inline int starvation_ring_get(u64, StarvationRecord *) { return 0; }
