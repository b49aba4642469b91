// Serial port and pad commands run in-process through the command table on a
// machine that polled its pad and used its memory card (pad_card_machine.h):
// one table of request -> reply rows for the replies fixed by the arguments
// and the empty traces, the byte trace and interrupt ring checked against what
// the guest sent, and the streamed lists with more entries than the reply
// takes.
#include <gtest/gtest.h>

#include <string>

#include "command_rows.h"
#include "diag/debug_cmd.h"
#include "pad_card_machine.h"
#include "support/json_value.h"

namespace {

using cmd_rows::err;
using cmd_rows::ok;
using cmd_rows::parsed;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;
using test_json::Value;



// Expected JSON for a device on which nothing was counted, keyed by the quoted device name. It
// carries no separator before or after itself, so the caller places the commas and line breaks.
// Field order and the four-digit hex widths are part of the expected text.
std::string audit_zero(const char *device) {
    return std::string("\"") + device +
           "\":{\"tx_total\":0,\"armed\":0,\"no_ack\":0,\"no_ackirqen\":0,\"ctrl_last\":\"0x0000\","
           "\"stat_pre_last\":\"0x0000\",\"stat_post_last\":\"0x0000\"}";
}

// Each test starts from its own complete run of the guest, so byte totals and sequence numbers
// start again from 0 and one test's commands do not show up in another's traces.
class SioCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here, or a failed assertion on the next line, keeps the test body from running,
        // but GoogleTest still calls TearDown.
        if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
        ASSERT_TRUE(pad_card_machine::run(test_scratch_dir()));
    }
    void TearDown() override {
        // The long-list test lowers the cap and may leave early through a failed ASSERT. Undoing
        // it here rather than at the end of that test keeps the small cap from reaching later
        // tests.
        debug_reply_set_cap_for_tests(0);
        sio_reset_for_tests();
        memcard_stop_writer_for_tests();  // the guest's save started it
    }
};

