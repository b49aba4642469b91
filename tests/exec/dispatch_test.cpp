// The dispatcher with hand-written functions that follow the translated-code
// contract, installed through the table seam: the next-address protocol,
// resume labels, calls that return or escape (the call bail), the vector
// stubs, key mapping for kernel and shell code, kernel bless, the interpreter
// road for changed RAM, and the game table's own entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "diag/crash_trace.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_abi.h"
#include "exec/guest_tables.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What ran, in order: a function's marker, or the interpreter road's target.
std::vector<u32> g_log;
enum : u32 { INTERP = 0xEE000000u };

// The interpreter road as the tests see it: records the target and either
// declines (0) or plays a scripted run.
int (*g_interp_script)(CPUState *, u32, u32) = nullptr;
int interp_probe(CPUState *ctx, u32 target, u32 ret) {
    g_log.push_back(INTERP | (target & 0x00FFFFFF));
    return g_interp_script ? g_interp_script(ctx, target, ret) : 0;
}

// A function that records itself and returns (pc 0).
template <u32 Marker>
u64 leaf(CPUState *ctx) {
    g_log.push_back(Marker);
    ctx->pc = 0;
    return 0;
}

class DispatchTest : public ::testing::Test {
protected:
    CPUState ctx;
    std::vector<PsxBiosDispatchRow> bios;
    std::vector<PsxGameDispatchRow> game;
    std::vector<PsxGameCodeRange> ranges;
    std::vector<PsxKernelBodyRow> kernel;

    void SetUp() override {
        for (const char *v : {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "PSX_KERNEL_BLESS", "PSX_FORCE_INTERP",
                              "PSX_SHELLWIN_INTERP", "PSX_FNTRACE_ALL"})
            unsetenv(v);
        setenv("PSX_ICACHE", "0", 1);  // cycle counts below are the instructions' own
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00;
        g_log.clear();
        g_interp_script = nullptr;
        psx_dispatch_set_interp_for_tests(interp_probe);
        psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    }
    void TearDown() override {
        psx_fatal_halt_set_test_hook(nullptr);
        psx_dispatch_set_interp_for_tests(nullptr);
        psx_tables_reset();
        memory_set_sr_ptr(nullptr);
        unsetenv("PSX_ICACHE");
    }
    // Rows may be added in any order; the tables are sorted as the translator emits them.
    void install() {
        std::sort(bios.begin(), bios.end(), [](auto &a, auto &b) { return a.key < b.key; });
        std::sort(game.begin(), game.end(), [](auto &a, auto &b) { return a.address < b.address; });
        psx_tables_install(PsxGuestTables{bios.data(), (u32)bios.size(), game.data(), (u32)game.size(),
                                          ranges.data(), (u32)ranges.size(), kernel.data(), (u32)kernel.size()});
    }
    void bios_row(u32 key, GuestFunction fn) { bios.push_back(PsxBiosDispatchRow{key, 0, fn}); }
};

// ---- next address and resume labels ------------------------------------------------------

// A BIOS function at 0x1FC01000 that calls 0xBFC02000 with a JAL whose return
// address 0xBFC01010 is its own resume label, reached through a continuation stub.
u64 caller_1FC01000(CPUState *ctx) {
    if (ctx->pc == 0xBFC01010) {
        ctx->pc = 0;
        g_log.push_back(0x1010);
        ctx->gpr[2] += 100;
        ctx->gpr[31] = 0;  // its own caller: none (the top-level run ends)
        ctx->pc = ctx->gpr[31];
        return psx_check_interrupts_at(ctx, ctx->pc);
    }
    ctx->pc = 0;
    g_log.push_back(0x1000);
    ctx->gpr[2] = 1;
    ctx->gpr[31] = 0xBFC01010;  // jal 0xBFC02000
    int r = psx_check_interrupts_at(ctx, 0xBFC02000);
    ctx->pc = 0xBFC02000;
    return r;
}
u64 caller_cont_1FC01010(CPUState *ctx) {
    ctx->pc = 0xBFC01010;
    return caller_1FC01000(ctx);
}
u64 times10_1FC02000(CPUState *ctx) {  // v0 *= 10; jr ra
    g_log.push_back(0x2000);
    ctx->gpr[2] *= 10;
    ctx->pc = ctx->gpr[31];
    return 0;
}

