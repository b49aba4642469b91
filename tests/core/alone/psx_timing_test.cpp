// Instruction timing: the load-delay scoreboard, region latencies of the
// cycle-costed loads, multiply/divide and GTE stalls, and the instruction
// cache with its shadow record/replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/cpu_state.h"
#include "core/exec_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core_fixture.h"

namespace {

// One bit per register, so several names combine with |: R(8) | R(2) is 0x104. r must be 0 to 31;
// 32, which the CPU state uses for "no pending load", would shift past the mask.
constexpr u32 R(int r) { return 1u << r; }

// Many tests call SetUp again for each table row, so it has to restore a starting state by itself,
// without a TearDown in between. What a row changes outside SetUp's reach, such as
// g_event_step_conservative, the test puts back by hand.
class TimingTest : public ::testing::Test {
protected:
    CPUState ctx;
    void SetUp() override {
        // A test that sets one of these leaves it set when it ends. Clearing them before the reset
        // gives the next test, or the next row, the defaults.
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        unsetenv("PSX_ICACHE");
        core_alone_reset();
        psx_cpu_state_init(&ctx);
    }
    void TearDown() override {
        // The replay flag is a global that makes steps and loads free. Left at 1 by a test, it
        // would turn the costs measured by the next one into 0.
        g_ls_replay_active = 0;
        // ctx is destroyed with the fixture, so the memory module is left with a null pointer and
        // not one that could point into it.
        memory_set_sr_ptr(nullptr);
    }
    // Cycles that running f costs.
    template <class F>
    u64 cost(F f) {
        // Measured as a difference of the global cycle counter, so it doesn't matter what earlier
        // code has already charged. Values f computes are dropped; a test that needs them checks
        // them inside f.
        u64 before = psx_cycle_count;
        f();
        return psx_cycle_count - before;
    }
};

// ---- scoreboard -------------------------------------------------------------------------

enum Op { STEP, LOAD_W, LOAD_H, LOAD_B };

struct Insn {
    Op op;
    u32 names;  // registers the instruction names (a load: its base)
    // The cost expected for this instruction alone. It depends on the ones before it, so the order
    // of a program matters.
    u64 cycles;
};

// Loads go to r8 from one fixed RAM address, so a program's outcome depends only on its order and
// on the registers named.
void run(CPUState &ctx, const Insn &i) {
    switch (i.op) {
    case STEP: psx_scoreboard_step(&ctx, i.names); break;
    case LOAD_W: psx_cyc_load_word(&ctx, 0x80001000, 8, i.names); break;
    case LOAD_H: psx_cyc_load_half(&ctx, 0x80001000, 8, i.names); break;
    case LOAD_B: psx_cyc_load_byte(&ctx, 0x80001000, 8, i.names); break;
    }
}

// A load charges its whole latency at once, and the next step turns that latency into credit. In
// the first program the load costs 1 + 2 + 6 = 9, the step after it still pays 1 while recording
// the credit of 6, six steps are free, and the one after pays again.
TEST_F(TimingTest, ALoadsLatencyBecomesShadowCreditForLaterInstructions) {
    struct Case {
        const char *what;
        std::vector<Insn> program;  // loads target r8 in RAM
    } const cases[] = {
        {"credit spent by six instructions that do not name r8",
         {{STEP, R(1), 1}, {LOAD_W, R(29), 1 + 2 + 6}, {STEP, R(2), 1}, {STEP, R(2), 0}, {STEP, R(3), 0},
          {STEP, R(4), 0}, {STEP, R(5), 0}, {STEP, R(6), 0}, {STEP, R(9), 0}, {STEP, R(7), 1}}},
        {"naming r8 ends the credit",
         {{STEP, R(1), 1}, {LOAD_W, R(29), 9}, {STEP, R(2), 1}, {STEP, R(2), 0}, {STEP, R(8) | R(2), 0},
          {STEP, R(3), 1}}},
        {"a load straight after a load costs no extra 2 and cancels the first credit",
         {{STEP, R(1), 1}, {LOAD_W, R(29), 9}, {LOAD_W, R(29), 1 + 6}, {STEP, R(2), 1}, {STEP, R(2), 0}}},
        {"half and byte loads from RAM cost the same",
         {{STEP, 0, 1}, {LOAD_H, R(29), 9}, {STEP, R(8), 1}, {STEP, R(8), 0}, {STEP, 0, 1}, {LOAD_B, R(29), 9}}},
        {"naming r0 is ignored", {{STEP, R(0), 1}, {LOAD_W, R(0), 9}, {STEP, R(0), 1}, {STEP, R(0), 0}}},
    };
    // An instruction that names r8 can still be free itself: in the second program it costs 0 and
    // the following one pays 1. In the fourth, the step right after the load names r8 without
    // losing the credit, which is recorded only in that step; the second naming uses one cycle and
    // drops the rest.
    for (const Case &c : cases) {
        SetUp();
        int n = 0;
        for (const Insn &i : c.program) {
            EXPECT_EQ(cost([&] { run(ctx, i); }), i.cycles) << c.what << ", instruction " << n;
            ++n;
        }
    }
}

// A load only fills the pending fields. The next step moves them to load_delay and delay_index,
// and this handover is why credit starts one instruction late.
TEST_F(TimingTest, StepRecordsThePendingLoad) {
    psx_cyc_load_word(&ctx, 0x80000100, 9, R(29));
    EXPECT_EQ(ctx.pending_load_reg, 9);
    EXPECT_EQ(ctx.pending_load_latency, 6);
    psx_scoreboard_step(&ctx, R(1));
    EXPECT_EQ(ctx.load_delay[9], 6);
    EXPECT_EQ(ctx.delay_index, 9);
    EXPECT_EQ(ctx.last_load_reg, 9);
    // 32 lies past the last register, r31, and marks that nothing is pending.
    EXPECT_EQ(ctx.pending_load_reg, 32);
}

// The second load's own step first records the first load, then the load clears that credit. Its
// own latency stays pending until the following step, so the final checks see 6 on the second
// target, even when both loads use r8.
TEST_F(TimingTest, ASecondLoadCancelsTheFirstLoadsCredit) {
    struct Case {
        u32 second_rt;
        u8 last_load_reg;
    } const cases[] = {{9, 8}, {8, 0}};  // another register; the same one (recorded as r0)
    for (const Case &c : cases) {
        SetUp();
        psx_cyc_load_word(&ctx, 0x80000000, 8, R(29));
        psx_cyc_load_word(&ctx, 0x80000004, c.second_rt, R(29));
        EXPECT_EQ(ctx.load_delay[8], 0) << c.second_rt;
        EXPECT_EQ(ctx.last_load_reg, c.last_load_reg) << c.second_rt;
        psx_scoreboard_step(&ctx, 0);
        EXPECT_EQ(ctx.load_delay[c.second_rt], 6) << c.second_rt;
        EXPECT_EQ(ctx.delay_index, c.second_rt) << c.second_rt;
    }
}

// Cost of one load after a non-load instruction: the step's cycle, the 2 of a
// load with none pending, and the region's latency.
TEST_F(TimingTest, LoadLatencyByRegion) {
    // C2 stands for a load into the GTE. It reads a word, but in the rows that share an address
    // with W its latency is one cycle lower, as 5 against 6 in RAM.
    enum Kind { W, H, B, C2 };
    struct Case {
        u32 addr;
        Kind kind;
        // Latency alone, without the step and the 2. A half from 0x1F801801 has 15, so the test
        // expects 1 + 2 + 15 = 18.
        u64 latency;
        const char *mmio_wait;  // PSX_MMIO_WAIT, null = unset
    } const cases[] = {
        // External-bus latencies follow memory control as the BIOS leaves it.
        {0x80001000, W, 6, nullptr},  {0x00001002, H, 6, nullptr},  {0xA0001003, B, 6, nullptr},
        {0x80001000, C2, 5, nullptr}, {0xBFC00000, W, 26, nullptr}, {0xBFC00100, C2, 25, nullptr},
        {0x1F000000, H, 14, nullptr}, {0x1F801000, W, 3, nullptr},  {0x1F801020, H, 3, nullptr},
        {0x1F801024, W, 2, nullptr},  {0x1F801044, H, 3, nullptr},  {0x1F801060, W, 2, nullptr},
        {0x1F801070, W, 3, nullptr},  {0x1F801074, C2, 2, nullptr}, {0x1F8010F4, W, 3, nullptr},
        {0x1F801120, H, 3, nullptr},  {0x1F80113C, W, 3, nullptr},  {0x1F801800, W, 27, nullptr},
        {0x1F801801, H, 15, nullptr}, {0x1F801803, B, 9, nullptr},  {0x1F801800, C2, 26, nullptr},
        {0x1F801814, W, 5, nullptr},  {0x1F801824, W, 3, nullptr},  {0x1F801C00, W, 39, nullptr},
        {0x1F801DA6, H, 18, nullptr}, {0x1F801C01, B, 18, nullptr}, {0x1F801D80, C2, 38, nullptr},
        {0x1F802041, B, 12, nullptr}, {0x1F802FFC, C2, 56, nullptr}, {0x1FA00000, W, 11, nullptr},
        {0x1F801800, W, 2, "0"},      {0x1F801C00, H, 2, "0"},      {0x1F801100, C2, 1, "0"},
        {0xBFC00000, B, 2, "0"},      {0x80001000, W, 6, "0"},      {0x1F801800, W, 27, "1"},
    };
    for (const Case &c : cases) {
        SetUp();
        // With "0" the rows outside RAM drop to a flat 2, or 1 for LWC2, while RAM keeps its 6.
        // "1" gives the same 27 as leaving it unset. The variable is set before the timing reset
        // below, so that the reset sees it.
        if (c.mmio_wait) setenv("PSX_MMIO_WAIT", c.mmio_wait, 1);
        psx_timing_reset_for_tests();
        // Makes the instruction before the load a non-load, which is what lets the load be charged
        // the extra 2.
        psx_scoreboard_step(&ctx, 0);
        u64 got = cost([&] {
            switch (c.kind) {
            case W: psx_cyc_load_word(&ctx, c.addr, 2, R(1)); break;
            case H: psx_cyc_load_half(&ctx, c.addr, 2, R(1)); break;
            case B: psx_cyc_load_byte(&ctx, c.addr, 2, R(1)); break;
            case C2: psx_cyc_lwc2_read(&ctx, c.addr); break;
            }
        });
        u64 step = c.kind == C2 ? 0 : 1;  // LWC2 has no step of its own
        EXPECT_EQ(got, step + 2 + c.latency) << "address 0x" << std::hex << c.addr << " kind " << c.kind
                                             << " PSX_MMIO_WAIT=" << (c.mmio_wait ? c.mmio_wait : "unset");
        unsetenv("PSX_MMIO_WAIT");
    }
}

// Cycles per load in a loop of one load and a compiled counting loop's four
// instructions that do not name its register (a decrement, a free slot, a
// branch and its delay slot), the same loop without the load taken off: what
// the console's averages measure.
double cycles_per_load(CPUState &ctx, u32 addr, int width) {
    // The first load finds no leftover credit and pays its step. Spread over 64 rounds, that adds
    // only 1/64 of a cycle to the average.
    constexpr int N = 64;
    auto loop = [&](bool with_load) {
        const u64 before = psx_cycle_count;
        for (int i = 0; i < N; ++i) {
            if (with_load) {
                // Neither the base r4 nor the counter r5 is the target r8. Naming r8 in the loop
                // would end the credit and raise the average.
                if (width == 4) psx_cyc_load_word(&ctx, addr, 8, R(4));
                else if (width == 2) psx_cyc_load_half(&ctx, addr, 8, R(4));
                else psx_cyc_load_byte(&ctx, addr, 8, R(4));
            }
            psx_scoreboard_step(&ctx, R(5));
            psx_scoreboard_step(&ctx, 0);
            psx_scoreboard_step(&ctx, R(5));
            psx_scoreboard_step(&ctx, 0);
        }
        return psx_cycle_count - before;
    };
    // The empty loop runs first because the other one can end with unspent credit on r8, which
    // would make some of these steps free and spoil the baseline.
    const u64 without = loop(false);
    const u64 with = loop(true);
    return (double)(with - without) / N;
}

// The console's averages with memory control as the BIOS leaves it. An
// on-die row gives the range the console measured over its registers.
TEST_F(TimingTest, CyclesPerLoadByRegionAsTheConsole) {
    struct Case {
        const char *what;
        u32 addr;
        int width;
        // Both bounds are widened by 10% in the checks. RAM word, 5.14, accepts about 4.63 to
        // 5.65, and the model gives about 5.02.
        double lo, hi;  // the console's figure (or range)
    } const cases[] = {
        {"RAM byte", 0x80000000, 1, 5.21, 5.21},
        {"RAM half", 0x80000000, 2, 5.3, 5.3},
        {"RAM word", 0x80000000, 4, 5.14, 5.14},
        {"BIOS byte", 0xBFC00000, 1, 7.06, 7.6},  // 7.06 and 7.6 both reported
        {"BIOS half", 0xBFC00000, 2, 12.94, 12.94},
        {"BIOS word", 0xBFC00000, 4, 24.94, 24.94},
        {"scratchpad half", 0x1F800000, 2, 1.1, 1.1},
        {"scratchpad word", 0x1F800000, 4, 0.94, 0.94},
        {"expansion 1 byte", 0x1F000000, 1, 6.94, 6.94},
        {"expansion 1 half", 0x1F000000, 2, 13.7, 13.7},
        {"expansion 1 word", 0x1F000000, 4, 25.7, 25.7},
        {"expansion 2 byte", 0x1F802000, 1, 10.99, 10.99},
        {"expansion 2 half", 0x1F802000, 2, 25.99, 25.99},
        {"expansion 2 word", 0x1F802000, 4, 55.98, 55.98},
        {"expansion 3 half", 0x1FA00000, 2, 6.1, 6.1},
        {"expansion 3 word", 0x1FA00000, 4, 9.95, 9.95},
        {"DPCR byte", 0x1F8010F0, 1, 3.1, 3.8},
        {"pad status half", 0x1F801044, 2, 3.1, 3.8},
        {"serial status word", 0x1F801054, 4, 2.9, 3.2},
        {"RAM size word", 0x1F801060, 4, 2.9, 3.2},
        {"I_STAT half", 0x1F801070, 2, 3.1, 3.8},
        {"timer word", 0x1F801100, 4, 2.9, 3.2},
        {"MDEC status byte", 0x1F801824, 1, 3.1, 3.8},
        {"CD-ROM status byte", 0x1F801800, 1, 8.0, 8.0},
        {"CD-ROM status half", 0x1F801800, 2, 14.0, 14.0},
        {"CD-ROM status word", 0x1F801800, 4, 25.93, 25.93},
        {"GPUSTAT byte", 0x1F801814, 1, 2.93, 2.93},
        {"GPUSTAT half", 0x1F801814, 2, 2.92, 2.92},
        {"GPUSTAT word", 0x1F801814, 4, 3.8, 3.8},
        {"SPU control byte", 0x1F801DAA, 1, 17.99, 17.99},
        {"SPU control half", 0x1F801DAA, 2, 17.99, 17.99},
        {"SPU control word", 0x1F801DA8, 4, 38.94, 38.94},
        {"cache control byte", 0xFFFE0130, 1, 0.95, 0.95},
        {"cache control half", 0xFFFE0130, 2, 1.9, 1.9},
        {"cache control word", 0xFFFE0130, 4, 1.9, 1.9},
    };
    for (const Case &c : cases) {
        SetUp();
        const double got = cycles_per_load(ctx, c.addr, c.width);
        EXPECT_GE(got, c.lo * 0.9) << c.what;
        EXPECT_LE(got, c.hi * 1.1) << c.what;
    }
}

// Each register's read delay is paid once per transaction, and a 16-bit bus
// needs half the transactions of an 8-bit one. From the BIOS's console
// figures: 7 cycles for the first byte and 6 for each further one.
TEST_F(TimingTest, BusLoadTimesFollowTheDelayRegisters) {
    struct Case {
        const char *what;
        u32 bios_delay;  // written to 0x1F801010
        // The read delay is paid per transaction: 4 cycles more add 4 to a byte, 8 to a half and
        // 16 to a word on the 8-bit bus. On the 16-bit bus a half is one transaction, 7, and a
        // word two, 7 + 6 = 13.
        u32 byte, half, word;
    } const cases[] = {
        {"as the BIOS leaves it", 0x0013243F, 7, 13, 25},
        {"read delay 4 cycles longer", 0x0013247F, 7 + 4, 13 + 8, 25 + 16},
        {"16-bit bus", 0x0013343F, 7, 7, 13},
    };
    for (const Case &c : cases) {
        SetUp();
        // Comes after SetUp, which would overwrite it with the reset value.
        psx_write_word(0x1F801010, c.bios_delay);
        for (auto [width, expected] : {std::pair{1, c.byte}, std::pair{2, c.half}, std::pair{4, c.word}}) {
            EXPECT_NEAR(cycles_per_load(ctx, 0xBFC00000, width), expected, expected * 0.02)
                << c.what << ", width " << width;
        }
    }
    // The last row left the 16-bit bus selected, under which a word takes 13 cycles. Only a
    // restored register gives 25 here.
    SetUp();
    EXPECT_NEAR(cycles_per_load(ctx, 0xBFC00000, 4), 25, 0.5) << "a machine reset restores memory control";
}

// The step before the load would make the extra 2 due in other regions, so a cost of 1 shows that
// the scratchpad is charged neither the 2 nor a latency. The load is still recorded as pending,
// with no credit to give.
TEST_F(TimingTest, ScratchpadLoadsCostOnlyTheStep) {
    psx_scoreboard_step(&ctx, 0);
    EXPECT_EQ(cost([&] { psx_cyc_load_word(&ctx, 0x1F800010, 4, R(1)); }), 1u);
    EXPECT_EQ(ctx.pending_load_reg, 4);
    EXPECT_EQ(ctx.pending_load_latency, 0);
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x9F800020); }), 0u);
}

