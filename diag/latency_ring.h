// Present-latency ring: performance-counter stamps per frame.
#pragma once

enum : int { LATENCY_MARK_PACED = 1, LATENCY_MARK_SWAP_BEGIN = 2, LATENCY_MARK_SWAP_END = 3 };

void latency_ring_mark(int mark);
