// The guest thread scheduler: the two-thread boot ROM
// (tests/guest/core/guest_threads.S) switched by ChangeThread in the
// high-level and the fiber mode; thread control block validity, save and
// restore; ChangeThread's fallbacks; the main loop's choice of where to start,
// its resume and exit escapes and its fatal cases; the switches from the
// environment; the bail ledger and the RA tripwire.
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
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

constexpr u32 PCB = 0x80003000, TCB0 = 0x80003100, TCB1 = 0x800031C0, TCB2 = 0x80003280;

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void put_word(u32 addr, u32 w) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4); }
u32 get_word(u32 addr) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return w;
}

// Kernel words for a table of three TCBs, TCB0 current.
void setup_tcbs() {
    put_word(0x108, PCB);
    put_word(PCB, TCB0);
    put_word(0x110, TCB0);
    put_word(0x114, 3 * PSX_TCB_BYTES);
    put_word(TCB0, PSX_TCB_IN_USE);
    put_word(TCB1, PSX_TCB_IN_USE);
    put_word(TCB2, PSX_TCB_FREE);
}

class SchedulerTest : public ::testing::Test {
protected:
    ScopedWorkDir work;
    CPUState ctx{};
    void SetUp() override {
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    }
    void TearDown() override {
        psx_fatal_halt_set_test_hook(nullptr);
        psx_dispatch_set_interp_for_tests(nullptr);
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
    }
    std::string halt_of(void (*fn)(CPUState *), CPUState *c) {
        try {
            fn(c);
        } catch (const Halted &h) {
            return h.what();
        }
        return "";
    }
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

TEST_F(SchedulerTest, ChangeThreadBetweenTwoThreadsHighLevel) {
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

TEST_F(SchedulerTest, ChangeThreadBetweenTwoThreadsFiberMode) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    psx_scheduler_reset_for_tests();
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    run_threads_rom(&ctx);
    EXPECT_EQ(psx_sched_fibers_created(), 1u) << "B's fiber, created once and resumed";
    EXPECT_EQ(psx_sched_fiber_slots_in_use(), 2);
    EXPECT_EQ(g_sched_escape_seq, 0u) << "no long jumps in the fiber mode";
}

// ---- thread control blocks ---------------------------------------------------------------

TEST_F(SchedulerTest, TcbValidity) {
    setup_tcbs();
    struct Case {
        u32 tcb;
        int valid;
    } cases[] = {{TCB0, 1}, {TCB1, 1}, {TCB2, 1}, {TCB0 + 4, 0}, {TCB0 + 3 * PSX_TCB_BYTES, 0}, {TCB0 - 192, 0}, {0, 0}};
    for (const Case &c : cases) EXPECT_EQ(psx_sched_tcb_valid(&ctx, c.tcb), c.valid) << std::hex << c.tcb;
    put_word(0x114, 0);
    EXPECT_EQ(psx_sched_tcb_valid(&ctx, TCB0), 0) << "no table";
    EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB0);
    put_word(0x108, 0);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), 0u);
}

TEST_F(SchedulerTest, SaveThenRestoreGivesBackEveryRegisterButK0) {
    setup_tcbs();
    for (u32 r = 1; r < 32; ++r) ctx.gpr[r] = 0x1000u * r + r;
    ctx.hi = 0x11223344;
    ctx.lo = 0x55667788;
    ctx.cop0[PSX_COP0_SR] = 0x40000405;
    ctx.cop0[PSX_COP0_CAUSE] = 0x00000400;
    psx_save_context_to_tcb(&ctx, TCB1, 0x80012340);
    EXPECT_EQ(get_word(TCB1 + PSX_TCB_SR), 0x40000414u) << "SR as a handler sees it";
    EXPECT_EQ(get_word(TCB1 + psx_tcb_reg_offset(26)), 0u) << "k0 is never written";
    CPUState back{};
    psx_cpu_state_init(&back);
    EXPECT_EQ(psx_restore_context_from_tcb(&back, TCB1), 0x80012340u);
    for (u32 r = 1; r < 32; ++r)
        EXPECT_EQ(back.gpr[r], r == 26 ? 0x80012340u : ctx.gpr[r]) << "r" << r;
    EXPECT_EQ(back.hi, ctx.hi);
    EXPECT_EQ(back.lo, ctx.lo);
    EXPECT_EQ(back.cop0[PSX_COP0_SR], 0x40000405u);
    EXPECT_EQ(back.cop0[PSX_COP0_CAUSE], 0x400u);
    EXPECT_EQ(back.pc, ctx.pc) << "restore does not set pc";
    ASSERT_NE(g_thread_ctx_ring, nullptr);
    EXPECT_EQ(g_thread_ctx_ring_seq, 2u);
    EXPECT_EQ(g_thread_ctx_ring[0].kind, 0u);
    EXPECT_EQ(g_thread_ctx_ring[1].kind, 1u);
    EXPECT_EQ(g_thread_ctx_ring[1].resume_pc, 0x80012340u);
}

