// Cycle watch, dirty break and byte watchpoints, driven through their
// recorders as the runtime would call them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/debug_server.h"
#include "diag/debug_watch.h"

namespace {

class DebugWatch : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        debug_watch_reset_for_tests();
        psx_cycle_count = 0;
        s_frame_count = 0;
    }
    // One call of the recorder at a given cycle.
    static int at(u64 cycle, u32 addr, const CPUState *cpu = nullptr) {
        psx_cycle_count = cycle;
        return debug_server_dirty_break_maybe_pause(addr, cpu);
    }
    static std::vector<CycWatchHit> hits() {
        std::vector<CycWatchHit> v;
        for (u32 i = 0; const CycWatchHit *h = cyc_watch_hit(i); i++) v.push_back(*h);
        return v;
    }
};

TEST_F(DebugWatch, SingleHitsAtTheAnchorUntilTheMaximumDisarms) {
    cyc_watch_arm(0x80012340, 0, 3);
    EXPECT_EQ(cyc_watch_state().anchor_phys, 0x12340u);
    at(100, 0xA0012340);  // any segment reaches the same physical address
    at(100, 0x80012340);  // same address, same cycle: ignored
    at(150, 0x80099990);  // elsewhere
    at(200, 0x80012340);
    at(300, 0x00012340);
    at(400, 0x80012340);  // disarmed at the third hit
    const std::vector<CycWatchHit> h = hits();
    ASSERT_EQ(h.size(), 3u);
    const CycWatchHit want[] = {{0, 0x12340, 100}, {1, 0x12340, 200}, {2, 0x12340, 300}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(h[i].hit_index, want[i].hit_index) << i;
        EXPECT_EQ(h[i].pc, want[i].pc) << i;
        EXPECT_EQ(h[i].cycles, want[i].cycles) << i;
    }
    EXPECT_EQ(cyc_watch_state().armed, 0);
}

TEST_F(DebugWatch, RegionsMeasureCyclesFromAnchorToEnd) {
    cyc_watch_arm(0x80010000, 0x80010100, 2);
    at(1000, 0x80010100);  // the end before any anchor counts nothing
    at(1100, 0x80010000);  // region starts
    at(1150, 0x80010000);  // the anchor again inside the region does not restart it
    at(1500, 0x80010100);  // hit: 400 cycles
    at(2000, 0x80010000);
    at(2070, 0x80010100);  // hit: 70 cycles, maximum reached
    at(3000, 0x80010000);
    const std::vector<CycWatchHit> h = hits();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].pc, 0x10100u);
    EXPECT_EQ(h[0].cycles, 400u);
    EXPECT_EQ(h[1].hit_index, 1u);
    EXPECT_EQ(h[1].cycles, 70u);
    EXPECT_EQ(cyc_watch_state().armed, 0);
    EXPECT_EQ(cyc_watch_state().in_region, 0);
}

TEST_F(DebugWatch, ClearKeepsTheMaximumAndRearmingForgetsTheLastCall) {
    cyc_watch_arm(0x80010000, 0, 5000);
    EXPECT_EQ(cyc_watch_state().max_hits, 1024u);
    at(10, 0x80010000);
    cyc_watch_clear();
    EXPECT_EQ(cyc_watch_state().armed, 0);
    EXPECT_EQ(cyc_watch_state().hits, 0u);
    EXPECT_EQ(cyc_watch_state().anchor, 0u);
    EXPECT_EQ(cyc_watch_state().max_hits, 1024u);
    EXPECT_EQ(cyc_watch_hit(0), nullptr);
    cyc_watch_arm(0x80010000, 0, 0);  // at least one hit
    EXPECT_EQ(cyc_watch_state().max_hits, 1u);
    at(10, 0x80010000);  // same address and cycle as before the re-arm: still a hit
    EXPECT_EQ(cyc_watch_state().hits, 1u);
}

TEST_F(DebugWatch, TheDirtyBreakFiresOnceAndCapturesTheContext) {
    CPUState cpu{};
    cpu.gpr[4] = 0x44;
    cpu.gpr[5] = 0x55;
    cpu.gpr[6] = 0x66;
    cpu.gpr[7] = 0x77;
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80012344;
    s_frame_count = 77;
    dirty_break_arm(0x80100000, 0x80100100);
    EXPECT_EQ(at(1, 0x800FFFFC, &cpu), 0);  // below the range
    EXPECT_EQ(at(2, 0x80100100, &cpu), 0);  // hi is outside
    EXPECT_EQ(at(3, 0x801000FC, &cpu), 1);
    EXPECT_EQ(at(4, 0x80100000, &cpu), 0);  // one shot
    const DirtyBreakState &b = dirty_break_state();
    EXPECT_EQ(b.active, 0);
    EXPECT_EQ(b.hits, 1u);
    EXPECT_EQ(b.target, 0x801000FCu);
    EXPECT_EQ(b.ra, 0x80012344u);
    EXPECT_EQ(b.a0, 0x44u);
    EXPECT_EQ(b.a3, 0x77u);
    EXPECT_EQ(b.sp, 0x801FFF00u);
    EXPECT_EQ(b.frame, 77u);
    dirty_break_arm(0x80100000, 0x80100100);
    EXPECT_EQ(at(5, 0x80100000), 1);  // without a context the registers read 0
    EXPECT_EQ(dirty_break_state().hits, 2u);
    EXPECT_EQ(dirty_break_state().ra, 0u);
    EXPECT_EQ(dirty_break_state().sp, 0u);
}

TEST_F(DebugWatch, EightWatchpointSlotsReportChangedBytesOnce) {
    u8 *ram = memory_get_ram_ptr();
    for (int i = 0; i < 8; i++) ram[0x1000 + i] = (u8)(0x10 + i);
    for (int i = 0; i < 8; i++) EXPECT_EQ(watchpoint_add(0x80001000u + (u32)i), i);
    EXPECT_EQ(watchpoint_add(0x80002000), -1);
    EXPECT_EQ(watchpoint_get(3).last, 0x13);
    EXPECT_EQ(watchpoint_remove(0x80003000), -1);
    EXPECT_EQ(watchpoint_remove(0x80001002), 2);
    EXPECT_EQ(watchpoint_add(0x80001002), 2);  // the freed slot is taken first

    ram[0x1005] = 0xAB;
    s_frame_count = 9;
    std::vector<std::string> lines;
    auto emit = [](const char *line, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(line); };
    EXPECT_EQ(watchpoints_scan(emit, &lines), 1);
    EXPECT_EQ(watchpoints_scan(emit, &lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "{\"event\":\"watchpoint\",\"addr\":\"0x80001005\",\"old\":\"0x15\",\"new\":\"0xAB\",\"frame\":9}");
    // Without a client connection the checker does nothing.
    ram[0x1006] = 0xCD;
    debug_server_check_watchpoints();
    EXPECT_EQ(watchpoint_get(6).last, 0x16);
    for (int i = 0; i < 8; i++) ram[0x1000 + i] = 0;
}

}  // namespace
