// Frame history, snapshot and record-buffer commands: the recorded frames
// (one, a range, a time series, the first failed one, bytes of a snapshot
// area), the four snapshot slots, the fingerprint ring, and the record buffer
// of one frame's I/O register and watched RAM reads (arming and two dumps).
//
// The histories are those of diag/frame_history.h, the record buffer that of
// diag/debug_server.h. A reply is built in one piece, sized to what it holds;
// the fixed listing bounds of the trace commands apply (diag/debug_trace.h).
// Emulation thread, inside a poll.
#include <algorithm>

#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/frame_history.h"

static constexpr i64 k_range_max = 200;  // frames per "frame_range" / "frame_timeseries"

// The frame argument (0 or more), -1 when absent or negative.
static int frame_arg(const char *line) { return json_get_int(line, "frame", -1); }

// Starts a reply text bounded as a buffer of the given size would be; the
// failure line with message when it cannot be had.
static int text_begin(int id, TraceText *t, u64 buffer, const char *message) {
    if (trace_text_begin(t, buffer, buffer)) return 1;
    debug_reply_error(id, message);
    return 0;
}

// ---- the frame history --------------------------------------------------------------------

void cmd_history(int id, const char *) {
    const u64 count = frame_history_count();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count, (unsigned long long)frame_history_oldest(),
                          (unsigned long long)(count ? count - 1 : 0));
}

static bool in_window(u64 frame) { return frame >= frame_history_oldest() && frame < frame_history_count(); }