TEST_F(SchedulerTest, SentinelNeverBecomesAResumePoint) {
    setup_tcbs();
    EXPECT_EQ(halt_of([](CPUState *c) { psx_save_context_to_tcb(c, TCB1, PSX_EXCEPTION_SENTINEL); }, &ctx),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800031C0 resume PC (save_context_to_tcb)");
    put_word(TCB1 + PSX_TCB_RESUME_PC, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(halt_of([](CPUState *c) { psx_restore_context_from_tcb(c, TCB1); }, &ctx),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800031C0 resume PC (restore_context_from_tcb)");
}

// ---- ChangeThread fallbacks ----------------------------------------------------------------

TEST_F(SchedulerTest, ChangeThreadFallbacksDoNotSwitch) {
    for (int hle : {1, 0}) {
        SCOPED_TRACE(hle ? "high-level" : "fiber");
        setenv("PSX_HLE_SCHEDULER", hle ? "1" : "0", 1);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        setup_tcbs();
        for (u32 r = 1; r < 32; ++r) put_word(TCB0 + psx_tcb_reg_offset(r), 0x100 + r);
        put_word(TCB0 + PSX_TCB_RESUME_PC, 0x80010100);
        put_word(TCB0 + PSX_TCB_SR, 0x404);

        // To itself: continues after the SYSCALL.
        ctx.gpr[4] = 3;
        ctx.gpr[5] = TCB0;
        ctx.pc = 0x80010010;
        EXPECT_EQ(psx_syscall(&ctx, 0), 0);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(ctx.gpr[5], TCB0) << "nothing restored";

        // To a free block: the current thread's registers, at its resume pc.
        // The fiber mode saves the running thread first, so what it reloads is
        // the running thread itself, resuming at its return address.
        ctx.gpr[4] = 3;
        ctx.gpr[5] = TCB2;
        ctx.gpr[31] = 0x80010200;
        ctx.cop0[PSX_COP0_SR] = 0x401;
        ctx.pc = 0x80010010;
        EXPECT_EQ(psx_syscall(&ctx, 0), 1);
        EXPECT_EQ(ctx.pc, hle ? 0x80010100u : 0x80010200u);
        EXPECT_EQ(ctx.gpr[5], hle ? 0x105u : TCB2);
        EXPECT_EQ(ctx.gpr[26], 0x11Au) << "k0 loaded too (a save never writes it)";
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
        EXPECT_EQ(get_word(PCB), TCB0) << "no switch";

        // No current block: return from the exception.
        put_word(0x108, 0);
        ctx.gpr[4] = 3;
        ctx.gpr[5] = TCB1;
        ctx.cop0[PSX_COP0_EPC] = 0x80012000;
        ctx.cop0[PSX_COP0_SR] = 0x0C;
        EXPECT_EQ(psx_syscall(&ctx, 0), 1);
        EXPECT_EQ(ctx.pc, 0x80012000u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x03u);
    }
}

// ---- the loop --------------------------------------------------------------------------------

std::vector<u32> g_targets;

// Records each dispatch and returns to nowhere (pc 0): the thread's top level ends.
int record_and_return(CPUState *ctx, u32 target, u32) {
    g_targets.push_back(target);
    ctx->pc = 0;
    return 1;
}

TEST_F(SchedulerTest, LoopStartsAtThePcOrTheCurrentThread) {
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

TEST_F(SchedulerTest, ResumeAtRestartsTheLoopAtThePc) {
    psx_dispatch_set_interp_for_tests(resume_once);
    g_targets.clear();
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_targets, (std::vector<u32>{0xBFC00000, 0x80020000}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(SchedulerTest, FatalCasesOfTheLoop) {
    EXPECT_EQ(halt_of([](CPUState *) { psx_scheduler_resume_at(0); }, &ctx),
              "savestate restore: non-dispatchable resume PC 0x00000000");
    EXPECT_EQ(halt_of([](CPUState *) { psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL); }, &ctx),
              "savestate restore: non-dispatchable resume PC 0x80000048");
    EXPECT_EQ(halt_of([](CPUState *) { psx_scheduler_resume_at(0x80010000); }, &ctx),
              "scheduler: long jump requested with no scheduler loop running");
    setup_tcbs();
    put_word(TCB0 + PSX_TCB_RESUME_PC, 0);
    EXPECT_EQ(halt_of([](CPUState *c) { psx_scheduler_run(c); }, &ctx),
              "scheduler: TCB 0x80003100 has non-dispatchable resume PC 0x00000000");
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

TEST_F(SchedulerTest, HandlerThatSwitchesThreadsDefersOrEscapes) {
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

// ---- switches ----------------------------------------------------------------------------------

TEST_F(SchedulerTest, SwitchesFromTheEnvironment) {
    struct Mode {
        const char *value;
        int set_default;
        int enabled;
    } modes[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"", 0, 0}, {"yes", 0, 1}};
    for (const Mode &m : modes) {
        if (m.value) setenv("PSX_HLE_SCHEDULER", m.value, 1);
        else unsetenv("PSX_HLE_SCHEDULER");
        psx_scheduler_reset_for_tests();
        psx_hle_scheduler_set_default(m.set_default);
        EXPECT_EQ(psx_hle_scheduler_enabled(), m.enabled) << (m.value ? m.value : "(unset)") << " " << m.set_default;
    }
    struct Stack {
        const char *value;
        long kb;
    } stacks[] = {{nullptr, 1024}, {"", 1024}, {"100", 256}, {"2048", 2048}, {"-5", 256}};
    for (const Stack &s : stacks) {
        if (s.value) setenv("PSX_FIBER_STACK_KB", s.value, 1);
        else unsetenv("PSX_FIBER_STACK_KB");
        psx_scheduler_reset_for_tests();
        EXPECT_EQ(psx_fiber_stack_kb(), s.kb) << (s.value ? s.value : "(unset)");
    }
}

// ---- bail ledger and tripwire ----------------------------------------------------------------

TEST_F(SchedulerTest, BailLedgerCountsEachEscapeAndLatchesTheFirst) {
    psx_bail_record(0x80010008, 0x801FFF00, 0x80020000, 0x801FFEF0);
    for (int i = 0; i < 3; ++i) psx_bail_record(0x80030008, 0x801FFF00, 0x80040000, 0x801FFF00);
    psx_bail_record(0x80010008, 0x801FFF00, 0x80020000, 0x801FFEF0);
    EXPECT_EQ(g_bail_first_wild_pc, 0x80020000u);
    EXPECT_EQ(g_bail_first_site_ra, 0x80010008u);
    EXPECT_EQ(g_bail_first_guest_sp, 0x801FFEF0u);
    u32 ra, actual, sp, guest_sp, unique;
    u64 count;
    psx_bail_ledger_top(&ra, &actual, &sp, &guest_sp, &count, &unique);
    EXPECT_EQ(ra, 0x80030008u);
    EXPECT_EQ(actual, 0x80040000u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(unique, 2u);
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    // Twenty pairs with one home slot (actual addresses 1 KiB apart): sixteen
    // are probed into slots, the other four count on the home slot's pair.
    psx_scheduler_reset_for_tests();
    for (u32 i = 0; i < 20; ++i) psx_bail_record(0x80010008, 0, 0x80020000 + i * 0x400, 0);
    psx_bail_ledger_top(&ra, &actual, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(actual, 0x80020000u);
    EXPECT_EQ(count, 5u);
}

TEST_F(SchedulerTest, RaTripwireLatchesOnce) {
    ctx.gpr[31] = 1;
    ctx.gpr[29] = 0x801FF000;
    psx_ra_tripwire(&ctx, 1, 0x80010000, 7);
    EXPECT_EQ(g_ra_tw_latched, 0) << "r31 was already 1";
    psx_ra_tripwire(&ctx, 0x80012345, 0x80010000, 7);
    EXPECT_EQ(g_ra_tw_latched, 1);
    EXPECT_EQ(g_ra_tw_prev_ra, 0x80012345u);
    EXPECT_EQ(g_ra_tw_site, 7u);
    EXPECT_EQ(g_ra_tw_sp, 0x801FF000u);
    psx_ra_tripwire(&ctx, 0x80055555, 0x80010000, 9);
    EXPECT_EQ(g_ra_tw_site, 7u) << "latched once";
}

}  // namespace
