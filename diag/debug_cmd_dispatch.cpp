// Dispatch, BIOS-call and function-trace commands: the BIOS call ring of
// core/bios_hle, the debug server's BIOS-call and dispatch-miss rings
// (diag/debug_hooks.cpp), its function entry and exit rings with their filter
// (diag/flow_rings.h), the dispatcher's armed call trace (exec/fntrace) and
// the event ring (diag/event_ring.h); and the commands that arm and clear them.
//
// Listings are built as a fixed buffer would bound them (diag/debug_trace.h's
// TraceText): a record starts only while the text is below the command's
// stop mark. No dispatch ring exists, so "dispatch_check" finds nothing and
// "dispatch_tail" lists nothing. Emulation thread, inside a poll.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/bios_hle.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/event_ring.h"
#include "diag/flow_rings.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"

// Answers one debug command per function: each takes the request id and line, reads its arguments
// with defaults, and sends a JSON reply or an error. The ring listings share one scheme. A ring's
// running total is taken first, the window of sequence numbers is cut to what the ring can still
// hold, and each sequence is fetched, filtered and written as one record until the window ends or
// the text reaches its stop mark. The closing text is added after the loop, so a listing cut short
// still ends as complete JSON. Most commands only read shared state, but the filter, arm and clear
// commands change it, and so does the summary of dispatch misses.
static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// Also guards the window arithmetic below: subtracting the smaller of a total and a count from
// that total cannot wrap an unsigned value.
static u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }

// ---- BIOS call ring -------------------------------------------------------------------

static constexpr u64 k_hle_buffer = 8ull << 20;
// Lies 512 bytes below the 8 MiB buffer size (0x800000 - 0x7FFE00 = 0x200), room for the record
// that starts last and for the closing text. The caller passes this value plus one, so a record
// may still start at exactly this length.
static constexpr u64 k_hle_stop = 0x7FFE00;

// The value of tail picks the form of the reply: 0, negative or absent gives a status line with
// the backend and the total, a positive value gives a listing. The since, fn and route arguments
// are read only for the listing.
void cmd_hle_dump(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0);
    const u64 total = psx_hle_ring_seq();
    if (tail <= 0) {
        char backend[JSON_ESCAPE_CAP];
        json_escape_string(psx_bios_hle_backend_name(), backend);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}",
                              id, backend, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
                              (unsigned long long)total);
        return;
    }
    const int since = json_get_int(line, "since", -1);
    const int fn = json_get_int(line, "fn", -1);
    const int route = json_get_int(line, "route", -1);
    // The first sequence to look at. Without since it lies tail calls back from the total, or as
    // far back as the ring reaches; with since the size of tail no longer matters, as it has
    // already done its work by selecting the listing.
    u64 first;
    if (since < 0) {
        // With a total of 10 and a tail of 64 the inner minimum is 10, so the listing starts at 0;
        // with a total of 100 it starts at 36, provided the ring holds at least 64 calls.
        first = total - min_u64(min_u64(total, BIOS_HLE_RING_SIZE), (u64)tail);
    } else {
        first = (u64)since;
        // Moves a start that has already left the ring up to the oldest sequence it can hold. The
        // size is added on the left instead of subtracted on the right, because total -
        // BIOS_HLE_RING_SIZE would wrap while the ring is not yet full. A since at or past the
        // total lists nothing.
        if (first + BIOS_HLE_RING_SIZE < total) first = total - BIOS_HLE_RING_SIZE;
    }
    TraceText t;
    if (!trace_text_begin(&t, k_hle_stop + 1, k_hle_buffer)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)first);
    int truncated = 0;
    for (u64 seq = first; seq < total; seq++) {
        const BiosHleCallRecord *r = psx_hle_ring_entry(seq);
        // Filters act after the window is fixed, so tail counts the calls examined and not the
        // matches: a tail of 100 with fn set may list far fewer than 100. A negative fn or route
        // matches every call.
        if (!r || (fn >= 0 && (u32)fn != r->function) || (route >= 0 && route != r->kind)) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                               "\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,"
                               "\"route\":%u}",
                               (unsigned long long)r->seq, (unsigned long long)r->first_cycle,
                               (unsigned long long)r->last_cycle, r->vector, r->function, r->a0, r->a1, r->a2,
                               r->a3, r->ra, r->result, r->repeat, r->tcb, r->in_exception, r->kind)) {
            // Set only when the stop mark ends the listing, so a client can tell a cut listing
            // from one whose filters simply matched little.
            truncated = 1;
            break;
        }
    }
    trace_text_raw(&t, "],\"truncated\":%d}", truncated);
    trace_text_send(&t);
}

