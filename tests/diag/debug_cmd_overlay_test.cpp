// The overlay, autocompile and load-accelerator commands run as the poll runs
// them: the keys of each reply, the switches, the page dump's files, and
// "data_shards" and "vsync_query_hle", which switch only on 0 or 1 and always
// report the module's statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/crc32.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/data_shards.h"
#include "overlay/load_accel.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "support/guest_fixture.h"
#include "support/json_value.h"
#include "support/work_dir.h"

namespace {

// Both modules keep their switches and counters for the whole process, so they are put back before
// and after each test.
class DebugCmdOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds_reset_for_tests();
        psx_vsync_query_hle_reset_for_tests();
    }
    // The same resets serve both ends, so later tests in this process do not inherit a switch
    // turned here.
    void TearDown() override { SetUp(); }
};

// The rows build on each other and must stay in order. Row 4 turns the switch on; the values 2 and
// -1 then leave it at 1, which would prove nothing if it were still 0. The last row shows that "0"
// given as a string counts as a number.
TEST_F(DebugCmdOverlayTest, DataShardsSwitchesOnlyOnZeroOrOne) {
    // No shard is recorded or replayed in this test, so all rows share the same statistics and
    // differ only in the id and the switch.
    const std::string rest =
        ",\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,\"captures_poisoned\":0,"
        "\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,\"recording\":0,"
        "\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,"
        "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0}\n";
    struct Case {
        const char *line;
        const char *head;
    } cases[] = {
        {"data_shards", "{\"id\":0,\"ok\":true,\"enabled\":0"},
        {"{\"id\":4,\"cmd\":\"data_shards\",\"enable\":1}", "{\"id\":4,\"ok\":true,\"enabled\":1"},
        {"{\"id\":5,\"cmd\":\"data_shards\",\"enable\":2}", "{\"id\":5,\"ok\":true,\"enabled\":1"},
        {"{\"id\":6,\"cmd\":\"data_shards\",\"enable\":-1}", "{\"id\":6,\"ok\":true,\"enabled\":1"},
        {"{\"id\":7,\"cmd\":\"data_shards\",\"enable\":\"0\"}", "{\"id\":7,\"ok\":true,\"enabled\":0"},
    };
    for (const Case &c : cases) EXPECT_EQ(debug_request_exec_for_tests(c.line), c.head + rest) << c.line;
}

// The three switches are independent. In the first request "horizon":3 is neither 0 nor 1, so that
// switch keeps the 1 it has after the reset, while "enable" and "extra" go to 0. The second
// request has no "extra", which therefore stays 0.
TEST_F(DebugCmdOverlayTest, VsyncQueryHleSwitchesAndReportsItsSites) {
    // One plain site and two extra ones, so the two site counts in the reply differ and cannot be
    // mixed up unnoticed.
    psx_vsync_query_hle_add_event_horizon_site(0x80012340);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80012360);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80012368);
    EXPECT_EQ(debug_request_exec_for_tests("{\"id\":2,\"cmd\":\"vsync_query_hle\",\"enable\":0,\"extra\":0,"
                                           "\"horizon\":3}"),
              "{\"id\":2,\"ok\":true,\"enabled\":0,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"calls\":0,"
              "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,"
              "\"horizon_sites\":1,\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":2,"
              "\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0}\n");
    const std::string on = debug_request_exec_for_tests("{\"cmd\":\"vsync_query_hle\",\"enable\":1,\"horizon\":0}");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // statistics after the switches are left unchecked.
    EXPECT_EQ(on.rfind("{\"id\":0,\"ok\":true,\"enabled\":1,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,", 0),
              0u)
        << on;
}

// ---- overlay and autocompile ------------------------------------------------------------

test_json::Value reply_of(const std::string &line) {
    // Takes either a bare command word or a JSON line. A reply that does not parse is recorded as
    // a failure, but the test goes on with whatever value was filled in.
    const std::string r = debug_request_exec_for_tests(line.c_str());
    test_json::Value v;
    std::string err;
    EXPECT_TRUE(test_json::parse(r, &v, &err)) << line << ": " << err << ": " << r;
    EXPECT_EQ(r.back(), '\n');
    return v;
}

