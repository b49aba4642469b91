// GTE, MDEC and movie commands: the GTE registers of the guest context and its
// diagnostic rings (the GTE keeps none, so they answer empty), the MDEC
// decoder's state and event ring, and the host's movie-skip settings with the
// counters that show whether a movie plays. Emulation thread, inside a poll.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "devices/sio.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "frontend/frontend_diag.h"
#include "gpu/mdec.h"

// ---- GTE ------------------------------------------------------------------------------

void cmd_gte_state(int id, const char *) {
    // Without a CPU state there is nothing to print, since both register lists below are read
    // straight through this pointer.
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    char buf[2048];
    // A register takes 13 characters with its comma, so the two lists of 32 come to about 830 and
    // the whole reply stays under 1000 of the 2048 bytes. That bound keeps n below sizeof buf:
    // snprintf returns the length it wanted, and with longer text the unsigned subtraction in the
    // later calls would wrap to a huge size.
    int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"gte_exec\":%lld,\"gte_ctrl\":[", id,
                          (long long)gte_get_exec_count());
    for (int i = 0; i < 32; i++) n += std::snprintf(buf + n, sizeof buf - (size_t)n, "%s\"0x%08X\"", i ? "," : "", cpu->cop2_ctrl[i]);
    n += std::snprintf(buf + n, sizeof buf - (size_t)n, "],\"gte_data\":[");
    for (int i = 0; i < 32; i++) n += std::snprintf(buf + n, sizeof buf - (size_t)n, "%s\"0x%08X\"", i ? "," : "", cpu->cop2_data[i]);
    std::snprintf(buf + n, sizeof buf - (size_t)n, "]}");
    debug_server_send_line(buf);
}

// A buffer of size bytes for a ring's JSON text; null after "oom".
static std::unique_ptr<char[]> ring_text(int id, size_t size) {
    // The nothrow form turns a failed allocation into null instead of an exception. The bytes
    // start uninitialised, so the dump that fills them has to leave a terminated string, because
    // the callers print it with %s.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) debug_reply_error(id, "oom");
    return buf;
}

// The dump fills the heap buffer with the entries and returns how many it wrote; the reply then
// wraps that text in its header. A count of 0 or below is raised to 1 and one above 512 is lowered
// to it, without an error.
void cmd_gte_ring_dump(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, 512);
    const int newest = json_get_int(line, "newest", 1);
    (void)json_get_int(line, "frame", -1);  // accepted; the ring is not filtered by frame
    // The clamp has to come before this product, since a negative count cast to size_t would ask
    // for a huge buffer. At 720 bytes a record, the default 64 gives 46080 bytes and the limit 512
    // gives 368640.
    const size_t size = (size_t)count * 720;
    std::unique_ptr<char[]> buf = ring_text(id, size);
    if (!buf) return;
    const int emitted = gte_rtp_ring_dump_json(buf.get(), size, count, newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_rtp_ring_total(), emitted, buf.get());
}

// Works like cmd_gte_ring_dump on the other ring, with 420 bytes a record and an offset as well. A
// negative offset becomes 0, and the reply repeats the offset actually used, so a client paging
// through the ring can see the correction.
void cmd_gte_intpl_dump(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, 512);
    const int newest = json_get_int(line, "newest", 1);
    (void)json_get_int(line, "frame", -1);
    const int offset = std::max(0, json_get_int(line, "offset", 0));
    const size_t size = (size_t)count * 420;
    std::unique_ptr<char[]> buf = ring_text(id, size);
    if (!buf) return;
    const int emitted = gte_intpl_ring_dump_json(buf.get(), size, count, newest, offset);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_intpl_ring_total(), emitted, offset, buf.get());
}

// Here the limit counts frames, not records: the default 120 at 96 bytes each gives 11520 bytes,
// the limit 512 gives 49152. The list itself is sent under "frames", and the reply has no total.
void cmd_gte_frame_stats(int id, const char *line) {
    const int frames = std::clamp(json_get_int(line, "frames", 120), 1, 512);
    const size_t size = (size_t)frames * 96;
    std::unique_ptr<char[]> buf = ring_text(id, size);
    if (!buf) return;
    const int emitted = gte_fstat_dump_json(buf.get(), size, frames);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, buf.get());
}

// The limit is 256 records, half that of the ring dumps, so the buffer is at most 184320 bytes.
// There is no "newest" or "offset" argument to choose another part of the records.
void cmd_gte_latch_dump(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, 256);
    const size_t size = (size_t)count * 720;
    std::unique_ptr<char[]> buf = ring_text(id, size);
    if (!buf) return;
    const int emitted = gte_latch_dump_json(buf.get(), size, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_latch_total(), emitted, buf.get());
}

