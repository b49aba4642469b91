// GPU diagnostics: the GP0 command ring (wrap, frame span and dump, word
// capture, the copy command's stack scan), the category counters, the upload
// and download histories, the shaded-quad capture and the co-simulation view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_sw_renderer.h"
#include "support/gpu_stream.h"

namespace {

constexpr u32 SMALL_RING = 64;

class GpuDiag : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset_for_tests();
        gpu_recorder_install();
        gpu_init();
        gpu_diag_reset_for_tests(SMALL_RING);
        s_frame_count = 0;
        cpu = CPUState{};
        debug_server_set_cpu(nullptr);
    }
    void TearDown() override {
        debug_server_set_cpu(nullptr);
        gpu_diag_reset_for_tests(0);
        gpu_recorder_uninstall();
        memory_reset_for_tests();
        s_frame_count = 0;
    }
    static void ram_put(u32 offset, u32 word) { std::memcpy(memory_get_ram_ptr() + offset, &word, 4); }
    static std::vector<Gp0RingEntry> frame(u32 f) {
        std::vector<Gp0RingEntry> out(SMALL_RING);
        out.resize((size_t)gpu_gp0_ring_dump_frame(f, out.data(), (int)out.size()));
        return out;
    }
    CPUState cpu{};
};

TEST_F(GpuDiag, RingWrapsAtItsSizeAndTheFrameSpanFollowsTheOldest) {
    u32 first = 7, last = 7;
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(gpu_gp0_ring_capacity(), (int)SMALL_RING);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12);

    // Exactly a ring of records, one frame per 16 commands: frames 0-3.
    for (u32 i = 0; i < SMALL_RING; ++i) {
        s_frame_count = i / 16;
        gp0({0x00000000u | i});
    }
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 3u);
    EXPECT_EQ(frame(0).size(), 16u);

    // One more: slot 0 is rewritten (frame 4) and the oldest is slot 1, still frame 0.
    s_frame_count = 4;
    gp0({0x00000000u | SMALL_RING});
    EXPECT_EQ(gpu_gp0_ring_total(), (u64)SMALL_RING + 1);
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 4u);
    const std::vector<Gp0RingEntry> f0 = frame(0);
    ASSERT_EQ(f0.size(), 15u);
    EXPECT_EQ(f0.front().seq, 1u);  // oldest first
    EXPECT_EQ(f0.back().seq, 15u);
    ASSERT_EQ(frame(4).size(), 1u);
    EXPECT_EQ(frame(4)[0].words[0], SMALL_RING);

    // The dump stops at max; bad arguments copy nothing.
    Gp0RingEntry two[2];
    EXPECT_EQ(gpu_gp0_ring_dump_frame(1, two, 2), 2);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(1, two, 0), 0);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(1, nullptr, 2), 0);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(99, two, 2), 0);
}

// A store to the GP0 port names the port as the command's source, except the
// BIOS copy loop at 0xBFC38B1C, whose words come from the RAM word before a0; a
// byte store latches the whole register shifted into its lane.
TEST_F(GpuDiag, PortStoresNameTheirSource) {
    psx_cpu_state_init(&cpu);
    cpu.gpr[4] = 0x80010008;
    s_frame_count = 3;
    const struct {
        u32 pc;
        u32 source;
    } cases[] = {{0x80012000, 0x1F801810}, {0xBFC38B1C, 0x00010004}};
    for (const auto &c : cases) {
        g_debug_last_store_pc = c.pc;
        gpu_port_write(0x1F801813, 0x02, 1);  // fill: 0x02000000
        gpu_port_write(0x1F801810, gp_xy(0, 0), 4);
        gpu_port_write(0x1F801810, gp_xy(16, 16), 4);
    }
    g_debug_last_store_pc = 0;
    const std::vector<Gp0RingEntry> e = frame(3);
    ASSERT_EQ(e.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(e[i].opcode, 0x02);
        EXPECT_EQ(e[i].source_addr, cases[i].source) << i;
    }
}

