// Precise slicing and the function compare window over the sample unit: its
// code placed in RAM as translated (so the text image matches), its blocks
// calling the slicer at every start, and a scripted interrupt handler. The
// switches are read again for each case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/interp_exec.h"
#include "exec/lockstep.h"
#include "exec/precise_slice.h"
#include "support/guest_fixture.h"
#include "support/mips_asm.h"

extern "C" u64 func_80010000(CPUState *ctx);  // the sample unit's entry function

namespace {

namespace m = mips;

constexpr u32 HANDLER = 0x80001000;
constexpr u32 ENTRY = 0x80010000;
constexpr u32 CALLEE = 0x80010040;
constexpr u32 RET = 0x80012344;
constexpr u32 LOOP = 0x80010030;  // in the text, not a row of the game table
constexpr u32 LINE_TIMER2 = 1u << PSX_IRQ_TIMER2;

struct Handler {
    int runs = 0;
    u32 epc = 0;
} g_handler;

// The handler acknowledges every pending line and returns with RFE to EPC.
int interp_road(CPUState *ctx, u32 target, u32 ret) {
    if (target != HANDLER) return dirty_ram_dispatch(ctx, target, ret);
    g_handler.runs++;
    g_handler.epc = ctx->cop0[PSX_COP0_EPC];
    ctx->write_word(0x1F801070, ~(i_stat & i_mask));
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    return 1;
}

const char *const k_switches[] = {"PSX_PRECISE_SLICE", "PSX_PRECISE_ALWAYS", "PSX_PRECISE_MARGIN"};

class PreciseSlice : public ::testing::Test {
protected:
    CPUState ctx{};
    std::vector<u8> image;

    void SetUp() override {
        for (const char *s : k_switches) unsetenv(s);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        // The sample unit's code, as its listing gives it, and the loop.
        place_code(ENTRY, {m::addiu(m::SP, m::SP, -8), m::sw(m::RA, m::SP, 0), m::jal(CALLEE), m::addiu(m::A0, 0, 3),
                           m::lw(m::RA, m::SP, 0), m::addiu(m::SP, m::SP, 8), m::addiu(m::V0, m::V0, -1),
                           m::i_type(7, m::V0, 0, m::b_off(-2)), m::addiu(m::V1, m::V1, 1), m::jr(m::RA), m::nop()});
        place_code(LOOP, {m::beq(0, 0, -1), m::nop()});
        place_code(CALLEE, {m::lui(m::T0, 0x8000), m::i_type(0x22, m::T0, m::T1, 0x2004),
                            m::i_type(0x26, m::T0, m::T1, 0x2001), m::i_type(0x2A, m::T0, m::T1, 0x2014),
                            m::i_type(0x2E, m::T0, m::T1, 0x2011), m::mult(m::A0, m::A0), m::mflo(m::V0),
                            m::jr(m::RA), m::div(m::A0, 0)});
        const u8 *ram = memory_get_ram_ptr();
        image.assign(ram + 0x10000, ram + 0xA1800);
        dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());
        fntrace_set_game_range(ENTRY);
        psx_dispatch_set_interp_for_tests(interp_road);
        g_handler = Handler{};
        // lui k0, 0x8000; addiu k0, k0, 0x1000: the handler at 0x80001000
        place_code(0x80000080, {m::lui(26, 0x8000), m::addiu(26, 26, 0x1000)});
        ctx.cop0[PSX_COP0_SR] = 0x401;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = RET;
        i_mask = 0;
        s_frame_count = 0;
    }
    void TearDown() override {
        for (const char *s : k_switches) unsetenv(s);
        psx_dispatch_set_interp_for_tests(nullptr);
        memory_set_sr_ptr(nullptr);
        precise_slice_reset_for_tests();
        lockstep_reset_for_tests();
        s_frame_count = 0;
    }
    static void switches(const char *slice, const char *always = nullptr, const char *margin = nullptr) {
        precise_slice_reset_for_tests();
        const char *values[] = {slice, always, margin};
        for (int i = 0; i < 3; i++) {
            if (values[i]) setenv(k_switches[i], values[i], 1);
            else unsetenv(k_switches[i]);
        }
    }
    // The program's results, whichever way its blocks ran.
    void expect_program_results() {
        EXPECT_EQ(ctx.gpr[2], 0u) << "the loop counted 3 * 3 down";
        EXPECT_EQ(ctx.gpr[3], 9u);
        EXPECT_EQ(ctx.gpr[9], 0x00000000u);
        EXPECT_EQ(ctx.lo, 0xFFFFFFFFu) << "3 / 0";
        EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
        EXPECT_EQ(ctx.gpr[31], RET);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(g_precise_mode, 0);
    }
};

