// The interrupt controller's rules, with scripted guest handlers: the
// dispatcher's road to the interpreter is replaced by a function that plays
// the handler (acknowledges, enables interrupts, checks again, returns with
// RFE) so that each rule is seen on its own. Covered: the gate and the
// cooldowns, nesting (one level inside a handler, never a third), the vblank
// catch-up and the memory-card hold-back, the handler address from the vector
// words, the resume address rules (sentinel, BIOS ROM, interpret-all), the
// dispatch-entry check, the register restore decision table, and what a loaded
// save state puts back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"
#include "core/traps.h"
#include "core/video_timing.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/guest_tables.h"
#include "frontend/machine.h"
#include "gpu/gpu.h"
#include "support/guest_fixture.h"
#include "support/video_frames.h"
#include "support/work_dir.h"

namespace {

constexpr u32 HANDLER = 0x80001000;
constexpr u32 RESUME = 0x80010040;  // where the interrupted code continues
constexpr u32 LINE_TIMER2 = 1u << 6;
constexpr u32 LINE_SIO = 1u << 7;

// The scripted handler: what it does, and what it saw.
struct Script {
    void (*body)(CPUState *ctx) = nullptr;
    int runs = 0;
    int max_depth = 0;
    u32 epc_seen = 0;
    u32 reason_seen = 0;
    u32 r26_seen = 0;
    u32 cause_seen = 0;
};
Script g_script;

void put_ram_word(u32 phys, u32 w) { std::memcpy(memory_get_ram_ptr() + phys, &w, 4); }
u32 ram_word(u32 phys) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + phys, 4);
    return w;
}

int fake_interp(CPUState *ctx, u32 target, u32 ret) {
    if (target != HANDLER) return dirty_ram_dispatch(ctx, target, ret);
    g_script.runs++;
    if (interrupts_nest_depth() > g_script.max_depth) g_script.max_depth = interrupts_nest_depth();
    g_script.epc_seen = ctx->cop0[PSX_COP0_EPC];
    g_script.reason_seen = g_exc_escape_reason;
    g_script.r26_seen = ctx->gpr[26];
    g_script.cause_seen = ctx->cop0[PSX_COP0_CAUSE];
    ctx->pc = 0;
    if (g_script.body) g_script.body(ctx);
    return 1;
}

void ack(CPUState *ctx, u32 lines) { ctx->write_word(0x1F801070, ~lines); }

// RFE and the jump to EPC: the dispatcher then unwinds to the delivery.
void rfe_return(CPUState *ctx) {
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
}

void ack_all_and_return(CPUState *ctx) {
    ack(ctx, i_stat & i_mask);
    ctx->gpr[8] = 0xDEAD;  // a clobbered register
    rfe_return(ctx);
}

void ack_nothing_and_return(CPUState *ctx) { rfe_return(ctx); }

class InterruptsTest : public ::testing::Test {
protected:
    ScopedWorkDir work;
    CPUState ctx{};
    std::vector<PsxBiosDispatchRow> bios;

    void SetUp() override {
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        psx_dispatch_set_interp_for_tests(fake_interp);
        g_script = Script{};
        // lui k0, 0x8000; addiu k0, k0, 0x1000: the handler at 0x80001000
        put_ram_word(0x80, 0x3C1A8000);
        put_ram_word(0x84, 0x275A1000);
        ctx.cop0[PSX_COP0_SR] = 0x401;
        i_mask = LINE_TIMER2 | LINE_SIO | 1;
        psx_cycle_count = 1000000;
        psx_cycles_resync_after_restore();
    }
    void TearDown() override {
        psx_dispatch_set_interp_for_tests(nullptr);
        psx_tables_reset();
        gpu_set_vblank_callback(nullptr);
        machine_assemble();  // a test may have taken devices away
    }
    // A BIOS table with one harmless row: interpret-all is off.
    void install_tables() {
        bios = {PsxBiosDispatchRow{0x1FC7FFF0, 0, nullptr}};
        psx_tables_install(PsxGuestTables{bios.data(), 1, nullptr, 0, nullptr, 0, nullptr, 0});
        ASSERT_EQ(psx_interpret_all_active(), 0);
    }
    void check_at(u32 resume = RESUME) { psx_check_interrupts_at(&ctx, resume); }
};

// ---- gate and cooldowns ------------------------------------------------------------------

