// Memory-card commands: the two card slots and their images in memory
// (devices/memcard), the card transactions the serial port carried
// (devices/sio), the first sector reads (devices/card_read_summary) and the
// guest stores that follow card data reads (devices/card_data_writes).
//
// The card-manager trace is this server's own ring, which nothing in the
// runtime writes: its commands answer from an empty ring, and a clear or dump
// of the never-written ring allocates nothing. The card trace has no ring:
// card_trace_dump answers with an empty list.
//
// card_txn_dump streams its reply a piece per line; when the transactions do
// not all fit the reply, the newest that fit are listed (the open one first
// among them) with the closing line kept. Emulation thread, inside a poll.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "devices/card_data_writes.h"
#include "devices/card_read_summary.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "diag/debug_cmd.h"
#include "diag/lazy_ring.h"
#include "diag/reply_stream.h"

// Slot count of the card-manager ring and also the upper clamp for "count" in cmd_card_mgr_trace,
// so one request can span the whole ring.
static constexpr u32 k_card_mgr_size = 65536;
// Text length at which cmd_card_data_writes stops adding records. It is tested before each append,
// so the finished body can pass it by up to one record.
static constexpr size_t k_data_writes_stop = 65024;

// ---- the card-manager trace (no writer in this system) ------------------------------------

static const char *const k_card_mgr_words[] = {
    "func",  "pc",    "ra",    "a0",    "a1",    "a2",    "a3",    "v0",    "t0",    "t1",    "s9f20", "s9f24",
    "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c", "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c",
    "s7510", "s7514", "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};
// Derived from the name list, and it sizes CardMgrRecord::words too, so adding a name widens the
// record with it.
static constexpr int k_card_mgr_word_count = sizeof k_card_mgr_words / sizeof k_card_mgr_words[0];

// words[i] is printed under the key k_card_mgr_words[i]; the two must keep the same order, or
// values appear under the wrong names.
struct CardMgrRecord {
    u64 seq;
    u32 src, rep, frame;
    u32 words[k_card_mgr_word_count];
};
static LazyRing<CardMgrRecord, k_card_mgr_size> s_card_mgr;

static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// ---- slots ----------------------------------------------------------------------------------

void cmd_mc_status(int id, const char *) {
    // Both slots go into one string sent as a single line, so the JSON object is never split
    // between them.
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true", id);
    for (int port = 0; port < 2; port++) {
        char path[MEMCARD_PATH_MAX] = {};
        u8 magic[2] = {};
        int present = 0, dirty = 0;
        memcard_debug_info(port, path, magic, &present, &dirty);
        char escaped[JSON_ESCAPE_CAP];
        // A path can hold backslashes or quotes, which would break the JSON string if copied raw.
        json_escape_string(path, escaped);
        // Replaces anything that is not printable ASCII, as well as quote and backslash, with '?',
        // so the two characters need no JSON escaping. The exact bytes stay readable in
        // "magic_hex": 0x4D 0x00 gives "M?" and "4D00".
        auto shown = [](u8 c) { return c >= 32 && c <= 126 && c != '"' && c != '\\' ? (char)c : '?'; };
        reply_appendf(&out,
                      ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\","
                      "\"magic_hex\":\"%02X%02X\"}",
                      port, present ? "true" : "false", dirty ? "true" : "false", escaped, shown(magic[0]),
                      shown(magic[1]), magic[0], magic[1]);
    }
    out += "}";
    debug_server_send_line(out.c_str());
}

// Replies with a stretch of a card image as lower-case hex. The arguments are checked before the
// card is touched: the slot must be 0 or 1 before it is used as an index, and the offset must be
// in range before it is subtracted from the card size.
void cmd_card_buffer_dump(int id, const char *line) {
    const int slot = json_get_int(line, "slot", 0);
    const int offset = json_get_int(line, "offset", 0);
    int len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) return debug_reply_error(id, "bad slot");
    if (offset < 0 || offset > (int)MEMCARD_SIZE) return debug_reply_error(id, "bad offset");
    if (len <= 0) return debug_reply_error(id, "bad len");
    // Cuts the request at the end of the card: 256 bytes asked for 16 bytes before the end become
    // 16. An offset equal to MEMCARD_SIZE passes the range check but leaves 0 here, which the next
    // line answers with an error.
    len = std::min(len, (int)MEMCARD_SIZE - offset);
    if (!memcard_is_present(slot) || len <= 0) return debug_reply_error(id, "slot empty or read failed");
    // The nothrow form gives null on failure, so the client gets an error line instead of an
    // exception leaving the handler.
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[(size_t)len]);
    if (!bytes) return debug_reply_error(id, "alloc failed");
    // The read may deliver fewer bytes than asked; from here on only got counts, both for the hex
    // text and for the "len" in the reply.
    const u32 got = memcard_debug_read_buffer(slot, (u32)offset, (u32)len, bytes.get());
    if (!got) return debug_reply_error(id, "slot empty or read failed");
    std::string hex;
    hex.reserve((size_t)got * 2);
    static const char k_digits[] = "0123456789abcdef";
    for (u32 i = 0; i < got; i++) {
        hex.push_back(k_digits[bytes[i] >> 4]);
        hex.push_back(k_digits[bytes[i] & 15]);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"%s\"}", id, slot,
                          offset, got, hex.c_str());
}

