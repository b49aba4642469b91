// Event ring. Inert until built.
#include "diag/event_ring.h"

void event_ring_record(int, int) {}
void event_ring_record_aux(int, int, u32) {}