// LWC2 runs no step of its own, so the step before it still counts r8 as the load just recorded
// and the 2 is left out. An ordinary load in the same place would first run its own step, find
// nothing pending and pay the 2.
TEST_F(TimingTest, Lwc2LeavesNoPendingRegisterAndEndsTheShadow) {
    psx_cyc_load_word(&ctx, 0x80000000, 8, R(29));
    psx_scoreboard_step(&ctx, 0);  // r8 now has 6 cycles of credit
    ASSERT_EQ(ctx.load_delay[8], 6);
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x80000010); }), 5u) << "a load was recorded: no extra 2";
    EXPECT_EQ(ctx.load_delay[8], 0);
    EXPECT_EQ(ctx.delay_index, 0);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    // The latency is stored although no register goes with it.
    EXPECT_EQ(ctx.pending_load_latency, 5);
}

// Bytes are little-endian and results come back zero-extended: the byte at 0x103 is 0xA1, not
// 0xFFFFFFA1. Any sign extension is left to the caller.
TEST_F(TimingTest, LoadsReturnWhatTheMemoryMapHolds) {
    psx_write_word(0x80000100, 0xA1B2C3D4);
    psx_write_word(0x801FFFFC, 0x11223344);
    // Supplies the byte the wrapping half needs: 0x11 from the last byte of RAM is the low half
    // and 0x88 from address 0 the high one, giving 0x8811.
    psx_write_word(0x80000000, 0x55667788);
    struct Case {
        u32 addr;
        int width;
        u32 expected;
    } const cases[] = {
        {0x80000100, 4, 0xA1B2C3D4}, {0xA0000102, 2, 0xA1B2},     {0x00000103, 1, 0xA1},
        {0x801FFFFC, 4, 0x11223344}, {0x801FFFFE, 2, 0x1122},     {0x801FFFFF, 1, 0x11},
        {0x801FFFFF, 2, 0x8811},  // a half at the very end wraps within RAM, as the memory map does
        {0x80600100, 4, 0xA1B2C3D4},  // mirror
        {0xBFC00000, 4, 0},  {0x1F000000, 4, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        u32 got = c.width == 4 ? psx_cyc_load_word(&ctx, c.addr, 3, R(1))
                  : c.width == 2 ? psx_cyc_load_half(&ctx, c.addr, 3, R(1))
                                 : psx_cyc_load_byte(&ctx, c.addr, 3, R(1));
        EXPECT_EQ(got, c.expected) << std::hex << c.addr << " width " << c.width;
    }
    EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80000100), 0xA1B2C3D4u);
}

