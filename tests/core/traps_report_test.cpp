// An unknown dispatch target with fail-fast on: the run stops with the whole
// message, and the crash trace's run report names the reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/traps.h"
#include "diag/crash_trace.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

// Carries the halt reason out of the fatal-halt hook by unwinding. The base class keeps its own
// copy of the text, so what() stays valid after the reason pointer is gone.
struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TrapsReportTest : public ::testing::Test {
protected:
    ScopedWorkDir work_dir;  // the reports land here
    CPUState ctx;
    void SetUp() override {
        // An inherited setting of 0 selects survive-and-log, and the call under test would then
        // return instead of halting.
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    }
    void TearDown() override {
        psx_fatal_halt_set_test_hook(nullptr);
        // ctx is destroyed with the fixture, so the memory module must not keep a pointer into it
        // for later tests.
        memory_set_sr_ptr(nullptr);
    }
};

// A missing file yields an empty string, so the comparisons below fail instead of crashing.
std::string slurp(const char *path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(TrapsReportTest, UnknownTargetStopsTheRunWithTheWholeFailFastMessage) {
    // Registers 31, 4 and 5 supply ra, a0 and a1 in the expected message. Their values differ, so
    // swapped fields would show.
    ctx.gpr[31] = 0x80010008;
    ctx.gpr[4] = 0x11;
    ctx.gpr[5] = 0x22;
    std::string r;
    try {
        psx_unknown_dispatch(&ctx, 0x80040000, 0x00040000);
        ADD_FAILURE() << "the run did not stop";
    } catch (const Halted &h) {
        r = h.what();
        EXPECT_EQ(slurp("psx_crash.txt"), r + "\n");
    }
    EXPECT_EQ(r,
              "FAIL-FAST unknown dispatch: addr=0x80040000 phys=0x00040000 ra=0x80010008 a0=0x00000011 "
              "a1=0x00000022 — see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, "
              "seed it — recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
              "instead)\n");
    // A message cut to a 256-byte buffer could not pass this.
    EXPECT_GT(r.size(), 256u);
    EXPECT_NE(slurp("psx_last_run_report.json").find("\"reason\": \"fail_fast_unknown_dispatch\""),
              std::string::npos);
}

}  // namespace
