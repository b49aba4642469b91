// Phase sampler thread and its tables. See diag/phase_sampler.h.
#include "diag/phase_sampler.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/interrupts.h"
#include "core/relaxed.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "overlay/overlay_loader.h"

namespace {

// Samples the emulation thread's phase from a background thread and keeps the counts for later
// queries. A tick finds the bucket of the current second, clears it if it holds another second,
// adds to the phase's counter and, for native and translated code, counts the running function in
// a hot table. Queries read the same static state without a lock, so a reset during sampling would
// add a second writer.
struct Bucket {
    Relaxed<u64> second;
    Relaxed<u32> total, interp, native, stat, gpu, exc;
};

struct HotSlot {
    Relaxed<u32> addr;  // 0: empty
    Relaxed<u64> samples;
};

struct HotTable {
    HotSlot slots[PHASE_HOT_SLOTS];
    Relaxed<u64> total, drops;
};

struct SamplerState {
    Bucket buckets[PHASE_BUCKETS];
    Relaxed<u64> samples_total, interp_total;
    HotTable hot[2];
    std::thread thread;
    std::atomic<int> stop{0};
};

SamplerState s_ps;

// Single writer: a load and a store, no locked instruction.
template <class T>
inline void bump(Relaxed<T> &v) {
    v = v + 1;
}

u64 now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000u + (u64)ts.tv_nsec / 1000000u;
}

void sampler_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-phase");
    crash_trace_thread_enter();
    while (!s_ps.stop.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        phase_sampler_sample_once();
    }
}

}  // namespace

u64 phase_sampler_now_seconds() { return now_ms() / 1000; }

void phase_sampler_hot_count(int set, u32 addr) {
    HotTable &t = s_ps.hot[set ? 1 : 0];
    // Only the low 12 bits of addr / 4 affect the starting slot: 0x80010000 and 0x80014000 both
    // start at slot 0, and the later one probes on to slot 1.
    const u32 hash = (addr / 4) * 0x9E3779B1u;
    for (u32 k = 0; k < 16; k++) {
        HotSlot &s = t.slots[(hash + k) & (PHASE_HOT_SLOTS - 1)];
        const u32 held = s.addr;
        if (held == addr) {
            bump(s.samples);
            return;
        }
        if (held == 0) {
            s.samples = 1;
            s.addr = addr;
            return;
        }
    }
    bump(t.drops);
}

void phase_sampler_sample_once() {
    const u64 second = phase_sampler_now_seconds();
    Bucket &b = s_ps.buckets[second & (PHASE_BUCKETS - 1)];
    // Seconds 6 and 70 share bucket 6, so the first sample of second 70 clears it. A second
    // without samples leaves old counts behind; readers must compare the stored second.
    if (b.second != second) {
        b.second = second;
        b.total = b.interp = b.native = b.stat = b.gpu = b.exc = 0;
    }
    bump(b.total);
    bump(s_ps.samples_total);
    switch (psx_exec_phase()) {
    case EXEC_PHASE_INTERPRETER:
        bump(b.interp);
        bump(s_ps.interp_total);
        break;
    case EXEC_PHASE_NATIVE_OVERLAY: {
        bump(b.native);
        bump(s_ps.hot[PHASE_HOT_NATIVE].total);
        const u32 fn = overlay_loader_native_inprogress();
        // Address 0 would match an empty slot, so such a sample counts in the table's total but in
        // neither a slot nor the drops.
        if (fn) phase_sampler_hot_count(PHASE_HOT_NATIVE, fn);
        break;
    }
    case EXEC_PHASE_TRANSLATED: {
        bump(b.stat);
        bump(s_ps.hot[PHASE_HOT_STATIC].total);
        const u32 fn = g_psx_last_fn_entry;
        if (fn) phase_sampler_hot_count(PHASE_HOT_STATIC, fn);
        break;
    }
    case EXEC_PHASE_GPU:
        bump(b.gpu);
        break;
    default:
        break;
    }
    // Counted on top of the phase, so exc overlaps the other counters and must not be added to
    // them.
    if (psx_get_in_exception()) bump(b.exc);
}

void phase_sampler_start() {
    if (s_ps.thread.joinable()) return;
    // Cleared before the thread exists; a flag left from an earlier stop would end the new loop at
    // once.
    s_ps.stop = 0;
    try {
        s_ps.thread = std::thread(sampler_main);
    } catch (...) {
        // Without the thread the profile commands report no samples.
    }
}

void phase_sampler_stop() {
    if (!s_ps.thread.joinable()) return;
    s_ps.stop = 1;
    s_ps.thread.join();
}

void phase_sampler_bucket(int index, PhaseBucket *out) {
    const Bucket &b = s_ps.buckets[index & (PHASE_BUCKETS - 1)];
    *out = PhaseBucket{b.second, b.total, b.interp, b.native, b.stat, b.gpu, b.exc};
}

void phase_sampler_totals(u64 *samples, u64 *interp) {
    if (samples) *samples = s_ps.samples_total;
    if (interp) *interp = s_ps.interp_total;
}

// Insertion into a sorted list in one pass, so out needs room for min(top, 64) entries. With top 2
// and counts 5, 9, 5, the list becomes 5, then 9 5, and the last 5 is skipped. A top of 0 or less
// returns 0.
int phase_sampler_hot_top(int set, int top, PhaseHotEntry *out, u64 *total, u64 *drops) {
    const HotTable &t = s_ps.hot[set ? 1 : 0];
    if (top > 64) top = 64;
    int n = 0;
    for (u32 i = 0; i < PHASE_HOT_SLOTS; i++) {
        // Copied once, so the comparisons and the stored entry use the same count while the
        // sampler keeps adding.
        const PhaseHotEntry e{t.slots[i].addr, t.slots[i].samples};
        if (!e.addr) continue;
        int pos = 0;
        while (pos < n && out[pos].samples >= e.samples) pos++;
        if (pos >= top) continue;  // not strictly above the last held
        if (n < top) n++;
        for (int j = n - 1; j > pos; j--) out[j] = out[j - 1];
        out[pos] = e;
    }
    if (total) *total = t.total;
    if (drops) *drops = t.drops;
    return n;
}

void phase_sampler_reset_for_tests() {
    for (Bucket &b : s_ps.buckets) b.second = b.total = b.interp = b.native = b.stat = b.gpu = b.exc = 0;
    s_ps.samples_total = s_ps.interp_total = 0;
    for (HotTable &t : s_ps.hot) {
        for (HotSlot &s : t.slots) s.addr = 0, s.samples = 0;
        t.total = t.drops = 0;
    }
}
