// Memory-card commands run in-process through the command table on a machine
// whose guest wrote a sector to the card in port 1 and read it back
// (pad_card_machine.h): one table of request -> reply rows for the slots, the
// image, the summaries and the empty traces, and the transaction dump with an
// open transaction, as the only one and after closed ones, and with more than
// the reply takes.
#include <gtest/gtest.h>

#include <string>

#include "command_rows.h"
#include "devices/card_data_writes.h"
#include "devices/card_read_summary.h"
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



// "TOLVANE PADLOG\0": the tag the guest saved at the start of its sector.
const char k_tag_hex[] = "544f4c56414e45205041444c4f4700";

class CardCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
        dir_ = test_scratch_dir();
        ASSERT_TRUE(pad_card_machine::run(dir_));
    }
    void TearDown() override {
        debug_reply_set_cap_for_tests(0);
        sio_reset_for_tests();
        memcard_stop_writer_for_tests();  // the guest's save started it
    }
    std::string dir_;
};

TEST_F(CardCommands, SlotsImageSummariesAndEmptyTracesRows) {
    const std::string sector = std::to_string(pad_card_machine::SAVE_SECTOR * MEMCARD_SECTOR_SIZE);
    run_rows({
        {"{\"cmd\":\"card_buffer_dump\",\"id\":1,\"offset\":" + sector + ",\"len\":15}",
         ok(1, "\"slot\":0,\"offset\":" + sector + ",\"len\":15,\"hex\":\"" + k_tag_hex + "\"")},
        // Cut at the image's end; the errors, in the order they are checked.
        {"{\"cmd\":\"card_buffer_dump\",\"id\":3,\"slot\":2}", err(3, "bad slot")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":4,\"offset\":-1}", err(4, "bad offset")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":5,\"offset\":131073}", err(5, "bad offset")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":6,\"len\":0}", err(6, "bad len")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":7,\"offset\":131072}", err(7, "slot empty or read failed")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":8,\"slot\":1}", err(8, "slot empty or read failed")},
        // The traces without a writer or a ring.
        {"{\"cmd\":\"card_trace_dump\",\"id\":9}", ok(9, "\"total\":0,\"count\":200,\"filtered\":0,\"entries\":[]")},
        {"{\"cmd\":\"card_trace_dump\",\"id\":10,\"count\":99999,\"addr_hi\":\"0x100\"}",
         ok(10, "\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]")},
        {"{\"cmd\":\"card_mgr_trace\",\"id\":11,\"newest\":1}", ok(11, "\"total\":0,\"oldest\":0,\"entries\":[]")},
        {"{\"cmd\":\"card_mgr_clear\",\"id\":12}", "{\"id\":12,\"ok\":true}"},
        // Resets empty the summaries.
        {"{\"cmd\":\"card_read_summary_reset\",\"id\":13}", "{\"id\":13,\"ok\":true}"},
        {"{\"cmd\":\"card_read_summary\",\"id\":14}", ok(14, "\"count\":0,\"cap\":32,\"entries\":[]")},
        {"{\"cmd\":\"card_data_writes_reset\",\"id\":15}", "{\"id\":15,\"ok\":true}"},
        {"{\"cmd\":\"card_data_writes\",\"id\":16}", ok(16, "\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]")},
    });
    EXPECT_EQ(card_mgr_trace_allocated_for_tests(), 0) << "the never-written ring took no storage";
    const Value end = parsed("{\"cmd\":\"card_buffer_dump\",\"offset\":131000,\"len\":256}");
    EXPECT_EQ(end["len"].u64(), 72u) << "cut at the image's end";
    EXPECT_EQ(end["hex"].text.size(), 144u);
}

