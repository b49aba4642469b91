// Trace commands over guest memory writes (the write ranges, the ranged,
// boot, all-writes and transition traces, the boot trace's per-address
// summary), the call-focus trace and the byte watchpoints. Replies are built
// as in diag/debug_cmd_trace.cpp. Emulation thread, inside a poll.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "diag/debug_cmd.h"
#include "diag/debug_trace.h"
#include "diag/debug_watch.h"

// Clears the top three address bits, so the cached and uncached views of one location compare
// equal: 0x80010000 and 0xA0010000 both become 0x00010000.
static constexpr u32 k_phys_mask = 0x1FFFFFFFu;

static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// "addr_lo" (0) and "addr_hi" (every address): [lo, hi), given values keep
// their low 29 bits.
struct AddrFilter {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    // The upper bound is excluded, so equal bounds let nothing pass.
    bool pass(u32 a) const { return a >= lo && a < hi; }
};
static AddrFilter addr_filter(const char *line) {
    AddrFilter f;
    u32 v = 0;
    // Only given bounds are masked. A missing addr_hi keeps 0xFFFFFFFF, which lies above any
    // 29-bit address. For example, addr_lo 0x80010000 with addr_hi 0x80010004 selects the four
    // bytes from 0x00010000.
    if (json_get_addr(line, "addr_lo", &v)) f.lo = v & k_phys_mask;
    if (json_get_addr(line, "addr_hi", &v)) f.hi = v & k_phys_mask;
    return f;
}

// Shared by the stats commands whose trace numbers its records from 0: total is then the number
// the next record will get, and total - 1 the newest. An empty trace and one holding a single
// record both report newest_seq 0, so clients must look at total. A null ranges pointer leaves
// that field out of the reply.
static void reply_stats(int id, u64 total, u32 capacity, const int *ranges) {
    char tail[32] = "";
    if (ranges) std::snprintf(tail, sizeof tail, ",\"ranges\":%d", *ranges);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,"
                          "\"newest_seq\":%llu%s}",
                          id, (unsigned long long)total, capacity, (unsigned long long)trace_oldest(total, capacity),
                          (unsigned long long)(total ? total - 1 : 0), tail);
}

// ---- watchpoints ------------------------------------------------------------------------

