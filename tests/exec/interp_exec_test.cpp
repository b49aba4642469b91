// The instruction executor one instruction at a time (exec_one_fetched): the
// cases where it differs from a plain R3000A or must be exact, the unsupported
// record, the executed-code bitmaps; and the exact guest time a fixed sequence
// costs when a run interprets it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "diag/crash_trace.h"
#include "exec/dirty_ram_interp.h"
#include "exec/interp_exec.h"
#include "support/guest_fixture.h"
#include "support/mips_asm.h"
#include "support/work_dir.h"

namespace {

namespace m = mips;

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_text_file(const char *path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class InterpExecTest : public ::testing::Test {
protected:
    CPUState ctx;
    void SetUp() override {
        unsetenv("PSX_INTERPRET_ALL");
        setenv("PSX_ICACHE", "0", 1);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00;
        psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    }
    void TearDown() override {
        psx_fatal_halt_set_test_hook(nullptr);
        memory_set_sr_ptr(nullptr);
        unsetenv("PSX_ICACHE");
    }
    // Runs the word at pc (placed there first, so a delay slot can follow).
    int exec(u32 pc, u32 word, u32 *next = nullptr) {
        place_code(pc, {word});
        u32 n = 0;
        int r = exec_one_fetched(&ctx, pc, word, &n);
        if (next) *next = n;
        return r;
    }
};

TEST_F(InterpExecTest, ArithmeticNeverTraps) {
    ctx.gpr[8] = 0x7FFFFFFF;
    ctx.gpr[9] = 1;
    u32 next = 0;
    EXPECT_EQ(exec(0x80100000, m::add(m::T2, m::T0, m::T1), &next), 0);
    EXPECT_EQ(ctx.gpr[10], 0x80000000u);
    EXPECT_EQ(next, 0x80100004u);
    EXPECT_EQ(exec(0x80100004, m::addiu(m::T2, m::T0, 1) & ~(1u << 26)), 0);  // ADDI
    EXPECT_EQ(ctx.gpr[10], 0x80000000u);
}

TEST_F(InterpExecTest, LoadIntoR0PerformsTheAccessAndItsTimingAndLeavesR0Zero) {
    place_code(0x80180000, {0x12345678});
    ctx.gpr[4] = 0x80180000;
    u64 c0 = psx_cycle_count;
    EXPECT_EQ(exec(0x80100000, m::lw(m::ZERO, m::A0, 0)), 0);
    EXPECT_EQ(ctx.gpr[0], 0u);
    EXPECT_EQ(psx_cycle_count - c0, 9u) << "one cycle, two for the first load, six of RAM latency";
    EXPECT_EQ(ctx.pending_load_reg, 0u);
}

TEST_F(InterpExecTest, Mfc0IsRecordedLikeALoadWithNoLatency) {
    ctx.cop0[12] = 0x00400401;
    EXPECT_EQ(exec(0x80100000, m::mfc0(m::T0, 12)), 0);
    EXPECT_EQ(ctx.gpr[8], 0x00400401u);
    EXPECT_EQ(ctx.pending_load_reg, 8u);
    EXPECT_EQ(ctx.pending_load_latency, 0);
    EXPECT_EQ(exec(0x80100004, m::nop()), 0);
    EXPECT_EQ(ctx.last_load_reg, 8u) << "the next step records it as the latest load target";
    EXPECT_EQ(ctx.pending_load_reg, 32u);
}

TEST_F(InterpExecTest, RfeKeepsTheTopTwoModeBits) {
    ctx.cop0[12] = 0x3C;
    EXPECT_EQ(exec(0x80100000, m::rfe()), 0);
    EXPECT_EQ(ctx.cop0[12], 0x3Fu);
}

TEST_F(InterpExecTest, ControlTransferInADelaySlotIsReportedAndTheBranchStillCompletes) {
    place_code(0x80100004, {m::jr(m::RA)});
    ctx.gpr[31] = 0x80001000;
    EXPECT_EQ(exec(0x80100000, m::beq(0, 0, 3)), 1);
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, 0x80100004u);
    EXPECT_EQ(g_unsupported_insn, m::jr(m::RA));
    EXPECT_EQ(ctx.pc, 0x80100010u) << "the branch's own target";
}

TEST_F(InterpExecTest, JalrLinksIntoRdAndWithRdZeroIsAPlainJump) {
    dirty_ram_interp_force_interpret_all(1);
    ctx.gpr[25] = 0x80120000;
    ctx.gpr[31] = 0x80001234;
    EXPECT_EQ(exec(0x80100000, m::jalr(m::ZERO, m::T9)), 1);
    EXPECT_EQ(ctx.pc, 0x80120000u);
    EXPECT_EQ(ctx.gpr[31], 0x80001234u) << "no link anywhere";
    EXPECT_EQ(ctx.gpr[0], 0u);

    EXPECT_EQ(exec(0x80100000, m::jalr(m::T8, m::T9)), 1);
    EXPECT_EQ(ctx.gpr[24], 0x80100008u);
    EXPECT_EQ(ctx.gpr[31], 0x80001234u);
    EXPECT_EQ(ctx.pc, 0x80120000u) << "interpret-all: the callee runs in the same run";

    EXPECT_EQ(exec(0x80100000, m::jalr(m::RA, m::T9)), 1);
    EXPECT_EQ(ctx.gpr[31], 0x80100008u);
    dirty_ram_interp_force_interpret_all(0);
}

TEST_F(InterpExecTest, CriticalSectionSyscallsContinueInLine) {
    ctx.gpr[4] = 1;  // EnterCriticalSection
    ctx.cop0[12] = 0x00400401;
    u32 next = 0;
    EXPECT_EQ(exec(0x80100000, m::syscall(), &next), 0);
    EXPECT_EQ(next, 0x80100004u);
    EXPECT_EQ(ctx.gpr[2], 1u) << "the old IEc";
    EXPECT_EQ(ctx.cop0[12] & 1u, 0u);
}

// REGIMM decodes every rt as the console does: bit 0 picks BGEZ over BLTZ,
// rt & 0x1E = 0x10 links r31 whether or not the branch is taken, and the test
// reads rs before the link.
TEST_F(InterpExecTest, RegimmDecodesEveryRt) {
    struct Case {
        u32 rt;
        u32 rs_value;
        int taken;
        int links;
    } cases[] = {
        {0x00, 0xFFFFFFFF, 1, 0}, {0x00, 0, 0, 0},           // BLTZ
        {0x01, 0, 1, 0},          {0x01, 0x80000000, 0, 0},  // BGEZ
        {0x02, 0x80000000, 1, 0}, {0x02, 5, 0, 0},           // decodes as BLTZ
        {0x03, 5, 1, 0},          {0x03, 0xFFFFFFFF, 0, 0},  // as BGEZ
        {0x10, 0xFFFFFFFF, 1, 1}, {0x10, 1, 0, 1},           // BLTZAL: links when not taken too
        {0x11, 0, 1, 1},          {0x11, 0xFFFFFFFF, 0, 1},  // BGEZAL
        {0x12, 0xFFFFFFFF, 1, 0}, {0x12, 7, 0, 0},           // as BLTZ: only 0x10/0x11 link
        {0x13, 7, 1, 0},          {0x13, 0xFFFFFFFF, 0, 0},  // as BGEZ
        {0x08, 0xFFFFFFFF, 1, 0}, {0x1F, 0xFFFFFFFF, 0, 0},  // bits 1-3 of the upper half ignored
        {0x0E, 0xFFFFFFFF, 1, 0}, {0x1E, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "rt 0x" << std::hex << c.rt << " rs 0x" << c.rs_value);
        g_unsupported_seen = 0;
        ctx.gpr[8] = c.rs_value;
        ctx.gpr[31] = 0x80001234;
        EXPECT_EQ(exec(0x80100000, m::i_type(1, m::T0, c.rt, m::b_off(3))), 1);
        EXPECT_EQ(g_unsupported_seen, 0);
        EXPECT_EQ(ctx.pc, c.taken ? 0x80100010u : 0x80100008u);
        EXPECT_EQ(ctx.gpr[31], c.links ? 0x80100008u : 0x80001234u);
    }
    // BLTZAL on r31 compares r31's value from before the link.
    ctx.gpr[31] = 0xFFFFFFF0;
    EXPECT_EQ(exec(0x80100000, m::i_type(1, m::RA, 0x10, m::b_off(3))), 1);
    EXPECT_EQ(ctx.pc, 0x80100010u);
    EXPECT_EQ(ctx.gpr[31], 0x80100008u);
}

// Of Cause, MTC0 writes only the software interrupt bits 8-9; MFC0 reads IP2
// as the interrupt controller requests it (a line pending and enabled).
TEST_F(InterpExecTest, CauseTakesOnlyTheSoftwareBitsAndReadsIp2Live) {
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000420;  // BD, a stale IP2, exception code 8
    ctx.gpr[8] = 0xFFFFFFFF;
    EXPECT_EQ(exec(0x80100000, m::mtc0(m::T0, PSX_COP0_CAUSE)), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x80000720u);
    ctx.gpr[8] = 0;
    EXPECT_EQ(exec(0x80100004, m::mtc0(m::T0, PSX_COP0_CAUSE)), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x80000420u);

    struct Case {
        u32 stat, mask, cause;
    } cases[] = {
        {0x00, 0x00, 0x80000020}, {0x04, 0x00, 0x80000020}, {0x00, 0x04, 0x80000020},
        {0x04, 0x04, 0x80000420}, {0x41, 0x40, 0x80000420},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "I_STAT " << c.stat << " I_MASK " << c.mask);
        i_stat = c.stat;
        i_mask = c.mask;
        EXPECT_EQ(exec(0x80100008, m::mfc0(m::T1, PSX_COP0_CAUSE)), 0);
        EXPECT_EQ(ctx.gpr[9], c.cause);
    }
    ctx.gpr[8] = 0x12345678;
    EXPECT_EQ(exec(0x8010000C, m::mtc0(m::T0, PSX_COP0_EPC)), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x12345678u) << "other registers take the whole word";
}

