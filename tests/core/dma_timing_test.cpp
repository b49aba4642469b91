// DMA time on the whole machine (memory map, cycle module, DMA, GPU): how long
// an 8 KiB CPU-to-VRAM transfer through channel 2 takes in each mode, and how
// much a linked-list transfer that keeps the bus slows the CPU beside it. The
// expected figures are a console's (the DMA and CPU tests of the console
// timing scenarios); the model has to come within 5 % of each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "support/guest_fixture.h"

namespace {

constexpr u32 GP0_PORT = 0x1F801810u;
constexpr u32 TIMER2_COUNT = 0x1F801120u;
constexpr u32 DMA2_MADR = 0x1F8010A0u, DMA2_BCR = 0x1F8010A4u, DMA2_CHCR = 0x1F8010A8u;
constexpr u32 START = 1u << 24, TRIGGER = 1u << 28, TO_DEVICE = 1u, CHOP = 1u << 8;
constexpr u32 SYNC_BLOCK = 1u << 9, SYNC_LIST = 2u << 9;
constexpr u32 WORDS = 2048;  // 8 KiB
constexpr u32 SOURCE = 0x10000;

// Chopping windows: 2^dma words, then 2^cpu clocks for the CPU.
constexpr u32 chop(u32 dma, u32 cpu) { return CHOP | dma << 16 | cpu << 20; }

void set_ram(u32 a, u32 v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFC), &v, 4); }

class DmaTiming : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset_for_timing();
    }
};

// Cycles from the CHCR store until CHCR bit 24 reads 0, polled the way a test
// program does it (a few cycles of work between reads).
u64 cycles_until_done(u32 chcr) {
    const u64 begin = psx_get_cycle_count();
    psx_write_word(DMA2_CHCR, chcr);
    for (int polls = 0; polls < 1000000; ++polls) {
        if (!(psx_read_word(DMA2_CHCR) & START)) return psx_get_cycle_count() - begin;
        psx_advance_cycles(4);
    }
    return ~0ull;
}

TEST_F(DmaTiming, EightKilobytesToVramTakeTheConsolesTimeInEveryMode) {
    struct Row {
        const char *mode;
        u32 bcr, chcr;
        u64 console;
    } const rows[] = {
        {"blocks of 1 word", WORDS << 16 | 1, SYNC_BLOCK, 22819},
        {"blocks of 2 words", WORDS / 2 << 16 | 2, SYNC_BLOCK, 12508},
        {"blocks of 4 words", WORDS / 4 << 16 | 4, SYNC_BLOCK, 7309},
        {"blocks of 8 words", WORDS / 8 << 16 | 8, SYNC_BLOCK, 4790},
        {"blocks of 16 words", WORDS / 16 << 16 | 16, SYNC_BLOCK, 3607},
        {"one burst", WORDS, 0, 2196},
        {"chopped 16 words / 1 clock", WORDS, chop(4, 0), 3103},
        {"chopped 16 words / 8 clocks", WORDS, chop(4, 3), 4021},
        {"chopped 16 words / 64 clocks", WORDS, chop(4, 6), 11034},
        {"chopped 32 words / 2 clocks", WORDS, chop(5, 1), 2724},
        {"chopped 32 words / 16 clocks", WORDS, chop(5, 4), 3630},
        {"chopped 32 words / 128 clocks", WORDS, chop(5, 7), 10721},
        {"chopped 128 words / 1 clock", WORDS, chop(7, 0), 2320},
        {"chopped 128 words / 8 clocks", WORDS, chop(7, 3), 2419},
        {"chopped 128 words / 64 clocks", WORDS, chop(7, 6), 3274},
        {"chopped 1 word / 32 clocks", WORDS, chop(0, 5), 81926},
    };
    for (u32 i = 0; i < WORDS; ++i) set_ram(SOURCE + 4 * i, 0x7C1F03E0u ^ i);
    for (const Row &r : rows) {
        // Let the GPU finish the row before, then a 64 x 64 upload.
        psx_advance_cycles(200000);
        for (u32 w : {0xA0000000u, 0u, 64u | 64u << 16}) psx_write_word(GP0_PORT, w);
        psx_write_word(DMA2_MADR, SOURCE);
        psx_write_word(DMA2_BCR, r.bcr);
        const u64 took = cycles_until_done(START | TO_DEVICE | r.chcr);
        EXPECT_NEAR((double)took, (double)r.console, 0.05 * (double)r.console) << r.mode;
    }
}

// 1,000 turns of a loop whose work costs 16 cycles, timed on root counter 2
// (system clock) the way the console's program times it: alone, beside a list
// that has already ended, and beside lists that never end (one node pointing
// at itself, two at each other). The console's turns took 16,040 ticks alone,
// 16,032 after the empty list and 25,632 / 25,640 beside the endless ones.
TEST_F(DmaTiming, ALinkedListThatKeepsTheBusSlowsTheCpu) {
    constexpr u32 LIST = 0x20000;
    auto loop_ticks = [] {
        psx_write_word(TIMER2_COUNT + 4, 0);  // mode: system clock; the count restarts
        const u32 from = psx_read_word(TIMER2_COUNT) & 0xFFFF;
        for (int i = 0; i < 1000; ++i) psx_advance_cycles(16);
        return (psx_read_word(TIMER2_COUNT) & 0xFFFF) - from;
    };
    const double alone = loop_ticks();
    struct Row {
        const char *list;
        u32 first, second;  // node headers at LIST and LIST + 0x100
        double console;
    } const rows[] = {
        {"ended", 0x00FFFFFFu, 0x00FFFFFFu, 16032},
        {"one node pointing at itself", LIST, 0, 25632},
        {"two nodes pointing at each other", LIST + 0x100, LIST, 25640},
    };
    for (const Row &r : rows) {
        set_ram(LIST, r.first);
        set_ram(LIST + 0x100, r.second);
        psx_write_word(DMA2_MADR, LIST);
        psx_write_word(DMA2_BCR, 0);
        psx_write_word(DMA2_CHCR, START | TO_DEVICE | SYNC_LIST);
        const double beside = loop_ticks();
        EXPECT_NEAR(beside / alone, r.console / 16040.0, 0.05 * r.console / 16040.0) << r.list;
        psx_write_word(DMA2_CHCR, TO_DEVICE | SYNC_LIST);  // stop it
        psx_advance_cycles(1000);
    }
}

}  // namespace
