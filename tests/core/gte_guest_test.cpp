// The GTE command rows and the console's recorded cases run by guest code
// through COP2 instructions, and the waits of reads right after a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core/psx_timing.h"
#include "gte_command_cases.h"
#include "gte_console_cases.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

// ---- the same rows run by guest code ---------------------------------------------------

// The gte_cop2 guest (tests/guest/core/gte_cop2.c) runs cases through the
// interpreter: CTC2, MTC2 and LWC2 in, the command, MFC2, CFC2 and SWC2 out.
// Its case list and results live in guest RAM at these physical addresses.
constexpr u32 GUEST_CASES = 0x180000, GUEST_RESULTS = 0x1A0000;
constexpr u32 KEY_CTRL = 0x80000000u, KEY_LWC2 = 0x40000000u;

std::vector<GteCase> pick(const std::vector<GteCase> &from, const std::vector<std::string> &names) {
    std::vector<GteCase> out;
    for (const std::string &n : names)
        for (const GteCase &c : from)
            if (c.name == n) out.push_back(c);
    EXPECT_EQ(out.size(), names.size()) << "a row was renamed";
    return out;
}

u32 *guest_words(u32 phys) { return reinterpret_cast<u32 *>(memory_get_ram_ptr() + phys); }

class GteGuest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void reset() {
        const std::vector<u8> rom = read_binary_file(guest_program_path("gte_cop2", "rom"));
        test_machine_reset(&rom);
        psx_cpu_state_init(&ctx);
    }
    // Places the cases in guest RAM (odd cases write data registers with LWC2)
    // and runs the program.
    void run(const std::vector<GteCase> &cases) {
        u32 *w = guest_words(GUEST_CASES);
        *w++ = (u32)cases.size();
        for (size_t i = 0; i < cases.size(); ++i) {
            *w++ = cases[i].cmd;
            *w++ = (u32)cases[i].in.size();
            for (const RegValue &r : cases[i].in) {
                *w++ = r.reg | (r.ctrl ? KEY_CTRL : (i % 2 ? KEY_LWC2 : 0));
                *w++ = r.value;
            }
        }
        const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 50'000'000);
        ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
        ASSERT_EQ(guest_mailbox()->status, 0u);
        ASSERT_EQ(guest_mailbox()->values[0], cases.size());
    }
    CPUState ctx;
};

TEST_F(GteGuest, RowsRunThroughCop2InstructionsGiveTheSameRegisters) {
    std::vector<GteCase> cases;
    for (const auto &rows : {
             pick(rtps_cases(), {"plain vertex", "every saturation of one vertex",
                                 "screen edges, SZ3 above 0xFFFF, MAC0 positive overflow"}),
             pick(rtpt_cases(), {"three vertices"}),
             pick(nclip_cases(), {"2^31 overflows", "-2^31 - 1 overflows"}),
             pick(mvmva_cases(), {"IR boundaries, lm set", "MAC overflow past 44 bits", "LLM times IR with FC",
                                  "garbage matrix"}),
             pick(ncds_cases(), {"NCDS", "NCDS sf clear"}),
             pick(average_z_cases(), {"AVSZ3", "product overflows", "negative scale"}),
         })
        cases.insert(cases.end(), rows.begin(), rows.end());
    ASSERT_EQ(cases.size(), 15u);
    run(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        u32 want_d[32], want_c[32];
        expected_registers(cases[i], want_d, want_c);
        const u32 *got = guest_words(GUEST_RESULTS + 96 * 4 * (u32)i);
        for (int r = 0; r < 32; ++r) {
            EXPECT_EQ(got[r], want_d[r]) << "MFC2 " << reg_name(false, r);
            EXPECT_EQ(got[32 + r], want_c[r]) << "CFC2 " << reg_name(true, r);
            EXPECT_EQ(got[64 + r], want_d[r]) << "SWC2 " << reg_name(false, r);
        }
    }
}