// ---- MDEC -----------------------------------------------------------------------------

void cmd_mdec_state(int id, const char *) {
    // Zeroed first, so a field the call might leave alone prints as 0 and not as stack contents.
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, (unsigned long long)mdec_debug_get_event_total());
}

// Kinds count from 1, so kind 1 is "reset" at index 0 and kind 11 is "read_underflow" at index 10.
// The order of the names is the mapping: a name put in the middle would relabel the kinds after
// it.
static const char *mdec_kind_name(u32 kind) {
    static const char *const k_names[] = {"reset",         "ctrl_write",  "cmd_begin",      "cmd_done",
                                          "decode_done",   "dma_in_start", "dma_in_end",    "dma_out_start",
                                          "dma_out_end",   "output_drained", "read_underflow"};
    // The lower test also guards the index: for kind 0 the unsigned kind - 1 would wrap. Kind 0
    // and kinds from 12 up answer "unknown".
    return kind >= 1 && kind <= std::size(k_names) ? k_names[kind - 1] : "unknown";
}

// Events are picked by sequence number, from seq_lo up to seq_hi, and copied out before any text
// is made. The range in the reply is the one asked for, with only its upper end trimmed to total,
// so "oldest" is needed to see when the start had to move up.
void cmd_mdec_trace(int id, const char *line) {
    const u64 total = mdec_debug_get_event_total();
    const u64 oldest = trace_oldest(total, MDEC_TRACE_SIZE);
    // The default window is the latest 256 events: total 1000 gives 744 to 1000. The test keeps a
    // total below 256 from wrapping the unsigned subtraction, so total 100 gives 0 to 100.
    u64 lo = total > 256 ? total - 256 : 0, hi = total;
    trace_arg_u64(line, "seq_lo", &lo);
    trace_arg_u64(line, "seq_hi", &hi);
    hi = std::min(hi, total);
    const u32 count = (u32)std::clamp(json_get_int(line, "count", 256), 1, (int)MDEC_TRACE_SIZE);
    std::unique_ptr<MdecTraceEvent[]> ev(new (std::nothrow) MdecTraceEvent[count]);
    if (!ev) return debug_reply_error(id, "oom");
    // An empty or reversed request (seq_lo 500 with seq_hi 500) skips the copy and is answered
    // with an empty list, not an error.
    const u32 n = lo < hi ? mdec_debug_copy_events(std::max(lo, oldest), hi, ev.get(), count) : 0;
    TraceText t;
    // Both sizes follow the number of events copied, at 384 bytes each: 256 events give 98176 and
    // 98560. With n at 0 the first formula would wrap below zero as a u64, hence the separate 0.
    if (!trace_text_begin(&t, n ? (u64)n * 384 - 128 : 0, (u64)n * 384 + 256))
        return debug_reply_error(id, "oom");
    trace_text_raw(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                   id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                   (unsigned long long)hi);
    for (u32 i = 0; i < n; i++) {
        const MdecTraceEvent &e = ev[i];
        // A refused record ends the loop but not the reply: the closing text still follows, so the
        // client gets the entries listed so far.
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":%u,\"command\":\"0x%08X\","
                               "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                               "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                               (unsigned long long)e.seq, e.frame, mdec_kind_name(e.kind), e.value, e.command,
                               e.input_count, e.expected_halfwords, e.output_size, e.output_pos,
                               e.decode_macroblocks, e.decode_blocks, e.decode_stop_reason, e.dma_read_underflows))
            break;
    }
    // Uses the count kept by the text, not n, because the loop may have stopped early.
    trace_text_raw(&t, "],\"emitted\":%d}", t.listed);
    trace_text_send(&t);
}

void cmd_mdec_trace_clear(int id, const char *) {
    mdec_debug_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- movies ---------------------------------------------------------------------------

void cmd_fmv_state(int id, const char *) {
    // Preset so that the reply prints defined values for whatever the call does not fill in; a
    // path still null afterwards is shown as "(null)".
    int auto_skip = 0;
    u32 table = 0, movie_id = 0, no_xa_hold = 0;
    const char *path = nullptr;
    debug_get_fmv_config(&auto_skip, &table, &movie_id, &no_xa_hold, &path);
    char escaped[JSON_ESCAPE_CAP];
    // A path may hold backslashes or quotes, which would break the JSON string if copied as they
    // are.
    json_escape_string(path ? path : "(null)", escaped);
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%u,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%d,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, auto_skip, no_xa_hold, table, movie_id, mdec_get_decode_count(), s.decode_macroblocks,
        s.dma_out_words, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)g_cdrom_deliver_count, sio_get_pad_buttons());
}