// ---- the server's BIOS-call ring ------------------------------------------------------

static constexpr u64 k_list_buffer = 2ull << 20;

// A tail below 1 lists the count per table and index pair, and a positive one lists single calls.
// Both forms go through the same filter, but the total in the reply is always the unfiltered one.
void cmd_bioscall_dump(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0);
    const int index = json_get_int(line, "index", -1);
    u64 table = 0;
    const int has_table = trace_arg_u64(line, "table", &table);
    // A negative index, which is also the default, matches every index. The table is compared in
    // 64 bits, so an argument wider than 32 bits matches nothing instead of matching by its low
    // half.
    auto pass = [&](u32 t_table, u32 t_index) {
        return (index < 0 || (u32)index == t_index) && (!has_table || t_table == table);
    };
    const u64 total = bioscall_ring_total();
    TraceText t;
    if (tail < 1) {
        // The mark leaves 256 bytes before the 2 MiB end; the longer call records further down get
        // 512.
        if (!trace_text_begin(&t, 0x1FFF00 + 1, k_list_buffer)) return debug_reply_error(id, "oom");
        trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id,
                       (unsigned long long)total, bioscall_unique_count());
        for (u32 slot = 0; slot < BIOSCALL_UNIQUE_SLOTS; slot++) {
            u32 t_table = 0, t_index = 0;
            u64 count = 0;
            if (!bioscall_unique_get(slot, &t_table, &t_index, &count) || !pass(t_table, t_index)) continue;
            if (!trace_text_record(&t, "{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", t_table, t_index,
                                   (unsigned long long)count))
                break;
        }
        trace_text_raw(&t, "]}");
        return trace_text_send(&t);
    }
    // Bounded by the request, the ring and the total in turn, so total - n below cannot go under
    // zero. This n is also what the reply gives as its tail, which may be less than was asked for.
    const u64 n = min_u64(min_u64((u64)tail, BIOSCALL_RING_SIZE), total);
    if (!trace_text_begin(&t, 0x1FFE00 + 1, k_list_buffer)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)n);
    for (u64 seq = total - n; seq < total; seq++) {
        const BiosCallRecord r = bioscall_ring_get(seq);
        // The record comes back by value, so there is no null to test; its own sequence number
        // tells whether it is really the one asked for.
        if (r.seq != seq || !pass(r.table, r.index)) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\","
                               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                               "\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                               (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra,
                               r.cur_func, r.in_exception, r.frame))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// ---- dispatch misses ------------------------------------------------------------------

static constexpr int k_summary_max = 200;

// The summary lists the largest counts first (the lowest slot among equals)
// and then rebuilds the table from the ring's window.
static void unknown_summary(int id, TraceText *t) {
    // A zeroed local copy of the table. The selection below uses up the counts as it goes, which
    // must not touch the live table, and a slot that is never filled in keeps count 0 and is
    // passed over.
    struct Slot {
        u32 phys;
        u64 count;
    } slots[UNKNOWN_DISPATCH_UNIQUE_SLOTS] = {};
    for (u32 i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SLOTS; i++)
        crash_trace_unknown_unique_get(i, &slots[i].phys, &slots[i].count);
    trace_text_raw(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id,
                   (unsigned long long)crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count());
    // Picks the largest remaining count on each pass and then zeroes it, which needs no sort and
    // ends early once all counts are used up. Counts of 3, 7 and 7 in slots 0 to 2 come out as
    // slot 1, slot 2, slot 0: the strict comparison keeps the earlier slot on a tie.
    for (int k = 0; k < k_summary_max; k++) {
        Slot *best = nullptr;
        for (Slot &s : slots)
            if (s.count && (!best || s.count > best->count)) best = &s;
        if (!best ||
            !trace_text_record(t, "{\"phys\":\"0x%08X\",\"count\":%llu}", best->phys, (unsigned long long)best->count))
            break;
        best->count = 0;
    }
    trace_text_raw(t, "]}");
    // Comes last because the total, the unique count and the list above describe the table as it
    // was before. The next summary starts from the rebuilt table, so two summaries in a row can
    // differ even when no new miss came in between.
    crash_trace_unknown_unique_rebuild();
}

