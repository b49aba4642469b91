// Host frame pacer: holds the host to a fixed frame period on a
// high-resolution counter, sleeping most of the wait and spinning the rest.
// Also the millisecond sleep and deadline every host-side waiter shares.
#pragma once

#include <ctime>

#include "core/psx_types.h"

// Sleeps ms milliseconds on the monotonic clock, resuming after a signal
// until the whole time has passed. Async-signal-safe.
void host_sleep_ms(u32 ms);
// The monotonic-clock time ms milliseconds from now, for timed waits
// (sem_clockwait and the like on CLOCK_MONOTONIC). Async-signal-safe.
timespec host_deadline_after_ms(int ms);

// Waits until *deadline (counter ticks; 0 = not started) and moves it one
// period on. The first call, and a call twelve or more periods late, restart
// the schedule at now + one period without waiting; a call less late returns
// at once and advances the deadline by one period only.
void frame_pacer_wait(u64 *deadline, double period_ms);

// The sleep rule on its own: 0 when now >= deadline or frequency is 0;
// otherwise t = min(deadline - now, cap) ticks, ms = t * 1000 / frequency, and
// 0 when ms <= 1, else ms - 1.
u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 frequency, u64 cap);

// The clock the pacer reads and sleeps on. By default the monotonic clock in
// nanoseconds; tests install a fake. Null restores the default.
struct FramePacerClock {
    u64 (*counter)(void *user);
    u64 (*frequency)(void *user);
    void (*sleep_ms)(void *user, u32 ms);
    void *user;
};
void frame_pacer_set_clock(const FramePacerClock *clock);
