// Interpreter commands run in-process through the command table, over the
// state a boot-ROM guest program leaves on the real interpreter (it runs code
// from ROM and from a routine it copies into RAM): one table of request ->
// reply rows, exact text where the state fixes it, parsed keys otherwise; and
// the dump files under the output-path rule, refused paths writing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_watch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/json_value.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;

namespace {

using cmd_rows::err;
using cmd_rows::run;
using test_json::Value;

// Limit handed to the guest run. SetUp asserts that the run finished, so a guest that does not end
// within it fails there and not in some later row.
constexpr u64 k_budget = 20'000'000;
constexpr u32 k_ram_routine = 0x00080000u;  // where the guest copies its routine (physical)
// The filter rows spell these addresses out as JSON text ("80080010", "0x80080014"), so a new
// marker pc has to be carried into those request strings by hand.
constexpr u32 k_marker_pc = 0x80080010u, k_marker_value = 0x0000ABCDu;

// The quotes are part of the result, so it can be spliced in directly as a JSON string value:
// hex(0x11) gives "0x00000011" in quotes. That is 12 characters and the terminator, which fits the
// 16-byte buffer.
std::string hex(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}
// The object is left open. A caller appends fields that each start with a comma and then closes
// the brace itself.
std::string head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true"; }

// A row: the request and either the exact reply or the check of its parsed value.
struct Row {
    std::string request;
    std::string reply;  // without the final newline; empty: check instead
    // The null default lets a row give just a request and a reply. Both may be set, in which case
    // run_rows applies both.
    std::function<void(const Value &)> check = nullptr;
};

// Sends the rows in order, so a row sees the state left by the rows before it. Each reply is
// parsed even when it is also compared as text, so an exact row proves valid JSON too. A parse
// failure returns from this function only: the remaining rows are skipped, but the calling test
// goes on.
void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        const std::string got = run(r.request);
        Value v;
        std::string why;
        // The first newline must also be the last character. "a\nb\n" fails because the first one
        // is at 1 and not at 3. The empty check comes first because back() must not be called on
        // an empty string.
        const bool one_line = !got.empty() && got.back() == '\n' && got.find('\n') == got.size() - 1;
        EXPECT_TRUE(one_line) << r.request;
        // A reply can come close to 32 KiB, so the failure message prints at most its first 300
        // characters.
        ASSERT_TRUE(test_json::Parser(got).parse(&v, &why)) << r.request << ": " << why << "\n" << got.substr(0, 300);
        if (!r.reply.empty()) {
            EXPECT_EQ(got, r.reply + "\n") << r.request;
        }
        if (r.check) {
            // The expectations inside a check do not know which row they serve; the trace adds the
            // request to their failure messages.
            SCOPED_TRACE(r.request);
            r.check(v);
        }
    }
}

// Log replies.
std::string log_reply(int id, u64 total, const std::string &filter, const std::string &record) {
    // The log keeps one record, whatever the number written: total 2 still gives "available":1. A
    // record the filter rejects is passed as an empty string, giving "available":1 with
    // "emitted":0.
    return head(id) + ",\"total\":" + std::to_string(total) + ",\"available\":" + (total ? "1" : "0") + "," + filter +
           ",\"entries\":[" + record + "],\"emitted\":" + (record.empty() ? "0" : "1") + "}";
}
std::string target_filter(u32 lo, u32 hi) { return "\"target_lo\":" + hex(lo) + ",\"target_hi\":" + hex(hi); }
// The two bounds are quoted hex strings, but changed_only is a bare number and must be passed as 0
// or 1 to match the reply.
std::string pc_filter(u32 lo, u32 hi, int changed) {
    return "\"pc_lo\":" + hex(lo) + ",\"pc_hi\":" + hex(hi) + ",\"changed_only\":" + std::to_string(changed);
}

