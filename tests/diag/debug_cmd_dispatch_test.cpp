// Dispatch, BIOS-call and function-trace commands run in-process through the
// command table: one table of rows over one machine, each row bringing its
// state through the real recorders (the BIOS call hook, the dispatch-miss and
// BIOS-call recorders, the call tracer, the event ring) or the function
// rings' appends, then the not-initialized answers, the filter variable, and
// the event ring's file output under the output-path rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/event_ring.h"
#include "diag/flow_rings.h"
#include "exec/fntrace.h"
#include "state_rows.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;

namespace {

using cmd_rows::err;
using state_rows::head;
using state_rows::ok;
using state_rows::Row;

// Shared by the two helpers below, which overwrite just a few registers. Whatever else it holds
// carries over from one row to the next, so the zeros expected for a1 to a3 and s3 in the trace
// replies depend on the initialisation in SetUp.
CPUState g_ctx;

// One BIOS call through the call hook: vector, function number in t1, a0.
void bios_call(u32 vector, u32 fn, u32 a0) {
    // Register 9 is t1, 4 is a0 and 31 is ra. The fixed return address is the one the hle_dump row
    // expects back as "ra", and being equal on each call it cannot keep two calls from counting as
    // a repeat.
    g_ctx.gpr[9] = fn;
    g_ctx.gpr[4] = a0;
    g_ctx.gpr[31] = 0x80010040u;
    bios_hle_dispatch(&g_ctx, vector);
}

// One dispatch through the call tracer with a0 and sp set.
void dispatch(u32 target, u32 a0) {
    // Register 29 is sp. This sp and ra come back unchanged in the fntrace_dump reply, so changing
    // either constant means changing the expected text of id 29.
    g_ctx.gpr[4] = a0;
    g_ctx.gpr[29] = 0x801FFF00u;
    g_ctx.gpr[31] = 0x80010008u;
    fntrace_record(&g_ctx, target);
}

// Builds a record by hand for the function rings. Fields not named here stay zero through the
// value-initialisation, which the replies to ids 18 and 20 rely on for a1 to a3, t1, s0 to s3 and
// exit_seq. The frame is an argument because the appended record carries its own: the rows expect
// frame 5 while s_frame_count is still 3.
FnEntryRecord entry(u32 func, u32 a0, u32 frame) {
    FnEntryRecord r{};
    r.func = func;
    r.ra = 0x80010000u;
    r.a0 = a0;
    r.frame = frame;
    r.depth = 1;
    return r;
}

// Fixture for the row table. The recorders and rings are process-wide, so they are reset both
// before and after the test; otherwise totals and sequence numbers would carry over between tests
// sharing the process.
class DispatchCommands : public ::testing::Test {
protected:
    // Start-up comes after the resets, since resetting the flow rings puts them back into the
    // state where their dumps answer "not initialized". It also reads PSX_FN_FILTER, so the first
    // fn_stats row, which expects the whole range and active 0, needs that variable unset.
    void SetUp() override {
        reset();
        test_machine_reset();
        psx_cpu_state_init(&g_ctx);
        flow_rings_startup();
    }
    void TearDown() override { reset(); }
    static void reset() {
        bios_hle_reset_for_tests();
        debug_hooks_reset_for_tests();
        flow_rings_reset_for_tests();
        fntrace_reset_for_tests();
        event_ring_reset_for_tests();
        debug_output_root_close();
        // The frame counter is a plain global that the rows set to 3 and later to 7, so it has to
        // be put back by hand.
        s_frame_count = 0;
    }
};

// The rows form one sequence. The fixture resets only once, and a row whose set-up is nullptr
// queries what earlier rows left behind. Inserting, removing or moving a row that records
// something shifts the totals and sequence numbers expected further down. A row checks either the
// whole reply text or chosen path and value pairs.
TEST_F(DispatchCommands, RowsOverTheRealRecorders) {
    // Leading part of the fn_stats reply, shared by ids 15 and 25. The filter fields follow it and
    // differ between the two, so they are spelled out in each row. The capacities are reported
    // even before anything has been appended.
    const std::string fn_stats_zero =
        "\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,\"stack_overflows\":0,"
        "\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,";
    // Closing part of the same reply. It carries the final brace, so it has to come last in the
    // concatenation.
    const std::string direct_zero = "\"direct_seen\":0,\"direct_no_cpu\":0,\"direct_filtered\":0}";
    state_rows::run_rows({
        // BIOS call ring: the summary without "tail", records with it.
        {"call emulation on", [] { psx_bios_hle_configure(1, 0); }, "{\"cmd\":\"hle_dump\",\"id\":1}",
         head(1) + "\"backend\":\"HLE (LLE fallback)\",\"boot_skip\":0,\"boot_turbo_active\":0,\"total\":0}",
         {}},
        {"three A0 calls (one repeated) and a C0 call",
         [] {
             // Stays in force for the following recorders too: the bioscall_dump and
             // unknown_dispatch_log entries expect "frame":3 from this assignment.
             s_frame_count = 3;
             // This call and the identical one after it fold into a single entry with repeat 2.
             // The total therefore counts entries, not calls: four calls give 3.
             bios_call(0xA0, 0x3F, 1);
             bios_call(0xA0, 0x3F, 1);
             // A different a0 is enough to start a new entry, here number 1.
             bios_call(0xA0, 0x3F, 2);
             // Becomes entry 2. The filter "fn":63, which is 0x3F, hides it in id 2, leaving two
             // entries although the total stays 3. With "since":2 it is the one entry left, as id
             // 4 expects.
             bios_call(0xC0, 0x07, 9);
         },
         "{\"cmd\":\"hle_dump\",\"id\":2,\"tail\":10,\"fn\":63}", "",
         {{"total", "3"},
          {"start", "0"},
          {"entries.#", "2"},
          {"entries.0.vec", "0xA0"},
          {"entries.0.fn", "0x3F"},
          {"entries.0.a0", "0x00000001"},
          {"entries.0.repeat", "2"},
          {"entries.1.a0", "0x00000002"},
          {"entries.1.ra", "0x80010040"},
          {"truncated", "0"}}},
        {"since past the total lists nothing", nullptr, "{\"cmd\":\"hle_dump\",\"id\":3,\"tail\":5,\"since\":3}",
         head(3) + "\"total\":3,\"start\":3,\"entries\":[],\"truncated\":0}",
         {}},
        {"route 0 (left to the BIOS) from 2", nullptr,
         "{\"cmd\":\"hle_dump\",\"id\":4,\"tail\":5,\"since\":2,\"route\":0}", "",
         {{"start", "2"}, {"entries.#", "1"}, {"entries.0.vec", "0xC0"}, {"entries.0.fn", "0x07"}}},

        // The server's BIOS-call ring, by its recorder.
        {"empty", nullptr, "{\"cmd\":\"bioscall_dump\",\"id\":5}",
         head(5) + "\"total\":0,\"unique\":0,\"counts\":[]}", {}},
        {"two calls of one pair, one of another",
         [] {
             // This ring is separate from the one the call hook fills: the row before still sees
             // total 0 after four hooked calls.
             psx_bioscall_record(0xA0, 0x3F, 0xBFC12340u, 1, 2, 3, 4, 0x80010000u);
             // Other arguments and another return address, but the same table and index, so it
             // raises the count of that pair to 2 instead of adding a pair. The index filter in id
             // 6 narrows only the counts; total 3 and unique 2 still cover everything.
             psx_bioscall_record(0xA0, 0x3F, 0xBFC12340u, 5, 6, 7, 8, 0x80010010u);
             // Index 0x12 is printed in decimal as 18. Id 7 asks for a tail of 9 and gets 3, the
             // number recorded, and the table filter then leaves this call alone, with seq 2.
             psx_bioscall_record(0xB0, 0x12, 0xBFC20000u, 0, 0, 0, 0, 0x80010020u);
         },
         "{\"cmd\":\"bioscall_dump\",\"id\":6,\"index\":63}",
         head(6) + "\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000A0\",\"index\":63,\"count\":2}]}", {}},
        {"", nullptr, "{\"cmd\":\"bioscall_dump\",\"id\":7,\"tail\":9,\"table\":\"0xB0\"}",
         head(7) + "\"total\":3,\"tail\":3,\"entries\":[{\"seq\":2,\"table\":\"0x000000B0\",\"index\":18,"
                   "\"func\":\"0xBFC20000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
                   "\"a3\":\"0x00000000\",\"ra\":\"0x80010020\",\"current_func\":\"0x00000000\",\"in_exc\":0,"
                   "\"frame\":3}]}",
         {}},

        // Dispatch misses: 10 to one target, then a whole ring of another; the
        // first summary counts all, and rebuilds the table from the window.
        {"misses",
         [] {
             // These ten are the oldest, so the full ring that follows pushes them all out of the
             // window. They survive in the first summary's count and are gone from the second,
             // which is why the two summary rows must stay in this order and dispatch_stats after
             // them expects miss_unique 1.
             for (int i = 0; i < 10; i++) psx_unknown_dispatch_record(0x80001000u, 0x1000u, 0x80010000u, 1, 2);
             // The expected replies assume a ring of 65536 slots: 10 + 65536 = 65546 misses, the
             // newest having seq 65545. Passing i as a0 marks each record, so the newest shows
             // 65535, printed as 0x0000FFFF.
             for (u32 i = 0; i < UNKNOWN_DISPATCH_RING_SIZE; i++)
                 psx_unknown_dispatch_record(0x80002000u, 0x2000u, 0x80010000u, i, 2);
         },
         "{\"cmd\":\"unknown_dispatch_log\",\"id\":8}",
         head(8) + "\"total\":65546,\"unique\":2,\"summary\":[{\"phys\":\"0x00002000\",\"count\":65536},"
                   "{\"phys\":\"0x00001000\",\"count\":10}]}",
         {}},
        {"the same misses, summarised again", nullptr, "{\"cmd\":\"unknown_dispatch_log\",\"id\":9}",
         head(9) + "\"total\":65546,\"unique\":1,\"summary\":[{\"phys\":\"0x00002000\",\"count\":65536}]}", {}},
        {"", nullptr, "{\"cmd\":\"unknown_dispatch_log\",\"id\":10,\"tail\":1}",
         head(10) + "\"total\":65546,\"unique\":1,\"tail\":1,\"entries\":[{\"seq\":65545,\"addr\":\"0x80002000\","
                    "\"phys\":\"0x00002000\",\"ra\":\"0x80010000\",\"a0\":\"0x0000FFFF\",\"a1\":\"0x00000002\","
                    "\"frame\":3}]}",
         {}},
        {"", nullptr, "{\"cmd\":\"dispatch_stats\",\"id\":11}",
         head(11) + "\"static_hits\":0,\"miss_total\":65546,\"miss_unique\":1}", {}},
        // No dispatch ring exists: nothing is found, address 0 included.
        {"", nullptr, "{\"cmd\":\"dispatch_check\",\"id\":12,\"addr\":\"0\"}",
         head(12) + "\"addr\":\"0x00000000\",\"found\":false,\"total\":0}", {}},
        {"", nullptr, "{\"cmd\":\"dispatch_check\",\"id\":13,\"addr\":\"0x80002000\"}",
         head(13) + "\"addr\":\"0x80002000\",\"found\":false,\"total\":0}", {}},
        {"", nullptr, "{\"cmd\":\"dispatch_tail\",\"id\":14,\"count\":5}",
         head(14) + "\"total\":0,\"count\":0,\"addrs\":[\n]}", {}},

        // Function rings and the filter.
        {"", nullptr, "{\"cmd\":\"fn_stats\",\"id\":15}",
         head(15) + fn_stats_zero + "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0," +
             direct_zero,
         {}},
        {"", nullptr, "{\"cmd\":\"fn_filter\",\"id\":16,\"lo\":\"80010000\",\"hi\":\"0x80020000\"}",
         head(16) + "\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}", {}},
        {"", nullptr, "{\"cmd\":\"fn_filter\",\"id\":17,\"hi\":\"80030000\"}",
         head(17) + "\"lo\":\"0x80010000\",\"hi\":\"0x80030000\",\"active\":1}", {}},
        {"three entries",
         [] {
             // The appends get seq 0, 1 and 2. The address range 80011000 to 80011004 of id 20,
             // read as hexadecimal without a prefix, picks the first and third.
             flow_fn_entry_append(entry(0x80011000u, 1, 4));
             // Found by sequence in id 21: the upper bound is exclusive, so 1 to 2 holds just this
             // entry, and a count of 0 still returns one.
             flow_fn_entry_append(entry(0x80022000u, 2, 4));
             // As the newest entry, this is what fn_entry_tail returns for a count of 0, which is
             // treated as 1.
             flow_fn_entry_append(entry(0x80011000u, 3, 5));
         },
         "{\"cmd\":\"fn_entry_tail\",\"id\":18,\"count\":0}",
         head(18) + "\"total\":3,\"entries\":[{\"seq\":2,\"func\":\"0x80011000\",\"ra\":\"0x80010000\","
                    "\"a0\":\"0x00000003\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\","
                    "\"t1\":\"0x00000000\",\"s0\":\"0x00000000\",\"s1\":\"0x00000000\",\"s2\":\"0x00000000\","
                    "\"s3\":\"0x00000000\",\"frame\":5}],\"emitted\":1}",
         {}},
        {"", nullptr, "{\"cmd\":\"fn_entry_tail\",\"id\":19,\"count\":500}", "",
         {{"entries.#", "3"}, {"entries.0.seq", "0"}, {"emitted", "3"}}},
        {"", nullptr, "{\"cmd\":\"fn_entry_dump\",\"id\":20,\"addr_lo\":\"80011000\",\"addr_hi\":\"80011004\"}", "",
         {{"total", "3"},
          {"oldest", "0"},
          {"seq_lo", "0"},
          {"seq_hi", "3"},
          {"entries.#", "2"},
          {"entries.1.seq", "2"},
          {"entries.1.depth", "1"},
          {"entries.1.exit_seq", "0"},
          {"emitted", "2"}}},
        {"", nullptr, "{\"cmd\":\"fn_entry_dump\",\"id\":21,\"seq_lo\":\"1\",\"seq_hi\":\"0x2\",\"count\":0}", "",
         {{"seq_lo", "1"}, {"seq_hi", "2"}, {"entries.#", "1"}, {"entries.0.func", "0x80022000"}}},
        {"", nullptr, "{\"cmd\":\"fn_exit_dump\",\"id\":22}",
         head(22) + "\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}", {}},
        {"", nullptr, "{\"cmd\":\"fn_disable\",\"id\":23}", head(23) + "\"active\":0}", {}},
        {"", nullptr, "{\"cmd\":\"fn_clear\",\"id\":24}", ok(24), {}},
        {"the filter outlives fn_clear", nullptr, "{\"cmd\":\"fn_stats\",\"id\":25}",
         head(25) + fn_stats_zero + "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80030000\",\"active\":0," +
             direct_zero,
         {}},

        // The armed call trace, fed by the call tracer.
        {"", nullptr, "{\"cmd\":\"fntrace_arm\",\"id\":26}", err(26, "missing target"), {}},
        {"", nullptr, "{\"cmd\":\"fntrace_arm\",\"id\":27,\"target\":\"80010000\"}",
         head(27) + "\"target\":\"0x80010000\",\"armed\":1}", {}},
        {"", nullptr, "{\"cmd\":\"fntrace_arm\",\"id\":28,\"target\":\"0x80010100\"}",
         head(28) + "\"target\":\"0x80010100\",\"armed\":2}", {}},
        {"dispatches of an armed and an unarmed target",
         [] {
             s_frame_count = 7;
             // Armed by id 27, so it is recorded as seq 0. The dump lists the newest first, which
             // puts it second in the reply.
             dispatch(0x80010000u, 0x11);
             // Not armed at this point, so it leaves no entry and uses up no sequence number: the
             // next dispatch gets seq 1 and the total is 2. The same address is recorded as seq 2
             // later, once 0xFFFFFFFF has armed every target.
             dispatch(0x80030000u, 0x22);
             dispatch(0x80010100u, 0x33);
         },
         "{\"cmd\":\"fntrace_dump\",\"id\":29}",
         head(29) + "\"total\":2,\"available\":2,\"seq_lo\":0,\"seq_hi\":0,\"target_lo\":\"0x00000000\","
                    "\"target_hi\":\"0xFFFFFFFF\",\"armed\":2,\"entries\":[{\"seq\":1,\"target\":\"0x80010100\","
                    "\"ra\":\"0x80010008\",\"a0\":\"0x00000033\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
                    "\"a3\":\"0x00000000\",\"s3\":\"0x00000000\",\"sp\":\"0x801FFF00\",\"frame\":7},{\"seq\":0,"
                    "\"target\":\"0x80010000\",\"ra\":\"0x80010008\",\"a0\":\"0x00000011\",\"a1\":\"0x00000000\","
                    "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"s3\":\"0x00000000\",\"sp\":\"0x801FFF00\","
                    "\"frame\":7}],\"emitted\":2}",
         {}},
        {"every target armed", [] { fntrace_arm(0xFFFFFFFFu); }, "{\"cmd\":\"fntrace_armed\",\"id\":30}",
         head(30) + "\"count\":2,\"targets\":[\"0x80010000\",\"0x80010100\"]}", {}},
        {"an unarmed target now recorded", [] { dispatch(0x80030000u, 0x44); },
         "{\"cmd\":\"fntrace_dump\",\"id\":31,\"seq_hi\":0,\"target_lo\":\"80020000\"}", "",
         {{"total", "3"},
          {"seq_lo", "0"},
          {"seq_hi", "3"},
          {"entries.#", "1"},
          {"entries.0.seq", "2"},
          {"entries.0.a0", "0x00000044"}}},
        {"", nullptr, "{\"cmd\":\"fntrace_dump\",\"id\":32,\"seq_lo\":1,\"count\":1}", "",
         {{"seq_lo", "1"}, {"seq_hi", "3"}, {"entries.#", "1"}, {"entries.0.seq", "1"}, {"emitted", "1"}}},
        {"", nullptr, "{\"cmd\":\"fntrace_arm\",\"id\":33,\"target\":\"0\"}", ok(33), {}},
        {"", nullptr, "{\"cmd\":\"fntrace_armed\",\"id\":34}", head(34) + "\"count\":0,\"targets\":[]}", {}},
        {"", nullptr, "{\"cmd\":\"fntrace_clear\",\"id\":35}", ok(35), {}},
        {"", nullptr, "{\"cmd\":\"fntrace_dump\",\"id\":36}", "", {{"total", "0"}, {"entries.#", "0"}}},

        // The event ring.
        {"two events",
         [] {
             // Takes seq 0 and falls outside the tail when "n" is 1.
             event_ring_record(EVR_IRQ_DELIVER, 0);
             // The newest event, seq 1. Asking for 0 events still returns one, as id 38 checks.
             event_ring_record_aux(EVR_DMA_KICK, 2, 0x1234);
         },
         "{\"cmd\":\"event_ring_tail\",\"id\":37,\"n\":1}", "",
         {{"ring.total", "2"}, {"ring.events.#", "1"}, {"ring.events.0.seq", "1"}}},
        {"", nullptr, "{\"cmd\":\"event_ring_tail\",\"id\":38,\"n\":0}", "", {{"ring.events.#", "1"}}},
        {"", nullptr, "{\"cmd\":\"event_ring_clear\",\"id\":39}", head(39) + "\"cleared\":true}", {}},
        {"", nullptr, "{\"cmd\":\"event_ring_tail\",\"id\":40}", head(40) + "\"ring\":{\"total\":0,\"events\":[]}}",
         {}},
    });
}

// A plain test without the fixture, because the fixture's SetUp starts the rings and the "not
// initialized" answer could then not be seen.
TEST(DispatchCommandsBeforeStartUp, FunctionRingsAreNotInitialized) {
    // Puts the rings back to their state before start-up, whatever ran earlier in this process.
    flow_rings_reset_for_tests();
    cmd_rows::run_rows({
        {"{\"cmd\":\"fn_entry_dump\",\"id\":1}", err(1, "not initialized")},
        {"{\"cmd\":\"fn_entry_tail\",\"id\":2}", err(2, "not initialized")},
        {"{\"cmd\":\"fn_exit_dump\",\"id\":3}", err(3, "not initialized")},
    });
    // Dumping and clearing never-written rings allocates nothing.
    flow_rings_startup();
    // The replies are ignored; the commands run only for their effect on the slot pointers checked
    // below.
    cmd_rows::run("fn_entry_dump");
    cmd_rows::run("fn_clear");
    // Null here also shows that start-up itself leaves no slots allocated, although fn_stats
    // already reports the full capacity.
    EXPECT_EQ(flow_rings().fn_entry.slots, nullptr);
    EXPECT_EQ(flow_rings().fn_exit.slots, nullptr);
    flow_rings_reset_for_tests();
}

// Checks the parser directly on text, then that start-up applies the variable and that the result
// is visible through fn_stats.
TEST(DispatchCommandsFilter, FilterVariableTextAndStartUp) {
    // Two numbers separated by a comma, dash, colon or semicolon, with blanks allowed around them.
    // The base follows the prefix, so "010" is octal 8 and "100" is decimal, unlike the fn_filter
    // command, which reads bare digits as hexadecimal. Refused are a low bound not below the high
    // one, a single number, a blank as the only separator, non-numbers, a negative value and one
    // beyond 32 bits.
    const struct {
        const char *text;
        int ok;
        // Compared only where ok is 1; the zeros in the refused rows are filler.
        u32 lo, hi;
    } rows[] = {
        {"0x80010000,0x80020000", 1, 0x80010000u, 0x80020000u},
        {" 100 \t- 200", 1, 100, 200},
        {"0x10:0x20", 1, 0x10, 0x20},
        {"8;9", 1, 8, 9},
        {"010,0x10", 1, 8, 16},
        {"200,100", 0, 0, 0},
        {"5,5", 0, 0, 0},
        {"100", 0, 0, 0},
        {"100 200", 0, 0, 0},
        {"a,b", 0, 0, 0},
        {"-1,5", 0, 0, 0},
        {"1,0x100000000", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &r : rows) {
        // 7 occurs as a bound in no row, so a parse that reports success without writing both
        // outputs fails the comparison.
        u32 lo = 7, hi = 7;
        EXPECT_EQ(fn_filter_parse(r.text, &lo, &hi), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(lo, r.lo) << r.text;
            EXPECT_EQ(hi, r.hi) << r.text;
        }
    }
    flow_rings_reset_for_tests();
    // The last argument replaces a value inherited from the environment, so the outcome does not
    // depend on the caller's shell.
    setenv("PSX_FN_FILTER", "0x80010000-0x80020000", 1);
    // The variable is read during this call, so it can be unset straight afterwards while the
    // filter stays active.
    flow_rings_startup();
    unsetenv("PSX_FN_FILTER");
    const test_json::Value on = state_rows::parse_reply(cmd_rows::run("fn_stats"));
    EXPECT_EQ(on["active"].text, "1");
    EXPECT_EQ(on["filter_lo"].text, "0x80010000");
    EXPECT_EQ(on["filter_hi"].text, "0x80020000");
    flow_rings_startup();  // unset: inactive again over the whole range
    const test_json::Value off = state_rows::parse_reply(cmd_rows::run("fn_stats"));
    EXPECT_EQ(off["active"].text, "0");
    EXPECT_EQ(off["filter_hi"].text, "0xFFFFFFFF");
    // Leaves the rings not started, so later tests do not inherit them.
    flow_rings_reset_for_tests();
}

// The dump takes its path through the output-path rule: inside the working
// directory only, no "..", no absolute path, no symbolic link on the way;
// a refused path answers the open-failure error and writes nothing.
TEST(DispatchCommandsEventFile, DumpPathsGoThroughTheOutputRule) {
    event_ring_reset_for_tests();
    ScopedWorkDir wd;
    // "work" becomes the output root and "outside" its sibling, so a dump that escaped the root
    // would leave a file where the checks at the end look.
    fs::create_directories("work/sub");
    fs::create_directories("outside");
    // A link target is resolved from the directory holding the link, so "../outside" seen from
    // work/ is the sibling directory. It exists, so following the link would succeed if the rule
    // allowed it.
    fs::create_symlink("../outside", "work/link");
    // Has to come before the output root is opened, since that root is the working directory at
    // the time.
    ASSERT_EQ(chdir("work"), 0);
    std::string error;
    ASSERT_TRUE(debug_output_root_open(&error)) << error;
    // One event is enough for both accepted dumps: each reports "entries":1, so dumping does not
    // empty the ring.
    event_ring_record(EVR_IRQ_DELIVER, 0);

    // Points into an existing directory, so the refusal must come from the path being absolute and
    // not from a missing parent.
    const std::string absolute = (fs::current_path().parent_path() / "outside" / "x.json").string();
    // The expected text contains the id, which is why the refused rows all use id 1.
    const std::string refused = err(1, "event_ring file open failed");
    // Longer than the 255 bytes that common file systems allow for one name.
    const std::string long_name(300, 'a');
    // The first row gives no path and gets the default name event_ring.json. "missing/x.json"
    // breaks no rule about leaving the root, but its directory does not exist and is not created
    // for the dump.
    cmd_rows::run_rows({
        {"{\"cmd\":\"event_ring_dump\",\"id\":1}", head(1) + "\"file\":\"event_ring.json\",\"entries\":1}"},
        {"{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"sub/e.json\"}",
         head(2) + "\"file\":\"sub/e.json\",\"entries\":1}"},
        {"{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"../x.json\"}", refused},
        {"{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"" + absolute + "\"}", refused},
        {"{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"link/x.json\"}", refused},
        {"{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"missing/x.json\"}", refused},
        {"{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"" + long_name + "\"}", refused},
    });
    EXPECT_TRUE(fs::exists("event_ring.json"));
    EXPECT_TRUE(fs::exists("sub/e.json"));
    // Covers both the absolute path and the one through the link, as each would have put x.json
    // here.
    EXPECT_TRUE(fs::is_empty("../outside"));
    EXPECT_FALSE(fs::exists("../x.json"));
    // A name cut to the longest usable length would open without error, so this checks that the
    // path was refused and not shortened.
    EXPECT_FALSE(fs::exists(long_name.substr(0, 255)));
    // Steps back out of "work" before wd is destroyed at the end of the scope.
    ASSERT_EQ(chdir(".."), 0);
    debug_output_root_close();
    event_ring_reset_for_tests();
}

}  // namespace
