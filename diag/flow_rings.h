// The debug server's rings of guest control flow: the function entry and exit
// rings with their counters and address filter, the exception-restore trace,
// the guest thread trace and the ring of event-control-block snapshots.
//
// Each ring is a lazy ring (diag/lazy_ring.h): its records are allocated,
// zero-filled, at its first append, so clearing or dumping a ring nobody
// wrote allocates nothing. The runtime's hooks do not record into them (the
// thread and restore hooks of diag/debug_server.h have empty bodies); each has
// one append for whoever feeds it. Server start-up empties the function rings
// and the snapshot ring and sets the filter from PSX_FN_FILTER.
//
// Emulation thread only (appends, commands, start-up); the freeze dump reads
// the function-entry, thread and restore rings from other threads without
// locks and skips a slot whose sequence is not the one sought.
#pragma once

#include "core/psx_types.h"
#include "diag/lazy_ring.h"

// ---- record layouts -----------------------------------------------------------------------

struct FnEntryRecord {
    u64 seq;
    u64 exit_seq;  // the matching exit's sequence
    u32 func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
    u64 seq;
    u64 entry_seq;  // the matching entry's sequence
    u32 func, v0, v1, depth, frame;
};
struct RestoreTraceRecord {
    u64 seq;
    u32 kind;  // 1 restore_escape, 2 rfe_escape, 3 restore_resume, 4 rfe_resume
    u32 jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    u8 in_exc;
};
struct ThreadTraceRecord {
    u64 seq;
    u32 kind;  // thread_kind_name
    u32 current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp;
    u32 a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    u32 saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra,
        saved_pc, saved_sr;
    u32 task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
    u8 in_exc;
};

// One walk of the guest kernel's event-control-block table: the table, the
// call's registers and kernel words, and the first five words of up to 32
// blocks (class, status, spec, mode, handler; two unused words follow).
inline constexpr u32 EVCB_SNAPSHOT_MAX_ENTRIES = 32;
struct EvcbSnapshot {
    u64 seq;
    u64 fn_entry_seq;
    u32 tag;  // 0 entry, else exit
    u32 base, total_bytes, entry_count;
    u32 a0, a1, v0;
    u32 counter_7514, flag_755a, flag_75c0;
    u32 frame;
    u32 entries[EVCB_SNAPSHOT_MAX_ENTRIES][7];
};
static_assert(sizeof(EvcbSnapshot) == 960, "a snapshot is 960 bytes");

// ---- sizes and state ----------------------------------------------------------------------

inline constexpr u32 FN_RING_SIZE = 262144;
inline constexpr u32 RESTORE_TRACE_SIZE = 65536;
inline constexpr u32 THREAD_TRACE_SIZE = 65536;
inline constexpr u32 EVCB_RING_SIZE = 4096;

struct FlowRings {
    int started;  // set by the first start-up; before it some commands answer "not initialized"
    LazyRing<FnEntryRecord, FN_RING_SIZE> fn_entry;
    LazyRing<FnExitRecord, FN_RING_SIZE> fn_exit;
    i32 stack_top;
    u64 unmatched_returns, stack_overflows, tail_calls, direct_seen, direct_no_cpu, direct_filtered;
    u32 filter_lo = 0, filter_hi = 0xFFFFFFFFu;
    int filter_active;
    LazyRing<RestoreTraceRecord, RESTORE_TRACE_SIZE> restore;
    LazyRing<ThreadTraceRecord, THREAD_TRACE_SIZE> thread;
    LazyRing<EvcbSnapshot, EVCB_RING_SIZE> evcb;
    u64 evcb_entry_count, evcb_exit_count, evcb_unwound_count;
    int evcb_pending_active;
};
FlowRings &flow_rings();

// ---- start-up -----------------------------------------------------------------------------

// Called by server start-up (again after a shutdown): the function rings and
// their counters and the snapshot ring with its counts emptied (storage kept,
// none allocated), the filter inactive over [0, 0xFFFFFFFF], then set from
// PSX_FN_FILTER when it parses.
void flow_rings_startup();
// "lo,hi" (or "-", ":" or ";" between, blanks or tabs around it; both unsigned
// with base prefixes): 1 and the bounds when both parse and lo < hi.
int fn_filter_parse(const char *text, u32 *lo, u32 *hi);
// Zeroes both function rings' sequences and every counter (the filter stays).
void flow_fn_clear();

// ---- appends (no caller in the runtime) ---------------------------------------------------

// Each copies the record, numbering it with the ring's next sequence (the
// record's own seq is ignored). The snapshot append also counts entry or exit
// snapshots by tag.
void flow_fn_entry_append(const FnEntryRecord &r);
void flow_fn_exit_append(const FnExitRecord &r);
void flow_restore_append(const RestoreTraceRecord &r);
void flow_thread_append(const ThreadTraceRecord &r);
void flow_evcb_append(const EvcbSnapshot &s);

// ---- names --------------------------------------------------------------------------------

const char *thread_kind_name(u32 kind);   // "save" .. "deferred_switch_stale", else "unknown"
const char *restore_kind_name(u32 kind);  // "restore_escape" .. "rfe_resume", else "unknown"

// ---- test support -------------------------------------------------------------------------

// Back to process start: not started, storage returned, filter inactive.
void flow_rings_reset_for_tests();
