// The GPU's drawing time against a console's: GPUSTAT's ready bits right after
// a 128 x 128 rectangle (sent by the CPU, by a linked-list DMA and by a block
// DMA), and what each kind of command costs. The console figures come from its
// bandwidth program: 400 commands of 320 x 240 pixels timed in hblanks of an
// NTSC display on a PAL video clock (3,413 video clocks of 11/7 CPU cycles).
// Each command's cost has to come within 10 % of a 400th of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "support/gpu_stream.h"
#include "support/guest_fixture.h"

namespace {

constexpr u32 GP0_PORT = 0x1F801810u, GPUSTAT_PORT = 0x1F801814u;
constexpr u32 DMA2_MADR = 0x1F8010A0u, DMA2_BCR = 0x1F8010A4u, DMA2_CHCR = 0x1F8010A8u;
constexpr u32 START = 1u << 24, TO_DEVICE = 1u, SYNC_BLOCK = 1u << 9, SYNC_LIST = 2u << 9;
constexpr u32 READY_CMD = 1u << 26, READY_BLOCK = 1u << 28;
constexpr double CYCLES_PER_HBLANK = 3413.0 * 7.0 / 11.0;
constexpr u32 LIST = 0x20000, DATA = 0x40000;

void set_ram(u32 a, u32 v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFC), &v, 4); }
u32 size_word(int w, int h) { return (u32)w | (u32)h << 16; }

class GpuTiming : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset_for_timing();
        // A 320 x 240 display's drawing area.
        for (u32 w : {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u}) psx_write_word(GP0_PORT, w);
        psx_advance_cycles(100);
    }
};

u32 gpustat() { return psx_read_word(GPUSTAT_PORT); }

void send_by_cpu(const std::vector<u32> &words) {
    for (u32 w : words) psx_write_word(GP0_PORT, w);
}

void send_by_list(const std::vector<u32> &words) {
    set_ram(LIST, (u32)words.size() << 24 | 0xFFFFFFu);
    for (size_t i = 0; i < words.size(); ++i) set_ram(LIST + 4 + 4 * (u32)i, words[i]);
    psx_write_word(DMA2_MADR, LIST);
    psx_write_word(DMA2_BCR, 0);
    psx_write_word(DMA2_CHCR, START | TO_DEVICE | SYNC_LIST);
}

void send_by_blocks(const std::vector<u32> &words) {
    for (size_t i = 0; i < words.size(); ++i) set_ram(DATA + 4 * (u32)i, words[i]);
    psx_write_word(DMA2_MADR, DATA);
    psx_write_word(DMA2_BCR, 1u << 16 | (u32)words.size());
    psx_write_word(DMA2_CHCR, START | TO_DEVICE | SYNC_BLOCK);
}

bool dma_busy() { return psx_read_word(DMA2_CHCR) & START; }

// Runs the CPU until the channel is done, as a program polls it.
void wait_dma() {
    for (int i = 0; i < 1000000 && dma_busy(); ++i) psx_advance_cycles(8);
}

TEST_F(GpuTiming, ReadyBitsClearWhileA128SquareIsDrawn) {
    const std::vector<u32> rect = {gp_cmd(0x60, 0x80, 0x40, 0x20), gp_xy(16, 16), size_word(128, 128)};
    struct Row {
        const char *how;
        void (*send)(const std::vector<u32> &);
        bool dma;
    } const rows[] = {
        {"CPU", send_by_cpu, false},
        {"linked-list DMA", send_by_list, true},
        {"block DMA", send_by_blocks, true},
    };
    for (const Row &r : rows) {
        psx_advance_cycles(100000);
        ASSERT_EQ(gpustat() & (READY_CMD | READY_BLOCK), READY_CMD | READY_BLOCK) << r.how << ": idle before";
        r.send(rect);
        if (r.dma) wait_dma();
        const u32 drawing = gpustat();
        EXPECT_EQ(drawing & READY_CMD, 0u) << r.how;
        if (r.dma) {
            EXPECT_EQ(drawing & READY_BLOCK, 0u) << r.how;
        }
        psx_advance_cycles(100000);
        EXPECT_EQ(gpustat() & (READY_CMD | READY_BLOCK), READY_CMD | READY_BLOCK) << r.how << ": done";
    }
}

// 320 x 240 pixels of each kind, sent the way the console's program sends them.
struct CostRow {
    const char *what;
    std::vector<u32> words;  // GP0 words sent by the CPU
    double hblanks;          // the console's, for 400 of them
};

