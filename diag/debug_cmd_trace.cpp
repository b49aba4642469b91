// Trace commands over I/O register accesses, saved registers, the BIOS probes
// and the cycle watch, and the reply building every trace command shares.
//
// Dumps share one shape: a count clamped per command, an optional "newest"
// order, sequence windows clamped into what the ring retains (computed in 64
// bits), and "total", the retained count, the records and "emitted". A record
// is listed only while its slot still holds the sequence sought. A reply never
// passes the 64 MiB reply cap: listing stops first and "emitted" says how many
// records made it. Emulation thread, inside a poll.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "diag/debug_cmd.h"
#include "diag/debug_trace.h"
#include "diag/debug_watch.h"

// The whole reply must stay below the reply cap; header and closing text fit
// in what is kept back here.
static constexpr u64 k_reply_cap = 64ull << 20;
// The largest size for listing text, 67104768 bytes. A bigger request is cut down to it rather
// than refused.
static constexpr u64 k_list_room = k_reply_cap - 4096;
// Kept back from the buffer for the text after the last record. The longest closing, with
// "emitted" and "oldest_seq" at their widest, takes 57 bytes; a longer one needs this raised.
static constexpr u64 k_closing_room = 64;

// Keeps the low 29 address bits, so the cached, uncached and physical forms of an address compare
// equal: 0x80010000 and 0xA0010000 both become 0x00010000.
static constexpr u32 k_phys_mask = 0x1FFFFFFFu;

// ---- shared reply building ----------------------------------------------------------------

int trace_text_begin(TraceText *t, u64 stop_at, u64 buffer) {
    // The buffer passed must be at least 64 bytes, or this subtraction wraps; callers pass 256 or
    // more. A buffer of 33024 gives a cap of 32960.
    const u64 cap = (buffer < k_list_room ? buffer : k_list_room) - k_closing_room;
    t->cap = (size_t)cap;
    // Two limits are kept: no record starts at or past stop_at, and no record may end past cap. A
    // stop mark above the cap is lowered to it.
    t->stop_at = (size_t)(stop_at < cap ? stop_at : cap);
    t->listed = 0;
    try {
        t->s.clear();
        // Small replies reserve their full size at once, closing text included. Larger ones start
        // at 64 KiB and grow as records arrive, so a high count that matches little does not cost
        // its whole budget.
        t->s.reserve(t->cap < 65536 ? t->cap + k_closing_room : 65536);
    } catch (const std::bad_alloc &) {
        // Callers turn this 0 into an "oom" reply and must not go on to add text.
        return 0;
    }
    return 1;
}

