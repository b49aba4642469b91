// System calls, fatal traps and unknown dispatch targets: each system-call
// case, the crash reports (observed through the fatal-halt seam and
// "psx_crash.txt"), the guest thunks followed in RAM, and fail-fast on and off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "core_fixture.h"
#include "support/work_dir.h"

namespace {

// Thrown by the fatal-halt hook, so a stop unwinds out of the trap code back into the test and the
// process lives on to check the report.
struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened yields an empty string, not an error, so a missing report shows up
// as a failed comparison in the caller.
std::string slurp(const char *path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Stores the words upward from addr, four bytes apart, through the guest write path, so addr must
// be word aligned.
void put_words(u32 addr, std::initializer_list<u32> words) {
    for (u32 w : words) {
        psx_write_word(addr, w);
        addr += 4;
    }
}

class TrapsTest : public ::testing::Test {
protected:
    ScopedWorkDir work_dir;  // the reports land here
    CPUState ctx;
    void SetUp() override {
        // Cleared before the reset so that a value inherited from the shell cannot choose the
        // mode; the tests count on fail-fast being on unless they call fail_fast.
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        core_alone_reset();
        psx_cpu_state_init(&ctx);
        // The hook must not return normally: the throw is what ends the trapped call, and halt_of
        // is what catches it.
        g_core_hooks.fatal_halt = [](const char *reason) { throw Halted(reason); };
    }
    void TearDown() override {
        g_core_hooks.fatal_halt = nullptr;
        // ctx goes away with the fixture, so the memory code must not be left with a pointer to
        // its status register.
        memory_set_sr_ptr(nullptr);
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    }
    // Runs f, which must stop the run; returns the halt reason after checking
    // that "psx_crash.txt" holds it and a newline.
    template <class F>
    std::string halt_of(F f) {
        try {
            f();
        } catch (const Halted &h) {
            // The whole file is compared, so when one test halts twice the second report has to
            // replace the first, not follow it.
            EXPECT_EQ(slurp("psx_crash.txt"), std::string(h.what()) + "\n");
            return h.what();
        }
        // ADD_FAILURE records the failure without leaving the function; the empty reason returned
        // next then fails the caller's own comparison too.
        ADD_FAILURE() << "the run did not stop";
        return "";
    }
    // The reset has to come after setenv, so that the next query of the switch goes by the new
    // value.
    void fail_fast(const char *value) {
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", value, 1);
        traps_reset_for_tests();
    }
};

// ---- instruction fetch bus errors ---------------------------------------------------------

// No code is fetched from the scratchpad or the I/O space: a dispatch there is
// an instruction bus error (exception code 6, EPC at the address), entered
// like a system call with a handler; without one the run stops with a report.
TEST_F(TrapsTest, FetchingFromScratchpadOrIoIsABusError) {
    // The segment bits do not matter: 0x9F800100 and 0xBF800000 both fall in the scratchpad once
    // masked with 0x1FFFFFFF. The last three entries lie outside both ranges, 0x1F7FFFFC being the
    // word just below the scratchpad.
    const struct {
        u32 target;
        int bus_error;
    } targets[] = {{0x1F800000u, 1}, {0x9F800100u, 1}, {0xBF800000u, 1}, {0x1F801810u, 1},
                   {0x9F802040u, 1}, {0x1F7FFFFCu, 0}, {0x1F804000u, 0}, {0xFFFE0130u, 0}};
    for (const auto &t : targets) EXPECT_EQ(psx_fetch_bus_error(t.target), t.bus_error) << std::hex << t.target;

    // A nonzero word at the RAM vector counts as an installed handler; writing 0 there further
    // down takes it away again.
    put_words(PSX_EXCEPTION_VECTOR_RAM, {0x3C1A8001u});
    for (u32 bev : {0u, 1u}) {
        // Exception entry shifts the low six bits of SR left by two, so 0x401 becomes 0x404, and
        // bit 22 survives to select the ROM vector. CAUSE starts with bit 31 set so that its
        // clearing can be seen.
        ctx.cop0[PSX_COP0_SR] = 0x00000401u | bev << 22;
        ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u;
        ctx.pc = 0;
        psx_unknown_dispatch(&ctx, 0x9F800010u, 0x1F800010u);
        EXPECT_EQ(ctx.pc, bev ? 0xBFC00180u : 0x80000080u);
        // EPC keeps the address as dispatched, segment included, and not the physical form passed
        // as the third argument.
        EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x9F800010u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 6u << 2) << "exception code 6, BD clear";
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00000404u | bev << 22);
    }

