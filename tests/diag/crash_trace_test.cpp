// The fatal-halt path: the run report and the exit status, and the test seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "diag/crash_trace.h"
#include "support/work_dir.h"

namespace {

std::string slurp(const char *path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(FatalHaltDeathTest, WritesTheRunReportAndExitsWith1) {
    ScopedWorkDir dir;
    EXPECT_EXIT(psx_fatal_halt("guest \"fault\" at 0x80010000"), ::testing::ExitedWithCode(1),
                "FATAL: guest \"fault\" at 0x80010000");
    std::string report = slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\":\"guest \\\"fault\\\" at 0x80010000\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"exit_origin\":\"fatal_halt\""), std::string::npos) << report;
}

TEST(FatalHaltDeathTest, NullReasonBecomesFatal) {
    ScopedWorkDir dir;
    EXPECT_EXIT(psx_fatal_halt(nullptr), ::testing::ExitedWithCode(1), "FATAL: \\(fatal\\)");
}

TEST(FatalHalt, TestHookObservesInsteadOfExiting) {
    psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    try {
        psx_fatal_halt("observed");
        FAIL() << "psx_fatal_halt returned";
    } catch (const Halted &h) {
        EXPECT_STREQ(h.what(), "observed");
    }
    psx_fatal_halt_set_test_hook(nullptr);
}

}  // namespace
