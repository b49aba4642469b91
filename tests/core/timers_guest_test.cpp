// Root counters on the whole machine against the video timing of the hardware
// reference (tests/guest/core/root_counters.c, interpreted from a boot ROM):
// an NTSC console's video clock is 53.693175 MHz, a dot lasts 10 video cycles
// at 256 pixels and 4 at 640, an NTSC scanline 3,413 video cycles of which
// 2,560 are visible, a field 263 scanlines. Checked: counter 0 on the dot
// clock counts at those rates over a frame; counter 1 counting horizontal
// blanks restarts at every vblank after 263 of them, as the console counts;
// counter 0 paused during horizontal blanks counts only the visible part of
// each scanline.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

constexpr double FRAME = 564480;  // the guest's own measuring span
constexpr double GPU_PER_CPU = 53693175.0 / 33868800.0;
constexpr double VISIBLE = 2560;  // video cycles

TEST(TimersGuest, DotClockBlanksAndSyncModesFollowTheVideoTiming) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    CPUState ctx{};
    const GuestRunResult r = guest_run_rom_named(&ctx, "root_counters", 16 * 564480ull);
    ASSERT_TRUE(r.finished);
    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u);
    const u32 *v = mb->values;

    struct Width {
        const char *what;
        int at;
        double gpu_cycles_per_dot;
    } widths[] = {{"256 pixels", 0, 10}, {"640 pixels", 2, 4}};
    for (const Width &w : widths) {
        SCOPED_TRACE(w.what);
        const double cycles = v[w.at + 1];
        EXPECT_GE(cycles, FRAME);
        EXPECT_LT(cycles, FRAME + 2000) << "about one frame";
        EXPECT_NEAR((double)v[w.at], cycles * GPU_PER_CPU / w.gpu_cycles_per_dot, 1.0);
    }

    EXPECT_EQ(v[4], 263u) << "counter 1's count just before a vblank";
    EXPECT_EQ(v[5], 0u) << "reset at the vblank, the first hblank of the frame still to come";
    EXPECT_EQ(v[6], 3u);

    EXPECT_NEAR((double)v[7], 8 * VISIBLE / GPU_PER_CPU, 1.0) << "eight scanlines' visible parts";
}

}  // namespace
