// The guest thread scheduler of the core alone: thread control block
// validity, save and restore; ChangeThread's fallbacks; the main loop's fatal
// cases; the switches from the environment; the bail ledger and the RA
// tripwire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_fiber.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "core_fixture.h"
#include "scheduler_fixture.h"

namespace {

// Ties the scheduler tests to the core alone: the reset is core_alone_reset(), and the halt hook
// goes into the core's hook table. Fatal cases can therefore be checked by their message, which
// halt_of() returns.
class SchedulerTest : public SchedulerFixture {
protected:
    void reset_machine() override { core_alone_reset(); }
    void set_halt_hook(void (*hook)(const char *)) override { g_core_hooks.fatal_halt = hook; }
};

// ---- thread control blocks ---------------------------------------------------------------

TEST_F(SchedulerTest, TcbValidity) {
    // Three blocks stand in a row, 192 bytes apart: TCB0 is 0x80003100 and TCB1 0x800031C0. The
    // rejected addresses are one inside a block, the first past the last block, the one a block
    // before the table, and null.
    setup_tcbs();
    struct Case {
        u32 tcb;
        int valid;
    } cases[] = {{TCB0, 1}, {TCB1, 1}, {TCB2, 1}, {TCB0 + 4, 0}, {TCB0 + 3 * PSX_TCB_BYTES, 0}, {TCB0 - 192, 0}, {0, 0}};
    for (const Case &c : cases) EXPECT_EQ(psx_sched_tcb_valid(&ctx, c.tcb), c.valid) << std::hex << c.tcb;
    // Clearing this word takes away the table, so even TCB0 stops being valid. The current block
    // is found through the word at 0x108 instead, and stays known until that is cleared too.
    put_word(0x114, 0);
    EXPECT_EQ(psx_sched_tcb_valid(&ctx, TCB0), 0) << "no table";
    EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB0);
    put_word(0x108, 0);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), 0u);
}

TEST_F(SchedulerTest, SaveThenRestoreGivesBackEveryRegisterButK0) {
    setup_tcbs();
    // Each register gets a value of its own, r5 for example 0x5005, so two registers stored in
    // each other's slots would be noticed.
    for (u32 r = 1; r < 32; ++r) ctx.gpr[r] = 0x1000u * r + r;
    ctx.hi = 0x11223344;
    ctx.lo = 0x55667788;
    // The save shifts the low six mode bits left by two, as taking an exception does: 0x05 becomes
    // 0x14, while the bits above stay. The restore shifts them back, so 0x40000405 returns
    // unchanged.
    ctx.cop0[PSX_COP0_SR] = 0x40000405;
    ctx.cop0[PSX_COP0_CAUSE] = 0x00000400;
    psx_save_context_to_tcb(&ctx, TCB1, 0x80012340);
    EXPECT_EQ(get_word(TCB1 + PSX_TCB_SR), 0x40000414u) << "SR as a handler sees it";
    EXPECT_EQ(get_word(TCB1 + psx_tcb_reg_offset(26)), 0u) << "k0 is never written";
    CPUState back{};
    psx_cpu_state_init(&back);
    EXPECT_EQ(psx_restore_context_from_tcb(&back, TCB1), 0x80012340u);
    // r0 is left out because it is fixed at zero. r26 is the exception: its slot still holds 0,
    // and after the restore it holds the resume address.
    for (u32 r = 1; r < 32; ++r)
        EXPECT_EQ(back.gpr[r], r == 26 ? 0x80012340u : ctx.gpr[r]) << "r" << r;
    EXPECT_EQ(back.hi, ctx.hi);
    EXPECT_EQ(back.lo, ctx.lo);
    EXPECT_EQ(back.cop0[PSX_COP0_SR], 0x40000405u);
    EXPECT_EQ(back.cop0[PSX_COP0_CAUSE], 0x400u);
    EXPECT_EQ(back.pc, ctx.pc) << "restore does not set pc";
    ASSERT_NE(g_thread_ctx_ring, nullptr);
    // The save and the restore each add one ring entry, in that order: kind 0 is the save and kind
    // 1 the restore.
    EXPECT_EQ(g_thread_ctx_ring_seq, 2u);
    EXPECT_EQ(g_thread_ctx_ring[0].kind, 0u);
    EXPECT_EQ(g_thread_ctx_ring[1].kind, 1u);
    EXPECT_EQ(g_thread_ctx_ring[1].resume_pc, 0x80012340u);
}