TEST_F(InterruptsTest, GateRefusesUntilInterruptsAndTheLineMaskAreOn) {
    struct Case {
        u32 sr;
        u32 outcome;
        int runs;
    } cases[] = {
        {0x400, 0x203, 0},  // IEc clear
        {0x001, 0x204, 0},  // IM2 clear
        {0x401, 0x100, 1},  // both set: delivered
    };
    g_script.body = ack_all_and_return;
    ctx.cop0[PSX_COP0_CAUSE] = 0xF000037Cu;  // BD, BT, CE, software bits and an old code
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sr);
        ctx.cop0[PSX_COP0_SR] = c.sr;
        psx_irq_raise(PSX_IRQ_TIMER2, 2);
        check_at();
        check_at();  // refused again: nothing changes
        EXPECT_EQ(interrupts_last_gate_outcome(), c.outcome);
        EXPECT_EQ(g_script.runs, c.runs);
    }
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(i_stat & LINE_TIMER2, 0u) << "acknowledged by the handler";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "the mode stack popped by RFE";
    EXPECT_EQ(ctx.gpr[8], 0u) << "the interrupted code's registers put back";
    EXPECT_EQ(g_script.cause_seen, 0x00000700u) << "interrupt, IP2 set, bits 28-31 cleared, software bits kept";
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000300u) << "IP2 clear at the check after the acknowledgement";
    EXPECT_EQ(g_script.epc_seen, RESUME);
    EXPECT_EQ(g_script.r26_seen, HANDLER) << "k0 set as the vector's pair sets it";
}

TEST_F(InterruptsTest, CooldownAfterAHandlerDependsOnWhatItAcknowledged) {
    struct Case {
        const char *what;
        u32 raise;
        void (*body)(CPUState *);
        u64 cooldown;
    } cases[] = {
        {"acknowledged nothing, line still pending", LINE_TIMER2, ack_nothing_and_return, 8192},
        {"acknowledged the timer", LINE_TIMER2, ack_all_and_return, 128},
        {"acknowledged the serial port", LINE_SIO, ack_all_and_return, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_machine_reset();
        SetUp();
        g_script.body = c.body;
        i_stat |= c.raise;
        check_at();
        ASSERT_EQ(g_script.runs, 1);
        const u64 until = interrupts_cooldown_until();
        EXPECT_EQ(until ? until - psx_cycle_count : 0, c.cooldown);
        if (!c.cooldown) continue;
        // A line pending during the cooldown waits for it.
        i_stat |= LINE_TIMER2;
        g_script.body = ack_all_and_return;
        psx_cycle_count += c.cooldown - 1;
        check_at();
        EXPECT_EQ(g_script.runs, 1);
        EXPECT_EQ(interrupts_last_gate_outcome(), 0x202u);
        psx_cycle_count += 1;
        check_at();
        EXPECT_EQ(g_script.runs, 2) << "delivered once the cooldown is reached";
    }
}

// ---- nesting -----------------------------------------------------------------------------

// The nested handler: enables interrupts, raises another line and checks: a
// third level is refused. Then acknowledges and returns.
void nested_level(CPUState *ctx) {
    ack(ctx, i_stat & i_mask);
    ctx->cop0[PSX_COP0_SR] |= 1;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_check_interrupts_at(ctx, HANDLER + 0x40);
    ctx->cop0[PSX_COP0_SR] &= ~1u;
    ack(ctx, i_stat & i_mask);
    rfe_return(ctx);
}

// The first handler: acknowledges, enables interrupts, a line comes and nests.
void first_level(CPUState *ctx) {
    ack(ctx, i_stat & i_mask);
    g_script.body = nested_level;
    ctx->cop0[PSX_COP0_SR] |= 1;
    ctx->gpr[9] = 0x1111;  // the first handler's own register
    psx_cycle_count += 200;  // past the cooldown
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_check_interrupts_at(ctx, HANDLER + 0x20);
    EXPECT_EQ(ctx->gpr[9], 0x1111u) << "put back after the nested handler";
    EXPECT_EQ(ctx->cop0[PSX_COP0_SR] & 1, 1u);
    ctx->cop0[PSX_COP0_SR] &= ~1u;
    ctx->cop0[PSX_COP0_EPC] = RESUME;  // as a nesting handler restores its own EPC
    rfe_return(ctx);
}

TEST_F(InterruptsTest, OneNestedDeliveryWhileAHandlerRunsWithInterruptsOnNeverAThird) {
    g_script.body = first_level;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    check_at();
    EXPECT_EQ(g_script.runs, 2);
    EXPECT_EQ(g_script.max_depth, 2);
    EXPECT_EQ(g_nestgate_depth, 1u) << "the third level was refused";
    EXPECT_EQ(g_irq_deliver_count, 2u);
    EXPECT_EQ(interrupts_nest_depth(), 0);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_irqctx_seq, 2u);
    EXPECT_EQ(g_irqctx_ring[1].take_pc, HANDLER + 0x20) << "the nested one interrupted the handler";
    EXPECT_EQ(g_irqctx_ring[0].exit_pc, RESUME);
}