void cmd_get_frame(int id, const char *line) {
    const int frame = frame_arg(line);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (!in_window((u64)frame)) return debug_reply_error(id, "frame not in buffer");
    const FrameRecord *r = frame_history_get((u64)frame);
    if (!r) return debug_reply_error(id, "frame record mismatch");
    TraceText t;
    if (!text_begin(id, &t, 8192, "alloc failed")) return;
    trace_text_raw(&t,
                   "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                   "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                   "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                   "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                   "\"last_func\":\"%s\",\"gpr\":[",
                   id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x,
                   r->disp_y, r->disp_w, r->disp_h, r->disp_off, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
                   (unsigned long long)r->total_dispatches, r->last_func);
    for (int i = 0; i < 32; i++) trace_text_record(&t, "\"0x%08X\"", r->gpr[i]);
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// "frame_range" and "frame_timeseries": one element per frame from start to
// end inclusive, available ones (retained and in their slot) written by
// avail, the others by gone.
template <class Avail, class Gone>
static void frame_list(int id, const char *line, u64 buffer, const char *key, Avail avail, Gone gone) {
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end");
    if ((i64)end - start >= k_range_max) return debug_reply_error(id, "max 200 frames per request");
    TraceText t;
    if (!text_begin(id, &t, buffer, "alloc failed")) return;
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    for (i64 f = start; f <= end; f++) {
        const FrameRecord *r = frame_history_get((u64)f);
        if (r) avail(&t, *r);
        else gone(&t, (int)f);
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

void cmd_frame_range(int id, const char *line) {
    frame_list(
        id, line, 51456, "frames",
        [](TraceText *t, const FrameRecord &r) {
            trace_text_record(t, "{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                              r.frame, r.verify, r.sr, r.i_stat, r.pad);
        },
        [](TraceText *t, int f) { trace_text_record(t, "{\"frame\":%d,\"available\":false}", f); });
}

void cmd_frame_timeseries(int id, const char *line) {
    frame_list(
        id, line, 64256, "ts",
        [](TraceText *t, const FrameRecord &r) {
            trace_text_record(t,
                              "{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                              "\"pad\":\"0x%04X\",\"dc\":%u}",
                              r.frame, r.verify, r.sr, r.i_stat, r.i_mask, r.pad, r.dispatch_count);
        },
        [](TraceText *t, int) { trace_text_record(t, "null"); });
}

void cmd_first_failure(int id, const char *) {
    for (u64 f = frame_history_oldest(); f < frame_history_count(); f++) {
        const FrameRecord *r = frame_history_get(f);
        if (r && r->verify == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                         r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// The bytes [addr, addr + len) from the first of the frame's snapshot areas
// that holds all of them. The bounds are compared in 64 bits: an address near
// the top of the address space must not wrap past an area's end.
void cmd_read_frame_ram(int id, const char *line) {
    const int frame = frame_arg(line);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (!frame_history_started()) return debug_reply_error(id, "ring buffer not allocated");
    u32 addr = 0;
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    const int len = std::clamp(json_get_int(line, "len", 1), 1, (int)FRAME_SNAPSHOT_BYTES);
    const FrameRecord *r = frame_history_get((u64)frame);
    if (!r) return debug_reply_error(id, "frame not in buffer");
    for (u32 s = 0; s < FRAME_SNAPSHOT_SLOTS; s++) {
        const u64 a = r->snap_addr[s];
        if (!a || a > addr || (u64)addr + (u64)len > a + FRAME_SNAPSHOT_BYTES) continue;
        static const char k_hex[] = "0123456789abcdef";
        char hex[2 * FRAME_SNAPSHOT_BYTES + 1];
        const u8 *bytes = &r->snap[s][addr - a];
        for (int i = 0; i < len; i++) {
            hex[2 * i] = k_hex[bytes[i] >> 4];
            hex[2 * i + 1] = k_hex[bytes[i] & 15];
        }
        hex[2 * len] = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                                     id, frame, addr, len, hex);
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

// ---- snapshot slots -----------------------------------------------------------------------

void cmd_set_snapshot(int id, const char *line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= (int)FRAME_SNAPSHOT_SLOTS) return debug_reply_error(id, "invalid slot (0-3)");
    u32 addr = 0;
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    frame_snapshot_set((u32)slot, addr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int id, const char *) {
    u32 a[FRAME_SNAPSHOT_SLOTS];
    for (u32 s = 0; s < FRAME_SNAPSHOT_SLOTS; s++) a[s] = frame_snapshot_addr(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
                          id, a[0], a[0] != 0, a[1], a[1] != 0, a[2], a[2] != 0, a[3], a[3] != 0);
}

// ---- fingerprint ring ---------------------------------------------------------------------

void cmd_frame_fingerprint(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 1024), 1, (int)FINGERPRINT_RING_SIZE);
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const auto &ring = fingerprint_ring();
    const u64 total = ring.seq, avail = ring.retained();
    TraceText t;
    if (!text_begin(id, &t, (u64)count * 224 + 512, "oom")) return;
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                   (unsigned long long)total, (unsigned)avail);
    for (u64 n = total - avail; n < total && t.listed < count; n++) {
        const FingerprintEntry &e = ring.at(n);
        const bool pass = lo >= 0   ? e.frame >= (u64)lo && (hi < 0 || e.frame <= (u64)hi)
                          : hi >= 0 ? e.frame <= (u64)hi
                                    : true;
        if (!pass) continue;
        if (!trace_text_record(&t,
                               "{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,"
                               "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                               (u32)e.frame, (unsigned long long)e.wr_hash, (unsigned long long)e.pc_hash,
                               (unsigned long long)e.write_count, (unsigned long long)e.mmio_hash,
                               (unsigned long long)e.mmio_count, (unsigned long long)e.sp_hash,
                               (unsigned long long)e.sp_count, (unsigned long long)e.cycle))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// ---- record buffer ------------------------------------------------------------------------

void cmd_record_frame(int id, const char *line) {
    debug_record_arm(frame_arg(line));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)g_debug_record_frame, (unsigned long long)s_frame_count);
}

// The offset (0 or more) and count (1,500; 1 to 4,000) of the dumps.
static void dump_window(const char *line, int *offset, int *count) {
    *offset = std::max(json_get_int(line, "offset", 0), 0);
    *count = std::clamp(json_get_int(line, "count", 1500), 1, 4000);
}

// Record indexes from offset: every record, or with kind 0 or more only that
// kind, until count are listed.
void cmd_record_frame_dump(int id, const char *line) {
    int offset = 0, count = 0;
    dump_window(line, &offset, &count);
    const int kind = json_get_int(line, "kind", -1);
    const u32 total = debug_record_count();
    TraceText t;
    if (!text_begin(id, &t, (u64)count * 160 + 512, "oom")) return;
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                   id, (long long)g_debug_record_frame, total, debug_record_overflow(), offset);
    for (u32 i = (u32)offset; i < total && t.listed < count; i++) {
        const DebugRecord *r = debug_record_get(i);
        if (!r || (kind >= 0 && r->kind != kind)) continue;
        if (!trace_text_record(&t,
                               "{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                               "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                               i, debug_record_kind_name(r->kind), r->addr, r->value, r->pc, r->ra,
                               (unsigned long long)r->cycle))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}

// The I/O register reads only: the first offset of them skipped, the next
// count listed with their record index.
void cmd_record_reads_dump(int id, const char *line) {
    int offset = 0, count = 0;
    dump_window(line, &offset, &count);
    const u32 total = debug_record_count();
    TraceText t;
    if (!text_begin(id, &t, (u64)count * 112 + 512, "oom")) return;
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                   (long long)g_debug_record_frame, total, offset);
    int skipped = 0;
    for (u32 i = 0; i < total && t.listed < count; i++) {
        const DebugRecord *r = debug_record_get(i);
        if (!r || r->kind != DEBUG_REC_MMIOR || skipped++ < offset) continue;
        if (!trace_text_record(&t, "{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", i, r->addr,
                               r->value, r->pc))
            break;
    }
    trace_text_raw(&t, "]}");
    trace_text_send(&t);
}
