// DMA channel 2 feeding the GPU: command words sent in block, immediate and
// linked-list mode through the DMA registers draw exactly what the same words
// written to the GP0 port draw, and a VRAM read lands in RAM as GPUREAD gives it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"
#include "support/guest_fixture.h"
#include "support/vram_scene.h"

namespace {

constexpr u32 GP0_PORT = 0x1F801810u;
constexpr u32 DMA2_MADR = 0x1F8010A0u, DMA2_BCR = 0x1F8010A4u, DMA2_CHCR = 0x1F8010A8u;
constexpr u32 DPCR = 0x1F8010F0u;
constexpr u32 DPCR_ALL = 0x0F6DCBA9u;  // every channel but 5 enabled
constexpr u32 START = 1u << 24, TRIGGER = 1u << 28, TO_DEVICE = 1u;
constexpr u32 SYNC_BLOCK = 1u << 9, SYNC_LIST = 2u << 9;
constexpr int AREA_W = 80, AREA_H = 32;

u32 size_word(int w, int h) { return (u32)w | (u32)h << 16; }

// A scene split into packets the way an ordering table would hold them: an
// upload whose image words span two packets (odd size), an empty packet,
// polygons, a polyline and a sprite textured from the upload.
std::vector<std::vector<u32>> scene_packets() {
    return {
        {0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 4u | 2u << 11},
        {gp_cmd(0x02, 0, 0, 96), gp_xy(0, 0), size_word(AREA_W, AREA_H)},
        {0xA0000000u, gp_xy(64, 0), size_word(3, 3)},
        {0x7C1F03E0u, 0x001F7FFFu, 0x03FF7C00u},
        {0x7FE01234u, 0xFFFF4321u},
        {},
        {gp_cmd(0x28, 0xF8, 0, 0), gp_xy(0, 0), gp_xy(10, 0), gp_xy(0, 10), gp_xy(10, 10)},
        {gp_cmd(0x30, 0xF8, 0, 0), gp_xy(12, 0), gp_col(0, 0xF8, 0), gp_xy(24, 0), gp_col(0, 0, 0xF8), gp_xy(12, 12)},
        {gp_cmd(0x48, 0xF8, 0xF8, 0xF8), gp_xy(30, 2), gp_xy(50, 2), gp_xy(50, 20), 0x55555555u},
        {0xE1000101u, gp_cmd(0x65, 0, 0, 0), gp_xy(14, 16), gp_tex(0, 0, 0), size_word(3, 3),
         0x00000000u},  // a no-operation pads the stream to an even length
    };
}

std::vector<u32> flat(const std::vector<std::vector<u32>> &packets) {
    std::vector<u32> all;
    for (const auto &p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
}

void ram_put(u32 addr, u32 v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFC), &v, 4); }
u32 ram_get(u32 addr) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFC), 4);
    return v;
}

class GpuDma : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        psx_write_word(DPCR, DPCR_ALL);
    }

    // The scene written word by word to the GP0 port through the memory map.
    std::vector<u16> drawn_through_port() {
        gpu_init();
        for (u32 w : flat(scene_packets())) psx_write_word(GP0_PORT, w);
        return vram_area(0, 0, AREA_W, AREA_H);
    }
};

struct ModeRow {
    const char *name;
    u32 chcr;
    u32 bcr;  // for n words
};

TEST_F(GpuDma, BlockAndImmediateTransfersDrawLikeThePort) {
    const std::vector<u16> expected = drawn_through_port();
    const std::vector<u32> words = flat(scene_packets());
    const u32 n = (u32)words.size();
    ASSERT_EQ(n % 2, 0u) << "the block rows split the words into two blocks";
    const ModeRow rows[] = {
        {"block mode, one block", START | SYNC_BLOCK | TO_DEVICE, 1u << 16 | n},
        {"block mode, two blocks", START | SYNC_BLOCK | TO_DEVICE, 2u << 16 | n / 2},
        {"immediate mode", START | TRIGGER | TO_DEVICE, n},
    };
    for (const ModeRow &r : rows) {
        gpu_init();
        for (u32 i = 0; i < n; ++i) ram_put(0x20000 + 4 * i, words[i]);
        psx_write_word(DMA2_MADR, 0x80020000u);
        psx_write_word(DMA2_BCR, r.bcr);
        psx_write_word(DMA2_CHCR, r.chcr);
        dma_advance(1u << 20);  // let the completion fire before the next row
        EXPECT_TRUE(vram_area_is(std::string("dma_") + r.name, 0, 0, AREA_W, AREA_H, expected)) << r.name;
    }
}

TEST_F(GpuDma, LinkedListDrawsLikeThePort) {
    const std::vector<u16> expected = drawn_through_port();
    gpu_init();
    // Packets laid out from the top of a region downwards, so each link points
    // to a lower address, as an ordering table's chain does.
    const auto packets = scene_packets();
    std::vector<u32> addr(packets.size());
    u32 next_free = 0x40000;
    for (size_t i = packets.size(); i-- > 0;) {
        addr[i] = next_free;
        next_free += 4 * (u32)(packets[i].size() + 1) + 8;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        const u32 link = i + 1 < packets.size() ? addr[i + 1] : 0xFFFFFFu;
        ram_put(addr[i], (u32)packets[i].size() << 24 | link);
        for (size_t k = 0; k < packets[i].size(); ++k) ram_put(addr[i] + 4 + 4 * (u32)k, packets[i][k]);
    }
    psx_write_word(DMA2_MADR, addr[0]);
    psx_write_word(DMA2_BCR, 0);
    psx_write_word(DMA2_CHCR, START | SYNC_LIST | TO_DEVICE);
    EXPECT_TRUE(vram_area_is("dma_linked_list", 0, 0, AREA_W, AREA_H, expected));
}

TEST_F(GpuDma, VramReadLandsInRam) {
    drawn_through_port();
    // Three rows of five pixels: an odd count, so the last word's high half is 0.
    psx_write_word(GP0_PORT, 0xC0000000u);
    psx_write_word(GP0_PORT, gp_xy(62, 0));
    psx_write_word(GP0_PORT, size_word(5, 3));
    std::vector<u16> px = vram_area(62, 0, 5, 3);
    px.push_back(0);
    psx_write_word(DMA2_MADR, 0x30000);
    psx_write_word(DMA2_BCR, 1u << 16 | 8u);
    psx_write_word(DMA2_CHCR, START | SYNC_BLOCK);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ram_get(0x30000 + 4 * i), (u32)px[2 * i] | (u32)px[2 * i + 1] << 16) << i;
    EXPECT_FALSE(gpu_read_gpustat() & 1u << 27);
}

}  // namespace