// The console's recorded cases through COP2 instructions, 64 to a run: each
// clears the registers, writes data 0-31 (MTC2, or LWC2 in odd cases) and
// control 0-31 (CTC2), runs the command and reads back with MFC2, CFC2 and SWC2.
TEST_F(GteGuest, ConsoleCasesThroughCop2Instructions) {
    if (!std::ifstream(gte_console_path())) GTEST_SKIP() << "console GTE cases not found: " << gte_console_path();
    const std::vector<GteConsoleCase> all = gte_console_cases();
    ASSERT_FALSE(all.empty());
    for (size_t first = 0; first < all.size(); first += 64) {
        const size_t n = std::min<size_t>(64, all.size() - first);
        std::vector<GteCase> batch;
        for (size_t i = 0; i < n; ++i) {
            const GteConsoleCase &c = all[first + i];
            GteCase g{gte_console_case_name(first + i, c), c.cmd, {}, {}};
            for (u8 r = 0; r < 32; ++r) g.in.push_back(D(r, c.in[r]));
            for (u8 r = 0; r < 32; ++r) g.in.push_back(C(r, c.in[32 + r]));
            batch.push_back(g);
        }
        if (first) reset();
        run(batch);
        for (size_t i = 0; i < n; ++i) {
            const u32 *got = guest_words(GUEST_RESULTS + 96 * 4 * (u32)i);
            u32 moved[64], stored[64];
            for (int r = 0; r < 32; ++r) {
                moved[r] = got[r];
                moved[32 + r] = stored[32 + r] = got[32 + r];
                stored[r] = got[64 + r];
            }
            const std::string diff = gte_console_diff(all[first + i], moved);
            const std::string stored_diff = gte_console_diff(all[first + i], stored);
            EXPECT_TRUE(diff.empty()) << batch[i].name << ", MFC2 and CFC2:" << diff;
            EXPECT_TRUE(stored_diff.empty()) << batch[i].name << ", SWC2:" << stored_diff;
        }
    }
}

// The program's timed sequences, measured with root counter 2 from its first
// read to its second: a command, GAP instructions, then MFC2 (or CFC2) and
// the second read. A command keeps the GTE busy for its latency from the
// cycle it issues in; a read that comes earlier waits for it. So the time
// from the command to the read's completion is max(GAP + 1, latency) cycles,
// and a command issued while another runs first waits for that one.
TEST_F(GteGuest, ReadsRightAfterALongCommandWaitForIt) {
    std::vector<GteCase> none;
    run(none);
    const u32 *v = guest_mailbox()->values;
    const u32 rtps = PSX_GTE_LAT_M1[0x01], rtpt = PSX_GTE_LAT_M1[0x30], ncds = PSX_GTE_LAT_M1[0x13],
              nclip = PSX_GTE_LAT_M1[0x06];
    ASSERT_EQ(rtps, 14u);
    const u32 base = v[7] - 41;  // RTPS, 40 instructions, MFC2: no wait
    EXPECT_GT(base, 0u);
    EXPECT_LT(base, 40u);
    const struct {
        u32 index, gap, latency;
        const char *what;
    } rows[] = {
        {1, 0, rtps, "RTPS, MFC2 at once"},
        {2, 6, rtps, "RTPS, 6 instructions, MFC2"},
        {3, 12, rtps, "RTPS, 12 instructions, MFC2"},
        {4, 13, rtps, "RTPS, 13 instructions, MFC2: the last that waits"},
        {5, 14, rtps, "RTPS, 14 instructions, MFC2"},
        {6, 20, rtps, "RTPS, 20 instructions, MFC2"},
        {8, 0, rtpt, "RTPT, MFC2 at once"},
        {9, 40, rtpt, "RTPT, 40 instructions, MFC2"},
        {10, 0, ncds, "NCDS, CFC2 of FLAG at once"},
        {11, 40, ncds, "NCDS, 40 instructions, CFC2 of FLAG"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(v[r.index], base + std::max(r.gap + 1, r.latency)) << r.what;
    EXPECT_EQ(v[4], v[1]) << "waiting hides the instructions in between";
    EXPECT_EQ(v[8] - v[1], rtpt - rtps);
    EXPECT_EQ(v[12], base + rtpt + nclip) << "NCLIP right after RTPT, then MFC2";
}

}  // namespace
