// CD-ROM, DMA and disc-load commands run in-process through the command table
// on a machine that booted a disc: the disc-boot ROM (tests/guest/frontend/
// disc_boot.c) reads the volume descriptor, the root directory, SYSTEM.CNF and
// the executable (tests/guest/frontend/disc_exe.c) from a disc made by the
// disc-image builder, each sector taken by DMA channel 3. One table of
// request -> reply rows for the replies fixed by the disc and the arguments;
// the ring dumps checked as parsed JSON against what the boot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "devices/cdrom.h"
#include "devices/iso_reader.h"
#include "diag/debug_cmd.h"
#include "frontend/frame.h"
#include "frontend/frontend_diag.h"
#include "frontend/host.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/json_value.h"

namespace {

using cmd_rows::ok;
using cmd_rows::parsed;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;
using test_json::Value;

constexpr u64 BUDGET = 200'000'000;
constexpr u32 PVD_LBA = 16;


std::string empty_dump(int id) { return ok(id, "\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0"); }

class CdromCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
        const std::string dir = test_scratch_dir();
        const std::string exe = guest_program_path("disc_exe", "exe");
        cue_ = dir + "/game.cue";
        std::string out;
        ASSERT_TRUE(run_mkdisc({"-o", cue_, "--boot", "SLES_123.45", "--file", "SLES_123.45=" + exe}, &out)) << out;
        const std::vector<u8> rom = read_binary_file(guest_program_path("disc_boot", "rom"));
        test_machine_reset(&rom);
        cdrom_init(cue_.c_str());
        cdrom_debug_clear_trace();
        cdrom_debug_clear_command_history();
        cdrom_debug_clear_sector_history();
        CPUState ctx;
        psx_cpu_state_init(&ctx);
        const GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
        ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
        ASSERT_EQ(guest_mailbox()->status, 0u);
    }
    void TearDown() override { reset(); }
    static void reset() {
        debug_reply_set_cap_for_tests(0);
        cdrom_reset_for_tests();
        dma_reset_for_tests();
        frontend_diag_reset_for_tests();
        g_turbo_loads_enabled = 0;
        g_turbo_audio_sink_enabled = 0;
    }
    std::string cue_;
};

TEST_F(CdromCommands, SwitchesClampsAndClearsRows) {
    run_rows({
        // The instant budget: 9,999 is clamped to 4,096; 0 only reports.
        {"{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":9999}", ok(1, "\"instant_max_per_frame\":4096")},
        {"{\"cmd\":\"cdrom_instant_rate\",\"id\":2,\"n\":0}", ok(2, "\"instant_max_per_frame\":4096")},
        {"{\"cmd\":\"cdrom_instant_rate\",\"id\":3,\"n\":\"0x20\"}", ok(3, "\"instant_max_per_frame\":32")},
        // Switches take 0 or 1 only; 5 leaves them as they are. The boot's last
        // sector is recent: a load is in progress.
        {"{\"cmd\":\"turbo_loads\",\"id\":4,\"n\":5}",
         ok(4, "\"enabled\":0,\"load_active\":1,\"game_started\":0,\"turbo_frames\":0")},
        {"{\"cmd\":\"turbo_loads\",\"id\":5,\"n\":1}",
         ok(5, "\"enabled\":1,\"load_active\":1,\"game_started\":0,\"turbo_frames\":0")},
        {"{\"cmd\":\"turbo_loads\",\"id\":6}", ok(6, "\"enabled\":1,\"load_active\":1,\"game_started\":0,\"turbo_frames\":0")},
        {"{\"cmd\":\"turbo_audio_sink\",\"id\":7,\"n\":1}", ok(7, "\"enabled\":1,\"active\":0,\"discarded_spu_frames\":0")},
        {"{\"cmd\":\"turbo_audio_sink\",\"id\":8,\"n\":-3}", ok(8, "\"enabled\":1,\"active\":0,\"discarded_spu_frames\":0")},
        {"{\"cmd\":\"cd_overwrite\",\"id\":9}",
         ok(9, "\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
               "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}")},
        // Clears empty their rings.
        {"{\"cmd\":\"cdrom_trace_clear\",\"id\":10}", ok(10)},
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":11}", empty_dump(11)},
        {"{\"cmd\":\"cdrom_command_history_clear\",\"id\":12}", ok(12)},
        {"{\"cmd\":\"cdrom_command_history\",\"id\":13}", empty_dump(13)},
        {"{\"cmd\":\"cdrom_sector_history_clear\",\"id\":14}", ok(14)},
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":15}", empty_dump(15)},
        {"{\"cmd\":\"dma_trace_clear\",\"id\":16}", ok(16)},
        {"{\"cmd\":\"dma_trace_dump\",\"id\":17}", empty_dump(17)},
        // No warm routes registered; switching them on is reported.
        {"{\"cmd\":\"warm_cd_route\",\"id\":18,\"enable\":1}",
         ok(18, "\"configured\":0,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
                "\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0,\"mismatches\":0,"
                "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0")},
        {"{\"cmd\":\"load_transitions\",\"id\":19}", "{\"id\":19,\"ok\":true,\"total\":0,\"edges\":[\n]}"},
    });
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
}

