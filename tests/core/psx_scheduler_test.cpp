// The guest thread scheduler in the assembled machine: the two-thread boot ROM
// (tests/guest/core/guest_threads.S) switched by ChangeThread in the
// high-level and the fiber mode; the main loop's choice of where to start, its
// resume and exit escapes, and thread switches made by an interrupt handler,
// with the dispatcher's road to the interpreter standing in for guest code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_fiber.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "diag/crash_trace.h"
#include "exec/dispatch.h"
#include "support/guest_fixture.h"
#include "scheduler_fixture.h"
#include "support/guest_run.h"

namespace {

class SchedulerLoopTest : public SchedulerFixture {
protected:
    void reset_machine() override { test_machine_reset(); }
    void set_halt_hook(void (*hook)(const char *)) override { psx_fatal_halt_set_test_hook(hook); }
    void restore_machine() override { psx_dispatch_set_interp_for_tests(nullptr); }
};

// ---- two guest threads -----------------------------------------------------------------

void run_threads_rom(CPUState *ctx) {
    GuestRunResult r = guest_run_rom_named(ctx, "guest_threads", 20'000'000);
    ASSERT_TRUE(r.finished);
    const GuestMailbox *mb = guest_mailbox();
    EXPECT_EQ(mb->values[0], 1u) << "A's registers after B switched back";
    EXPECT_EQ(mb->values[1], 1u) << "A's registers after B returned";
    EXPECT_EQ(mb->values[2], 1u) << "B's registers when resumed";
    EXPECT_EQ(mb->values[3], 0x55u) << "ChangeThread to itself continues in line";
    ASSERT_EQ(mb->values[4], 6u);
    const u32 order[6] = {0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xA4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mb->values[5 + i], order[i]) << "log entry " << i;
    EXPECT_EQ(get_word(PCB), TCB0) << "A is current at the end";
}

TEST_F(SchedulerLoopTest, ChangeThreadBetweenTwoThreadsHighLevel) {
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    run_threads_rom(&ctx);
    // A to B, B to A, A to B, and back to A when B's top level returned.
    ASSERT_NE(g_sched_escape_ring, nullptr);
    ASSERT_EQ(g_sched_escape_seq, 4u);
    const u32 expect[4][2] = {{TCB0, TCB1}, {TCB1, TCB0}, {TCB0, TCB1}, {TCB1, TCB0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_sched_escape_ring[i].from_tcb, expect[i][0]) << i;
        EXPECT_EQ(g_sched_escape_ring[i].to_tcb, expect[i][1]) << i;
    }
    EXPECT_EQ(psx_sched_fibers_created(), 0u);
}

TEST_F(SchedulerLoopTest, ChangeThreadBetweenTwoThreadsFiberMode) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    psx_scheduler_reset_for_tests();
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    run_threads_rom(&ctx);
    EXPECT_EQ(psx_sched_fibers_created(), 1u) << "B's fiber, created once and resumed";
    EXPECT_EQ(psx_sched_fiber_slots_in_use(), 2);
    EXPECT_EQ(g_sched_escape_seq, 0u) << "no long jumps in the fiber mode";
}

// ---- the loop --------------------------------------------------------------------------------

std::vector<u32> g_targets;

// Records each dispatch and returns to nowhere (pc 0): the thread's top level ends.
int record_and_return(CPUState *ctx, u32 target, u32) {
    g_targets.push_back(target);
    ctx->pc = 0;
    return 1;
}

TEST_F(SchedulerLoopTest, LoopStartsAtThePcOrTheCurrentThread) {
    struct Case {
        const char *what;
        u32 current;
        u32 expect;
    } cases[] = {
        {"cold boot: no tables", 0, 0xBFC00000},
        {"current block off the 192-byte grid", TCB0 + 8, 0xBFC00000},
        {"valid current block", TCB1, 0x80014000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        if (c.current) {
            setup_tcbs();
            put_word(PCB, c.current);
            put_word(TCB1 + PSX_TCB_RESUME_PC, 0x80014000);
            put_word(TCB1 + psx_tcb_reg_offset(29), 0x801F0000);
        }
        g_targets.clear();
        psx_dispatch_set_interp_for_tests(record_and_return);
        psx_scheduler_run(&ctx);
        ASSERT_EQ(g_targets.size(), 1u);
        EXPECT_EQ(g_targets[0], c.expect);
        if (c.expect == 0x80014000) {
            EXPECT_EQ(ctx.gpr[29], 0x801F0000u);
        }
        EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESC_EXIT);
    }
}

