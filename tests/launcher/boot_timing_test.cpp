// Boot-timing marks: which of the two switches decides, and the lines the marks
// print (the first is time zero; a missing name prints "?").
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "launcher/launcher_boot_timing.h"

TEST(BootTiming, SwitchTable) {
    struct Row {
        const char *psx, *lng;  // null: unset
        int on;
    };
    const Row rows[] = {
        {nullptr, nullptr, 0}, {"", "", 0},       {"1", nullptr, 1},  {nullptr, "1", 1},
        {"0", "1", 0},  // the first variable decides when it is not empty
        {"", "yes", 1}, {"0x1", nullptr, 0},  // begins with '0'
        {"yes", "0", 1}, {nullptr, "0", 0},   {"on", "", 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(launcher_boot_timing_wanted(r.psx, r.lng), r.on)
            << (r.psx ? r.psx : "(unset)") << " / " << (r.lng ? r.lng : "(unset)");
}

TEST(BootTiming, MarksPrintDeltaTotalAndName) {
    setenv("PSX_LAUNCHER_BOOT_TIMING", "1", 1);
    launcher_boot_timing_reset_for_tests();
    testing::internal::CaptureStderr();
    launcher_boot_timing_mark("mui:run_window:enter");
    launcher_boot_timing_mark("");
    launcher_boot_timing_mark(nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    launcher_boot_timing_reset_for_tests();

    EXPECT_EQ(out.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  mui:run_window:enter\n", 0), 0u) << out;
    const std::regex later(R"(\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total *[0-9]+\.[0-9] ms  \?\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), later), std::sregex_iterator()), 2) << out;

    testing::internal::CaptureStderr();
    launcher_boot_timing_mark("off");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "unset switches: no line";
    launcher_boot_timing_reset_for_tests();
}