// ---- transactions ---------------------------------------------------------------------------

static const char *txn_end_reason(u8 r) {
    // Indexed by the end_reason code of a transaction, so the order of the names is part of the
    // meaning; codes past the end, such as 7, read "unknown".
    static const char *const k_names[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                          "abort_slot", "abort_bad_cmd", "abort_other"};
    return r < sizeof k_names / sizeof k_names[0] ? k_names[r] : "unknown";
}

// One transaction as its lines: the text up to "tx":[, each byte and each
// comma a line of their own, "],"rx":[", the received bytes alike, "]}".
static std::string txn_entry(const SioCardTxn &t, bool live) {
    std::string out = reply_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        t.txn_seq, t.slot, t.cmd, t.sector, t.bytes, t.acks, t.start_byte_seq, t.end_byte_seq, t.start_func,
        t.end_func, txn_end_reason(t.end_reason), t.terminal_state, live ? "true" : "false");
    // "bytes" in the header keeps the full transaction length, while the arrays list only what the
    // record has room for. The bound comes from tx and is used for rx as well, so rx must be at
    // least as long.
    const int n = std::min<int>(t.bytes, (int)sizeof t.tx);
    for (int side = 0; side < 2; side++) {
        const u8 *bytes = side ? t.rx : t.tx;
        // Two bytes 0x81 and 0x52 become the lines "0x81", a lone comma, and "0x52"; with no bytes
        // the array closes directly after its opening line.
        for (int i = 0; i < n; i++) reply_appendf(&out, "%s\n\"0x%02X\"", i ? "\n," : "", bytes[i]);
        out += side ? "\n]}" : "\n],\"rx\":[";
    }
    return out;
}

// Entries are collected in a stream before anything is sent, because the opening line carries the
// number of records walked, known only after the loop. The order of sending is then opening line,
// entries, closing line.
void cmd_card_txn_dump(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 16), 1, 65536);
    const int slot = json_get_int(line, "slot", -1);
    const SioCardTxn *ring = nullptr;
    u32 index = 0;
    int open = 0;
    const u64 total = sio_get_card_txns(&ring, &index, &open);
    const SioCardTxn *live = sio_get_card_txn_live();
    // Bounded by the request, by the transactions closed so far and by the ring size, so no
    // unwritten slot is read and none is read twice.
    const u64 n = ring ? std::min<u64>((u64)count, std::min<u64>(total, SIO_TXN_RING)) : 0;
    ReplyStream s;
    reply_stream_begin(&s, 256, REPLY_SEP_LINE);
    // Taken before the ring is walked, so the open transaction gets its space first. It is not
    // part of "count". A negative slot means both slots.
    if (live && (slot < 0 || live->slot == slot)) reply_stream_take(&s, txn_entry(*live, true));
    u64 listed = 0;
    for (; listed < n; listed++) {
        // index is the slot after the newest record, so this walks backwards from it. Adding the
        // ring size first keeps the unsigned value from dropping below zero: index 0 and listed 0
        // give the last slot.
        const SioCardTxn &t = ring[(index + SIO_TXN_RING - 1 - (u32)listed) % SIO_TXN_RING];
        // A skipped record still advances listed, so "count" is the number of records examined,
        // not matched: with count 16 and ten records of the other slot, six are listed.
        if (slot >= 0 && t.slot != slot) continue;
        // Stops at the first entry that does not fit instead of trying older, shorter ones, which
        // keeps the list free of gaps; that entry is not counted.
        if (!reply_stream_take(&s, txn_entry(t, false))) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%llu,\"open\":%s,\"slot_filter\":%d,\"count\":%llu,"
                          "\"entries\":[",
                          id, (unsigned long long)total, open ? "true" : "false", slot, (unsigned long long)listed);
    reply_stream_send(&s);
    debug_server_send_fmt("],\"emitted\":%zu}", reply_stream_count(&s));
}

// ---- sector reads and data writes -----------------------------------------------------------