int resume_once(CPUState *ctx, u32 target, u32) {
    g_targets.push_back(target);
    ctx->pc = 0;
    if (g_targets.size() == 1) {
        g_psx_dispatch_depth = 5;  // frames the jump leaves behind
        g_psx_call_bail = 1;
        psx_scheduler_resume_at(0x80020000);
    }
    return 1;
}

TEST_F(SchedulerLoopTest, ResumeAtRestartsTheLoopAtThePc) {
    psx_dispatch_set_interp_for_tests(resume_once);
    g_targets.clear();
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_targets, (std::vector<u32>{0xBFC00000, 0x80020000}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
}

// ---- thread switches made by an interrupt handler ---------------------------------------------

constexpr u32 HANDLER = 0x80001000;
constexpr u32 START = 0x80010000;
constexpr u32 RESUME = 0x80010040;
constexpr u32 LATER = 0x80010080;
constexpr u32 B_RESUME = 0x80014000;

// The guest: at START it takes an interrupt whose handler makes TCB1 current
// (as the BIOS's event handling does) and returns with RFE; then it reaches a
// later check point. TCB1's thread records where it runs and returns.
int switching_guest(CPUState *ctx, u32 target, u32) {
    g_targets.push_back(target);
    ctx->pc = 0;
    if (target == HANDLER) {
        ctx->write_word(0x1F801070, 0);
        put_word(PCB, TCB1);
        ctx->gpr[9] = 0xBAD;
        ctx->cop0[PSX_COP0_SR] = (ctx->cop0[PSX_COP0_SR] & ~0xFu) | ((ctx->cop0[PSX_COP0_SR] >> 2) & 0xFu);
        psx_rfe_mark_escape();
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
        return 1;
    }
    if (target == START) {
        ctx->gpr[9] = 0xA9;
        psx_irq_raise(PSX_IRQ_TIMER2, 2);
        psx_check_interrupts_at(ctx, RESUME);
        g_targets.push_back(ctx->pc);  // where the interrupted code goes on
        psx_check_interrupts_at(ctx, LATER);
        g_targets.push_back(0xFFFFFFFF);  // not reached when the switch is made here
    }
    return 1;
}

TEST_F(SchedulerLoopTest, HandlerThatSwitchesThreadsDefersOrEscapes) {
    struct Case {
        const char *defer;
        std::vector<u32> targets;
        u32 a_resume;  // A's saved resume pc
    } cases[] = {
        // Native frames are live (the guest runs inside a dispatch): the switch
        // waits for the next check point, A resumes there.
        {nullptr, {START, HANDLER, RESUME, B_RESUME}, LATER},
        // At once: the loop restores TCB1 straight from the handler's exit.
        {"0", {START, HANDLER, B_RESUME}, START},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.defer ? c.defer : "(unset)");
        if (c.defer) setenv("PSX_DEFER_SWITCH", c.defer, 1);
        else unsetenv("PSX_DEFER_SWITCH");
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        setup_tcbs();
        put_word(TCB0 + PSX_TCB_RESUME_PC, START);  // the loop starts thread A there
        put_word(TCB1 + PSX_TCB_RESUME_PC, B_RESUME);
        put_word(0x80, 0x3C1A8000);  // lui k0, 0x8000
        put_word(0x84, 0x275A1000);  // addiu k0, k0, 0x1000
        put_word(TCB0 + PSX_TCB_SR, 0x404);  // restored as 0x401: interrupts on
        i_mask = 1u << PSX_IRQ_TIMER2;
        g_targets.clear();
        psx_dispatch_set_interp_for_tests(switching_guest);
        psx_scheduler_run(&ctx);
        EXPECT_EQ(g_targets, c.targets);
        EXPECT_EQ(get_word(PCB), TCB1);
        EXPECT_EQ(get_word(TCB0 + PSX_TCB_RESUME_PC), c.a_resume);
        if (c.a_resume == LATER) {
            EXPECT_EQ(get_word(TCB0 + psx_tcb_reg_offset(9)), 0xA9u) << "saved with the interrupted registers";
        }
    }
    unsetenv("PSX_DEFER_SWITCH");
}

}  // namespace