// A SYSCALL in a branch delay slot enters the vector with EPC at the branch
// and Cause.BD set, taken branch or not: the branch does not overwrite pc.
// Single steps and an interpreter run alike.
TEST_F(InterpExecTest, SyscallInADelaySlotEntersTheVectorWithEpcAtTheBranch) {
    dirty_ram_interp_force_interpret_all(1);
    place_code(0x80000080, {m::lui(26, 0x8000)});  // a handler is installed
    struct Case {
        u32 branch;
        const char *what;
    } cases[] = {
        {m::beq(m::ZERO, m::ZERO, 5), "taken"},
        {m::bne(m::ZERO, m::ZERO, 5), "not taken"},
        {m::jalr(m::RA, m::T9), "a call"},
        {m::j(0x80100200), "a jump"},
    };
    for (const Case &c : cases) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(::testing::Message() << c.what << (run ? " in a run" : " single step"));
            place_code(0x80100000, {c.branch, m::syscall()});
            ctx.gpr[4] = 7;
            ctx.gpr[25] = 0x80100200;
            ctx.cop0[PSX_COP0_SR] = 0x401;
            ctx.cop0[PSX_COP0_CAUSE] = 0;
            ctx.cop0[PSX_COP0_EPC] = 0;
            g_unsupported_seen = 0;
            if (run) {
                EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0), 1);
            } else {
                u32 next = 0;
                EXPECT_EQ(exec_one_fetched(&ctx, 0x80100000, c.branch, &next), 1);
            }
            EXPECT_EQ(g_unsupported_seen, 0);
            EXPECT_EQ(ctx.pc, 0x80000080u);
            EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80100000u);
            EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x80000020u) << "BD and exception code 8";
            EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0x04u) << "mode stack pushed";
        }
    }
    dirty_ram_interp_force_interpret_all(0);
}

