// Load times by region on the whole machine (tests/guest/core/access_time.c,
// interpreted from a boot ROM): loops of loads timed on root counter 2, less the
// same loop without the load, against the console's averages with memory
// control as the BIOS leaves it.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

TEST(AccessTimeGuest, CyclesPerLoadByRegionAsTheConsole) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    CPUState ctx{};
    const GuestRunResult r = guest_run_rom_named(&ctx, "access_time", 4 * 564480ull);
    ASSERT_TRUE(r.finished);
    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u);

    // The program's regions in order; the console's byte, half and word
    // figures (0: a figure the console's own rows disagree with, left out).
    struct Region {
        const char *what;
        double console[3];
    } const regions[] = {
        {"RAM", {5.21, 5.3, 5.14}},
        {"BIOS ROM", {7.06, 12.94, 24.94}},
        {"scratchpad", {0, 1.1, 0.94}},  // byte 1.5 where half and word take 1
        {"expansion 1", {6.94, 13.7, 25.7}},
        {"expansion 2", {10.99, 25.99, 55.98}},
        {"expansion 3", {0, 6.1, 9.95}},  // byte 6.7 where the same single transfer takes 6.1 as a half
        {"DPCR", {3.1, 3.1, 2.9}},
        {"CD-ROM status", {8.0, 14.0, 25.93}},
        {"GPUSTAT", {2.93, 2.92, 3.8}},
        {"SPU", {17.99, 17.99, 38.94}},
        {"cache control", {0.95, 1.9, 1.9}},
    };
    static const char *const k_width[] = {"byte", "half", "word"};
    for (u32 i = 0; i < sizeof regions / sizeof regions[0]; ++i) {
        for (u32 w = 0; w < 3; ++w) {
            const double console = regions[i].console[w];
            if (console == 0) continue;
            const double got = mb->values[3 * i + w] / 100.0;
            EXPECT_NEAR(got, console, console * 0.10) << regions[i].what << " " << k_width[w];
        }
    }
}

}  // namespace