// Which blocks are sliced: the switch (only "1..." turns it on), the MTC0 flag,
// ALWAYS, and the block's count plus the margin against the nearest event,
// including a sum past 32 bits. A slice of the entry block runs its first two
// instructions and leaves at the JAL's target, a row of the game table (the
// JAL is a plain jump while slicing).
TEST_F(PreciseSlice, WhichBlocksAreSliced) {
    struct Case {
        const char *slice, *always, *margin;
        u32 n;
        int flag;
        u32 imask;
        int sliced;
    } cases[] = {
        {nullptr, nullptr, nullptr, 4, 1, 0, 0},
        {"yes", nullptr, nullptr, 4, 1, 0, 0},
        {"0", "1", nullptr, 4, 1, 0, 0},
        {"1", nullptr, nullptr, 4, 1, 0, 1},
        {"1", nullptr, nullptr, 4, 0, 0, 0},  // no interrupt, no event within the block
        {"1", "1", nullptr, 4, 0, 0, 1},
        {"1", "yes", nullptr, 4, 0, 0, 0},
        {"1", nullptr, "1", 0xFFFFFFFFu, 0, 0, 1},  // margin + n wraps
        {"1", nullptr, "0", 0xFFFFFFFEu, 0, 0, 0},
        {"1", nullptr, "-5", 0xFFFFFFFEu, 0, 0, 0},  // a negative margin is 0
        {"1", nullptr, "2000000", 4, 0, 1, 1},       // the vblank lies within the margin
        {"1", nullptr, nullptr, 4, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.slice ? c.slice : "-") << " " << (c.always ? c.always : "-") << " "
                                          << (c.margin ? c.margin : "-") << " n=" << c.n << " flag=" << c.flag);
        switches(c.slice, c.always, c.margin);
        i_mask = c.imask;
        ctx.pc = 0;
        const int r = psx_slice_block(&ctx, ENTRY, c.n, c.flag);
        EXPECT_EQ(r, c.sliced);
        EXPECT_EQ(g_slice_fired, (u64)c.sliced);
        if (!c.sliced) continue;
        EXPECT_EQ(ctx.pc, CALLEE);
        EXPECT_EQ(g_slice_exit_pc, CALLEE);
        EXPECT_EQ(g_slice_exit_reason, 1u);
        EXPECT_EQ(g_slice_exit_iter, 2u);
        EXPECT_EQ(g_slice_exit_dispatchable, 1u);
        EXPECT_EQ(g_slice_exit_want, 1u);
        EXPECT_EQ(g_slice_exit_in_text, 1u);
        EXPECT_EQ(g_slice_exit_dirty, 0u);
        EXPECT_EQ(g_slice_entry_deliverable, 0u);
        EXPECT_EQ(g_slice_last_block, ENTRY);
        EXPECT_EQ(g_slice_last_first_insn, (u32)m::addiu(m::SP, m::SP, -8));
        EXPECT_EQ(ctx.gpr[31], ENTRY + 16) << "the JAL linked";
        EXPECT_EQ(ctx.gpr[4], 3u) << "its delay slot ran";
        EXPECT_EQ(g_slice_irq_taken, 0u);
        EXPECT_EQ(g_precise_mode, 0);
        EXPECT_EQ(g_dirty_interp_active, 0);
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = RET;
    }
}

// A pending, enabled interrupt when the program's first block starts (the
// line is raised after the dispatcher's own check, as a device does between
// two instructions): the slice checks before the first instruction, the
// handler returns to the block address, which is a row of the game table, so
// the slice hands back there, the function returns at once, and the program
// then runs natively to the same results.
TEST_F(PreciseSlice, PendingInterruptIsCheckedBeforeTheFirstInstruction) {
    switches("1");
    i_mask = LINE_TIMER2;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    ctx.pc = 0;
    EXPECT_EQ(func_80010000(&ctx), 1u);
    EXPECT_EQ(ctx.pc, ENTRY);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u) << "no instruction ran";
    psx_dispatch_call(&ctx, ENTRY, RET);
    EXPECT_EQ(g_handler.runs, 1);
    EXPECT_EQ(g_handler.epc, ENTRY) << "taken before the block's first instruction";
    EXPECT_EQ(g_slice_fired, 1u);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(g_slice_last_committed, ENTRY);
    EXPECT_EQ(g_slice_last_istat, LINE_TIMER2);
    EXPECT_EQ(g_slice_last_imask, LINE_TIMER2);
    EXPECT_EQ(g_slice_last_sr, 0x401u);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_pc, ENTRY);
    EXPECT_EQ(g_slice_exit_iter, 0u);
    EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
    expect_program_results();
}