TEST_F(CardCommands, StatusReadsAndStoresOfTheGuest) {
    const Value st = parsed("mc_status");
    EXPECT_TRUE(st["slot0"]["present"].boolean);
    EXPECT_EQ(st["slot0"]["path"].text, dir_ + "/card1.mcd");
    EXPECT_EQ(st["slot0"]["magic"].text, "MC");
    EXPECT_EQ(st["slot0"]["magic_hex"].text, "4D43");
    EXPECT_FALSE(st["slot1"]["present"].boolean);
    EXPECT_EQ(st["slot1"]["magic"].text, "??");

    // The guest's read of its sector, with the sector's first bytes.
    const Value sum = parsed("card_read_summary");
    ASSERT_EQ(sum["count"].u64(), 1u);
    EXPECT_EQ(sum["entries"][0]["sector"].u64(), pad_card_machine::SAVE_SECTOR);
    EXPECT_EQ(sum["entries"][0]["cmd"].text, "0x52");
    EXPECT_EQ(sum["entries"][0]["data_peek"].text, std::string("544F4C56414E45205041444C4F470000"));

    // Each data byte the guest took from the port was stored into RAM.
    const Value writes = parsed("{\"cmd\":\"card_data_writes\",\"count\":99999}");
    ASSERT_GT(writes["total_seq"].u64(), 100u);
    EXPECT_EQ(writes["count"].u64(), writes["entries"].size());
    EXPECT_EQ(writes["avail"].u64(), writes["total_seq"].u64());
    EXPECT_EQ(writes["entries"][0]["width"].u64(), 1u);
    const Value two = parsed("{\"cmd\":\"card_data_writes\",\"count\":2}");
    ASSERT_EQ(two["count"].u64(), 2u);
    EXPECT_EQ(two["entries"][1]["seq"].text, writes["entries"][writes["entries"].size() - 1]["seq"].text);
}

TEST_F(CardCommands, TransactionsClosedAndOpen) {
    pad_card_machine::open_card_transaction();
    const Value all = parsed("{\"cmd\":\"card_txn_dump\",\"count\":100}");
    EXPECT_EQ(all["total_closed"].u64(), 2u);
    EXPECT_TRUE(all["open"].boolean);
    EXPECT_EQ(all["count"].u64(), 2u);
    ASSERT_EQ(all["emitted"].u64(), 3u) << "the open one counts";
    const Value &e = all["entries"];
    EXPECT_EQ(e[0]["cmd"].text, "0x57") << "the write, oldest first";
    EXPECT_EQ(e[0]["sector"].text, "0x0040");
    EXPECT_EQ(e[0]["end_reason"].text, "success");
    EXPECT_EQ(e[0]["bytes"].u64(), 138u);
    EXPECT_EQ(e[0]["tx"].size(), 138u);
    EXPECT_EQ(e[0]["tx"][0].text, "0x81");
    EXPECT_EQ(e[1]["cmd"].text, "0x52");
    EXPECT_EQ(e[1]["rx"].size(), 140u);
    EXPECT_FALSE(e[1]["live"].boolean);
    EXPECT_TRUE(e[2]["live"].boolean);
    EXPECT_EQ(e[2]["end_reason"].text, "open");
    EXPECT_EQ(e[2]["tx"].size(), 2u);
    EXPECT_EQ(e[2]["tx"][1].text, "0x52");

    // Filters: port 2 has nothing, not even the open one.
    const Value port2 = parsed("{\"cmd\":\"card_txn_dump\",\"slot\":1}");
    EXPECT_EQ(port2["emitted"].u64(), 0u);
    EXPECT_EQ(port2["slot_filter"].i64(), 1);
    EXPECT_EQ(parsed("{\"cmd\":\"card_txn_dump\",\"count\":1}")["emitted"].u64(), 2u);

    // Too long for the reply: the open one and the read fit, the write does
    // not; the closing line stays.
    debug_reply_set_cap_for_tests(4000);
    const std::string reply = run("{\"cmd\":\"card_txn_dump\",\"count\":65536}");
    EXPECT_LE(reply.size(), 4000u);
    Value cut;
    ASSERT_TRUE(test_json::parse(reply, &cut)) << reply;
    EXPECT_EQ(cut["emitted"].u64(), cut["entries"].size());
    EXPECT_LT(cut["entries"].size(), 3u);
    EXPECT_TRUE(cut["entries"][cut["entries"].size() - 1]["live"].boolean) << "the newest is kept";
}

TEST(CardCommandsFresh, OpenTransactionAloneIsListed) {
    test_machine_reset();
    pad_card_machine::cards(test_scratch_dir());
    pad_card_machine::open_card_transaction();
    const Value v = parsed("card_txn_dump");
    EXPECT_EQ(v["total_closed"].u64(), 0u);
    EXPECT_TRUE(v["open"].boolean);
    EXPECT_EQ(v["count"].u64(), 0u);
    ASSERT_EQ(v["emitted"].u64(), 1u);
    EXPECT_TRUE(v["entries"][0]["live"].boolean);
    EXPECT_EQ(v["entries"][0]["bytes"].u64(), 2u);
    sio_reset_for_tests();
}

}  // namespace
