// Audio event trace. Inert until built.
#include "devices/audio_trace.h"

void audio_trace_event(int, int, u32) {}