// The slice's other exits: the 200,000-instruction limit in a loop that never
// reaches a row, an unsupported instruction (pc stays on it), and a call bail.
TEST_F(PreciseSlice, LimitUnsupportedAndBailExits) {
    switches("1");
    EXPECT_EQ(psx_slice_block(&ctx, LOOP, 2, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, 4u);
    EXPECT_EQ(g_slice_exit_iter, 200000u);
    EXPECT_EQ(g_slice_exit_pc, LOOP);
    EXPECT_EQ(g_slice_exit_dispatchable, 0u);
    EXPECT_EQ(ctx.pc, LOOP);

    // a branch in a branch's delay slot: the executor's one unsupported case
    place_code(LOOP, {m::addiu(m::T0, 0, 1), m::beq(0, 0, 4), m::beq(0, 0, 4)});
    EXPECT_EQ(psx_slice_block(&ctx, LOOP, 2, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, 2u);
    EXPECT_EQ(g_slice_exit_pc, LOOP + 4);
    EXPECT_EQ(g_slice_exit_iter, 1u);
    EXPECT_EQ(ctx.pc, LOOP + 4);
    EXPECT_EQ(ctx.gpr[8], 1u);
    EXPECT_EQ(g_unsupported_seen, 0);

    place_code(LOOP, {m::addiu(m::T0, 0, 2), m::nop()});
    g_psx_call_bail = 1;
    EXPECT_EQ(psx_slice_block(&ctx, LOOP, 2, 1), 1);
    g_psx_call_bail = 0;
    EXPECT_EQ(g_slice_exit_reason, 3u);
    EXPECT_EQ(g_slice_exit_pc, LOOP + 4);
    EXPECT_EQ(g_slice_fired, 3u);
    EXPECT_EQ(g_precise_mode, 0);
}

// A slice never starts inside a slice or while a handler runs.
TEST_F(PreciseSlice, NoSliceInsideASlice) {
    switches("1", "1");
    g_precise_mode = 1;
    EXPECT_EQ(psx_slice_block(&ctx, ENTRY, 4, 1), 0);
    g_precise_mode = 0;
    EXPECT_EQ(g_slice_fired, 0u);
}

// The function window counts native runs of game functions made by the
// interpreter dispatch: inside the window a run is latched and counted as
// unhandled when it returns, outside it as disabled, and with the window's
// upper bound 0 nothing is counted.
TEST_F(PreciseSlice, FunctionWindowCountsNativeRuns) {
    struct Case {
        int lo, hi;
        u64 frame;
        const char *counted;
    } cases[] = {
        {5, 9, 7, "skipped_unhandled"},
        {5, 9, 10, "skipped_disabled"},
        {5, 0, 7, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        lockstep_reset_for_tests();
        ls_func_set_window(c.lo, c.hi);
        s_frame_count = c.frame;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = RET;
        ctx.pc = 0;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, ENTRY, RET), 1);
        EXPECT_EQ(ctx.pc, CALLEE) << "the function ran natively up to its call";
        char buf[8192];
        ls_get_func_json(buf, sizeof buf);
        if (c.counted) {
            EXPECT_NE(std::string(buf).find(std::string(c.counted) + "\":1,"), std::string::npos) << buf;
        }
        if (c.hi == 9 && c.frame == 7) {
            EXPECT_STREQ(buf,
                         "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"entry\":\"0x00000000\",\"pc\":\"0x00000000\","
                         "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":"
                         "\"0x00000000\",\"reg\":0,\"segments_checked\":0,\"skipped_irq\":0,\"skipped_overflow\":0,"
                         "\"skipped_unhandled\":1,\"skipped_conflict\":0,\"skipped_disabled\":0,\"window\":[5,9],"
                         "\"trace_ops\":0,\"replay_ops\":0,\"steps\":0,\"div_idx\":0,\"trace\":[]}");
        }
        if (!c.counted) {
            for (const char *k : {"skipped_unhandled", "skipped_disabled", "skipped_conflict", "skipped_irq"})
                EXPECT_NE(std::string(buf).find(std::string(k) + "\":0"), std::string::npos) << k;
        }
    }
}

}  // namespace