TEST_F(DispatchTest, NextAddressProtocolReentersAResumeLabelThroughItsContinuationStub) {
    bios_row(0x1FC01000, caller_1FC01000);
    bios_row(0x1FC01010, caller_cont_1FC01010);
    bios_row(0x1FC02000, times10_1FC02000);
    install();
    psx_dispatch(&ctx, 0xBFC01000);
    EXPECT_EQ(g_log, (std::vector<u32>{0x1000, 0x2000, 0x1010}));
    EXPECT_EQ(ctx.gpr[2], 110u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_dispatch_static_hits, 3u);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC01010u) << "the key of the last BIOS function entered";
}

// ---- calls: returning and escaping ---------------------------------------------------------

u64 shrink_stack_1FC03000(CPUState *ctx) {  // addiu sp, sp, -0x100; jr ra (stack not restored)
    g_log.push_back(0x3000);
    ctx->gpr[29] -= 0x100;
    ctx->pc = ctx->gpr[31];
    return 0;
}
u64 restore_stack_1FC03100(CPUState *ctx) {  // addiu sp, sp, 0x100; returns to r31 with pc 0
    g_log.push_back(0x3100);
    ctx->gpr[29] += 0x100;
    ctx->gpr[31] = 0xBFC03100;
    ctx->pc = 0;
    return 0;
}

