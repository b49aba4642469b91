// The parity-trace, device-trace and starvation-ring commands through the
// request path: arming and resetting, the dumps' shape and filters, folding
// of dispatch runs, and the empty starvation ring.
#include <gtest/gtest.h>

#include <string>

#include "core/psx_cycles.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/parity_trace.h"
#include "support/json_value.h"

using test_json::Value;

namespace {

// Drives the parity, device and starvation trace commands with request lines and checks the JSON
// replies field by field. Records are put in directly through parity_trace_record and
// device_trace_note, with guest memory replaced by read_fake, and are then read back through the
// dump commands. The traces, the frame counter and the cycle counter are global, so the fixture
// resets them both before and after a test; otherwise totals and armed flags would carry over into
// the next one.
class ParityDeviceCommands : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        parity_trace_reset_for_tests();
        device_trace_reset_for_tests();
        s_frame_count = 0;
        psx_cycle_count = 0;
    }
};

// The reply line parsed (a failed parse fails the test).
Value run(const std::string &line) {
    // EXPECT is used here because ASSERT needs a function that returns void. On an empty reply
    // size() - 1 wraps to npos, so substr still yields an empty text instead of throwing, and the
    // failure is reported.
    const std::string reply = debug_request_exec_for_tests(line.c_str());
    Value v;
    std::string err;
    EXPECT_FALSE(reply.empty() || reply.back() != '\n') << reply;
    EXPECT_TRUE(test_json::parse(reply.substr(0, reply.size() - 1), &v, &err)) << err << "\n" << reply;
    EXPECT_TRUE(v["ok"].boolean) << reply;
    return v;
}

u32 s_words[4];  // guest words 0x108 (process table), its target, two watched words
// Word 0x108 leads to 0x2000, whose content 0xA0001000 is what a dump shows as cur_tcb. The two
// watched addresses read from s_words, so a test can change them between records.
u32 read_fake(void *, u32 a) {
    switch (a) {
    case 0x108: return 0x2000;
    case 0x2000: return 0xA0001000u;
    case 0x80000010u: return s_words[2];
    case 0x80000020u: return s_words[3];
    default: return 0;
    }
}

TEST_F(ParityDeviceCommands, ParityCtlArmsResetsAndOnlyQueriesOnOtherValues) {
    Value v = run(R"({"id":3,"cmd":"parity_ctl","arm":2})");
    EXPECT_EQ(v["id"].text, "3");
    EXPECT_EQ(v["armed"].text, "0") << "arm 2 changes nothing";
    EXPECT_EQ(v["frozen"].text, "0");
    EXPECT_EQ(v["total"].text, "0");

    // Armed and fed directly, so that the query without fields below has one record to report and
    // can be seen to leave it in place.
    parity_trace_arm(1);
    parity_trace_record(PARITY_DISPATCH, 1, 2, 3, 4, read_fake, nullptr);
    EXPECT_EQ(run(R"({"cmd":"parity_ctl"})")["total"].text, "1");
    EXPECT_EQ(run(R"({"cmd":"parity_ctl","arm":0})")["armed"].text, "0");
    // Reset first, then arm: the reply shows an armed, empty trace.
    v = run(R"({"cmd":"parity_ctl","reset":1,"arm":1})");
    EXPECT_EQ(v["armed"].text, "1");
    EXPECT_EQ(v["total"].text, "0");
}

