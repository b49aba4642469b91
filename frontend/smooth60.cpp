// 60 fps smoothing of presented frames. The presenter hands every CPU frame of
// the SDL road through smooth_60_present. A hash over about 4,096 sampled pixels
// finds candidate repeats (confirmed byte for byte); after a repeat the next new
// picture is blended 50/50 with the previous one unless the sampled change says
// it is a scene cut.
//
// Emulation thread only. The previous-frame array keeps its allocation across
// resets and grows only for a larger frame.
#include "frontend/smooth60.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/host.h"

Smooth60State g_smooth_60_state;

static constexpr u64 k_hash_seed = 0x14650FB0739D0383ull;
static constexpr u64 k_hash_prime = 0x100000001B3ull;
static constexpr int k_cut_pixel_delta = 320;  // a sample "changed strongly" above this
static constexpr int k_cut_mean_delta = 360;   // mean change of a cut is above this

int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on ? 1 : 0;
    return g_smooth_60fps;
}

u32 smooth_60_stride(u32 count) { return count < 4096 ? 1 : count >> 12; }

u64 smooth_60_hash(const u32 *pixels, u32 count) {
    const u32 c = smooth_60_stride(count);
    u64 h = k_hash_seed;
    for (u32 i = 0; i < count; i += c) h = (h ^ pixels[i]) * k_hash_prime;
    return (h ^ count) * k_hash_prime;
}

static int channel_delta(u32 a, u32 b, int shift) {
    return std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF));
}

bool smooth_60_scene_cut(const u32 *prev, const u32 *cur, u32 count) {
    const u32 c = smooth_60_stride(count);
    u64 sum = 0, big = 0, n = 0;
    for (u32 i = 0; i < count; i += c) {
        const int d = channel_delta(prev[i], cur[i], 0) + channel_delta(prev[i], cur[i], 8) +
                      channel_delta(prev[i], cur[i], 16);
        sum += (u64)d;
        if (d > k_cut_pixel_delta) big++;
        n++;
    }
    return n > 0 && 3 * n < 4 * big && (u64)k_cut_mean_delta * n < sum;
}

static void smooth_reset() {
    Smooth60State &s = g_smooth_60_state;
    s.hash = 0;
    s.width = s.height = 0;
    s.have_prev = 0;
    s.repeat_seen = 0;
}

static void smooth_seed(const u32 *pixels, u32 width, u32 height, u64 hash) {
    Smooth60State &s = g_smooth_60_state;
    const size_t count = (size_t)width * height;
    if (s.prev.size() < count) s.prev.resize(count);
    std::memcpy(s.prev.data(), pixels, count * sizeof(u32));
    s.hash = hash;
    s.width = width;
    s.height = height;
    s.have_prev = 1;
    s.repeat_seen = 0;
}

void smooth_60_present(u32 *pixels, u32 width, u32 height, bool enable) {
    Smooth60State &s = g_smooth_60_state;
    const u32 count = width * height;
    if (!enable || !pixels || !g_smooth_60fps || count == 0) {
        if (s.have_prev) smooth_reset();
        return;
    }
    const u64 h = smooth_60_hash(pixels, count);
    if (!s.have_prev || s.width != width || s.height != height) {
        smooth_seed(pixels, width, height, h);
        return;
    }
    u32 *prev = s.prev.data();
    if (h == s.hash && std::memcmp(pixels, prev, (size_t)count * sizeof(u32)) == 0) {
        s.repeat_seen = 1;
        return;
    }
    if (!s.repeat_seen || smooth_60_scene_cut(prev, pixels, count)) {
        smooth_seed(pixels, width, height, h);
        return;
    }
    s.repeat_seen = 0;
    s.hash = h;
    if (!s.announced) {
        s.announced = 1;
        std::printf("tolvane: 60 FPS smoothing active (guest timing preserved)\n");
    }
    for (u32 i = 0; i < count; i++) {
        const u32 cur = pixels[i];
        pixels[i] = 0xFF000000u | (((prev[i] >> 1) & 0x7F7F7Fu) + ((cur >> 1) & 0x7F7F7Fu));
        prev[i] = cur;
    }
}