void rfe_then_check(CPUState *ctx) {
    ack(ctx, i_stat & i_mask);
    rfe_return(ctx);  // RFE executed, escape pending; interrupts on again
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_check_interrupts_at(ctx, HANDLER + 0x20);
}

TEST_F(InterruptsTest, NoNestedDeliveryOnceTheHandlerExecutedRfe) {
    g_script.body = rfe_then_check;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    check_at();
    EXPECT_EQ(g_script.runs, 1);
    EXPECT_EQ(g_nestgate_rfepend, 1u);
}

TEST_F(InterruptsTest, HandlerThatKeepsInterruptsOffIsNeverInterrupted) {
    g_script.body = [](CPUState *c) {
        ack(c, i_stat & i_mask);
        psx_irq_raise(PSX_IRQ_TIMER2, 2);
        psx_check_interrupts_at(c, HANDLER + 0x20);  // IEc is 0 inside: returns at once
        ack(c, i_stat & i_mask);
        c->pc = 0;  // left without RFE
    };
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    check_at();
    EXPECT_EQ(g_script.runs, 1);
    EXPECT_EQ(g_nestgate_iec + g_nestgate_depth, 0u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "the mode stack popped for a handler left without RFE";
}

void change_thread_inside(CPUState *ctx) {
    ack(ctx, i_stat & i_mask);
    ctx->gpr[4] = 3;  // ChangeThread
    ctx->gpr[5] = 0x800031C0;
    psx_syscall(ctx, 0);
    ADD_FAILURE() << "the system call left the handler";
}

TEST_F(InterruptsTest, ChangeThreadInsideAHandlerLeavesItWithTheCurrentThreadsRegisters) {
    constexpr u32 PCB = 0x3000, TCB0 = 0x80003100;
    put_ram_word(0x108, 0x80000000 | PCB);
    put_ram_word(PCB, TCB0);
    put_ram_word(0x110, TCB0);
    put_ram_word(0x114, 0x180);
    put_ram_word(0x3100, 0x4000);
    put_ram_word(0x31C0, 0x4000);
    for (u32 r = 1; r < 32; ++r) put_ram_word(0x3108 + 4 * r, 0x100 + r);
    put_ram_word(0x3100 + 0x88, 0x80012000);
    put_ram_word(0x3100 + 0x94, 0x404);
    g_script.body = change_thread_inside;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    check_at();
    ASSERT_EQ(g_script.runs, 1);
    EXPECT_EQ(ctx.pc, 0x80012000u) << "the thread's resume pc";
    EXPECT_EQ(ctx.gpr[5], 0x105u) << "the thread's registers, not the interrupted ones";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(g_irqctx_ring[0].exit_reason, PSX_EXC_ESCAPE_THREAD);
    EXPECT_EQ(g_irqctx_ring[0].restored, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_exc_escape_reason, PSX_EXC_ESCAPE_NONE);
}

// ---- resume addresses --------------------------------------------------------------------

TEST_F(InterruptsTest, ResumeAddressesAndTheSentinel) {
    struct Case {
        bool tables;  // false: interpret-all
        u32 resume;
        u32 epc;
        u32 reason;
        bool sentinel_word_written;
    } cases[] = {
        {true, RESUME, RESUME, PSX_EXC_ESCAPE_NONE, false},
        {true, 0, PSX_EXCEPTION_SENTINEL, PSX_EXC_ESCAPE_SENTINEL, true},
        {true, 0xBFC00100, PSX_EXCEPTION_SENTINEL, PSX_EXC_ESCAPE_SENTINEL, true},
        {true, 0x80010042, PSX_EXCEPTION_SENTINEL, PSX_EXC_ESCAPE_SENTINEL, true},
        {false, 0xBFC00100, 0xBFC00100, PSX_EXC_ESCAPE_NONE, false},
        {false, 0xA0610000, 0xA0610000, PSX_EXC_ESCAPE_NONE, false},  // a RAM mirror
        {false, 0, PSX_EXCEPTION_SENTINEL, PSX_EXC_ESCAPE_SENTINEL, false},
        {false, 0xBFC00102, PSX_EXCEPTION_SENTINEL, PSX_EXC_ESCAPE_SENTINEL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tables) + " " + std::to_string(c.resume));
        test_machine_reset();
        SetUp();
        if (c.tables) install_tables();
        put_ram_word(PSX_EXCEPTION_SENTINEL & 0x1FFFFFFF, 0xDEADBEEF);
        g_script.body = ack_all_and_return;
        ctx.gpr[8] = 0x1234;
        psx_irq_raise(PSX_IRQ_TIMER2, 2);
        check_at(c.resume);
        ASSERT_EQ(g_script.runs, 1);
        EXPECT_EQ(g_script.epc_seen, c.epc);
        EXPECT_EQ(g_script.reason_seen, c.reason);
        EXPECT_EQ(ram_word(PSX_EXCEPTION_SENTINEL & 0x1FFFFFFF), c.sentinel_word_written ? 0u : 0xDEADBEEF);
        EXPECT_EQ(ctx.gpr[8], 0x1234u) << "registers put back";
        // Returning to the sentinel ends the delivery with pc 0; otherwise pc is the EPC.
        EXPECT_EQ(ctx.pc, c.epc == PSX_EXCEPTION_SENTINEL ? 0u : c.epc);
        EXPECT_EQ(interrupts_nest_depth(), 0);
    }
}

