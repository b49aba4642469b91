// The interpreter dispatch: the recursion guard, the exception sentinel,
// unsupported first and later instructions, hand-back at clean pages, the
// instruction guard, the caller's return point, unlisted RAM around the
// overlay floor, calls into translated code that come back into the run, the
// interpret-all mode's switch and leave points, and the boundary probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_tables.h"
#include "exec/interp_exec.h"
#include "support/guest_fixture.h"
#include "support/mips_asm.h"

namespace {

namespace m = mips;

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

u64 never_called(CPUState *) {
    ADD_FAILURE() << "the placeholder BIOS row ran";
    return 0;
}

int g_native_calls = 0;

// Translated game function at 0x80020000: v0 = a0 * 2, return to r31.
u64 twice_80020000(CPUState *ctx) {
    g_native_calls++;
    ctx->gpr[2] = ctx->gpr[4] * 2;
    ctx->pc = 0;
    return 0;
}

// The same, but it leaves with the stack pointer moved (the call does not come back).
u64 leaky_80020000(CPUState *ctx) {
    g_native_calls++;
    ctx->gpr[29] -= 16;
    ctx->pc = 0;
    return 0;
}

class InterpDispatchTest : public ::testing::Test {
protected:
    CPUState ctx;
    std::vector<PsxBiosDispatchRow> bios;
    std::vector<PsxGameDispatchRow> game;
    std::vector<PsxGameCodeRange> ranges;
    std::vector<u8> text_image;

    void SetUp() override {
        for (const char *v : {"PSX_INTERPRET_ALL", "PSX_RECURSION_LIMIT", "PSX_FAIL_FAST_UNKNOWN_DISPATCH",
                              "PSX_DIRTY_ENTRY_POLL", "PSX_FORCE_INTERP"})
            unsetenv(v);
        setenv("PSX_ICACHE", "0", 1);
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00;
        g_native_calls = 0;
        psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    }
    void TearDown() override {
        psx_fatal_halt_set_test_hook(nullptr);
        psx_interrupts_set_in_exception_for_tests(0);
        psx_tables_reset();
        memory_set_sr_ptr(nullptr);
        unsetenv("PSX_ICACHE");
        unsetenv("PSX_RECURSION_LIMIT");
        unsetenv("PSX_INTERPRET_ALL");
    }
    // Tables present (a BIOS row somewhere harmless): the interpreter runs only
    // where translated code cannot, as without interpret-all.
    void install_tables(GuestFunction game_fn = nullptr) {
        bios = {PsxBiosDispatchRow{0x1FC7FFF0, 0, never_called}};
        game.clear();
        ranges.clear();
        if (game_fn) {
            ranges.push_back(PsxGameCodeRange{0x80020000, 0x40});
            game.push_back(PsxGameDispatchRow{0x80020000, 0, 0, 1, game_fn});
            text_image.assign(0xA1800 - 0x10000, 0);  // RAM is all zero: the text still matches
            dirty_ram_register_text_image(0x10000, text_image.data(), (u32)text_image.size());
        }
        psx_tables_install(PsxGuestTables{bios.data(), (u32)bios.size(), game.data(), (u32)game.size(),
                                          ranges.data(), (u32)ranges.size(), nullptr, 0});
        ASSERT_EQ(psx_interpret_all_active(), 0);
    }
    std::string halt_reason(u32 target, u32 ret = 0) {
        try {
            dirty_ram_dispatch(&ctx, target, ret);
        } catch (const Halted &h) {
            return h.what();
        }
        return "";
    }
};

// ---- the interpret-all switch -------------------------------------------------------------

TEST_F(InterpDispatchTest, InterpretAllFollowsTheBiosTableUnlessTheSwitchForcesIt) {
    EXPECT_EQ(psx_interpret_all_active(), 1) << "empty stand-in tables";
    install_tables();
    struct {
        const char *value;
        int active;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}};
    for (auto &c : cases) {
        if (c.value) setenv("PSX_INTERPRET_ALL", c.value, 1);
        else unsetenv("PSX_INTERPRET_ALL");
        dirty_ram_interp_reset_for_tests();
        EXPECT_EQ(psx_interpret_all_active(), c.active) << (c.value ? c.value : "(unset)");
    }
}

// ---- recursion guard and sentinel -----------------------------------------------------------

