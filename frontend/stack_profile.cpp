// Host stack profile. See frontend/stack_profile.h.
#include "frontend/stack_profile.h"

#include <cstdarg>
#include <cstdio>

#include "core/host_stack.h"
#include "core/psx_types.h"
#include "diag/debug_server.h"

// Keeps the current and highest stack use in one static record, copies every 128th frame's reading
// into a ring, and prints both as JSON on request. The running count seq serves two ends: seq %
// 512 is the next slot to write, and until it reaches 512 it also tells how many slots hold data.
static constexpr u32 k_samples = 512;
static constexpr u32 k_stride = 128;

static struct StackProfile {
    struct Sample {
        u32 frame, kb;
    } ring[k_samples];
    u32 seq;  // samples taken
    u32 frame_now, used_now_kb, used_max_kb;
} s_sp;

void stack_profile_sample(uintptr_t frame_address) {
    const u32 frame = (u32)s_frame_count;
    const u32 kb = (u32)(host_stack_used(frame_address) / 1024);
    s_sp.frame_now = frame;
    s_sp.used_now_kb = kb;
    if (kb > s_sp.used_max_kb) s_sp.used_max_kb = kb;
    if (s_frame_count % k_stride == 0) s_sp.ring[s_sp.seq++ % k_samples] = {frame, kb};
}

// Formats at the running length as snprintf counts it: the text is cut at the
// buffer's end, the count goes on.
static void put(char *buf, int size, int *len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
static void put(char *buf, int size, int *len, const char *fmt, ...) {
    // Holding the offset at size keeps size - at from going negative; vsnprintf then writes
    // nothing but still returns the length.
    const int at = *len < size ? *len : size;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + at, (size_t)(size - at), fmt, ap);
    va_end(ap);
    if (n > 0) *len += n;
}

int stack_profile_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const u32 count = s_sp.seq < k_samples ? s_sp.seq : k_samples;
    int len = 0;
    put(buf, size, &len, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
        s_sp.frame_now, s_sp.used_now_kb, s_sp.used_max_kb, k_stride, count);
    for (u32 i = 0; i < count; i++) {
        // An entry takes at most 33 characters, so 48 free bytes also leave room for the closing
        // brackets.
        if (size - len < 48) break;
        // With seq 600 and count 512, i = 0 reads slot 88, the oldest and next to be overwritten.
        const StackProfile::Sample &s = s_sp.ring[(s_sp.seq - count + i) % k_samples];
        put(buf, size, &len, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb);
    }
    put(buf, size, &len, "]}");
    return len;
}

void stack_profile_reset_for_tests() { s_sp = StackProfile{}; }