// Opened in binary mode so that the page dumps compare byte for byte. A file that cannot be opened
// gives an empty string, which then fails the comparison.
std::string file_bytes(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DebugCmdOverlayLoader : public ::testing::Test {
protected:
    // The loader, the capture and autocompile hold process-wide state, and the commands change it,
    // so each is reset before the test as well as after it.
    void SetUp() override {
        test_machine_reset();
        overlay_loader_reset_for_tests();
        overlay_capture_reset_for_tests();
        autocompile_reset_for_tests();
        // No provider is handed in, so the replies do not depend on one that an earlier test set.
        code_provider_set_for_tests(nullptr);
        // A plain global that the event granularity command writes. It is cleared by hand here and
        // in TearDown.
        g_event_step_conservative = 0;
    }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        overlay_capture_reset_for_tests();
        autocompile_reset_for_tests();
        g_event_step_conservative = 0;
        // Done here and not in the tests, so the output folder is closed even when an ASSERT ends
        // a test early.
        debug_output_root_close();
    }
};

// The key lists are compared as ordered vectors, so a moved key fails just like an added or
// dropped one. The lines run in sequence on one shared state, but values are left to the other
// tests.
TEST_F(DebugCmdOverlayLoader, RepliesHoldTheirKeys) {
    struct Case {
        const char *line;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> status_keys = {
        "id", "ok", "active", "registered", "regions_checked", "last_crc", "file_found", "cache_dir", "game_id",
        "last_msg", "regions", "loads", "invalidations", "revalidations", "unregistered_funcs", "dispatch_native",
        "dispatch_interp_fallback", "stale_blocked", "last_write_pc", "last_write_addr", "last_write_size",
        "r0_valid", "r0_writes_since_invalid", "r0_fn_lo", "r0_fn_hi", "r0_crc_live", "reval_attempts",
        "reval_crc_miss", "last_reval_crc", "gen_fastpath", "range_links", "range_index_overflow", "lazy_manifests",
        "lazy_manifest_overflow", "candidate_overflow", "pair_aliases", "irq_need_defer", "irq_need_delivery",
        "irq_skip_none", "irq_skip_sr", "irq_skip_cooldown", "irq_skip_nested", "image_warm_loaded",
        "image_warm_pending"};
    // Some commands appear more than once because their arguments could change the shape of the
    // reply. The candidate list keeps its keys with "pc" and "lazy", while the granularity command
    // without a mode answers with an error key.
    const Case cases[] = {
        {"{\"id\":3,\"cmd\":\"overlay_loader_status\"}", status_keys},
        {"overlay_candidates", {"id", "ok", "candidates"}},
        {"{\"cmd\":\"overlay_candidates\",\"pc\":\"0x80100000\"}", {"id", "ok", "candidates"}},
        {"{\"cmd\":\"overlay_candidates\",\"pc\":\"0x80100000\",\"lazy\":1}", {"id", "ok", "candidates"}},
        {"overlay_native_ring", {"id", "ok", "ring"}},
        {"overlay_irq_suppress_on", {"id", "ok", "irq_suppress"}},
        {"overlay_irq_suppress_off", {"id", "ok", "irq_suppress", "was_suppressed"}},
        {"overlay_irq_ratelimit", {"id", "ok", "irq_suppress", "ratelimit"}},
        {"overlay_diff_on", {"id", "ok", "diff_mode"}},
        {"overlay_diff_off", {"id", "ok", "diff_mode"}},
        {"overlay_shadow_dump", {"id", "ok", "shadow"}},
        {"overlay_shadow_detail", {"id", "ok", "detail"}},
        {"overlay_cps_probe",
         {"id", "ok", "probe_pc", "count", "chosen_addr", "ci", "chosen_nranges", "cands_in_range", "crc_matched",
          "outcome"}},
        {"overlay_native_on", {"id", "ok", "native_exec"}},
        {"overlay_native_off", {"id", "ok", "native_exec"}},
        {"overlay_native_block", {"id", "ok", "count", "hits", "blocked"}},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"normal\"}", {"id", "ok", "event_granularity"}},
        {"overlay_native_event_granularity", {"id", "ok", "error"}},
        {"overlay_capture_dump", {"id", "ok", "capture_entries"}},
        {"overlay_rescan", {"id", "ok"}},
        {"autocompile_status",
         {"id", "ok", "autocapture_enabled", "triggers", "futile_skips", "backoff_mult", "last_pressure",
          "last_insns_pressure", "compile"}},
        {"autocompile_run", {"id", "ok", "started", "backend"}},
    };
    for (const Case &c : cases) EXPECT_EQ(reply_of(c.line).keys(), c.keys) << c.line;

    // The table above covers top-level keys only, so the nested "compile" object needs a check of
    // its own.
    const test_json::Value compile = reply_of("autocompile_status")["compile"];
    EXPECT_EQ(compile.keys(),
              (std::vector<std::string>{"configured", "state", "runs", "fails", "rescans", "last_exit", "shard_ok",
                                        "shard_fail", "shard_skipped", "shard_fail_total", "shard_result_seen",
                                        "publish_ready", "publish_ready_highwater", "publish_preparing",
                                        "publish_prepare_count", "publish_prepare_fail", "publish_prepare_retry",
                                        "publish_prepare_giveup", "publish_prepare_total_us", "publish_prepare_max_us",
                                        "publish_prepare_last_us", "output_tail"}));
    // With nothing to start, the command still answers in full, reporting started 0 and naming a
    // backend.
    const test_json::Value run = reply_of("{\"id\":9,\"cmd\":\"autocompile_run\"}");
    EXPECT_EQ(run["started"].i64(), 0) << "nothing configured";
    EXPECT_EQ(run["backend"].text, "gcc");
}