TEST_F(DispatchTest, CallReturnsAtItsReturnPointOnlyWithItsEntryStackPointer) {
    bios_row(0x1FC02000, times10_1FC02000);
    bios_row(0x1FC03000, shrink_stack_1FC03000);
    bios_row(0x1FC03100, restore_stack_1FC03100);
    bios_row(0x1FC03200, leaf<0x3200>);
    install();

    // pc = ret with the same sp: finished.
    ctx.gpr[2] = 4;
    ctx.gpr[31] = 0x80012344;
    psx_dispatch_call(&ctx, 0xBFC02000, 0x80012344);
    EXPECT_EQ(g_log, (std::vector<u32>{0x2000}));
    EXPECT_EQ(ctx.gpr[2], 40u);
    EXPECT_EQ(ctx.pc, 0u);

    // pc 0 counts as returning to r31.
    g_log.clear();
    ctx.gpr[31] = 0x80012344;
    psx_dispatch_call(&ctx, 0xBFC03200, 0x80012344);
    EXPECT_EQ(g_log, (std::vector<u32>{0x3200}));

    // pc = ret but another sp: the loop keeps running at ret until the stack is back.
    g_log.clear();
    ctx.gpr[31] = 0xBFC03100;
    psx_dispatch_call(&ctx, 0xBFC03000, 0xBFC03100);
    EXPECT_EQ(g_log, (std::vector<u32>{0x3000, 0x3100}));
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(g_psx_bail_first + g_psx_bail_resolved + g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// Two levels of interpreted code, each making a guest call through a nested
// dispatch loop, as the interpreter does; the innermost callee escapes.
u32 g_escape_ra;  // where the innermost callee "returns"
int nested_calls(CPUState *ctx, u32 target, u32) {
    u32 p = target & 0x1FFFFFFF;
    u32 next = p == 0x60000 ? 0x80070000 : p == 0x70000 ? 0xBFC05000 : 0;
    if (!next) return 0;
    u32 link = target + 8;
    ctx->gpr[31] = link;
    psx_dispatch_call(ctx, next, link);
    if (g_psx_call_bail) return 1;  // leave at once; the loop sees the flag
    g_log.push_back(0xAF000000 | p);  // continued after the call
    ctx->pc = 0;
    ctx->gpr[31] = 0;
    return 1;
}
u64 escaping_1FC05000(CPUState *ctx) {
    g_log.push_back(0x5000);
    ctx->gpr[31] = g_escape_ra;  // e.g. a longjmp-like return elsewhere
    ctx->pc = 0;
    return 0;
}

TEST_F(DispatchTest, EscapingCallUnwindsEveryNestedLoopAndIsFlattenedAtTheOutermost) {
    bios_row(0x1FC05000, escaping_1FC05000);
    bios_row(0x1FC06000, leaf<0x6000>);
    install();
    g_interp_script = nested_calls;
    g_escape_ra = 0xBFC06000;
    psx_dispatch(&ctx, 0x80060000);
    EXPECT_EQ(g_log, (std::vector<u32>{INTERP | 0x060000, INTERP | 0x070000, 0x5000, 0x6000}))
        << "no level continued after its call; the outermost loop went on at the escape address";
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, EscapeToAnOuterReturnPointIsResolvedThere) {
    bios_row(0x1FC05000, escaping_1FC05000);
    install();
    g_interp_script = nested_calls;
    g_escape_ra = 0x80060008;  // the outer call's return point, with its stack pointer
    psx_dispatch(&ctx, 0x80060000);
    EXPECT_EQ(g_log, (std::vector<u32>{INTERP | 0x060000, INTERP | 0x070000, 0x5000, 0xAF060000}))
        << "the inner level was unwound; the outer one continued after its call";
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// ---- vector stubs, the high-level BIOS hook ------------------------------------------------

void put_words(u32 addr, std::initializer_list<u32> words) {
    for (u32 w : words) {
        psx_write_word(addr, w);
        addr += 4;
    }
}

TEST_F(DispatchTest, VectorStubsAreEmulatedWithoutATableLookup) {
    bios_row(0x000000A0, leaf<0xA0>);  // would run if the stub were looked up
    bios_row(0x000000B0, leaf<0xB0>);
    bios_row(0x000000C0, leaf<0xC0>);
    bios_row(0x1FC00100, leaf<0x100>);
    bios_row(0x1FC0FF00, leaf<0xFF00>);
    install();
    struct Case {
        u32 target;
        u32 hi, lo;
        u32 dest;
        u32 marker;
    } cases[] = {
        {0xA0, 0xBFC0, 0x0100, 0xBFC00100, 0x100},
        {0xB0, 0xBFC0, 0x0100, 0xBFC00100, 0x100},
        {0xC0, 0xBFC0, 0x0100, 0xBFC00100, 0x100},
        {0x800000B0, 0xBFC0, 0x0100, 0xBFC00100, 0x100},
        {0xA0, 0xBFC1, 0xFF00, 0xBFC0FF00, 0xFF00},  // negative low half
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        put_words(c.target & 0x1FFFFFFF, {0x3C080000 | c.hi, 0x25080000 | c.lo, 0x01000008, 0});
        g_log.clear();
        ctx.gpr[8] = 0;
        u64 before = psx_cycle_count;
        psx_dispatch(&ctx, c.target);
        EXPECT_EQ(g_log, (std::vector<u32>{c.marker}));
        EXPECT_EQ(ctx.gpr[8], c.dest);
        EXPECT_EQ(psx_cycle_count - before, 4u) << "four instruction steps";
    }
    // Other words at the vector: the table decides.
    put_words(0xB0, {0x3C080000 | 0xBFC0, 0x25080100, 0x01000008, 0x24090001});
    g_log.clear();
    psx_dispatch(&ctx, 0xB0);
    EXPECT_EQ(g_log, (std::vector<u32>{0xB0}));
}

TEST_F(DispatchTest, HighLevelBiosHookReturnsToR31) {
    bios_row(0x000000A0, leaf<0xA0>);
    install();
    put_words(0xA0, {0x3C08BFC0, 0x25080100, 0x01000008, 0});
    g_psx_bios_hle_hook = [](CPUState *, u32 phys) {
        g_log.push_back(0xB105 ^ phys);
        return phys == 0xA0 ? 1 : 0;
    };
    ctx.gpr[31] = 0x80012344;
    psx_dispatch_call(&ctx, 0xA0, 0x80012344);
    EXPECT_EQ(g_log, (std::vector<u32>{0xB105 ^ 0xA0}));
    EXPECT_EQ(ctx.gpr[8], 0u) << "the stub was not run";
    EXPECT_EQ(ctx.pc, 0u);
}

// ---- kernel and shell key mapping, kernel bless -------------------------------------------

TEST_F(DispatchTest, KernelRoutineRunsByRomAddressUntilItsRamCopyChanges) {
    bios_row(0x00000500, leaf<0x500>);
    kernel.push_back(PsxKernelBodyRow{0x500, 0x500, 0x540});
    install();  // RAM 0x500-0x53F equals ROM 0x1FC10000-0x1FC1003F (all zero)
    psx_dispatch(&ctx, 0xBFC10000);
    psx_dispatch(&ctx, 0x80000500);
    EXPECT_EQ(g_log, (std::vector<u32>{0x500, 0x500}));
    EXPECT_EQ(g_debug_current_func_addr, 0x500u);

    psx_write_word(0x80000520, 0x24020001);  // the RAM copy no longer matches
    g_log.clear();
    g_interp_script = [](CPUState *c, u32, u32) {
        c->pc = 0;
        return 1;
    };
    psx_dispatch(&ctx, 0x80000500);
    psx_dispatch(&ctx, 0xBFC10000);
    EXPECT_EQ(g_log, (std::vector<u32>{INTERP | 0x000500, INTERP | 0xC10000}))
        << "not run from the table: the interpreter gets it";
}

TEST_F(DispatchTest, ShellCopyRunsTheRomTranslationOrGoesToTheInterpreter) {
    bios_row(0x1FC18000, leaf<0x18000>);  // RAM 0x30000
    bios_row(0x1FC19000, leaf<0x19000>);  // RAM 0x31000
    bios_row(0x1FC28000, leaf<0x28000>);  // RAM 0x40000
    install();
    static std::vector<u8> image(0xA1800 - 0x10000, 0xAA);
    dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());

    // Before game start, a clean page that does not match the image: the ROM translation.
    psx_write_word(0x80030000, 0x11111111);
    psx_dispatch(&ctx, 0x80030000);
    EXPECT_EQ(g_log, (std::vector<u32>{0x18000}));

    // Before game start, a page that matches the image (never stored to) or a
    // dirty page: the interpreter is asked first; here it declines.
    g_log.clear();
    psx_dispatch(&ctx, 0x80031000);
    dirty_ram_mark_executable_range(0x40000, 4);
    psx_dispatch(&ctx, 0x80040000);
    EXPECT_EQ(g_log, (std::vector<u32>{INTERP | 0x031000, 0x19000, INTERP | 0x040000, 0x28000}));

    // After game start: always the interpreter first.
    g_log.clear();
    fntrace_set_game_range(0x80010000);
    fntrace_record(&ctx, 0x80010000);
    ASSERT_TRUE(fntrace_is_game_started());
    psx_dispatch(&ctx, 0x80030000);
    EXPECT_EQ(g_log, (std::vector<u32>{INTERP | 0x030000, 0x18000}));
}

TEST_F(DispatchTest, ChangedGameTextGoesToTheInterpreterBeforeTheTable) {
    bios_row(0x00060000, leaf<0x60000>);  // a row at a game-text key, to tell the roads apart
    install();
    g_interp_script = [](CPUState *c, u32, u32) {
        c->pc = 0;
        return 1;
    };
    psx_dispatch(&ctx, 0x80060000);
    dirty_ram_mark_executable_range(0x60000, 0x1000);
    psx_dispatch(&ctx, 0x80060000);
    EXPECT_EQ(g_log, (std::vector<u32>{0x60000, INTERP | 0x060000}));
}

// ---- the game table --------------------------------------------------------------------------

u32 g_entered_with_pc;
u64 game_80020000(CPUState *ctx) {
    g_entered_with_pc = ctx->pc;
    g_log.push_back(0x20000);
    ctx->pc = 0;
    return 0;
}

TEST_F(DispatchTest, GameTableRowsRunOnlyWhileTheirCodeMatchesTheTextImage) {
    ranges.push_back(PsxGameCodeRange{0x80020000, 0x40});
    game.push_back(PsxGameDispatchRow{0x80020000, 0, 0, 1, game_80020000});
    game.push_back(PsxGameDispatchRow{0x80020010, 0x80020010, 0, 1, game_80020000});
    install();
    static std::vector<u8> image(0xA1800 - 0x10000, 0);  // equal to the (zero) RAM
    dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());

    EXPECT_TRUE(psx_game_is_function_entry(0x80020000));
    EXPECT_TRUE(psx_game_is_function_entry(0x80020010)) << "interior resume labels count";
    EXPECT_FALSE(psx_game_is_function_entry(0x80020004));
    EXPECT_TRUE(psx_game_text_native_ok(0x80020010));
    EXPECT_FALSE(psx_game_text_native_ok(0x00020010)) << "exact 32-bit match";

    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020010), 1);
    EXPECT_EQ(g_entered_with_pc, 0x80020010u) << "entered at its resume label";
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020000), 1);
    EXPECT_EQ(g_entered_with_pc, 0u);

    // The dispatcher reaches game code through the interpreter's road.
    g_log.clear();
    g_interp_script = [](CPUState *c, u32 target, u32) {
        return psx_dispatch_game_compiled(c, (target & 0x1FFFFFFF) | 0x80000000);
    };
    psx_dispatch(&ctx, 0x00020000);
    EXPECT_EQ(g_log, (std::vector<u32>{INTERP | 0x020000, 0x20000}));

    psx_write_word(0x80020030, 0x24020001);  // the function's code changed
    g_log.clear();
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020000), 0);
    EXPECT_FALSE(psx_game_text_native_ok(0x80020000));
    EXPECT_TRUE(g_log.empty());
}