// Switched off, a load charges nothing at all, not even its step, and records no pending register,
// but still returns the value.
TEST_F(TimingTest, LoadDelayOffOnlyReads) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_timing_reset_for_tests();
    psx_write_word(0x80000040, 77);
    EXPECT_EQ(cost([&] { EXPECT_EQ(psx_cyc_load_word(&ctx, 0x80000040, 5, R(1)), 77u); }), 0u);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x1F801800); }), 0u);
}

// An empty or negative setting adds nothing. In conservative mode the extra 3 cycles apply to the
// RAM row but not to the BIOS one.
TEST_F(TimingTest, PollProofAddsCyclesAfterEachLoad) {
    struct Case {
        const char *value;
        bool conservative;
        u32 addr;
        u64 expected;
    } const cases[] = {
        {"3", false, 0x80000000, 1 + 2 + 6 + 3}, {"3", false, 0xBFC00000, 1 + 2 + 26 + 3},
        {"", false, 0x80000000, 1 + 2 + 6},      {"-4", false, 0x80000000, 1 + 2 + 6},
        {"3", true, 0x80000000, 1 + 2 + 6 + 3},  {"3", true, 0xBFC00000, 1 + 2 + 26},  // conservative: RAM only
    };
    for (const Case &c : cases) {
        SetUp();
        setenv("PSX_POLL_PROOF", c.value, 1);
        psx_timing_reset_for_tests();
        g_event_step_conservative = c.conservative;
        psx_scoreboard_step(&ctx, 0);
        EXPECT_EQ(cost([&] { psx_cyc_load_word(&ctx, c.addr, 2, R(1)); }), c.expected)
            << "PSX_POLL_PROOF=" << c.value << (c.conservative ? " conservative" : "") << std::hex << " 0x"
            << c.addr;
        // SetUp and TearDown don't clear this flag, so it is reset here before the next row or
        // test.
        g_event_step_conservative = 0;
    }
}

