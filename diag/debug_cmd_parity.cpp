// Parity-trace, device-trace and starvation-ring commands: arm, reset and read
// out the traces of diag/parity_trace.h and diag/device_trace.h. Emulation
// thread, inside a poll. The dumps copy the newest records into a heap buffer
// and format them into a reply buffer of 12 MiB whose untouched pages cost
// nothing; both are freed before the reply is sent.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_cmd.h"
#include "diag/device_trace.h"
#include "diag/json_writer.h"
#include "diag/parity_trace.h"

namespace {

constexpr size_t k_dump_cap = 12u << 20;
constexpr size_t k_parity_stop = 0xBFF800;  // entries stop once the text passes this
constexpr size_t k_devtrace_stop = 0xBFFF00;

// A dump's record buffer and its reply text, freed when it goes out of scope.
struct DumpBuffers {
    void *recs = nullptr;
    char *text = nullptr;
    JsonOut out{};
    ~DumpBuffers() {
        std::free(recs);
        std::free(text);
    }
    // Both allocated (the reply text opened on text_bytes); else the "oom"
    // reply and false.
    bool take(int id, size_t rec_bytes, size_t text_bytes) {
        recs = std::malloc(rec_bytes);
        text = static_cast<char *>(std::malloc(text_bytes));
        if (!recs || !text) {
            debug_reply_error(id, "oom");
            return false;
        }
        json_init(&out, text, text_bytes);
        return true;
    }
};

// "reset" non-zero resets, "arm" 0 or 1 switches; other values only query.
void ctl(const char *line, void (*reset)(), void (*arm)(int)) {
    if (json_get_int(line, "reset", 0) != 0) reset();
    const int on = json_get_int(line, "arm", -1);
    if (on == 0 || on == 1) arm(on);
}

// Whether b repeats a's kind, EPC, state and watched words.
bool same_dispatch_run(const ParityEvent &a, const ParityEvent &b) {
    return a.kind == PARITY_DISPATCH && b.kind == a.kind && b.epc == a.epc && b.state == a.state &&
           std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

void put_hex6(JsonOut *o, const char *key, const u32 *v) {
    json_rawf(o, ",\"%s\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]", key, v[0], v[1], v[2], v[3],
        v[4], v[5]);
}

void put_parity_entry(JsonOut *o, const ParityEvent &e, u32 reps, bool first) {
    json_rawf(o,
        "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
        "\"target\":\"0x%08X\"",
        first ? "" : ",", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, reps,
        parity_kind_str(e.kind), e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state, e.target);
    put_hex6(o, "w", e.w);
    put_hex6(o, "wwpc", e.wwpc);
    json_rawf(o, ",\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu]", (unsigned long long)e.wwcy[0], (unsigned long long)e.wwcy[1],
        (unsigned long long)e.wwcy[2], (unsigned long long)e.wwcy[3], (unsigned long long)e.wwcy[4],
        (unsigned long long)e.wwcy[5]);
    json_rawf(o, ",\"wwf\":[%u,%u,%u,%u,%u,%u]", e.wwf[0], e.wwf[1], e.wwf[2], e.wwf[3], e.wwf[4], e.wwf[5]);
    put_hex6(o, "wwt", e.wwt);
    json_rawf(o, "}");
}

}  // namespace

void cmd_parity_ctl(int id, const char *line) {
    ctl(line, parity_trace_reset, parity_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

void cmd_devtrace_ctl(int id, const char *line) {
    ctl(line, device_trace_reset, device_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

// "count" (131,072; at most that; below 1 becomes 1), "transitions": runs of
// identical dispatch records fold into their last record with "reps".
void cmd_parity_dump(int id, const char *line) {
    int count = json_get_int(line, "count", (int)PARITY_RING_SIZE);
    count = std::clamp(count, 1, (int)PARITY_RING_SIZE);
    const int transitions = json_get_int(line, "transitions", 0);
    DumpBuffers b;
    if (!b.take(id, (size_t)count * sizeof(ParityEvent), k_dump_cap)) return;
    ParityEvent *recs = static_cast<ParityEvent *>(b.recs);
    JsonOut &o = b.out;
    const u32 n = parity_trace_get(recs, (u32)count);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
              (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), n);
    u32 emitted = 0, reps = 0;
    for (u32 i = 0; i < n && o.len <= k_parity_stop; i++) {
        reps++;
        if (transitions && i + 1 < n && same_dispatch_run(recs[i], recs[i + 1])) continue;
        put_parity_entry(&o, recs[i], reps, emitted == 0);
        emitted++;
        reps = 0;
    }
    json_rawf(&o, "],\"emitted\":%u}", emitted);
    debug_server_send_line(b.text);
}

// "count" (65,536; at most 1,048,576; below 1 becomes 1), the cycle window
// [cyc_lo, cyc_hi) as numbers of any base in text, "src" (-1: every source).
void cmd_devtrace_dump(int id, const char *line) {
    int count = json_get_int(line, "count", 65536);
    count = std::clamp(count, 1, (int)DEVICE_TRACE_RING_SIZE);
    char lo_text[32] = "", hi_text[32] = "";
    u64 lo = 0, hi = ~0ull;
    if (json_get_str(line, "cyc_lo", lo_text) >= 0) lo = std::strtoull(lo_text, nullptr, 0);
    if (json_get_str(line, "cyc_hi", hi_text) >= 0) hi = std::strtoull(hi_text, nullptr, 0);
    const int src = json_get_int(line, "src", -1);
    DumpBuffers b;
    if (!b.take(id, (size_t)count * sizeof(DeviceEvent), k_dump_cap)) return;
    DeviceEvent *recs = static_cast<DeviceEvent *>(b.recs);
    JsonOut &o = b.out;
    const u32 n = device_trace_get(recs, (u32)count);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
              (unsigned long long)device_trace_total(), device_trace_is_armed(), n);
    u32 emitted = 0;
    for (u32 i = 0; i < n && o.len <= k_devtrace_stop; i++) {
        const DeviceEvent &e = recs[i];
        if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != (u32)src)) continue;
        json_rawf(&o, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
            emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
            device_source_str(e.source), e.value);
        emitted++;
    }
    json_rawf(&o, "],\"emitted\":%u}", emitted);
    debug_server_send_line(b.text);
}

// "count" (128; 1..2,048), "kind" (-1: every kind): the newest records, listed
// oldest first.
void cmd_starv_ring(int id, const char *line) {
    int count = json_get_int(line, "count", 128);
    count = count < 1 ? 1 : count > 2048 ? 2048 : count;
    const int kind = json_get_int(line, "kind", -1);
    const u64 total = starvation_ring_total();
    if (total == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
        return;
    }
    StarvationRecord *recs = static_cast<StarvationRecord *>(std::malloc((size_t)count * sizeof(StarvationRecord)));
    if (!recs) {
        debug_reply_error(id, "oom");
        return;
    }
    int n = 0;
    for (u64 s = total; s-- > 0 && n < count;) {
        StarvationRecord r;
        if (!starvation_ring_get(s, &r)) break;
        if (kind < 0 || r.kind == (u8)kind) recs[n++] = r;
    }
    const size_t cap = (size_t)(n + 2) * 160;
    char *text = static_cast<char *>(std::malloc(cap));
    if (!text) {
        std::free(recs);
        debug_reply_error(id, "oom");
        return;
    }
    JsonOut o;
    json_init(&o, text, cap);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, (unsigned long long)total, n);
    for (int i = n - 1; i >= 0 && cap - o.len >= 192; i--) {
        const StarvationRecord &r = recs[i];
        json_rawf(&o, "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                "\"in_exc\":%u}",
            i == n - 1 ? "" : ",", (unsigned long long)r.seq, (unsigned)r.kind, (unsigned long long)r.cycle,
            (unsigned long long)r.us, r.func, r.store_pc, (unsigned)r.in_exception);
    }
    json_rawf(&o, "]}");
    debug_server_send_line(text);
    std::free(recs);
    std::free(text);
}