TEST_F(CdromCommands, StateHistoriesAndSectorOfTheBoot) {
    const Value st = parsed("cdrom_state");
    EXPECT_TRUE(st["has_disc"].boolean);
    EXPECT_EQ(st["read_hold_cycles"].u64(), 0u);
    EXPECT_EQ(st["seq"].u64(), parsed("{\"cmd\":\"cdrom_trace_dump\",\"count\":1}")["total"].u64());

    // The volume descriptor was read once per lookup: the quoted 10 is hex
    // (LBA 16), the bare 10 is LBA 10, which the boot never read.
    const Value pvd = parsed("{\"cmd\":\"cdrom_sector_history\",\"lba\":\"10\"}");
    ASSERT_EQ(pvd["entries"].size(), 2u);
    for (const Value &e : pvd["entries"].items) {
        EXPECT_EQ(e["lba"].u64(), PVD_LBA);
        EXPECT_EQ(e["bytes_len"].u64(), 128u);
        // "\x01CD001": the descriptor's type and identifier.
        EXPECT_EQ(e["hex"].text.substr(0, 12), "014344303031");
    }
    EXPECT_GT(pvd["entries"][0]["seq"].u64(), pvd["entries"][1]["seq"].u64()) << "newest first";
    EXPECT_EQ(parsed("{\"cmd\":\"cdrom_sector_history\",\"lba\":10}")["entries"].size(), 0u);
    EXPECT_EQ(parsed("{\"cmd\":\"cdrom_sector_history\",\"lba\":\"0x10\"}")["entries"].size(), 2u);

    // Command history, newest first: the boot ended with a pause after its
    // last read.
    const Value cmds = parsed("{\"cmd\":\"cdrom_command_history\",\"count\":3}");
    ASSERT_EQ(cmds["emitted"].u64(), 3u);
    EXPECT_EQ(cmds["entries"][0]["cmd"].text, "0x09") << "Pause";
    EXPECT_EQ(cmds["entries"][0]["kind"].text, "exec");

    // Trace: count 0 is one record, the newest.
    const Value one = parsed("{\"cmd\":\"cdrom_trace_dump\",\"count\":0}");
    ASSERT_EQ(one["emitted"].u64(), 1u);
    EXPECT_EQ(one["entries"][0]["seq"].u64(), one["total"].u64() - 1);

    // The last sector: its bytes from an offset, and nothing past its end.
    const Value last = parsed("{\"cmd\":\"cdrom_sector_dump\",\"offset\":0,\"len\":4}");
    EXPECT_EQ(last["len"].u64(), 4u);
    EXPECT_EQ(last["hex"].text.size(), 8u);
    const Value past = parsed("{\"cmd\":\"cdrom_sector_dump\",\"offset\":99999}");
    EXPECT_EQ(past["len"].u64(), 0u);
    EXPECT_EQ(past["hex"].text, "");

    // Timing statistics restart empty.
    const Value timing = parsed("{\"cmd\":\"cdrom_timing\",\"reset\":1}");
    EXPECT_EQ(timing["records"].u64(), 0u);
    EXPECT_EQ(timing["data_sectors"].u64(), 0u);
}

