// The shadow comparison on the real interpreter in interpret-all mode: guest
// code in RAM calls a shard's function in a loop with diff mode on; each call
// runs the interpreter for real (recording its loads and stores) and replays
// the shard against that record. A shard that does what its guest code does
// passes 32 comparisons and then runs natively; one whose v0 differs is
// recorded as a register divergence and interpreted from then on; guest code
// that reads a device register is a skipped shadow. The guest always keeps the
// interpreter's result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "exec/lockstep.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/json_value.h"
#include "support/mips_asm.h"

using namespace shard_test;
namespace m = mips;

namespace {

constexpr u32 FN = 0x80100000;
constexpr u32 LOOP = 0x80100200;

// li v0, 1; jr ra; nop; nop -- and the same after a read of I_STAT.
const std::vector<u32> k_plain = {m::addiu(m::V0, 0, 1), m::jr(m::RA), m::nop(), m::nop()};
const std::vector<u32> k_device = {m::lui(m::T0, 0x1F80), m::lw(m::T1, m::T0, 0x1070), m::addiu(m::V0, 0, 1),
                                   m::jr(m::RA), m::nop(), m::nop(), m::nop(), m::nop()};

class ShardShadow : public ::testing::Test {
protected:
    CPUState ctx{};
    void SetUp() override {
        std::string why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
        overlay_loader_reset_for_tests();
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        unsetenv("PSX_OVERLAY_NATIVE_OFF");
    }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        unsetenv("PSX_OVERLAY_DIFF_ADDR");
    }

    // The shard variant over code at FN, called calls times from a loop; the
    // guest's v0 afterwards.
    u32 run(const char *variant, const std::vector<u32> &code, u32 calls) {
        test_machine_reset(nullptr);
        u32 at = FN;
        for (u32 w : code) {
            place_code(at, {w});
            at += 4;
        }
        place_code(LOOP, {m::addiu(16, 0, (i32)calls), m::jal(FN), m::nop(), m::addiu(16, 16, -1),
                          m::bne(16, 0, -4), m::nop(), m::jr(0), m::nop()});
        const fs::path root = fs::path(test_scratch_dir()) / "cache";
        const fs::path cg = codegen_dir(root, "gcc");
        write_file(cg / overlay_abi_marker_name(), "");
        put_shard(cg, variant, "00100000_00000001_00000001.so", function_lines(FN & 0x1FFFFF, (u32)code.size() * 4));
        overlay_loader_init(root.c_str(), k_game);
        EXPECT_EQ(g_overlay_tables.active, 1);
        EXPECT_EQ(overlay_loader_set_diff_mode(1), 1);
        psx_cpu_state_init(&ctx);
        guest_run_from(&ctx, LOOP, 50'000'000);
        EXPECT_EQ(ctx.gpr[16], 0u) << "the loop ran to its end";
        EXPECT_EQ(g_ls_mode, PSX_LS_OFF);
        EXPECT_EQ(g_ls_replay_active, 0);
        EXPECT_EQ(g_shadow_mmio_watch, 0);
        EXPECT_EQ(g_overlay_shadow.in_shadow, 0);
        EXPECT_EQ(overlay_loader_get_native_exec(), 1) << "native execution is back on";
        return ctx.gpr[2];
    }
    static const ShardCandidate &candidate() {
        return g_overlay_tables.cand[(size_t)overlay_entry_index_first(FN & 0x1FFFFF)];
    }
};

}  // namespace

// With a diff address at the function every call is compared, past 32 passes.
TEST_F(ShardShadow, AShardThatMatchesItsCodePasses32ComparisonsThenRunsNatively) {
    struct Case {
        const char *diff_addr;
        u64 shadowed, native;
    } cases[] = {{nullptr, 32, 8}, {"0x80100000", 40, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.diff_addr ? c.diff_addr : "no diff address");
        overlay_loader_reset_for_tests();
        if (c.diff_addr) setenv("PSX_OVERLAY_DIFF_ADDR", c.diff_addr, 1);
        EXPECT_EQ(run("shard_exact", k_plain, 40), 1u);
        const OverlayShadowState &sh = g_overlay_shadow;
        EXPECT_EQ(sh.calls, c.shadowed);
        EXPECT_EQ(sh.divergences, 0u) << (sh.records.empty() ? 0 : sh.records[0].kind);
        EXPECT_EQ(sh.skipped_device, 0u);
        EXPECT_EQ(candidate().diff_passes, 32u);
        EXPECT_EQ(candidate().diverged, 0);
        EXPECT_EQ(g_overlay_tables.native_dispatches, c.native);
    }
}

TEST_F(ShardShadow, APlantedResultIsOneRegisterDivergenceAndTheInterpreterWins) {
    EXPECT_EQ(run("shard_result", k_plain, 3), 1u) << "the interpreter's v0";
    const OverlayShadowState &sh = g_overlay_shadow;
    EXPECT_EQ(sh.calls, 1u);
    EXPECT_EQ(sh.divergences, 1u);
    ASSERT_EQ(sh.records.size(), 1u);
    const ShadowDivergence &r = sh.records[0];
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.entry, FN & 0x1FFFFF);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(r.reg, 2);
    EXPECT_EQ(r.native_value, 2u);
    EXPECT_EQ(r.interp_value, 1u);
    EXPECT_EQ(r.ram_offset, -1);
    EXPECT_EQ(candidate().diverged, 1);
    EXPECT_EQ(candidate().diff_passes, 0u);
    EXPECT_EQ(g_overlay_tables.native_dispatches, 0u) << "interpreted from then on";
    EXPECT_TRUE(sh.first.captured);
    EXPECT_EQ(sh.first.native[2], 2u);
    EXPECT_EQ(sh.first.interp[2], 1u);

    char buf[4096];
    const int n = overlay_loader_dump_shadow(buf, sizeof buf);
    ASSERT_GT(n, 0);
    test_json::Value dump;
    ASSERT_TRUE(test_json::parse(std::string(buf, (size_t)n), &dump)) << buf;
    EXPECT_EQ(dump["records"][0u]["reg_native"].text, "0x00000002");
    EXPECT_EQ(dump["records"][0u]["reg_interp"].text, "0x00000001");
    EXPECT_EQ(dump["divergences"].u64(), 1u);
}

TEST_F(ShardShadow, AnInterpretedRunThatReadsADeviceIsASkippedShadow) {
    EXPECT_EQ(run("shard_result", k_device, 3), 1u);
    const OverlayShadowState &sh = g_overlay_shadow;
    EXPECT_EQ(sh.calls, 3u);
    EXPECT_EQ(sh.skipped_device, 3u);
    EXPECT_EQ(sh.divergences, 0u);
    EXPECT_EQ(candidate().diverged, 0);
    EXPECT_EQ(candidate().diff_passes, 0u);
}
