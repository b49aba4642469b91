// Device trace. Inert until built (never armed).
#include "diag/device_trace.h"

void device_trace_note(int, int) {}
void device_trace_arm(int) {}