TEST_F(DispatchTest, RowWithoutRangesOrOutsideTheRangeTableNeverRuns) {
    ranges.push_back(PsxGameCodeRange{0x80020000, 0x40});
    game.push_back(PsxGameDispatchRow{0x80020000, 0, 0, 0, game_80020000});
    game.push_back(PsxGameDispatchRow{0x80020010, 0x80020010, 1, 1, game_80020000});
    install();
    static std::vector<u8> image(0xA1800 - 0x10000, 0);
    dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020000), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80020010), 0);
    EXPECT_TRUE(g_log.empty());
}

// ---- system calls through the loop, empty tables ----------------------------------------------

u32 g_handler_depth;
u64 syscall_1FC07000(CPUState *ctx) {  // addiu a0, zero, 8; syscall; (label 0xBFC07008 ...)
    g_log.push_back(0x7000);
    ctx->gpr[4] = 8;
    ctx->pc = 0xBFC07004;
    if (int r = psx_syscall(ctx, ctx->gpr[2])) return (u64)r;
    g_log.push_back(0x7004);  // not reached: the exception is taken
    return 0;
}
u64 handler_00000080(CPUState *ctx) {  // rfe; jr k0 with k0 = EPC + 4
    g_handler_depth = (u32)g_psx_dispatch_depth;
    g_log.push_back(0x80);
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0x0F);
    ctx->pc = ctx->cop0[PSX_COP0_EPC] + 4;
    return 0;
}

