// The mini-kernel boot ROM (tests/guest/core/irq_kernel.S) on the whole
// machine through the scheduler loop: root counter 2's target interrupt and
// the vblank delivered to its RAM vector's handler, which acknowledges and
// returns with RFE; the interrupted code's registers intact; critical
// sections; one nested delivery and no third level. Run with everything
// interpreted, and with a hand-written translated function that the ROM calls
// and that checks interrupts at its loop's back edge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "exec/guest_tables.h"
#include "gpu/gpu.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/video_frames.h"
#include "support/work_dir.h"

namespace {

constexpr u32 DATA = 0x2000;  // physical
constexpr u32 OFF_TIMER = 0x00, OFF_VBL = 0x04, OFF_NATIVE = 0x3FC;
constexpr u32 NATIVE_FN = 0x80020000;
constexpr u32 LOOP_HEAD = 0x80020010;
constexpr u64 BUDGET = 40'000'000;

std::vector<u64> g_vblank_cycles;
void on_vblank() { g_vblank_cycles.push_back(psx_get_cycle_count()); }

u32 ram_word(u32 phys) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + phys, 4);
    return w;
}

// A translated loop as the translator would emit it: the ROM calls it with a0
// = the vblank count to wait for; it keeps known values in registers, charges
// its cycles and calls the check point at its back edge; v0 = register errors
// seen, v1 = iterations.
u64 native_busy_loop(CPUState *ctx) {
    u32 *r = ctx->gpr;
    r[16] = 0;
    r[25] = 0;
    const u32 pattern[5] = {0x13579BDF, 0x2468ACE0, 0x0F0F0F0F, 0xF0F0F0F0, 0x600DCAFE};
    for (int i = 0; i < 5; ++i) r[11 + i] = pattern[i];
    ctx->hi = 0x0BADBEEF;
    ctx->lo = 0x0FEEDFACE;
    u32 errors = 0;
    for (;;) {
        psx_advance_cycles(9);
        for (int i = 0; i < 5; ++i) errors += r[11 + i] != pattern[i];
        errors += r[25] != 3 * r[16];
        errors += ctx->hi != 0x0BADBEEF || ctx->lo != 0x0FEEDFACE;
        r[16]++;
        r[25] = 3 * r[16];
        if (ctx->read_word(0x80000000u + DATA + OFF_VBL) >= r[4]) break;
        psx_check_interrupts_at(ctx, LOOP_HEAD);
    }
    r[2] = errors;
    r[3] = r[16];
    psx_check_interrupts_at(ctx, r[31]);
    ctx->pc = 0;
    return 0;
}

struct Expect {
    u32 index;
    u32 value;
    const char *what;
};

const Expect k_expected[] = {
    {2, 0, "register errors in the interrupted code"},
    {4, 1, "EnterCriticalSection with interrupts on returns 1"},
    {5, 0, "EnterCriticalSection again returns 0"},
    {6, 0, "ExitCriticalSection returns 0"},
    {7, 0x400, "SR & 0x401 inside the critical section"},
    {8, 0x401, "SR & 0x401 after ExitCriticalSection"},
    {9, 0, "timer interrupts taken inside the critical section"},
    {10, 1, "the pending line taken right after ExitCriticalSection"},
    {11, 2, "deepest nesting"},
    {12, 1, "nested entries"},
};

class IrqKernelTest : public ::testing::Test {
protected:
    ScopedWorkDir work;
    CPUState ctx{};
    std::vector<PsxGameDispatchRow> game;
    std::vector<PsxGameCodeRange> ranges;
    std::vector<u8> text_image;

    void SetUp() override {
        const std::vector<u8> rom = read_binary_file(guest_program_path("irq_kernel", "rom"));
        test_machine_reset(&rom);
        psx_cpu_state_init(&ctx);
        g_vblank_cycles.clear();
        gpu_set_vblank_callback(on_vblank);
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        psx_tables_reset();
    }

    // The translated function at NATIVE_FN (the BIOS table stays empty, so
    // everything else is interpreted).
    void install_native() {
        ranges = {PsxGameCodeRange{NATIVE_FN, 0x40}};
        game = {PsxGameDispatchRow{NATIVE_FN, 0, 0, 1, native_busy_loop}};
        text_image.assign(0xA1800 - 0x10000, 0);  // RAM there is all zero: the text matches
        dirty_ram_register_text_image(0x10000, text_image.data(), (u32)text_image.size());
        psx_tables_install(PsxGuestTables{nullptr, 0, game.data(), 1, ranges.data(), 1, nullptr, 0});
        u32 one = 1;
        std::memcpy(memory_get_ram_ptr() + DATA + OFF_NATIVE, &one, 4);
    }