TEST_F(GpuDiag, RecordsHoldTheCommandWordsAndTheGuestContext) {
    cpu.gpr[31] = 0x80012340;
    debug_server_set_cpu(&cpu);
    s_frame_count = 0x100000005ull;
    gpu_set_gp0_source(0x00123450);
    // A shaded textured quad: 12 words.
    const std::vector<u32> quad = {gp_cmd(0x3C, 1, 2, 3), gp_xy(0, 0), gp_tex(0, 0, 0),  gp_col(4, 5, 6),
                                   gp_xy(8, 0),           gp_tex(8, 0, 0), gp_col(7, 8, 9), gp_xy(0, 8),
                                   gp_tex(0, 8, 0),       gp_col(1, 1, 1), gp_xy(8, 8),     gp_tex(8, 8, 0)};
    gp0(quad);
    gp0({gp_cmd(0x20, 9, 9, 9), gp_xy(0, 0), gp_xy(4, 0), gp_xy(0, 4)});
    gp0({0x02000000u, gp_xy(0, 0), gp_xy(16, 16)});  // fill: 3 words

    const std::vector<Gp0RingEntry> e = frame(5);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].opcode, 0x3C);
    EXPECT_EQ(e[0].word_count, 12);
    EXPECT_EQ(e[0].source_addr, 0x00123450u);
    EXPECT_EQ(e[0].ra, 0x80012340u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(e[0].words[i], quad[(size_t)i]) << i;
    EXPECT_EQ(e[2].opcode, 0x02);
    EXPECT_EQ(e[2].word_count, 3);
    EXPECT_EQ(e[2].words[2], gp_xy(16, 16));
    for (int i = 3; i < 12; ++i) EXPECT_EQ(e[2].words[i], 0u) << i;
    EXPECT_EQ(e[2].seq, 2u);
    EXPECT_EQ(e[2].sp, 0u);
}

// A copy command looks for the code that asked for it on the guest stack,
// reading RAM directly; a stack in the scratchpad is recorded but not scanned,
// and 0x81-0x9F are not looked at.
TEST_F(GpuDiag, CopyCommandScansTheGuestStack) {
    const u32 jal = 0x0C000000u, jalr = 0x0000F809u;
    ram_put(0x10000 - 8, jal);   // call site of 0x80010000
    ram_put(0x10100 - 8, jalr);  // call site of 0x80010100
    ram_put(0x10200 - 8, 0);     // not a call
    const u32 sp = 0x801FFF00;
    ram_put(0x1FFF00, 0x80010200);  // range and alignment only
    ram_put(0x1FFF04, 0x80010000);
    ram_put(0x1FFF08, 0x80010102);  // misaligned
    ram_put(0x1FFF0C, 0x80010100);
    ram_put(0x1FFF10, 0x80120000);  // out of range
    cpu.gpr[29] = sp;
    debug_server_set_cpu(&cpu);

    gp0({0x80000000u, 0, 0, gp_xy(1, 1)});
    gp0({0x81000000u, 0, 0, gp_xy(1, 1)});
    cpu.gpr[29] = 0x1F800100;  // scratchpad
    gp0({0x80000000u, 0, 0, gp_xy(1, 1)});
    // A stack whose words are only plausible: the second pass keeps them.
    cpu.gpr[29] = 0x80100000;
    ram_put(0x100000, 0x80010200);
    ram_put(0x100004, 0x80011FFC);
    gp0({0x80000000u, 0, 0, gp_xy(1, 1)});

    const std::vector<Gp0RingEntry> e = frame(0);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].sp, sp);
    EXPECT_EQ(e[0].stack_ra[0], 0x80010000u);
    EXPECT_EQ(e[0].stack_ra[1], 0x80010100u);
    EXPECT_EQ(e[0].stack_ra[2], 0u);
    EXPECT_EQ(e[1].opcode, 0x81);
    EXPECT_EQ(e[1].sp, 0u);
    EXPECT_EQ(e[1].stack_ra[0], 0u);
    EXPECT_EQ(e[2].sp, 0x1F800100u);
    EXPECT_EQ(e[2].stack_ra[0], 0u);
    EXPECT_EQ(e[3].stack_ra[0], 0x80010200u);
    EXPECT_EQ(e[3].stack_ra[1], 0x80011FFCu);
    EXPECT_EQ(e[3].stack_ra[2], 0u);
}

