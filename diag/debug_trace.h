// The debug server's access traces: I/O register writes and reads (with the
// read trace's address ranges), saved registers, the translated BIOS probes,
// guest memory writes (ranged, boot, all and transition traces with the write
// ranges) and the call-focus trace of one routine's calls.
//
// Each trace is a lazy ring (diag/lazy_ring.h): it exists from server
// start-up, its records are allocated, zero-filled, at its first append. The
// runtime's hooks do not record into them; each has one append in its record
// layout for whoever feeds it. Emulation thread only (appends, commands,
// start-up); the freeze dump reads the write traces from other threads
// without locks and skips a slot whose sequence is not the one sought.
#pragma once

#include <string>

#include "core/psx_types.h"
#include "diag/lazy_ring.h"

// ---- record layouts -----------------------------------------------------------------------

struct MmioTraceRecord {
    u64 seq;
    u32 addr, value, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    u8 width;
};
struct SregTraceRecord {
    u64 seq;
    u32 tcb, func, ra, sp;
    u32 s[8];
    u32 prev_s[4];  // s0-s3 the control block last saved (from the last-values table)
    u32 a[4];
    u32 stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    u32 task_ptr, task_state, task_mode, task_submode, frame;
    u8 reason;
};
struct ProbeTraceRecord {
    u64 seq;
    u32 pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    u8 in_exc;
};
// The ranged write trace; the boot trace keeps the same layout with dma_ch 0.
struct WTraceRecord {
    u64 seq;
    u32 addr, old_value, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, frame;
    u8 width;
    i8 dma_ch;
};
struct WTraceAllRecord {
    u64 seq;
    u32 addr, new_value, pc, ra, frame;
    u8 width;
};
struct WTraceTransRecord {
    u64 seq;
    u32 addr, old_value, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    u8 width;
};
struct CallFocusRecord {
    u64 seq;
    u32 func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
    u32 stk10, stk14, stk18, stk20, stk40;
    u32 obj, obj10, obj14, obj18, obj30, obj3c, obj40;  // the object's address and words
    u16 obj30_0, obj30_1;                               // halves of the word at 0x30
    u8 obj34, obj35, obj36, obj37, obj38, obj44, obj45, obj46, obj49, obj4a, obj50;
    u8 obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};

// ---- sizes ------------------------------------------------------------------------------

inline constexpr u32 MMIO_TRACE_SIZE = 262144;
inline constexpr u32 SREG_TRACE_SIZE = 262144;
inline constexpr u32 PROBE_TRACE_SIZE = 65536;
inline constexpr u32 WTRACE_SIZE = 262144;
inline constexpr u32 WTRACE_BOOT_SIZE = 262144;
inline constexpr u32 WTRACE_ALL_SIZE = 4194304;
inline constexpr u32 WTRACE_TRANS_SIZE = 1048576;
inline constexpr u32 CALL_FOCUS_SIZE = 1048576;
inline constexpr int RTRACE_MAX_RANGES = 8;
inline constexpr int WTRACE_MAX_RANGES = 64;
inline constexpr int SREG_LAST_SLOTS = 64;  // 64 x {tcb, s0-s3}: 1,280 bytes

struct TraceRange {
    u32 lo, hi;  // physical, [lo, hi)
};
struct SregLast {
    u32 tcb;
    u32 s[4];
};

// All trace state; one record, reset as a whole by start-up (storage kept).
struct DebugTraces {
    int started;  // set by the first start-up; before it the dumps answer "... not initialized"
    LazyRing<MmioTraceRecord, MMIO_TRACE_SIZE> mmio, rtrace;
    TraceRange rtrace_ranges[RTRACE_MAX_RANGES];
    int rtrace_range_count;
    LazyRing<SregTraceRecord, SREG_TRACE_SIZE> sreg;
    SregLast sreg_last[SREG_LAST_SLOTS];
    LazyRing<ProbeTraceRecord, PROBE_TRACE_SIZE> probe;
    TraceRange wtrace_ranges[WTRACE_MAX_RANGES];
    int wtrace_range_count;
    LazyRing<WTraceRecord, WTRACE_SIZE> wtrace;
    LazyRing<WTraceRecord, WTRACE_BOOT_SIZE> boot;  // seq counts the records stored
    u64 boot_total;                                 // writes seen, stored or not
    int boot_range_count;
    LazyRing<WTraceAllRecord, WTRACE_ALL_SIZE> all;
    LazyRing<WTraceTransRecord, WTRACE_TRANS_SIZE> trans;
    int trans_range_count;
    LazyRing<CallFocusRecord, CALL_FOCUS_SIZE> focus;
};
DebugTraces &debug_traces();

