// CD-ROM, DMA and disc-load commands: the CD-ROM controller's state, its
// register trace, command and sector histories, last sector, timing
// statistics, load bursts, instant budget and warm routes; the DMA
// controller's channels, trace, CD-ROM transfer history and CD read log; and
// the host's turbo-load and audio-sink switches with its load-transition ring.
//
// The rings belong to devices/cdrom, core/dma and frontend/frontend_diag and
// are always on; these commands read and clear them. A record is listed only
// while its slot still holds the sequence sought. Ring dumps are one line
// bounded as a fixed buffer of count x a per-record size would bound them;
// cdrom_bursts, cd_read_log and load_transitions stream one line per entry.
// Emulation thread, inside a poll.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "core/dma.h"
#include "devices/cdrom.h"
#include "diag/debug_cmd.h"
#include "diag/debug_trace.h"
#include "diag/reply_stream.h"
#include "exec/fntrace.h"
#include "frontend/frame.h"
#include "frontend/frontend_diag.h"
#include "frontend/host.h"
#include "frontend/sdl_audio.h"

// Each handler here takes a request id and the request's JSON text, pulls its arguments out with
// defaults and clamps, and sends the answer back itself. For the ring dumps, ring_dump_begin opens
// the reply, a loop over sequence numbers adds the records that pass the filters, and
// ring_dump_end closes the array and sends it. Sequence n lives in slot n & (size - 1), so the
// sizes below have to be powers of two and equal to the capacities the devices really use.
// Handlers that also set something apply the change first, so that the reply shows the state after
// it.
static constexpr u64 k_cd_trace_size = 65536, k_cd_command_size = 8192, k_cd_sector_size = 8192;
// Both the upper clamp on "len" and the size of the buffer in cmd_cdrom_sector_dump; the two have
// to stay equal, or a copy could run past the buffer.
static constexpr int k_sector_dump_max = 2340;
// The first is the size the whole DMA state reply must stay below, the second the length past
// which no further channel is begun.
static constexpr int k_dma_state_cap = 2048, k_dma_state_stop = 1855;

// Sequence number of the oldest record a ring can still hold. With 70000 records written to 65536
// slots it is 4464; with 100 written it is 0, because nothing has been overwritten yet. The
// comparison also keeps the unsigned subtraction from wrapping.
static u64 ring_oldest(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }

// Both ends are inclusive, and a negative bound leaves its end open, so the defaults of -1 and -1
// accept any frame. The sign is tested before the cast, since -1 as u32 would otherwise become the
// largest frame number.
static bool frame_in(u32 frame, int lo, int hi) {
    return (lo < 0 || frame >= (u32)lo) && (hi < 0 || frame <= (u32)hi);
}

// Appends to what the string already holds, two digits per byte with the high half first: 0x3F
// becomes "3f". Callers that reuse a string have to clear it themselves.
static void append_hex(std::string *out, const u8 *p, size_t n, bool upper) {
    static const char k_lo[] = "0123456789abcdef", k_up[] = "0123456789ABCDEF";
    const char *d = upper ? k_up : k_lo;
    for (size_t i = 0; i < n; i++) {
        out->push_back(d[p[i] >> 4]);
        out->push_back(d[p[i] & 15]);
    }
}

// The bare acknowledgement shared by the clear commands, which have no data to return.
static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// A ring dump's reply as a fixed buffer of count x per_record + 256 bytes
// would hold it, entries stopping once count x per_record - held_back is
// reached; opened with total and oldest. 0 (after replying "oom") when the
// buffer cannot be had.
static int ring_dump_begin(TraceText *t, int id, int count, u64 per_record, u64 held_back, u64 total, u64 oldest) {
    // For 256 records at 360 bytes with 144 held back, entries stop at 92016 and the buffer is
    // 92416 bytes. Callers clamp count to at least 1 and pass a held_back smaller than per_record,
    // so the unsigned subtraction cannot wrap.
    if (!trace_text_begin(t, (u64)count * per_record - held_back, (u64)count * per_record + 256)) {
        debug_reply_error(id, "oom");
        return 0;
    }
    // Leaves the entries array open, so a caller that got 1 has to finish with ring_dump_end. A
    // caller that got 0 must simply return, because its request has already been answered.
    trace_text_raw(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)oldest);
    return 1;
}

static void ring_dump_end(TraceText *t) {
    // The number of entries is known only after the scan, which is why it follows the array. It
    // can be lower than the requested count when filters reject records, slots have been reused or
    // the text limit is reached.
    trace_text_raw(t, "],\"emitted\":%d}", t->listed);
    trace_text_send(t);
}