static void text_vappend(std::string *s, const char *fmt, va_list ap) {
    // One piece of text is limited to 2047 bytes. A longer one would be cut in mid-record and
    // break the JSON, so each format's widest output has to stay below this size.
    char buf[2048];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    // vsnprintf returns the length it wanted, which can exceed the buffer, so the length appended
    // is held to what was really written. A negative result, a formatting error, appends nothing.
    if (n > 0) s->append(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

// Checks neither limit and counts no record. It is meant for the header and the closing text,
// which must go out even when the list is full.
void trace_text_raw(TraceText *t, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    text_vappend(&t->s, fmt, ap);
    va_end(ap);
}

// Adds one record, with its separating comma, or leaves the text exactly as it was. A result of 0
// tells the caller to stop listing and write the closing text.
int trace_text_record(TraceText *t, const char *fmt, ...) {
    const size_t mark = t->s.size();
    // The size includes the header, so a long header uses up part of the room meant for records.
    if (mark >= t->stop_at) return 0;
    // The comma goes in after the mark was taken, so undoing the record takes the comma away with
    // it and no stray one is left before the closing bracket.
    if (t->listed) t->s.push_back(',');
    va_list ap;
    va_start(ap, fmt);
    text_vappend(&t->s, fmt, ap);
    va_end(ap);
    // The length is known after formatting, so the record is added first and removed if it went
    // too far. With a cap of 192, a 110-byte record added at 100 bytes is cut back to 100.
    if (t->s.size() > t->cap) {
        t->s.resize(mark);
        return 0;
    }
    t->listed++;
    return 1;
}

// Sends by length in one go, so the text does not pass through a format string or its size limit
// again.
void trace_text_send(const TraceText *t) { debug_server_send_bytes(t->s.data(), t->s.size()); }

// Reads a signed number from an argument. On failure the target is left untouched, so callers set
// their default beforehand and may ignore the result.
int trace_arg_i64(const char *line, const char *key, i64 *out) {
    char text[32];
    if (json_get_str(line, key, text) < 0 || !text[0]) return 0;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. Text
    // after the number is ignored.
    const long long v = std::strtoll(text, &end, 0);
    // Rejects text without digits, and through errno a number too large for 64 bits. errno has to
    // be cleared before the call, since strtoll does not reset it on success.
    if (end == text || errno) return 0;
    *out = v;
    return 1;
}

// The unsigned twin of trace_arg_i64, used for sequences and filter values. strtoull accepts a
// minus sign and wraps, so "-1" is read as the largest 64-bit value.
int trace_arg_u64(const char *line, const char *key, u64 *out) {
    char text[32];
    if (json_get_str(line, key, text) < 0 || !text[0]) return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || errno) return 0;
    *out = v;
    return 1;
}

// ---- I/O register write and read traces ---------------------------------------------------

static void io_trace_dump(int id, const char *line, const LazyRing<MmioTraceRecord, MMIO_TRACE_SIZE> &ring,
                          const char *not_started) {
    if (!debug_traces().started) return debug_reply_error(id, not_started);
    u32 addr = 0;
    const int has_addr = json_get_addr(line, "addr", &addr);
    // A negative bound means none. The 64-bit type lets the full range of unsigned frame numbers
    // be given and still leaves -1 free as the default.
    i64 frame_lo = -1, frame_hi = -1;
    trace_arg_i64(line, "frame_lo", &frame_lo);
    trace_arg_i64(line, "frame_hi", &frame_hi);
    int count = json_get_int(line, "count", 65536);
    count = std::clamp(count, 1, (int)MMIO_TRACE_SIZE);
    const int newest = json_get_int(line, "newest", 0);
    TraceText t;
    // The widest record takes 350 bytes, so 512 each leaves ample room. The default count of 65536
    // asks for 32 MiB, which is within the list room; a request of 131072 would be cut to
    // k_list_room.
    if (!trace_text_begin(&t, (u64)count * 512, (u64)count * 512 + 256)) return debug_reply_error(id, "oom");
    // The address must match exactly and is not reduced to its physical form here. The frame
    // bounds are inclusive.
    auto pass = [&](const MmioTraceRecord &r) {
        return (!has_addr || r.addr == addr) && (frame_lo < 0 || (i64)r.frame >= frame_lo) &&
               (frame_hi < 0 || (i64)r.frame <= frame_hi);
    };
    // Passes on the result of trace_text_record, where 0 means that the record did not fit.
    auto write = [](TraceText *out, const MmioTraceRecord &r) {
        return trace_text_record(
            out,
            "{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
            "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
            (unsigned long long)r.seq, r.addr, r.value, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1, r.a2, r.a3,
            r.sr, r.epc, r.i_stat, r.i_mask, r.frame, r.width);
    };
    // The filter and the record format are handed over as callables, so the write and read traces
    // share this walk and differ in the ring alone.
    trace_ring_dump(id, &t, ring, count, newest, pass, write);
}

void cmd_mmio_dump(int id, const char *line) {
    io_trace_dump(id, line, debug_traces().mmio, "mmio trace not initialized");
}

void cmd_rtrace_dump(int id, const char *line) {
    io_trace_dump(id, line, debug_traces().rtrace, "rtrace not initialized");
}

static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void cmd_mmio_clear(int id, const char *) {
    debug_traces().mmio.clear();
    reply_ok(id);
}

void cmd_rtrace_clear(int id, const char *) {
    debug_traces().rtrace.clear();
    reply_ok(id);
}

// Adds an address range to a table owned by the caller and sends the reply itself, whether it
// succeeds or not. Callers must not reply again.
void trace_range_append(int id, const char *line, TraceRange *ranges, int *count, int max) {
    if (*count >= max) return debug_reply_error(id, "max ranges reached");
    u32 lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_addr(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
    // The count moves after both addresses have been read, so a refused request leaves the table
    // unchanged. With two ranges present, the new one takes slot 2 and the count becomes 3.
    const int slot = (*count)++;
    // Ranges are kept in physical form, so whatever is tested against them must be masked the same
    // way. The reply shows the masked values: 0x9F801800 comes back as 0x1F801800.
    ranges[slot] = TraceRange{lo & k_phys_mask, hi & k_phys_mask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          ranges[slot].lo, ranges[slot].hi);
}

void cmd_rtrace_arm(int id, const char *line) {
    DebugTraces &tr = debug_traces();
    trace_range_append(id, line, tr.rtrace_ranges, &tr.rtrace_range_count, RTRACE_MAX_RANGES);
}

void cmd_rtrace_ranges(int id, const char *) {
    const DebugTraces &tr = debug_traces();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, tr.rtrace_range_count);
    for (int i = 0; i < tr.rtrace_range_count; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, tr.rtrace_ranges[i].lo,
                              tr.rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

// An empty ring reports newest_seq 0, and so does a ring holding just its first record; "total"
// tells the two apart.
void cmd_rtrace_stats(int id, const char *) {
    const DebugTraces &tr = debug_traces();
    const u64 total = tr.rtrace.seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,"
                          "\"newest_seq\":%llu,\"ranges\":%d}",
                          id, (unsigned long long)total, MMIO_TRACE_SIZE,
                          (unsigned long long)trace_oldest(total, MMIO_TRACE_SIZE),
                          (unsigned long long)(total ? total - 1 : 0), tr.rtrace_range_count);
}

// ---- saved registers ----------------------------------------------------------------------

static const u32 k_yield_funcs[] = {0x800223E0, 0x800171D4, 0x8005B40C};

// Lists saved-register records with the optional filters applied during the walk, so "count"
// limits the matches and not the records examined.
void cmd_sreg_trace_dump(int id, const char *line) {
    const auto &ring = debug_traces().sreg;
    int count = std::clamp(json_get_int(line, "count", 256), 1, 4096);
    const int newest = json_get_int(line, "newest", 0);
    u64 seq_lo = 0;
    const int has_seq_lo = trace_arg_u64(line, "seq_lo", &seq_lo);
    // The function range includes func_lo and excludes func_hi, unlike the frame range below,
    // which includes both ends.
    u32 tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    const int has_tcb = json_get_addr(line, "tcb", &tcb);
    json_get_addr(line, "func_lo", &func_lo);
    json_get_addr(line, "func_hi", &func_hi);
    i64 frame_lo = 0, frame_hi = 0xFFFFFFFFll;
    trace_arg_i64(line, "frame_lo", &frame_lo);
    trace_arg_i64(line, "frame_hi", &frame_hi);
    // A bound given at its default value does not count as a filter, so the listing then still
    // begins near the newest records.
    const int filtered = has_tcb || func_lo != 0 || frame_lo != 0 || func_hi != 0xFFFFFFFFu || frame_hi != 0xFFFFFFFFll;

    const u64 total = ring.seq, avail = ring.retained(), oldest = total - avail;
    // An explicit seq_lo wins, then a filter makes the search begin at the oldest record, and
    // otherwise the last "count" records are taken. With total 10000 and count 256 that is 9744,
    // or the oldest if less is retained. Testing total against count first keeps the subtraction
    // from wrapping.
    u64 start;
    if (has_seq_lo)
        start = trace_clamp_u64(seq_lo, oldest, total);
    else if (filtered)
        start = oldest;
    else
        start = total > (u64)count && total - (u64)count > oldest ? total - (u64)count : oldest;

    TraceText t;
    // The count is at least 1, so the subtraction cannot wrap: one record gives a stop mark of 256
    // and a cap of 1216. At the limit of 4096 records the reply stays near 4 MiB.
    if (!trace_text_begin(&t, (u64)count * 1024 - 768, (u64)count * 1024 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)avail, (unsigned long long)oldest);
    for (u64 k = 0; k < total - start && t.listed < count; k++) {
        // Both orders cover the same sequences from start to total - 1; "newest" changes which
        // matches are met first and so which ones a small count keeps.
        const u64 n = newest ? total - 1 - k : start + k;
        const SregTraceRecord *r = ring.get(n);
        if (!r || r->seq != n) continue;
        if (has_tcb && r->tcb != tcb) continue;
        if (r->func < func_lo || r->func >= func_hi) continue;
        if ((i64)r->frame < frame_lo || (i64)r->frame > frame_hi) continue;
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\","
                "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                "\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\","
                "\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                "\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
                (unsigned long long)r->seq, r->tcb, r->func, r->ra, r->sp, r->s[0], r->s[1], r->s[2], r->s[3],
                r->s[4], r->s[5], r->s[6], r->s[7], r->prev_s[0], r->prev_s[1], r->prev_s[2], r->prev_s[3], r->a[0],
                r->a[1], r->a[2], r->a[3], r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20, r->stk28, r->stk40,
                r->task_ptr, r->task_state, r->task_mode, r->task_submode, r->frame, r->reason))
            break;
    }
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

// Compares the full address, segment bits included, so another mirror of the same function does
// not match.
static int sreg_is_yield(u32 func) {
    for (u32 f : k_yield_funcs)
        if (f == func) return 1;
    return 0;
}

// Finds the first record that meets the conditions, then lists it together with its neighbours in
// the ring. By default it looks for a record from a k_yield_funcs function with s0 and s1 both
// zero.
void cmd_sreg_trace_find(int id, const char *line) {
    const auto &ring = debug_traces().sreg;
    const u64 total = ring.seq, avail = ring.retained(), oldest = total - avail;
    // An empty ring is answered at once, and this reply carries neither "available" nor
    // "oldest_seq".
    if (!total) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
        return;
    }
    u32 tcb = 0;
    const int has_tcb = json_get_addr(line, "tcb", &tcb);
    i64 frame_lo = 0, frame_hi = 0xFFFFFFFFll;
    trace_arg_i64(line, "frame_lo", &frame_lo);
    trace_arg_i64(line, "frame_hi", &frame_hi);
    const int zero = json_get_int(line, "zero", 1);
    const int yield_only = json_get_int(line, "yield_only", 1);
    const int newest = json_get_int(line, "newest", 0);
    // The limit of 80 on each side bounds the reply to 161 records.
    const int window = std::clamp(json_get_int(line, "window", 24), 0, 80);

    const SregTraceRecord *match = nullptr;
    // Stops at the first match, so the direction decides the result: the earliest retained match
    // by default, the latest with "newest".
    for (u64 k = 0; k < avail && !match; k++) {
        const u64 n = newest ? total - 1 - k : oldest + k;
        const SregTraceRecord *r = ring.get(n);
        if (!r || r->seq != n) continue;
        if (has_tcb && r->tcb != tcb) continue;
        if ((i64)r->frame < frame_lo || (i64)r->frame > frame_hi) continue;
        if (yield_only && !sreg_is_yield(r->func)) continue;
        // Both registers must be zero; one nonzero value rules the record out. Passing zero as 0
        // turns this test off.
        if (zero && (r->s[0] || r->s[1])) continue;
        match = r;
    }
    if (!match) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,"
                              "\"found\":false,\"entries\":[]}",
                              id, (unsigned long long)total, (unsigned long long)avail, (unsigned long long)oldest);
        return;
    }
    const u64 m = match->seq, w = (u64)window;
    // Comparing the distance to the oldest record keeps m - w from wrapping or leaving the ring.
    // With oldest 1000, match 1010 and window 24, the listing starts at 1000.
    const u64 from = m - oldest > w ? m - w : oldest;
    // The end is exclusive and held to total. In the same example it is 1035, so the last sequence
    // sought is 1034.
    const u64 to = m + w + 1 < total ? m + w + 1 : total;
    TraceText t;
    // Sized for the full window even if the ends of the ring shorten it. With w = 0 the stop mark
    // is 512 and the cap 1088, so the match itself has room.
    if (!trace_text_begin(&t, (2 * w + 1) * 640 - 128, (2 * w + 1) * 640 + 512)) return debug_reply_error(id, "oom");
    trace_text_raw(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":true,"
                   "\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
                   id, (unsigned long long)total, (unsigned long long)avail, (unsigned long long)oldest,
                   (unsigned long long)m, match->frame);
    for (u64 n = from; n < to; n++) {
        const SregTraceRecord *r = ring.get(n);
        if (!r || r->seq != n) continue;
        // Of the search conditions the tcb alone still applies to the neighbours, so they show
        // what surrounded the match. The window counts sequences, and records of other tcbs use up
        // places in it without being listed.
        if (has_tcb && r->tcb != tcb) continue;
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
                "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
                (unsigned long long)r->seq, r->frame, r->tcb, r->func, r->ra, r->sp, r->s[0], r->s[1], r->s[2],
                r->s[3], r->prev_s[0], r->prev_s[1], r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20, r->stk40,
                r->task_state, r->task_mode, r->reason))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_sreg_trace_stats(int id, const char *) {
    const auto &ring = debug_traces().sreg;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)ring.seq, (unsigned long long)ring.retained(), SREG_TRACE_SIZE);
}

