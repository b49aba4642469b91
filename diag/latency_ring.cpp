// Present-latency ring. See diag/latency_ring.h. Record n sits in slot
// n & 4095 and is valid for number n only while its seq field still says n.
#include "diag/latency_ring.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/json_writer.h"
#include "diag/lazy_ring.h"

namespace {

// Stamps the stages of each frame with a clock and reports the gaps between them in microseconds.
// latency_ring_frame_begin appends a record, and the mark and restamp calls then write into the
// newest one, so they do nothing until a frame has begun. The two JSON functions walk the latest
// records from oldest to newest, skip those that valid rejects and convert tick differences
// through to_us. All of them share s_lat, including its clock and frequency, which have to match.
constexpr u32 k_records = 4096;

struct LatencyRecord {
    u64 t[4];  // input, paced, swap begin, swap end (0 = not stamped)
    u64 seq;
};

u64 monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000u + (u64)ts.tv_nsec;
}

struct LatencyState {
    LazyRing<LatencyRecord, k_records> ring;
    char backend[16];
    int present_mode;
    u64 (*clock)();
    u64 frequency;
    // Scratch space of 32 KB, refilled for each statistic, so put_stat must print one before the
    // next is collected.
    double samples[k_records];  // one statistic's samples
};
LatencyState s_lat = {{}, {0}, 0, monotonic_ns, 1000000000u, {}};

LatencyRecord *newest() {
    // ring.seq is the number the next record will get, hence the newest is one below it.
    return s_lat.ring.seq ? const_cast<LatencyRecord *>(s_lat.ring.get(s_lat.ring.seq - 1)) : nullptr;
}

const LatencyRecord *valid(u64 n) {
    const LatencyRecord *r = s_lat.ring.get(n);
    return r && r->seq == n ? r : nullptr;
}

// Ticks (a signed difference) in microseconds.
double to_us(i64 ticks) {
    // At 1,000,000,000 ticks per second, 2,500,000 ticks give 2500.0. A frequency of 0 counts a
    // tick as a whole second instead of dividing by zero.
    const double per_tick = s_lat.frequency ? 1e6 / (double)s_lat.frequency : 1e6;
    return (double)ticks * per_tick;
}

// "name":{mean,min,max,p50,p95,n} over the n samples (sorted here).
void put_stat(JsonOut *o, const char *name, int n) {
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    // Without samples the object is still printed, with zeros and "n":0.
    if (n > 0) {
        std::sort(s_lat.samples, s_lat.samples + n);
        double sum = 0;
        for (int i = 0; i < n; i++) sum += s_lat.samples[i];
        mean = sum / n;
        lo = s_lat.samples[0];
        hi = s_lat.samples[n - 1];
        // The index is truncated, so it stays below n: 50 samples give indexes 25 and 47, a single
        // sample gives 0 for both.
        p50 = s_lat.samples[(int)(0.5 * n)];
        p95 = s_lat.samples[(int)(0.95 * n)];
    }
    json_rawf(o, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
              name, mean, lo, hi, p50, p95, n);
}

}  // namespace

void latency_ring_frame_begin() {
    // The assignment below also zeroes the three later stamps, so a reused slot cannot show those
    // of an older frame.
    LatencyRecord *r = s_lat.ring.append();
    if (!r) return;
    *r = LatencyRecord{{s_lat.clock(), 0, 0, 0}, s_lat.ring.seq - 1};
}

void latency_ring_mark(int mark) {
    // mark is used directly as an index into t, so values outside this range are dropped.
    if (mark < LATENCY_MARK_PACED || mark > LATENCY_MARK_SWAP_END) return;
    if (LatencyRecord *r = newest()) r->t[mark] = s_lat.clock();
}

void latency_ring_restamp_input() {
    // Moves the start of both input intervals and also the frame period, which is measured between
    // t[0] stamps.
    if (LatencyRecord *r = newest()) r->t[0] = s_lat.clock();
}

