// BIOS high-level emulation in the assembled machine: handler delivery through
// the dispatcher (its road to the interpreter standing in for guest handlers)
// and the one-time shell skip, which the function trace's game start ends.
#include <gtest/gtest.h>

#include <vector>

#include "bios_hle_fixture.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "support/guest_fixture.h"

namespace {

// The interpreter road stands in for guest handlers: each records what it
// saw and returns to r31 with the argument registers clobbered.
struct HandlerRun {
    u32 target;
    u32 ra;
    u32 status1;  // entry 1's status while the handler runs
    int phase;
};
std::vector<HandlerRun> g_runs;
int fake_handler(CPUState *ctx, u32 target, u32) {
    g_runs.push_back({target, ctx->gpr[31], field(1, 4), g_exec_phase});
    if (target == 0x80060000u) psx_write_word(TABLE + 28 * 1 + 0, 0x99);  // entry 1 no longer matches
    for (int r = 2; r <= 7; ++r) ctx->gpr[r] = 0xDEAD0000u + (u32)r;
    ctx->pc = 0;
    return 1;
}

class BiosHleDispatchTest : public BiosHleFixture {
protected:
    void reset_machine() override { test_machine_reset(); }
    void SetUp() override {
        BiosHleFixture::SetUp();
        g_runs.clear();
        psx_dispatch_set_interp_for_tests(fake_handler);
    }
    void TearDown() override {
        psx_dispatch_set_interp_for_tests(nullptr);
        BiosHleFixture::TearDown();
    }
};

// ---- handler delivery ---------------------------------------------------------------------

TEST_F(BiosHleDispatchTest, DeliverRunsHandlersInTableOrderThroughTheDispatcher) {
    psx_bios_hle_configure(1, 0);
    set_entry(0, 0xF0000009u, 0x2000, 0x20, 0x1000, 0x80060000u);  // its handler spoils entry 1
    set_entry(1, 0xF0000009u, 0x2000, 0x20, 0x1000, 0x80061000u);
    set_entry(2, 0xF0000009u, 0x2000, 0x20, 0x1000, 0);  // no handler: nothing to run
    set_entry(3, 0xF0000009u, 0x2000, 0x20, 0x1000, 0x80062000u);
    g_exec_phase = 1;
    ctx.gpr[9] = 0x07;
    ctx.gpr[4] = 0xF0000009u;
    ctx.gpr[5] = 0x20;
    // Through the dispatcher, as the guest's jump to the B0 vector arrives.
    psx_dispatch_call(&ctx, 0x800000B0u, RA);
    ASSERT_EQ(g_runs.size(), 2u);
    EXPECT_EQ(g_runs[0].target, 0x80060000u);
    EXPECT_EQ(g_runs[1].target, 0x80062000u) << "entry 1 no longer matched once entry 0's handler had run";
    for (const HandlerRun &h : g_runs) {
        EXPECT_EQ(h.ra, 0x80001720u);
        EXPECT_EQ(h.phase, 3);
    }
    EXPECT_EQ(ctx.gpr[31], RA) << "r31 as before the call";
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_EQ(ctx.pc, 0u) << "the dispatcher returned to the caller";
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(field(i, 4), 0x2000u) << "handler mode leaves the status";
    const BiosHleCallRecord &r = last_record();
    EXPECT_EQ(r.a0, 0xF0000009u) << "the call's own arguments, not the handlers' leftovers";
    EXPECT_EQ(r.a1, 0x20u);
    EXPECT_EQ(r.ra, RA);
}

// ---- boot skip and configuration ------------------------------------------------------------

TEST_F(BiosHleDispatchTest, ShellIsSkippedOnceAndNeverAfterGameStart) {
    EXPECT_EQ(psx_bios_hle_configure(0, 1), &bios_hle_dispatch);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    ctx.gpr[2] = 0x55;
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000u), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    const BiosHleCallRecord &r = last_record();
    EXPECT_EQ(r.vector, 0x30000u);
    EXPECT_EQ(r.kind, BIOS_HLE_SHELL_SKIPPED);
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000u), 0) << "the second call runs the shell";
    EXPECT_EQ(psx_hle_ring_seq(), 1u);

    // Not before game start has been marked either, on a fresh run.
    bios_hle_reset_for_tests();
    psx_bios_hle_configure(0, 1);
    fntrace_set_game_range(0x80010000u);
    fntrace_record(&ctx, 0x80010000u);
    ASSERT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000u), 0);

    bios_hle_reset_for_tests();
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000u), 0) << "boot skip off";
}

}  // namespace
