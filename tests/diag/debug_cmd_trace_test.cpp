// Trace commands run in-process through the command table, one table of
// request -> reply per family. Rows of a table run in order on one server
// state; records are put into the traces through their appends.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "command_rows.h"
#include "diag/crash_text.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/debug_trace.h"
#include "diag/debug_watch.h"
#include "frontend/machine.h"

namespace {

using cmd_rows::err;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;

// The "seq" values of a reply's records, in order.
std::vector<unsigned long long> seqs(const std::string &reply) {
    // The searched key is `"seq":` with its opening quote, so longer names ending in seq, such as
    // `"match_seq":` or `"newest_seq":`, are not picked up. The key is 6 characters long, hence
    // `at + 6` lands on the first digit, and strtoull stops at the comma after the number. A reply
    // without records yields an empty vector.
    std::vector<unsigned long long> v;
    for (size_t at = reply.find("\"seq\":"); at != std::string::npos; at = reply.find("\"seq\":", at + 1))
        v.push_back(std::strtoull(reply.c_str() + at + 6, nullptr, 10));
    return v;
}
using Seqs = std::vector<unsigned long long>;

// Gives each test freshly started traces and leaves none of its state behind. Tests rely on this
// for absolute numbers: the first record appended has sequence number 0, and the default ranges
// occupy the first slots. The tests that need the traces before start-up, or in a child process,
// use plain TEST instead.
class TraceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before start-up because start-up alone keeps the storage of an earlier
        // run; only from a reset state do the traces begin as in a new process.
        reset();
        debug_traces_startup();
    }
    void TearDown() override { reset(); }
    // Clears the state that the commands share: the traces, the watches, the assembled machine and
    // the two global counters. The cycle counter matters because the cycle-watch test writes it
    // directly, and a value left over would carry into the next test.
    static void reset() {
        debug_traces_reset_for_tests();
        debug_watch_reset_for_tests();
        machine_assemble();
        s_frame_count = 0;
        psx_cycle_count = 0;
    }
};

// ---- before start-up ----------------------------------------------------------------------