TEST_F(InterruptsTest, DispatchEntryChecksOnceAtTheSameCycleAndAddress) {
    g_script.body = ack_all_and_return;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_check_interrupts_dispatch_entry(&ctx, RESUME);
    ASSERT_EQ(g_script.runs, 1);
    psx_cycle_count += 200;  // past the cooldown
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_check_interrupts(&ctx);  // no resume address: a full check at this cycle
    ASSERT_EQ(g_script.runs, 2);
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_cycle_count += 200;
    psx_check_interrupts_at(&ctx, RESUME);
    ASSERT_EQ(g_script.runs, 3);
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    psx_check_interrupts_dispatch_entry(&ctx, RESUME | 0xA0000000u);  // same cycle, same physical address
    EXPECT_EQ(g_script.runs, 3);
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(RESUME), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(RESUME), 0);
}

// The interpreter's quick check settles only checks that would count a quiet
// call; everything else (a pending line, an undecided idle switch, a handler
// running, the periodic poll) is left to the full check.
TEST_F(InterruptsTest, QuickCheckLeavesEveryCheckWithWorkToTheFullOne) {
    g_script.body = ack_all_and_return;
    const int idle = g_idle_skip_enabled;
    g_idle_skip_enabled = -1;
    EXPECT_EQ(psx_interrupts_quick_check(RESUME), 0);
    g_idle_skip_enabled = 0;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    EXPECT_EQ(psx_interrupts_quick_check(RESUME), 0);
    EXPECT_EQ(g_script.runs, 0);
    check_at();  // the full check delivers
    EXPECT_EQ(g_script.runs, 1);
    EXPECT_EQ(psx_interrupts_quick_check(RESUME), 1);  // checked at this cycle and address
    psx_cycle_count += 200;
    // Quiet: settled here, except once in every 16,384 calls (the poll).
    int left = 0;
    for (u32 i = 0; i <= PSX_IRQ_POLL_MASK; ++i)
        if (!psx_interrupts_quick_check(RESUME)) {
            ++left;
            psx_check_interrupts(&ctx);
        }
    EXPECT_EQ(left, 1);
    EXPECT_EQ(g_script.runs, 1);
    g_idle_skip_enabled = idle;
}

// ---- handler address ---------------------------------------------------------------------