// The instruction record the marker leaves: pc, the value, sp and the frame.
std::string marker_fields(u64 seq, u32 sp, u32 before_s0, u32 after_s0, bool for_file) {
    // The marker supplies just the pc, the value and sp, so next_pc, target and the other
    // registers are expected as zero. The frame is fixed at 7, which means a test must set
    // s_frame_count to 7 before it writes the marker.
    std::string s = "{\"seq\":" + std::to_string(seq) + ",\"pc\":" + hex(k_marker_pc) + ",\"insn\":" +
                    hex(k_marker_value) + ",\"next_pc\":" + hex(0) + ",\"target\":" + hex(0) +
                    ",\"before_s0\":" + hex(before_s0) + ",\"after_s0\":" + hex(after_s0) + ",\"sp\":" + hex(sp);
    for (const char *k : {"ra", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2"})
        s += std::string(",\"") + k + "\":" + hex(0);
    // The reply carries four task fields between t2 and the frame that the dump file leaves out,
    // so one builder serves both forms.
    if (!for_file)
        for (const char *k : {"current_tcb", "task_ptr", "task_mode", "task_submode"})
            s += std::string(",\"") + k + "\":" + hex(0);
    return s + ",\"frame\":7,\"transferred\":0}";
}

// Closes two braces, that of "regs" and that of the whole reply, so it has to be the last piece
// appended. It reads 32 registers from the pointer.
std::string regs_of(const u32 *gpr) {
    std::string s = "\"regs\":{";
    for (int r = 0; r < 32; r++) s += std::string(r ? "," : "") + "\"" + k_psx_gpr_names[r] + "\":" + hex(gpr[r]);
    return s + "}}";
}

// The captured values are read by position, in the order of the keys array below. Only the first
// seven are used, so the 32-entry zero array can stand for an empty capture as well.
std::string break_state(int id, bool active, u32 lo, u32 hi, u64 hits, const u32 *captured, u32 frame) {
    std::string s = head(id) + ",\"active\":" + (active ? "true" : "false") + ",\"lo\":" + hex(lo) +
                    ",\"hi\":" + hex(hi) + ",\"hits\":" + std::to_string(hits);
    const char *keys[] = {"target", "ra", "a0", "a1", "a2", "a3", "sp"};
    for (int i = 0; i < 7; i++) s += std::string(",\"") + keys[i] + "\":" + hex(captured[i]);
    return s + ",\"frame\":" + std::to_string(frame) + ",\"paused\":false}";
}

// A file that cannot be opened reads as an empty string, so comparing it with the expected text
// fails without a separate existence check. The stream-buffer iterator keeps blanks and newlines.
std::string read_file(const fs::path &p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets its own guest run, so one test may overwrite the interpreter's globals by hand
// without changing what the next one starts from.
class InterpCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared so that a value inherited from the shell cannot reach the run.
        unsetenv("PSX_INTERPRET_ALL");
        // The counters must be cleared before the guest runs, not after it. The first test
        // compares the interpreter's total with the instruction count of this one run, and a later
        // reset would wipe the state the commands report.
        reset();
        test_machine_reset();
        run_ = guest_run_rom_named(&ctx_, "interp_rom", k_budget);
        // A fatal failure in SetUp keeps the test body from running, so the rows are not checked
        // against a half-finished guest.
        ASSERT_TRUE(run_.finished);
        ASSERT_EQ(guest_mailbox()->values[136], 5050u) << "the RAM routine ran";
    }
    void TearDown() override { reset(); }
    void reset() {
        debug_watch_reset_for_tests();
        dirty_ram_interp_reset_for_tests();
        fntrace_reset_for_tests();
        // The frame counter is a plain global that the resets above are not relied on to clear.
        // Its value is stored in log records and break captures, so a leftover would show up in
        // expected texts.
        s_frame_count = 0;
    }
    // Holds the registers the guest ended with. The tests use them as expected values for sp and
    // for the break's capture, and as contents for a register snapshot.
    CPUState ctx_;
    GuestRunResult run_{};
};

// ---- statistics, records and controls ---------------------------------------------

TEST_F(InterpCommands, OneTableOverTheInterpreterState) {
    // Register numbers follow the MIPS convention: 29 is sp, 31 is ra, and 4 to 7 are a0 to a3.
    const u32 sp = ctx_.gpr[29];
    const u32 zeros[32] = {};
    // The order is that of the keys in break_state: target, ra, a0 to a3, sp. The first value is
    // the address dispatched to the break further down.
    const u32 fired[7] = {0x80080000u, ctx_.gpr[31], ctx_.gpr[4], ctx_.gpr[5], ctx_.gpr[6], ctx_.gpr[7], sp};
    run_rows({
        // Counters, the entry table and the bitmaps, keys in order. The guest
        // runs as one run from the reset vector (calls are followed flat) until
        // the instruction guard stops it in its final spin; interrupt delivery
        // may leave a later run before its instructions are added to its entry.
        {R"({"cmd":"dirty_ram_stats","id":1})", "",
         [&](const Value &v) {
             EXPECT_EQ(v.keys(), (std::vector<std::string>{
                                     "id", "ok", "blocks_run", "insns_run", "aborts", "guard_yields",
                                     "native_handoffs", "dirty_bitmap", "per_pc", "dirty_bitmap_words",
                                     "text_native_blocked", "text_diverged_pages", "text_exact_mismatches",
                                     "text_exact_last_range", "text_exact_last_len", "text_exact_last_mismatch",
                                     "text_exact_last_live", "text_exact_last_ref", "text_modified_bitmap_words",
                                     "text_diverged_bitmap_words"}));
             EXPECT_EQ(v["insns_run"].u64(), run_.instructions);
             EXPECT_GE(v["guard_yields"].u64(), 1u);
             u64 insns = 0, hits = 0;
             // Stays empty if the table has no entry for the reset vector, so that case fails the
             // comparison below and does not pass with leftover numbers.
             std::vector<u64> reset_entry;
             for (const Value &e : v["per_pc"].items) {
                 EXPECT_EQ(e.keys(), (std::vector<std::string>{"pc", "hits", "insns", "entries"}));
                 EXPECT_GE(e["hits"].u64(), e["entries"].u64()) << "unchained entries are some of the hits";
                 EXPECT_GT(e["hits"].u64(), 0u);
                 insns += e["insns"].u64();
                 hits += e["hits"].u64();
                 // The entry table holds physical addresses, so the reset vector 0xBFC00000
                 // appears here as 0x1FC00000. The guard's record in the next row reports the same
                 // place in its virtual form.
                 if (e["pc"].hex() == 0x1FC00000u)
                     reset_entry = {e["hits"].u64(), e["insns"].u64(), e["entries"].u64()};
             }
             EXPECT_EQ(reset_entry, (std::vector<u64>{1, 1000000, 1})) << "one unchained run up to the guard";
             EXPECT_LE(insns, run_.instructions);
             EXPECT_GE(hits, v["blocks_run"].u64());
             // Sixteen words of 32 bits give one bit for each of 512 pages. The single
             // "dirty_bitmap" value repeats the first word, as the next check shows.
             EXPECT_EQ(v["dirty_bitmap_words"].size(), 16u);
             EXPECT_EQ(v["dirty_bitmap_words"][0].hex(), v["dirty_bitmap"].hex());
             EXPECT_EQ(v["text_modified_bitmap_words"].size(), 16u);
             EXPECT_EQ(v["text_diverged_bitmap_words"].size(), 16u);
         }},
        // The guard's record: the run from the reset vector (registers as at
        // reset), stopped in the spin "b ." that follows the guest's end.
        {R"({"cmd":"dirty_ram_unsupported","id":2})", "",
         [](const Value &v) {
             EXPECT_EQ(v.keys(), (std::vector<std::string>{"id", "ok", "aborts", "midblock", "entry", "entry_ra",
                                                           "entry_sp", "entry_insns", "last_pc", "last_insn",
                                                           "reason"}));
             EXPECT_EQ(v["aborts"].text, "0");
             EXPECT_EQ(v["midblock"].text, "0");
             EXPECT_EQ(v["entry"].text, "0xBFC00000");
             EXPECT_EQ(v["entry_ra"].text, "0x00000000");
             EXPECT_EQ(v["entry_sp"].text, "0x00000000");
             EXPECT_EQ(v["entry_insns"].text, "1000000");
             EXPECT_GT(v["last_pc"].hex(), 0xBFC00000u);
             EXPECT_LT(v["last_pc"].hex(), 0xBFC00180u) << "the start-up code";
             // A branch on zero equal to zero, which is taken each time. Its offset field 0xFFFF
             // is -1 word, counted from the instruction after the branch, so it lands on the
             // branch itself and the guest spins there until the guard stops it.
             EXPECT_EQ(v["last_insn"].text, "0x1000FFFF");
             EXPECT_EQ(v["reason"].text, "instruction guard");
         }},
        // The block and flow records are never written; "count" is ignored.
        {R"({"cmd":"dirty_block_log","id":3,"count":50})", log_reply(3, 0, target_filter(0, 0xFFFFFFFFu), "")},
        {R"({"cmd":"dirty_flow_log","id":4,"target_lo":"0x80080000","target_hi":"80090000"})",
         log_reply(4, 0, target_filter(0x80080000u, 0x80090000u), "")},
        {R"({"cmd":"dirty_insn_log","id":5})", log_reply(5, 0, pc_filter(0, 0xFFFFFFFFu, 0), "")},
        {R"({"cmd":"insn_freeze_status","id":6})",
         head(6) + ",\"freeze_addr\":" + hex(0) + ",\"nth\":0,\"count\":0,\"frozen\":0,\"insn_log_seq\":0}"},
    });

    // The marker writes the one instruction record.
    s_frame_count = 7;
    // Written first so that the next marker has something to replace. The rows then show total 2
    // and seq 2 but a single entry, with the second marker's pc.
    dirty_ram_log_marker(0x80000000u, 1, 2);
    dirty_ram_log_marker(k_marker_pc, k_marker_value, sp);
    const std::string marker = marker_fields(2, sp, 0, 0, false);
    // In row 11 the range 0x80080010 to 0x80080014 holds the marker. Row 12 starts one instruction
    // later and row 13 ends exactly on the marker, so both come back empty while the total stays
    // 2. Row 16 gives no address and keeps the one armed by row 15.
    run_rows({
        {R"({"cmd":"dirty_insn_log","id":10,"count":1})", log_reply(10, 2, pc_filter(0, 0xFFFFFFFFu, 0), marker)},
        // The filter is lo <= pc < hi; changed_only wants s0 to have changed.
        {R"({"cmd":"dirty_insn_log","id":11,"pc_lo":"80080010","pc_hi":"0x80080014"})",
         log_reply(11, 2, pc_filter(k_marker_pc, k_marker_pc + 4, 0), marker)},
        {R"({"cmd":"dirty_insn_log","id":12,"pc_lo":"0x80080014"})",
         log_reply(12, 2, pc_filter(k_marker_pc + 4, 0xFFFFFFFFu, 0), "")},
        {R"({"cmd":"dirty_insn_log","id":13,"pc_hi":"0x80080010"})",
         log_reply(13, 2, pc_filter(0, k_marker_pc, 0), "")},
        {R"({"cmd":"dirty_insn_log","id":14,"changed_only":1})", log_reply(14, 2, pc_filter(0, 0xFFFFFFFFu, 1), "")},
        // Arming a freeze masks the address and clears count and flag.
        {R"({"cmd":"insn_freeze","id":15,"addr":"0x80100000"})",
         head(15) + ",\"freeze_addr\":" + hex(0x00100000u) + ",\"nth\":1}"},
        {R"({"cmd":"insn_freeze","id":16,"nth":3})", head(16) + ",\"freeze_addr\":" + hex(0x00100000u) + ",\"nth\":3}"},
    });
    // Row 14 left this record out while both s0 values were 0. With 0x11 against a before_s0 of 0,
    // row 20 must return it.
    g_dirty_ram_insn_log.after_s0 = 0x11u;  // a record whose s0 changed
    fntrace_record(&ctx_, 0x0000003Cu);     // a jump through null freezes the log
    // This marker has to be dropped because the log is now frozen. Row 20 still shows the earlier
    // pc with seq 2, and row 21 reports insn_log_seq 2 where a third write would have made it 3.
    dirty_ram_log_marker(0x80001000u, 3, 4);
    // Row 22 arms again with neither address nor nth: the address stays, nth goes from 3 back to
    // 1, and row 23 shows the frozen flag cleared. In the break rows, equal bounds are refused
    // like reversed ones, and text that is not hex ("zz") is reported as a missing bound.
    run_rows({
        {R"({"cmd":"dirty_insn_log","id":20,"changed_only":1})",
         log_reply(20, 2, pc_filter(0, 0xFFFFFFFFu, 1), marker_fields(2, sp, 0, 0x11u, false))},
        {R"({"cmd":"insn_freeze_status","id":21})",
         head(21) + ",\"freeze_addr\":" + hex(0x00100000u) + ",\"nth\":3,\"count\":0,\"frozen\":1,\"insn_log_seq\":2}"},
        {R"({"cmd":"insn_freeze","id":22})", head(22) + ",\"freeze_addr\":" + hex(0x00100000u) + ",\"nth\":1}"},
        {R"({"cmd":"insn_freeze_status","id":23})",
         head(23) + ",\"freeze_addr\":" + hex(0x00100000u) + ",\"nth\":1,\"count\":0,\"frozen\":0,\"insn_log_seq\":2}"},

        // The dirty break: both bounds required, lo below hi.
        {R"({"cmd":"dirty_break_range","id":30})", err(30, "missing lo")},
        {R"({"cmd":"dirty_break_range","id":31,"lo":"0x80080000"})", err(31, "missing hi")},
        {R"({"cmd":"dirty_break_range","id":32,"hi":"0x80080000"})", err(32, "missing lo")},
        {R"({"cmd":"dirty_break_range","id":33,"lo":"0x80080000","hi":"0x80080000"})", err(33, "invalid range")},
        {R"({"cmd":"dirty_break_range","id":34,"lo":"0x80090000","hi":"0x80080000"})", err(34, "invalid range")},
        {R"({"cmd":"dirty_break_range","id":35,"lo":"zz","hi":"0x80080000"})", err(35, "missing lo")},
        {R"({"cmd":"dirty_break_state","id":36})", break_state(36, false, 0, 0, 0, zeros, 0)},
        {R"({"cmd":"dirty_break_range","id":37,"lo":"0x80080000","hi":"0x80081000"})",
         head(37) + ",\"active\":true,\"lo\":" + hex(0x80080000u) + ",\"hi\":" + hex(0x80081000u) + "}"},
        {R"({"cmd":"dirty_break_state","id":38})", break_state(38, true, 0x80080000u, 0x80081000u, 0, zeros, 0)},
    });
    // The break's recorder sees a dispatch of the RAM routine with the
    // registers the guest left.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80080000u, &ctx_), 1);
    // Row 40 shows that the hit disarmed the break: active is false, hits is 1 and the frame is 7.
    // Clearing in row 43 turns the break off but leaves its bounds and count. In the gate rows,
    // "nothex" leaves the stored upper bound as it was, and 0x123456789, too wide for 32 bits,
    // becomes 0xFFFFFFFF and is not cut to 0x23456789.
    run_rows({
        {R"({"cmd":"dirty_break_state","id":40})", break_state(40, false, 0x80080000u, 0x80081000u, 1, fired, 7)},
        // Re-arming clears what the hit captured and keeps the count.
        {R"({"cmd":"dirty_break_range","id":41,"lo":"80000000","hi":"80001000"})",
         head(41) + ",\"active\":true,\"lo\":" + hex(0x80000000u) + ",\"hi\":" + hex(0x80001000u) + "}"},
        {R"({"cmd":"dirty_break_state","id":42})", break_state(42, true, 0x80000000u, 0x80001000u, 1, zeros, 0)},
        {R"({"cmd":"dirty_break_clear","id":43})", head(43) + "}"},
        {R"({"cmd":"dirty_break_state","id":44})", break_state(44, false, 0x80000000u, 0x80001000u, 1, zeros, 0)},

        // Stored controls: each bound optional, the stored values echoed.
        {R"({"cmd":"dirty_insn_gate","id":50})", head(50) + ",\"gate_lo\":" + hex(0) + ",\"gate_hi\":" + hex(0) + "}"},
        {R"({"cmd":"dirty_insn_gate","id":51,"hi":"0x80090000"})",
         head(51) + ",\"gate_lo\":" + hex(0) + ",\"gate_hi\":" + hex(0x80090000u) + "}"},
        {R"({"cmd":"dirty_insn_gate","id":52,"lo":"0x80080000","hi":"nothex"})",
         head(52) + ",\"gate_lo\":" + hex(0x80080000u) + ",\"gate_hi\":" + hex(0x80090000u) + "}"},
        {R"({"cmd":"dirty_insn_gate","id":53,"lo":"0x123456789"})",
         head(53) + ",\"gate_lo\":" + hex(0xFFFFFFFFu) + ",\"gate_hi\":" + hex(0x80090000u) + "}"},
        {R"({"cmd":"insn_freeze_target","id":54})", head(54) + ",\"freeze_on_target\":" + hex(0) + "}"},
        {R"({"cmd":"insn_freeze_target","id":55,"target":"0x8008001C"})",
         head(55) + ",\"freeze_on_target\":" + hex(0x8008001Cu) + "}"},
        // No snapshot is taken: valid 0 and zeros, with the stored target.
        {R"({"cmd":"insn_freeze_snapshot","id":56})",
         head(56) + ",\"valid\":0,\"pc\":" + hex(0) + ",\"insn\":" + hex(0) + ",\"tcb\":" + hex(0) +
             ",\"target\":" + hex(0x8008001Cu) + "," + regs_of(zeros)},
        {R"({"cmd":"ra_load_watch","id":57})",
         head(57) + ",\"watch\":" + hex(0) + ",\"valid\":0,\"load_pc\":" + hex(0) + ",\"insn\":" + hex(0) +
             ",\"before_ra\":" + hex(0) + ",\"src_addr\":" + hex(0) + "," + regs_of(zeros)},
    });

    // A freeze target or a watched value given anew drops the snapshot it
    // would have taken; without one, the stored snapshot is reported.
    g_freeze_snap_valid = g_ra_load_snap_valid = 1;
    g_ra_load_snap_pc = 0x80080018u;
    // Gives the snapshot recognisable registers. Rows 60 and 61 both print them: the new watch
    // value in row 61 sets valid to 0 but leaves the stored pc and registers in the reply.
    for (int r = 0; r < 32; r++) g_ra_load_snap_gpr[r] = ctx_.gpr[r];
    // Set by hand so that row 63 can show it back at 0. Row 62 names no target and still reports
    // the stored 0x8008001C.
    g_insn_log_frozen = 1;
    run_rows({
        {R"({"cmd":"ra_load_watch","id":60})",
         head(60) + ",\"watch\":" + hex(0) + ",\"valid\":1,\"load_pc\":" + hex(0x80080018u) + ",\"insn\":" + hex(0) +
             ",\"before_ra\":" + hex(0) + ",\"src_addr\":" + hex(0) + "," + regs_of(ctx_.gpr)},
        {R"({"cmd":"ra_load_watch","id":61,"value":"0x80012345"})",
         head(61) + ",\"watch\":" + hex(0x80012345u) + ",\"valid\":0,\"load_pc\":" + hex(0x80080018u) +
             ",\"insn\":" + hex(0) + ",\"before_ra\":" + hex(0) + ",\"src_addr\":" + hex(0) + "," +
             regs_of(ctx_.gpr)},
        {R"({"cmd":"insn_freeze_target","id":62})", head(62) + ",\"freeze_on_target\":" + hex(0x8008001Cu) + "}"},
        {R"({"cmd":"insn_freeze_status","id":63})",
         head(63) + ",\"freeze_addr\":" + hex(0x00100000u) + ",\"nth\":1,\"count\":0,\"frozen\":0,\"insn_log_seq\":2}"},
    });
    // It was set to 1 before the rows, so a 0 here means that a command dropped the snapshot.
    EXPECT_EQ(g_freeze_snap_valid, 0);
}

// The entry list ends after the entry that takes the text past 30,719
// bytes, and the whole reply stays one JSON line inside its 32 KiB.
TEST_F(InterpCommands, TheEntryListStopsPastItsLengthAndTheReplyStaysWhole) {
    u32 used = 0;
    // An address of 0 marks a free slot. Slots filled by the guest run are counted and kept, and
    // the fillers go into the gaps between them.
    for (const DirtyRamPcSlot &s : g_dirty_ram_pc_table) used += s.addr != 0;
    // The count of used slots is the loop's only stop, so the table has to have room for at least
    // 2000 entries.
    for (u32 i = 0; used < 2000; i++) {  // more entries than fit: the run's and fillers
        DirtyRamPcSlot &s = g_dirty_ram_pc_table[i];
        if (s.addr) continue;
        // The wide counters make long entries, about 75 characters each, so roughly 400 of them
        // reach the limit and the 2000 in the table cannot all fit. The addresses differ from slot
        // to slot and are not 0, which would mark the slot as free.
        s = DirtyRamPcSlot{0x00100000u + 4 * i, 1000000000000ull + i, 123456789012ull, 99};
        used++;
    }
    run_rows({{R"({"cmd":"dirty_ram_stats","id":1})", "", [](const Value &v) {
                   // The loose bounds show that the list was cut but not dropped. The exact number
                   // depends on how long the guest's own entries are.
                   const size_t n = v["per_pc"].size();
                   EXPECT_GT(n, 100u);
                   EXPECT_LT(n, 2000u);
                   // These arrays come after the entry list in the reply, so their full size shows
                   // that cutting the list did not cost the fields behind it.
                   EXPECT_EQ(v["dirty_bitmap_words"].size(), 16u);
                   EXPECT_EQ(v["text_diverged_bitmap_words"].size(), 16u);
               }}});
    // Asked again as raw text, because the parsed value no longer holds the byte positions that
    // the limit is about.
    const std::string got = run(R"({"cmd":"dirty_ram_stats","id":1})");
    const size_t list_end = got.find("],\"dirty_bitmap_words\"");
    ASSERT_NE(list_end, std::string::npos);
    // Searches backwards from the end of the list, so it finds where the last entry begins, its
    // comma included. That position equals the length of the text before the entry was added.
    const size_t last_entry = got.rfind(",{\"pc\"", list_end);
    EXPECT_LE(last_entry, 30719u) << "the last entry started within the limit";
    EXPECT_GT(list_end, 30719u) << "and took the text past it";
    EXPECT_LT(got.size(), 32768u);
}

// ---- dump files -----------------------------------------------------------------------

// The output folder is "root" inside the scratch folder; "outside" is beside it.
TEST_F(InterpCommands, DumpFilesGoThroughTheOutputPathRule) {
    ScopedWorkDir work;
    // Taken before the move into "root", because the absolute path in row 5 and the final listing
    // both start from the scratch folder.
    const fs::path scratch = fs::current_path();
    fs::create_directories("root/sub");
    fs::create_directories("outside");
    // A relative link target is resolved from the folder that holds the link, so "../outside" seen
    // from root means the scratch folder's "outside". It gives row 6 a path that looks inner but
    // leads out.
    fs::create_directory_symlink("../outside", "root/out");
    // The move has to come before the output folder is opened; the files are later expected under
    // root and not beside it.
    fs::current_path("root");
    std::string why;
    ASSERT_TRUE(debug_output_root_open(&why)) << why;

    s_frame_count = 7;
    // The first marker since SetUp's reset, hence one entry with seq 1. No block record exists, so
    // the block file is expected with 0 entries.
    dirty_ram_log_marker(k_marker_pc, k_marker_value, ctx_.gpr[29]);
    // The folder "outside" exists, so the refusal of this path cannot be put down to a folder that
    // is not there.
    const std::string abs = (scratch / "outside" / "abs.json").string();
    auto written = [](int id, const std::string &file, int entries) {
        return head(id) + ",\"file\":\"" + file + "\",\"entries\":" + std::to_string(entries) + "}";
    };
    ::cmd_rows::run_rows({
        {R"({"cmd":"dirty_insn_dump_file","id":1})", written(1, "dirty_insn_log.json", 1)},
        {R"({"cmd":"dirty_block_dump_file","id":2})", written(2, "dirty_block_log.json", 0)},
        {R"({"cmd":"dirty_insn_dump_file","id":3,"path":"sub/insn.json"})", written(3, "sub/insn.json", 1)},
        {R"({"cmd":"dirty_insn_dump_file","id":4,"path":"../x.json"})", err(4, "open failed")},
        {"{\"cmd\":\"dirty_insn_dump_file\",\"id\":5,\"path\":\"" + abs + "\"}", err(5, "open failed")},
        {R"({"cmd":"dirty_block_dump_file","id":6,"path":"out/x.json"})", err(6, "open failed")},
        {R"({"cmd":"dirty_block_dump_file","id":7,"path":"missing/x.json"})", err(7, "open failed")},
        {"{\"cmd\":\"dirty_insn_dump_file\",\"id\":8,\"path\":\"" + std::string(600, 'p') + "\"}",
         err(8, "open failed")},
    });
    debug_output_root_close();

    const std::string record = marker_fields(1, ctx_.gpr[29], 0, 0, true);
    EXPECT_EQ(read_file("dirty_insn_log.json"), "[" + record + "]\n");
    EXPECT_EQ(read_file("sub/insn.json"), "[" + record + "]\n");
    // An empty log still produces a file, holding an empty array.
    EXPECT_EQ(read_file("dirty_block_log.json"), "[]\n");
    Value v;
    EXPECT_TRUE(test_json::Parser(read_file("dirty_insn_log.json")).parse(&v, &why)) << why;
    std::vector<std::string> found;
    // The iterator does not follow folder links by default, so "root/out" is listed as one entry.
    // Anything written through it would turn up under "outside".
    for (const auto &e : fs::recursive_directory_iterator(scratch))
        found.push_back(e.path().lexically_relative(scratch).string());
    // Folder iteration has no fixed order, so the names are sorted before they are compared with
    // the sorted list.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"outside", "root", "root/dirty_block_log.json",
                                               "root/dirty_insn_log.json", "root/out", "root/sub",
                                               "root/sub/insn.json"}))
        << "refused paths write nothing, anywhere";
}

