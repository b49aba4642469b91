// Trace state of the debug server's access traces, its start-up and the
// appends (see diag/debug_trace.h). The commands that read and clear the
// traces are diag/debug_cmd_trace.cpp and diag/debug_cmd_wtrace.cpp.
#include "diag/debug_trace.h"

#include <cstring>

#include "diag/debug_watch.h"

// Keeps every trace in one static record, which start-up fills with default ranges and the append
// functions feed. Most appends hand their record straight to a ring; two do more. The boot append
// stops storing once its ring is full but goes on counting, and the saved-register append first
// looks up the control block in a small hash table to add the values it held before. Whoever calls
// debug_traces() works on this same state.
static DebugTraces s_traces;

DebugTraces &debug_traces() { return s_traces; }

// Physical [lo, hi) ranges the write trace starts with.
static const TraceRange k_wtrace_default_ranges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
    {0x7520, 0x7524},     {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
// The read trace starts with the CD-ROM and interrupt registers.
static const TraceRange k_rtrace_default_ranges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

void debug_traces_startup() {
    DebugTraces &t = s_traces;
    t.mmio.clear();
    t.rtrace.clear();
    t.sreg.clear();
    std::memset(t.sreg_last, 0, sizeof t.sreg_last);
    t.probe.clear();
    t.wtrace.clear();
    t.boot.clear();
    t.boot_total = 0;
    t.all.clear();
    t.trans.clear();
    t.focus.clear();
    // Cleared first so that entries beyond the defaults read as empty ranges. The copy is sized by
    // the default table, not by the array, so that table must not grow past WTRACE_MAX_RANGES
    // entries.
    std::memset(t.wtrace_ranges, 0, sizeof t.wtrace_ranges);
    std::memcpy(t.wtrace_ranges, k_wtrace_default_ranges, sizeof k_wtrace_default_ranges);
    t.wtrace_range_count = (int)(sizeof k_wtrace_default_ranges / sizeof k_wtrace_default_ranges[0]);
    t.boot_range_count = 1;
    t.trans_range_count = 1;
    std::memset(t.rtrace_ranges, 0, sizeof t.rtrace_ranges);
    std::memcpy(t.rtrace_ranges, k_rtrace_default_ranges, sizeof k_rtrace_default_ranges);
    t.rtrace_range_count = (int)(sizeof k_rtrace_default_ranges / sizeof k_rtrace_default_ranges[0]);
    watchpoints_clear();
    t.started = 1;
}

// ---- appends ------------------------------------------------------------------------------

void debug_trace_mmio_write_append(const MmioTraceRecord &r) { lazy_ring_push(s_traces.mmio, r); }
void debug_trace_mmio_read_append(const MmioTraceRecord &r) { lazy_ring_push(s_traces.rtrace, r); }
void debug_trace_probe_append(const ProbeTraceRecord &r) { lazy_ring_push(s_traces.probe, r); }
void debug_trace_wtrace_append(const WTraceRecord &r) { lazy_ring_push(s_traces.wtrace, r); }
void debug_trace_wtrace_all_append(const WTraceAllRecord &r) { lazy_ring_push(s_traces.all, r); }
void debug_trace_wtrace_trans_append(const WTraceTransRecord &r) { lazy_ring_push(s_traces.trans, r); }
void debug_trace_call_focus_append(const CallFocusRecord &r) { lazy_ring_push(s_traces.focus, r); }

void debug_trace_wtrace_boot_append(const WTraceRecord &r) {
    DebugTraces &t = s_traces;
    // Counted before the checks below, so n numbers this write among all those seen, even when it
    // is not stored.
    const u64 n = t.boot_total++;
    if (t.boot.seq >= WTRACE_BOOT_SIZE) return;  // full: never wraps
    if (WTraceRecord *slot = t.boot.append()) {
        *slot = r;
        slot->seq = n;
        slot->dma_ch = 0;
    }
}

// The last values of a control block: its slot in the table, or the first
// free one (a full table reuses the block's home slot).
static SregLast &sreg_last_slot(u32 tcb) {
    // Drops the two low address bits and keeps the next six, so blocks 0x100 apart share a home:
    // 0x1004 and 0x1104 both give 1, and the second moves on to slot 2 if that is free.
    const u32 home = (tcb >> 2) & (SREG_LAST_SLOTS - 1);
    for (u32 k = 0; k < (u32)SREG_LAST_SLOTS; k++) {
        SregLast &e = s_traces.sreg_last[(home + k) & (SREG_LAST_SLOTS - 1)];
        if (e.tcb == tcb) return e;
        // A zero tcb marks a free slot. Slots are not freed one by one, so a block already in the
        // table is met before the first gap.
        if (e.tcb == 0) {
            e.tcb = tcb;
            return e;
        }
    }
    SregLast &e = s_traces.sreg_last[home];
    // The evicted block's values must not pass for the new one's, so the new block starts from
    // zeros.
    e = SregLast{tcb, {0, 0, 0, 0}};
    return e;
}

void debug_trace_sreg_append(const SregTraceRecord &r) {
    SregTraceRecord rec = r;
    SregLast &last = sreg_last_slot(r.tcb);
    // The old values have to be read before the next line replaces them. Only the first four of
    // the eight s registers are kept.
    std::memcpy(rec.prev_s, last.s, sizeof rec.prev_s);
    std::memcpy(last.s, r.s, sizeof last.s);
    lazy_ring_push(s_traces.sreg, rec);
}

void debug_traces_reset_for_tests() {
    DebugTraces &t = s_traces;
    t.mmio.release();
    t.rtrace.release();
    t.sreg.release();
    t.probe.release();
    t.wtrace.release();
    t.boot.release();
    t.all.release();
    t.trans.release();
    t.focus.release();
    t = DebugTraces{};
}