// ---- start-up -----------------------------------------------------------------------------

// Called by server start-up (again after a shutdown): every trace emptied
// (existing storage reused and zeroed, none allocated), the 22 default write
// ranges, boot and transition range counts of 1, the two default read ranges
// and empty watchpoint slots.
void debug_traces_startup();

// ---- appends (no caller in the runtime) -----------------------------------------------------

// Each copies the record, numbering it with the trace's next sequence (the
// record's own seq is ignored). The saved-register append takes prev_s from
// the last values saved for the same control block and keeps the new ones.
// The boot append counts every write and stores the first 262,144.
void debug_trace_mmio_write_append(const MmioTraceRecord &r);
void debug_trace_mmio_read_append(const MmioTraceRecord &r);
void debug_trace_sreg_append(const SregTraceRecord &r);
void debug_trace_probe_append(const ProbeTraceRecord &r);
void debug_trace_wtrace_append(const WTraceRecord &r);
void debug_trace_wtrace_boot_append(const WTraceRecord &r);
void debug_trace_wtrace_all_append(const WTraceAllRecord &r);
void debug_trace_wtrace_trans_append(const WTraceTransRecord &r);
void debug_trace_call_focus_append(const CallFocusRecord &r);

// ---- what the trace commands share (diag/debug_cmd_trace.cpp) ---------------------------

// A reply built in one piece whose listing is bounded as a fixed buffer would
// bound it: a record is started only while the text is below stop_at, and
// goes in only when the text then still fits the buffer (kept below the
// 64 MiB reply cap, with room for the closing text).
struct TraceText {
    std::string s;
    size_t stop_at = 0, cap = 0;
    int listed = 0;
};
// 0 when the buffer cannot be had ("oom").
int trace_text_begin(TraceText *t, u64 stop_at, u64 buffer);
void trace_text_raw(TraceText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// One record (a comma is put before all but the first); 0 when it cannot be
// listed, which ends the listing.
int trace_text_record(TraceText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_text_send(const TraceText *t);
// A string argument read with automatic base (0x hex, leading 0 octal,
// decimal, a leading '-'): 1 and *out when present and a number. Unsigned, a
// negative value wraps ("-1" is the largest), which the windows then clamp.
int trace_arg_i64(const char *line, const char *key, i64 *out);
int trace_arg_u64(const char *line, const char *key, u64 *out);
// Appends {lo, hi} (low 29 bits of the "lo" and "hi" arguments) at the next
// of max slots and replies slot, lo and hi; or the error of a full list or a
// missing argument.
void trace_range_append(int id, const char *line, TraceRange *ranges, int *count, int max);
// The oldest retained sequence of a ring of capacity n that has seen total.
inline u64 trace_oldest(u64 total, u64 n) { return total > n ? total - n : 0; }
inline u64 trace_clamp_u64(u64 v, u64 lo, u64 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The common ring dump: "total", "available", the records visited from the
// oldest retained one forwards (or the newest backwards) that pass, up to
// count of them as the text allows, and "emitted"; sent as one piece.
// pass(record) selects, write(text, record) lists (trace_text_record).
template <class T, u32 N, class Pass, class Write>
void trace_ring_dump(int id, TraceText *t, const LazyRing<T, N> &ring, int count, int newest, Pass pass,
                     Write write) {
    const u64 total = ring.seq, avail = ring.retained();
    trace_text_raw(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)avail);
    for (u64 i = 0; i < avail && t->listed < count; i++) {
        const u64 n = newest ? total - 1 - i : total - avail + i;
        const T *r = ring.get(n);
        if (!r || r->seq != n || !pass(*r)) continue;
        if (!write(t, *r)) break;
    }
    trace_text_raw(t, "],\"emitted\":%d}", t->listed);
    trace_text_send(t);
}

// ---- test support -----------------------------------------------------------------------

// Back to process start: not started, storage returned.
void debug_traces_reset_for_tests();