// Words that are no operation, and instructions of a coprocessor that is absent
// or not enabled, raise the console's exceptions (exception code 10 Reserved
// Instruction, 11 Coprocessor Unusable with the coprocessor in Cause bits
// 28-29): with a handler at the RAM vector they enter it as a system call does;
// without one the run stops with a crash report naming the word and its pc.
struct FaultCase {
    u32 word;
    u32 sr;     // SR before (IEc set, kernel mode; CU bits as given)
    u32 cause;  // Cause on entry: exception code << 2 | CE << 28
    const char *report;  // the crash report's start without a handler
};
const FaultCase k_fault_cases[] = {
    {0x43E00000u, 0x00000001u, 10u << 2, "RESERVED INSTRUCTION 0x43E00000 (COP0 op)"},  // COP0 command 0
    {0x42000001u, 0x00000001u, 10u << 2, "RESERVED INSTRUCTION 0x42000001 (COP0 op)"},  // TLBR
    {0x40486000u, 0x00000001u, 10u << 2, "RESERVED INSTRUCTION 0x40486000 (COP0 op)"},  // CFC0
    {0x41000000u, 0x00000001u, 11u << 2, "COPROCESSOR 0 UNUSABLE: 0x41000000"},         // BC0F
    {0xC0880000u, 0x00000001u, 11u << 2, "COPROCESSOR 0 UNUSABLE: 0xC0880000"},         // LWC0
    {0xE0880000u, 0x00000001u, 11u << 2, "COPROCESSOR 0 UNUSABLE: 0xE0880000"},         // SWC0
    {0x44000000u, 0x00000001u, 11u << 2 | 1u << 28, "COPROCESSOR 1 UNUSABLE: 0x44000000"},  // MFC1
    {0xC4880000u, 0x00000001u, 11u << 2 | 1u << 28, "COPROCESSOR 1 UNUSABLE: 0xC4880000"},  // LWC1
    {0xE4880000u, 0x00000001u, 11u << 2 | 1u << 28, "COPROCESSOR 1 UNUSABLE: 0xE4880000"},  // SWC1
    {0x4A000001u, 0x00000001u, 11u << 2 | 2u << 28, "COPROCESSOR 2 UNUSABLE: 0x4A000001"},  // RTPS, CU2 clear
    {0x48080800u, 0x00000001u, 11u << 2 | 2u << 28, "COPROCESSOR 2 UNUSABLE: 0x48080800"},  // MFC2, CU2 clear
    {0xC8880000u, 0x00000001u, 11u << 2 | 2u << 28, "COPROCESSOR 2 UNUSABLE: 0xC8880000"},  // LWC2, CU2 clear
    {0xE8880000u, 0x00000001u, 11u << 2 | 2u << 28, "COPROCESSOR 2 UNUSABLE: 0xE8880000"},  // SWC2, CU2 clear
    {0x48200000u, 0x40000001u, 10u << 2, "RESERVED INSTRUCTION 0x48200000 (COP2 op)"},      // COP2 rs 1
    {0x4C000000u, 0x00000001u, 11u << 2 | 3u << 28, "COPROCESSOR 3 UNUSABLE: 0x4C000000"},  // MFC3
    {0xCC880000u, 0x00000001u, 11u << 2 | 3u << 28, "COPROCESSOR 3 UNUSABLE: 0xCC880000"},  // LWC3
    {0xEC880000u, 0x00000001u, 11u << 2 | 3u << 28, "COPROCESSOR 3 UNUSABLE: 0xEC880000"},  // SWC3
    {0x60000000u, 0x00000001u, 10u << 2, "RESERVED INSTRUCTION 0x60000000 (primary opcode)"},  // opcode 0x18
    {0x0000002Cu, 0x00000001u, 10u << 2, "RESERVED INSTRUCTION 0x0000002C (SPECIAL funct)"},   // function 0x2C
    {0x00000001u, 0x00000001u, 10u << 2, "RESERVED INSTRUCTION 0x00000001 (SPECIAL funct)"},
};