TEST_F(DebugCmdOverlayLoader, Switches) {
    EXPECT_EQ(reply_of("overlay_native_off")["native_exec"].i64(), 0);
    // The module is asked as well as the reply, so a reply that merely echoes the request would
    // not be enough to pass.
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    EXPECT_EQ(reply_of("overlay_native_on")["native_exec"].i64(), 1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);

    // The address is kept in physical form: 0x80101234 loses its segment bits and is listed as
    // 0x00101234.
    const test_json::Value added = reply_of("{\"cmd\":\"overlay_native_block\",\"addr\":\"0x80101234\"}");
    EXPECT_EQ(added["count"].i64(), 1);
    EXPECT_EQ(added["blocked"][0].text, "0x00101234");
    EXPECT_EQ(reply_of("{\"cmd\":\"overlay_native_block\",\"clear\":1}")["count"].i64(), 0);

    struct Mode {
        const char *mode;
        const char *reply;
        int on;
    };
    // The order matters. The first mode sets the flag to 1, so the misspelt "Conservative" shows
    // two things: the match is case-sensitive, and an unknown word switches to normal where it
    // could have been ignored.
    for (const Mode &m : {Mode{"conservative", "conservative", 1}, Mode{"Conservative", "normal", 0},
                          Mode{"normal", "normal", 0}}) {
        const std::string line = std::string("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"") + m.mode +
                                 "\"}";
        EXPECT_EQ(reply_of(line)["event_granularity"].text, m.reply) << m.mode;
        EXPECT_EQ(g_event_step_conservative, m.on) << m.mode;
    }
    // Leaving the mode out is an error, unlike giving an unknown one.
    EXPECT_EQ(reply_of("overlay_native_event_granularity")["error"].text, "missing mode (conservative|normal)");
}

TEST_F(DebugCmdOverlayLoader, InterruptDiffAndProbeSwitches) {
    EXPECT_EQ(reply_of("overlay_irq_suppress_on")["irq_suppress"].i64(), 1);
    int on = 0;
    // Starts at 9 so that the 0 expected below must have been written by the getter.
    u32 rate = 9;
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 0u);
    struct Limit {
        const char *line;
        int ratelimit;
    } limits[] = {
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"n\":0}", 1},
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"n\":-5}", 1},
        {"overlay_irq_ratelimit", 1},
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"n\":16}", 16},
    };
    for (const Limit &l : limits) {
        EXPECT_EQ(reply_of(l.line)["ratelimit"].i64(), l.ratelimit) << l.line;
        overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
        EXPECT_EQ(on, 1) << l.line;
        EXPECT_EQ(rate, (u32)l.ratelimit) << l.line;
    }
    const test_json::Value off = reply_of("overlay_irq_suppress_off");
    EXPECT_EQ(off["irq_suppress"].i64(), 0);
    // Compared with the count read in the last pass of the loop. No guest code runs in between, so
    // the number cannot have moved.
    EXPECT_EQ(off["was_suppressed"].u64(), suppressed);
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    EXPECT_EQ(on, 0);

    EXPECT_EQ(reply_of("overlay_diff_on")["diff_mode"].i64(), 1);
    EXPECT_EQ(reply_of("overlay_diff_off")["diff_mode"].i64(), 0);

    // The probe address is masked to its physical form; without "addr" it stays.
    EXPECT_EQ(reply_of("{\"cmd\":\"overlay_cps_probe\",\"addr\":\"0x80101230\"}")["probe_pc"].text, "0x00101230");
    // Asked again without an address, to show that the reply reports the stored one. Its count is
    // 0 because no guest code has run in this test.
    const test_json::Value probe = reply_of("overlay_cps_probe");
    EXPECT_EQ(probe["probe_pc"].text, "0x00101230");
    EXPECT_EQ(probe["count"].u64(), 0u);
}

