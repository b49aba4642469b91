// GPU save-state block: a GPU restored in the middle of a command, an upload, a
// polyline or a download carries on exactly as the original would, with the
// renderer's drawing state given back; blocks of the wrong size or with values
// the GPU could not have written are refused and change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "support/gpu_stream.h"

namespace {

constexpr u32 PAGE15 = 8 | 2 << 7;  // 15-bit texture page at column 512

std::vector<u8> snapshot() {
    std::vector<u8> b((size_t)gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}

std::vector<u16> vram_copy() {
    return std::vector<u16>(gpu_get_vram(), gpu_get_vram() + GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);
}

void vram_restore(const std::vector<u16> &v) { std::memcpy(gpu_get_vram_ptr(), v.data(), v.size() * 2); }

void put16(std::vector<u8> &b, size_t at, u32 v) {
    b[at] = (u8)v;
    b[at + 1] = (u8)(v >> 8);
}
void put32(std::vector<u8> &b, size_t at, u32 v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// Drawing state that only the renderer keeps between commands: dithering, texture
// window, drawing area and offset, mask bits; the rectangle flips; and a 16 x 16
// texture of distinct texels.
std::vector<u32> drawing_setup() {
    std::vector<u32> w = {0xE1000000u | PAGE15 | 1u << 9 | 3u << 12,
                          0xE2000000u | 1u | 1u << 10,  // window: u bit 3 forced on
                          0xE3000000u | 2u | 3u << 10,
                          0xE4000000u | 70u | 60u << 10,
                          0xE5000000u | 4u | 3u << 11,
                          0xE6000001u,  // set the mask bit
                          0xA0000000u,
                          gp_xy(512, 0),
                          16u | 16u << 16};
    for (int i = 0; i < 128; ++i) w.push_back((u32)(0x0421 * (2 * i + 1) & 0x7FFF) | (u32)(0x0421 * (2 * i + 2) & 0x7FFF) << 16);
    return w;
}

struct Scenario {
    const char *name;
    std::vector<u32> prefix, suffix;
};

std::vector<Scenario> scenarios() {
    const std::vector<u32> setup = drawing_setup();
    auto with_setup = [&](std::vector<u32> tail) {
        std::vector<u32> w = setup;
        w.insert(w.end(), tail.begin(), tail.end());
        return w;
    };
    const u32 quad_tex = gp_tex(0, 0, 0);
    return {
        {"textured quad half collected",
         with_setup({gp_cmd(0x2C, 128, 128, 128), gp_xy(0, 0), quad_tex, gp_xy(16, 0)}),
         {gp_tex(15, 0, PAGE15), gp_xy(0, 16), gp_tex(0, 15, 0), gp_xy(16, 16), gp_tex(15, 15, 0),
          gp_cmd(0x20, 255, 0, 0), gp_xy(20, 20), gp_xy(60, 20), gp_xy(20, 50)}},
        {"upload in progress",
         with_setup({0xA0000000u, gp_xy(30, 30), 5u | 3u << 16, 0x11112222u, 0x33334444u, 0x55556666u}),
         {0x77778888u, 0x1111AAAAu, 0x2222BBBBu, 0x3333CCCCu, 0x4444DDDDu, gp_cmd(0x60, 0, 255, 0), gp_xy(40, 40),
          16u | 8u << 16}},
        // The block keeps a polyline's colours at 15 bits: these have no lower bits.
        {"shaded polyline after its second vertex",
         with_setup({gp_cmd(0x58, 248, 0, 0), gp_xy(0, 0), gp_col(0, 0, 248), gp_xy(30, 10)}),
         {gp_col(0, 248, 0), gp_xy(10, 40), 0x55555555u, gp_cmd(0x40, 255, 255, 255), gp_xy(0, 50), gp_xy(50, 50)}},
        {"copy command half collected", with_setup({0x80000000u, gp_xy(512, 0)}),
         {gp_xy(20, 30), 16u | 16u << 16, gp_cmd(0x64, 128, 128, 128), gp_xy(40, 5), gp_tex(0, 0, 0),
          16u | 16u << 16}},
    };
}

class GpuSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        gr_use_table(nullptr, RENDERER_SOFTWARE);
        gpu_init();
        i_stat = 0;
    }
};

TEST_F(GpuSnapshot, IsTheBlockSize) { EXPECT_EQ(gpu_snapshot_bytes(), 276); }

TEST_F(GpuSnapshot, RestoredGpuCarriesOnAsTheOriginal) {
    for (const Scenario &s : scenarios()) {
        SCOPED_TRACE(s.name);
        gpu_init();
        gp1(0x08000000u | 0x37u);
        gp1(0x05000000u | 64u | 32u << 10);
        gp0(s.prefix);
        const std::vector<u8> block = snapshot();
        const std::vector<u16> vram_at_save = vram_copy();
        const u32 stat_at_save = gpu_read_gpustat();
        gp0(s.suffix);
        const std::vector<u16> expected = vram_copy();
        const u32 stat_expected = gpu_read_gpustat();

        gpu_init();  // registers and the renderer's drawing state back at reset
        vram_restore(vram_at_save);
        gpu_read_gpustat();  // the reset registers' status, read once
        ASSERT_EQ(gpu_snapshot_read(block.data(), (int)block.size()), 1);
        // Drawing time is not part of the block: a loaded GPU starts idle.
        constexpr u32 READY_BITS = 1u << 25 | 1u << 26 | 1u << 28;
        EXPECT_EQ(gpu_read_gpustat() & ~READY_BITS, stat_at_save & ~READY_BITS) << "the loaded registers show at once";
        EXPECT_EQ(snapshot(), block) << "written back byte for byte";
        int x1, y1, x2, y2;
        gr_get_draw_area(&x1, &y1, &x2, &y2);
        EXPECT_EQ(x1, 2);
        EXPECT_EQ(y2, 60);
        gp0(s.suffix);
        EXPECT_TRUE(vram_copy() == expected);
        EXPECT_EQ(gpu_read_gpustat(), stat_expected);
    }
}

TEST_F(GpuSnapshot, RestoredDownloadReadsOnFromItsPosition) {
    for (int i = 0; i < 12; ++i) gpu_get_vram_ptr()[5 * GPU_VRAM_WIDTH + 100 + i] = (u16)(0x100 + i);
    gp0({0xC0000000u, gp_xy(100, 5), 4u | 3u << 16});
    gpu_read_gpuread();
    const std::vector<u8> block = snapshot();
    std::vector<u32> expected;
    for (int i = 0; i < 5; ++i) expected.push_back(gpu_read_gpuread());
    gpu_init();
    for (int i = 0; i < 12; ++i) gpu_get_vram_ptr()[5 * GPU_VRAM_WIDTH + 100 + i] = (u16)(0x100 + i);
    ASSERT_EQ(gpu_snapshot_read(block.data(), (int)block.size()), 1);
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 1u);
    for (u32 want : expected) EXPECT_EQ(gpu_read_gpuread(), want);
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 0u);
}