TEST_F(InterpExecTest, FaultingInstructionsEnterTheGuestsHandler) {
    place_code(PSX_EXCEPTION_VECTOR_RAM, {0x3C1A8001u});  // a handler is installed (lui k0, ...)
    for (const FaultCase &c : k_fault_cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word);
        for (u32 bev : {0u, 1u}) {
            g_unsupported_seen = 0;
            ctx.cop0[PSX_COP0_SR] = c.sr | bev << 22;
            ctx.cop0[PSX_COP0_CAUSE] = 0x80000300u;  // BD from before and both software bits
            ctx.cop0[PSX_COP0_EPC] = 0;
            ctx.gpr[8] = 0x80180000;
            EXPECT_EQ(exec(0x80100000, c.word), 1);
            EXPECT_EQ(ctx.pc, bev ? 0xBFC00180u : 0x80000080u);
            EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80100000u);
            EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x300u | c.cause) << "BD clear, software bits kept";
            EXPECT_EQ(ctx.cop0[PSX_COP0_SR], (c.sr & ~0x3Fu) | 0x04u | bev << 22) << "IEc pushed to IEp";
            EXPECT_EQ(g_unsupported_seen, 0);
        }
    }
    // In a branch delay slot: EPC at the branch, Cause.BD set.
    ctx.cop0[PSX_COP0_SR] = 0x00000001u;
    ctx.cop0[PSX_COP0_CAUSE] = 0;
    place_code(0x80100000, {m::beq(m::ZERO, m::ZERO, 4), 0x43E00000u});
    u32 next = 0;
    EXPECT_EQ(exec_one_fetched(&ctx, 0x80100000, m::beq(m::ZERO, m::ZERO, 4), &next), 1);
    EXPECT_EQ(ctx.pc, 0x80000080u) << "the exception wins over the branch";
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80100000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x80000028u);
}

