// CPU and exception corner cases on the whole machine, interpreted from boot
// ROMs through the guest's main loop: a SYSCALL in the delay slot of a taken
// and of a not-taken branch (tests/guest/core/cpu_exceptions.S), REGIMM with
// every kind of rt, MTC0/MFC0 of Cause and Cause.IP2; and a guest that
// installs its own exception vector as a jump or as lui/ori/jr and takes
// vblank interrupts through it (vector_stub.c). The expected values are the
// R3000A's: EPC names the branch with Cause.BD set, REGIMM's bit 0 selects
// BGEZ and rt 0x10/0x11 link, Cause takes writes in bits 8-9 only.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

constexpr u64 BUDGET = 8 * 564480ull;

class CpuGuestTest : public ::testing::Test {
protected:
    ScopedWorkDir work;
    CPUState ctx{};
    void SetUp() override {
        if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    }
    const GuestMailbox *run(const char *program) {
        const GuestRunResult r = guest_run_rom_named(&ctx, program, BUDGET);
        EXPECT_TRUE(r.finished) << program << " did not finish";
        return guest_mailbox();
    }
};

TEST_F(CpuGuestTest, SyscallInADelaySlotEntersWithEpcAtTheBranchAndReturnsPastIt) {
    const GuestMailbox *mb = run("cpu_exceptions");
    ASSERT_EQ(mb->status, 0u);
    ASSERT_EQ(mb->count, 48u);
    const u32 *v = mb->values;
    EXPECT_EQ(v[0], 3u) << "the handler ran for each SYSCALL";
    struct Case {
        const char *what;
        int at;
    } cases[] = {{"taken branch", 1}, {"branch not taken", 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(v[c.at], v[c.at + 1]) << "EPC is the branch's address";
        EXPECT_EQ(v[c.at + 2], 0x80000020u) << "Cause: BD and exception code 8 (Sys)";
        EXPECT_EQ(v[c.at + 3], 0x600Du) << "RFE returned to where the branch goes";
    }
    EXPECT_EQ(v[9], 0x10u) << "SR pushed on entry (was 0x04)";
    EXPECT_EQ(v[10], 0x14u) << "SR popped by RFE, bits 4-5 kept";
    EXPECT_EQ(v[43], v[44]) << "a SYSCALL outside a delay slot: EPC at the SYSCALL";
}

// Each fault of tests/guest/core/cpu_faults.S, taken by the guest's handler:
// EPC at the faulting word (the branch, with Cause.BD, in a delay slot; the
// fetched address for a bus error), the exception code and coprocessor
// number the console gives, and the SR pushed on entry (the cases run with
// SR 0x01, 0x40000001 for the COP2 case with CU2 set, 0x00400001 for the case
// with BEV, which is taken at the ROM vector).
TEST_F(CpuGuestTest, FaultingInstructionsAreTakenByTheGuestsHandler) {
    const GuestMailbox *mb = run("cpu_faults");
    ASSERT_EQ(mb->status, 0u);
    ASSERT_EQ(mb->count, 80u);
    const u32 RI = 10u << 2, CPU = 11u << 2, IBE = 6u << 2, BD = 0x80000000u;
    const struct {
        const char *what;
        u32 cause;
        u32 sr;
    } cases[] = {
        {"COP0 command 0", RI, 0x04},
        {"CFC0", RI, 0x04},
        {"BC0F", CPU, 0x04},
        {"LWC0", CPU, 0x04},
        {"SWC0", CPU, 0x04},
        {"MFC1", CPU | 1u << 28, 0x04},
        {"LWC1", CPU | 1u << 28, 0x04},
        {"SWC1", CPU | 1u << 28, 0x04},
        {"RTPS, CU2 clear", CPU | 2u << 28, 0x04},
        {"LWC2, CU2 clear", CPU | 2u << 28, 0x04},
        {"SWC2, CU2 clear", CPU | 2u << 28, 0x04},
        {"COP2 rs 1, CU2 set", RI, 0x40000004},
        {"MFC3", CPU | 3u << 28, 0x04},
        {"LWC3", CPU | 3u << 28, 0x04},
        {"SWC3", CPU | 3u << 28, 0x04},
        {"SPECIAL function 1", RI, 0x04},
        {"primary opcode 0x18", RI, 0x04},
        {"reserved word in a delay slot", RI | BD, 0x04},
        {"fetch from the scratchpad", IBE, 0x04},
        {"fetch from the I/O ports under BEV", IBE, 0x00400004},
    };
    const u32 *v = mb->values;
    for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
        SCOPED_TRACE(cases[n].what);
        const u32 *r = v + 4 * n;
        EXPECT_NE(r[3], 0u) << "the case ran";
        EXPECT_EQ(r[0], r[3]) << "EPC";
        EXPECT_EQ(r[1] & ~0xFF00u, cases[n].cause) << "Cause";
        EXPECT_EQ(r[2], cases[n].sr) << "SR on entry";
    }
    EXPECT_EQ(v[4 * 18 + 3], 0x1F800000u);
    EXPECT_EQ(v[4 * 19 + 3], 0xBF801000u);
}