TEST_F(InterruptsTest, HandlerAddressFromTheVectorWords) {
    struct Case {
        u32 sr;
        u32 w0, w1;
        u32 handler;
        int reg;  // register set to it, -1 none
    } cases[] = {
        {0x401, 0x3C1A8001, 0x275AC000, 0x8000C000, 26},
        {0x401, 0x3C1A8001, 0x275A8000, 0x80008000, 26},  // the low half is sign-extended
        {0x401, 0x3C088001, 0x25080010, 0x80010010, 8},
        {0x401, 0x3C008001, 0x24000010, 0x80010010, -1},  // target register r0
        {0x00400401, 0x3C1A8001, 0x275AC000, 0xBFC00180, -1},
        // Any other stub runs from the vector itself.
        {0x401, 0x08000400, 0x00000000, 0x80000080, -1},  // j 0x80001000; nop
        {0x401, 0x3C1A8000, 0x375A1000, 0x80000080, -1},  // lui k0 / ori k0 (then jr k0)
        {0x401, 0x3C1A8000, 0x275B1000, 0x80000080, -1},  // addiu into another register
        {0x401, 0x3C1A8000, 0x277A1000, 0x80000080, -1},  // addiu from another register
        {0x401, 0x3C3A8000, 0x275A1000, 0x80000080, -1},  // not a lui (rs field set)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w1);
        put_ram_word(0x80, c.w0);
        put_ram_word(0x84, c.w1);
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.cop0[PSX_COP0_SR] = c.sr;
        EXPECT_EQ(interrupts_handler_address(&ctx), c.handler);
        for (int r = 0; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], r == c.reg ? c.handler : 0u) << "r" << r;
    }
}

// ---- vblank timebase ---------------------------------------------------------------------

int g_vblank_calls = 0;
void count_vblank() { g_vblank_calls++; }

TEST_F(InterruptsTest, VblankCatchUpFiresEveryDueFrame) {
    // Fields alternate between 566,203 and 566,204 cycles (566,203.8 on
    // average); the distance after the advance is good to a cycle.
    const u32 F = 566203;
    struct Case {
        u32 to_vblank;
        u32 advance;
        int fires;
        double to_next;
    } cases[] = {
        {1, 1, 1, k_ntsc_field_cycles},
        {F, 2 * F + 2, 2, 2 * k_ntsc_field_cycles - F - 2},
        {F, F - 1, 0, 1},
        {F - 100, 3 * F, 3, 3 * k_ntsc_field_cycles - 2 * F - 100},
    };
    gpu_set_vblank_callback(count_vblank);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.advance);
        g_vblank_calls = 0;
        i_stat = 0;
        interrupts_set_vblank_for_tests(0, c.to_vblank);
        interrupts_advance_cycles(c.advance);
        EXPECT_EQ(g_vblank_calls, c.fires);
        EXPECT_EQ(i_stat & 1, c.fires ? 1u : 0u);
        EXPECT_NEAR(interrupts_cycles_to_vblank(), c.to_next, 1.0);
    }
}

void advance_a_frame_inside(CPUState *ctx) {
    interrupts_advance_cycles(566204);
    EXPECT_EQ(g_vblank_calls, 0) << "no vblank while a handler runs";
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u) << "due";
    ack_all_and_return(ctx);
}

TEST_F(InterruptsTest, VblankDueInsideAHandlerFiresAfterIt) {
    gpu_set_vblank_callback(count_vblank);
    g_vblank_calls = 0;
    g_script.body = advance_a_frame_inside;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    check_at();
    ASSERT_EQ(g_script.runs, 1);
    EXPECT_EQ(g_vblank_calls, 0);
    interrupts_advance_cycles(0);
    EXPECT_EQ(g_vblank_calls, 1);
}

TEST_F(InterruptsTest, MemoryCardTransferHoldsVblanksBackForTenFrames) {
    MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(".", slots);
    sio_init();
    gpu_set_vblank_callback(count_vblank);
    // A card read begun: select port 1, the card address, the read command.
    sio_write(0x1F80104A, 0x1003);
    for (u8 b : {0x81, 0x52}) {
        sio_write(0x1F801040, b);
        sio_advance(2000);
        (void)sio_read(0x1F801040);
        sio_write(0x1F80104A, 0x1013);
    }
    ASSERT_NE(sio_card_protocol_active(), 0);
    struct Case {
        u64 since_progress;
        int fires;
    } cases[] = {{5644799, 0}, {5644800, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.since_progress);
        g_vblank_calls = 0;
        const u64 progress_at = psx_cycle_count;
        sio_write(0x1F801040, 0x00);  // another byte: progress
        interrupts_service_scheduled_events();
        if (!c.fires) {  // early in the window the distance is the whole rest of it
            psx_cycle_count = progress_at + 1000;
            interrupts_set_vblank_for_tests(1, 566203);
            interrupts_service_scheduled_events();
            EXPECT_EQ(interrupts_cycles_to_vblank(), 5644800u - 1000u);
        }
        psx_cycle_count = progress_at + c.since_progress;
        interrupts_set_vblank_for_tests(2, 566203);
        interrupts_service_scheduled_events();
        EXPECT_EQ(g_vblank_calls, c.fires ? 2 : 0) << "held vblanks fire back to back";
        EXPECT_EQ(interrupts_cycles_to_vblank(), c.fires ? 566203u : 5644800u - c.since_progress)
            << "a held vblank is next due when the hold-back window ends, not every cycle";
    }
}

