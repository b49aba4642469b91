// Present-latency ring: performance-counter stamps per frame.
#pragma once

enum : int { LATENCY_MARK_PACED = 1, LATENCY_MARK_SWAP_BEGIN = 2, LATENCY_MARK_SWAP_END = 3 };

// Per frame: open the next record (stamping its input time), stamp a mark, and
// re-stamp the input time after a late re-sample of the pads.
void latency_ring_frame_begin();
void latency_ring_mark(int mark);
void latency_ring_restamp_input();
// Start-up: the presenter's name and the swap-interval mode the summary reports.
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);