TEST_F(CdromCommands, DmaHistoriesAndReadLogOfTheBoot) {
    const Value dma = parsed("dma_state");
    ASSERT_EQ(dma["channels"].size(), 7u);
    EXPECT_EQ(dma["channels"][3]["ch"].u64(), 3u);

    // Every sector came through channel 3: the CD-ROM DMA history and the read
    // log both hold the executable's text, moved into RAM at its load address.
    const Value hist = parsed("{\"cmd\":\"dma_cdrom_history\",\"count\":8192}");
    ASSERT_GT(hist["emitted"].u64(), 4u);
    for (const Value &e : hist["entries"].items) {
        EXPECT_EQ(e["completed"].u64(), 1u);
        EXPECT_LE(e["first_words"].size(), 16u);
    }
    const Value newest = parsed("{\"cmd\":\"dma_cdrom_history\",\"count\":2,\"newest\":1}");
    ASSERT_EQ(newest["emitted"].u64(), 2u);
    EXPECT_EQ(newest["entries"][1]["seq"].u64(), hist["total"].u64() - 1);
    const Value oldest = parsed("{\"cmd\":\"dma_cdrom_history\",\"count\":2}");
    EXPECT_EQ(oldest["entries"][0]["seq"].u64(), 0u);

    const Value trace = parsed("{\"cmd\":\"dma_trace_dump\",\"count\":100000}");
    EXPECT_GT(trace["emitted"].u64(), 0u);
    EXPECT_EQ(trace["entries"][0]["kind"].text.empty(), false);

    const std::string log_text = run("{\"cmd\":\"cd_read_log\",\"tail\":-1}");
    EXPECT_TRUE(dbg_client::one_json_value_or_nothing(log_text)) << log_text;
    Value log;
    ASSERT_TRUE(test_json::parse(log_text, &log));
    ASSERT_GT(log["count"].u64(), 2u);
    EXPECT_EQ(log["count"].u64(), log["entries"].size());
    EXPECT_EQ(log["total"].u64(), log["entries"].size());
    for (const Value &e : log["entries"].items) EXPECT_GT(e["size"].u64(), 0u);
    const Value tail2 = parsed("{\"cmd\":\"cd_read_log\",\"tail\":2}");
    ASSERT_EQ(tail2["count"].u64(), 2u);
    EXPECT_EQ(tail2["entries"][1]["lba"].text, log["entries"][log["entries"].size() - 1]["lba"].text);

    const Value bursts = parsed("{\"cmd\":\"cdrom_bursts\",\"count\":500}");
    ASSERT_GE(bursts["total"].u64(), 1u);
    ASSERT_GE(bursts["bursts"].size(), 1u);
    EXPECT_GT(bursts["bursts"][0]["sectors"].u64(), 4u);
}

// The streamed lists keep their closing line when the reply cannot take every
// entry: the newest that fit are listed and counted.
TEST_F(CdromCommands, StreamedListsKeepTheirClosingLine) {
    for (int i = 0; i < 40; i++) load_transition_note(i & 1, (i >> 1) & 1, false, i);
    const Value all = parsed("{\"cmd\":\"load_transitions\",\"count\":9999}");
    EXPECT_EQ(all["total"].u64(), 40u);
    ASSERT_EQ(all["edges"].size(), 40u);
    EXPECT_EQ(all["edges"][0]["seq"].u64(), 0u) << "oldest first";
    const Value log_all = parsed("{\"cmd\":\"cd_read_log\",\"tail\":-1}");

    debug_reply_set_cap_for_tests(1000);  // below the first 64 KiB the cap is exact
    struct Case {
        const char *request, *list;
        u64 newest;
    } cases[] = {
        {"{\"cmd\":\"load_transitions\",\"count\":512}", "edges", 39},
        {"{\"cmd\":\"cd_read_log\",\"tail\":-1}", "entries", 0},
        {"{\"cmd\":\"cdrom_bursts\",\"count\":128}", "bursts", 0},
    };
    for (const Case &c : cases) {
        const std::string reply = run(c.request);
        EXPECT_LE(reply.size(), 1000u) << c.request;
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(reply)) << c.request << "\n" << reply;
        Value v;
        ASSERT_TRUE(test_json::parse(reply, &v)) << reply;
        EXPECT_GT(v[c.list].size(), 0u) << c.request;
        if (std::string(c.list) == "edges") {
            EXPECT_LT(v["edges"].size(), 40u);
            EXPECT_EQ(v["edges"][v["edges"].size() - 1]["seq"].u64(), c.newest) << "the newest are kept";
        }
        if (v.has("count")) {
            EXPECT_EQ(v["count"].u64(), v[c.list].size());
        }
    }
    Value log_cut;
    ASSERT_TRUE(test_json::parse(run("{\"cmd\":\"cd_read_log\",\"tail\":-1}"), &log_cut));
    if (log_cut["entries"].size() < log_all["entries"].size()) {
        const Value &a = log_all["entries"], &b = log_cut["entries"];
        EXPECT_EQ(b[b.size() - 1]["lba"].text, a[a.size() - 1]["lba"].text) << "the newest transfer is kept";
    }
}

}  // namespace
