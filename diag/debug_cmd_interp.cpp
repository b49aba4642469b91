// Interpreter commands: the RAM interpreter's counters and entry table with the
// dirty and game-text bitmaps, its last unsupported instruction, the latest
// instruction, block and flow records (shown through an address filter or
// written to a file), the one-shot dirty break, and the instruction-log freeze,
// gate, freeze target and return-address watch with their register snapshots.
//
// The commands only read or store interpreter state (exec/dirty_ram_interp.h,
// exec/interp_exec.h, core/dirty_ram.h, diag/debug_watch.h). Each log keeps one
// record, so a reply holds at most one entry and is built in a buffer of its
// own size. Dump paths come from the request and go through the output-path
// rule of diag/debug_files.h. Emulation thread, inside a poll.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_watch.h"
#include "diag/json_writer.h"
#include "exec/dirty_ram_interp.h"
#include "exec/interp_exec.h"

static constexpr size_t k_stats_buffer = 32768;
// An entry takes at most 108 characters, three 20-digit counters included. Begun at length 30719
// it ends by 30827, which leaves 1941 bytes of the buffer for the text after the list.
static constexpr size_t k_per_pc_stop = 30719;   // the entry list ends past this length
static constexpr size_t k_words_stop = 32703;    // each word list ends past this length
static constexpr size_t k_record_buffer = 1024;  // one record of any log, with room to spare
// Room for 511 characters and the terminator; the error text in dump_record_file names that 511,
// so the two change together.
static constexpr size_t k_path_cap = 512;

// ---- statistics ---------------------------------------------------------------------

// "0x%08X" strings of a bitmap, stopping once the text is past k_words_stop.
static void words_json(JsonOut *o, u32 (*word)(int), int count) {
    // The length is tested before each word, and a word adds at most 13 characters, so a list that
    // starts within the limit ends by 32716. Words go out in index order from 0: a cut drops only
    // the tail, and the position in the list is still the bitmap index. Once the limit is passed,
    // later lists come out empty.
    for (int i = 0; i < count && o->len <= k_words_stop; i++) json_rawf(o, "%s\"0x%08X\"", i ? "," : "", word(i));
}

