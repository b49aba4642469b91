// Latency ring. Inert until built.
#include "diag/latency_ring.h"

void latency_ring_mark(int) {}