    void run_and_check() {
        GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
        ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
        const GuestMailbox *mb = guest_mailbox();
        EXPECT_EQ(mb->status, 0u);
        for (const Expect &e : k_expected) EXPECT_EQ(mb->values[e.index], e.value) << e.what;
        EXPECT_GT(mb->values[3], 1000u) << "loop iterations";
        EXPECT_GE(g_nestgate_depth, 1u) << "a third level was asked for and refused";

        // Every timer interrupt and every vblank reached the handler (the last
        // one may still be pending where the run stopped).
        const u32 timers = ram_word(DATA + OFF_TIMER);
        const u64 fired = g_timer_irq_fired[2];
        EXPECT_TRUE(timers == fired || timers + 1 == fired) << timers << " handled, " << fired << " raised";
        EXPECT_GE(fired, psx_cycle_count / 30000 - 1);
        const u32 vblanks = ram_word(DATA + OFF_VBL);
        const u64 now = psx_cycle_count;
        size_t due = 0;
        while (ntsc_vblank_cycle(due + 1) <= now) due++;
        ASSERT_EQ(g_vblank_cycles.size(), due) << "one vblank per NTSC field";
        EXPECT_TRUE(vblanks == g_vblank_cycles.size() || vblanks + 1 == g_vblank_cycles.size()) << vblanks;
        int exact = 0;
        for (size_t k = 1; k <= g_vblank_cycles.size(); ++k) {
            const u64 c = g_vblank_cycles[k - 1];
            EXPECT_GE(c, ntsc_vblank_cycle(k)) << "vblank " << k;
            EXPECT_LT(c, ntsc_vblank_cycle(k) + 100000) << "vblank " << k << " held back by a handler at most";
            exact += c == ntsc_vblank_cycle(k);
        }
        EXPECT_GE(exact * 2, (int)g_vblank_cycles.size()) << "most fire on their cycle";
        EXPECT_EQ(interrupts_nest_depth(), 0);
        EXPECT_EQ(psx_get_in_exception(), 0);
    }
};

TEST_F(IrqKernelTest, InterpretedKernelTakesTimerAndVblankInterrupts) {
    run_and_check();
    // Handlers returned with RFE to resume addresses in ROM, which the
    // interpreter runs: those are the EPCs, and the registers were put back.
    int rom_resumes = 0;
    for (u64 s = 0; s < g_irqctx_seq && s < PSX_IRQCTX_RING_SIZE; ++s) {
        const IrqCtxRecord &rec = g_irqctx_ring[s];
        if ((rec.take_pc & 0x1FFFFFFF) < 0x1FC00000u) continue;
        rom_resumes++;
        EXPECT_EQ(rec.real_epc, rec.take_pc);
        EXPECT_EQ(rec.exit_reason, PSX_EXC_ESCAPE_RFE);
        EXPECT_EQ(rec.restored, 1u);
    }
    EXPECT_GT(rom_resumes, 10);
    EXPECT_EQ(ram_word(PSX_EXCEPTION_SENTINEL & 0x1FFFFFFF), 0u);
}

TEST_F(IrqKernelTest, TranslatedFunctionTakesInterruptsAtItsBackEdge) {
    install_native();
    run_and_check();
    const GuestMailbox *mb = guest_mailbox();
    EXPECT_EQ(mb->values[13], 0u) << "register errors inside the translated function";
    EXPECT_GT(mb->values[14], 10000u) << "its iterations";
    int at_back_edge = 0;
    for (u64 s = 0; s < g_irqctx_seq && s < PSX_IRQCTX_RING_SIZE; ++s) {
        const IrqCtxRecord &rec = g_irqctx_ring[s];
        if (rec.take_pc != LOOP_HEAD) continue;
        at_back_edge++;
        EXPECT_EQ(rec.real_epc, LOOP_HEAD);
        EXPECT_EQ(rec.exit_pc, LOOP_HEAD) << "the handler returned to the loop";
        EXPECT_EQ(rec.restored, 1u);
    }
    EXPECT_GT(at_back_edge, 10);
}

}  // namespace