TEST_F(InterpDispatchTest, RecursionGuardTripsOnceAboveTheLimit) {
    struct {
        const char *limit;
        int depth;
        bool trips;
    } cases[] = {{nullptr, 256, false}, {nullptr, 257, true}, {"10", 32, false}, {"10", 33, true},
                 {"100", 101, true}};
    place_code(0x80100000, {m::jr(m::RA), m::nop()});
    for (auto &c : cases) {
        if (c.limit) setenv("PSX_RECURSION_LIMIT", c.limit, 1);
        else unsetenv("PSX_RECURSION_LIMIT");
        dirty_ram_interp_reset_for_tests();
        g_psx_dispatch_depth = c.depth;
        std::string why = halt_reason(0x80100000);
        if (c.trips) {
            EXPECT_EQ(why.rfind("dispatch recursion guard tripped", 0), 0u) << why;
            EXPECT_EQ(halt_reason(0x80100000), "") << "latched: the second call runs";
        } else {
            EXPECT_EQ(why, "") << (c.limit ? c.limit : "256") << " at depth " << c.depth;
        }
    }
    g_psx_dispatch_depth = 0;
}

TEST_F(InterpDispatchTest, SentinelOutsideAHandlerReturnsWithPcZero) {
    ctx.pc = 0x1234;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, 1u);
    EXPECT_EQ(g_sentinel_reach_traps, 1u);
    EXPECT_EQ(g_pczero_count, 1u);
    EXPECT_EQ(g_pczero_addr, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(g_dirty_interp_active, 0) << "put back on return";
}

TEST_F(InterpDispatchTest, SentinelInsideAHandlerUnwinds) {
    psx_interrupts_set_in_exception_for_tests(1);
    ctx.pc = 0x1234;
    // With no delivery to unwind to, the unwind ends the run; it never returns here.
    EXPECT_NE(halt_reason(PSX_EXCEPTION_SENTINEL), "");
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, 1u);
    EXPECT_EQ(g_sentinel_reach_traps, 0u) << "counted only outside a handler";
}

// ---- unsupported instructions ------------------------------------------------------------------

TEST_F(InterpDispatchTest, UnsupportedFirstInstructionRunsNothingLaterOneEndsTheRun) {
    // A branch in a branch's delay slot is the executor's one unsupported case.
    const u32 branch = m::beq(m::ZERO, m::ZERO, 8), bad = m::beq(m::ZERO, m::ZERO, 16);
    place_code(0x80100000, {branch, bad});
    place_code(0x80100100, {m::addiu(m::T0, m::ZERO, 1), m::addiu(m::T1, m::ZERO, 2), branch, bad,
                            m::addiu(m::T2, 0, 3)});
    ctx.pc = 0x5555;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0), 0);
    EXPECT_EQ(ctx.pc, 0x5555u) << "left untouched";
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 0u);

    ctx.gpr[31] = 0x80001234;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100100, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[8], 1u);
    EXPECT_EQ(ctx.gpr[9], 2u);
    EXPECT_EQ(ctx.gpr[10], 0u) << "nothing after the unsupported instruction ran";
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 2u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_entry, 0x80100100u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_entry_ra, 0x80001234u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, 0x8010010Cu);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insn, bad);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "control-transfer in delay slot");
}

TEST_F(InterpDispatchTest, AReservedInstructionInARunEntersTheGuestsHandler) {
    // The word a test program reaches (COP0 command 0) after two instructions:
    // the run leaves for the exception vector with EPC at the word.
    place_code(PSX_EXCEPTION_VECTOR_RAM, {0x3C1A8001u});  // a handler (lui k0, ...)
    place_code(0x80100100, {m::addiu(m::T0, m::ZERO, 1), m::addiu(m::T1, m::ZERO, 2), 0x43E00000u,
                            m::addiu(m::T2, 0, 3)});
    ctx.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100100, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80100108u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x7Cu, 10u << 2);
    EXPECT_EQ(ctx.gpr[10], 0u) << "nothing after the fault ran";
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 0u);
}

// ---- leaving a run -----------------------------------------------------------------------------

TEST_F(InterpDispatchTest, FallingIntoACleanPageHandsBackWithTablesPresent) {
    install_tables();
    dirty_ram_mark_executable_range(0x12000, 4);  // changed game text: dirty
    place_code(0x80012FF8, {m::addiu(m::T0, m::T0, 1), m::addiu(m::T0, m::T0, 1), m::addiu(m::T0, m::T0, 100)});
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80012FF8, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80013000u) << "the first address of the clean page";
    EXPECT_EQ(ctx.gpr[8], 2u);
    EXPECT_EQ(g_dirty_interp_chain_target, 0x80013000u);
}

