// The interrupt controller, the scheduler and the fatal halt with only what the
// core has: the core's hooks emptied (the assembled table is put back after
// each test), or a fake dispatcher as the one hook. A delivery then enters the
// guest's exception and runs the handler through whatever dispatch is
// installed, the scheduler's loop dispatches the thread through it, and a halt
// with no diagnostics still stops the run.
#include <gtest/gtest.h>

#include <cstring>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "core_fixture.h"

namespace {

constexpr u32 HANDLER = 0x80001000;
constexpr u32 RESUME = 0x80010040;
constexpr u32 LINE_TIMER2 = 1u << 6;

// What the fake dispatcher saw, and whether it plays a handler that
// acknowledges its line and returns with RFE.
struct Seen {
    int calls = 0;
    u32 target = 0;
    u32 epc = 0;
    int in_exception = 0;
    bool handle = false;
};
Seen g_seen;

void fake_dispatch(CPUState *ctx, u32 target) {
    g_seen.calls++;
    g_seen.target = target;
    g_seen.epc = ctx->cop0[PSX_COP0_EPC];
    g_seen.in_exception = psx_get_in_exception();
    if (!g_seen.handle) return;
    ctx->write_word(0x1F801070, ~LINE_TIMER2);
    ctx->gpr[8] = 0xDEAD;  // a clobbered register
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
}

void put_ram_word(u32 phys, u32 w) { std::memcpy(memory_get_ram_ptr() + phys, &w, 4); }

class CoreAloneTest : public ::testing::Test {
protected:
    CoreHooks assembled = g_core_hooks;
    CPUState ctx{};

    void SetUp() override {
        core_alone_reset();
        g_seen = Seen{};
        psx_cpu_state_init(&ctx);
        // lui k0, 0x8000; addiu k0, k0, 0x1000: the handler at 0x80001000
        put_ram_word(0x80, 0x3C1A8000);
        put_ram_word(0x84, 0x275A1000);
        ctx.cop0[PSX_COP0_SR] = 0x401;
        i_mask = LINE_TIMER2;
        psx_cycle_count = 1000000;
        psx_cycles_resync_after_restore();
    }
    void TearDown() override { g_core_hooks = assembled; }
};

TEST_F(CoreAloneTest, DeliveryRunsTheHandlerThroughTheInstalledDispatchOnly) {
    g_core_hooks.dispatch = fake_dispatch;
    g_seen.handle = true;
    ctx.gpr[8] = 0x1234;
    psx_irq_raise(PSX_IRQ_TIMER2, 0);
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.target, HANDLER);
    EXPECT_EQ(g_seen.epc, RESUME);
    EXPECT_EQ(g_seen.in_exception, 1);
    EXPECT_EQ(psx_get_in_exception(), 0) << "the delivery is left";
    EXPECT_EQ(i_stat & LINE_TIMER2, 0u);
    EXPECT_EQ(ctx.gpr[8], 0x1234u) << "the interrupted code's registers put back";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(CoreAloneTest, WithNoDispatcherADeliveryRunsNothingAndIsLeft) {
    psx_irq_raise(PSX_IRQ_TIMER2, 0);
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], RESUME);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "left without RFE: the mode stack popped by the delivery";
    EXPECT_NE(i_stat & LINE_TIMER2, 0u) << "nobody acknowledged the line";
}

TEST_F(CoreAloneTest, SchedulerLoopDispatchesTheColdBootThreadThroughTheHookAndExits) {
    struct Case {
        bool dispatcher;
        int calls;
    } cases[] = {{false, 0}, {true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dispatcher);
        psx_scheduler_reset_for_tests();
        g_seen = Seen{};
        g_core_hooks.dispatch = c.dispatcher ? fake_dispatch : nullptr;
        ctx.pc = PSX_RESET_VECTOR;
        psx_scheduler_run(&ctx);
        EXPECT_EQ(g_seen.calls, c.calls);
        EXPECT_EQ(g_seen.target, c.calls ? PSX_RESET_VECTOR : 0u);
        EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESC_EXIT);
    }
}

void returning_halt(const char *) {}

TEST(CoreAloneDeathTest, FatalHaltStopsWithNoDiagnosticsOrAHaltThatReturns) {
    EXPECT_DEATH(
        {
            g_core_hooks = CoreHooks{};
            trap_fatal_halt("no way on");
        },
        "tolvane: fatal: no way on");
    EXPECT_DEATH(
        {
            g_core_hooks.fatal_halt = returning_halt;
            trap_fatal_halt("halt came back");
        },
        "tolvane: fatal: halt came back");
}

}  // namespace
