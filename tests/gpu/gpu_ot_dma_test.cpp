// The ordering-table guest (tests/guest/gpu/gpu_ot_dma.c) on the whole machine:
// DMA channel 6 clears the table, channel 2 walks it as a linked list into
// GP0, and the channel's completion reaches the guest's handler through DICR
// and interrupt line 3. Checked: the cleared table, the interrupt as the
// handler saw it and its acknowledgement, the channel's registers afterwards,
// and the VRAM the list drew, in the table's order.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_state.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/vram_scene.h"

namespace {

constexpr u64 BUDGET = 20'000'000;

// 0xBBGGRR as the guest sends it, as a VRAM pixel.
constexpr u16 px(u32 bgr) {
    return (u16)(((bgr >> 3) & 0x1F) | ((bgr >> 11) & 0x1F) << 5 | ((bgr >> 19) & 0x1F) << 10);
}
constexpr u16 BG = px(0x402010), GREEN = px(0x00F800), RED = px(0x0000F8), YELLOW = px(0x00F8F8),
              WHITE = px(0xF8F8F8);

struct Rect {
    int x, y, w, h;
    u16 colour;
};

TEST(GpuOtDma, OrderingTableSentByLinkedListDmaDrawsInSlotOrder) {
    CPUState ctx;
    const GuestRunResult r = guest_run_rom_named(&ctx, "gpu_ot_dma", BUDGET);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u) << "no DMA interrupt reached the handler";

    // The clear: slot 0 ends the list, each other slot points at the one below.
    const u32 ot = mb->values[2];
    EXPECT_EQ(mb->values[0], 0x00FFFFFFu);
    EXPECT_EQ(mb->values[1], ot + 6 * 4);

    // One interrupt, taken after the transfer's modelled time had passed: the
    // handler saw channel 2's flag with the master flag (bit 31) and line 3.
    EXPECT_EQ(mb->values[3], 1u);
    EXPECT_EQ(mb->values[4], 0x84840000u);
    EXPECT_EQ(mb->values[5], 0x08u);
    EXPECT_EQ(mb->values[6], 0x00840000u) << "writing the flag back acknowledged it";
    EXPECT_EQ(mb->values[7], 0x00000401u) << "channel 2 no longer busy";
    EXPECT_EQ(mb->values[8], 0x00FFFFFFu) << "MADR at the end marker";
    EXPECT_GT(mb->values[9], 0u) << "the completion came after the CHCR store";
    EXPECT_EQ(mb->values[10], 1u) << "no second interrupt";

    // The rectangles in drawing order: slot 7 first, within slot 5 the
    // primitive added last first, slot 2 last.
    const Rect drawn[] = {
        {0, 0, 64, 32, BG}, {20, 8, 16, 16, GREEN}, {4, 4, 24, 16, RED}, {12, 12, 28, 16, WHITE},
    };
    const int W = 44, H = 32;  // left of the triangle
    std::vector<u16> expected((size_t)W * H);
    for (const Rect &d : drawn)
        for (int y = d.y; y < d.y + d.h; ++y)
            for (int x = d.x; x < d.x + d.w && x < W; ++x) expected[(size_t)y * W + (size_t)x] = d.colour;
    EXPECT_TRUE(vram_area_is("rectangles", 0, 0, W, H, expected));

    // The triangle: inside near each corner and at its centre; outside past
    // its long edge and beyond the fill.
    const struct {
        int x, y;
        u16 value;
    } points[] = {
        {45, 3, YELLOW}, {58, 3, YELLOW}, {45, 16, YELLOW}, {49, 7, YELLOW},
        {58, 16, BG},    {62, 30, BG},    {64, 0, 0},        {0, 32, 0},
    };
    for (const auto &p : points) EXPECT_EQ(vram_px(p.x, p.y), p.value) << "(" << p.x << ", " << p.y << ")";
}

}  // namespace