std::vector<CostRow> cost_rows() {
    const u32 clut = (768u / 16) | 256u << 6;
    const u32 page15 = 512u / 64 | 1u << 4 | 2u << 7;  // (512, 256), 15-bit
    auto quad = [](u32 op, int x) {
        return std::vector<u32>{gp_cmd(op, 0x40, 0x80, 0xC0), gp_xy(x, 0), gp_xy(x + 320, 0), gp_xy(x, 240),
                                gp_xy(x + 320, 240)};
    };
    auto raw_quad = [page15](u32 op) {
        return std::vector<u32>{gp_cmd(op, 0x80, 0x80, 0x80), gp_xy(0, 0),   gp_tex(0, 0, 0),
                                gp_xy(320, 0),                gp_tex(255, 0, page15), gp_xy(0, 240),
                                gp_tex(0, 255, 0),            gp_xy(320, 240), gp_tex(255, 255, 0)};
    };
    auto textured_rect = [clut](u32 op) {
        return std::vector<u32>{0xE1000000u, gp_cmd(op, 0x80, 0x80, 0x80), gp_xy(0, 0), gp_tex(0, 0, clut),
                                size_word(320, 240)};
    };
    return {
        {"fill", {gp_cmd(0x02, 0x10, 0x20, 0x30), gp_xy(0, 0), size_word(320, 240)}, 1216},
        {"flat rectangle", {gp_cmd(0x60, 0x10, 0x20, 0x30), gp_xy(0, 0), size_word(320, 240)}, 7603},
        {"flat rectangle, semi-transparent", {gp_cmd(0x62, 0x10, 0x20, 0x30), gp_xy(0, 0), size_word(320, 240)}, 11455},
        {"textured rectangle", textured_rect(0x64), 15138},
        {"textured rectangle, semi-transparent", textured_rect(0x66), 15139},
        {"flat quad", quad(0x28, 0), 7727},
        {"flat quad, semi-transparent", quad(0x2A, 0), 11648},
        {"textured quad, raw 15-bit texture", raw_quad(0x2D), 39938},
        {"textured quad, raw 15-bit texture, semi-transparent", raw_quad(0x2F), 39938},
        {"flat quad a quarter off the left edge", quad(0x28, -80), 5845},
        {"flat quad half off the left edge", quad(0x28, -160), 3968},
        {"VRAM copy", {0x80000000u, gp_xy(0, 0), gp_xy(320, 0), size_word(320, 240)}, 19132},
    };
}

// Runs the CPU to cycle `at` in small steps, each ended by a register read that
// brings the devices (and a DMA's stall) up to date.
void run_to(u64 at) {
    while (psx_get_cycle_count() < at) {
        psx_advance_cycles((u32)std::min<u64>(8, at - psx_get_cycle_count()));
        psx_read_word(DMA2_CHCR);
    }
}

// Still drawing at 90 % of the console's time, done at 110 %.
void expect_cost(const char *what, u64 begin, double hblanks) {
    const double cycles = hblanks / 400.0 * CYCLES_PER_HBLANK;
    const u64 early = begin + (u64)(0.9 * cycles), late = begin + (u64)(1.1 * cycles);
    ASSERT_LT(psx_get_cycle_count(), early) << what;
    run_to(early);
    EXPECT_EQ(gpustat() & READY_CMD, 0u) << what << ": done before 90 % of " << cycles << " cycles";
    run_to(late);
    EXPECT_NE(gpustat() & READY_CMD, 0u) << what << ": still drawing at 110 % of " << cycles << " cycles";
}

TEST_F(GpuTiming, EachCommandCostsWhatTheConsoleTakes) {
    for (const CostRow &r : cost_rows()) {
        psx_advance_cycles(400000);
        const u64 begin = psx_get_cycle_count();
        send_by_cpu(r.words);
        expect_cost(r.what, begin, r.hblanks);
    }
}

// Image transfers go by DMA channel 2 in blocks of 16 words (the GPU's FIFO),
// the console's program waiting for the channel and then for the GPU.
TEST_F(GpuTiming, ImageTransfersByDmaTakeTheConsolesTime) {
    constexpr u32 WORDS = 320 * 240 / 2;
    psx_advance_cycles(400000);
    u64 begin = psx_get_cycle_count();
    send_by_cpu({0xA0000000u, gp_xy(0, 0), size_word(320, 240)});
    psx_write_word(DMA2_MADR, DATA);
    psx_write_word(DMA2_BCR, WORDS / 16 << 16 | 16);
    psx_write_word(DMA2_CHCR, START | TO_DEVICE | SYNC_BLOCK);
    expect_cost("CPU to VRAM", begin, 12195);

    psx_advance_cycles(400000);
    begin = psx_get_cycle_count();
    send_by_cpu({0xC0000000u, gp_xy(0, 0), size_word(320, 240)});
    psx_write_word(DMA2_MADR, DATA);
    psx_write_word(DMA2_BCR, WORDS / 16 << 16 | 16);
    psx_write_word(DMA2_CHCR, START | SYNC_BLOCK);
    const double cycles = 15770 / 400.0 * CYCLES_PER_HBLANK;
    run_to(begin + (u64)(0.9 * cycles));
    EXPECT_TRUE(dma_busy()) << "VRAM to CPU: done before 90 % of " << cycles << " cycles";
    run_to(begin + (u64)(1.1 * cycles));
    EXPECT_FALSE(dma_busy()) << "VRAM to CPU: still reading at 110 % of " << cycles << " cycles";
    EXPECT_NE(gpustat() & READY_CMD, 0u);
}

}  // namespace
