// Serial port and pad commands: the port's registers (peeked, no side effects)
// and protocol counters, its acknowledge audit, pacing state, byte trace and
// interrupt ring (devices/sio, always on), and the pad's configuration-mode
// switch.
//
// The control-register trace is this server's own ring, which nothing in the
// runtime writes: its commands answer from an empty ring, and a clear or dump
// of the never-written ring allocates nothing. The store-pc and chain traces
// have no ring: their commands answer with empty lists.
//
// The ring commands and sio_arm_audit stream their reply a piece per line; a
// list that would not fit the reply keeps its newest entries and its closing
// line, and the count it reports is the number listed. Window bounds are
// computed in 64 bits. Emulation thread, inside a poll.
#include <algorithm>
#include <string>

#include "devices/sio.h"
#include "diag/debug_cmd.h"
#include "diag/lazy_ring.h"
#include "diag/reply_stream.h"

// Reports what the serial port holds, either as one snapshot of counters or as records picked from
// a ring. The snapshot commands ask the device to fill a flat array and give each index a JSON
// name. The ring commands share one path: fetch the ring with its total and next write slot, walk
// from the newest record to the oldest, offer each formatted record to a reply stream until it is
// full, then send the opening line, the records and the closing line. That order matters, since
// the opening line can carry a count known only after the walk. Window commands get their range
// from one helper.
static constexpr u32 k_ctrl_reg_trace_size = 65536;
static constexpr size_t k_stream_reserve = 256;  // opening and closing lines

// ---- the control-register trace (no writer in this system) ------------------------------

struct SioCtrlRegRecord {
    // Number of the record within this ring. It differs from byte_seq below, which the window
    // command filters on.
    u64 seq;
    u32 pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    // These four bytes complete a record of 80 bytes without padding: 8 for seq, 68 for the
    // seventeen words and 4 here. The last of them is not reported.
    u8 width, in_exc, ctr, zero;
};
// At 80 bytes a record the full ring would take 5 MiB, which is why its storage is not reserved up
// front.
static LazyRing<SioCtrlRegRecord, k_ctrl_reg_trace_size> s_ctrl_reg;

static std::string ctrl_reg_entry(const SioCtrlRegRecord &r) {
    // The arguments have to stay in the order of the keys in the format; nearly all are plain
    // 32-bit words, so a swap would go unnoticed by the compiler.
    return reply_fmt("{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                     "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                     "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,"
                     "\"ctr\":%u}",
                     (unsigned long long)r.seq, r.pc, r.func, r.value, r.byte_seq, r.cpu_pc, r.ra, r.sp, r.v0, r.v1,
                     r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width, r.in_exc, r.ctr);
}

// The window arguments: [max(0, centre - before), centre + after], negative
// before and after counting as 0.
static void window_bounds(const char *line, i64 centre, u64 *lo, u64 *hi) {
    // Both ends are inclusive. Centre 5 with the defaults gives 0 to 21. Callers refuse a negative
    // centre first, since the cast to unsigned would turn it into a huge bound.
    const i64 before = std::max(0, json_get_int(line, "before", 8));
    // Held in 64 bits because centre and after can each be 2147483647; their sum, 4294967294, does
    // not fit an int.
    const i64 after = std::max(0, json_get_int(line, "after", 16));
    *lo = centre > before ? (u64)(centre - before) : 0;
    *hi = (u64)centre + (u64)after;
}

static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// ---- registers, counters, audit and pacing ------------------------------------------------

