// Video timing: scanlines per field, fields a second and the vblanks and
// hblanks that come from the one scanline counter, for each display mode on
// either console's video clock.
//
// Figures from the hardware reference: 263 scanlines a field NTSC, 314 PAL
// (interlaced: 262.5 and 312.5 on average); 3,413 video cycles a scanline NTSC,
// 3,406 PAL; an NTSC console's video clock 53.693175 MHz, a PAL console's the
// CPU clock x 11/7; its refresh-rate table (59.826 Hz for NTSC non-interlaced on
// an NTSC clock, ...). The console figures: root counter 1 clocked by hblank
// counts 263 between two NTSC vblanks, and a system-clock count between
// vblanks on the measuring console (a PAL clock in NTSC mode) of 112,529 after
// seven wraps of 65,536, i.e. 571,281 cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "core/video_timing.h"
#include "core_fixture.h"

namespace {

int g_vblanks = 0;
void count_vblank() { g_vblanks++; }

class VideoTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_alone_reset();
        interrupts_register_vblank_tick(count_vblank);  // where the GPU's tick would run
        g_vblanks = 0;
    }
    void TearDown() override { interrupts_register_vblank_tick(nullptr); }
};

struct Mode {
    const char *what;
    int pal_console;
    u32 gp1_08;            // GP1(08h): bit 3 PAL, bit 5 interlace
    u32 lines[2];          // scanlines of two fields in turn
    double refresh_hz;     // the reference's table
};

const Mode k_modes[] = {
    {"NTSC on an NTSC clock", 0, 0x01, {263, 263}, 59.826},
    {"NTSC interlaced on an NTSC clock", 0, 0x21, {263, 262}, 59.940},
    {"PAL on a PAL clock", 1, 0x09, {314, 314}, 49.761},
    {"PAL interlaced on a PAL clock", 1, 0x29, {313, 312}, 50.000},
    {"NTSC on a PAL clock", 1, 0x01, {263, 263}, 59.280},
    {"NTSC interlaced on a PAL clock", 1, 0x21, {263, 262}, 59.393},
    {"PAL on an NTSC clock", 0, 0x09, {314, 314}, 50.219},
    {"PAL interlaced on an NTSC clock", 0, 0x29, {313, 312}, 50.460},
};

// Steps the machine's clock (devices included) to the next vblank and returns
// the cycles it took.
u64 run_to_vblank() {
    const u64 start = psx_cycle_count;
    const int seen = g_vblanks;
    while (g_vblanks == seen) {
        psx_devices_mmio_sync();
        psx_advance_cycles(std::min<u32>(interrupts_cycles_to_vblank(), 4096));
    }
    return psx_cycle_count - start;
}

// Per mode: the field rate against the reference's table, and over four
// fields root counter 1 on hblanks, reset at each vblank and read just before
// the next, counts each field's scanlines.
TEST_F(VideoTimingTest, EachModeItsScanlinesAndRate) {
    for (const Mode &m : k_modes) {
        SCOPED_TRACE(m.what);
        SetUp();
        video_set_console_pal(m.pal_console);
        core_alone_display_mode(m.gp1_08);
        EXPECT_NEAR(video_field_rate_hz(), m.refresh_hz, m.refresh_hz * 0.0005) << "within 0.05 %";
        psx_write_word(0x1F801114, 0x0103);  // hblanks, reset at vblank
        run_to_vblank();
        const u64 start = psx_cycle_count;
        std::vector<u32> counted;
        for (int f = 0; f < 4; ++f) {
            psx_devices_mmio_sync();
            psx_advance_cycles(interrupts_cycles_to_vblank() - 1);
            counted.push_back(psx_read_half(0x1F801110));
            psx_advance_cycles(1);
        }
        const double four = 4 * PSX_CPU_HZ / m.refresh_hz;
        EXPECT_NEAR((double)(psx_cycle_count - start), four, four * 0.0005) << "four fields' cycles";
        const u32 first = counted[0] == m.lines[0] ? 0 : 1;  // the field the count began with
        for (int f = 0; f < 4; ++f) EXPECT_EQ(counted[f], m.lines[(first + f) & 1]) << "field " << f;
    }
}

// The console that measured the frame ran NTSC mode on a PAL clock: 263 x
// 3,413 x 7 / 11 = 571,212.1 cycles a field, against the 571,281 it counted
// (its count includes the measuring code).
TEST_F(VideoTimingTest, TheMeasuredFrameOnAPalClockedConsole) {
    video_set_console_pal(1);
    core_alone_display_mode(0x01);
    run_to_vblank();
    const u64 field = run_to_vblank();
    EXPECT_TRUE(field == 571212 || field == 571213) << field;
    EXPECT_NEAR((double)field, 112529.0 + 7 * 65536.0, 571281 * 0.0002);
}

// A change of mode keeps the scanline: the field in progress ends on the new
// mode's scanline count.
TEST_F(VideoTimingTest, AModeChangeKeepsTheScanline) {
    run_to_vblank();
    const double run_start = (double)psx_cycle_count;
    const double cpu_per_video = 33868800.0 / 53693175.0;
    psx_advance_cycles((u32)(100 * 3413 * cpu_per_video) + 10);  // into scanline 100
    const VideoPosition before = video_position(psx_cycle_count);
    EXPECT_EQ(before.line, 100u);
    core_alone_display_mode(0x09);  // PAL
    EXPECT_EQ(video_position(psx_cycle_count).line, 100u);
    const double into_line = psx_cycle_count - run_start - 100 * 3413 * cpu_per_video;  // CPU cycles
    const double left = (314 - 100) * 3406 * cpu_per_video - into_line;
    EXPECT_NEAR((double)interrupts_cycles_to_vblank(), left, 2.0) << "the rest of a PAL field";
}

// Vblank and hblank come from the same counter: a field's first hblank begins
// 2,560 video cycles after its vblank.
TEST_F(VideoTimingTest, HblanksAndVblanksShareTheCounter) {
    run_to_vblank();
    const VideoPosition at_vblank = video_position(psx_cycle_count);
    EXPECT_EQ(at_vblank.line, 0u);
    EXPECT_EQ(at_vblank.vblank, 1u);
    EXPECT_EQ(at_vblank.hblank, 0u);
    const double expected = 2560 * 33868800.0 / 53693175.0;
    EXPECT_NEAR((double)video_cycles_to_nth_hblank(psx_cycle_count, 1), expected, 1.0);
    EXPECT_NEAR((double)video_cycles_to_nth_hblank(psx_cycle_count, 264) - video_cycles_to_field_end(psx_cycle_count),
                expected, 1.0)
        << "the next field's first";
}

}  // namespace