// Without a positive tail this is the summary, which rebuilds the count table as a side effect;
// with one it lists single misses and leaves the table alone.
void cmd_unknown_dispatch_log(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 0);
    TraceText t;
    if (tail < 1) {
        if (!trace_text_begin(&t, 0x1FFF80 + 1, k_list_buffer)) return debug_reply_error(id, "oom");
        unknown_summary(id, &t);
        return trace_text_send(&t);
    }
    const u64 total = crash_trace_unknown_seq_get();
    const u64 n = min_u64(min_u64((u64)tail, UNKNOWN_DISPATCH_RING_SIZE), total);
    // 2096897 is 0x1FFF00 + 1, so a record may start up to 256 bytes before the 2 MiB end of the
    // buffer.
    if (!trace_text_begin(&t, 2096897, k_list_buffer)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id,
                   (unsigned long long)total, crash_trace_unknown_unique_count(), (unsigned long long)n);
    for (u64 seq = total - n; seq < total; seq++) {
        const UnknownDispatchRecord r = crash_trace_unknown_get(seq);
        if (r.seq != seq) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                               (unsigned long long)r.seq, r.target, r.phys, r.ra, r.a0, r.a1, r.frame))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_dispatch_stats(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u}", id,
                          (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count());
}

// No dispatch ring is kept: no address is found.
void cmd_dispatch_check(int id, const char *line) {
    u64 addr = 0;
    trace_arg_u64(line, "addr", &addr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":false,\"total\":0}", id, (u32)addr);
}

void cmd_dispatch_tail(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}");
}

// ---- function entry and exit rings ----------------------------------------------------

void cmd_fn_filter(int id, const char *line) {
    // The bounds are written straight into the shared filter, so one that is left out keeps its
    // earlier value. The filter is switched on in either case, and the reply shows the bounds now
    // in force.
    FlowRings &f = flow_rings();
    json_get_addr(line, "lo", &f.filter_lo);
    json_get_addr(line, "hi", &f.filter_hi);
    f.filter_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, f.filter_lo,
                          f.filter_hi);
}

void cmd_fn_disable(int id, const char *) {
    // Only the flag is dropped. The bounds stay, so a later cmd_fn_filter without arguments
    // switches the same range on again.
    flow_rings().filter_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void cmd_fn_clear(int id, const char *) {
    flow_fn_clear();
    reply_ok(id);
}

void cmd_fn_stats(int id, const char *) {
    const FlowRings &f = flow_rings();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,\"exit_capacity\":%u,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}",
        id, (unsigned long long)f.fn_entry.seq, (unsigned long long)f.fn_exit.seq, f.stack_top,
        (unsigned long long)f.unmatched_returns, (unsigned long long)f.stack_overflows,
        (unsigned long long)f.tail_calls, FN_RING_SIZE, FN_RING_SIZE, f.filter_lo, f.filter_hi, f.filter_active,
        (unsigned long long)f.direct_seen, (unsigned long long)f.direct_no_cpu, (unsigned long long)f.direct_filtered);
}

// Formats one entry for both listings. The ranged dump passes with_exit to add the depth and the
// sequence of the matching exit; the tail leaves both out and gives the frame alone.
static int write_entry(TraceText *t, const FnEntryRecord &r, bool with_exit) {
    char exit_part[48] = "";
    if (with_exit)
        std::snprintf(exit_part, sizeof exit_part, ",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu", r.depth, r.frame,
                      (unsigned long long)r.exit_seq);
    else
        std::snprintf(exit_part, sizeof exit_part, ",\"frame\":%u", r.frame);
    return trace_text_record(t,
                             "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
                             "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"%s}",
                             (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1, r.s2,
                             r.s3, exit_part);
}

static int write_exit(TraceText *t, const FnExitRecord &r) {
    return trace_text_record(t,
                             "{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                             "\"depth\":%u,\"frame\":%u}",
                             (unsigned long long)r.seq, (unsigned long long)r.entry_seq, r.func, r.v0, r.v1, r.depth,
                             r.frame);
}