// Offsets of the fields the refusal rows touch.
enum : size_t {
    OFF_TEXPAGE_X = 0,
    OFF_TEXTURE_DISABLE = 24,  // with the rectangle flips and GP1(09h) bit 0 above it
    OFF_TEXTURE_WINDOW = 28,
    OFF_DRAW_AREA_LEFT = 48,
    OFF_DRAW_OFFSET_X = 64,
    OFF_HRES1 = 72,
    OFF_DMA_DIRECTION = 104,
    OFF_LCF = 108,
    OFF_DISPLAY_AREA_Y = 116,
    OFF_GP0_STATE = 140,
    OFF_CMD_BUF = 144,
    OFF_COLLECTED = 208,
    OFF_NEEDED = 212,
    OFF_POLY_COLOR = 224,
    OFF_POLY_PREV_X = 226,
    OFF_POLY_HAS_PREV = 240,
    OFF_WRITE_X = 244,
    OFF_WRITE_W = 248,
    OFF_WRITE_COL = 252,
    OFF_WRITE_REMAINING = 256,
    OFF_READ_ACTIVE = 260,
    OFF_READ_ROW = 274,
};

TEST_F(GpuSnapshot, RefusesBlocksTheGpuCouldNotHaveWritten) {
    // A GPU with a half-collected textured quad (9 words, 4 collected) and
    // drawing state the renderer holds.
    gp0(drawing_setup());
    gp0({gp_cmd(0x2C, 128, 128, 128), gp_xy(0, 0), gp_tex(0, 0, 0), gp_xy(16, 0)});
    const std::vector<u8> collecting = snapshot();
    // One with an upload of 5 x 3 pixels, 3 of 8 words received.
    gp0({gp_tex(15, 0, PAGE15), gp_xy(0, 16), gp_tex(0, 15, 0), gp_xy(16, 16), gp_tex(15, 15, 0)});
    gp0({0xA0000000u, gp_xy(30, 30), 5u | 3u << 16, 1, 2, 3});
    const std::vector<u8> uploading = snapshot();
    // One with a download of 4 x 3 pixels after one word.
    gp0({1, 2, 3, 4, 5});
    gp0({0xC0000000u, gp_xy(100, 5), 4u | 3u << 16});
    gpu_read_gpuread();
    const std::vector<u8> downloading = snapshot();

    struct Row {
        const char *name;
        const std::vector<u8> *base;
        size_t at;
        u32 value;
        int bytes;  // 1, 2 or 4
    } rows[] = {
        {"intake state 5", &collecting, OFF_GP0_STATE, 5, 4},
        {"intake state -1", &collecting, OFF_GP0_STATE, 0xFFFFFFFFu, 4},
        {"command longer than the buffer", &collecting, OFF_NEEDED, 17, 4},
        {"word count past the buffer", &collecting, OFF_COLLECTED, 16, 4},
        {"word count not its opcode's", &collecting, OFF_NEEDED, 16, 4},
        {"opcode not its word count's", &collecting, OFF_CMD_BUF + 3, 0x02, 1},
        {"nothing collected", &collecting, OFF_COLLECTED, 0, 4},
        {"collection already complete", &collecting, OFF_COLLECTED, 9, 4},
        {"polyline opcode collecting", &collecting, OFF_CMD_BUF + 3, 0x48, 1},
        {"texture page x 16", &collecting, OFF_TEXPAGE_X, 16, 4},
        {"texture disable, flips and GP1(09h) past 4 bits", &collecting, OFF_TEXTURE_DISABLE, 16, 4},
        {"texture window past 20 bits", &collecting, OFF_TEXTURE_WINDOW, 0x100000, 4},
        {"drawing area left 1024", &collecting, OFF_DRAW_AREA_LEFT, 1024, 4},
        {"drawing offset 1024", &collecting, OFF_DRAW_OFFSET_X, 1024, 4},
        {"horizontal resolution 4", &collecting, OFF_HRES1, 4, 4},
        {"DMA direction -1", &collecting, OFF_DMA_DIRECTION, 0xFFFFFFFFu, 4},
        {"field flag 2", &collecting, OFF_LCF, 2, 4},
        {"display start y 512", &collecting, OFF_DISPLAY_AREA_Y, 512, 4},
        {"polyline vertex far away", &collecting, OFF_POLY_PREV_X, 0x7FFFFFFFu, 4},
        {"polyline colour with mask bit", &collecting, OFF_POLY_COLOR, 0x8000, 2},
        {"polyline vertex state 3", &collecting, OFF_POLY_HAS_PREV, 3, 4},
        {"upload words left when idle", &collecting, OFF_WRITE_REMAINING, 1, 4},
        {"upload x 1024", &uploading, OFF_WRITE_X, 1024, 2},
        {"upload width 0", &uploading, OFF_WRITE_W, 0, 2},
        {"upload column past its width", &uploading, OFF_WRITE_COL, 5, 2},
        {"upload word count off by one", &uploading, OFF_WRITE_REMAINING, 6, 4},
        {"upload at an odd pixel", &uploading, OFF_WRITE_COL, 2, 2},
        {"download row past its height", &downloading, OFF_READ_ROW, 3, 2},
        {"download flag 2", &downloading, OFF_READ_ACTIVE, 2, 4},
    };
    // The GPU as it stands now, renderer state included, must survive every refusal.
    gp0({0xE3000000u | 9u | 9u << 10, 0xE6000000u});
    const std::vector<u8> before = snapshot();
    for (const Row &r : rows) {
        std::vector<u8> bad = *r.base;
        ASSERT_EQ(gpu_snapshot_read(bad.data(), (int)bad.size()), 1) << r.name << ": the undamaged base";
        gpu_snapshot_read(before.data(), (int)before.size());
        if (r.bytes == 1) bad[r.at] = (u8)r.value;
        else if (r.bytes == 2) put16(bad, r.at, r.value);
        else put32(bad, r.at, r.value);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), (int)bad.size()), 0) << r.name;
        EXPECT_EQ(snapshot(), before) << r.name;
        int x1, y1, x2, y2;
        gr_get_draw_area(&x1, &y1, &x2, &y2);
        EXPECT_EQ(x1, 9) << r.name;
    }
}

TEST_F(GpuSnapshot, RefusesBlocksOfAnotherSize) {
    gp1(0x08000001u);
    const std::vector<u8> before = snapshot();
    std::vector<u8> other(277, 0);
    EXPECT_EQ(gpu_snapshot_read(other.data(), 275), 0);
    EXPECT_EQ(gpu_snapshot_read(other.data(), 277), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 276), 0);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