TEST_F(TimingTest, LockstepReplayChargesNoTime) {
    psx_write_word(0x80000040, 9);
    g_ls_replay_active = 1;
    EXPECT_EQ(cost([&] {
                  psx_scoreboard_step(&ctx, R(1));
                  psx_cyc_load_word(&ctx, 0x80000040, 6, R(1));
                  psx_cyc_lwc2_read(&ctx, 0x1F801C00);
              }),
              0u);
}

TEST_F(TimingTest, TimingOnlyLoadChargesLikeALoad) {
    psx_scoreboard_step(&ctx, 0);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_timing_only(&ctx, 0x1F801800, 7, R(1)); }), 1u + 2 + 27);
    EXPECT_EQ(ctx.pending_load_reg, 7);
}

// ---- multiply / divide --------------------------------------------------------------------

TEST_F(TimingTest, MultiplyLatencyByOperandSize) {
    struct Case {
        bool is_signed;
        u32 operand;
        u32 cycles;
    } const cases[] = {
        {false, 0, 7},          {false, 0x7FF, 7},       {false, 0x800, 10},       {false, 0xFFFFF, 10},
        {false, 0x100000, 14},  {false, 0xFFFFFFFF, 14}, {true, 0xFFFFFFFF, 7},    {true, (u32)-0x800, 7},
        {true, (u32)-0x801, 10}, {true, 0x80000000, 14}, {true, 0x7FFFFFFF, 14},   {true, 0x7FF, 7},
    };
    for (const Case &c : cases) {
        u32 got = c.is_signed ? psx_mult_latency_s(c.operand) : psx_mult_latency_u(c.operand);
        EXPECT_EQ(got, c.cycles) << (c.is_signed ? "MULT " : "MULTU ") << std::hex << c.operand;
    }
}