TEST_F(DebugCmdOverlayLoader, FingerprintDumpGoesThroughTheOutputFolder) {
    ScopedWorkDir work;
    std::string err;
    // Opened after the scratch folder is in place, so the relative file names below are created
    // and read there.
    ASSERT_TRUE(debug_output_root_open(&err)) << err;
    const test_json::Value v = reply_of("overlay_fp_dump");
    EXPECT_EQ(v["file"].text, "overlay_fp.json") << v["error"].text;
    EXPECT_EQ(v["entries"].i64(), 0);
    EXPECT_EQ(file_bytes("overlay_fp.json"), "[]\n");
    // Blanks, $(...) and quotes-free shell text are only a name.
    const test_json::Value named = reply_of("{\"cmd\":\"overlay_fp_dump\",\"path\":\"fp $(touch x) 1.json\"}");
    EXPECT_EQ(named["file"].text, "fp $(touch x) 1.json");
    EXPECT_EQ(file_bytes("fp $(touch x) 1.json"), "[]\n");
    // A shell running the name would have created "x" in the working folder.
    EXPECT_FALSE(std::filesystem::exists("x"));
    // Three ways to be refused: climbing out of the folder, an absolute path, and a subfolder that
    // does not exist and is not created.
    for (const char *bad : {"../fp.json", "/tmp/fp.json", "missing/fp.json"}) {
        const test_json::Value r = reply_of(std::string("{\"cmd\":\"overlay_fp_dump\",\"path\":\"") + bad + "\"}");
        EXPECT_FALSE(r["ok"].boolean) << bad;
        EXPECT_FALSE(r["error"].text.empty()) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists("../fp.json"));
}

TEST_F(DebugCmdOverlayLoader, StatusEscapesItsStrings) {
    // The folder name holds quotes and a backslash. Unescaped they would break the JSON or change
    // the text, so the parsed value has to equal the original exactly.
    overlay_loader_init("/tmp/no \"such\" \\cache", "GAME");
    const test_json::Value v = reply_of("overlay_loader_status");
    EXPECT_EQ(v["cache_dir"].text, "/tmp/no \"such\" \\cache");
    EXPECT_EQ(v["game_id"].text, "GAME");
}