// ---- CD-ROM state -------------------------------------------------------------------------

void cmd_cdrom_state(int id, const char *) {
    // Zeroed first, so a field the snapshot call does not fill prints as zero instead of stack
    // contents.
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    // Several reply keys differ from the snapshot's field names: "int1_pended" prints int1_held,
    // and the "pending" object is built from pending_command and the second_response fields.
    // Arguments are matched to the format by position alone, so a key added to the text needs its
    // argument at the same place in the list.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%s,\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
        "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
        "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
        "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],"
        "\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":0,\"read_hold_events\":0,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"filter_file\":%u,"
        "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.trace_seq, s.image_open ? "true" : "false", s.index, s.status, s.request,
        s.irq_enable, s.irq_flag, s.mode, s.param_count, s.response_read_pos, s.response_count, s.data_available,
        s.data_read_pos, s.data_size, s.reading, s.read_minute, s.read_second, s.read_sector, s.read_command,
        s.read_delay, (unsigned long long)s.int1_held, (unsigned long long)s.int1_lost, s.int1_held_now,
        s.filter_file, s.filter_channel, s.muted, s.seek_minute, s.seek_second, s.seek_sector, s.pending_command,
        s.second_response_armed, s.second_response_delay, s.second_response_stage, s.last_lba,
        s.last_sector_bytes, s.last_sector_frame, s.last_sector_mode, s.last_sector_raw, s.i_stat);
}

// ---- CD-ROM trace -------------------------------------------------------------------------

static const char *cd_trace_kind(u8 k) {
    // Case is significant: 'S' is a sector and 's' a skipped one, and 'A' and 'a' or 'F' and 'f'
    // differ in the same way. A letter missing from the table still gets a name, so the reply
    // keeps its shape.
    switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// Lists in ascending sequence order from a window of the last count records. The frame filter is
// applied inside that window, so a narrow frame range can give few entries or none even when older
// matching records are still in the ring.
void cmd_cdrom_trace_dump(int id, const char *line) {
    // A zero or negative count becomes 1, and one above the ring size becomes the ring size, which
    // bounds the buffer requested below.
    const int count = std::clamp(json_get_int(line, "count", 256), 1, (int)k_cd_trace_size);
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const CdromTraceRecord *ring = nullptr;
    // The declarators are evaluated left to right, so total is already set when oldest is computed
    // from it. The same call also fills in the ring pointer.
    const u64 total = cdrom_debug_get_trace(&ring), oldest = ring_oldest(total, k_cd_trace_size);
    TraceText t;
    if (!ring_dump_begin(&t, id, count, 360, 144, total, oldest)) return;
    // With 70000 records and a count of 256 the scan starts at 69744. The test of total against
    // count prevents an unsigned wrap when fewer records exist, and max keeps a full-size request
    // from starting before the oldest retained record.
    const u64 from = std::max(oldest, total > (u64)count ? total - (u64)count : 0);
    // A null ring skips the loop, which still gives a valid reply with an empty array.
    for (u64 n = from; ring && n < total; n++) {
        // The mask stands for a modulo by the ring size: sequence 70000 maps to slot 4464.
        const CdromTraceRecord &r = ring[n & (k_cd_trace_size - 1)];
        if (r.seq != n || !frame_in(r.frame, lo, hi)) continue;
        // A zero result means the record could not be added, so the scan ends there. The closing
        // call below still runs, and a shortened dump remains complete JSON.
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%02X\",\"w\":%u,\"func\":\"0x%08X\","
                "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
                "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%u,"
                "\"sector_size\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%u,\"reading\":%u,"
                "\"read_cmd\":\"0x%02X\",\"read_delay\":%u}",
                (unsigned long long)r.seq, cd_trace_kind(r.kind), r.address, r.value, r.extra, r.function,
                r.last_store_pc, r.frame, r.i_stat, r.index, r.status, r.request, r.irq_enable, r.irq_flag, r.mode,
                r.param_count, r.response_read_pos, r.response_count, r.data_available, r.data_read_pos,
                r.data_size, r.pending_command, r.second_response_armed, r.second_response_delay, r.reading,
                r.read_command, r.read_delay))
            break;
    }
    ring_dump_end(&t);
}

// Clears the register trace alone; the command and sector histories have clear commands of their
// own.
void cmd_cdrom_trace_clear(int id, const char *) {
    cdrom_debug_clear_trace();
    reply_ok(id);
}

