// Device trace: see device_trace.h.
#include "diag/device_trace.h"

#include "diag/lazy_ring.h"
#include "exec/fntrace.h"

namespace {
// Stamps interrupt-source events with the host cycle and frame and stores them in one ring while
// the armed flag is set; reading, counting and resetting work whether it is armed or not.
LazyRing<DeviceEvent, DEVICE_TRACE_RING_SIZE> s_ring;
constexpr const char *k_source_names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                          "timer2", "sio0", "sio1",  "spu", "pio"};
}  // namespace

void device_trace_arm(int on) { g_device_trace_armed = on != 0; }
u64 device_trace_total() { return s_ring.seq; }
void device_trace_reset() { s_ring.clear(); }

void device_trace_note_body(int source, u32 value) {
    if (!g_device_trace_armed) return;
    // Taken before the append, which advances the ring's sequence.
    const u64 seq = s_ring.seq;
    if (DeviceEvent *e = s_ring.append())
        *e = DeviceEvent{seq, parity_host_cycle(), parity_host_frame(), (u32)source, value};
}

u32 device_trace_get(DeviceEvent *out, u32 count) { return s_ring.copy_newest(out, count); }

// The names stand in enum order, and a source above 10 must not index the table.
const char *device_source_str(u32 source) { return source <= DEVTRACE_PIO ? k_source_names[source] : "?"; }

void device_trace_reset_for_tests() {
    s_ring.release();
    g_device_trace_armed = 0;
}