// A remainder of exactly one cycle is free, but a remainder of two is paid in full and not reduced
// to one.
TEST_F(TimingTest, MfloWaitsForTheResult) {
    struct Case {
        u32 latency;
        u32 elapsed;  // cycles between MULT and MFLO
        u8 credit;    // shadow credit on the delay register when MFLO runs
        u64 stall;
        u8 credit_after;
    } const cases[] = {
        {10, 9, 0, 0, 0},   // one cycle early: absorbed
        {10, 8, 0, 2, 0},   // two cycles early: waits both
        {10, 10, 0, 0, 0},  // ready
        {37, 0, 0, 37, 0},  // DIV read at once
        {10, 8, 5, 2, 3},   // the wait uses up shadow credit
        {10, 0, 4, 10, 0},  // but not below 0
    };
    for (const Case &c : cases) {
        SetUp();
        psx_muldiv_set(&ctx, c.latency);
        psx_advance_cycles(c.elapsed);
        // Plants credit on r8 directly, without running a load, as the stall takes its share from
        // the register that delay_index names. A wait of 2 turns 5 into 3; a wait of 10 stops at
        // 0.
        ctx.delay_index = 8;
        ctx.load_delay[8] = c.credit;
        EXPECT_EQ(cost([&] { psx_muldiv_stall(&ctx); }), c.stall) << c.latency << " after " << c.elapsed;
        EXPECT_EQ(ctx.load_delay[8], c.credit_after) << c.latency << " after " << c.elapsed;
        EXPECT_EQ(cost([&] { psx_muldiv_stall(&ctx); }), 0u) << "a second read never waits";
    }
}