void cmd_card_read_summary(int id, const char *) {
    const CardReadSummaryRecord *recs = nullptr;
    const int n = card_read_summary_get(&recs);
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"cap\":%d,\"entries\":[", id, n,
                                CARD_READ_SUMMARY_MAX);
    // The null test keeps the list empty when no record array is handed back, whatever n says.
    for (int i = 0; recs && i < n; i++) {
        const CardReadSummaryRecord &r = recs[i];
        std::string peek;
        for (u8 b : r.data_peek) reply_appendf(&peek, "%02X", b);
        reply_appendf(&out,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                      "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                      "\"data_peek\":\"%s\"}",
                      i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cyc, r.slot, r.cmd, r.sector,
                      r.checksum, r.data_idx, r.current_func, r.last_store_pc, r.dest_ram, peek.c_str());
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_card_read_summary_reset(int id, const char *) {
    card_read_summary_reset();
    reply_ok(id);
}

// Lists the last n records oldest first. If the text limit ends the loop early, the newest of them
// are the ones left out, and "count" gives the number really listed.
void cmd_card_data_writes(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 256), 1, (int)CARD_DATA_WRITES_RING);
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    const u32 avail = card_data_writes_get(&ring, &total, &head);
    const u32 n = ring ? std::min<u32>((u32)count, avail) : 0;
    std::string body;
    u32 listed = 0;
    for (; listed < n && body.size() < k_data_writes_stop; listed++) {
        // head is the slot after the newest record. With head 5 and n 3 the slots are 2, 3 and 4;
        // adding the ring size first lets the start lie before slot 0, as n never exceeds it.
        const CardDataWriteRecord &r = ring[(head + CARD_DATA_WRITES_RING - n + listed) % CARD_DATA_WRITES_RING];
        reply_appendf(&body,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                      "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                      listed ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cyc, r.addr, r.value,
                      r.width, r.mc_state, r.mc_idx, r.slot, r.store_pc, r.func);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[%s]}", id,
                          (unsigned long long)total, avail, listed, body.c_str());
}

void cmd_card_data_writes_reset(int id, const char *) {
    card_data_writes_reset();
    reply_ok(id);
}

// ---- card and card-manager traces -----------------------------------------------------------

void cmd_card_trace_dump(int id, const char *line) {
    // Echoed back as "count" although the list is empty, so it states the request, not a number of
    // entries.
    const int count = std::clamp(json_get_int(line, "count", 200), 0, 65536);
    char text[64];
    // Only the presence of either key matters: json_get_str returns -1 for an absent key and a
    // length otherwise. The text itself is not used.
    const bool filtered = json_get_str(line, "addr_lo", text) >= 0 || json_get_str(line, "addr_hi", text) >= 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, count,
                          filtered ? 1 : 0);
}

// Selects records by sequence number as a half-open window [from, end), limited to what the ring
// still holds, then prints it in either direction.
void cmd_card_mgr_trace(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 256), 1, (int)k_card_mgr_size);
    const int newest = json_get_int(line, "newest", 0);
    const int before = json_get_int(line, "before", -1);
    const u64 total = s_card_mgr.seq;
    const u64 oldest = total - s_card_mgr.retained();
    // "before" is exclusive. Left out, negative or beyond the newest record, it means the end of
    // the trace.
    const u64 end = before < 0 || (u64)before > total ? total : (u64)before;
    // The comparison guards the unsigned subtraction. With everything retained, count 256 and
    // before 500 give 244 to 499, while before 100 gives 0 to 99.
    const u64 from = std::max(oldest, end > (u64)count ? end - (u64)count : 0);
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                                (unsigned long long)total, (unsigned long long)oldest);
    // Written as from + k < end because from can exceed end when "before" lies below the oldest
    // kept record; end - from would then wrap to a huge count. On an empty ring both are 0 and no
    // slot is touched.
    for (u64 k = 0; from + k < end; k++) {
        // A nonzero "newest" reverses only the order, not the selection: for the window 244 to 499
        // it starts at 499 and ends at 244.
        const CardMgrRecord &r = s_card_mgr.at(newest ? end - 1 - k : from + k);
        reply_appendf(&out, "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u", k ? "," : "",
                      (unsigned long long)r.seq, r.src, r.rep, r.frame);
        for (int w = 0; w < k_card_mgr_word_count; w++)
            reply_appendf(&out, ",\"%s\":\"0x%08X\"", k_card_mgr_words[w], r.words[w]);
        out += "}";
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_card_mgr_clear(int id, const char *) {
    s_card_mgr.clear();
    reply_ok(id);
}

// Looks at the storage pointer itself, so a test can tell whether a command caused the ring to be
// allocated.
int card_mgr_trace_allocated_for_tests() { return s_card_mgr.slots != nullptr; }