// The reply is built piece by piece in one heap buffer that this function owns. After the
// allocation there is no early return, so the free at the end is always reached; a return added in
// between would have to free it too.
void cmd_dirty_ram_stats(int id, const char *) {
    char *buf = static_cast<char *>(std::malloc(k_stats_buffer));
    if (!buf) return debug_reply_error(id, "oom");
    JsonOut o;
    json_init(&o, buf, k_stats_buffer);
    json_rawf(&o,
              "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
              "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
              id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
              (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
              (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    int listed = 0;
    for (u32 i = 0; i < DIRTY_RAM_PC_TABLE_SLOTS && o.len <= k_per_pc_stop; i++) {
        const DirtyRamPcSlot &s = g_dirty_ram_pc_table[i];
        // Address 0 marks a slot as unused, so an entry at pc 0 would not be listed. The list
        // follows slot order, not hit order, so when it is cut short the missing entries are not
        // necessarily the least used ones.
        if (s.addr == 0 || s.entries == 0) continue;
        // The JSON names differ from the fields: "hits" is s.entries, while "entries" is
        // s.unchained. listed++ yields 0 for the first entry printed, which leaves out its comma
        // even when earlier slots were skipped.
        json_rawf(&o, "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}", listed++ ? "," : "",
                  s.addr, (unsigned long long)s.entries, (unsigned long long)s.insns,
                  (unsigned long long)s.unchained);
    }
    json_rawf(&o, "],\"dirty_bitmap_words\":[");
    words_json(&o, dirty_ram_get_bitmap_word, dirty_ram_get_bitmap_word_count());
    u64 mismatches = 0;
    // Zeroed so that the "text_exact_last" values print as 0 if the call has no mismatch to
    // report. In the reply, "live" is the byte found in RAM and "ref" the byte of the image it was
    // compared with.
    TextExactMismatch last = {};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    json_rawf(&o,
              "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
              "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":"
              "\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
              (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
              (unsigned long long)mismatches, last.range_start, last.range_length, last.mismatch_address,
              last.ram_byte, last.image_byte);
    words_json(&o, dirty_ram_text_modified_bitmap_word, (int)DIRTY_RAM_BITMAP_WORDS);
    json_rawf(&o, "],\"text_diverged_bitmap_words\":[");
    words_json(&o, dirty_ram_text_diverged_bitmap_word, (int)DIRTY_RAM_BITMAP_WORDS);
    json_rawf(&o, "]}");
    // Sent by length, so the text is not scanned for its end. The buffer may be freed only after
    // this call.
    debug_server_send_bytes(buf, o.len);
    std::free(buf);
}

void cmd_dirty_ram_unsupported(int id, const char *) {
    char reason[JSON_ESCAPE_CAP];
    // A null reason is shown as an empty string. Escaping keeps a quote or backslash in the text
    // from ending the JSON string early.
    json_escape_string(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "", reason);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
        "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
        "\"reason\":\"%s\"}",
        id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
        g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
        g_dirty_ram_last_unsupported_entry_sp, (u32)g_dirty_ram_last_unsupported_insns,
        g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

// ---- the latest records -------------------------------------------------------------

// Record texts, into a buffer of k_record_buffer bytes. The block record puts
// sp after t2 in its file, before t0 in replies.
static void block_record(char *out, const DirtyRamBlockLog &b, bool for_file) {
    JsonOut o;
    json_init(&o, out, k_record_buffer);
    json_rawf(&o,
              "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\"",
              (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3);
    if (!for_file) json_rawf(&o, ",\"sp\":\"0x%08X\"", b.sp);
    json_rawf(&o, ",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"", b.t0, b.t1, b.t2);
    if (for_file) json_rawf(&o, ",\"sp\":\"0x%08X\"", b.sp);
    json_rawf(&o, ",\"frame\":%u}", b.frame);
}

// One layout is enough here: unlike the block and instruction records, the flow record is only
// used in a reply and has no file form.
static void flow_record(char *out, const DirtyRamFlowLog &f) {
    std::snprintf(out, k_record_buffer,
                  "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  (unsigned long long)f.seq, f.pc, f.target, f.ra, f.a0, f.a1, f.a2, f.a3, f.sp, f.frame);
}

// The reply form carries the task fields; the file form ends at t2, then frame
// and transferred.
static void insn_record(char *out, const DirtyRamInsnLog &r, bool for_file) {
    JsonOut o;
    json_init(&o, out, k_record_buffer);
    // before_s0 and after_s0 are the pair that "changed_only" compares in cmd_dirty_insn_log; the
    // other registers are given once each.
    json_rawf(&o,
              "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
              "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":"
              "\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":"
              "\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
              (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0,
              r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
    if (!for_file)
        json_rawf(&o,
                  ",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                  "\"task_submode\":\"0x%08X\"",
                  r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
    json_rawf(&o, ",\"frame\":%u,\"transferred\":%u}", r.frame, r.transferred);
}

// A log reply: the header with the filter (filter_keys holds its members), the
// record when shown is not null, and how many were emitted.
static void reply_log(int id, u64 total, const char *filter_keys, const char *shown) {
    // total is the log's sequence number, and 0 means nothing has been recorded. As one record is
    // kept, available is 1 or 0 whatever the total: total 5000 with available 1 and emitted 0
    // means that the filter hid the record. filter_keys is placed between two commas, so it must
    // hold at least one member and no comma at either end.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,%s,\"entries\":[%s],"
                          "\"emitted\":%d}",
                          id, (unsigned long long)total, total ? 1ull : 0ull, filter_keys, shown ? shown : "",
                          shown ? 1 : 0);
}

// The "target_lo" and "target_hi" filter of the block and flow logs.
struct AddressFilter {
    // The range is half open: lo is included, hi is not. The defaults therefore let through every
    // address except 0xFFFFFFFF.
    u32 lo = 0, hi = 0xFFFFFFFFu;
    char keys[64];
};
// Absent keys leave the defaults in place. The bounds are also written out as text here, 49
// characters in a buffer of 64, and the struct is returned by value so that the text travels with
// them.
static AddressFilter target_filter(const char *line) {
    AddressFilter f;
    json_get_addr(line, "target_lo", &f.lo);
    json_get_addr(line, "target_hi", &f.hi);
    std::snprintf(f.keys, sizeof f.keys, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", f.lo, f.hi);
    return f;
}

// The sequence number is tested first, because before the first record the log holds nothing worth
// matching. Addresses are compared as they stand, with no segment bits removed: a filter from
// 0x00010000 to 0x00020000 does not match a target recorded as 0x80010000.
void cmd_dirty_block_log(int id, const char *line) {
    const AddressFilter f = target_filter(line);
    const DirtyRamBlockLog &b = g_dirty_ram_block_log;
    char rec[k_record_buffer];
    const bool show = g_dirty_ram_block_log_seq && b.target >= f.lo && b.target < f.hi;
    if (show) block_record(rec, b, false);
    reply_log(id, g_dirty_ram_block_log_seq, f.keys, show ? rec : nullptr);
}

// The filter looks at where the flow went, not where it came from: f.pc is printed but not tested.
void cmd_dirty_flow_log(int id, const char *line) {
    const AddressFilter f = target_filter(line);
    const DirtyRamFlowLog &fl = g_dirty_ram_flow_log;
    char rec[k_record_buffer];
    const bool show = g_dirty_ram_flow_log_seq && fl.target >= f.lo && fl.target < f.hi;
    if (show) flow_record(rec, fl);
    reply_log(id, g_dirty_ram_flow_log_seq, f.keys, show ? rec : nullptr);
}

void cmd_dirty_insn_log(int id, const char *line) {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    json_get_addr(line, "pc_lo", &lo);
    json_get_addr(line, "pc_hi", &hi);
    const int changed_only = json_get_int(line, "changed_only", 0);
    char keys[96];
    std::snprintf(keys, sizeof keys, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d", lo, hi,
                  changed_only);
    const DirtyRamInsnLog &r = g_dirty_ram_insn_log;
    char rec[k_record_buffer];
    // Every condition must hold. With changed_only set, an instruction that left s0 as it was is
    // hidden even when its pc is in range, though the reply still counts it in total. rec is
    // filled only when show is true, hence the null passed otherwise.
    const bool show =
        g_dirty_ram_insn_log_seq && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
    if (show) insn_record(rec, r, false);
    reply_log(id, g_dirty_ram_insn_log_seq, keys, show ? rec : nullptr);
}

// Writes "[", the record when there is one, "]" and a newline to "path" (or
// the default) under the output-path rule; a refused path, or a file that
// cannot be written whole, answers "open failed" and leaves nothing behind.
static void dump_record_file(int id, const char *line, const char *default_path, const char *record) {
    char path[k_path_cap];
    int path_len = json_get_str(line, "path", path);
    // A negative length means there is no usable "path". The default name then takes the same way
    // through the length test and the output-path rule as a given one.
    if (path_len < 0) path_len = std::snprintf(path, sizeof path, "%s", default_path);
    std::string err;
    DebugOutputFile f;
    // The length returned can exceed what was stored, so 512 or more means that the text was cut.
    // Opening it would write to a different file from the one named, so it is refused before
    // debug_output_open.
    if ((size_t)path_len >= sizeof path) {
        err = "path longer than 511 characters";
    } else if (debug_output_open(path, &f, &err)) {
        // Without a record the file holds "[]", still a valid JSON array, and the reply says 0
        // entries. The result of the write is not looked at here; whether success is reported
        // depends on debug_output_commit.
        std::fprintf(f.fp, "[%s]\n", record ? record : "");
        if (debug_output_commit(&f, &err)) {
            char e_path[JSON_ESCAPE_CAP];
            json_escape_string(path, e_path);
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, e_path,
                                  record ? 1 : 0);
            return;
        }
    }
    // An overlong path, a refused open and a failed commit all end here. The cause goes to stderr,
    // labelled with the default name even if another path was given, and the client sees only the
    // short error.
    std::fprintf(stderr, "[dbg] %s dump: %s\n", default_path, err.c_str());
    debug_reply_error(id, "open failed");
}

// An empty log is not an error: the null record still produces a file. The sequence number decides
// both whether rec is filled and whether it is passed on, so the uninitialised buffer is not read.
void cmd_dirty_insn_dump_file(int id, const char *line) {
    char rec[k_record_buffer];
    if (g_dirty_ram_insn_log_seq) insn_record(rec, g_dirty_ram_insn_log, true);
    dump_record_file(id, line, "dirty_insn_log.json", g_dirty_ram_insn_log_seq ? rec : nullptr);
}

void cmd_dirty_block_dump_file(int id, const char *line) {
    char rec[k_record_buffer];
    if (g_dirty_ram_block_log_seq) block_record(rec, g_dirty_ram_block_log, true);
    dump_record_file(id, line, "dirty_block_log.json", g_dirty_ram_block_log_seq ? rec : nullptr);
}

// ---- dirty break --------------------------------------------------------------------

void cmd_dirty_break_range(int id, const char *line) {
    // Both bounds are required, and equal ones are refused as well as reversed ones. The break is
    // armed after all the checks, so a refused request leaves an earlier range as it was.
    u32 lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_addr(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    dirty_break_arm(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char *) {
    dirty_break_disarm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_dirty_break_state(int id, const char *) {
    // "paused" is fixed text in the reply, not a value read from the state; clients should use
    // "active" and "hits" to follow the break.
    const DirtyBreakState &b = dirty_break_state();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":"
        "\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
        id, b.active ? "true" : "false", b.lo, b.hi, (unsigned long long)b.hits, b.target, b.ra, b.a0, b.a1, b.a2,
        b.a3, b.sp, b.frame);
}

// ---- instruction-log controls -------------------------------------------------------

void cmd_dirty_insn_gate(int id, const char *line) {
    // The bounds are written straight into the live gate. A key that is absent leaves its bound
    // alone, so one end can be moved by itself, and a request with neither key simply reports the
    // gate.
    json_get_addr(line, "lo", &g_insn_gate_lo);
    json_get_addr(line, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id,
                          g_insn_gate_lo, g_insn_gate_hi);
}

void cmd_insn_freeze(int id, const char *line) {
    u32 addr = 0;
    // The mask drops the top three address bits, so 0x80010000 and 0xA0010000 both become
    // 0x00010000, and the reply shows that form. Without "addr" the earlier address stays, but the
    // lines below still start a new count.
    if (json_get_addr(line, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    // Unlike the address, nth does not keep its old value: a request without it sets it back to 1.
    // The count and the frozen flag are cleared with it, so that hits from an earlier setting do
    // not count towards the new one.
    g_insn_freeze_nth = (u32)json_get_int(line, "nth", 1);
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

// Changes nothing, so it can be polled until "frozen" is set without disturbing the count.
void cmd_insn_freeze_status(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char *line) {
    // Stored without the mask that cmd_insn_freeze applies, so the segment bits of the given
    // address are kept.
    json_get_addr(line, "target", &g_insn_freeze_on_target);
    g_insn_log_frozen = 0;
    // Marks the old snapshot as invalid together with the thaw; otherwise cmd_insn_freeze_snapshot
    // would present registers caught for an earlier target as those of the new one. This happens
    // even when "target" is absent, so such a request re-arms the target already set.
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

// A snapshot reply: head (the reply up to "regs") and the 32 registers.
static void reply_snapshot(const char *head, const u32 *gpr) {
    // A register with a two-letter name takes 18 characters, so 32 of them need about 580. With a
    // head of at most 255 characters the reply stays well inside the 1024 bytes.
    char buf[k_record_buffer];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    // The head must begin the outer object, leave it open and end with a comma; the two braces at
    // the end close "regs" and that object.
    json_rawf(&o, "%s\"regs\":{", head);
    for (int r = 0; r < 32; r++) json_rawf(&o, "%s\"%s\":\"0x%08X\"", r ? "," : "", k_psx_gpr_names[r], gpr[r]);
    json_rawf(&o, "}}");
    debug_server_send_line(buf);
}

// The registers are sent whether or not a snapshot was taken, so a client has to check "valid"
// before using them.
void cmd_insn_freeze_snapshot(int id, const char *) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                  "\"target\":\"0x%08X\",",
                  id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
                  g_insn_freeze_on_target);
    reply_snapshot(head, g_freeze_snap_gpr);
}

void cmd_ra_load_watch(int id, const char *line) {
    // One command both sets and reads the watch: with "value" it changes the watched address and
    // drops the old snapshot, without it the snapshot is left as it is. The flag is cleared before
    // the head is printed, so the reply to a new watch already says valid 0, although the register
    // values below it are still the earlier ones.
    if (json_get_addr(line, "value", &g_ra_load_watch)) g_ra_load_snap_valid = 0;
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":"
                  "\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",",
                  id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
                  g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
    reply_snapshot(head, g_ra_load_snap_gpr);
}