    put_words(PSX_EXCEPTION_VECTOR_RAM, {0});
    for (u32 target : {0x1F800000u, 0xBF801814u}) {
        // pc starts at 0, so the check after the halt proves that the trap itself stored the
        // target there.
        ctx.pc = 0;
        char want[160];
        std::snprintf(want, sizeof want,
                      "INSTRUCTION BUS ERROR: fetch from 0x%08X (%s) with no handler @ PC=0x%08X", target,
                      target == 0x1F800000u ? "scratchpad" : "I/O space", target);
        EXPECT_EQ(halt_of([&] { psx_unknown_dispatch(&ctx, target, target & 0x1FFFFFFFu); }), want);
        EXPECT_EQ(ctx.pc, target) << "the report's guest pc";
    }
}

// ---- system calls ------------------------------------------------------------------------

TEST_F(TrapsTest, CriticalSectionCallsContinueInLine) {
    // With a0 = 1 the call clears bit 0 of SR and reports its old state in v0. 0x405 becomes
    // 0x404: bit 2 and the mask bit 10 stay as they were. The return value 0 and the zeroed pc go
    // with carrying on in line.
    ctx.cop0[PSX_COP0_SR] = 0x00000405;
    ctx.gpr[4] = 1;
    ctx.pc = 0x80010010;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.gpr[2], 1u) << "interrupts were enabled";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00000404u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3);

    // This call starts from the SR left by the previous one and sets bit 0 again, 0x404 to 0x405.
    // The 7 in v0 shows that the 0 is really written.
    ctx.gpr[4] = 2;
    ctx.gpr[2] = 7;
    ctx.pc = 0x80010020;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00000405u);
    EXPECT_EQ(ctx.pc, 0u);

    ctx.cop0[PSX_COP0_SR] = 0x00000404;  // already disabled: v0 = 0
    ctx.gpr[4] = 1;
    psx_syscall(&ctx, 0);
    EXPECT_EQ(ctx.gpr[2], 0u);
}

TEST_F(TrapsTest, OtherSystemCallsEnterTheExceptionVector) {
    psx_write_word(0x80000080, 0x3C1A0000);  // a handler is installed
    struct Case {
        u32 sr;
        u32 vector;
        u32 sr_after;
    } cases[] = {
        {0x00400401, 0xBFC00180, 0x00400404},  // BEV set: ROM vector
        {0x00000405, 0x80000080, 0x00000414},  // kernel mode, interrupts on: pushed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sr);
        ctx.cop0[PSX_COP0_SR] = c.sr;
        // The low part 0x77C holds bits 8 to 10 and code 31. Bits 8 and 9 stay (0x300), bit 10
        // follows the interrupt lines and drops, and code 8 adds 0x20, which gives 0x320.
        ctx.cop0[PSX_COP0_CAUSE] = 0xF000077C;  // BD, BT, CE, software bits, a stale IP2, an old code
        ctx.gpr[4] = 4;
        ctx.pc = 0x80010010;
        // Taken before the call to show that entering the exception adds no cycles.
        u64 before = psx_cycle_count;
        EXPECT_EQ(psx_syscall(&ctx, 0), 1);
        EXPECT_EQ(ctx.pc, c.vector);
        EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80010010u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000320u)
            << "exception code 8, bits 28-31 and IP2 (no line pending) cleared, software bits kept";
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], c.sr_after);
        EXPECT_EQ(psx_cycle_count, before);
    }
}

TEST_F(TrapsTest, ASystemCallInADelaySlotNamesTheBranch) {
    psx_write_word(0x80000080, 0x3C1A0000);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.cop0[PSX_COP0_CAUSE] = 0;
    i_stat = 1;
    i_mask = 1;  // a line pending and enabled: IP2 reads 1
    ctx.gpr[4] = 4;
    // EPC must be four bytes lower, at 0x80010010: resuming at the slot alone would lose the
    // branch. CAUSE is 0x80000000 + 0x400 + (8 << 2).
    ctx.pc = 0x80010014;  // the slot
    EXPECT_EQ(psx_syscall_at(&ctx, 1), 1);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80010010u) << "the branch";
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x80000420u) << "BD, IP2, exception code 8";
}

