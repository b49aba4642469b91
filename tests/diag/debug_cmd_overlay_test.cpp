// The load-accelerator commands run as the poll runs them: "data_shards" and
// "vsync_query_hle" switch only on 0 or 1 and always report the module's
// statistics.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_cmd.h"
#include "overlay/data_shards.h"
#include "overlay/load_accel.h"

namespace {

class DebugCmdOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds_reset_for_tests();
        psx_vsync_query_hle_reset_for_tests();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(DebugCmdOverlayTest, DataShardsSwitchesOnlyOnZeroOrOne) {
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

TEST_F(DebugCmdOverlayTest, VsyncQueryHleSwitchesAndReportsItsSites) {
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
    EXPECT_EQ(on.rfind("{\"id\":0,\"ok\":true,\"enabled\":1,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,", 0),
              0u)
        << on;
}

}  // namespace