TEST_F(InterpExecTest, FaultingInstructionsWithoutAHandlerStopTheRunWithAReport) {
    ScopedWorkDir work_dir;  // the crash report lands here
    for (const FaultCase &c : k_fault_cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word);
        ctx.cop0[PSX_COP0_SR] = c.sr;
        ctx.pc = 0;
        const std::string want = std::string(c.report) + " with no handler @ PC=0x80100000";
        try {
            exec(0x80100000, c.word);
            ADD_FAILURE() << "the fault returned";
        } catch (const Halted &h) {
            EXPECT_EQ(std::string(h.what()), want);
        }
        EXPECT_EQ(read_text_file("psx_crash.txt"), want + "\n");
        EXPECT_EQ(ctx.pc, 0x80100000u) << "the report's guest pc";
    }
}

TEST_F(InterpExecTest, AbsentCoprocessorsEnabledInSrDoNothing) {
    for (u32 word : {0x44000000u, 0xC4880000u, 0x4C000000u, 0xEC880000u}) {
        ctx.cop0[PSX_COP0_SR] = 0xA0000001u;  // CU1 and CU3
        ctx.gpr[8] = 0x80180000;
        ctx.pc = 0;
        EXPECT_EQ(exec(0x80100000, word), 0) << std::hex << word;
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0xA0000001u);
    }
}

TEST_F(InterpExecTest, BreakStopsTheRun) {
    ScopedWorkDir work_dir;  // the crash report lands here
    ctx.pc = 0;
    try {
        exec(0x80100000, (0x123u << 6) | 13u);
        FAIL() << "BREAK returned";
    } catch (const Halted &h) {
        EXPECT_EQ(std::string(h.what()), "BREAK @ PC=0x80100000, code=0x00123");
    }
    EXPECT_EQ(ctx.pc, 0x80100000u) << "the report's guest pc";
}