// ---- command and sector histories ---------------------------------------------------------

void cmd_cdrom_command_history(int id, const char *line) {
    // Here count limits the matches listed and not the records examined, unlike in
    // cmd_cdrom_trace_dump.
    const int count = std::clamp(json_get_int(line, "count", 128), 1, (int)k_cd_command_size);
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const CdromCommandRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring), oldest = ring_oldest(total, k_cd_command_size);
    TraceText t;
    if (!ring_dump_begin(&t, id, count, 640, 384, total, oldest)) return;
    // Walks from the newest record backwards, and t.listed grows only for records that were added.
    // With a frame range given, the search therefore goes on past non-matching records until count
    // matches are found or the oldest one has been examined.
    for (u64 n = total; ring && n > oldest && t.listed < count;) {
        // total is one past the last sequence, so n is decremented before it is used. From here on
        // n is the sequence expected in this slot, which the next line checks.
        const CdromCommandRecord &r = ring[--n & (k_cd_command_size - 1)];
        if (r.seq != n || !frame_in(r.frame, lo, hi)) continue;
        // The parameter list varies in length, so it is built as text first and inserted as one
        // string. A command without parameters leaves it empty and prints as [].
        std::string params;
        // The cap of 16 bounds the reads from params, while "param_count" in the reply still shows
        // the recorded number.
        for (int i = 0; i < std::min<int>(r.param_count, 16); i++)
            reply_appendf(&params, "%s\"0x%02X\"", i ? "," : "", r.params[i]);
        // Tells a command that was executed from one that was only queued when the record was
        // made.
        const char *kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[%s],"
                "\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                (unsigned long long)r.seq, r.frame, kind, r.command, r.param_count, params.c_str(), r.status,
                r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_minute, r.seek_second, r.seek_sector,
                r.read_minute, r.read_second, r.read_sector, r.read_command, r.reading, r.pending_command,
                r.second_response_armed, r.queued_command, r.queued, r.function, r.last_store_pc, r.i_stat))
            break;
    }
    ring_dump_end(&t);
}

void cmd_cdrom_command_history_clear(int id, const char *) {
    cdrom_debug_clear_command_history();
    reply_ok(id);
}

// The "lba" filter: hexadecimal text with or without 0x (a bare decimal number
// reaches here already turned into hex by the scanner). 1 and *out when given
// and readable.
static int sector_lba_filter(const char *line, i64 *out) {
    char text[32];
    // A missing or empty filter returns 0 and the caller then lists sectors of any address.
    if (json_get_str(line, "lba", text) < 0 || !text[0]) return 0;
    char *end = nullptr;
    // Base 16 accepts the prefix but does not need it: "1A" and "0x1A" both give 26.
    const long long v = std::strtoll(text, &end, 16);
    // No digit was consumed, so text such as "xyz" counts as no filter and does not produce an
    // error reply.
    if (end == text) return 0;
    *out = v;
    return 1;
}

void cmd_cdrom_sector_history(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, (int)k_cd_sector_size);
    i64 lba = 0;
    // The flag is kept apart from the value because 0 is a sector address one can filter for.
    const int by_lba = sector_lba_filter(line, &lba);
    const CdromSectorRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring), oldest = ring_oldest(total, k_cd_sector_size);
    TraceText t;
    if (!ring_dump_begin(&t, id, count, 760, 504, total, oldest)) return;
    // Declared outside the loop so that its storage is reused between records; the clear inside
    // keeps one sector's digits out of the next.
    std::string hex;
    // Newest first, like the command history, and count again limits matches. Asking for one
    // address with a count of 1 therefore finds its most recent retained read.
    for (u64 n = total; ring && n > oldest && t.listed < count;) {
        const CdromSectorRecord &r = ring[--n & (k_cd_sector_size - 1)];
        if (r.seq != n || (by_lba && r.lba != lba)) continue;
        hex.clear();
        // The length is limited to the size of the preview array, whatever preview_bytes says.
        // "bytes_len" reports the recorded figure, so it is not necessarily half the length of the
        // hex text.
        append_hex(&hex, r.preview, std::min<size_t>(r.preview_bytes, sizeof r.preview), false);
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                "\"bytes_len\":%u,\"hex\":\"%s\"}",
                (unsigned long long)r.seq, r.lba, r.fifo_bytes, r.frame, r.mode, r.raw_ok, r.sector_mode, r.xa_file,
                r.xa_channel, r.xa_submode, r.xa_coding, r.delivered, r.to_audio, r.skipped, r.preview_bytes,
                hex.c_str()))
            break;
    }
    ring_dump_end(&t);
}