TEST_F(CpuGuestTest, RegimmDecodesEveryRtAndLinksWhenNotTaken) {
    const GuestMailbox *mb = run("cpu_exceptions");
    ASSERT_EQ(mb->status, 0u);
    struct Case {
        u32 rt;
        int rs;
        u32 taken, link;
    } cases[] = {
        {0x02, -1, 1, 0}, {0x02, 1, 0, 0},  {0x03, 1, 1, 0},  {0x03, -1, 0, 0}, {0x12, -1, 1, 0},
        {0x13, -1, 0, 0}, {0x10, 1, 0, 1},  {0x11, -1, 0, 1}, {0x11, 0, 1, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(::testing::Message() << "rt 0x" << std::hex << c.rt << std::dec << " rs " << c.rs);
        EXPECT_EQ(mb->values[16 + 2 * i], c.taken);
        EXPECT_EQ(mb->values[17 + 2 * i], c.link) << "1: r31 = branch + 8; 0: untouched";
    }
}

TEST_F(CpuGuestTest, CauseTakesOnlyItsSoftwareBitsAndIp2FollowsTheController) {
    const GuestMailbox *mb = run("cpu_exceptions");
    ASSERT_EQ(mb->status, 0u);
    const u32 *v = mb->values;
    EXPECT_EQ(v[40], 0x20u) << "after a SYSCALL outside a delay slot";
    EXPECT_EQ(v[41], 0x320u) << "MTC0 of all ones sets bits 8-9 only";
    EXPECT_EQ(v[42], 0x20u) << "MTC0 of 0 clears them";
    EXPECT_EQ(v[45], 0x420u) << "vblank pending and enabled: IP2";
    EXPECT_EQ(v[46], 0x20u) << "IP2 clear once I_STAT is acknowledged";
    EXPECT_EQ(v[47], 0x20u) << "pending but masked: no IP2";
}

TEST_F(CpuGuestTest, AnOwnVectorAsAJumpOrLuiOriJrTakesVblanks) {
    const GuestMailbox *mb = run("vector_stub");
    ASSERT_EQ(mb->status, 0u);
    EXPECT_EQ(mb->values[3] >> 26, 2u) << "the j form was installed";
    EXPECT_EQ(mb->values[4] >> 26, 13u) << "the ori form was installed";
    EXPECT_EQ(mb->values[0], 3u) << "vblanks through j";
    EXPECT_EQ(mb->values[1], 3u) << "vblanks through lui/ori/jr";
    EXPECT_EQ(mb->values[2], 0u);
    EXPECT_GE(g_vblank_deliver_count, 6u);
}

}  // namespace