void cmd_watch(int id, const char *line) {
    u32 addr = 0;
    // Only a negative result is answered here as a missing address. Zero ends the command with no
    // reply from this function, which is why the two cases are kept apart.
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    const int slot = watchpoint_add(addr);
    // A negative slot means the address was not added.
    if (slot < 0) return debug_reply_error(id, "all watchpoint slots full (max 8)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_unwatch(int id, const char *line) {
    u32 addr = 0;
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    // Removal goes by address, not by the slot number that cmd_watch returned.
    if (watchpoint_remove(addr) < 0) return debug_reply_error(id, "watchpoint not found");
    reply_ok(id);
}

// ---- write ranges -------------------------------------------------------------------------

void cmd_wtrace_add(int id, const char *line) {
    DebugTraces &tr = debug_traces();
    // This command sends nothing itself: the helper gets the id and the request line, and the
    // count by pointer so that it can raise it.
    trace_range_append(id, line, tr.wtrace_ranges, &tr.wtrace_range_count, WTRACE_MAX_RANGES);
}

void cmd_wtrace_del(int id, const char *line) {
    DebugTraces &tr = debug_traces();
    const int slot = json_get_int(line, "slot", -1);
    // Only slots below the current count can be deleted; the rest of the array holds no armed
    // range.
    if (slot < 0 || slot >= tr.wtrace_range_count) return debug_reply_error(id, "invalid slot");
    // Closing the gap keeps the armed ranges packed from slot 0, which the count-bounded loops
    // rely on. It also renumbers the later ones: deleting slot 1 of 4 moves slots 2 and 3 to 1 and
    // 2, so a client must list the ranges again before deleting by slot.
    for (int i = slot; i + 1 < tr.wtrace_range_count; i++) tr.wtrace_ranges[i] = tr.wtrace_ranges[i + 1];
    tr.wtrace_range_count--;
    // After the decrement the count indexes the old last slot, whose contents have been moved
    // down, so the leftover copy is blanked.
    tr.wtrace_ranges[tr.wtrace_range_count] = TraceRange{};
    reply_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char *) {
    // Dropping the count is enough to disarm. The old bounds stay in the array, but
    // cmd_wtrace_ranges and cmd_wtrace_del do not look past the count.
    debug_traces().wtrace_range_count = 0;
    reply_ok(id);
}

void cmd_wtrace_range(int id, const char *line) {
    DebugTraces &tr = debug_traces();
    u32 lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_addr(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
    lo &= k_phys_mask;
    hi &= k_phys_mask;
    tr.wtrace_ranges[0] = TraceRange{lo, hi};
    // This replaces the whole set and does not add to it: ranges in slot 1 and above are disarmed
    // as well. Equal bounds mean "no range", and they are compared after masking, so lo 0x80010000
    // with hi 0xA0010000 also disarms.
    tr.wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// All 64 ranges fit: about 46 bytes each.
void cmd_wtrace_ranges(int id, const char *) {
    const DebugTraces &tr = debug_traces();
    TraceText t;
    if (!trace_text_begin(&t, 4096, 4096)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, tr.wtrace_range_count);
    // The record format has no separator, as trace_text_record takes care of the list, while
    // trace_text_raw writes the fixed text around it.
    for (int i = 0; i < tr.wtrace_range_count; i++)
        trace_text_record(&t, "{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, tr.wtrace_ranges[i].lo,
                          tr.wtrace_ranges[i].hi);
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// ---- the ranged write trace and the trace of all writes -----------------------------------

void cmd_wtrace_clear(int id, const char *) {
    // Only the records go; the armed ranges stay as they are.
    debug_traces().wtrace.clear();
    reply_ok(id);
}

void cmd_wtrace_stats(int id, const char *) {
    const DebugTraces &tr = debug_traces();
    reply_stats(id, tr.wtrace.seq, WTRACE_SIZE, &tr.wtrace_range_count);
}

// The lower limit of 1 turns a zero or negative count into a single record. The upper limit bounds
// the reply buffer, whose size the callers compute from this count.
static int dump_count(const char *line, int max) { return std::clamp(json_get_int(line, "count", 256), 1, max); }

void cmd_wtrace_dump(int id, const char *line) {
    const DebugTraces &tr = debug_traces();
    if (!tr.started) return debug_reply_error(id, "trace not initialized");
    const AddrFilter f = addr_filter(line);
    // A negative or missing frame bound leaves that side open. Both bounds are inclusive, unlike
    // the address bounds: frame_lo 10 with frame_hi 10 selects exactly frame 10.
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = dump_count(line, 2048);
    const int newest = json_get_int(line, "newest", 0);
    TraceText t;
    // Each record is budgeted 512 bytes and needs at most 382 with its comma. A count of 2048
    // therefore asks for 1 MiB plus 256 bytes.
    if (!trace_text_begin(&t, (u64)count * 512, (u64)count * 512 + 256)) return debug_reply_error(id, "oom");
    auto pass = [&](const WTraceRecord &r) {
        // The sign is tested before the cast, because -1 as a u32 would be 0xFFFFFFFF and reject
        // nearly all frames as a lower bound.
        return f.pass(r.addr) && (frame_lo < 0 || r.frame >= (u32)frame_lo) && (frame_hi < 0 || r.frame <= (u32)frame_hi);
    };
    auto write = [](TraceText *out, const WTraceRecord &r) {
        return trace_text_record(
            out,
            "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
            (unsigned long long)r.seq, r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc, r.cpu_pc, r.sp, r.v0, r.v1,
            r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, r.width, r.dma_ch);
    };
    // The ring walk is shared with cmd_wtrace_all_dump: this command supplies only the filter and
    // the formatter, and the formatter hands back trace_text_record's result so the walk can tell
    // whether the record went in.
    trace_ring_dump(id, &t, tr.wtrace, count, newest, pass, write);
}

void cmd_wtrace_all_dump(int id, const char *line) {
    const DebugTraces &tr = debug_traces();
    if (!tr.started) return debug_reply_error(id, "wtrace_all not initialized");
    const AddrFilter f = addr_filter(line);
    const int count = dump_count(line, 2048);
    const int newest = json_get_int(line, "newest", 0);
    TraceText t;
    // These records carry far fewer registers and take at most 138 characters with their comma, so
    // 200 bytes each are enough.
    if (!trace_text_begin(&t, (u64)count * 200, (u64)count * 200 + 256)) return debug_reply_error(id, "oom");
    auto pass = [&](const WTraceAllRecord &r) { return f.pass(r.addr); };
    auto write = [](TraceText *out, const WTraceAllRecord &r) {
        return trace_text_record(out,
                                 "{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                                 "\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                                 (unsigned long long)r.seq, r.addr, r.new_value, r.pc, r.ra, r.frame, r.width);
    };
    trace_ring_dump(id, &t, tr.all, count, newest, pass, write);
}

// The null pointer omits "ranges", as this trace is not limited by any.
void cmd_wtrace_all_stats(int id, const char *) { reply_stats(id, debug_traces().all.seq, WTRACE_ALL_SIZE, nullptr); }

void cmd_wtrace_all_reset(int id, const char *) {
    debug_traces().all.clear();
    reply_ok(id);
}

// ---- the boot trace -----------------------------------------------------------------------

void cmd_wtrace_boot_dump(int id, const char *line) {
    const DebugTraces &tr = debug_traces();
    if (!tr.started) return debug_reply_error(id, "boot trace not initialized");
    const AddrFilter f = addr_filter(line);
    const int count = std::clamp(json_get_int(line, "count", 256), 1, 1024);
    const int newest = json_get_int(line, "newest", 0);
    const u64 stored = tr.boot.seq;
    TraceText t;
    if (!trace_text_begin(&t, (u64)count * 512, (u64)count * 512 + 256)) return debug_reply_error(id, "oom");
    // Two separate counters are reported: boot_total, and the number of records that can be read
    // back.
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"entries\":[", id,
                   (unsigned long long)tr.boot_total, (unsigned long long)stored);
    // The count limits the records listed, not those examined, so a narrow address filter may walk
    // the whole trace. Records are indexed from 0 up to stored - 1, without the offset to an
    // oldest record that the ring dumps need.
    for (u64 i = 0; i < stored && t.listed < count; i++) {
        // With newest set the walk runs backwards: for 100 stored records, i = 0 reads record 99.
        // As i stays below stored, the unsigned subtraction cannot wrap.
        const WTraceRecord &r = tr.boot.at(newest ? stored - 1 - i : i);
        if (!f.pass(r.addr)) continue;
        // A false result means the record did not go in. The loop then stops, but the reply is
        // still closed properly, and "emitted" tells the client how many entries it holds.
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                (unsigned long long)r.seq, r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc, r.cpu_pc, r.sp, r.v0,
                r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, r.width))
            break;
    }
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

// One address of the boot trace summarised.
struct BootAggregate {
    // Entries come zeroed from calloc without a constructor, so the struct must stay plain data
    // for which all zeros is a valid empty state. writes == 0 marks an entry that has seen no
    // record yet.
    u32 addr;
    u64 writes, first_seq, last_seq;
    u32 first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
    u32 first_w, last_w;
    // Counts the writes of a value other than 0; the nz_ fields below are meaningful only when
    // this is above 0.
    u64 nonzero;
    u32 min_new, max_new, or_new;
    int has_ff, has_ffff;
    u64 nz_seq;
    u32 nz_new, nz_pc, nz_frame;
    // Holds the first eight values that differ from the one written before them, the very first
    // value included. trans_count keeps counting past eight, so it can exceed what is stored.
    u32 trans[8];
    u64 trans_count;
};

static void boot_aggregate_add(BootAggregate &a, const WTraceRecord &r) {
    const u32 v = r.new_value;
    // The minimum has to be seeded from the first value: left at its zeroed start, it could never
    // rise to the true minimum.
    if (!a.writes) {
        a.addr = r.addr;
        a.first_seq = r.seq;
        a.first_new = v;
        a.first_pc = r.pc;
        a.first_ra = r.ra;
        a.first_func = r.func;
        a.first_frame = r.frame;
        a.first_w = r.width;
        a.min_new = v;
        a.max_new = v;
    }
    // This must run before last_new is overwritten below. The test for the first write is needed
    // because a zeroed last_new would otherwise hide an initial write of 0. Values 5, 5, 7, 5 give
    // transitions 5, 7, 5 and a count of 3.
    if (!a.writes || v != a.last_new) {
        if (a.trans_count < 8) a.trans[a.trans_count] = v;
        a.trans_count++;
    }
    // Both tests for the first write stand above this line, since from here on the entry no longer
    // looks new.
    a.writes++;
    a.last_seq = r.seq;
    a.last_new = v;
    a.last_pc = r.pc;
    a.last_ra = r.ra;
    a.last_func = r.func;
    a.last_frame = r.frame;
    a.last_w = r.width;
    if (v < a.min_new) a.min_new = v;
    if (v > a.max_new) a.max_new = v;
    a.or_new |= v;
    // The whole value is compared, not its low byte: 0xFFFF sets has_ffff but not has_ff, and
    // 0xFFFFFFFF sets neither.
    if (v == 0xFF) a.has_ff = 1;
    if (v == 0xFFFF) a.has_ffff = 1;
    // The increment runs only for nonzero values, and its old result is 0 just once, so the block
    // captures the first of them. Values 0, 3, 4 leave nonzero at 2 and nz_new at 3.
    if (v && !a.nonzero++) {
        a.nz_seq = r.seq;
        a.nz_new = v;
        a.nz_pc = r.pc;
        a.nz_frame = r.frame;
    }
}

void cmd_wtrace_boot_summary(int id, const char *line) {
    const DebugTraces &tr = debug_traces();
    if (!tr.started) return debug_reply_error(id, "boot trace not initialized");
    const AddrFilter f = addr_filter(line);
    const int max_addrs = std::clamp(json_get_int(line, "max_addrs", 256), 1, 1024);
    // One table of at most 1024 entries, owned by this function and freed on both paths that
    // follow a successful allocation.
    BootAggregate *agg = static_cast<BootAggregate *>(std::calloc((size_t)max_addrs, sizeof(BootAggregate)));
    if (!agg) return debug_reply_error(id, "oom");
    int distinct = 0, overflow = 0;
    // Walking in stored order is what makes the first_ and last_ fields mean earliest and latest.
    for (u64 i = 0; i < tr.boot.seq; i++) {
        const WTraceRecord &r = tr.boot.at(i);
        if (!f.pass(r.addr)) continue;
        // A linear search: the cost grows with records times distinct addresses, which max_addrs
        // keeps bounded. New addresses are appended, so entries are listed in order of first
        // appearance.
        int k = 0;
        while (k < distinct && agg[k].addr != r.addr) k++;
        if (k == distinct) {
            // A full table drops only addresses it does not know yet. The walk goes on so that
            // entries already present still get their later writes; "overflow" tells the client
            // that some addresses are missing.
            if (distinct == max_addrs) {
                overflow = 1;
                continue;
            }
            distinct++;
        }
        boot_aggregate_add(agg[k], r);
    }
    TraceText t;
    // The buffer is sized only now, from the number of addresses found and not from max_addrs. On
    // failure the table has to be freed before returning.
    if (!trace_text_begin(&t, (u64)distinct * 768, (u64)distinct * 768 + 512)) {
        std::free(agg);
        return debug_reply_error(id, "oom");
    }
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
                   id, (unsigned long long)tr.boot_total, (unsigned long long)tr.boot.seq, distinct,
                   overflow ? "true" : "false");
    for (int k = 0; k < distinct; k++) {
        const BootAggregate &a = agg[k];
        char nz[160] = "", trans[128] = "";
        // The group brings its own trailing comma and is printed directly before "transitions", so
        // leaving it out for an address that saw only zeros keeps the JSON valid.
        if (a.nonzero)
            std::snprintf(nz, sizeof nz,
                          "\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                          "\"first_nonzero_frame\":%u,",
                          (unsigned long long)a.nz_seq, a.nz_new, a.nz_pc, a.nz_frame);
        // Eight quoted values and seven commas come to 103 characters, so trans cannot overflow
        // and len stays a valid offset. The second bound matters because trans_count may be larger
        // than the array.
        for (u64 j = 0, len = 0; j < a.trans_count && j < 8; j++)
            len += (u64)std::snprintf(trans + len, sizeof trans - len, "%s\"0x%08X\"", j ? "," : "", a.trans[j]);
        if (!trace_text_record(
                &t,
                "{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%llu,\"min_new\":\"0x%08X\","
                "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s,%s\"transitions\":[%s],"
                "\"transition_count\":%llu}",
                a.addr, (unsigned long long)a.writes, (unsigned long long)a.first_seq, (unsigned long long)a.last_seq,
                a.first_new, a.last_new, a.first_pc, a.last_pc, a.first_ra, a.last_ra, a.first_func, a.last_func,
                a.first_frame, a.last_frame, a.first_w, a.last_w, (unsigned long long)a.nonzero, a.min_new,
                a.max_new, a.or_new, a.has_ff ? "true" : "false", a.has_ffff ? "true" : "false", nz, trans,
                (unsigned long long)a.trans_count))
            break;
    }
    // The entries have been formatted into the text by now, so the table is no longer referenced.
    std::free(agg);
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_wtrace_boot_stats(int id, const char *) {
    const DebugTraces &tr = debug_traces();
    const u64 total = tr.boot_total, stored = tr.boot.seq;
    // newest_seq follows from boot_total, while "full" compares the stored records with the
    // capacity, so the two need not move together.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"capacity\":%u,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s}",
                          id, (unsigned long long)total, (unsigned long long)stored, WTRACE_BOOT_SIZE,
                          (unsigned long long)(total ? total - 1 : 0), tr.boot_range_count,
                          stored >= WTRACE_BOOT_SIZE ? "true" : "false");
}

void cmd_wtrace_boot_clear(int id, const char *) {
    DebugTraces &tr = debug_traces();
    tr.boot.clear();
    // This counter lives outside the record buffer, so clearing the buffer alone would leave the
    // old total in later replies.
    tr.boot_total = 0;
    reply_ok(id);
}

// ---- the transition trace -----------------------------------------------------------------

void cmd_wtrace_trans_dump(int id, const char *line) {
    const DebugTraces &tr = debug_traces();
    if (!tr.started) return debug_reply_error(id, "wtrace_trans not initialized");
    const AddrFilter f = addr_filter(line);
    const int count = dump_count(line, 2048);
    const int newest = json_get_int(line, "newest", 0);
    // With 1000 records numbered and 400 retained, oldest is 600 and the readable numbers run from
    // 600 to 999.
    const u64 total = tr.trans.seq, oldest = total - tr.trans.retained();
    u64 start = oldest;
    // A seq_lo that has already dropped out is raised to the oldest retained record: 50 becomes
    // 600 in that example. One beyond the end becomes total, which yields an empty list.
    if (trace_arg_u64(line, "seq_lo", &start)) start = trace_clamp_u64(start, oldest, total);
    // Newest-first walks back from the end, so seq_lo is ignored and the walk may reach the oldest
    // record.
    if (newest) start = oldest;
    TraceText t;
    // The count is at least 1, so the subtraction cannot wrap. The two sizes lie 448 bytes apart,
    // the budget of one record.
    if (!trace_text_begin(&t, (u64)count * 448 - 192, (u64)count * 448 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)(total - oldest));
    for (u64 k = 0; k < total - start && t.listed < count; k++) {
        const u64 n = newest ? total - 1 - k : start + k;
        const WTraceTransRecord *r = tr.trans.get(n);
        // Having a slot for number n is not enough: the record in it must still carry that number,
        // or it belongs to another write and is skipped.
        if (!r || r->seq != n || !f.pass(r->addr)) continue;
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                (unsigned long long)r->seq, r->addr, r->old_value, r->new_value, r->pc, r->func, r->ra, r->sp, r->s0,
                r->s1, r->s2, r->s3, r->stk20, r->stk40, r->frame, r->width))
            break;
    }
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