// ---- GTE ---------------------------------------------------------------------------------------

TEST_F(TimingTest, GteCommandLatencies) {
    const std::pair<u32, u32> cases[] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x13, 18},
                                         {0x16, 43}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x2A, 16},
                                         {0x30, 22}, {0x3F, 38}, {0x02, 0},  {0x31, 0},  {0x4A0006, 7}};
    // The last table entry has bits above the command number: 0x4A0006 gives the 7 of command
    // 0x06. Numbers without a command of their own, such as 0x02, give 0.
    for (auto [cmd, lat] : cases) EXPECT_EQ(psx_gte_cmd_latency(cmd), lat) << std::hex << cmd;
}

TEST_F(TimingTest, GteStallsAndReads) {
    psx_gte_set(&ctx, 20);
    psx_advance_cycles(5);
    // The old command has 20 - 5 = 15 cycles left. The new one's 10 count from the end of that
    // wait, not from the call.
    EXPECT_EQ(cost([&] { psx_gte_set(&ctx, 10); }), 15u) << "a new command waits for the busy GTE";
    EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count + 10);
    psx_advance_cycles(4);
    EXPECT_EQ(cost([&] { psx_gte_stall(&ctx); }), 6u);
    EXPECT_EQ(cost([&] { psx_gte_stall(&ctx); }), 0u);

    psx_gte_set(&ctx, 7);
    psx_advance_cycles(3);
    // 7 - 3 = 4 cycles remain. The wait is charged and also becomes the pending latency of r12, so
    // a later step can turn it into credit as for a load. The second read finds the GTE ready and
    // leaves a latency of 0.
    EXPECT_EQ(cost([&] { psx_gte_read(&ctx, 12); }), 4u);
    EXPECT_EQ(ctx.pending_load_reg, 12);
    EXPECT_EQ(ctx.pending_load_latency, 4);
    EXPECT_EQ(cost([&] { psx_gte_read(&ctx, 13); }), 0u);
    EXPECT_EQ(ctx.pending_load_reg, 13);
    EXPECT_EQ(ctx.pending_load_latency, 0);
}