void cmd_sio_state(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
        "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
        sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
        sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
        sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void cmd_sio_arm_audit(int id, const char *) {
    // The order of the names must match the order of the device groups in the audit array.
    static const char *const k_devices[3] = {"card", "pad", "none"};
    // Three groups of seven values: card at 0 to 6, pad at 7 to 13, none at 14 to 20. A change of
    // the group size must also reach the multiplier in the loop.
    u32 a[21] = {};
    sio_get_card_arm_audit(a);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    for (int d = 0; d < 3; d++) {
        const u32 *o = a + d * 7;
        // The comma goes out ahead of each device but the first, as a line of its own. Line breaks
        // between JSON tokens are plain whitespace, so the joined lines still parse.
        if (d) debug_server_send_line(",");
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              k_devices[d], o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
    }
    // Closes both by_device and the reply object opened before the loop.
    debug_server_send_line("}}");
}

void cmd_sio_burst_stats(int id, const char *) {
    // Slots 0 to 7 are counters and slot 8 is the break reason; slot 9 is not reported.
    u64 b[10] = {};
    sio_get_burst_stats(b);
    // Indexed by the reason in slot 8. A value of 4 or more falls back to entry 0, so an unknown
    // reason reads "n/a" and does not index past the table.
    static const char *const k_reasons[4] = {"n/a", "idle", "mode_clear", "capped"};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,"
                          "\"break_idle\":%llu,\"break_mode_clear\":%llu,\"break_capped\":%llu,"
                          "\"fires_in_burst\":%llu,\"last_iters\":%llu,\"last_break_reason\":\"%s\"}",
                          id, (unsigned long long)b[0], (unsigned long long)b[1], (unsigned long long)b[2],
                          (unsigned long long)b[3], (unsigned long long)b[4], (unsigned long long)b[5],
                          (unsigned long long)b[6], (unsigned long long)b[7], k_reasons[b[8] < 4 ? b[8] : 0]);
}

void cmd_pace_state(int id, const char *) {
    // Slot 0 is not reported; the reply begins at slot 1. The array must keep its 16 elements, as
    // slot 15 is printed too.
    u64 p[16] = {};
    sio_get_pace_state(p);
    const char *owner = p[7] == 0 ? "none" : p[7] == 1 ? "card" : p[7] == 2 ? "pad" : "unknown";
    // The two remaining counts travel in unsigned slots but are printed as signed, so a count that
    // has gone below zero shows as -1 and not as 18446744073709551615.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%lld,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%lld,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":%llu}",
        id, (unsigned long long)p[1], g_sio_timing_active ? 1 : 0, (unsigned long long)p[2], (long long)p[3],
        (unsigned long long)p[4], (unsigned long long)p[5], (long long)p[6], owner, (unsigned long long)p[8],
        (unsigned long long)p[9], (unsigned long long)p[10], (unsigned long long)p[11], (unsigned long long)p[12],
        (unsigned long long)p[13], (unsigned long long)p[14], (unsigned long long)p[15]);
}

void cmd_pad_cfg(int id, const char *line) {
    // Without "set", or with a negative one, the command only reports. Zero selects the new mode
    // and any positive number the legacy one.
    const int set = json_get_int(line, "set", -1);
    if (set >= 0) sio_set_legacy_cfg(set != 0);
    // Read back after the change, so the reply shows what the device holds and not merely what was
    // asked.
    const int legacy = sio_get_legacy_cfg();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"legacy_cfg\":%d,\"mode\":\"%s\"}", id, legacy,
                          legacy ? "legacy-0xF3" : "new-state-machine");
}

// ---- byte trace ---------------------------------------------------------------------------

static std::string byte_entry(const SioTraceRecord &r) {
    return reply_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                     "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,"
                     "\"in_exc\":%u,\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                     r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl, r.func, r.abort, r.irq_cd,
                     r.in_exc, r.ctr, r.sr, r.slot0, r.slot1);
}

void cmd_sio_trace(int id, const char *line) {
    // The limit of 1 << 20 only bounds the request; the ring size and the reply's room set the
    // real number of entries.
    const int count = std::clamp(json_get_int(line, "count", 64), 1, 1 << 20);
    const SioTraceRecord *ring = nullptr;
    u32 index = 0;
    // The total counts every byte recorded, including those already overwritten, and index is the
    // slot the next record will take.
    const u64 total = sio_get_trace(&ring, &index);
    // A null ring gives 0 entries, so it is not dereferenced. Otherwise the smallest of the
    // request, the total and the ring size applies, which keeps unwritten slots out.
    const u64 n = ring ? std::min<u64>((u64)count, std::min<u64>(total, SIO_TRACE_RING)) : 0;
    ReplyStream s;
    reply_stream_begin(&s, k_stream_reserve, REPLY_SEP_LINE);
    // Slot index - 1 is the newest. The ring size is added before subtracting so that the unsigned
    // sum cannot wrap: with index 0 and k 0 the result is the last slot. Because the newest are
    // offered first, a full reply loses the oldest.
    for (u64 k = 0; k < n; k++)
        if (!reply_stream_take(&s, byte_entry(ring[(index + SIO_TRACE_RING - 1 - (u32)k) % SIO_TRACE_RING]))) break;
    // Sent only after the walk, because the count of accepted entries has to stand ahead of them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"entries\":[", id,
                          (unsigned long long)total, reply_stream_count(&s));
    reply_stream_send(&s);
    debug_server_send_line("]}");
}

