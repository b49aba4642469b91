// A translated unit linked in place of the stand-in tables (the hand-written
// sample in sample_unit/, in the translator's form): its BIOS program runs
// through continuation stubs and a system call, its game program through the
// interpreter's road into the game table, resume labels and a loop.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_abi.h"
#include "exec/guest_tables.h"
#include "support/guest_fixture.h"

namespace {

// The fixture gives each test a freshly reset machine and CPU state, on which the tests check the
// linked tables and then run both sample programs through the dispatcher. Translated functions
// hand control on by leaving the next address in ctx.pc, so a run is a chain of table lookups.
// TearDown clears the interpreter hook and the SR pointer, so neither carries over into the next
// test.
class TranslatedUnitTest : public ::testing::Test {
protected:
    CPUState ctx;
    void SetUp() override {
        test_machine_reset();
        psx_cpu_state_init(&ctx);
    }
    void TearDown() override {
        psx_dispatch_set_interp_for_tests(nullptr);
        memory_set_sr_ptr(nullptr);
    }
};

TEST_F(TranslatedUnitTest, LinkedTablesAreTheUnits) {
    EXPECT_EQ(g_psx_cps_mode, 1) << "set by the unit's static constructor";
    EXPECT_EQ(g_psx_tables.bios, dispatch_table);
    EXPECT_EQ(g_psx_tables.bios_count, 4u);
    EXPECT_EQ(g_psx_tables.game_count, 5u);
    EXPECT_EQ(g_psx_tables.range_count, 2u);
    EXPECT_EQ(g_psx_tables.kernel_count, 0u);
}

TEST_F(TranslatedUnitTest, BiosProgramRunsFromTheResetVector) {
    ctx.cop0[PSX_COP0_SR] |= 1;
    u64 before = psx_cycle_count;
    psx_dispatch(&ctx, ctx.pc);  // 0xBFC00000
    EXPECT_EQ(psx_read_word(0x80001000), 42u) << "7 * 6 stored after the call returned to its label";
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 1, 0u) << "EnterCriticalSection";
    EXPECT_EQ(ctx.gpr[2], 1u) << "interrupts were enabled";
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // The four lookups are 0xBFC00000, the callee at 0xBFC00100, the continuation at 0xBFC00010
    // and the system call function at 0xBFC00200, whose jump to zero ends the run.
    EXPECT_EQ(g_dispatch_static_hits, 4u);
    EXPECT_GE(psx_cycle_count - before, 17u) << "one step per instruction at least";
}

TEST_F(TranslatedUnitTest, GameProgramRunsThroughTheGameTable) {
    static std::vector<u8> image(0xA1800 - 0x10000, 0);  // the code as translated (RAM is zero)
    dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());
    fntrace_set_game_range(0x80010000);
    // Game table rows are keyed by 0x8001xxxx addresses, so the hook turns any mirror of the
    // target into that form before the lookup.
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32 target, u32) {
        return psx_dispatch_game_compiled(c, (target & PSX_PHYS_MASK) | 0x80000000u);
    });
    const u8 bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (u32 i = 0; i < 8; ++i) psx_write_byte(0x80002000 + i, bytes[i]);

    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = 0x80012344;
    psx_dispatch_call(&ctx, 0x80010000, 0x80012344);

    EXPECT_TRUE(fntrace_is_game_started());
    // LWL at 0x80002004 puts 0x55 in the top byte, then LWR at 0x80002001 fills the lower three
    // with 0x443322.
    EXPECT_EQ(ctx.gpr[9], 0x55443322u) << "unaligned load of 0x80002001";
    EXPECT_EQ(psx_read_word(0x80002010), 0x44332200u) << "unaligned store at 0x80002011";
    EXPECT_EQ(psx_read_word(0x80002014), 0x00000055u);
    EXPECT_EQ(ctx.gpr[2], 0u) << "the loop counted 3 * 3 down";
    // The increment sits in the branch's delay slot, so it also runs on the final, untaken pass:
    // nine in all.
    EXPECT_EQ(ctx.gpr[3], 9u);
    EXPECT_EQ(ctx.lo, 0xFFFFFFFFu) << "3 / 0";
    EXPECT_EQ(ctx.hi, 3u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[31], 0x80012344u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

}  // namespace
