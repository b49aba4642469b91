// Latency ring. Inert until built.
#include "diag/latency_ring.h"

void latency_ring_frame_begin() {}
void latency_ring_mark(int) {}
void latency_ring_restamp_input() {}
void latency_ring_set_backend(const char *) {}
void latency_ring_set_present_mode(int) {}