TEST_F(ParityDeviceCommands, ParityDumpListsRecordsAndFoldsDispatchRuns) {
    const u32 watch[2] = {0x80000010u, 0x80000020u};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    parity_trace_arm(1);
    // 0x80000010 is the first watched address, so this 7 becomes w[0] of the next records.
    s_words[2] = 7;
    // The four records differ only in pc, 0x80010000 to 0x8001000C, which does not stop them from
    // folding.
    for (int i = 0; i < 4; i++) parity_trace_record(PARITY_DISPATCH, 0x80010000u + 4 * (u32)i, 2, 3, 4, read_fake, nullptr);
    s_words[2] = 8;  // a watched word changed: a new run
    parity_trace_record(PARITY_DISPATCH, 0x80030000u, 2, 3, 4, read_fake, nullptr);
    parity_trace_record(PARITY_DISPATCH, 0x80030004u, 2, 3, 4, read_fake, nullptr);
    // The two yields agree in everything but pc, as the dispatches above do, yet they must stay
    // separate.
    parity_trace_record(PARITY_YIELD, 0x80020000u, 2, 3, 4, read_fake, nullptr);
    parity_trace_record(PARITY_YIELD, 0x80020004u, 2, 3, 4, read_fake, nullptr);

    // Without transitions nothing folds: 4 + 2 dispatches and 2 yields give 8 entries of one
    // repetition each.
    Value v = run(R"({"id":1,"cmd":"parity_dump"})");
    EXPECT_EQ(v["total"].text, "8");
    EXPECT_EQ(v["count"].text, "8");
    EXPECT_EQ(v["emitted"].text, "8");
    ASSERT_EQ(v["entries"].size(), 8u);
    const Value &e = v["entries"][0];
    EXPECT_EQ(e["reps"].text, "1");
    EXPECT_EQ(e["kind"].text, "dispatch");
    EXPECT_EQ(e["pc"].text, "0x80010000");
    EXPECT_EQ(e["cur_tcb"].text, "0xA0001000");
    // An entry has six word slots although two words are watched; the last slot reads as zero.
    ASSERT_EQ(e["w"].size(), 6u);
    EXPECT_EQ(e["w"][0].text, "0x00000007");
    EXPECT_EQ(e["wwcy"].size(), 6u);
    EXPECT_EQ(e["wwf"][5].text, "0");
    EXPECT_EQ(e["wwt"][5].text, "0x00000000");

    // count is still the 8 records looked at, while emitted is the 4 entries left after folding;
    // the repetitions 4 + 2 + 1 + 1 add up to 8 again.
    v = run(R"({"cmd":"parity_dump","transitions":1})");
    EXPECT_EQ(v["count"].text, "8");
    ASSERT_EQ(v["emitted"].text, "4");
    // Only dispatch runs fold; the run's last record is shown.
    const char *kinds[] = {"dispatch", "dispatch", "yield", "yield"};
    const char *reps[] = {"4", "2", "1", "1"};
    const char *pcs[] = {"0x8001000C", "0x80030004", "0x80020000", "0x80020004"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(v["entries"][i]["kind"].text, kinds[i]) << i;
        EXPECT_EQ(v["entries"][i]["reps"].text, reps[i]) << i;
        EXPECT_EQ(v["entries"][i]["pc"].text, pcs[i]) << i;
    }

    // The single record kept is the newest one, the second yield.
    v = run(R"({"cmd":"parity_dump","count":-5})");
    EXPECT_EQ(v["count"].text, "1") << "a count below 1 becomes 1";
    EXPECT_EQ(v["entries"][0]["pc"].text, "0x80020004");
}

TEST_F(ParityDeviceCommands, DevtraceCtlAndDumpWithWindowAndSource) {
    Value v = run(R"({"cmd":"devtrace_ctl","arm":2})");
    EXPECT_EQ(v["armed"].text, "0");
    v = run(R"({"cmd":"devtrace_ctl","arm":1})");
    EXPECT_EQ(v["armed"].text, "1");
    // The cast binds before the division, so the details are 1 to 4. Only the event at cycle 300
    // comes from DMA.
    for (u64 c : {100, 200, 300, 400}) {
        psx_cycle_count = c;
        device_trace_note(c == 300 ? DEVTRACE_DMA : DEVTRACE_VBLANK, (int)c / 100);
    }
    v = run(R"({"id":2,"cmd":"devtrace_dump"})");
    EXPECT_EQ(v["total"].text, "4");
    EXPECT_EQ(v["armed"].text, "1");
    ASSERT_EQ(v["events"].size(), 4u);
    EXPECT_EQ(v["events"][2]["src"].text, "dma");
    EXPECT_EQ(v["events"][2]["srcn"].text, "3");
    EXPECT_EQ(v["events"][2]["detail"].text, "3");
    EXPECT_EQ(v["events"][3]["cycle"].text, "400");

    struct Case {
        const char *args;
        const char *count, *emitted;
        const char *first_cycle;
    };
    // The filters lower emitted but not count. The window includes its low end and excludes its
    // high end, so 200 to 0x190 (400) keeps cycles 200 and 300. Source 3 is DMA, whose one event
    // at 300 lies before 301. A count of 2 takes the newest two, starting at 300.
    const Case cases[] = {
        {R"("cyc_lo":"200","cyc_hi":"0x190")", "4", "2", "200"},  // [200, 400)
        {R"("src":0)", "4", "3", "100"},
        {R"("src":3,"cyc_lo":"301")", "4", "0", nullptr},
        {R"("src":9)", "4", "0", nullptr},  // a source that never fired
        {R"("count":2)", "2", "2", "300"},
    };
    for (const Case &c : cases) {
        v = run(std::string(R"({"cmd":"devtrace_dump",)") + c.args + "}");
        EXPECT_EQ(v["count"].text, c.count) << c.args;
        EXPECT_EQ(v["emitted"].text, c.emitted) << c.args;
        EXPECT_EQ(v["events"].size(), std::stoul(c.emitted)) << c.args;
        // Rows that expect no events have no first cycle to compare.
        if (c.first_cycle) {
            EXPECT_EQ(v["events"][0]["cycle"].text, c.first_cycle) << c.args;
        }
    }

    v = run(R"({"cmd":"devtrace_ctl","reset":1,"arm":0})");
    EXPECT_EQ(v["armed"].text, "0");
    EXPECT_EQ(v["total"].text, "0");
}

TEST_F(ParityDeviceCommands, StarvRingIsEmpty) {
    for (const char *line : {R"({"id":4,"cmd":"starv_ring"})", R"({"cmd":"starv_ring","count":0,"kind":2})"}) {
        const std::string reply = debug_request_exec_for_tests(line);
        // Compared from "ok" onwards, because only the first request carries an id.
        EXPECT_EQ(reply.substr(reply.find("\"ok\"")), "\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
    }
}

}  // namespace