// A machine without a GPU or serial port: the vblank still raises its line on
// time, and nothing holds it back.
TEST_F(InterruptsTest, VblankWithoutADisplayOrCardStillRaisesItsLine) {
    gpu_set_vblank_callback(count_vblank);
    interrupts_register_vblank_tick(nullptr);
    interrupts_register_card_holdback(nullptr, nullptr);
    g_vblank_calls = 0;
    i_stat = 0;
    const u64 raised = g_vblank_raise_count;
    interrupts_set_vblank_for_tests(1, 10);
    interrupts_advance_cycles(10);
    EXPECT_EQ(i_stat & 1, 1u);
    EXPECT_EQ(g_vblank_raise_count - raised, 2u) << "held vblanks fire back to back";
    EXPECT_EQ(g_vblank_calls, 0) << "no display to tick";
}

// A save state loaded from an earlier point: the cycle counter goes back, and
// what the interrupt controller stamped with cycles of the abandoned timeline
// must not hold the guest back or shift its frames.
TEST_F(InterruptsTest, RestoreTakesTheLoadedCyclesVblankPhaseAndDropsTheCooldown) {
    g_script.body = ack_nothing_and_return;
    i_stat |= LINE_TIMER2;
    check_at();
    ASSERT_EQ(g_script.runs, 1);
    ASSERT_EQ(interrupts_cooldown_until(), psx_cycle_count + 8192);

    psx_cycle_count = ntsc_vblank_cycle(1) + 1234;  // the loaded counter, far below the cooldown
    interrupts_set_vblank_for_tests(0, 77);
    psx_cycles_resync_after_restore();
    video_resync_after_restore();
    interrupts_resync_after_restore();
    EXPECT_EQ(interrupts_cycles_to_vblank(), ntsc_vblank_cycle(2) - psx_cycle_count)
        << "vblanks at the field starts counted from cycle 0";
    EXPECT_EQ(interrupts_cooldown_until(), 0u);
    g_script.body = ack_all_and_return;
    check_at();
    EXPECT_EQ(g_script.runs, 2) << "the pending line is delivered at once";
}

// The interpreter's checks name their resume address in g_dirty_safe_resume_pc;
// the polling of the quiet path (nothing pending) serves a save there too.
TEST_F(InterruptsTest, QuietCheckOfTheInterpreterSavesAtItsResumeAddress) {
    savestate_reset_for_tests();
    savestate_configure("", memory_get_bios_checksum(), 0x80010000u);
    ASSERT_EQ(savestate_request_save(2), 1);
    i_stat = 0;
    testing::internal::CaptureStderr();
    g_dirty_safe_resume_pc = RESUME;
    for (u32 i = 0; i <= PSX_IRQ_POLL_MASK; i++) psx_check_interrupts(&ctx);
    g_dirty_safe_resume_pc = 0;
    savestate_wait_writes();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("savestate: SAVED slot 2 @ pc=0x80010040"), std::string::npos) << log;
    savestate_reset_for_tests();
}

// ---- predicate ---------------------------------------------------------------------------

TEST_F(InterruptsTest, DeliveryNeededPredicate) {
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "nothing pending";
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
    ctx.cop0[PSX_COP0_SR] = 0x400;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "IEc clear";
    u64 need_defer, need_irq, none, sr, cooldown, nested;
    psx_interrupt_delivery_diag(&need_defer, &need_irq, &none, &sr, &cooldown, &nested);
    EXPECT_EQ(need_irq, 1u);
    EXPECT_EQ(none, 1u);
    EXPECT_EQ(sr, 1u);
}

}  // namespace