TEST_F(DebugCmdOverlayLoader, OverlayDumpWritesCrcNamedPageFiles) {
    ScopedWorkDir work;
    std::string err;
    ASSERT_TRUE(debug_output_root_open(&err)) << err;
    // One bit per page: page p is bit p & 31 of word p >> 5. Page 0x99 is 153, so it is bit 25 of
    // word 4, and page 0x1FF is bit 31 of word 15.
    u32 bits[16] = {};
    // Pages 0x99-0x9A form one run, 0x1FF ends RAM; 0x80 lies below the start.
    for (u32 p : {0x80u, 0x99u, 0x9Au, 0x1FFu}) bits[p >> 5] |= 1u << (p & 31);
    dirty_ram_set_bitmap_words(bits, 16);
    u8 *ram = memory_get_ram_ptr();
    // Pages are 0x1000 bytes, so page 0x99 starts at 0x99000 and the run of two is 0x2000 long.
    // The other region gets a different pattern, so the checksums, and with them the file names,
    // differ.
    for (u32 i = 0; i < 0x2000; i++) ram[0x99000 + i] = (u8)(i * 7);
    for (u32 i = 0; i < 0x1000; i++) ram[0x1FF000 + i] = (u8)(i * 3 + 1);
    const test_json::Value v = reply_of("{\"cmd\":\"overlay_dump\",\"dir\":\"pages\"}");
    // Four dirty pages give two regions: 0x80 is dropped and 0x99 is joined with 0x9A. This is an
    // ASSERT because the lines below index both.
    ASSERT_EQ(v["regions"].size(), 2u);
    const u32 crc_a = crc32_compute(ram + 0x99000, 0x2000), crc_b = crc32_compute(ram + 0x1FF000, 0x1000);
    char name_a[16], name_b[16], addr[16];
    std::snprintf(name_a, sizeof name_a, "%08X.bin", crc_a);
    std::snprintf(name_b, sizeof name_b, "%08X.bin", crc_b);
    EXPECT_EQ(v["regions"][0]["addr"].text, "0x00099000");
    EXPECT_EQ(v["regions"][0]["size"].i64(), 0x2000);
    // The reply shows the checksum with a 0x prefix; the file name uses the same eight digits
    // without it.
    std::snprintf(addr, sizeof addr, "0x%08X", crc_a);
    EXPECT_EQ(v["regions"][0]["crc32"].text, addr);
    EXPECT_EQ(v["regions"][0]["file"].text, name_a);
    EXPECT_EQ(v["regions"][1]["addr"].text, "0x001FF000");
    EXPECT_EQ(v["regions"][1]["file"].text, name_b);
    // The length is passed explicitly because the data contains zero bytes, the very first one
    // included. Read as a C string, the expected text would be empty.
    EXPECT_EQ(file_bytes(std::filesystem::path("pages") / name_a), std::string((const char *)ram + 0x99000, 0x2000));
    EXPECT_EQ(file_bytes(std::filesystem::path("pages") / name_b), std::string((const char *)ram + 0x1FF000, 0x1000));

    // No dirty page above the start: no files, an empty list. A folder outside is refused.
    const test_json::Value none = reply_of("{\"cmd\":\"overlay_dump\",\"lo\":\"0x1FF000\",\"dir\":\"empty\"}");
    // The start address is inclusive: page 0x1FF begins exactly at 0x1FF000 and stays, while the
    // run at 0x99000 falls below it.
    EXPECT_EQ(none["regions"].size(), 1u);
    dirty_ram_set_bitmap_words(std::vector<u32>(16, 0).data(), 16);
    const test_json::Value empty = reply_of("{\"cmd\":\"overlay_dump\",\"dir\":\"empty2\"}");
    EXPECT_EQ(empty["regions"].size(), 0u);
    // The folder is created even when there is no region to write into it.
    EXPECT_TRUE(std::filesystem::is_empty("empty2"));
    EXPECT_EQ(reply_of("{\"cmd\":\"overlay_dump\",\"dir\":\"../out\"}")["ok"].boolean, false);

    // Without "dir" the files go to "overlays".
    std::fill(std::begin(bits), std::end(bits), 0u);
    // Just page 0x99 is dirty this time, so the file holds 0x1000 bytes and not the two-page run
    // from before.
    bits[0x99 >> 5] = 1u << (0x99 & 31);
    dirty_ram_set_bitmap_words(bits, 16);
    const test_json::Value dflt = reply_of("overlay_dump");
    ASSERT_EQ(dflt["regions"].size(), 1u);
    // The file name is taken from the reply, so this checks the default folder without working out
    // the checksum again.
    EXPECT_EQ(file_bytes(std::filesystem::path("overlays") / dflt["regions"][0]["file"].text),
              std::string((const char *)ram + 0x99000, 0x1000));
}

}  // namespace