void cmd_cdrom_sector_history_clear(int id, const char *) {
    cdrom_debug_clear_sector_history();
    reply_ok(id);
}

void cmd_cdrom_sector_dump(int id, const char *line) {
    // A negative offset becomes 0 here, because the cast to u32 further down would turn it into a
    // huge one.
    const int offset = std::max(0, json_get_int(line, "offset", 0));
    const int len = std::clamp(json_get_int(line, "len", 128), 1, k_sector_dump_max);
    // Allocated at the full limit whatever length was asked for, and with nothrow so that a
    // failure can be answered with an error reply and not an exception.
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[k_sector_dump_max]);
    if (!bytes) return debug_reply_error(id, "oom");
    CdromLastSectorInfo info{};
    // Returns how many bytes were really copied. The buffer was not initialised, so only the first
    // got bytes may be printed, and the reply's "len" gives that number and not the requested one.
    const u32 got = cdrom_debug_copy_last_sector((u32)offset, (u32)len, bytes.get(), &info);
    std::string hex;
    append_hex(&hex, bytes.get(), got, false);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%u,\"size\":%u},"
                          "\"last\":{\"lba\":%d,\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                          "\"offset\":%d,\"len\":%u,\"hex\":\"%s\"}",
                          id, info.data_available, info.data_read_pos, info.data_size, info.last_lba,
                          info.last_sector_bytes, info.last_sector_frame, info.last_sector_mode,
                          info.last_sector_raw, offset, got, hex.c_str());
}

// ---- timing, bursts, speed and routes -----------------------------------------------------

void cmd_cdrom_timing(int id, const char *line) {
    // The reset comes before the statistics are read, so a request with reset 1 gets the figures
    // from after the reset. Any other value only reads.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char stats[4096];
    const int n = cdrom_timing_stats_json(stats, sizeof stats);
    // The return value is read as snprintf's would be: negative for failure, the buffer size or
    // more for text that did not fit. In either case the text is dropped, since a cut-off piece
    // would break the JSON around it.
    if (n < 0 || n >= (int)sizeof stats) stats[0] = '\0';
    // The statistics are a bare run of members without outer braces, and the comma goes in only
    // when there are some.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void cmd_cdrom_bursts(int id, const char *line) {
    // The upper clamp has to match the array below, because count is the capacity given to
    // cdrom_get_bursts.
    const int count = std::clamp(json_get_int(line, "count", 32), 1, 128);
    CdromBurst bursts[128];
    const int n = cdrom_get_bursts(bursts, count);
    // Built before the stream is opened because its length is part of what reply_stream_begin is
    // told, but not sent until the entries are collected.
    const std::string open = reply_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[",
                                       id, cdrom_get_burst_total(), cdrom_get_instant_rate());
    ReplyStream s;
    reply_stream_begin(&s, open.size() + 8, REPLY_SEP_INLINE);
    for (int i = 0; i < n; i++) {
        const CdromBurst &b = bursts[i];
        // The frame count includes both ends: a burst from frame 100 to frame 103 lasted 4 frames.
        // The "ms" value is the plain difference between the last and first tick.
        if (!reply_stream_take(&s, reply_fmt("{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,"
                                             "\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
                                             b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                                             (unsigned long long)(b.last_tick - b.first_tick), b.sectors, b.rate,
                                             b.divisor)))
            break;
    }
    // Header, entries and closing brackets leave as separate pieces that form one JSON object, so
    // their order is fixed and nothing else may be sent between them.
    debug_server_send_line(open.c_str());
    reply_stream_send(&s, false);
    debug_server_send_line("]}");
}

