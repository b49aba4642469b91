// Host frame pacer.
//
// The host's per-frame function (run at every vblank on the emulation thread)
// calls frame_pacer_wait with its own deadline variable. The deadline moves by
// exactly one period per call, so pacing does not drift when a call returns
// slightly late; only a delay of twelve periods or more restarts the schedule
// from the current time. The wait sleeps in whole milliseconds while more than
// about two remain and spins on the counter for the rest.
//
// The only state is the caller's deadline and the clock in use (the monotonic
// clock unless a test installed another). host_sleep_ms and
// host_deadline_after_ms are the plain monotonic sleep and deadline the
// diagnostics threads wait with; they keep no state.
#include "core/frame_pacing.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

enum : u64 { RESYNC_PERIODS = 12, NS_PER_SECOND = 1000000000ull };

static u64 mono_counter(void *) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * NS_PER_SECOND + (u64)ts.tv_nsec;
}

static u64 mono_frequency(void *) { return NS_PER_SECOND; }

void host_sleep_ms(u32 ms) {
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

timespec host_deadline_after_ms(int ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

static void mono_sleep_ms(void *, u32 ms) { host_sleep_ms(ms); }

static const FramePacerClock k_monotonic_clock = {mono_counter, mono_frequency, mono_sleep_ms, nullptr};
static const FramePacerClock *s_clock = &k_monotonic_clock;

void frame_pacer_set_clock(const FramePacerClock *clock) { s_clock = clock ? clock : &k_monotonic_clock; }

u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 frequency, u64 cap) {
    if (now >= deadline || frequency == 0) return 0;
    u64 t = std::min(deadline - now, cap);
    u64 ms = t / frequency * 1000 + t % frequency * 1000 / frequency;  // t * 1000 / frequency without overflow
    if (ms <= 1) return 0;
    return (u32)std::min<u64>(ms - 1, 0xFFFFFFFFu);
}

void frame_pacer_wait(u64 *deadline, double period_ms) {
    const FramePacerClock *c = s_clock;
    u64 f = c->frequency(c->user);
    double ticks = period_ms / 1000.0 * (double)f;
    u64 period = ticks >= 1.0 && ticks < 1e18 ? (u64)ticks : 0;  // a nonsensical period paces nothing
    u64 now = c->counter(c->user);
    if (*deadline == 0 || now >= *deadline + RESYNC_PERIODS * period) {
        *deadline = now + period;
        return;
    }
    if (now < *deadline) {
        while (now < *deadline) {
            u32 ms = frame_pacing_sleep_ms(now, *deadline, f, period);
            if (ms >= 1) {
                c->sleep_ms(c->user, ms);
                now = c->counter(c->user);
                continue;
            }
            while (now < *deadline) now = c->counter(c->user);
        }
    }
    *deadline += period;
}