TEST_F(SchedulerTest, SentinelNeverBecomesAResumePoint) {
    setup_tcbs();
    EXPECT_EQ(halt_of([](CPUState *c) { psx_save_context_to_tcb(c, TCB1, PSX_EXCEPTION_SENTINEL); }, &ctx),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800031C0 resume PC (save_context_to_tcb)");
    // Written straight into the block, because the save refuses to store this value. The restore
    // has to catch it by itself.
    put_word(TCB1 + PSX_TCB_RESUME_PC, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(halt_of([](CPUState *c) { psx_restore_context_from_tcb(c, TCB1); }, &ctx),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800031C0 resume PC (restore_context_from_tcb)");
}

// ---- ChangeThread fallbacks ----------------------------------------------------------------

TEST_F(SchedulerTest, ChangeThreadFallbacksDoNotSwitch) {
    for (int hle : {1, 0}) {
        SCOPED_TRACE(hle ? "high-level" : "fiber");
        // Set before the reset and before anything asks for the mode, so each pass runs under its
        // own scheduler.
        setenv("PSX_HLE_SCHEDULER", hle ? "1" : "0", 1);
        reset_machine();
        psx_cpu_state_init(&ctx);
        setup_tcbs();
        // Recognisable values in the current block show where a register came from: r5 loaded from
        // here reads 0x105 and r26 reads 0x11A.
        for (u32 r = 1; r < 32; ++r) put_word(TCB0 + psx_tcb_reg_offset(r), 0x100 + r);
        put_word(TCB0 + PSX_TCB_RESUME_PC, 0x80010100);
        put_word(TCB0 + PSX_TCB_SR, 0x404);

        // To itself: continues after the SYSCALL.
        ctx.gpr[4] = 3;
        ctx.gpr[5] = TCB0;
        ctx.pc = 0x80010010;
        // A result of 0 means that execution goes on after the SYSCALL. A result of 1 means that
        // ctx.pc holds a new address to continue from.
        EXPECT_EQ(psx_syscall(&ctx, 0), 0);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(ctx.gpr[5], TCB0) << "nothing restored";

        // To a free block: the current thread's registers, at its resume pc.
        // The fiber mode saves the running thread first, so what it reloads is
        // the running thread itself, resuming at its return address.
        ctx.gpr[4] = 3;
        ctx.gpr[5] = TCB2;
        ctx.gpr[31] = 0x80010200;
        // Both modes end at 0x401 by different ways. The fiber mode saves this value as 0x404 and
        // shifts it back, while the high-level mode loads the 0x404 planted in the block above.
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
        // Returning from the exception shifts the mode bits right by two, so 0x0C becomes 0x03,
        // and execution continues at EPC.
        ctx.cop0[PSX_COP0_SR] = 0x0C;
        EXPECT_EQ(psx_syscall(&ctx, 0), 1);
        EXPECT_EQ(ctx.pc, 0x80012000u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x03u);
    }
}

// ---- the loop's fatal cases ------------------------------------------------------------------

TEST_F(SchedulerTest, FatalCasesOfTheLoop) {
    EXPECT_EQ(halt_of([](CPUState *) { psx_scheduler_resume_at(0); }, &ctx),
              "savestate restore: non-dispatchable resume PC 0x00000000");
    EXPECT_EQ(halt_of([](CPUState *) { psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL); }, &ctx),
              "savestate restore: non-dispatchable resume PC 0x80000048");
    // This address passes the check that stops the two above, so the call gets as far as needing a
    // running loop to jump to, and there is none.
    EXPECT_EQ(halt_of([](CPUState *) { psx_scheduler_resume_at(0x80010000); }, &ctx),
              "scheduler: long jump requested with no scheduler loop running");
    setup_tcbs();
    // The loop takes its start address from the current block, so a zero there must halt before
    // any guest code is dispatched.
    put_word(TCB0 + PSX_TCB_RESUME_PC, 0);
    EXPECT_EQ(halt_of([](CPUState *c) { psx_scheduler_run(c); }, &ctx),
              "scheduler: TCB 0x80003100 has non-dispatchable resume PC 0x00000000");
}

// ---- switches ----------------------------------------------------------------------------------

TEST_F(SchedulerTest, SwitchesFromTheEnvironment) {
    // An unset variable leaves the choice to the default. A set one overrides it: "0" switches off
    // over a default of 1, and "yes" switches on over a default of 0.
    struct Mode {
        const char *value;
        int set_default;
        int enabled;
    } modes[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"", 0, 0}, {"yes", 0, 1}};
    for (const Mode &m : modes) {
        if (m.value) setenv("PSX_HLE_SCHEDULER", m.value, 1);
        else unsetenv("PSX_HLE_SCHEDULER");
        // The reset comes after the variable is changed and before the query, so that each row is
        // answered from its own environment.
        psx_scheduler_reset_for_tests();
        psx_hle_scheduler_set_default(m.set_default);
        EXPECT_EQ(psx_hle_scheduler_enabled(), m.enabled) << (m.value ? m.value : "(unset)") << " " << m.set_default;
    }
    struct Stack {
        // Sizes below 256 are raised to it, negative ones included. An unset or empty variable
        // gives 1024.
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
    // The second pair escapes three times and the first twice, so the ledger's top is the second
    // pair while the latched values stay with the very first escape.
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
    // Each output may be left out by passing null.
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    // Twenty pairs with one home slot (actual addresses 1 KiB apart): sixteen
    // are probed into slots, the other four count on the home slot's pair.
    psx_scheduler_reset_for_tests();
    for (u32 i = 0; i < 20; ++i) psx_bail_record(0x80010008, 0, 0x80020000 + i * 0x400, 0);
    psx_bail_ledger_top(&ra, &actual, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(actual, 0x80020000u);
    // One for the pair's own escape plus the four that found no slot.
    EXPECT_EQ(count, 5u);
}

TEST_F(SchedulerTest, RaTripwireLatchesOnce) {
    // The tripwire reacts to r31 becoming 1. With a previous value of 1 nothing has changed, so
    // the first call must not latch, while the second, coming from 0x80012345, does.
    ctx.gpr[31] = 1;
    ctx.gpr[29] = 0x801FF000;
    psx_ra_tripwire(&ctx, 1, 0x80010000, 7);
    EXPECT_EQ(g_ra_tw_latched, 0) << "r31 was already 1";
    psx_ra_tripwire(&ctx, 0x80012345, 0x80010000, 7);
    EXPECT_EQ(g_ra_tw_latched, 1);
    EXPECT_EQ(g_ra_tw_prev_ra, 0x80012345u);
    EXPECT_EQ(g_ra_tw_site, 7u);
    EXPECT_EQ(g_ra_tw_sp, 0x801FF000u);
    // A later hit at site 9 must not overwrite the record of site 7, which belongs to the first
    // one.
    psx_ra_tripwire(&ctx, 0x80055555, 0x80010000, 9);
    EXPECT_EQ(g_ra_tw_site, 7u) << "latched once";
}

}  // namespace