void latency_ring_set_backend(const char *name) {
    if (!name) return;
    std::snprintf(s_lat.backend, sizeof s_lat.backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_lat.present_mode = mode; }

int latency_ring_summary_json(char *buf, int size, int window) {
    if (!buf || size <= 0) return 0;
    if (window <= 0) window = 240;
    const u64 head = s_lat.ring.seq;
    // Capping at head keeps the subtraction below from wrapping: window 240 after 100 frames gives
    // first = 0.
    const u64 span = std::min<u64>({(u64)window, head, k_records});
    const u64 first = head - span;
    JsonOut o;
    json_init(&o, buf, (size_t)size);
    json_rawf(&o, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_lat.backend, s_lat.present_mode,
              (unsigned long long)head);

    int n = 0;
    for (u64 i = first; i < head; i++) {
        // The predecessor may lie just before the window, so 240 frames can yield 240 periods;
        // record 0 has none.
        const LatencyRecord *r = valid(i), *prev = i ? valid(i - 1) : nullptr;
        if (r && prev && prev->t[0] != 0 && prev->t[0] <= r->t[0]) s_lat.samples[n++] = to_us((i64)(r->t[0] - prev->t[0]));
    }
    put_stat(&o, "frame_period", n);

    struct Interval {
        const char *name;
        int from, to;
    };
    static const Interval k_intervals[] = {
        {"input_to_swap", 0, 2}, {"swap_block", 2, 3}, {"input_to_paced", 0, 1}};
    for (const Interval &iv : k_intervals) {
        n = 0;
        for (u64 i = first; i < head; i++) {
            const LatencyRecord *r = valid(i);
            // A missing stamp or one that runs backwards is left out, as the unsigned difference
            // would be meaningless. Each interval therefore has its own n.
            if (r && r->t[iv.from] && r->t[iv.to] && r->t[iv.to] >= r->t[iv.from])
                s_lat.samples[n++] = to_us((i64)(r->t[iv.to] - r->t[iv.from]));
        }
        json_rawf(&o, ",");
        put_stat(&o, iv.name, n);
    }
    json_rawf(&o, "}");
    return (int)o.len;
}

int latency_ring_dump_json(char *buf, int size, int count) {
    if (!buf || size <= 0) return 0;
    if (count <= 0) count = 120;
    const u64 head = s_lat.ring.seq;
    const u64 span = std::min<u64>({(u64)count, head, k_records});
    JsonOut o;
    json_init(&o, buf, (size_t)size);
    json_rawf(&o, "[");
    u64 origin = 0;
    int listed = 0;
    for (u64 i = head - span; i < head; i++) {
        const LatencyRecord *r = valid(i);
        if (!r) continue;
        // Stopping early ends the list between two records and leaves space for the bracket; a
        // buffer under 128 bytes gets just "[]".
        if ((size_t)size - o.len < 128) break;
        // Times are relative to the input stamp of the first record listed, which thus shows 0.0,
        // while -1.0 marks a stage not stamped.
        if (!listed) origin = r->t[0];
        double us[4];
        for (int k = 0; k < 4; k++) us[k] = r->t[k] ? to_us((i64)(r->t[k] - origin)) : -1.0;
        json_rawf(&o, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                  listed ? "," : "", (unsigned long long)i, us[0], us[1], us[2], us[3]);
        listed++;
    }
    json_rawf(&o, "]");
    return (int)o.len;
}

void latency_ring_set_clock_for_tests(u64 (*clock)(), u64 frequency) {
    s_lat.clock = clock ? clock : monotonic_ns;
    // With a null clock the frequency argument is ignored, because monotonic_ns counts
    // nanoseconds.
    s_lat.frequency = clock ? frequency : 1000000000u;
}

void latency_ring_reset_for_tests() {
    s_lat.ring.release();
    s_lat.backend[0] = '\0';
    s_lat.present_mode = 0;
    latency_ring_set_clock_for_tests(nullptr, 0);
}