TEST_F(InterpExecTest, ExecutedCodeBitmapsMarkRamWordsOnly) {
    struct {
        u32 pc;
        int marks;
    } cases[] = {{0x80100010, 1}, {0x00100020, 1}, {0xA0100030, 1}, {0x80300040, 0}, {0xBFC00050, 0}};
    for (auto &c : cases) {
        exec(c.pc, m::nop());
        u32 p = c.pc & 0x1FFFFF;
        EXPECT_EQ((g_dirty_ram_exec_pc_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1u, (u32)c.marks) << std::hex << c.pc;
        if (c.marks) {
            EXPECT_EQ((g_dirty_ram_exec_page_bitmap[p >> 17] >> ((p >> 12) & 31)) & 1u, 1u) << std::hex << c.pc;
        }
    }
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u) << "ROM code at 0x1FC00050 marks nothing at RAM 0x50";
    // A store into the page clears its bits.
    psx_write_word(0x80100800, 1);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100000 >> 7], 0u);
}

// ---- timing ------------------------------------------------------------------------------------

// A fixed sequence run by the interpreter, its cost worked out by hand from the
// timing rules: one cycle per instruction unless load shadow pays for it; a
// load after a non-load 1 + 2 + 5 (RAM), one right after a load 1 + 5, which
// also cancels the first one's shadow; MULT of a small operand ready after 7
// cycles, DIV after 37; a cache line refill from word 0 costs 7 and ends any
// shadow; an uncached (KSEG1) fetch costs 4 every time and ends any shadow.
TEST_F(InterpExecTest, AFixedSequenceChargesTheExactCycleTotal) {
    const u32 sequence[] = {
        m::addiu(m::T0, 0, 5),         //  0: 1
        m::lw(m::T1, m::A0, 0),        //  1: 1 + 2 + 6
        m::addu(m::T2, m::T0, m::T0),  //  2: 1, records t1's shadow of 6
        m::addu(m::T3, m::T0, m::T0),  //  3: shadow
        m::addu(m::T3, m::T0, m::T0),  //  4: shadow
        m::addu(m::T3, m::T3, m::T1),  //  5: shadow, and naming t1 ends it
        m::addu(m::T3, m::T0, m::T0),  //  6: 1
        m::lw(m::T4, m::A0, 0),        //  7: 1 + 2 + 6
        m::lw(m::T5, m::A0, 4),        //  8: 1 + 6
        m::mult(m::T0, m::T0),         //  9: 1
        m::mflo(m::T6),                // 10: shadow, then waits 7 (and spends the shadow)
        m::addu(m::T7, m::T0, m::T0),  // 11: 1
        m::div(m::T0, m::T0),          // 12: 1
        m::mfhi(m::T8),                // 13: 1, then waits 36
        m::nop(),                      // 14: 1
    };
    struct {
        u32 base;
        bool icache;
        u64 cycles;
    } cases[] = {
        {0x80100000, false, 76},
        {0x80100000, true, 76 + 4 * 7 + 2},  // four line refills; the one at 4 ends t1's shadow early
        {0xA0100000, true, 131},             // uncached: every fetch 4, every shadow cut short
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.base);
        setenv("PSX_ICACHE", c.icache ? "1" : "0", 1);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        for (u32 i = 0; i < sizeof sequence / sizeof sequence[0]; ++i) place_code(c.base + 4 * i, {sequence[i]});
        place_code(0x80180000, {11, 22});
        ctx.gpr[4] = 0x80180000;
        const u32 end = c.base + 4 * (u32)(sizeof sequence / sizeof sequence[0]);
        u64 c0 = psx_cycle_count;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, c.base, end), 1);
        EXPECT_EQ(ctx.pc, end);
        EXPECT_EQ(psx_cycle_count - c0, c.cycles);
        EXPECT_EQ(ctx.gpr[6 + 8], 25u) << "mflo";
        EXPECT_EQ(ctx.gpr[13], 22u);
    }
}

}  // namespace