// The ranged dump of one function ring: sequences [max(seq_lo, oldest),
// min(seq_hi, total)) whose function lies in [addr_lo, addr_hi).
template <class T, u32 N, class Write>
static void fn_ring_dump(int id, const char *line, const LazyRing<T, N> &ring, u64 per_record, Write write) {
    // Checked before anything is read from the ring, so a client gets an error instead of an empty
    // listing while the rings are not started.
    if (!flow_rings().started) return debug_reply_error(id, "not initialized");
    const u64 total = ring.seq;
    // By default the search covers the last 1,048,576 sequences: a total of 3,000,000 gives a
    // start of 1,951,424, and a smaller total than the span starts at 0. An explicit seq_lo may
    // reach further back, down to the oldest one retained.
    u64 seq_lo = total > (1ull << 20) ? total - (1ull << 20) : 0, seq_hi = total;
    trace_arg_u64(line, "seq_lo", &seq_lo);
    trace_arg_u64(line, "seq_hi", &seq_hi);
    u32 addr_lo = 0, addr_hi = 0xFFFFFFFFu;
    json_get_addr(line, "addr_lo", &addr_lo);
    json_get_addr(line, "addr_hi", &addr_hi);
    const int count = std::clamp(json_get_int(line, "count", 256), 1, 2048);
    const u64 oldest = trace_oldest(total, N);
    // Crossed bounds need no special case: when lo is not below hi the loop does not run, and the
    // reply still reports both values with an empty list.
    const u64 lo = std::max(seq_lo, oldest), hi = std::min(seq_hi, total);
    // Sized from the request: a count of 2 at 640 bytes per record gives 1,536 bytes. The stop
    // mark lies one record's share lower, at 896, so the record that starts last still has that
    // share to itself.
    const u64 buffer = (u64)count * per_record + 256;
    TraceText t;
    if (!trace_text_begin(&t, buffer - per_record, buffer)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                   id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                   (unsigned long long)hi);
    // Runs from old to new and counts only the records written, so filtered ones do not use up the
    // count. A client can go on by passing the last listed sequence plus one as seq_lo.
    for (u64 seq = lo; seq < hi && t.listed < count; seq++) {
        const T *r = ring.get(seq);
        // A slot can be empty or hold another sequence than the one asked for, so both are tested
        // before the function address. The upper address is exclusive, which means the default
        // range leaves out 0xFFFFFFFF itself.
        if (!r || r->seq != seq || r->func < addr_lo || r->func >= addr_hi) continue;
        if (!write(&t, *r)) break;
    }
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

// The lambda fixes with_exit to true, because fn_ring_dump calls its writer with just the text and
// the record. Entries are budgeted at 640 bytes each, against 512 for the shorter exit records.
void cmd_fn_entry_dump(int id, const char *line) {
    fn_ring_dump(id, line, flow_rings().fn_entry, 640,
                 [](TraceText *t, const FnEntryRecord &r) { return write_entry(t, r, true); });
}

void cmd_fn_exit_dump(int id, const char *line) { fn_ring_dump(id, line, flow_rings().fn_exit, 512, write_exit); }

void cmd_fn_entry_tail(int id, const char *line) {
    const FlowRings &f = flow_rings();
    if (!f.started) return debug_reply_error(id, "not initialized");
    const int count = std::clamp(json_get_int(line, "count", 64), 1, 256);
    const u64 total = f.fn_entry.seq;
    // The newest count sequences, held within the ring. With a total of 10 and a count of 64 the
    // inner minimum gives 10, so the start is 0 and does not wrap.
    const u64 first = std::max(total - std::min(total, (u64)count), trace_oldest(total, FN_RING_SIZE));
    const u64 buffer = (u64)count * 512 + 256;
    TraceText t;
    if (!trace_text_begin(&t, buffer - 512, buffer)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (u64 seq = first; seq < total; seq++) {
        const FnEntryRecord *r = f.fn_entry.get(seq);
        // A skipped record is not made up for by looking further back, so emitted can be lower
        // than count.
        if (!r || r->seq != seq) continue;
        if (!write_entry(&t, *r, false)) break;
    }
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

// ---- armed call trace -----------------------------------------------------------------

void cmd_fntrace_arm(int id, const char *line) {
    u32 target = 0;
    if (!json_get_addr(line, "target", &target)) return debug_reply_error(id, "missing target");
    // An explicit target of 0 disarms everything and gets the plain reply without target and
    // armed; a missing target is an error, so a malformed request cannot clear the armed set.
    if (target == 0) {
        fntrace_arm_clear();
        return reply_ok(id);
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char *) {
    fntrace_arm_clear();
    reply_ok(id);
}

void cmd_fntrace_armed(int id, const char *) {
    TraceText t;
    if (!trace_text_begin(&t, 2048 - 64, 2048)) return debug_reply_error(id, "oom");
    // Read once, so the reported count and the loop bound agree. The list itself can be shorter
    // than count if the text reaches its mark, 64 bytes below the 2,048 of the buffer.
    const u32 n = fntrace_arm_count();
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (u32 i = 0; i < n; i++)
        if (!trace_text_record(&t, "\"0x%08X\"", fntrace_arm_get(i))) break;
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_fntrace_clear(int id, const char *) {
    fntrace_clear();
    reply_ok(id);
}

static constexpr u64 k_fntrace_buffer = 4ull << 20;

void cmd_fntrace_dump(int id, const char *line) {
    const u64 total = g_fntrace_seq;
    // Zero while the ring has no storage. This is what keeps the loop below from indexing a null
    // ring: the plain form then has n = 0, and the ranged form ends with seq_lo equal to seq_hi.
    const u64 avail = g_fntrace_ring ? std::min(total, (u64)FNTRACE_RING_SIZE) : 0;
    u32 target_lo = 0, target_hi = 0xFFFFFFFFu;
    json_get_addr(line, "target_lo", &target_lo);
    json_get_addr(line, "target_hi", &target_hi);
    const int count = std::clamp(json_get_int(line, "count", 256), 1, (int)FNTRACE_RING_SIZE);
    u64 seq_lo = 0, seq_hi = 0;
    const int has_lo = trace_arg_u64(line, "seq_lo", &seq_lo);
    const int has_hi = trace_arg_u64(line, "seq_hi", &seq_hi);
    // Either bound alone is enough for the ranged form, which lists from old to new. Without both,
    // the whole ring is walked from the newest call backwards, so a small count gives the latest
    // matches.
    const bool ranged = has_lo || has_hi;
    if (ranged) {
        // A missing, zero or too large upper bound becomes the total, so the range never reaches
        // past the calls recorded.
        if (!has_hi || seq_hi == 0 || seq_hi > total) seq_hi = total;
        // The inner maximum drops calls the ring has lost: with a total of 5,000 and 1,024
        // available, a seq_lo of 10 becomes 3,976. The outer minimum then keeps the start from
        // passing the end: with seq_hi at 3,000 it falls back to 3,000, and n below is 0 instead
        // of a wrapped unsigned difference.
        seq_lo = std::min(std::max(seq_lo, total - avail), seq_hi);
    }
    TraceText t;
    if (!trace_text_begin(&t, 0x3FFF00 + 1, k_fntrace_buffer)) return debug_reply_error(id, "oom");
    // The reply gives the range after clamping, so a client sees what was really searched. In the
    // newest-first form seq_lo and seq_hi are both reported as 0.
    trace_text_raw(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                   "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                   id, (unsigned long long)total, (unsigned long long)avail,
                   (unsigned long long)(ranged ? seq_lo : 0), (unsigned long long)(ranged ? seq_hi : 0), target_lo,
                   target_hi, fntrace_arm_count());
    const u64 n = ranged ? seq_hi - seq_lo : avail;
    for (u64 i = 0; i < n && t.listed < count; i++) {
        const u64 seq = ranged ? seq_lo + i : total - 1 - i;
        // The mask equals a remainder only while FNTRACE_RING_SIZE is a power of two. No stored
        // sequence is compared here, unlike in the other rings, so the window limits above alone
        // ensure that the slot belongs to seq.
        const FntraceRecord &r = g_fntrace_ring[seq & (FNTRACE_RING_SIZE - 1)];
        // Calls outside the target range do not use up the count; the upper bound is exclusive
        // here too.
        if (r.target < target_lo || r.target >= target_hi) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                               "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\","
                               "\"sp\":\"0x%08X\",\"frame\":%u}",
                               (unsigned long long)seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame))
            break;
    }
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

// ---- event ring -----------------------------------------------------------------------

// The path goes through the output-path rule like every file a command
// writes; a path longer than the argument allows is refused rather than cut.
void cmd_event_ring_dump(int id, const char *line) {
    char path[256];
    const int len = json_get_str(line, "path", path);
    if (len < 0) std::snprintf(path, sizeof path, "%s", "event_ring.json");
    std::string err;
    // With a 256-byte buffer the longest accepted path is 255 characters, as the terminating zero
    // needs the last byte. A longer one gives -1 without calling the writer, and so ends in the
    // same error reply as a failed dump.
    const int entries = len >= 0 && (size_t)len >= sizeof path ? -1 : event_ring_dump_file(path, &err);
    if (entries < 0) return debug_reply_error(id, "event_ring file open failed");
    char escaped[JSON_ESCAPE_CAP];
    json_escape_string(path[0] ? path : "event_ring.json", escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

// Adapts the ring's JSON writer to the callback form of debug_reply_json_value. The user pointer
// must point to an int, the number of events wanted.
static int event_tail_json(char *buf, int size, void *user) {
    return event_ring_dump_json(buf, size, *static_cast<const int *>(user));
}

void cmd_event_ring_tail(int id, const char *line) {
    int n = std::clamp(json_get_int(line, "n", 64), 1, 4000);
    // Allows 256 bytes per event plus two more shares for the text around them: 64 events give
    // 16,896 bytes, and the limit of 4,000 gives 1,024,512. The callback gets the address of the
    // local n, which is valid only during this call.
    debug_reply_json_value(id, "ring", (n + 2) * 256, event_tail_json, &n);
}

void cmd_event_ring_clear(int id, const char *) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}