void cmd_wtrace_trans_stats(int id, const char *) {
    const DebugTraces &tr = debug_traces();
    reply_stats(id, tr.trans.seq, WTRACE_TRANS_SIZE, &tr.trans_range_count);
}

void cmd_wtrace_trans_reset(int id, const char *) {
    debug_traces().trans.clear();
    reply_ok(id);
}

// ---- call focus ---------------------------------------------------------------------------

void cmd_call_focus_dump(int id, const char *line) {
    const DebugTraces &tr = debug_traces();
    if (!tr.started) return debug_reply_error(id, "call_focus not initialized");
    // Like the transition dump, this limits the readable numbers to [oldest, total); the sequence
    // arguments are clamped into that window, with seq_hi excluded.
    const u64 total = tr.focus.seq, avail = tr.focus.retained(), oldest = total - avail;
    u64 seq_lo = oldest, seq_hi = total;
    if (trace_arg_u64(line, "seq_lo", &seq_lo)) seq_lo = trace_clamp_u64(seq_lo, oldest, total);
    if (trace_arg_u64(line, "seq_hi", &seq_hi)) seq_hi = trace_clamp_u64(seq_hi, oldest, total);
    // [func_lo, func_hi) in 64 bits, so "func" 0xFFFFFFFF still selects itself.
    u64 func_lo = 0, func_hi = 0xFFFFFFFFull;
    u32 v = 0;
    // "func" wins over func_lo and func_hi, which are then not even read. Unlike the address
    // filters these values are not masked, so they must be given in the form the trace recorded.
    if (json_get_addr(line, "func", &v)) {
        func_lo = v;
        func_hi = (u64)v + 1;
    } else {
        if (json_get_addr(line, "func_lo", &v)) func_lo = v;
        if (json_get_addr(line, "func_hi", &v)) func_hi = v;
    }
    // Frames are compared in 64 bits so the default upper bound stays positive. It is exclusive
    // here, unlike in cmd_wtrace_dump: frame 10 alone needs frame_lo 10 and frame_hi 11.
    i64 frame_lo = 0, frame_hi = 0xFFFFFFFFll;
    trace_arg_i64(line, "frame_lo", &frame_lo);
    trace_arg_i64(line, "frame_hi", &frame_hi);
    // Records here are far larger than in the write traces, so the limit is lower: 512 records at
    // 1280 bytes each ask for 640 KiB plus 256 bytes.
    const int count = std::clamp(json_get_int(line, "count", 128), 1, 512);
    const int newest = json_get_int(line, "newest", 0);
    TraceText t;
    // With count at least 1 the first size is never below 256; the gap between the two is 1280,
    // one record's budget.
    if (!trace_text_begin(&t, (u64)count * 1280 - 1024, (u64)count * 1280 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                   "\"seq_hi\":%llu,\"entries\":[",
                   id, (unsigned long long)total, (unsigned long long)avail, (unsigned long long)oldest,
                   (unsigned long long)seq_lo, (unsigned long long)seq_hi);
    // Crossed bounds must give an empty span: seq_lo 500 with seq_hi 300 would wrap to a huge
    // unsigned number if subtracted directly.
    const u64 span = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (u64 k = 0; k < span && t.listed < count; k++) {
        // Unlike the transition dump, newest-first respects both bounds here: for seq_lo 600 and
        // seq_hi 700 it begins at 699 and ends at 600.
        const u64 n = newest ? seq_hi - 1 - k : seq_lo + k;
        const CallFocusRecord *r = tr.focus.get(n);
        if (!r || r->seq != n) continue;
        // Records rejected by the function or frame filter do not use up count, since only listed
        // ones are counted.
        if (r->func < func_lo || r->func >= func_hi) continue;
        if ((i64)r->frame < frame_lo || (i64)r->frame >= frame_hi) continue;
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
                "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\","
                "\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\",\"obj30_0\":%u,\"obj30_1\":%u,"
                "\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,\"obj3c\":\"0x%08X\","
                "\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,\"obj50\":%u,"
                "\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,"
                "\"objea\":%u}",
                (unsigned long long)r->seq, r->func, r->ra, r->pc, r->frame, r->sp, r->v0, r->v1, r->a0, r->a1, r->a2,
                r->a3, r->t0, r->t1, r->s0, r->s1, r->s2, r->s3, r->stk10, r->stk14, r->stk18, r->stk20, r->stk40,
                r->obj, r->obj10, r->obj14, r->obj18, r->obj30, r->obj30_0, r->obj30_1, r->obj34, r->obj35, r->obj36,
                r->obj37, r->obj38, r->obj3c, r->obj40, r->obj44, r->obj45, r->obj46, r->obj49, r->obj4a, r->obj50,
                r->obje0, r->obje3, r->obje4, r->obje5, r->obje6, r->obje8, r->obje9, r->objea))
            break;
    }
    // This is reached after an early break too, so the list is closed either way, and "emitted"
    // may be smaller than the number of matches.
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

void cmd_call_focus_stats(int id, const char *) { reply_stats(id, debug_traces().focus.seq, CALL_FOCUS_SIZE, nullptr); }

void cmd_call_focus_reset(int id, const char *) {
    debug_traces().focus.clear();
    reply_ok(id);
}