void cmd_sio_trace_window(int id, const char *line) {
    const int seq = json_get_int(line, "seq", -1);
    if (seq < 0) return debug_reply_error(id, "missing seq");
    u64 lo = 0, hi = 0;
    window_bounds(line, seq, &lo, &hi);
    const SioTraceRecord *ring = nullptr;
    u32 index = 0;
    const u64 total = sio_get_trace(&ring, &index);
    // The lowest number still in the ring. Once ten more records than the ring holds have been
    // written, it is 10. It is also reported, so a client can tell an overwritten record from one
    // not yet written.
    const u64 oldest = total > SIO_TRACE_RING ? total - SIO_TRACE_RING : 0;
    lo = std::max(lo, oldest);
    ReplyStream s;
    reply_stream_begin(&s, k_stream_reserve, REPLY_SEP_LINE);
    if (ring && total > 0) {
        // Visits n from the upper bound down to lo. The test comes before the decrement, so a lo
        // of 0 ends the loop without wrapping. With total 100 and a window of 0 to 21, n starts at
        // 22 and the body sees 21 to 0. If the window is older than the ring, lo exceeds hi and
        // the body does not run.
        for (u64 n = std::min(hi, total - 1) + 1; n-- > lo;) {
            // Record n lies total - n slots behind the write position: the newest is 1 back. The
            // oldest in a full ring is a whole ring back, where the modulo gives 0 and so the
            // write slot itself.
            const SioTraceRecord &r = ring[(index + SIO_TRACE_RING - (u32)((total - n) % SIO_TRACE_RING)) % SIO_TRACE_RING];
            // Confirms that the slot holds the computed record before listing it; the number is
            // compared in its low 32 bits.
            if (r.seq != (u32)n) continue;
            if (!reply_stream_take(&s, byte_entry(r))) break;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)oldest, seq);
    reply_stream_send(&s);
    debug_server_send_fmt("],\"emitted\":%zu}", reply_stream_count(&s));
}

// ---- interrupt ring -----------------------------------------------------------------------

static std::string irq_entry(const SioIrqRecord &r) {
    // Codes 1 and 2 are the ones with names; any other is still listed, as "unknown".
    const char *src = r.src == 1 ? "card" : r.src == 2 ? "pad" : "unknown";
    return reply_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                     "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                     "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                     r.seq, src, r.slot, r.delay, r.byte_seq, r.mc_state, r.active_device, r.ctrl, r.func,
                     r.counter_7514, r.i_stat_before, r.i_stat_after);
}

void cmd_sio_irq_dump(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 64), 1, 1 << 20);
    // A negative src, the default, turns the filter off.
    const int src = json_get_int(line, "src", -1);
    const SioIrqRecord *ring = nullptr;
    u32 index = 0;
    const u64 total = sio_get_irq_ring(&ring, &index);
    const u64 n = ring ? std::min<u64>((u64)count, std::min<u64>(total, SIO_IRQ_RING)) : 0;
    ReplyStream s;
    reply_stream_begin(&s, k_stream_reserve, REPLY_SEP_LINE);
    // Counts the records examined, not the ones listed. With count 64 and a pad filter that
    // matches 10 of them, the reply says shown 64 and emitted 10, so a filtered request may need a
    // larger count.
    u64 shown = 0;
    for (; shown < n; shown++) {
        const SioIrqRecord &r = ring[(index + SIO_IRQ_RING - 1 - (u32)shown) % SIO_IRQ_RING];
        if (src >= 0 && r.src != src) continue;
        // Leaving here skips the increment, so the record that did not fit is not in shown.
        if (!reply_stream_take(&s, irq_entry(r))) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"shown\":%llu,\"src_filter\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)shown, src);
    reply_stream_send(&s);
    debug_server_send_fmt("],\"emitted\":%zu}", reply_stream_count(&s));
}