TEST_F(TrapsTest, SystemCallWithoutHandlerStopsTheRun) {
    // Unlike the tests with a0 = 4, this one puts no word at the exception vector, so the call has
    // nowhere to go and its number lands in the report.
    ctx.gpr[4] = 9;
    ctx.pc = 0x80010010;
    EXPECT_EQ(halt_of([&] { psx_syscall(&ctx, 0); }), "SYSCALL 9 with no handler @ PC=0x80010010");
}

// ---- fatal traps --------------------------------------------------------------------------

TEST_F(TrapsTest, BreakAndOverflowReportTheirPc) {
    // psx_break takes the reported PC as an argument, while psx_arith_overflow reads it from
    // ctx.pc, which is why only the second needs it set.
    EXPECT_EQ(halt_of([&] { psx_break(&ctx, 0x407, 0xBFC01234); }), "BREAK @ PC=0xBFC01234, code=0x00407");
    ctx.pc = 0xBFC05678;
    EXPECT_EQ(halt_of([&] { psx_arith_overflow(&ctx); }), "OVERFLOW @ PC=0xBFC05678");
}

TEST_F(TrapsTest, UnalignedAccessReportListsRegistersAndTheCallbackTable) {
    // The eleven table words end at 0x800DFF08, and the word right after them, at 0x800DFF0C, is
    // printed as the mask. Each word and register gets its own value, so a swapped field would
    // show.
    for (u32 i = 0; i < 11; ++i) psx_write_word(0x800DFEE0 + 4 * i, 0x80050000 + i);
    psx_write_word(0x800DFF0C, 0x0000FFFF);
    ctx.gpr[31] = 0x80001234;
    ctx.gpr[2] = 2;
    ctx.gpr[4] = 4;
    ctx.gpr[25] = 25;
    ctx.gpr[16] = 16;
    ctx.gpr[17] = 17;
    ctx.gpr[18] = 18;
    std::string r = halt_of([&] { psx_unaligned_access(&ctx, 0x80001001, 0xBFC10040); });
    EXPECT_EQ(r,
              "ADEL: addr=0x80001001 PC=0xBFC10040 ra=0x80001234 v0=0x00000002 a0=0x00000004 t9=0x00000019 "
              "(hit #1)\n  Callback table at 0x800DFEE0: [0]=0x80050000 [1]=0x80050001 [2]=0x80050002 "
              "[3]=0x80050003 [4]=0x80050004 [5]=0x80050005 [6]=0x80050006 [7]=0x80050007 [8]=0x80050008 "
              "[9]=0x80050009 [10]=0x8005000A\n  Mask=0x0000FFFF s0=0x00000010 s1=0x00000011 s2=0x00000012");
}

// ---- unknown dispatch ---------------------------------------------------------------------

TEST_F(TrapsTest, NullTargetAndTheSkippedKernelAddressClearPc) {
    ctx.pc = 0x1234;
    psx_unknown_dispatch(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);

    // Zeroed so that the last check can tell this path, which leaves the reason alone, from the
    // null target, which sets it to 4.
    g_pc0_reason = 0;
    ctx.pc = 0x1234;
    psx_unknown_dispatch(&ctx, 0x80000E10, 0xE10);  // fail-fast is on, yet nothing stops
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 0);
}

TEST_F(TrapsTest, SentinelOutsideAHandlerIsCountedAndItsWordsDecoded) {
    ctx.pc = 0x1234;
    psx_unknown_dispatch(&ctx, PSX_EXCEPTION_SENTINEL, 0xE10);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_traps, 1u);

    // The jump holds a word index: 0x80012340 >> 2, cut to 26 bits, is 0x48D0. Decoding shifts it
    // back to 0x12340 and takes the top four bits from the 0x8 region.
    put_words(0x80000048, {0x08000000 | (0x80012340 >> 2 & 0x03FFFFFF)});  // j 0x80012340
    psx_unknown_dispatch(&ctx, PSX_EXCEPTION_SENTINEL, 0x48);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(g_sentinel_reach_traps, 2u);
}

