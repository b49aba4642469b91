// GTE cases recorded on a console, run through the module's entry points:
// each case starts from a register file of zeros, writes the 64 registers in
// order (data 0-31 through the MTC2 rules, control 0-31 through the CTC2
// rules), runs the command (none for a register case) and compares all 64
// reads (MFC2 and CFC2 rules) with the console's. A failing case names its
// index, command and every register that differs. Skips when the file is
// absent.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "gte_console_cases.h"

namespace {

TEST(GteConsole, RecordedCasesGiveTheConsoleRegisters) {
    if (!std::ifstream(gte_console_path())) GTEST_SKIP() << "console GTE cases not found: " << gte_console_path();
    const std::vector<GteConsoleCase> cases = gte_console_cases();
    ASSERT_FALSE(cases.empty()) << gte_console_path() << ": no cases";
    int failed = 0;
    for (size_t index = 0; index < cases.size(); ++index) {
        const GteConsoleCase &c = cases[index];
        CPUState ctx{};
        for (u32 r = 0; r < 32; ++r) gte_write_data(&ctx, r, c.in[r]);
        for (u32 r = 0; r < 32; ++r) gte_write_ctrl(&ctx, r, c.in[32 + r]);
        if (c.cmd != GTE_CONSOLE_NO_COMMAND) gte_execute(&ctx, c.cmd & 0x1FFFFFFu);
        u32 got[64];
        for (u32 r = 0; r < 32; ++r) {
            got[r] = gte_read_data(&ctx, r);
            got[32 + r] = gte_read_ctrl(&ctx, r);
        }
        const std::string diff = gte_console_diff(c, got);
        if (diff.empty()) continue;
        ++failed;
        ADD_FAILURE() << gte_console_case_name(index, c) << ":" << diff;
    }
    EXPECT_EQ(failed, 0) << "of " << cases.size() << " cases";
}

}  // namespace