TEST_F(SioCommands, SwitchesEmptyTracesAndArgumentRows) {
    // The rows run in order on one machine. Row 2 switches pad_cfg to 1, row 3 sends no "set" and
    // reads the 1 back, and row 4 puts it to 0 again. A negative count is accepted, and each
    // window command is tried both with its centre and without it.
    run_rows({
        {"{\"cmd\":\"sio_burst_stats\",\"id\":1}",
         ok(1, "\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
               "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"")},
        {"{\"cmd\":\"pad_cfg\",\"id\":2,\"set\":1}", ok(2, "\"legacy_cfg\":1,\"mode\":\"legacy-0xF3\"")},
        {"{\"cmd\":\"pad_cfg\",\"id\":3}", ok(3, "\"legacy_cfg\":1,\"mode\":\"legacy-0xF3\"")},
        {"{\"cmd\":\"pad_cfg\",\"id\":4,\"set\":0}", ok(4, "\"legacy_cfg\":0,\"mode\":\"new-state-machine\"")},
        // The traces without a ring or a writer answer empty.
        {"{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":5,\"count\":-4}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":6,\"byte_seq\":3}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":3,\"entries\":[\n],\"emitted\":0}"},
        {"{\"cmd\":\"sio_ctrl_reg_clear\",\"id\":7}", "{\"id\":7,\"ok\":true}"},
        {"{\"cmd\":\"sio_pc_trace\",\"id\":8,\"addr_lo\":\"80010000\"}",
         "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":9,\"byte_seq\":12,\"before\":1}",
         "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":12,\"entries\":[\n],\"emitted\":0}"},
        {"{\"cmd\":\"chain_trace\",\"id\":10}", "{\"id\":10,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}"},
        // The audit covers the bytes sent at once (the pad's; card bytes are
        // paced): 24 polls of 5 bytes, each acknowledged but its last. A
        // device per line.
        {"{\"cmd\":\"sio_arm_audit\",\"id\":16}",
         "{\"id\":16,\"ok\":true,\"countdown_after_last_card\":0,\"by_device\":{\n" + audit_zero("card") +
             "\n,\n\"pad\":{\"tx_total\":120,\"armed\":96,\"no_ack\":24,\"no_ackirqen\":0,\"ctrl_last\":\"0x1013\","
             "\"stat_pre_last\":\"0x0005\",\"stat_post_last\":\"0x0007\"}\n,\n" +
             audit_zero("none") + "\n}}"},
        // Windows need their centre.
        {"{\"cmd\":\"sio_trace_window\",\"id\":11}", err(11, "missing seq")},
        {"{\"cmd\":\"sio_trace_window\",\"id\":12,\"seq\":-1}", err(12, "missing seq")},
        {"{\"cmd\":\"sio_irq_window\",\"id\":13}", err(13, "missing byte_seq")},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":14}", err(14, "missing byte_seq")},
        {"{\"cmd\":\"sio_pc_window\",\"id\":15}", err(15, "missing byte_seq")},
    });
    // Checked after the rows, because they have by then dumped, windowed and cleared this ring. An
    // allocation made by any of those commands would show here.
    EXPECT_EQ(sio_ctrl_reg_trace_allocated_for_tests(), 0) << "the never-written ring took no storage";
}

TEST_F(SioCommands, StateTraceAndInterruptsOfTheGuest) {
    const Value st = parsed("sio_state");
    EXPECT_GT(st["tx_writes"].u64(), 0u);
    EXPECT_GE(st["mc_reads"].u64(), 1u);
    const Value pace = parsed("pace_state");
    EXPECT_EQ(pace["sio_model"].text, "cycle_paced");
    EXPECT_EQ(pace["sio_quantum_cycles"].u64(), 64u);
    // The guest has finished its transfers by now, so no device may still hold the bus.
    EXPECT_EQ(pace["bus_owner"].text, "none");

    // Every byte the guest sent is in the trace, the newest last.
    const Value all = parsed("{\"cmd\":\"sio_trace\",\"count\":99999999}");
    // The windows and newest-entry checks below are computed from this total, so it is first
    // pinned to the number of bytes the guest is known to send.
    const u64 total = all["total"].u64();
    EXPECT_EQ(total, pad_card_machine::GUEST_BYTES);
    // The requested count is far above the total and must be cut down to it. These are ASSERTs
    // because the code below indexes the entries.
    ASSERT_EQ(all["count"].u64(), total);
    ASSERT_EQ(all["entries"].size(), total);
    EXPECT_EQ(all["entries"][0]["tx"].text, "0x01") << "the first pad poll's address byte";
    const Value five = parsed("{\"cmd\":\"sio_trace\",\"count\":5}");
    ASSERT_EQ(five["entries"].size(), 5u);
    EXPECT_EQ(five["entries"][4]["seq"].u64(), total - 1);
    // Sequence numbers start at 0, so the newest byte is total - 1 and a list of five begins at
    // total - 5.
    EXPECT_EQ(five["entries"][0]["seq"].u64(), total - 5);

    // One window request and its expected result: args is spliced into the JSON request, first is
    // the sequence number of the first entry and count the number of entries. Bounds are
    // inclusive, so 10 with 2 before and 3 after gives 8 to 13, six entries. A negative before or
    // after acts as 0. An omitted after is 16, so seq 1 gives 1 to 17 and seq 3 gives 0 to 19, its
    // lower bound stopping at 0. A centre 100 past the total lists nothing, and one near the end
    // stops at the newest byte.
    struct Window {
        std::string args;
        u64 first, count;
    } windows[] = {
        {"\"seq\":10,\"before\":2,\"after\":3", 8, 6},
        {"\"seq\":10,\"before\":2,\"after\":-5", 8, 3},
        {"\"seq\":1,\"before\":-2", 1, 17},
        {"\"seq\":3", 0, 20},
        {"\"seq\":" + std::to_string(total + 100), 0, 0},
        {"\"seq\":" + std::to_string(total - 2) + ",\"before\":0", total - 2, 2},
    };
    for (const Window &w : windows) {
        const Value v = parsed("{\"cmd\":\"sio_trace_window\"," + w.args + "}");
        ASSERT_EQ(v["entries"].size(), w.count) << w.args;
        EXPECT_EQ(v["emitted"].u64(), w.count) << w.args;
        // An empty window has no first entry to compare.
        if (w.count) {
            EXPECT_EQ(v["entries"][0]["seq"].u64(), w.first) << w.args;
        }
    }

    // Interrupts: each acknowledged byte raised one.
    const Value irqs = parsed("{\"cmd\":\"sio_irq_dump\",\"count\":99999999}");
    ASSERT_GT(irqs["total"].u64(), 100u);
    // With a count above the total, the dump must show every interrupt; first_byte and the wide
    // window below rely on this complete list.
    EXPECT_EQ(irqs["shown"].u64(), irqs["total"].u64());
    const Value pad10 = parsed("{\"cmd\":\"sio_irq_dump\",\"count\":10,\"src\":2}");
    EXPECT_EQ(pad10["shown"].u64(), 10u);
    // The source filter works inside the newest ten and does not search further back: shown counts
    // the ten records looked at, emitted those that matched. Source 2 therefore gives 0 here,
    // while source 1 below matches all ten.
    EXPECT_EQ(pad10["emitted"].u64(), 0u) << "the newest ten are the card read's";
    const Value card10 = parsed("{\"cmd\":\"sio_irq_dump\",\"count\":10,\"src\":1}");
    EXPECT_EQ(card10["emitted"].u64(), 10u);
    for (const Value &e : card10["entries"].items) EXPECT_EQ(e["src"].text, "card");
    // Byte number of the oldest interrupt, used below as the centre of a window one byte wide.
    const u64 first_byte = irqs["entries"][0]["byte_seq"].u64();
    // Window bounds in 64 bits: centre + after past 2^31 does not wrap.
    const Value wide = parsed("{\"cmd\":\"sio_irq_window\",\"byte_seq\":2147483647,\"before\":2147483647,"
                              "\"after\":2147483647}");
    // The bounds are 2147483647 - 2147483647 = 0 and 2147483647 + 2147483647 = 4294967294. In
    // signed 32 bits the upper one would become -2 and the window would be empty.
    EXPECT_EQ(wide["emitted"].u64(), irqs["total"].u64());
    const Value wide_bytes = parsed("{\"cmd\":\"sio_trace_window\",\"seq\":2147483647,\"before\":2147483647,"
                                    "\"after\":2147483647}");
    EXPECT_EQ(wide_bytes["emitted"].u64(), total);
    // The negative before acts as 0, so the window covers first_byte alone. It must find the one
    // interrupt with sequence number 0, while available still reports the whole ring.
    const Value win = parsed("{\"cmd\":\"sio_irq_window\",\"byte_seq\":" + std::to_string(first_byte) +
                             ",\"before\":-1,\"after\":0}");
    ASSERT_EQ(win["emitted"].u64(), 1u);
    EXPECT_EQ(win["entries"][0]["seq"].u64(), 0u);
    EXPECT_EQ(win["available"].u64(), irqs["total"].u64());
}

// A list longer than the reply keeps its newest entries, its count and its
// closing line.
TEST_F(SioCommands, StreamedListsTooLongForTheReplyKeepTheirClosingLine) {
    // Read before the cap is lowered; the last checks use it to tell which byte is the newest.
    const u64 total = parsed("{\"cmd\":\"sio_trace\",\"count\":1}")["total"].u64();
    debug_reply_set_cap_for_tests(6000);
    // Both dump and window forms are tried. The windows cover 0 to 1200, a range that has to reach
    // the newest byte for the final check to hold.
    for (const char *request : {"{\"cmd\":\"sio_trace\",\"count\":1048576}",
                                "{\"cmd\":\"sio_trace_window\",\"seq\":200,\"before\":200,\"after\":1000}",
                                "{\"cmd\":\"sio_irq_dump\",\"count\":1048576}",
                                "{\"cmd\":\"sio_irq_window\",\"byte_seq\":200,\"before\":200,\"after\":1000}"}) {
        const std::string reply = run(request);
        EXPECT_LE(reply.size(), 6000u) << request;
        Value v;
        // An entry cut in the middle or a missing closing bracket would make the reply unparsable,
        // so this shows that whole entries were dropped.
        ASSERT_TRUE(test_json::parse(reply, &v)) << request << "\n" << reply;
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(reply)) << request;
        const u64 listed = v["entries"].size();
        EXPECT_GT(listed, 5u) << request;
        // More than five entries shows that the reply still carries a useful list, fewer than 100
        // that the cap really shortened it.
        EXPECT_LT(listed, 100u) << request;
        // The replies name their counters differently, so each one is checked where present. After
        // a cut it must match the entries listed, not the number requested.
        if (v.has("count")) {
            EXPECT_EQ(v["count"].u64(), listed) << request;
        }
        if (v.has("emitted")) {
            EXPECT_EQ(v["emitted"].u64(), listed) << request;
        }
        if (v.has("shown")) {
            EXPECT_EQ(v["shown"].u64(), listed) << request;
        }
    }
    // The 6000-byte cap is still in force, so these two replies are cut as well. Their last entry
    // shows that the oldest entries were dropped and not the newest.
    const Value cut = parsed("{\"cmd\":\"sio_trace\",\"count\":1048576}");
    EXPECT_EQ(cut["entries"][cut["entries"].size() - 1]["seq"].u64(), total - 1) << "the newest byte is kept";
    const Value win = parsed("{\"cmd\":\"sio_trace_window\",\"seq\":200,\"before\":200,\"after\":1000}");
    EXPECT_EQ(win["entries"][win["entries"].size() - 1]["seq"].u64(), total - 1);
}

}  // namespace