TEST(TraceCommandsBeforeStartUp, DumpsAnswerNotInitializedUntilStartUp) {
    // A plain TEST rather than the fixture, since the fixture's SetUp would already have started
    // the traces and the "not initialized" replies could not be seen.
    debug_traces_reset_for_tests();
    const Row rows[] = {
        {"mmio_dump", err(0, "mmio trace not initialized")},
        {"rtrace_dump", err(0, "rtrace not initialized")},
        {"wtrace_dump", err(0, "trace not initialized")},
        {"wtrace_boot_dump", err(0, "boot trace not initialized")},
        {"wtrace_boot_summary", err(0, "boot trace not initialized")},
        {"wtrace_all_dump", err(0, "wtrace_all not initialized")},
        {"wtrace_trans_dump", err(0, "wtrace_trans not initialized")},
        {"call_focus_dump", err(0, "call_focus not initialized")},
    };
    // The commands run before start-up must answer with an error instead of touching a trace; each
    // family words it differently, so the texts are compared one by one.
    run_rows(std::vector<Row>(std::begin(rows), std::end(rows)));
    // Start-up, records, a second start-up (as after a shutdown): served, emptied,
    // and the storage the first run allocated is reused.
    debug_traces_startup();
    // Start-up by itself allocates no slots; the first append does. Without this record the
    // pointer taken next would be null and the comparison after the second start-up would prove
    // nothing.
    debug_trace_mmio_write_append(MmioTraceRecord{});
    const MmioTraceRecord *slots = debug_traces().mmio.slots;
    EXPECT_NE(slots, nullptr);
    debug_traces_startup();
    // The same pointer shows that a restart neither frees nor reallocates the ring, while the dump
    // that follows shows total 0, so only the counters went back.
    EXPECT_EQ(debug_traces().mmio.slots, slots);
    run_rows({{"mmio_dump", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
              {"wtrace_dump", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"}});
    // No fixture tears this test down, so it returns the traces to the state before start-up
    // itself.
    debug_traces_reset_for_tests();
}

// ---- I/O traces and ranges ----------------------------------------------------------------

TEST_F(TraceCommands, IoTracesAndReadRangesOnAFreshServer) {
    // Two ranges are armed from start-up, in slots 0 and 1. The fresh trace reports 0 for both
    // oldest_seq and newest_seq, so these two fields alone do not tell an empty trace from one
    // holding just record 0; total does.
    std::vector<Row> rows = {
        {"mmio_dump", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"id":3,"cmd":"rtrace_dump","count":0})",
         R"({"id":3,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {"rtrace_stats", R"({"id":0,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":2})"},
        {"rtrace_ranges", "{\"id\":0,\"ok\":true,\"count\":2,\"ranges\":[\n"
                          "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                          "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}"},
        {R"({"cmd":"rtrace_arm","hi":"10"})", err(0, "missing lo")},
        {R"({"cmd":"rtrace_arm","lo":"10"})", err(0, "missing hi")},
    };
    // Fills the remaining slots 2 to 7. The request uses 0xBF80 addresses and the reply shows
    // 0x1F80, because ranges are kept as physical addresses. For slot 2 the request is 0xBF801008
    // to 0xBF80100C and the reply 0x1F801008 to 0x1F80100C.
    for (int slot = 2; slot < 8; slot++) {
        char req[96], rep[128];
        std::snprintf(req, sizeof req, R"({"cmd":"rtrace_arm","lo":"0xBF8010%02X","hi":"0xBF8010%02X"})", slot * 4,
                      slot * 4 + 4);
        std::snprintf(rep, sizeof rep, R"({"id":0,"ok":true,"slot":%d,"lo":"0x1F8010%02X","hi":"0x1F8010%02X"})",
                      slot, slot * 4, slot * 4 + 4);
        // The two buffers are overwritten on the next pass, so this relies on Row keeping its own
        // copy of the text.
        rows.push_back({req, rep});
    }
    // With eight slots taken a ninth range is refused, although its arguments are valid.
    rows.push_back({R"({"cmd":"rtrace_arm","lo":"0","hi":"4"})", err(0, "max ranges reached")});
    // Clearing drops records but not ranges: the statistics row at the end still counts 8.
    rows.push_back({"rtrace_clear", R"({"id":0,"ok":true})"});
    rows.push_back({"mmio_clear", R"({"id":0,"ok":true})"});
    rows.push_back(
        {"rtrace_stats", R"({"id":0,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":8})"});
    run_rows(rows);
}

// Builds a read record where only the address and the frame vary, the two fields the filters below
// select on.
MmioTraceRecord io_record(u32 addr, u32 frame) {
    MmioTraceRecord r{};
    r.addr = addr;
    r.frame = frame;
    r.width = 4;
    return r;
}

TEST_F(TraceCommands, IoTraceRecordsWrapOldestFirstAndFilter) {
    MmioTraceRecord one{};
    // Each field gets its own value, so two swapped columns in the reply would show. The leading
    // 99 is the sequence number field; the append overwrites it, which is why the reply says 0.
    one = MmioTraceRecord{99, 0x1F801814, 0x11, 0x80012340, 0x80012344, 0x80012348, 0x8001234C, 0x801FFF00, 1, 2,
                          3,  4,          0x401, 0x80012350, 0x4, 0xD, 7, 2};
    debug_trace_mmio_write_append(one);
    run_rows({{R"({"cmd":"mmio_dump"})",
               R"({"id":0,"ok":true,"total":1,"available":1,"entries":[{"seq":0,"addr":"0x1F801814","val":"0x00000011",)"
               R"("func":"0x80012340","pc":"0x80012344","cpu_pc":"0x80012348","ra":"0x8001234C","sp":"0x801FFF00",)"
               R"("a0":"0x00000001","a1":"0x00000002","a2":"0x00000003","a3":"0x00000004","sr":"0x00000401",)"
               R"("epc":"0x80012350","i_stat":"0x00000004","i_mask":"0x0000000D","frame":7,"w":2}],"emitted":1})"}});

    // Three records more than the ring holds. Sequence numbers run from 0 to 262146, and 0, 1 and
    // 2 are overwritten, so the oldest one left is 3.
    const u64 n = MMIO_TRACE_SIZE + 3;
    // The frame equals the sequence number, so a frame filter names its records directly. Even
    // records go to 0x1F801070 and odd ones to 0x1F801074, which makes {3, 5} the first two
    // matches for the second address. In the frame case both bounds are included, and "100000" is
    // read as decimal while 0x186A1 is 100001.
    for (u64 i = 0; i < n; i++) debug_trace_mmio_read_append(io_record(0x1F801070 + (u32)(i & 1) * 4, (u32)i));
    struct Case {
        const char *request;
        Seqs want;
    } cases[] = {
        {R"({"cmd":"rtrace_dump","count":2})", {3, 4}},
        {R"({"cmd":"rtrace_dump","count":2,"newest":1})", {262146, 262145}},
        {R"({"cmd":"rtrace_dump","count":2,"addr":"1F801074"})", {3, 5}},
        {R"({"cmd":"rtrace_dump","frame_lo":"100000","frame_hi":"0x186A1"})", {100000, 100001}},
        {R"({"cmd":"rtrace_dump","count":-5,"newest":1,"frame_hi":"2"})", {}},  // frames 0-2 were overwritten
    };
    // The field emitted counts what the filter let through, while available stays at the ring's
    // 262144 records whatever the filter.
    for (const Case &c : cases) {
        const std::string reply = run(c.request);
        EXPECT_EQ(seqs(reply), c.want) << c.request;
        EXPECT_EQ(dbg_client::reply_field(reply, "emitted"), std::to_string(c.want.size())) << c.request;
        EXPECT_EQ(dbg_client::reply_field(reply, "available"), "262144") << c.request;
    }
    // Total keeps counting past the capacity, so oldest_seq is total minus capacity: 262147 -
    // 262144 = 3.
    EXPECT_EQ(run("rtrace_stats"),
              "{\"id\":0,\"ok\":true,\"total\":262147,\"capacity\":262144,\"oldest_seq\":3,\"newest_seq\":262146,"
              "\"ranges\":2}\n");
}

// The widest dump cannot fit the reply cap: it stops short and says how many.
TEST_F(TraceCommands, AFullIoTraceDumpStaysWithinTheReplyCap) {
    // Eight hex digits in each address field and a ten-digit frame make the entries long. One
    // takes over 300 characters, while 64 MiB shared among 262144 records leaves 256 for each, so
    // the full ring cannot fit.
    MmioTraceRecord r{0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                      0xFFFFFFFF, 4000000000u, 4};
    // Exactly one ring's worth of records, so nothing wraps and the listing can be expected to
    // begin at sequence number 0.
    for (u32 i = 0; i < MMIO_TRACE_SIZE; i++) debug_trace_mmio_write_append(r);
    const std::string reply = run(R"({"cmd":"mmio_dump","count":262144})");
    EXPECT_LE(reply.size(), 64u << 20);
    // Stopping at the cap must still close the entry list and the object; a reply cut in the
    // middle of an entry would fail here.
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply));
    const Seqs listed = seqs(reply);
    // The lower bound guards against a dump that gives up far too early, the upper one confirms
    // that the cap was really reached.
    EXPECT_GT(listed.size(), 100000u);
    EXPECT_LT(listed.size(), 262144u);
    EXPECT_EQ(dbg_client::reply_field(reply, "emitted"), std::to_string(listed.size()));
    EXPECT_EQ(listed.front(), 0u);
    // A last number of size - 1 after a first of 0 means the dump is an unbroken run from the
    // oldest record, with the missing records all at the newer end.
    EXPECT_EQ(listed.back(), listed.size() - 1);
}

// ---- saved registers and probes -----------------------------------------------------------

TEST_F(TraceCommands, SavedRegistersAndProbesOnAFreshServer) {
    // An empty search is a success with found false, not an error. The probe replies have a line
    // break inside the entry list even when it is empty, unlike the saved-register ones, so the
    // expected texts differ in layout.
    run_rows({
        {"sreg_trace_find", R"({"id":0,"ok":true,"found":false,"total":0,"entries":[]})"},
        {R"({"id":8,"cmd":"sreg_trace_find","yield_only":0,"zero":0})",
         R"({"id":8,"ok":true,"found":false,"total":0,"entries":[]})"},
        {"sreg_trace_stats", R"({"id":0,"ok":true,"total":0,"available":0,"capacity":262144})"},
        {"sreg_trace_dump", R"({"id":0,"ok":true,"total":0,"available":0,"oldest_seq":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"probe_trace","count":0})", "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}"},
        {"probe_trace", "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}"},
        {"sreg_trace_clear", R"({"id":0,"ok":true})"},
        {"probe_clear", R"({"id":0,"ok":true})"},
    });
}

// Builds a record with two of the saved registers set; the others stay zero. The searches below
// look at the control block, the function, the frame and whether the registers are zero.
SregTraceRecord sreg(u32 tcb, u32 func, u32 s0, u32 s1, u32 frame) {
    SregTraceRecord r{};
    r.tcb = tcb;
    r.func = func;
    r.s[0] = s0;
    r.s[1] = s1;
    r.frame = frame;
    return r;
}

TEST_F(TraceCommands, SavedRegisterSearchesAndWindows) {
    // Two control blocks whose records are interleaved, so that filtering by block leaves gaps in
    // the sequence numbers: A owns 0, 2 and 3, B owns only 1.
    const u32 A = 0x800A0000, B = 0x800B0000;
    // The functions of records 0, 2 and 3 count as yields and that of record 1 does not. Without
    // options a search wants both a yield and zero registers, so records 0 and 3 qualify;
    // yield_only 0 and zero 0 lift the two conditions separately.
    debug_trace_sreg_append(sreg(A, 0x800223E0, 0, 0, 5));   // 0: yield, zero
    debug_trace_sreg_append(sreg(B, 0x80030000, 7, 0, 5));   // 1
    debug_trace_sreg_append(sreg(A, 0x800171D4, 1, 0, 6));   // 2: yield, s0 non-zero
    debug_trace_sreg_append(sreg(A, 0x8005B40C, 0, 0, 9));   // 3: yield, zero
    struct Case {
        const char *request;
        const char *match_seq;
        Seqs entries;
    } cases[] = {
        // The window reaches below the start of the trace: it starts at the oldest record.
        {R"({"cmd":"sreg_trace_find"})", "0", {0, 1, 2, 3}},
        {R"({"cmd":"sreg_trace_find","newest":1,"window":1})", "3", {2, 3}},
        {R"({"cmd":"sreg_trace_find","tcb":"800B0000","yield_only":0,"zero":0})", "1", {1}},
        {R"({"cmd":"sreg_trace_find","tcb":"800A0000","zero":0,"frame_lo":"6","window":0})", "2", {2}},
        {R"({"cmd":"sreg_trace_find","tcb":"800A0000","window":99})", "0", {0, 2, 3}},
        {R"({"cmd":"sreg_trace_find","frame_lo":"10"})", "<absent>", {}},
    };
    // A search first picks one match, the oldest or with newest the latest, and then lists the
    // records around it. With newest and window 1 the match is 3 and the list is {2, 3}, as
    // nothing follows 3. A tcb filter applies to the surroundings too: window 99 around record 0
    // of A skips record 1.
    for (const Case &c : cases) {
        const std::string reply = run(c.request);
        EXPECT_EQ(dbg_client::reply_field(reply, "match_seq"), c.match_seq) << c.request;
        // The match itself is part of the list, even with window 0, so an empty list and found
        // false go together. When nothing is found the match_seq field is left out altogether.
        EXPECT_EQ(dbg_client::reply_field(reply, "found"), c.entries.empty() ? "false" : "true") << c.request;
        EXPECT_EQ(seqs(reply), c.entries) << c.request;
        EXPECT_TRUE(dbg_client::one_json_line_or_nothing(reply)) << reply;
    }
    struct DumpCase {
        const char *request;
        Seqs entries;
    } dumps[] = {
        {R"({"cmd":"sreg_trace_dump"})", {0, 1, 2, 3}},
        {R"({"cmd":"sreg_trace_dump","count":1})", {3}},
        {R"({"cmd":"sreg_trace_dump","count":1,"tcb":"800A0000"})", {0}},
        {R"({"cmd":"sreg_trace_dump","newest":1,"tcb":"800A0000"})", {3, 2, 0}},
        {R"({"cmd":"sreg_trace_dump","func_lo":"80030000","func_hi":"8005B40C"})", {1}},
        {R"({"cmd":"sreg_trace_dump","seq_lo":"2"})", {2, 3}},
        {R"({"cmd":"sreg_trace_dump","seq_lo":"900"})", {}},
        {R"({"cmd":"sreg_trace_dump","frame_lo":"6","frame_hi":"6"})", {2}},
    };
    // Without a filter, count 1 gives the newest record, 3; with a tcb filter it gives the oldest
    // match, 0. The function range leaves out its upper bound, so 8005B40C drops record 3, whereas
    // the frame range 6 to 6 includes both ends and finds record 2.
    for (const DumpCase &c : dumps) EXPECT_EQ(seqs(run(c.request)), c.entries) << c.request;
    // Previous values come from the last record of the same control block.
    const std::string third = run(R"({"cmd":"sreg_trace_dump","seq_lo":"3"})");
    // Record 2 is the one before record 3 on block A, and its first saved register was 1. The
    // comparison value carries quotes because the field is returned as it stands in the JSON.
    EXPECT_EQ(dbg_client::reply_field(third, "prev_s0"), "\"0x00000001\"");
    // Record 1 is the first for block B, so there is no earlier value to report and the field
    // reads zero.
    const std::string second = run(R"({"cmd":"sreg_trace_dump","seq_lo":"1","count":1})");
    EXPECT_EQ(dbg_client::reply_field(second, "prev_s0"), "\"0x00000000\"");
    EXPECT_EQ(run("sreg_trace_stats"), "{\"id\":0,\"ok\":true,\"total\":4,\"available\":4,\"capacity\":262144}\n");
    // Clearing restarts the trace: the next record is the first again and reports zero as its
    // previous value.
    run("sreg_trace_clear");
    debug_trace_sreg_append(sreg(A, 0x800223E0, 0, 0, 5));
    EXPECT_EQ(dbg_client::reply_field(run("sreg_trace_dump"), "prev_s0"), "\"0x00000000\"");
}

// One record checks the exact layout, then the ring is filled past its end to check which records
// a count selects.
TEST_F(TraceCommands, TheProbeTraceListsTheNewestRecordsOldestFirst) {
    ProbeTraceRecord r{};
    r.pc = 0xBFC00100;
    r.byte_seq = 12;
    r.frame = 3;
    r.in_exc = 1;
    debug_trace_probe_append(r);
    EXPECT_EQ(run("probe_trace"),
              "{\"id\":0,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[\n"
              "{\"seq\":0,\"pc\":\"0xBFC00100\",\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"byte_seq\":12,"
              "\"ra\":\"0x00000000\",\"sp\":\"0x00000000\",\"v0\":\"0x00000000\",\"v1\":\"0x00000000\","
              "\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\","
              "\"sr\":\"0x00000000\",\"epc\":\"0x00000000\",\"istat\":\"0x00000000\",\"imask\":\"0x00000000\","
              "\"frame\":3,\"in_exc\":1}\n]}\n");
    // The loop starts at 1 because one record is already stored, which makes 65538 in total.
    // Sequence numbers run to 65537 and the two oldest, 0 and 1, are gone.
    for (u32 i = 1; i < PROBE_TRACE_SIZE + 2; i++) debug_trace_probe_append(r);
    EXPECT_EQ(seqs(run(R"({"cmd":"probe_trace","count":3})")), (Seqs{65535, 65536, 65537}));
    // A count above the capacity is cut to the 65536 records held, starting at 2.
    const std::string all = run(R"({"cmd":"probe_trace","count":70000})");
    const Seqs listed = seqs(all);
    ASSERT_EQ(listed.size(), 65536u);
    EXPECT_EQ(listed.front(), 2u);
    EXPECT_EQ(listed.back(), 65537u);
    // This reply has line breaks between its entries, so it is checked as one JSON value rather
    // than as one JSON line.
    EXPECT_TRUE(dbg_client::one_json_value_or_nothing(all));
}

// ---- cycle watch --------------------------------------------------------------------------

TEST_F(TraceCommands, CycleWatchCommands) {
    // The hit limit is kept between 1 and 1024: 5000 becomes 1024, 0 becomes 1, and 16 applies
    // when n is missing. Whether an end was given is decided on the physical address, so A0000000,
    // which maps to 0, leaves region at 0 just as "0" does. Clearing disarms and zeroes the
    // addresses but keeps the last limit, hence max_hits 1 in the final dump.
    run_rows({
        {"cyc_watch", err(0, "cyc_watch requires pc")},
        {R"({"cmd":"cyc_watch","pc":"80010000","n":5000})",
         R"({"id":0,"ok":true,"anchor":"0x80010000","anchor_phys":"0x00010000","end":"0x00000000",)"
         R"("end_phys":"0x00000000","region":0,"max_hits":1024})"},
        {R"({"cmd":"cyc_watch","pc":"80010000","end":"0","n":2})",
         R"({"id":0,"ok":true,"anchor":"0x80010000","anchor_phys":"0x00010000","end":"0x00000000",)"
         R"("end_phys":"0x00000000","region":0,"max_hits":2})"},
        {R"({"cmd":"cyc_watch","pc":"80010000","end":"A0000000"})",
         R"({"id":0,"ok":true,"anchor":"0x80010000","anchor_phys":"0x00010000","end":"0xA0000000",)"
         R"("end_phys":"0x00000000","region":0,"max_hits":16})"},
        {R"({"cmd":"cyc_watch","pc":"0x80010000","end":"0xA0020000","n":0})",
         R"({"id":0,"ok":true,"anchor":"0x80010000","anchor_phys":"0x00010000","end":"0xA0020000",)"
         R"("end_phys":"0x00020000","region":1,"max_hits":1})"},
        {"cyc_watch_dump", "{\"id\":0,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\","
                           "\"end\":\"0xA0020000\",\"end_phys\":\"0x00020000\",\"region\":1,\"armed\":1,"
                           "\"max_hits\":1,\"hits\":0,\"entries\":[\n]}"},
        {"cyc_watch_clear", R"({"id":0,"ok":true})"},
        {"cyc_watch_dump", "{\"id\":0,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\","
                           "\"end\":\"0x00000000\",\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,"
                           "\"max_hits\":1,\"hits\":0,\"entries\":[\n]}"},
    });
}

TEST_F(TraceCommands, CycleWatchHitsWithAndWithoutAnEnd) {
    // Stands in for the emulated program arriving at an address at a given cycle. The counter has
    // to be set before the call, because the hit takes its time from it.
    auto reach = [](u64 cycle, u32 addr) {
        psx_cycle_count = cycle;
        debug_server_dirty_break_maybe_pause(addr, nullptr);
    };
    // With no end address, each arrival at the anchor is a hit and records the absolute cycle
    // count.
    run(R"({"cmd":"cyc_watch","pc":"80010000","n":2})");
    reach(500, 0x80010000);
    // The same place through its physical address also counts, since both sides are compared as
    // physical addresses; the dump shows 0x00010000 for both hits.
    reach(900, 0x00010000);
    reach(950, 0x80010000);  // disarmed at the maximum
    run_rows({{"cyc_watch_dump",
               "{\"id\":0,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
               "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":2,\"hits\":2,\"entries\":[\n"
               "{\"hit_index\":0,\"pc\":\"0x00010000\",\"cycles\":500}\n"
               ",{\"hit_index\":1,\"pc\":\"0x00010000\",\"cycles\":900}\n]}"}});
    // Arming again starts from no hits, so the two hits of the first watch are absent from the
    // next dump.
    run(R"({"cmd":"cyc_watch","pc":"80010000","end":"80010040"})");
    // With an end address the anchor only opens the region and is not a hit. The hit comes at the
    // end and holds the elapsed cycles, 1234 - 1000 = 234.
    reach(1000, 0x80010000);
    reach(1234, 0x80010040);
    // The previous arrival closed the region, so this one is not counted. The watch stays armed
    // for the next pass through the anchor, as 1 hit is below the limit of 16.
    reach(2000, 0x80010040);  // outside a region
    run_rows({{"cyc_watch_dump",
               "{\"id\":0,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x80010040\","
               "\"end_phys\":\"0x00010040\",\"region\":1,\"armed\":1,\"max_hits\":16,\"hits\":1,\"entries\":[\n"
               "{\"hit_index\":0,\"pc\":\"0x00010040\",\"cycles\":234}\n]}"}});
}

// ---- write ranges -------------------------------------------------------------------------

TEST_F(TraceCommands, WriteRangesStartWithTheDefaultsAndHoldSixtyFour) {
    // The ranges armed at start-up, in slot order. The order is part of the expectation: after
    // slot 0 is deleted below, the second pair has to appear as slot 0.
    static const u32 k_defaults[22][2] = {
        {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
        {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
        {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
        {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
        {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
    // The expected reply is assembled from the table, with a comma before each entry but the
    // first, so a change to the defaults is made in one place here.
    std::string defaults = R"({"id":0,"ok":true,"count":22,"ranges":[)";
    for (int i = 0; i < 22; i++) {
        char r[80];
        std::snprintf(r, sizeof r, R"(%s{"slot":%d,"lo":"0x%08X","hi":"0x%08X"})", i ? "," : "", i, k_defaults[i][0],
                      k_defaults[i][1]);
        defaults += r;
    }
    defaults += "]}";
    std::vector<Row> rows = {
        {"wtrace_ranges", defaults},
        {"wtrace_stats", R"({"id":0,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":22})"},
        {R"({"cmd":"wtrace_add","hi":"4"})", err(0, "missing lo")},
        {R"({"cmd":"wtrace_arm","lo":"4"})", err(0, "missing hi")},
    };
    // Slots 22 to 63 are filled by wtrace_add on even numbers and wtrace_arm on odd ones, so the
    // two names must share one list. The low bound is given in the 0x80 segment and the high bound
    // in the 0xA0 segment; both come back physical. Slot 22 becomes 0x00100160 to 0x00100170.
    for (int slot = 22; slot < 64; slot++) {
        char req[96], rep[128];
        std::snprintf(req, sizeof req, R"({"cmd":"%s","lo":"0x%08X","hi":"0x%08X"})",
                      slot & 1 ? "wtrace_arm" : "wtrace_add", 0x80100000u + slot * 16, 0xA0100010u + slot * 16);
        std::snprintf(rep, sizeof rep, R"({"id":0,"ok":true,"slot":%d,"lo":"0x%08X","hi":"0x%08X"})", slot,
                      0x100000u + slot * 16, 0x100010u + slot * 16);
        rows.push_back({req, rep});
    }
    // The list is full at 64, so another range is refused. A missing slot and slot 64, one past
    // the last index, are both invalid.
    rows.push_back({R"({"cmd":"wtrace_add","lo":"0","hi":"4"})", err(0, "max ranges reached")});
    rows.push_back({"wtrace_del", err(0, "invalid slot")});
    rows.push_back({R"({"cmd":"wtrace_disarm","slot":64})", err(0, "invalid slot")});
    // Deleting closes the gap: the ranges after the deleted one move down by one slot, so slot
    // numbers a client remembers are no longer valid after a delete.
    rows.push_back({R"({"cmd":"wtrace_del","slot":0})", R"({"id":0,"ok":true})"});
    run_rows(rows);
    const std::string after = run("wtrace_ranges");
    EXPECT_EQ(dbg_client::reply_field(after, "count"), "63");
    // The range from slot 1 is now in slot 0, and the one from slot 2 follows it.
    EXPECT_NE(after.find(R"([{"slot":0,"lo":"0x00079DF0","hi":"0x00079E04"},{"slot":1,"lo":"0x0000E044")"),
              std::string::npos);
    // The last range was added as slot 63, from 0x100000 + 63 * 16 = 0x1003F0, and now closes the
    // list as slot 62.
    EXPECT_NE(after.find(R"({"slot":62,"lo":"0x001003F0","hi":"0x00100400"}]})"), std::string::npos);
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(after));
    // wtrace_range replaces the whole list with a single range. Bounds that are equal once made
    // physical, such as 80074000 and 00074000, leave the list empty instead of storing a range
    // that could match nothing. A range added afterwards starts at slot 0 again.
    run_rows({
        {R"({"cmd":"wtrace_range","lo":"80074000","hi":"80074100"})",
         R"({"id":0,"ok":true,"lo":"0x00074000","hi":"0x00074100"})"},
        {"wtrace_ranges", R"({"id":0,"ok":true,"count":1,"ranges":[{"slot":0,"lo":"0x00074000","hi":"0x00074100"}]})"},
        {R"({"cmd":"wtrace_range","lo":"80074000","hi":"00074000"})",
         R"({"id":0,"ok":true,"lo":"0x00074000","hi":"0x00074000"})"},
        {"wtrace_ranges", R"({"id":0,"ok":true,"count":0,"ranges":[]})"},
        {R"({"cmd":"wtrace_range","lo":"1"})", err(0, "missing hi")},
        {R"({"cmd":"wtrace_add","lo":"10","hi":"20"})", R"({"id":0,"ok":true,"slot":0,"lo":"0x00000010","hi":"0x00000020"})"},
        {"wtrace_disarm_all", R"({"id":0,"ok":true})"},
        {"wtrace_ranges", R"({"id":0,"ok":true,"count":0,"ranges":[]})"},
    });
}

// ---- write traces -------------------------------------------------------------------------

TEST_F(TraceCommands, WriteTracesOnAFreshServer) {
    // Each trace has its own capacity. The all-writes statistics carry no ranges field, while the
    // transition trace reports one range from start-up. The clear and reset commands must succeed
    // on traces that have no storage yet.
    run_rows({
        {"wtrace_dump", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {"wtrace_all_dump", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {"wtrace_trans_dump", R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {"wtrace_all_stats", R"({"id":0,"ok":true,"total":0,"capacity":4194304,"oldest_seq":0,"newest_seq":0})"},
        {"wtrace_trans_stats",
         R"({"id":0,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0,"ranges":1})"},
        {"wtrace_reset", R"({"id":0,"ok":true})"},
        {"wtrace_clear", R"({"id":0,"ok":true})"},
        {"wtrace_all_reset", R"({"id":0,"ok":true})"},
        {"wtrace_trans_reset", R"({"id":0,"ok":true})"},
    });
}

TEST_F(TraceCommands, WriteTraceRecordsWrapAndFilter) {
    // Only some fields are set, so the reply also pins how untouched fields print: registers as
    // eight zero digits and a dma_ch of -1 as a signed number.
    WTraceRecord one{};
    one.addr = 0x79EB4;
    one.old_value = 1;
    one.new_value = 2;
    one.ra = 0x80012000;
    one.t1 = 0x77;
    one.frame = 12;
    one.width = 4;
    one.dma_ch = -1;
    debug_trace_wtrace_append(one);
    run_rows({{"wtrace_dump",
               R"({"id":0,"ok":true,"total":1,"available":1,"entries":[{"seq":0,"addr":"0x00079EB4","old":"0x00000001",)"
               R"("new":"0x00000002","ra":"0x80012000","func":"0x00000000","pc":"0x00000000","cpu_pc":"0x00000000",)"
               R"("sp":"0x00000000","v0":"0x00000000","v1":"0x00000000","a0":"0x00000000","a1":"0x00000000",)"
               R"("a2":"0x00000000","a3":"0x00000000","t0":"0x00000000","t1":"0x00000077","frame":12,"w":4,)"
               R"("dma_ch":-1}],"emitted":1})"}});
    // Clearing also restarts the numbering, so the loop that follows begins at 0 and the expected
    // numbers can be read straight from its counter.
    run("wtrace_clear");
    // Two records more than the ring holds, leaving 2 to 262145. The addresses cycle through
    // 0x7000, 0x7004, 0x7008 and 0x700C, and a frame spans 100 records. None of these addresses
    // lies in a default range: the append stores what it is given, without looking at the ranges.
    for (u32 i = 0; i < WTRACE_SIZE + 2; i++) {
        WTraceRecord r{};
        r.addr = 0x7000 + (i % 4) * 4;
        r.frame = i / 100;
        debug_trace_wtrace_append(r);
    }
    struct Case {
        const char *request;
        Seqs want;
    } cases[] = {
        {R"({"cmd":"wtrace_dump","count":2})", {2, 3}},
        {R"({"cmd":"wtrace_dump","count":2,"newest":1})", {262145, 262144}},
        {R"({"cmd":"wtrace_dump","count":3,"addr_lo":"80007004","addr_hi":"80007008"})", {5, 9, 13}},
        {R"({"cmd":"wtrace_dump","count":0,"frame_lo":2000,"frame_hi":2000})", {200000}},
        {R"({"cmd":"wtrace_dump","count":2,"frame_lo":2621})", {262100, 262101}},
        {R"({"cmd":"wtrace_dump","count":2,"newest":1,"frame_lo":0,"frame_hi":2})", {299, 298}},
    };
    // The range 80007004 to 80007008 excludes its upper bound and so matches only 0x7004, records
    // 5, 9 and 13, as record 1 was overwritten. Count 0 is raised to 1, giving just the first
    // record of frame 2000. Frames 0 to 2 end at record 299, where the newest-first listing
    // begins.
    for (const Case &c : cases) {
        EXPECT_EQ(seqs(run(c.request)), c.want) << c.request;
    }
    EXPECT_EQ(run("wtrace_stats"),
              "{\"id\":0,\"ok\":true,\"total\":262146,\"capacity\":262144,\"oldest_seq\":2,\"newest_seq\":262145,"
              "\"ranges\":22}\n");
}

TEST_F(TraceCommands, AllWritesAndTransitionTraces) {
    // Ten records 4 bytes apart from 0x100, with the value and the frame equal to the index. The
    // last one is therefore at 0x100 + 9 * 4 = 0x124.
    for (u32 i = 0; i < 10; i++) debug_trace_wtrace_all_append(WTraceAllRecord{0, 0x100 + i * 4, i, 0x80010000, 0, i, 1});
    run_rows({{R"({"cmd":"wtrace_all_dump","count":1,"newest":1})",
               R"({"id":0,"ok":true,"total":10,"available":10,"entries":[{"seq":9,"addr":"0x00000124","new":"0x00000009",)"
               R"("pc":"0x80010000","ra":"0x00000000","frame":9,"w":1}],"emitted":1})"},
              {"wtrace_all_stats", R"({"id":0,"ok":true,"total":10,"capacity":4194304,"oldest_seq":0,"newest_seq":9})"}});
    // The address bounds are hexadecimal without a prefix and the upper one is excluded: 0x108 and
    // 0x10C match, 0x110 does not.
    EXPECT_EQ(seqs(run(R"({"cmd":"wtrace_all_dump","addr_lo":"108","addr_hi":"110"})")), (Seqs{2, 3}));

    WTraceTransRecord t{};
    // Four records more than the capacity, so 4 to 1048579 remain. Odd records go to 0x204 and
    // even ones to 0x200.
    for (u32 i = 0; i < WTRACE_TRANS_SIZE + 4; i++) {
        t.addr = 0x200 + (i & 1) * 4;
        debug_trace_wtrace_trans_append(t);
    }
    struct Case {
        const char *request;
        Seqs want;
    } cases[] = {
        {R"({"cmd":"wtrace_trans_dump","count":2})", {4, 5}},
        {R"({"cmd":"wtrace_trans_dump","count":2,"seq_lo":"0"})", {4, 5}},  // clamped to the oldest
        {R"({"cmd":"wtrace_trans_dump","count":2,"seq_lo":"1048578"})", {1048578, 1048579}},
        {R"({"cmd":"wtrace_trans_dump","count":2,"seq_lo":"99999999"})", {}},  // clamped to the total
        {R"({"cmd":"wtrace_trans_dump","count":2,"seq_lo":"-1"})", {}},
        {R"({"cmd":"wtrace_trans_dump","count":2,"newest":1,"seq_lo":"1048578"})", {1048579, 1048578}},
        {R"({"cmd":"wtrace_trans_dump","count":2,"addr_lo":"204","addr_hi":"208"})", {5, 7}},
    };
    // seq_lo is a lower bound in both directions: listing newest first from 1048578 returns
    // 1048579 and then 1048578 and stops there. A value of -1 is not moved up to the oldest
    // record; it yields nothing, like a value past the end.
    for (const Case &c : cases) EXPECT_EQ(seqs(run(c.request)), c.want) << c.request;
    EXPECT_EQ(run("wtrace_trans_stats"),
              "{\"id\":0,\"ok\":true,\"total\":1048580,\"capacity\":1048576,\"oldest_seq\":4,\"newest_seq\":1048579,"
              "\"ranges\":1}\n");
}

// ---- boot trace and summary ---------------------------------------------------------------

TEST_F(TraceCommands, TheBootTraceFillsOnceAndNeverWraps) {
    run_rows({
        {"wtrace_boot_stats",
         R"({"id":0,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,"ranges":1,"full":false})"},
        {"wtrace_boot_dump", R"({"id":0,"ok":true,"total":0,"stored":0,"entries":[],"emitted":0})"},
        {"wtrace_boot_summary", R"({"id":0,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"},
    });
    WTraceRecord r{};
    // Five writes arrive after the trace is full. They are counted but not stored, so total is
    // 262149 while stored stays at 262144.
    for (u32 i = 0; i < WTRACE_BOOT_SIZE + 5; i++) {
        r.addr = 0x1000 + (i & 7) * 4;
        r.dma_ch = 3;  // not kept by the boot trace
        debug_trace_wtrace_boot_append(r);
    }
    // newest_seq follows the count and not the storage: 262148 is the number of the last write
    // seen, though no record with that number can be dumped.
    run_rows({
        {"wtrace_boot_stats",
         R"({"id":0,"ok":true,"total":262149,"stored":262144,"capacity":262144,"newest_seq":262148,"ranges":1,)"
         R"("full":true})"},
    });
    EXPECT_EQ(seqs(run(R"({"cmd":"wtrace_boot_dump","count":2})")), (Seqs{0, 1}));
    // The newest record available is the last one stored, 262143, not the newest_seq of the
    // statistics.
    EXPECT_EQ(seqs(run(R"({"cmd":"wtrace_boot_dump","count":2,"newest":1})")), (Seqs{262143, 262142}));
    EXPECT_EQ(seqs(run(R"({"cmd":"wtrace_boot_dump","count":2,"addr_lo":"1008","addr_hi":"100C"})")), (Seqs{2, 10}));
    // The records were given channel 3, yet the dump has no such field, unlike the dump of the
    // ordinary write trace.
    EXPECT_EQ(run(R"({"cmd":"wtrace_boot_dump","count":1})").find("dma_ch"), std::string::npos);
    // A reset makes room again, so full returns to false and the trace can be filled a second
    // time.
    run_rows({{"wtrace_boot_reset", R"({"id":0,"ok":true})"},
              {"wtrace_boot_stats",
               R"({"id":0,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,"ranges":1,"full":false})"}});
}

TEST_F(TraceCommands, TheBootSummaryAggregatesPerAddress) {
    // Thirteen values chosen so that the aggregates differ: two leading zeros, immediate repeats,
    // one 0xFF, one 0xFFFF, and a final run of distinct values that exceeds the eight transitions
    // listed.
    const u32 values[] = {0, 0, 5, 5, 0xFF, 7, 7, 0xFFFF, 1, 2, 3, 4, 5};
    u32 frame = 10;
    for (u32 v : values) {
        WTraceRecord r{};
        r.addr = 0x2000;
        r.new_value = v;
        // The program counter takes the frame before the increment below, so the first is
        // 0x8004000A for frame 10 and the last 0x80040016 for frame 22.
        r.pc = 0x80040000 + frame;
        r.ra = 0x80050000;
        r.func = 0x80060000;
        r.frame = frame++;
        r.width = 2;
        debug_trace_wtrace_boot_append(r);
        // The second address is written once after each write to the first. That gives 0x2000 the
        // even sequence numbers 0 to 24 and 0x3000 the odd ones 1 to 25.
        r.addr = 0x3000;  // only zeros
        r.new_value = 0;
        r.width = 1;
        debug_trace_wtrace_boot_append(r);
    }
    // The first non-zero value is the third one, so its sequence number is 4 and its frame 12. The
    // first value and each change from the previous value count as a transition: 0, 5, FF, 7,
    // FFFF, 1, 2, 3, 4, 5 make 10, while the list keeps the first eight. Thirteen writes less two
    // zeros are 11 non-zero writes.
    const std::string a =
        R"({"addr":"0x00002000","writes":13,"first_seq":0,"last_seq":24,"first_new":"0x00000000",)"
        R"("last_new":"0x00000005","first_pc":"0x8004000A","last_pc":"0x80040016","first_ra":"0x80050000",)"
        R"("last_ra":"0x80050000","first_func":"0x80060000","last_func":"0x80060000","first_frame":10,)"
        R"("last_frame":22,"first_w":2,"last_w":2,"nonzero_writes":11,"min_new":"0x00000000",)"
        R"("max_new":"0x0000FFFF","or_new":"0x0000FFFF","has_ff":true,"has_ffff":true,"first_nonzero_seq":4,)"
        R"("first_nonzero_new":"0x00000005","first_nonzero_pc":"0x8004000C","first_nonzero_frame":12,)"
        R"("transitions":["0x00000000","0x00000005","0x000000FF","0x00000007","0x0000FFFF","0x00000001",)"
        R"("0x00000002","0x00000003"],"transition_count":10})";
    // For an address that only received zeros the first_nonzero fields are left out, so a reader
    // must not expect them. The initial zero still counts as one transition.
    const std::string b =
        R"({"addr":"0x00003000","writes":13,"first_seq":1,"last_seq":25,"first_new":"0x00000000",)"
        R"("last_new":"0x00000000","first_pc":"0x8004000A","last_pc":"0x80040016","first_ra":"0x80050000",)"
        R"("last_ra":"0x80050000","first_func":"0x80060000","last_func":"0x80060000","first_frame":10,)"
        R"("last_frame":22,"first_w":1,"last_w":1,"nonzero_writes":0,"min_new":"0x00000000",)"
        R"("max_new":"0x00000000","or_new":"0x00000000","has_ff":false,"has_ffff":false,)"
        R"("transitions":["0x00000000"],"transition_count":1})";
    // Entries appear in the order in which addresses were first written. max_addrs 0 is raised to
    // 1, and the second address then sets overflow. A low bound alone leaves the range open
    // upwards, and total and stored ignore the filter.
    run_rows({
        {"wtrace_boot_summary",
         R"({"id":0,"ok":true,"total":26,"stored":26,"distinct":2,"overflow":false,"entries":[)" + a + "," + b + "]}"},
        {R"({"cmd":"wtrace_boot_summary","max_addrs":0})",
         R"({"id":0,"ok":true,"total":26,"stored":26,"distinct":1,"overflow":true,"entries":[)" + a + "]}"},
        {R"({"cmd":"wtrace_boot_summary","addr_lo":"3000"})",
         R"({"id":0,"ok":true,"total":26,"stored":26,"distinct":1,"overflow":false,"entries":[)" + b + "]}"},
    });
}

// ---- call focus ---------------------------------------------------------------------------

TEST_F(TraceCommands, CallFocusWindowsAndFunctionFilters) {
    run_rows({
        {"call_focus_dump",
         R"({"id":0,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
        {"call_focus_stats", R"({"id":0,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})"},
        {"call_focus_reset", R"({"id":0,"ok":true})"},
    });
    // 0xFFFFFFFF is included as a function value because it is also the largest possible bound:
    // the exact filter has to find it, while a range ending there leaves it out.
    const u32 funcs[] = {0x80010000, 0xFFFFFFFF, 0x80020000, 0x80010000};
    // Distinct values in the object fields tell neighbouring columns apart. obj30 and its two
    // halves are stored as separate fields; the append does not derive one from the other, so the
    // record sets them all.
    for (u32 i = 0; i < 4; i++) {
        CallFocusRecord r{};
        r.func = funcs[i];
        r.frame = 100 + i;
        r.obj = 0x800F0000;
        r.obj30 = 0x00020001;
        r.obj30_0 = 1;
        r.obj30_1 = 2;
        r.obj34 = 52;
        r.obj3c = 0x3C;
        r.obj40 = 0x40;
        r.obj50 = 80;
        r.objea = 234;
        debug_trace_call_focus_append(r);
    }
    // Pins the full entry, including which fields print as hexadecimal strings and which as plain
    // numbers: obj3c and obj40 are strings, obj34 and obj50 numbers.
    run_rows({{R"({"cmd":"call_focus_dump","func":"FFFFFFFF"})",
               R"({"id":0,"ok":true,"total":4,"available":4,"oldest":0,"seq_lo":0,"seq_hi":4,"entries":[{"seq":1,)"
               R"("func":"0xFFFFFFFF","ra":"0x00000000","pc":"0x00000000","frame":101,"sp":"0x00000000",)"
               R"("v0":"0x00000000","v1":"0x00000000","a0":"0x00000000","a1":"0x00000000","a2":"0x00000000",)"
               R"("a3":"0x00000000","t0":"0x00000000","t1":"0x00000000","s0":"0x00000000","s1":"0x00000000",)"
               R"("s2":"0x00000000","s3":"0x00000000","stk10":"0x00000000","stk14":"0x00000000",)"
               R"("stk18":"0x00000000","stk20":"0x00000000","stk40":"0x00000000","obj":"0x800F0000",)"
               R"("obj10":"0x00000000","obj14":"0x00000000","obj18":"0x00000000","obj30":"0x00020001",)"
               R"("obj30_0":1,"obj30_1":2,"obj34":52,"obj35":0,"obj36":0,"obj37":0,"obj38":0,"obj3c":"0x0000003C",)"
               R"("obj40":"0x00000040","obj44":0,"obj45":0,"obj46":0,"obj49":0,"obj4a":0,"obj50":80,"obje0":0,)"
               R"("obje3":0,"obje4":0,"obje5":0,"obje6":0,"obje8":0,"obje9":0,"objea":234}],"emitted":1})"}});
    struct Case {
        const char *request;
        Seqs want;
    } cases[] = {
        {R"({"cmd":"call_focus_dump","func":"80010000"})", {0, 3}},
        {R"({"cmd":"call_focus_dump","func":"80010000","newest":1,"count":1})", {3}},
        {R"({"cmd":"call_focus_dump","func_lo":"80010001","func_hi":"FFFFFFFF"})", {2}},
        {R"({"cmd":"call_focus_dump","seq_lo":"2","seq_hi":"4"})", {2, 3}},
        {R"({"cmd":"call_focus_dump","seq_lo":"7","seq_hi":"99"})", {}},
        {R"({"cmd":"call_focus_dump","frame_lo":"102","frame_hi":"103"})", {2}},
    };
    // Sequence, function and frame ranges all exclude their upper bound here. Frames 102 to 103
    // therefore give only record 2, whereas the same request style on the I/O, saved-register and
    // write traces includes the upper frame.
    for (const Case &c : cases) EXPECT_EQ(seqs(run(c.request)), c.want) << c.request;
    // A low bound past the end is moved to the total, 4, while the high bound stays at 2. The
    // window is then reversed and must come out empty rather than wrap around or fail.
    const std::string clamped = run(R"({"cmd":"call_focus_dump","seq_lo":"9","seq_hi":"2"})");
    EXPECT_EQ(dbg_client::reply_field(clamped, "seq_lo"), "4");
    EXPECT_EQ(dbg_client::reply_field(clamped, "seq_hi"), "2");
    EXPECT_EQ(seqs(clamped), Seqs{});
    EXPECT_EQ(run("call_focus_stats"),
              "{\"id\":0,\"ok\":true,\"total\":4,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":3}\n");
}

// ---- watchpoints --------------------------------------------------------------------------

int s_cdrom_reads;
// In the CD-ROM controller's place: counts the reads, answers 0x5A.
u32 counting_cdrom_read(u32, int) {
    // The count shows how often the watch commands touch the register, which matters because
    // reading a device register can change the device's state.
    s_cdrom_reads++;
    return 0x5A;
}
void ignore_write(u32, u32, int) {}

TEST_F(TraceCommands, EightWatchpointSlots) {
    // Takes over the four bytes from 0x1F801800, so the watch on 0x1F801801 ends up in the
    // counting reader.
    io_map_register(0x1F801800, 4, counting_cdrom_read, ignore_write, io_port_sync(0x1F801800, 0),
                    io_port_sync(0x1F801800, 1));
    // The counter is a global and the fixture does not reset it, so it is cleared here.
    s_cdrom_reads = 0;
    std::vector<Row> rows = {
        {"watch", err(0, "missing addr")},
        {"unwatch", err(0, "missing addr")},
        {R"({"cmd":"watch","addr":"1F801801"})", R"({"id":0,"ok":true,"slot":0,"addr":"0x1F801801"})"},
    };
    // Slots 1 to 7 get 80001001 to 80001007, so the last digit of the address is the slot number,
    // which makes the removal and reuse below easy to follow.
    for (int slot = 1; slot < 8; slot++)
        rows.push_back({"{\"cmd\":\"watch\",\"addr\":\"8000100" + std::to_string(slot) + "\"}",
                        "{\"id\":0,\"ok\":true,\"slot\":" + std::to_string(slot) + ",\"addr\":\"0x8000100" +
                            std::to_string(slot) + "\"}"});
    rows.push_back({R"({"cmd":"watch","addr":"80002000"})", err(0, "all watchpoint slots full (max 8)")});
    rows.push_back({R"({"cmd":"unwatch","addr":"80003000"})", err(0, "watchpoint not found")});
    // Removing a watchpoint leaves a hole in slot 3 and the others stay where they are; the next
    // watch takes that hole. The write ranges behave differently and close up after a delete.
    rows.push_back({R"({"cmd":"unwatch","addr":"80001003"})", R"({"id":0,"ok":true})"});
    rows.push_back({R"({"cmd":"unwatch","addr":"80001003"})", err(0, "watchpoint not found")});
    rows.push_back({R"({"cmd":"watch","addr":"80002000"})", R"({"id":0,"ok":true,"slot":3,"addr":"0x80002000"})"});
    run_rows(rows);
    EXPECT_EQ(s_cdrom_reads, 1);  // the I/O register was read once, when watched
    // The value read while arming is kept as the watchpoint's last known value.
    EXPECT_EQ(watchpoint_get(0).last, 0x5A);
    // Start-up empties every slot.
    debug_traces_startup();
    EXPECT_EQ(watchpoint_get(0).active, 0u);
}

// ---- memory ---------------------------------------------------------------------------------

// Every command of both families, as a tool would run them on an idle server.
const char *const k_all_commands[] = {
    "mmio_dump", "mmio_clear", "rtrace_dump", "rtrace_clear", R"({"cmd":"rtrace_arm","lo":"0","hi":"4"})",
    "rtrace_ranges", "rtrace_stats", "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "sreg_trace_clear",
    "probe_trace", "probe_clear", R"({"cmd":"cyc_watch","pc":"80010000"})", "cyc_watch_dump", "cyc_watch_clear",
    R"({"cmd":"watch","addr":"80001000"})", R"({"cmd":"unwatch","addr":"80001000"})",
    R"({"cmd":"wtrace_arm","lo":"0","hi":"4"})", R"({"cmd":"wtrace_add","lo":"0","hi":"4"})",
    R"({"cmd":"wtrace_disarm","slot":0})", R"({"cmd":"wtrace_del","slot":0})", "wtrace_disarm_all",
    R"({"cmd":"wtrace_range","lo":"0","hi":"4"})", "wtrace_ranges", "wtrace_reset", "wtrace_clear",
    R"({"cmd":"wtrace_dump","count":2048})", "wtrace_stats", R"({"cmd":"wtrace_boot_dump","count":1024})",
    R"({"cmd":"wtrace_boot_summary","max_addrs":1024})", "wtrace_boot_stats", "wtrace_boot_reset",
    R"({"cmd":"wtrace_all_dump","count":2048})", "wtrace_all_stats", "wtrace_all_reset",
    R"({"cmd":"wtrace_trans_dump","count":2048})", "wtrace_trans_stats", "wtrace_trans_reset",
    R"({"cmd":"call_focus_dump","count":512})", "call_focus_stats", "call_focus_reset",
    R"({"cmd":"mmio_dump","count":262144})", R"({"cmd":"rtrace_dump","count":262144})",
};

// Adds the bytes in use in the heap and those in blocks that malloc obtained through mmap. Large
// buffers such as the rings usually fall in the second group and would be missed by the first
// figure alone.
u64 allocator_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return (u64)m.uordblks + (u64)m.hblkhd;
}

// The second number in statm is the resident set, counted in pages. If the file cannot be read the
// result is 0, and the comparison in the test then sees no growth.
u64 resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    u64 pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (u64)sysconf(_SC_PAGESIZE);
}

// Counts the traces whose slots are allocated. A trace added to DebugTraces has to be listed here
// too, or its storage would go unnoticed by the memory test.
int rings_with_storage() {
    const DebugTraces &t = debug_traces();
    const void *slots[] = {t.mmio.slots, t.rtrace.slots, t.sreg.slots,  t.probe.slots, t.wtrace.slots,
                           t.boot.slots, t.all.slots,    t.trans.slots, t.focus.slots};
    int n = 0;
    for (const void *s : slots) n += s != nullptr;
    return n;
}

// In a child, so that what the rest of the test binary allocated does not count.
TEST(TraceCommandsMemory, AnIdleServerCostsAFewMegabytes) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Storage left by tests run earlier in this process is inherited by the child. The reset
        // has to drop it, since start-up reuses what it finds and the check for zero rings would
        // then fail.
        debug_traces_reset_for_tests();
        debug_watch_reset_for_tests();
        // Measured before start-up, so the growth covers start-up as well as all the commands.
        const u64 held0 = allocator_bytes(), rss0 = resident_bytes();
        debug_traces_startup();
        for (const char *line : k_all_commands) {
            const std::string reply = run(line);
            // The child reports through its exit code, as a failed expectation inside it would not
            // reach the parent. Each command has to succeed, so the table keeps its order: a watch
            // is set before it is removed, and a range exists before a slot is deleted.
            if (reply.find("\"ok\":true") == std::string::npos) _exit(10);
        }
        const u64 held1 = allocator_bytes(), rss1 = resident_bytes();
        // The first comparison protects the unsigned subtraction, which would turn into a huge
        // number if memory had shrunk. The limit is 32 MiB for both figures.
        if (held1 > held0 && held1 - held0 >= (32u << 20)) _exit(1);
        if (rss1 > rss0 && rss1 - rss0 >= (32u << 20)) _exit(2);
        // Dumping, clearing and reading statistics must leave the rings unallocated, even when a
        // dump asks for 262144 records.
        if (rings_with_storage() != 0) _exit(3);
        // One append allocates the ring it writes to and no other.
        debug_trace_probe_append(ProbeTraceRecord{});
        if (rings_with_storage() != 1 || !debug_traces().probe.slots) _exit(4);
        // _exit ends the child without running exit handlers or returning into the test framework,
        // which would otherwise go on with the remaining tests in a second process.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: a command failed, 1: allocator grew, 2: resident size grew, "
                                         "3: a ring was allocated, 4: an append allocated another ring";
}

// ---- freeze-dump exporters ----------------------------------------------------------------

TEST_F(TraceCommands, FreezeDumpExportersReadTheWriteTraces) {
    char buf[4096];
    CrashText t;
    ct_init(&t, buf, sizeof buf);
    // Both exporters append to the same text, so two empty traces give two empty arrays in a row;
    // neither starts the buffer anew.
    debug_server_freeze_dump_wtrace_json(&t, 4);
    debug_server_freeze_dump_wtrace_all_json(&t, 4);
    EXPECT_EQ(std::string(buf, t.len), "[][]");
    // Five records in each trace with different widths, 4 and 2, so an exporter reading the wrong
    // trace would be noticed.
    for (u32 i = 0; i < 5; i++) {
        WTraceRecord w{};
        w.addr = 0x7514;
        w.new_value = i;
        w.frame = i;
        w.width = 4;
        debug_trace_wtrace_append(w);
        debug_trace_wtrace_all_append(WTraceAllRecord{0, 0x7514, i, 0x80010000, 0x80020000, i, 2});
    }
    // Starts the text over; otherwise the next export would be added after the two empty arrays.
    ct_init(&t, buf, sizeof buf);
    // The limit selects the newest records but lists them oldest first: of the records 0 to 4,
    // limit 2 gives 3 and then 4.
    debug_server_freeze_dump_wtrace_all_json(&t, 2);
    EXPECT_EQ(std::string(buf, t.len),
                 "[{\"seq\":3,\"addr\":\"0x00007514\",\"new\":\"0x00000003\",\"pc\":\"0x80010000\","
                 "\"ra\":\"0x80020000\",\"frame\":3,\"w\":2},{\"seq\":4,\"addr\":\"0x00007514\","
                 "\"new\":\"0x00000004\",\"pc\":\"0x80010000\",\"ra\":\"0x80020000\",\"frame\":4,\"w\":2}]");
    ct_init(&t, buf, sizeof buf);
    debug_server_freeze_dump_wtrace_json(&t, 1);
    // The text is taken by its length, without relying on a terminator in the buffer. This export
    // has the fields of wtrace_dump except dma_ch, so the two formats are not interchangeable.
    EXPECT_EQ(std::string(buf, t.len),
                 "[{\"seq\":4,\"addr\":\"0x00007514\",\"old\":\"0x00000000\",\"new\":\"0x00000004\","
                 "\"ra\":\"0x00000000\",\"func\":\"0x00000000\",\"pc\":\"0x00000000\",\"cpu_pc\":\"0x00000000\","
                 "\"sp\":\"0x00000000\",\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\","
                 "\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\","
                 "\"t1\":\"0x00000000\",\"frame\":4,\"w\":4}]");
}

}  // namespace
