/*
 * Checks a freshly initialised CPUState: its register values, memory callbacks, saved layout, and
 * how its status register makes stores vanish. Initialising a context also ties the memory module
 * to that context's SR, so the module sees later changes to the register. The contexts here are
 * locals, so each test that initialises one detaches the SR pointer again before it returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

// The hook lambda captures nothing, so it hands the announced pointer to the test through this
// global.
CPUState *g_announced;

}  // namespace

TEST(CpuState, CreationStateMatchesReset) {
    core_alone_reset();
    g_announced = nullptr;
    g_core_hooks.cpu_created = [](CPUState *ctx) { g_announced = ctx; };
    CPUState ctx;
    // Fills every byte with a nonzero pattern, so a field the initialiser skips cannot pass as
    // zero by luck.
    std::memset(&ctx, 0xA5, sizeof ctx);
    psx_cpu_state_init(&ctx);

    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400000u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(ctx.gpr[i], 0u) << "r" << i;
        if (i != PSX_COP0_SR) {
            EXPECT_EQ(ctx.cop0[i], 0u) << "cop0 " << i;
        }
        EXPECT_EQ(ctx.cop2_data[i], 0u);
        EXPECT_EQ(ctx.cop2_ctrl[i], 0u);
    }
    EXPECT_EQ(ctx.hi, 0u);
    EXPECT_EQ(ctx.lo, 0u);
    // 32 is one past r31, so no real register has a load pending; load_delay is checked over 33
    // entries to cover that index too.
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(ctx.pending_load_latency, 0);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(ctx.load_delay[i], 0) << i;
    EXPECT_EQ(ctx.muldiv_ready_cycle, 0u);
    EXPECT_EQ(ctx.gte_ready_cycle, 0u);

    EXPECT_EQ(ctx.read_word, &psx_read_word);
    EXPECT_EQ(ctx.write_word, &psx_write_word);
    EXPECT_EQ(ctx.read_half, &psx_read_half);
    EXPECT_EQ(ctx.write_half, &psx_write_half);
    EXPECT_EQ(ctx.read_byte, &psx_read_byte);
    EXPECT_EQ(ctx.write_byte, &psx_write_byte);

    EXPECT_EQ(g_announced, &ctx) << "the layers above hear of the new CPU";
    EXPECT_EQ(memory_get_sr(), 0x00400000u);
    memory_set_sr_ptr(nullptr);
    g_core_hooks.cpu_created = nullptr;
}

// Ends at 32 + 3 + 3 * 32 = 131 words, or 524 bytes; padding or a new field ahead of cop2_ctrl's
// end would shift it.
TEST(CpuState, SaveSectionIsTheLeading131Words) {
    // gpr(32) pc hi lo cop0(32) cop2_data(32) cop2_ctrl(32) = 131 words, in order.
    EXPECT_EQ(offsetof(CPUState, cop2_ctrl) + sizeof(CPUState::cop2_ctrl), 131u * 4);
}

TEST(CpuState, StoresWhileCacheIsolatedChangeNothing) {
    core_alone_reset();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    ctx.write_word(0x80001000, 0x11111111);
    // Set directly in the context, yet the next store already obeys it. The read below happens
    // with the bit still set and returns the old word, so only the store was dropped.
    ctx.cop0[PSX_COP0_SR] |= 1u << 16;
    ctx.write_word(0x80001000, 0x22222222);
    EXPECT_EQ(ctx.read_word(0x80001000), 0x11111111u);
    ctx.cop0[PSX_COP0_SR] &= ~(1u << 16);
    ctx.write_word(0x80001000, 0x33333333);
    EXPECT_EQ(ctx.read_word(0x80001000), 0x33333333u);
    memory_set_sr_ptr(nullptr);
}