TEST_F(InterpDispatchTest, InterpretAllRunsOnThroughCleanPagesAndLeavesBelow0x10000) {
    dirty_ram_mark_executable_range(0x12000, 4);
    place_code(0x80012FF8, {m::addiu(m::T0, m::T0, 1), m::addiu(m::T0, m::T0, 1), m::addiu(m::T0, m::T0, 100),
                            m::j(0x100), m::addiu(m::T0, m::T0, 1000)});
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80012FF8, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80000100u) << "a transfer below 0x10000 is the dispatcher's";
    EXPECT_EQ(ctx.gpr[8], 1102u);
}

TEST_F(InterpDispatchTest, RunStopsAtTheReturnPointEvenInDirtyCode) {
    install_tables();
    place_code(0x80100000, {m::addiu(m::T0, m::T0, 1), m::addiu(m::T0, m::T0, 1), m::addiu(m::T0, m::T0, 1)});
    EXPECT_TRUE(dirty_ram_is_dirty(0x100008));
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0x80100008), 1);
    EXPECT_EQ(ctx.pc, 0x80100008u);
    EXPECT_EQ(ctx.gpr[8], 2u);
}

TEST_F(InterpDispatchTest, InstructionGuardYieldsAfterExactlyAMillionInstructions) {
    // Three instructions and a delay slot per pass: the millionth instruction is
    // the first addiu of pass 333,334, and the run yields at the second.
    place_code(0x80100000,
               {m::addiu(m::T0, m::T0, 1), m::addiu(m::T1, m::T1, 1), m::beq(0, 0, -3), m::nop()});
    u64 insns0 = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80100004u);
    EXPECT_EQ(ctx.gpr[8], 333334u);
    EXPECT_EQ(ctx.gpr[9], 333333u);
    EXPECT_EQ(g_dirty_ram_guard_yields, 1u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 1000000u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, 0x80100004u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insn, m::addiu(m::T1, m::T1, 1));
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_EQ(g_dirty_ram_insns_run - insns0, 1000000u + 333333u) << "delay slots count too";
    const DirtyRamPcSlot *slot = dirty_ram_pc_table_find(0x100000);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->insns, 1000000u);
    EXPECT_EQ(slot->entries, 1u);
}

// ---- unlisted RAM ------------------------------------------------------------------------------

TEST_F(InterpDispatchTest, UnlistedRamRunsOnlyAtOrAboveTheOverlayFloorAndOnlyWhenItHoldsCode) {
    install_tables();
    g_overlay_region_floor = 0x150000;
    place_code(PSX_EXCEPTION_VECTOR_RAM, {0x3C1A8001u});  // a handler (lui k0, ...)
    ctx.cop0[PSX_COP0_SR] = 0;
    struct {
        u32 target;
        u32 word;
        int handled;
        u32 t0;  // 7 when the word ran
        u32 pc;  // where the run left for (the exception vector when the word faulted)
    } cases[] = {
        {0x80120000, m::addiu(m::T0, 0, 7), 0, 0, 0},  // below the floor
        // at the floor everything is run as the console would: opcode 0x3F is
        // reserved, 0xEC000000 is SWC3 (coprocessor 3 unusable)
        {0x80150000, 0xFFFFFFFFu, 1, 0, 0x80000080},
        {0x80150100, 0xFFFFFFFDu, 1, 0, 0x80000080},
        {0x80150200, 0xEC000000u, 1, 0, 0x80000080},
        {0x80150300, m::addiu(m::T0, 0, 7), 1, 7, 0x80000100},
        {0x80004000, m::addiu(m::T0, 0, 7), 0, 0, 0},  // low RAM outside the game text
    };
    for (auto &c : cases) {
        place_code(c.target, {c.word, m::j(0x100), m::nop()});
        ctx.gpr[8] = 0;
        ctx.pc = 0;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, c.target, 0), c.handled) << std::hex << c.target;
        EXPECT_EQ(ctx.gpr[8], c.t0) << std::hex << c.target;
        if (c.handled) {
            EXPECT_EQ(ctx.pc, c.pc) << std::hex << c.target;
        }
    }
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x3000007Cu, 11u << 2 | 3u << 28) << "coprocessor 3 unusable";
    EXPECT_EQ(g_overlay_region_floor, 0x150000u);
    g_overlay_region_floor = DIRTY_RAM_DEFAULT_FLOOR;
}

// ---- calls into translated code ----------------------------------------------------------------