// ---- instruction cache ---------------------------------------------------------------------

struct Fetch {
    u32 addr;
    // 0 means a hit. A cached miss costs 3 plus one for each word filled, from the missed word to
    // the end of its four-word line: 7, 6, 5 or 4.
    u64 cycles;
};

// Words before the missed one stay invalid, so a line entered at word 1 misses again at word 0.
// Addresses 0x1000 apart share a slot. The tag keeps the segment bits, so 0x00010000 and
// 0x80010000 evict each other although they are the same RAM.
TEST_F(TimingTest, InstructionCacheRefillsFromTheMissedWord) {
    struct Case {
        const char *what;
        std::vector<Fetch> fetches;
    } const cases[] = {
        {"second word of a line: 6 cycles, words 1-3 hit, word 0 misses",
         {{0x80010004, 6}, {0x80010004, 0}, {0x80010008, 0}, {0x8001000C, 0}, {0x80010000, 7}, {0x80010004, 0}}},
        {"line start fills the whole line", {{0x80010010, 7}, {0x80010014, 0}, {0x8001001C, 0}}},
        {"last word costs 4", {{0x8001002C, 4}, {0x80010028, 5}, {0x80010020, 7}}},
        {"KSEG1 is never cached", {{0xBFC00000, 4}, {0xBFC00000, 4}, {0xA0010000, 4}}},
        {"same slot, other address evicts", {{0x80010000, 7}, {0x80011000, 7}, {0x80010000, 7}}},
        {"KUSEG and KSEG0 tag differently", {{0x00010000, 7}, {0x80010000, 7}, {0x80010000, 0}}},
    };
    for (const Case &c : cases) {
        psx_icache_reset();
        for (const Fetch &f : c.fetches)
            EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, f.addr); }), f.cycles) << c.what << std::hex << " 0x" << f.addr;
    }
}