TEST_F(GpuDiag, CountersSortOpcodesIntoCategories) {
    gp0({0x00000000u, 0x01000000u});                  // nop x2
    gp0({0x02000000u, 0, gp_xy(1, 1)});               // fill
    gp0({gp_cmd(0x60, 1, 1, 1), 0, gp_xy(1, 1)});     // draw
    gp0({gp_cmd(0x48, 1, 1, 1), 0, 0, 0x55555555u});  // polyline start: draw
    gp0({0xE1000000u, 0xE6000000u, 0xE0000000u});     // env x2, E0 in no category
    gp0({0xC0000000u, 0, gp_xy(1, 1)});               // copy
    u64 nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop, 2u);
    EXPECT_EQ(fill, 1u);
    EXPECT_EQ(draw, 2u);
    EXPECT_EQ(env, 2u);
    EXPECT_EQ(copy, 1u);
    EXPECT_EQ(gpu_get_opcode_count(0x48), 1u);
    EXPECT_EQ(gpu_get_opcode_count(0xE0), 1u);
    EXPECT_EQ(gpu_get_gp0_count(), 18u);
    gpu_get_gp0_stats(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The first 128 uploads are kept; the 129th is neither recorded nor counted.
TEST_F(GpuDiag, UploadHistoryKeepsTheFirst128) {
    cpu.gpr[29] = 0x801FFFF8;  // two stack words before the end of RAM
    cpu.gpr[31] = 0x31;
    cpu.gpr[17] = 0x17;
    cpu.gpr[18] = 0x18;
    cpu.gpr[4] = 0x4;
    cpu.gpr[5] = 0x5;
    ram_put(0x1FFFF8, 0xAAAA0000);
    ram_put(0x1FFFFC, 0xBBBB0000);
    debug_server_set_cpu(&cpu);
    s_frame_count = 9;
    for (int i = 0; i < 129; ++i) gp0({0xA0000000u, gp_xy(i, 1), gp_xy(2, 2), 0x11110000u, 0x11110001u});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    int x, y, w, h, words;
    u32 w0, w1;
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &words), 1);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(w0, 0x11110000u);
    EXPECT_EQ(w1, 0x11110001u);
    EXPECT_EQ(words, 2);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &words), 0);
    EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &words), 0);
    u32 fn, r29, r31, r17, stack[10];
    std::memset(stack, 0xCD, sizeof stack);
    ASSERT_EQ(gpu_get_a0_extra(0, &fn, &r29, &r31, &r17, stack), 1);
    EXPECT_EQ(r29, 0x801FFFF8u);
    EXPECT_EQ(r31, 0x31u);
    EXPECT_EQ(r17, 0x17u);
    EXPECT_EQ(stack[0], 0xAAAA0000u);
    EXPECT_EQ(stack[1], 0xBBBB0000u);
    EXPECT_EQ(stack[2], 0u);  // past the end of RAM
    u32 r18, r4, r5, fr;
    ASSERT_EQ(gpu_get_a0_src(0, &r18, &r4, &r5, &fr), 1);
    EXPECT_EQ(r18, 0x18u);
    EXPECT_EQ(r4, 0x4u);
    EXPECT_EQ(r5, 0x5u);
    EXPECT_EQ(fr, 9u);
    EXPECT_EQ(gpu_get_a0_src(128, &r18, &r4, &r5, &fr), 0);
    EXPECT_EQ(gpu_get_a0_extra(128, &fn, &r29, &r31, &r17, stack), 0);
}