TEST_F(InterpDispatchTest, JalIntoATranslatedFunctionContinuesInTheInterpreterAfterItReturns) {
    for (int interpret_all : {0, 1}) {
        SCOPED_TRACE(interpret_all ? "interpret-all" : "tables present");
        install_tables(twice_80020000);
        dirty_ram_interp_force_interpret_all(interpret_all);
        g_native_calls = 0;
        place_code(0x80100000, {m::jal(0x80020000), m::addiu(m::A0, 0, 21), m::addiu(m::V0, m::V0, 1)});
        EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0x8010000C), 1);
        EXPECT_EQ(g_native_calls, 1);
        EXPECT_EQ(ctx.gpr[2], 43u);
        EXPECT_EQ(ctx.gpr[31], 0x80100008u);
        EXPECT_EQ(ctx.pc, 0x8010000Cu);
        EXPECT_EQ(g_mixed_depth, 0);
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(psx_exec_phase(), 0);
        dirty_ram_interp_force_interpret_all(0);
    }
}

TEST_F(InterpDispatchTest, ATranslatedCallThatDoesNotComeBackRaisesTheCallBail) {
    install_tables(leaky_80020000);
    place_code(0x80100000, {m::jal(0x80020000), m::nop(), m::addiu(m::V0, m::V0, 1)});
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0x8010000C), 1);
    EXPECT_EQ(g_native_calls, 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(ctx.pc, 0x80100008u) << "continue where r31 points, from the outer level";
    EXPECT_EQ(ctx.gpr[2], 0u) << "the interpreter did not go on";
    g_psx_call_bail = 0;
}

// A JAL to a dirty page: interpreted in the same run when the word there looks
// like code, else through a nested dispatch that comes back to the link.
int g_nested_targets = 0;
int nested_returns(CPUState *ctx, u32 target, u32) {
    g_nested_targets++;
    EXPECT_EQ(target, 0x80150000u);
    ctx->gpr[3] = 99;
    ctx->pc = 0;  // returned to r31
    return 1;
}

TEST_F(InterpDispatchTest, JalToAFillerWordGoesThroughANestedDispatch) {
    install_tables();
    psx_dispatch_set_interp_for_tests(nested_returns);
    struct {
        u32 word;
        int nested;
    } cases[] = {{0xFFFFFFFFu, 1}, {0xFFFFFFFDu, 1}, {m::addiu(m::V1, 0, 5), 0}};
    for (auto &c : cases) {
        g_nested_targets = 0;
        ctx.gpr[3] = 0;
        place_code(0x80150000, {c.word, m::jr(m::RA), m::nop()});
        place_code(0x80100000, {m::jal(0x80150000), m::nop(), m::addiu(m::V1, m::V1, 1)});
        EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0x8010000C), 1) << std::hex << c.word;
        EXPECT_EQ(g_nested_targets, c.nested) << std::hex << c.word;
        EXPECT_EQ(ctx.gpr[3], c.nested ? 100u : 6u) << std::hex << c.word;
        EXPECT_EQ(ctx.pc, 0x8010000Cu);
    }
    psx_dispatch_set_interp_for_tests(nullptr);
}

// ---- interpret-all leave points ------------------------------------------------------------------

TEST_F(InterpDispatchTest, InterpretAllLeavesAtTheGameEntryBeforeGameStartAndAtTheShellWhileTheHookIsSet) {
    fntrace_set_game_range(0x80010000);
    place_code(0x80100000, {m::j(0x80010000), m::nop()});
    place_code(0x80010000, {m::j(0x80030000), m::nop()});
    place_code(0x80030000, {m::j(0x100), m::nop()});

    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80100000, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80010000u) << "the dispatcher must see the game entry";

    g_psx_bios_hle_hook = [](CPUState *, u32) { return 0; };
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80010000, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80030000u) << "the hook may skip the shell";

    g_psx_bios_hle_hook = nullptr;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80010000, 0), 1);
    EXPECT_EQ(ctx.pc, 0x80000100u) << "no hook: on through the shell";

    // The whole road through the dispatcher: the stop at the entry marks game
    // start; 0x100 returns to r31 = 0, which ends the top-level run.
    place_code(0x80000100, {m::jr(m::RA), m::nop()});
    ctx.gpr[31] = 0;
    EXPECT_EQ(fntrace_is_game_started(), 0);
    psx_dispatch(&ctx, 0x80100000);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(ctx.pc, 0u);
}

