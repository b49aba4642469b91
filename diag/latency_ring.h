// Present-latency ring: for each presented frame, host time stamps of the pad
// sample (input), the end of pacing (paced) and the start and end of the
// buffer swap, kept for the last 4,096 frames and summarised as interval
// statistics for the debug server's "latency" command.
//
// Written and read on the emulation thread (the frame function, the
// presenters and debug commands); no locks. Time is CLOCK_MONOTONIC in
// nanoseconds (the frequency is 1e9 ticks per second).
#pragma once

#include "core/psx_types.h"

enum : int { LATENCY_MARK_PACED = 1, LATENCY_MARK_SWAP_BEGIN = 2, LATENCY_MARK_SWAP_END = 3 };

// Per frame: open the next record (stamping its input time), stamp a mark on
// the newest record (ignored before the first record and for other values),
// and re-stamp the input time after a late re-sample of the pads.
void latency_ring_frame_begin();
void latency_ring_mark(int mark);
void latency_ring_restamp_input();
// Start-up: the presenter's name (15 characters kept) and the swap-interval
// mode the summary reports.
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);

// The summary over the newest window records (240 when window <= 0): backend,
// present mode, frames, and mean/min/max/p50/p95 of frame_period,
// input_to_swap, swap_block and input_to_paced in microseconds. Returns the
// length written (at most size - 1).
int latency_ring_summary_json(char *buf, int size, int window);
// The newest count records (120 when count <= 0), oldest first, times in
// microseconds since the first listed record's input (-1.0 for a missing
// stamp). Returns the length written.
int latency_ring_dump_json(char *buf, int size, int count);

// Test support: a clock in ticks with its frequency (null restores the
// monotonic clock), and the ring emptied.
void latency_ring_set_clock_for_tests(u64 (*clock)(), u64 frequency);
void latency_ring_reset_for_tests();