void cmd_sio_irq_window(int id, const char *line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    u64 lo = 0, hi = 0;
    window_bounds(line, byte_seq, &lo, &hi);
    const int src = json_get_int(line, "src", -1);
    const SioIrqRecord *ring = nullptr;
    u32 index = 0;
    const u64 total = sio_get_irq_ring(&ring, &index);
    const u64 available = ring ? std::min<u64>(total, SIO_IRQ_RING) : 0;
    ReplyStream s;
    reply_stream_begin(&s, k_stream_reserve, REPLY_SEP_LINE);
    // The ring is ordered by interrupt, not by byte, so the slot cannot be computed from byte_seq.
    // All retained records are tested until the reply is full.
    for (u64 k = 0; k < available; k++) {
        const SioIrqRecord &r = ring[(index + SIO_IRQ_RING - 1 - (u32)k) % SIO_IRQ_RING];
        // The 32-bit byte_seq is widened for the comparison, so a bound near 2^32 behaves as
        // written.
        if (r.byte_seq < lo || r.byte_seq > hi || (src >= 0 && r.src != src)) continue;
        if (!reply_stream_take(&s, irq_entry(r))) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, (unsigned long long)total, (unsigned long long)available, byte_seq, src);
    reply_stream_send(&s);
    debug_server_send_fmt("],\"emitted\":%zu}", reply_stream_count(&s));
}

// ---- control-register, store-pc and chain traces ------------------------------------------

void cmd_sio_ctrl_reg_trace(int id, const char *line) {
    // Here 0 is a valid count and gives the totals with an empty list; the byte and interrupt
    // dumps raise it to 1.
    const int count = std::clamp(json_get_int(line, "count", 200), 0, (int)k_ctrl_reg_trace_size);
    const u64 total = s_ctrl_reg.seq, available = s_ctrl_reg.retained();
    ReplyStream s;
    reply_stream_begin(&s, k_stream_reserve, REPLY_SEP_INLINE);
    // This ring is addressed by absolute record number, so no slot arithmetic is needed. Staying
    // under available keeps total - 1 - k from wrapping when nothing was recorded.
    for (u64 k = 0; k < std::min<u64>((u64)count, available); k++)
        if (!reply_stream_take(&s, ctrl_reg_entry(s_ctrl_reg.at(total - 1 - k)))) break;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    reply_stream_send(&s);
    debug_server_send_line("]}");
}

void cmd_sio_ctrl_reg_window(int id, const char *line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    u64 lo = 0, hi = 0;
    window_bounds(line, byte_seq, &lo, &hi);
    const u64 total = s_ctrl_reg.seq, available = s_ctrl_reg.retained();
    ReplyStream s;
    reply_stream_begin(&s, k_stream_reserve, REPLY_SEP_INLINE);
    // Record numbers drive the walk and byte_seq does the filtering, as in the interrupt window,
    // but there is no source filter.
    for (u64 k = 0; k < available; k++) {
        const SioCtrlRegRecord &r = s_ctrl_reg.at(total - 1 - k);
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        if (!reply_stream_take(&s, ctrl_reg_entry(r))) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[",
                          id, (unsigned long long)total, (unsigned long long)available, byte_seq);
    reply_stream_send(&s);
    debug_server_send_fmt("],\"emitted\":%zu}", reply_stream_count(&s));
}

void cmd_sio_ctrl_reg_clear(int id, const char *) {
    s_ctrl_reg.clear();
    reply_ok(id);
}

// The reply has the keys of a real dump, so a client can parse it in the same way; the arguments
// are ignored.
void cmd_sio_pc_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}");
}

void cmd_sio_pc_window(int id, const char *line) {
    // Still required although the list is empty, so a malformed request fails here as it does in
    // the other window commands.
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                          byte_seq);
    debug_server_send_line("],\"emitted\":0}");
}

void cmd_chain_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// Returns 1 once the ring has storage. It lets a test check that a dump or clear of the unwritten
// ring did not allocate.
int sio_ctrl_reg_trace_allocated_for_tests() { return s_ctrl_reg.slots != nullptr; }