// A call through the kernel's A0 vector: the run leaves at 0xA0, the dispatcher
// runs the four-word stub, and the routine it leads to returns into the
// calling code, which the next run continues: calls go flat, not nested.
TEST_F(InterpDispatchTest, InterpretAllCallsThroughTheA0VectorStayFlat) {
    place_code(0x800000A0, {m::lui(m::T0, 0x8012), m::addiu(m::T0, m::T0, 0x40), m::jr(m::T0), m::nop()});
    place_code(0x80120040, {m::jr(m::RA), m::addiu(m::V0, m::A0, 1)});
    place_code(0x80100000, {m::jal(0xA0), m::addiu(m::A0, 0, 41), m::addiu(m::V0, m::V0, 100), m::jr(m::S0), m::nop()});
    ctx.gpr[16] = 0;  // s0: where the code returns at the end (0 ends the top-level run)
    int max_depth = 0;
    static int *s_max_depth;
    s_max_depth = &max_depth;
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32 target, u32 ret) {
        *s_max_depth = std::max(*s_max_depth, g_psx_dispatch_depth);
        return dirty_ram_dispatch(c, target, ret);
    });
    psx_dispatch(&ctx, 0x80100000);
    psx_dispatch_set_interp_for_tests(nullptr);
    EXPECT_EQ(ctx.gpr[2], 142u);
    EXPECT_EQ(ctx.gpr[8], 0x80120040u) << "t0 holds the address the stub built";
    EXPECT_EQ(max_depth, 1) << "no nested dispatch for the call";
}

// ---- diagnostics ------------------------------------------------------------------------------

TEST_F(InterpDispatchTest, BoundaryProbeAllocatesItsRingsOnFirstUseAndTripsOnce) {
    EXPECT_EQ(g_xsum, nullptr);
    EXPECT_EQ(g_xdet, nullptr);
    dirty_ram_xprobe_call_note(&ctx, 0x80012345, 0x80100000, 0);  // not a watched target
    EXPECT_EQ(g_xdet, nullptr);
    dirty_ram_xprobe_arm(2, 0, 0);
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80100000, 0);
    ASSERT_NE(g_xdet, nullptr);
    ASSERT_NE(g_xsum, nullptr);
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80100010, 1);
    EXPECT_EQ(g_xdet_seq, 2u);
    EXPECT_EQ(g_xdet[1].kind, 21u);
    EXPECT_EQ(g_xdet[1].source_pc, 0x80100010u);
    try {
        dirty_ram_xprobe_call_note(&ctx, 0x80046264, 0x80100020, 4);  // the third crossing this frame
        FAIL() << "the frame trip of 2 was exceeded";
    } catch (const Halted &h) {
        EXPECT_EQ(std::string(h.what()).rfind("xprobe: interp<->compiled boundary onset trip", 0), 0u);
    }
    dirty_ram_xprobe_call_note(&ctx, 0x80046264, 0x80100020, 4);  // tripped once only
    char buf[8192];
    int n = dirty_ram_xprobe_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string json(buf, (size_t)n);
    EXPECT_NE(json.find("\"tripped\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"kind\":\"DD\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"crossings\":4"), std::string::npos) << "the frame closed into the summary: " << json;
}

TEST_F(InterpDispatchTest, SiteRecordsCountPerFrameAndKeepTheirHistory) {
    place_code(0x8001A954, {m::j(0x100), m::nop()});
    for (u64 frame : {1u, 1u, 1u, 2u, 3u, 3u}) {
        s_frame_count = frame;
        dirty_ram_dispatch(&ctx, 0x8001A954, 0);
    }
    EXPECT_EQ(g_site_dd954.max_per_frame, 3u);
    EXPECT_EQ(g_site_dd954.cur_frame, 3u);
    EXPECT_EQ(g_site_dd954.cur_count, 2u);
    ASSERT_EQ(g_site_dd954.hist_n, 2u);
    EXPECT_EQ(g_site_dd954.hist[0].frame, 1u);
    EXPECT_EQ(g_site_dd954.hist[0].count, 3u);
    char buf[2048];
    int n = dirty_ram_re954_json(buf, sizeof buf);
    std::string json(buf, (size_t)n);
    EXPECT_EQ(json.rfind("  \"reentry_interp_8001A954\": {", 0), 0u) << json;
    EXPECT_NE(json.find("\"dispatch_8001A954\": {\"max_per_frame\":3,\"cur_frame\":3,\"cur_count\":2,"
                        "\"history\":[{\"f\":1,\"n\":3,"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.substr(json.size() - 2), ",\n");
    s_frame_count = 0;
}

}  // namespace