TEST_F(GpuDiag, DownloadHistoryCountsResultsUntilTheReadEnds) {
    cpu.gpr[29] = 0x29;
    cpu.gpr[17] = 0x17;
    debug_server_set_cpu(&cpu);
    gp0({0xC0000000u, gp_xy(4, 5), gp_xy(4, 2)});  // 8 pixels: 4 reads
    for (int i = 0; i < 6; ++i) gpu_read_gpuread();  // two more after the end: not counted
    int x, y, w, h, words;
    u32 fn, r29, r17, w0, w1;
    EXPECT_EQ(gpu_get_c0_count(), 1);
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &fn, &r29, &r17, &w0, &w1, &words), 1);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(r29, 0x29u);
    EXPECT_EQ(r17, 0x17u);
    EXPECT_EQ(words, 4);
    EXPECT_EQ(gpu_get_c0_history(-1, &x, &y, &w, &h, &fn, &r29, &r17, &w0, &w1, &words), 0);
    EXPECT_EQ(gpu_get_c0_history(1, &x, &y, &w, &h, &fn, &r29, &r17, &w0, &w1, &words), 0);
}

TEST_F(GpuDiag, ShadedQuadCaptureRecordsOnlyWhileArmed) {
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 10u | 20u << 11});
    const std::vector<u32> quad = {gp_cmd(0x38, 1, 2, 3), gp_xy(0, 0), gp_col(4, 5, 6), gp_xy(8, 0),
                                   gp_col(7, 8, 9),       gp_xy(0, 8), gp_col(1, 1, 1), gp_xy(8, 8)};
    gp0(quad);
    GpuShadedQuadCapture *q = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 0);
    gpu_arm_shaded_quad_capture();
    gp0(quad);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0].x[3], 18);  // drawing offset added
    EXPECT_EQ(q[0].y[3], 28);
    EXPECT_EQ(q[0].color[0], 0x030201u);
    gp0(quad);  // disarmed by the read
    EXPECT_EQ(gpu_get_shaded_quad_capture(nullptr), 1);
}

TEST_F(GpuDiag, CosimViewDropsTheSourceAddresses) {
    gpu_set_gp0_source(0x00ABCDE0);
    gp0({0xE1000000u | 0x5, 0x20000000u, gp_xy(1, 2)});  // half-collected triangle
    std::vector<u8> full((size_t)gpu_snapshot_bytes()), cosim((size_t)gpu_cosim_snapshot_bytes());
    ASSERT_EQ(cosim.size(), 268u);
    gpu_snapshot_write(full.data());
    gpu_cosim_snapshot_write(cosim.data());
    EXPECT_EQ(std::memcmp(cosim.data(), full.data(), 216), 0);
    EXPECT_EQ(std::memcmp(cosim.data() + 216, full.data() + 224, 52), 0);

    char small[10];
    std::memset(small, 'x', sizeof small);
    gpu_cosim_dump(small, sizeof small);
    EXPECT_STREQ(small, " texpage_");

    std::string text(4096, '\0');
    gpu_cosim_dump(text.data(), (u32)text.size());
    text.resize(std::strlen(text.c_str()));
    EXPECT_EQ(text.rfind(" texpage_x 5 texpage_y 0", 0), 0u) << text;
    EXPECT_NE(text.find(" gp0_state 1 gp0_cmd_buf0 20000000 gp0_cmd_buf1 00020001"), std::string::npos) << text;
    EXPECT_NE(text.find(" gp0_cmd_source_addr abcde0 "), std::string::npos);
    EXPECT_NE(text.find(" vram_read_col "), std::string::npos) << text;
    EXPECT_NE(text.rfind(" vram_read_row "), std::string::npos) << text;  // the last item
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    gpu_cosim_dump(nullptr, 10);
    gpu_cosim_dump(small, 0);
}

TEST_F(GpuDiag, TextureCorrectionHitsAreTheRenderersPerspectiveTriangles) {
    EXPECT_EQ(gpu_texture_correction_hits(), sw_perspective_triangle_count());
}

}  // namespace