// Nothing in the runtime writes the block and flow records; one set by hand
// shows their filters and where sp stands (before t0 in replies, after t2 in
// the block file).
TEST_F(InterpCommands, BlockAndFlowRecordsThroughTheirFiltersAndTheBlockFile) {
    ScopedWorkDir work;
    std::string why;
    ASSERT_TRUE(debug_output_root_open(&why)) << why;
    // The fields are filled by position: seq, target, ra, a0 to a3, t0 to t2, sp, frame. Each
    // register has its own value, so two swapped fields would show in the text.
    g_dirty_ram_block_log = DirtyRamBlockLog{3, 0x80080000u, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x801FFF00u, 9};
    // The counter is separate from the record and supplies the reply's total, so a record set by
    // hand needs both.
    g_dirty_ram_block_log_seq = 3;
    g_dirty_ram_flow_log = DirtyRamFlowLog{5, 0x80080010u, 0x80080020u, 0x1, 0x2, 0x3, 0x4, 0x5, 0x801FFF00u, 9};
    g_dirty_ram_flow_log_seq = 5;
    // Writes the pairs in the order given, which is what lets the reply and the file place sp
    // differently with the same helper.
    auto regs = [](std::initializer_list<std::pair<const char *, u32>> kv) {
        std::string s;
        for (const auto &p : kv) s += std::string(",\"") + p.first + "\":" + hex(p.second);
        return s;
    };
    const std::string args = regs({{"ra", 1}, {"a0", 2}, {"a1", 3}, {"a2", 4}, {"a3", 5}});
    const std::string block = "{\"seq\":3,\"target\":" + hex(0x80080000u) + args +
                              regs({{"sp", 0x801FFF00u}, {"t0", 6}, {"t1", 7}, {"t2", 8}}) + ",\"frame\":9}";
    const std::string block_file = "{\"seq\":3,\"target\":" + hex(0x80080000u) + args +
                                   regs({{"t0", 6}, {"t1", 7}, {"t2", 8}, {"sp", 0x801FFF00u}}) + ",\"frame\":9}";
    const std::string flow = "{\"seq\":5,\"pc\":" + hex(0x80080010u) + ",\"target\":" + hex(0x80080020u) + args +
                             regs({{"sp", 0x801FFF00u}}) + ",\"frame\":9}";
    // The flow filter looks at the target and not at the pc. Row 4's range 0x80080010 to
    // 0x80080020 contains the record's pc, but its target 0x80080020 is the excluded upper bound,
    // so nothing is returned. Row 2 excludes the block record in the same way.
    run_rows({
        {R"({"cmd":"dirty_block_log","id":1})", log_reply(1, 3, target_filter(0, 0xFFFFFFFFu), block)},
        {R"({"cmd":"dirty_block_log","id":2,"target_hi":"0x80080000"})",
         log_reply(2, 3, target_filter(0, 0x80080000u), "")},
        {R"({"cmd":"dirty_flow_log","id":3,"target_lo":"0x80080020","target_hi":"0x80080021"})",
         log_reply(3, 5, target_filter(0x80080020u, 0x80080021u), flow)},
        {R"({"cmd":"dirty_flow_log","id":4,"target_lo":"0x80080010","target_hi":"0x80080020"})",
         log_reply(4, 5, target_filter(0x80080010u, 0x80080020u), "")},
        {R"({"cmd":"dirty_block_dump_file","id":5})",
         head(5) + ",\"file\":\"dirty_block_log.json\",\"entries\":1}"},
    });
    debug_output_root_close();
    EXPECT_EQ(read_file("dirty_block_log.json"), "[" + block_file + "]\n");
}

}  // namespace