void cmd_sreg_trace_clear(int id, const char *) {
    DebugTraces &tr = debug_traces();
    tr.sreg.clear();
    // The remembered last values are reset along with the ring, so nothing noted before the clear
    // carries over into what is recorded after it.
    std::fill(std::begin(tr.sreg_last), std::end(tr.sreg_last), SregLast{});
    reply_ok(id);
}

// ---- BIOS probes --------------------------------------------------------------------------

void cmd_probe_trace(int id, const char *line) {
    const auto &ring = debug_traces().probe;
    const int count = std::clamp(json_get_int(line, "count", 200), 0, (int)PROBE_TRACE_SIZE);
    const u64 total = ring.seq, avail = ring.retained();
    const u64 n_list = (u64)count < avail ? (u64)count : avail;
    // This dump sends each record as its own piece instead of building the reply first, so there
    // is no size limit beyond the clamp on count and no "emitted" total.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)avail);
    // Counts the records really sent, because the comma depends on it. Going by the loop position
    // would put a comma first whenever the oldest slot is skipped.
    int listed = 0;
    for (u64 n = total - n_list; n < total; n++) {
        const ProbeTraceRecord *r = ring.get(n);
        if (!r || r->seq != n) continue;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
            "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            listed++ ? "," : "", (unsigned long long)r->seq, r->pc, r->func, r->store_pc, r->byte_seq, r->ra, r->sp,
            r->v0, r->v1, r->a0, r->a1, r->a2, r->a3, r->sr, r->epc, r->i_stat, r->i_mask, r->frame, r->in_exc);
    }
    debug_server_send_line("]}");
}