// The miss throws away all 6 cycles of credit, so the next step pays 1 where it would have been
// free.
TEST_F(TimingTest, InstructionCacheMissEndsTheLoadShadow) {
    psx_cyc_load_word(&ctx, 0x80000000, 8, R(29));
    psx_scoreboard_step(&ctx, 0);
    ASSERT_EQ(ctx.load_delay[8], 6);
    psx_icache_fetch(&ctx, 0x80000000);
    EXPECT_EQ(ctx.load_delay[8], 0);
    EXPECT_EQ(ctx.delay_index, 0);
    EXPECT_EQ(cost([&] { psx_scoreboard_step(&ctx, 0); }), 1u);
}

TEST_F(TimingTest, InstructionCacheSwitchOff) {
    setenv("PSX_ICACHE", "0", 1);
    // The reset comes after setenv so that it sees the switch. Without the switch, the first fetch
    // below would cost 4 and the second would be a miss.
    psx_icache_reset();
    EXPECT_EQ(psx_icache_enabled(), 0);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0xBFC00000); }), 0u);
    EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&ctx, 0x80010000); }), 0u);
}

// 0x80010000, 0x80020000 and 0x80040000 share slot 0, so a hit on one of them tells which set of
// tags is in use. 0x80030010 falls in the next line and doesn't disturb them.
TEST_F(TimingTest, InstructionCacheShadowReplaysFromTheRecordedTags) {
    psx_icache_fetch(&ctx, 0x80010000);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "nothing recorded";
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    // Evicts 0x80010000 from the live tags, while the recorded ones still hold it.
    psx_icache_fetch(&ctx, 0x80020000);  // live run after the record point
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_state(), 2);

    // Replaying inside a lockstep replay still charges the cache.
    g_ls_replay_active = 1;
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0x80010000); }), 0u) << "recorded tags";
    g_ls_replay_active = 0;
    // This fill goes into the replay's tags only and evicts 0x80010000 there.
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0x80020000); }), 7u) << "the live fill is not in the snapshot";
    psx_icache_fetch(&ctx, 0x80030010);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0x80020000); }), 0u) << "live tags restored";
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0x80030010); }), 7u) << "replay fills dropped";

    // Abort: restores when replaying, always ends idle.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    psx_icache_fetch(&ctx, 0x80040000);
    // Aborting during a replay drops the fill of 0x80040000 and brings back the live tags, in
    // which slot 0 holds 0x80020000.
    psx_icache_shadow_abort();
    // Has to come before the next check, whose miss refills slot 0 and evicts this address.
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0x80020000); }), 0u);
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0x80040000); }), 7u);
}

// No shadow replay is running here, unlike in the test above, so the lockstep flag makes the fetch
// free. Outside a replay the same uncached address costs 4.
TEST_F(TimingTest, LockstepReplaySkipsTheCacheUnlessTheShadowReplays) {
    g_ls_replay_active = 1;
    EXPECT_EQ(cost([&] { psx_icache_fetch(&ctx, 0xBFC00000); }), 0u);
    EXPECT_EQ(g_psx_icache_tv[0], PSX_ICACHE_EMPTY_TAG);
}

}  // namespace