void cmd_cdrom_instant_rate(int id, const char *line) {
    const int n = json_get_int(line, "n", 0);
    // Zero or less, including an absent "n", only asks for the rate. The reply reads the rate back
    // and does not echo n, so it shows what is actually in force.
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void cmd_cd_read_log(int id, const char *line) {
    const int tail = json_get_int(line, "tail", 256);
    const u32 total = cd_dma_log_get_total();
    // No more entries than the log can hold and no more than were ever written. A negative "tail"
    // leaves this as the only limit, while a tail of 0 lists nothing.
    u64 n = std::min<u64>(total, CD_DMA_LOG_SIZE);
    if (tail >= 0) n = std::min<u64>(n, (u64)tail);
    ReplyStream s;
    reply_stream_begin(&s, 96, REPLY_SEP_INLINE);
    for (u64 i = 0; i < n; i++) {
        u32 lba = 0, dest = 0, size = 0;
        // Newest first: with a total of 10 and a tail of 3 the entries asked for are 9, 8 and 7.
        // Since n never exceeds total, the subtraction stays at zero or above.
        cd_dma_log_get_entry(total - 1 - (u32)i, &lba, &dest, &size);
        // An address of all ones marks an entry that is not listed. It still uses up one of the n
        // places, so the reply may hold fewer than "tail" entries.
        if (lba == 0xFFFFFFFFu) continue;
        if (!reply_stream_take(&s, reply_fmt("{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", (i32)lba, dest, size)))
            break;
    }
    // Sent after the loop because "count" is the number of entries the stream accepted, which is
    // not known earlier.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%zu,\"entries\":[", id, total,
                          reply_stream_count(&s));
    reply_stream_send(&s);
    debug_server_send_line("]}");
}

void cmd_cd_overwrite(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,"
                          "\"frame\":0},\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}",
                          id);
}

void cmd_warm_cd_route(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    // Only 0 and 1 switch anything; an absent value arrives as -1 and merely asks. The statistics
    // are fetched afterwards and so belong to the new setting.
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    char stats[1024];
    const int n = cdrom_warm_route_stats_json(stats, sizeof stats);
    // Text that failed or did not fit is dropped whole, as in cmd_cdrom_timing, to keep the reply
    // valid JSON.
    if (n < 0 || n >= (int)sizeof stats) stats[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

// ---- host switches and load transitions ---------------------------------------------------

void cmd_turbo_loads(int id, const char *line) {
    const int n = json_get_int(line, "n", -1);
    // Values other than 0 and 1 leave the switch alone, so the command without "n" is a plain
    // query.
    if (n == 0 || n == 1) g_turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}",
                          id, g_turbo_loads_enabled, cdrom_load_in_progress() ? 1 : 0,
                          fntrace_is_game_started() ? 1 : 0, (unsigned long long)g_turbo_loads_frames);
}

// Works like cmd_turbo_loads, but reports two flags: "enabled" is the switch this command sets,
// while "active" is only read here and need not follow it at once.
void cmd_turbo_audio_sink(int id, const char *line) {
    const int n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1) g_turbo_audio_sink_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                          (unsigned long long)g_turbo_audio_sink_frames);
}

void cmd_load_transitions(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 128), 1, 512);
    const u64 total = load_transition_total();
    const std::string open = reply_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id,
                                       (unsigned long long)total);
    ReplyStream s;
    reply_stream_begin(&s, open.size() + 8, REPLY_SEP_INLINE);
    // Newest first. total - seq is the number of records already visited: with a total of 5 and a
    // count of 2 the loop reads 4, then 3, then stops. Testing seq > 0 keeps the decrement below
    // from wrapping.
    for (u64 seq = total; seq > 0 && total - seq < (u64)count;) {
        LoadTransitionRecord r{};
        // seq is lowered before the lookup because total is one past the newest record. A failed
        // lookup ends the list, and the entries gathered so far are still sent.
        if (!load_transition_get(--seq, &r)) break;
        if (!reply_stream_take(&s, reply_fmt("{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,"
                                             "\"turbo\":%u,\"load_run\":%u}",
                                             (unsigned long long)seq, r.frame, r.host_ms, r.read, r.load, r.turbo,
                                             r.load_run)))
            break;
    }
    debug_server_send_line(open.c_str());
    reply_stream_send(&s);
    debug_server_send_line("]}");
}

// ---- DMA ----------------------------------------------------------------------------------

