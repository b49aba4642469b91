// Guest thread, context and kernel-structure commands: the thread-context and
// interrupt-context rings of core/ (scheduler and interrupt delivery), the
// dispatch tail and stack-domain ring of exec/fntrace, the ring of stores to
// the watched game word, the debug server's restore, thread and
// event-control-block rings (diag/flow_rings.h), and a live walk of the guest
// kernel's event-control-block table.
//
// Listings are built as a fixed buffer would bound them (diag/debug_trace.h's
// TraceText), oldest record first unless a command says otherwise, and a
// record is listed only while its slot still holds the sequence sought.
// Snapshot objects go out in pieces, one line each. Emulation thread, inside
// a poll.
#include <algorithm>
#include <cstdio>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/flow_rings.h"
#include "exec/fntrace.h"

static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// Bounds a listing by the count asked for, the records ever made and the ring's size. As the
// result is at most total, the callers' "total - n" cannot wrap below zero.
static u64 min3(u64 a, u64 b, u64 c) { return std::min(a, std::min(b, c)); }

// "limit" bytes of a fixed buffer less what the stop mark keeps back, or 0.
static u64 stop_mark(u64 limit, u64 back) { return limit > back ? limit - back : 0; }

// ---- rings of core/ and exec/ ---------------------------------------------------------