void cmd_probe_clear(int id, const char *) {
    debug_traces().probe.clear();
    reply_ok(id);
}

// ---- cycle watch --------------------------------------------------------------------------

void cmd_cyc_watch(int id, const char *line) {
    u32 anchor = 0, end = 0;
    // "pc" is required; "end" may be left out and is then passed on as 0.
    if (!json_get_addr(line, "pc", &anchor)) return debug_reply_error(id, "cyc_watch requires pc");
    json_get_addr(line, "end", &end);
    const int n = std::clamp(json_get_int(line, "n", 16), 1, (int)CYC_WATCH_HIT_SLOTS);
    cyc_watch_arm(anchor, end, (u32)n);
    // The reply is built from the state after arming, not from the arguments, so it shows what is
    // in force. "region" is 1 when the physical end address is not zero.
    const CycWatchState &c = cyc_watch_state();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, c.anchor, c.anchor_phys, c.end, c.end_phys, c.end_phys ? 1 : 0, c.max_hits);
}

void cmd_cyc_watch_dump(int id, const char *) {
    const CycWatchState &c = cyc_watch_state();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,"
                          "\"entries\":[",
                          id, c.anchor, c.anchor_phys, c.end, c.end_phys, c.end_phys ? 1 : 0, c.armed, c.max_hits,
                          c.hits);
    // The list ends at the first index for which cyc_watch_hit gives null, not at the "hits" value
    // sent above. No index is skipped, so i itself can decide about the comma.
    for (u32 i = 0; const CycWatchHit *h = cyc_watch_hit(i); i++)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h->hit_index,
                              h->pc, (unsigned long long)h->cycles);
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char *) {
    cyc_watch_clear();
    reply_ok(id);
}