TEST_F(TrapsTest, ThunksInRamLeadToTheirTarget) {
    constexpr u32 T = 0x80040000;
    struct Case {
        const char *name;
        std::initializer_list<u32> words;
        u32 pc;
        int reg;  // a register the thunk sets (0: none)
        u32 value;
    } cases[] = {
        {"j", {0x08000000 | (0x80012340 >> 2 & 0x03FFFFFF)}, 0x80012340, 0, 0},
        {"jr t1", {(9u << 21) | 8}, 0x80050000, 0, 0},
        {"li t2, 0xB0; jr t2; li t1, 0x3D", {0x240A00B0, 0x01400008, 0x2409003D}, 0xB0, 9, 0x3D},
        {"li t2, 0xA0; jr t2; nop", {0x240A00A0, 0x01400008, 0}, 0xA0, 0, 0},
        {"lui t0; addiu t0, -0x10; jr t0", {0x3C088005, 0x2508FFF0, 0x01000008}, 0x8004FFF0, 0, 0},
        {"lui t0; ori t0, 0x8010; jr t0", {0x3C088005, 0x35088010, 0x01000008}, 0x80058010, 0, 0},
        {"jump table", {0x3C088006, 0x25080100, 0x00044880, 0x01094021, 0x8D080000, 0x01000008}, 0x80012000, 0, 0},
        {"jump table, jr after a nop",
         {0x3C088006, 0x25080100, 0x00044880, 0x01094020, 0x8D080000, 0, 0x01000008},
         0x80012000,
         0,
         0},
    };
    put_words(0x80060100, {0x80011000, 0x80011800, 0x80012000});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seven zero words cover the longest case, so no instruction of an earlier thunk is left
        // behind a shorter one.
        put_words(T, {0, 0, 0, 0, 0, 0, 0});
        put_words(T, c.words);
        ctx.gpr[4] = 2;  // the jump-table index
        ctx.gpr[8] = 0;
        ctx.gpr[9] = 0x80050000;
        ctx.gpr[31] = 0x80017777;
        u64 before = psx_cycle_count;
        psx_unknown_dispatch(&ctx, T, T & 0x1FFFFFFF);
        EXPECT_EQ(ctx.pc, c.pc);
        if (c.reg) {
            EXPECT_EQ(ctx.gpr[c.reg], c.value);
        }
        // A thunk is a plain jump: the caller's return address must survive it, and following it
        // costs no cycles.
        EXPECT_EQ(ctx.gpr[31], 0x80017777u);
        EXPECT_EQ(psx_cycle_count, before);
    }
}

TEST_F(TrapsTest, MisalignedTargetReportScansRamForTheTarget) {
    // The aligned form is planted twice and the misaligned value nowhere, so one scan must list
    // both places in rising order and the other must find nothing.
    psx_write_word(0x80001000, 0x80012340);
    psx_write_word(0x80002000, 0x80012340);
    ctx.gpr[31] = 0x80010008;
    ctx.pc = 0x80012342;
    // halt_of catches the exception itself, so the capture opened here is closed on the next line
    // even though the run halts.
    testing::internal::CaptureStderr();
    std::string r = halt_of([&] { psx_unknown_dispatch(&ctx, 0x80012342, 0x00012342); });
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this checks that the report begins
    // with this text.
    EXPECT_EQ(r.rfind("DISPATCH FATAL: misaligned target 0x80012342\n  aligned form: 0x80012340\n"
                      "  physical:     0x00012342\n  cpu->pc:      0x80012342\n  $ra:          0x80010008\n",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find("\n  dispatch_tail (last 0 of 0):\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\n  RAM scan for 0x80012342:\n    (not found in 2MB PSX RAM)\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\n  RAM scan for 0x80012340:\n    RAM[0x80001000] = 0x80012340\n"
                     "    RAM[0x80002000] = 0x80012340\n"),
              std::string::npos)
        << r;
    EXPECT_NE(err.find(r), std::string::npos) << "also printed";
}

TEST_F(TrapsTest, FailFastSwitch) {
    // A leading 0 is what turns the switch off, so "0no" counts as off while "yes" counts as on.
    struct Case {
        const char *value;
        int on;
    } cases[] = {{"0", 0}, {"0no", 0}, {"1", 1}, {"", 1}, {"yes", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        fail_fast(c.value);
        EXPECT_EQ(psx_fail_fast_unknown_dispatch(), c.on);
    }
}

TEST_F(TrapsTest, WithFailFastOffAnUnknownTargetCountsAsReturned) {
    fail_fast("0");
    ctx.pc = 0x1234;
    // The halt hook is still armed here, so a stop would throw out of this call and fail the test.
    // Instead pc is cleared with reason 4, the same result as for a null target.
    psx_unknown_dispatch(&ctx, 0x80040000, 0x00040000);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);
    std::ifstream f("psx_crash.txt");
    EXPECT_FALSE(f.good()) << "no crash report";
}

}  // namespace