void cmd_thread_ctx_ring(int id, const char *line) {
    // A count of 0 is accepted here and gives an empty list with the totals still filled in; a
    // negative count is raised to 0.
    const int count = std::clamp(json_get_int(line, "count", 64), 0, (int)PSX_SCHED_RING_SIZE);
    // The sequence counter doubles as the number of records ever made: the newest record has
    // sequence total - 1.
    const u64 total = g_thread_ctx_ring_seq;
    const u64 avail = std::min(total, (u64)PSX_SCHED_RING_SIZE);
    // A ring that is not allocated forces n to 0, so the loop below does not run and the null
    // pointer is not indexed. "available" is still derived from the counter alone.
    const u64 n = g_thread_ctx_ring ? std::min((u64)count, avail) : 0;
    TraceText t;
    // Budgets 256 bytes per record. The extra 1 lets a record start while the text is at most n *
    // 256 bytes long. With n = 2 the stop mark is 513 and, after trace_text_begin keeps 64 bytes
    // back, the text may grow to 704.
    if (!trace_text_begin(&t, n * 256 + 1, n * 256 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)avail);
    // Lists the newest n records, oldest of them first. With total 1000 and n 64 it runs from
    // sequence 936 to 999.
    for (u64 seq = total - n; seq < total; seq++) {
        // Masking with size - 1 finds the slot only if the ring size is a power of two; another
        // size would need a modulo.
        const ThreadCtxRecord &r = g_thread_ctx_ring[seq & (PSX_SCHED_RING_SIZE - 1)];
        // A slot that holds another sequence is skipped and not replaced by an older record, so
        // the list can be shorter than n.
        if (r.seq != seq) continue;
        // A refusal means that the text has no room left. The loop ends there, and the closing
        // text below still makes the reply complete JSON.
        if (!trace_text_record(&t,
                               "{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                               "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                               (u32)r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.resume_pc, r.r29, r.r31,
                               r.sr, r.epc))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// Room per record: a record with the widest values takes 532 bytes with its
// comma, so every record asked for fits.
static constexpr u64 k_irqctx_record = 544;

// Lists the newest records whose frame lies within optional bounds. The count picks the range of
// sequences first and the frame test then thins it out, so a match older than the newest "count"
// records is not found unless count is raised.
void cmd_irqctx_ring(int id, const char *line) {
    // A negative bound means no bound on that side, which is why -1 serves as the default for
    // both.
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = std::clamp(json_get_int(line, "count", 128), 1, (int)PSX_IRQCTX_RING_SIZE);
    const u64 total = g_irqctx_seq;
    // With nothing recorded n is 0, although count itself is at least 1, and the loop is skipped.
    const u64 n = min3((u64)count, total, PSX_IRQCTX_RING_SIZE);
    TraceText t;
    if (!trace_text_begin(&t, n * k_irqctx_record, n * k_irqctx_record + 512)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (u64 seq = total - n; seq < total; seq++) {
        const IrqCtxRecord &r = g_irqctx_ring[seq & (PSX_IRQCTX_RING_SIZE - 1)];
        // Both bounds are inclusive. Each is cast to unsigned after its sign has been tested, so
        // the -1 default is not compared as a huge frame number.
        if (r.seq != seq || (frame_lo >= 0 && r.frame < (u32)frame_lo) || (frame_hi >= 0 && r.frame > (u32)frame_hi))
            continue;
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                "\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\","
                "\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
                (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.vblank, r.d44, r.cdrom_active,
                r.dma_depth, r.sr, r.istat, r.imask, r.take_pc, r.real_epc, r.exit_pc, r.exit_reason, r.same_thread,
                r.restored, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site))
            break;
    }
    // The number listed can be below n, because the frame bounds drop records. The caller learns
    // the real number here.
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

void cmd_sp_ring(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, (int)FNTRACE_SPDOM_SIZE);
    const u64 total = g_spdom_seq;
    const u64 n = min3((u64)count, total, FNTRACE_SPDOM_SIZE);
    TraceText t;
    // The widest record takes 180 bytes, or 181 with its comma, so 200 per record leaves room for
    // the header as well. A field added to the format must keep within that, or the last records
    // no longer fit.
    if (!trace_text_begin(&t, n * 200, n * 200 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (u64 seq = total - n; seq < total; seq++) {
        const SpdomRecord &r = g_spdom_ring[seq & (FNTRACE_SPDOM_SIZE - 1)];
        // Guards against a slot that has been reused or not yet filled with this sequence; such a
        // slot is left out of the reply.
        if (r.seq != seq) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                               "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                               (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.prev_sp, r.new_sp,
                               r.target, r.ra, r.tcb))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_disp_ring(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, (int)FNTRACE_DISP_TAIL_SIZE);
    const u64 total = g_disp_tail_seq;
    const u64 n = min3((u64)count, total, FNTRACE_DISP_TAIL_SIZE);
    TraceText t;
    // The widest record takes 115 bytes, or 116 with its comma, against 130 budgeted. The added 56
    // helps cover the header, which is written before the first record and counts towards the stop
    // mark.
    if (!trace_text_begin(&t, n * 130 + 56, n * 130 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (u64 seq = total - n; seq < total; seq++) {
        // No stored sequence is compared in this ring. The "seq" sent is the loop's own counter,
        // so it matches the slot just because n is held to the ring size; a larger n would list
        // the same slot under two sequences.
        const DispTailRecord &r = g_disp_tail[seq & (FNTRACE_DISP_TAIL_SIZE - 1)];
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                               (unsigned long long)seq, (unsigned long long)r.cycle, r.target, r.ra, r.sp))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// Takes no arguments and tries to list the whole ring, oldest record first.
void cmd_d44_ring(int id, const char *) {
    u64 total = 0;
    const D44Record *ring = memory_get_d44_ring(&total);
    // A null ring gives n = 0, which keeps the loop from reading through it.
    const u64 n = ring ? std::min(total, (u64)PSX_D44_RING_SIZE) : 0;
    TraceText t;
    // The reply has a fixed size, unlike the other rings' replies: records start below 7936 bytes
    // and the text may reach 8128. As the oldest go first, it is the newest records that are left
    // out when the room runs out.
    if (!trace_text_begin(&t, 7936, 8192)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (u64 seq = total - n; seq < total; seq++) {
        // The slot is found by modulo, so this ring's size need not be a power of two.
        const D44Record &r = ring[seq % PSX_D44_RING_SIZE];
        if (r.seq != seq) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                               "\"dma_depth\":%u,\"dma_ch\":%u,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                               (unsigned long long)r.seq, r.frame, r.old_value, r.new_value, r.store_pc, r.dma_depth,
                               r.dma_channel, r.dma_madr, r.dma_bcr))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// ---- restore trace --------------------------------------------------------------------

static int write_restore(TraceText *t, const RestoreTraceRecord &r) {
    // Both restore commands list through this one format, so their records look alike. The result
    // is that of trace_text_record: 1 when the record was added, 0 when it did not fit and the
    // caller should stop.
    return trace_text_record(
        t,
        "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
        "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        (unsigned long long)r.seq, r.kind, restore_kind_name(r.kind), r.jmp, r.target, r.cpu_pc, r.func, r.store_pc,
        r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr, r.epc, r.istat, r.imask, r.frame,
        r.in_exc);
}

void cmd_restore_trace(int id, const char *line) {
    const auto &ring = flow_rings().restore;
    const int count = std::clamp(json_get_int(line, "count", 200), 0, (int)RESTORE_TRACE_SIZE);
    const u64 total = ring.seq, avail = ring.retained();
    // Held to what the ring retains, so the first sequence sought, total - n, is not older than
    // the oldest record kept.
    const u64 n = std::min((u64)count, avail);
    TraceText t;
    // The stop mark keeps 255 bytes back from 512 per record. With n = 0 a plain subtraction would
    // wrap to a huge value; stop_mark gives 0 instead. With n = 1 it gives 257, while the text may
    // grow to 704.
    if (!trace_text_begin(&t, stop_mark(n * 512, 255), n * 512 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)avail);
    for (u64 seq = total - n; seq < total; seq++) {
        const RestoreTraceRecord *r = ring.get(seq);
        // Covers both a ring that has no record to give for this sequence and a slot that now
        // belongs to a different one.
        if (!r || r->seq != seq) continue;
        if (!write_restore(&t, *r)) break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// Lists the restore records whose byte_seq lies in a window around the one given. The window is
// measured in byte_seq, not in ring sequence, so several records with the same byte_seq are all
// candidates.
void cmd_restore_trace_window(int id, const char *line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    // A negative value is treated the same as a missing one, since -1 is the default.
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    const int before = std::max(json_get_int(line, "before", 8), 0);
    const int after = std::max(json_get_int(line, "after", 16), 0);
    // The lower end stops at 0 and the sums are made in 64 bits, so neither end can wrap. For
    // byte_seq 100 with the defaults the window is 92 to 116, both included; for byte_seq 5 it is
    // 0 to 21.
    const u64 lo = before > byte_seq ? 0 : (u64)(byte_seq - before), hi = (u64)byte_seq + (u64)after;
    const auto &ring = flow_rings().restore;
    const u64 total = ring.seq, avail = ring.retained();
    TraceText t;
    // The number of matches is not known beforehand, so the reply gets a fixed 4 MiB. A record may
    // start while the text is at most 0x3FFE00 bytes long, which is 512 bytes short of that size.
    if (!trace_text_begin(&t, 0x3FFE00 + 1, 4ull << 20)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)avail, byte_seq);
    // Walks every retained sequence, because a record's byte_seq does not tell which slot it is
    // in. The walk does not stop at the first record past the window.
    for (u64 seq = total - avail; seq < total; seq++) {
        const RestoreTraceRecord *r = ring.get(seq);
        if (!r || r->seq != seq || r->byte_seq < lo || r->byte_seq > hi) continue;
        if (!write_restore(&t, *r)) break;
    }
    // Lets the caller tell an empty window from a listing that holds matches without parsing the
    // entries.
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

void cmd_restore_trace_clear(int id, const char *) {
    flow_rings().restore.clear();
    reply_ok(id);
}

// ---- thread trace ---------------------------------------------------------------------

struct ThreadFilter {
    // The defaults let every record through. The values are 64 bits wide although they are
    // compared with narrower record fields, so an argument such as 0x100000000 matches no record
    // instead of being cut down to 0.
    u64 frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, current = 0, target = 0, tcb = 0;
    int has_kind = 0, has_current = 0, has_target = 0, has_tcb = 0;

    // Tells cmd_thread_trace whether to search the whole ring or take the newest records. A frame
    // bound given explicitly as 0 or 0xFFFFFFFF equals its default and does not count as a filter.
    bool active() const {
        return has_kind || has_current || has_target || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    }
    // The conditions are joined by "and", and the frame bounds are inclusive. "tcb" is the looser
    // test: it accepts a record with that block on either side of the switch, while current_tcb
    // and target_tcb each name one side.
    bool pass(const ThreadTraceRecord &r) const {
        return r.frame >= frame_lo && r.frame <= frame_hi && (!has_kind || r.kind == kind) &&
               (!has_current || r.current_tcb == current) && (!has_target || r.target_tcb == target) &&
               (!has_tcb || r.current_tcb == tcb || r.target_tcb == tcb);
    }
};

// Returns 0 when the record did not fit. The text is formatted through a 2048-byte buffer in
// text_vappend, so fields added here must keep the widest record below that.
static int write_thread(TraceText *t, const ThreadTraceRecord &r) {
    return trace_text_record(
        t,
        "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\","
        "\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
        "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\","
        "\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\","
        "\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\","
        "\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
        "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\","
        "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        (unsigned long long)r.seq, r.kind, thread_kind_name(r.kind), r.current_tcb, r.target_tcb, r.current_state,
        r.target_state, r.current_ptr, r.target_pc, r.func, r.store_pc, r.ra, r.sp, r.a0, r.a1, r.a2, r.a3, r.s0,
        r.s1, r.s2, r.s3, r.sr, r.epc, r.saved_a0, r.saved_a1, r.saved_a2, r.saved_a3, r.saved_s0, r.saved_s1,
        r.saved_s2, r.saved_s3, r.saved_sp, r.saved_ra, r.saved_pc, r.saved_sr, r.task_ptr, r.task_state,
        r.task_mode, r.task_submode, r.istat, r.imask, r.frame, r.in_exc);
}

// Lists up to "count" matching records, from a starting sequence or from either end of the ring.
// Arguments that are absent or unreadable leave the filter's defaults standing.
void cmd_thread_trace(int id, const char *line) {
    const auto &ring = flow_rings().thread;
    const int count = std::clamp(json_get_int(line, "count", 200), 0, 2048);
    const int newest = json_get_int(line, "newest", 0);
    ThreadFilter f;
    u64 seq_lo = 0;
    const int has_seq_lo = trace_arg_u64(line, "seq_lo", &seq_lo);
    trace_arg_u64(line, "frame_lo", &f.frame_lo);
    trace_arg_u64(line, "frame_hi", &f.frame_hi);
    f.has_kind = trace_arg_u64(line, "kind", &f.kind);
    f.has_current = trace_arg_u64(line, "current_tcb", &f.current);
    f.has_target = trace_arg_u64(line, "target_tcb", &f.target);
    f.has_tcb = trace_arg_u64(line, "tcb", &f.tcb);

    const u64 total = ring.seq, avail = ring.retained(), oldest = total - avail;
    // From here on c is the most records the reply may list, and also what its size is computed
    // from.
    u64 c = std::min((u64)count, avail), start;
    if (has_seq_lo) {
        // A seq_lo older than the ring moves up to the oldest record, and one past the end gives
        // an empty list. With oldest 904 and total 5000, seq_lo 100 starts at 904 and seq_lo 9000
        // at 5000, where c becomes 0.
        start = trace_clamp_u64(seq_lo, oldest, total);
        c = std::min(c, total - start);
    } else {
        // With a filter the matches may lie anywhere, so the search begins at the oldest record.
        // Without one, starting c records before the end is enough: total 5000 and c 200 start at
        // 4800.
        start = f.active() ? oldest : total - c;
    }
    TraceText t;
    // Budgets 1152 bytes per record and keeps 895 of them back from the stop mark. For c = 1 the
    // mark is 257 and the text may reach 1344; for c = 0 it is 0.
    if (!trace_text_begin(&t, stop_mark(c * 1152, 895), c * 1152 + 256)) return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)avail);
    // The limit is on records listed, not on records looked at, so a filter can pass over any
    // number of records before c is reached.
    for (u64 i = 0; i < total - start && (u64)t.listed < c; i++) {
        // With "newest" the walk goes back from total - 1 and still ends at start, so together
        // with seq_lo it yields the latest records at or after that sequence.
        const u64 seq = newest ? total - 1 - i : start + i;
        const ThreadTraceRecord *r = ring.get(seq);
        if (!r || r->seq != seq || !f.pass(*r)) continue;
        if (!write_thread(&t, *r)) break;
    }
    // oldest_seq is the lowest sequence the ring retained for this listing; a caller reading on by
    // seq_lo can see from it whether records were lost in between.
    trace_text_raw(&t, "],\"emitted\":%d,\"oldest_seq\":%llu}", t.listed, (unsigned long long)oldest);
    trace_text_send(&t);
}

void cmd_thread_trace_clear(int id, const char *) {
    flow_rings().thread.clear();
    reply_ok(id);
}

// ---- event control blocks -------------------------------------------------------------

static constexpr u32 k_ram_bytes = 2u << 20;
// Marks a snapshot read live, which has no place in the ring. It is sent as 18446744073709551615,
// since 0 is a valid sequence.
static constexpr u64 k_no_seq = ~0ull;

// A guest word assembled little-endian from four byte reads.
static u32 guest_word(u32 addr) {
    u32 v = 0;
    // The mask keeps a read to its low byte, so it cannot disturb the bytes already placed. The
    // bytes 34 12 00 80 in hex give 0x80001234.
    for (u32 k = 0; k < 4; k++) v |= (psx_read_byte(addr + k) & 0xFFu) << (8 * k);
    return v;
}

// The live table: its base and size from guest 0x120 and 0x124, the calling
// registers, three kernel words and the first five words of up to 32 blocks
// (none that would end beyond RAM; entry_count is the number read).
static EvcbSnapshot evcb_read_live(const CPUState &cpu) {
    // The braces clear the snapshot, so the rows of blocks that are not read stay zero.
    EvcbSnapshot s{};
    s.seq = s.fn_entry_seq = k_no_seq;
    s.base = guest_word(0x120);
    s.total_bytes = guest_word(0x124);
    s.a0 = cpu.gpr[4];
    s.a1 = cpu.gpr[5];
    s.v0 = cpu.gpr[2];
    s.counter_7514 = guest_word(0x7514);
    s.flag_755a = psx_read_byte(0x755A) & 0xFFu;
    s.flag_75c0 = guest_word(0x75C0);
    s.frame = (u32)s_frame_count;
    // A block takes 28 bytes and a partial one at the end is ignored: 448 bytes give 16 blocks,
    // and 450 bytes give 16 too. The cap keeps a corrupt size from overrunning the entries array.
    const u32 want = std::min(s.total_bytes / 28, EVCB_SNAPSHOT_MAX_ENTRIES);
    // Reduces the base to an offset within the 2 MiB of RAM, so mirrored addresses lead to the
    // same bytes: 0xA000E028 becomes 0xE028.
    const u32 first = s.base & 0x1FFFFFu;
    u32 i = 0;
    // A block is read just when all 28 of its bytes lie in RAM, although five words are taken from
    // it. A table at offset 0x1FFFF0 has 16 bytes left and yields no entries.
    for (; i < want && first + 28 * (i + 1) <= k_ram_bytes; i++)
        for (u32 w = 0; w < 5; w++) s.entries[i][w] = guest_word(first + 28 * i + 4 * w);
    s.entry_count = i;
    return s;
}

// One snapshot object in pieces: its members to "entries":[ (after prefix),
// one piece per entry with a "," piece between, and "]}".
static void emit_evcb_snapshot_json(const char *prefix, const EvcbSnapshot &s) {
    // The prefix travels in the same piece as the opening brace, so the caller can put an outer
    // object or a separating comma in front. The caller must also close whatever the prefix
    // opened.
    debug_server_send_fmt("%s{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\","
                          "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":%u,\"flag_75C0\":\"0x%08X\","
                          "\"frame\":%u,\"entries\":[",
                          prefix, (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq,
                          s.tag ? "exit" : "entry", s.base, s.total_bytes, s.entry_count, s.a0, s.a1, s.v0,
                          s.counter_7514, s.flag_755a, s.flag_75c0, s.frame);
    // Bounds the count again, as snapshots from the ring arrive here too and the index must stay
    // inside the entries array.
    const u32 n = std::min(s.entry_count, EVCB_SNAPSHOT_MAX_ENTRIES);
    for (u32 i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        const u32 *e = s.entries[i];
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, e[0], e[1], e[2], e[3], e[4]);
    }
    debug_server_send_line("]}");
}

// Reads guest memory and registers at the moment of the command. It does not use the ring, so it
// works without recorded walks.
void cmd_evcb_snapshot(int id, const char *) {
    if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu ptr");
    const EvcbSnapshot s = evcb_read_live(*debug_cpu_ptr);
    char prefix[64];
    // With the longest id the prefix takes 39 characters, so it fits the 64-byte array uncut.
    std::snprintf(prefix, sizeof prefix, "{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_evcb_snapshot_json(prefix, s);
    // Closes the outer object that the prefix opened; emit_evcb_snapshot_json closes just the
    // snapshot itself.
    debug_server_send_line("}");
}

// Sends the newest recorded snapshots, oldest of them first. Nothing is gathered in a buffer here,
// so the clamp on count is what limits the reply.
void cmd_evcb_walk_dump(int id, const char *line) {
    const FlowRings &f = flow_rings();
    if (!f.started) return debug_reply_error(id, "evcb ring not allocated");
    const int count = std::clamp(json_get_int(line, "count", 8), 1, (int)EVCB_RING_SIZE);
    const u64 total = f.evcb.seq;
    const u64 n = min3((u64)count, total, EVCB_RING_SIZE);
    // "shown" goes out before the snapshots do, so n must be final here and the loop must send
    // exactly n of them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"shown\":%llu,\"snapshots\":[",
                          id, (unsigned long long)total, (unsigned long long)f.evcb_entry_count,
                          (unsigned long long)f.evcb_exit_count, (unsigned long long)n);
    // The slots are read without a sequence check. That holds because n is at most the ring size
    // and total, so each sequence asked for is among the latest recorded.
    for (u64 seq = total - n; seq < total; seq++) emit_evcb_snapshot_json(seq == total - n ? "" : ",", f.evcb.at(seq));
    debug_server_send_line("]}");
}

// Reads counters and fixed capacities alone, so it answers without the "started" test that the
// dump needs.
void cmd_evcb_walk_stats(int id, const char *) {
    const FlowRings &f = flow_rings();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}",
                          id, (unsigned long long)f.evcb.seq, (unsigned long long)f.evcb_entry_count,
                          (unsigned long long)f.evcb_exit_count, (unsigned long long)f.evcb_unwound_count,
                          f.evcb_pending_active, EVCB_RING_SIZE, EVCB_SNAPSHOT_MAX_ENTRIES);
}