TEST_F(DispatchTest, SystemCallExceptionContinuesInTheSameLoop) {
    bios_row(0x1FC07000, syscall_1FC07000);
    bios_row(0x1FC07008, leaf<0x7008>);
    bios_row(0x00000080, handler_00000080);
    install();
    psx_write_word(0x80000080, 0x3C1A0000);  // the guest installed a handler
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_dispatch(&ctx, 0xBFC07000);
    EXPECT_EQ(g_log, (std::vector<u32>{0x7000, 0x80, 0x7008}));
    EXPECT_EQ(g_handler_depth, 1u) << "the handler ran in the same dispatch loop";
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0xBFC07004u);
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 8u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "pushed by the entry, popped by the handler's RFE";
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, WithTheLinkedStandInTablesTheInterpreterRunsTheResetVector) {
    ScopedWorkDir work_dir;  // the crash reports land here
    psx_tables_reset();
    psx_dispatch_set_interp_for_tests(nullptr);  // the real interpreter road (interpret-all: no BIOS table)
    EXPECT_EQ(g_psx_tables.bios_count, 0u);
    EXPECT_EQ(psx_game_text_native_ok(0x80010000), 0);
    EXPECT_EQ(psx_game_is_function_entry(0x80010000), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010000), 0);
    try {
        // The all-zero boot ROM is 131,072 no-ops: they run from the reset vector
        // to the end of the image, where nothing can be fetched.
        psx_dispatch(&ctx, 0xBFC00000);
        FAIL() << "the run cannot go past the end of the boot ROM";
    } catch (const Halted &h) {
        EXPECT_EQ(std::string(h.what()).rfind("FAIL-FAST unknown dispatch: addr=0xBFC80000 phys=0x1FC80000", 0), 0u)
            << h.what();
    }
}

}  // namespace