void cmd_dma_state(int id, const char *) {
    DmaDebugState st{};
    dma_debug_get_state(&st);
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id,
                                st.dpcr, st.dicr);
    // The length test is made before a channel is formatted and the exact fit is checked again
    // once its text is known, so a channel is listed whole or not at all.
    for (int c = 0; c < DMA_CHANNELS && out.size() < (size_t)k_dma_state_stop; c++) {
        const DmaDebugChannel &ch = st.ch[c];
        const std::string item = reply_fmt("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                                           "\"active\":%u,\"remaining_words\":%u,\"cycles_accum\":%u}",
                                           c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active,
                                           ch.remaining_words, ch.cycles_accum);
        // The 2 accounts for the closing brackets appended after the loop; the finished reply is
        // therefore at most 2047 characters.
        if (out.size() + item.size() + 2 >= (size_t)k_dma_state_cap) break;
        out += item;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

static const char *dma_trace_kind(u32 k) {
    return k == 'S' ? "start" : k == 'W' ? "write" : k == 'C' ? "complete" : "unknown";
}

// The last count records in ascending order, without a frame filter. Gaps appear only where a slot
// no longer holds the sequence sought.
void cmd_dma_trace_dump(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 256), 1, (int)DMA_TRACE_SIZE);
    const DmaTraceRecord *ring = nullptr;
    const u64 total = dma_debug_get_trace(&ring), oldest = ring_oldest(total, DMA_TRACE_SIZE);
    TraceText t;
    if (!ring_dump_begin(&t, id, count, 512, 256, total, oldest)) return;
    // The same window as in cmd_cdrom_trace_dump: the newest count records, but never from before
    // the oldest one retained.
    const u64 from = std::max(oldest, total > (u64)count ? total - (u64)count : 0);
    for (u64 n = from; ring && n < total; n++) {
        // The mask picks the right slot only while DMA_TRACE_SIZE is a power of two; the same
        // holds for DMA_CDROM_HISTORY_SIZE further down.
        const DmaTraceRecord &r = ring[n & (DMA_TRACE_SIZE - 1)];
        if (r.seq != n) continue;
        if (!trace_text_record(&t,
                               "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                               "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                               "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                               "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                               (unsigned long long)r.seq, r.frame, dma_trace_kind(r.kind), (i32)r.ch, r.words, r.madr,
                               r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.i_stat_before, r.i_stat_after,
                               r.func, r.pc))
            break;
    }
    ring_dump_end(&t);
}

void cmd_dma_trace_clear(int id, const char *) {
    dma_debug_clear_trace();
    reply_ok(id);
}

// Quoted words separated by commas, without the brackets: 1 and 2 give "0x00000001","0x00000002".
// With n at 0 the result is empty, and the caller's brackets then make an empty array.
static std::string word_list(const u32 *w, int n) {
    std::string out;
    for (int i = 0; i < n; i++) reply_appendf(&out, "%s\"0x%08X\"", i ? "," : "", w[i]);
    return out;
}

void cmd_dma_cdrom_history(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 256), 1, (int)DMA_CDROM_HISTORY_SIZE);
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const int newest = json_get_int(line, "newest", 0);
    const DmaCdromHistoryRecord *ring = nullptr;
    const u64 total = dma_debug_get_cdrom_history(&ring), oldest = ring_oldest(total, DMA_CDROM_HISTORY_SIZE);
    TraceText t;
    if (!ring_dump_begin(&t, id, count, 1152, 896, total, oldest)) return;
    // A nonzero "newest" starts at the last count records; otherwise the scan starts at the oldest
    // one retained. Both run forwards, so without it the reply holds the earliest matches, and
    // with it the frame filter sees only the final window.
    const u64 from = newest ? std::max(oldest, total > (u64)count ? total - (u64)count : 0) : oldest;
    for (u64 n = from; ring && n < total && t.listed < count; n++) {
        const DmaCdromHistoryRecord &r = ring[n & (DMA_CDROM_HISTORY_SIZE - 1)];
        // The range is tested against the frame in which the transfer started. One that began
        // before frame_lo is left out even if it ended inside the range.
        if (r.seq != n || !frame_in(r.frame_start, lo, hi)) continue;
        // At most 16 words are read from each end of the transfer, whatever counts the record
        // holds.
        const std::string first = word_list(r.first_words, std::min<int>(r.first_count, 16));
        const std::string last = word_list(r.last_words, std::min<int>(r.last_count, 16));
        if (!trace_text_record(
                &t,
                "{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
                "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\","
                "\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%u,"
                "\"sector_read_pos_start\":%u,\"sector_read_pos_end\":%u,\"mode\":\"0x%02X\","
                "\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                "\"first_words\":[%s],\"last_words\":[%s]}",
                (unsigned long long)r.seq, r.frame_start, r.frame_end, r.start_addr, r.final_addr, r.requested_words,
                r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start, r.i_stat_end, r.func,
                r.pc, r.lba, r.sector_size, r.sector_read_pos_start, r.sector_read_pos_end, r.mode,
                r.sector_available_start, r.sector_available_end, r.completed, first.c_str(), last.c_str()))
            break;
    }
    ring_dump_end(&t);
}
