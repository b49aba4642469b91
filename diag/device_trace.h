// Device trace: (source, value, cycle, frame) records while armed.
#pragma once

enum : int {
    DEVTRACE_VBLANK = 0,
    DEVTRACE_GPU = 1,
    DEVTRACE_CDROM = 2,
    DEVTRACE_DMA = 3,
    DEVTRACE_TIMER0 = 4,
    DEVTRACE_SIO0 = 7,
    DEVTRACE_SIO1 = 8,
    DEVTRACE_SPU = 9,
    DEVTRACE_PIO = 10,
};

void device_trace_note(int source, int value);
void device_trace_arm(int on);
