// The whole machine without translated code: a boot ROM assembled at build
// time starts at the reset vector with the empty stand-in tables, runs its
// instruction-class checks in ROM, copies a routine into RAM and calls it
// there (and back into ROM from it), and reports through the mailbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/guest_tables.h"
#include "exec/interp_exec.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

constexpr u64 BUDGET = 20'000'000;

struct Expect {
    u32 index;
    u32 value;
    const char *what;
};

// Mailbox word, expected value, check (the offsets interp_main.c uses).
const Expect k_expected[] = {
    // ALU and shifts (0x12345678 op 0xF0F0F0F0 unless noted)
    {0, 0x03254768, "addu"},
    {1, 0x21436588, "subu"},
    {2, 0x10305070, "and"},
    {3, 0xF2F4F6F8, "or"},
    {4, 0xE2C4A688, "xor"},
    {5, 0x0D0B0907, "nor"},
    {6, 1, "slt negative < positive"},
    {7, 0, "sltu"},
    {8, 0x23456780, "sll 4"},
    {9, 0x0F0F0F0F, "srl 4"},
    {10, 0xFF0F0F0F, "sra 4"},
    {11, 0x23456780, "sllv by 36 (5 bits)"},
    {12, 0x0F0F0F0F, "srlv"},
    {13, 0xFF0F0F0F, "srav"},
    {14, 0x12340000, "addiu negative immediate"},
    {15, 1, "slti -1"},
    {16, 1, "sltiu against 0xFFFFFFFF"},
    {17, 0xF0F0, "andi"},
    {18, 0x8000, "ori zero-extends"},
    {19, 0x1234A987, "xori"},
    {20, 0x80010000, "lui"},
    {21, 0, "write to r0"},
    {22, 0x03254768, "add"},
    {23, 0, "sub"},
    {24, 0x12345679, "addi"},
    {25, 0, "slti false"},
    // branches and jumps
    {32, 33, "beq/bne delay slots, taken and not"},
    {33, 127, "blez/bgtz/bltz/bgez"},
    {34, 0, "bgezal link"},
    {35, 0, "bltzal not taken still links"},
    {36, 7, "delay slots of bgezal, bltzal, j"},
    {37, 42, "jal with the argument in its delay slot"},
    {38, 15, "jalr"},
    {39, 101, "jalr with the link in t8"},
    {40, 15, "jr delay slot"},
    {41, 11, "store in the return's delay slot"},
    // loads and stores
    {48, 0x01, "lb"},
    {49, 0x7F, "lb"},
    {50, 0xFFFFFFFF, "lb sign"},
    {51, 0xFFFFFF80, "lb 0x80"},
    {52, 0x80, "lbu 0x80"},
    {53, 0x7F01, "lh"},
    {54, 0xFFFF80FF, "lh sign"},
    {55, 0x80FF, "lhu"},
    {56, 0x80FF7F01, "lw"},
    {57, 0xCDEFAB01, "sb and sh"},
    {58, 0, "load into r0"},
    {59, 0x14131211, "lwr/lwl pair at offset 5"},
    {60, 0x10AAAAAA, "lwl +0"},
    {61, 0x1110AAAA, "lwl +1"},
    {62, 0x121110AA, "lwl +2"},
    {63, 0x13121110, "lwl +3"},
    {64, 0x13121110, "lwr +0"},
    {65, 0xAA131211, "lwr +1"},
    {66, 0xAAAA1312, "lwr +2"},
    {67, 0xAAAAAA13, "lwr +3"},
    {68, 0x112233AA, "swl +0"},
    {69, 0x1122AABB, "swl +1 keeps the top half"},
    {70, 0x11AABBCC, "swl +2"},
    {71, 0xAABBCCDD, "swl +3"},
    {72, 0xAABBCCDD, "swr +0"},
    {73, 0xBBCCDD44, "swr +1"},
    {74, 0xCCDD3344, "swr +2"},
    {75, 0xDD223344, "swr +3"},
    {76, 0xBBCCDD00, "unaligned word store, low part"},
    {77, 0x000000AA, "unaligned word store, high part"},
    // multiply and divide
    {88, 0xFFFFFFFF, "mult -3*7 hi"},
    {89, 0xFFFFFFEB, "mult -3*7 lo"},
    {90, 0xFFFFFFFE, "multu hi"},
    {91, 0x00000001, "multu lo"},
    {92, 0xFFFFFFFD, "div 7/-2 lo"},
    {93, 1, "div 7/-2 hi"},
    {94, 1, "div -5/0 lo"},
    {95, 0xFFFFFFFB, "div -5/0 hi"},
    {96, 0xFFFFFFFF, "div 5/0 lo"},
    {97, 5, "div 5/0 hi"},
    {98, 0x80000000, "div 0x80000000/-1 lo"},
    {99, 0, "div 0x80000000/-1 hi"},
    {100, 0xFFFFFFFF, "divu 5/0 lo"},
    {101, 5, "divu 5/0 hi"},
    {102, 0x0FFFFFFF, "divu lo"},
    {103, 15, "divu hi"},
    {104, 0x1234, "mthi/mfhi"},
    {105, 0x5678, "mtlo/mflo"},
    // coprocessors, system calls, RAM code
    {112, 0x00400000, "mfc0 SR at reset"},
    {113, 0x80001234, "mtc0/mfc0"},
    {114, 0x0040003F, "rfe"},
    {120, 9, "gte SQR MAC1"},
    {121, 16, "gte SQR MAC2"},
    {122, 25, "gte SQR MAC3"},
    {123, 0x00020001, "ctc2/cfc2"},
    {124, 0x00050004, "lwc2/swc2"},
    {128, 0, "EnterCriticalSection"},
    {129, 0, "ExitCriticalSection"},
    {130, 0x00400401, "SR after ExitCriticalSection"},
    {136, 5050, "routine copied to RAM"},
    {137, 43, "RAM routine calling back into ROM"},
};

TEST(InterpBoot, RomFixtureRunsEveryInstructionClassFromTheResetVector) {
    unsetenv("PSX_INTERPRET_ALL");
    CPUState ctx;
    test_machine_reset();
    ASSERT_EQ(g_psx_tables.bios_count, 0u) << "the stand-in tables are linked";
    EXPECT_EQ(psx_interpret_all_active(), 1) << "on by itself with an empty BIOS table";

    GuestRunResult r = guest_run_rom_named(&ctx, "interp_rom", BUDGET);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles << ", instructions " << r.instructions;
    const GuestMailbox *mb = guest_mailbox();
    EXPECT_EQ(mb->status, 0u);
    EXPECT_EQ(mb->count, 138u);
    for (const Expect &e : k_expected)
        EXPECT_EQ(mb->values[e.index], e.value) << "word " << e.index << ": " << e.what;

    // Executed-code bitmaps: the RAM routine is marked, ROM code never is.
    const u32 ram_routine = 0x80000u;
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[ram_routine >> 7] & 1u, 0u);
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[ram_routine >> 17] & (1u << ((ram_routine >> 12) & 31)), 0u);
    u32 pages = 0;
    for (u32 w : g_dirty_ram_exec_page_bitmap) pages += (u32)__builtin_popcount(w);
    EXPECT_EQ(pages, 1u) << "only the RAM routine's page ran code";
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_GT(r.instructions, 1000u);
}

// The run's decoded-word cache changes nothing a guest can see: the fixture,
// which also copies a routine into RAM and runs it, takes the same guest time
// and reports the same values with the cache off.
TEST(InterpBoot, TheDecodedWordCacheLeavesCyclesAndResultsAsTheyWere) {
    unsetenv("PSX_INTERPRET_ALL");
    GuestRunResult with[2];
    std::vector<u32> values[2];
    for (int on = 0; on < 2; ++on) {
        CPUState ctx;
        test_machine_reset();
        interp_exec_set_decoded_cache(on);
        with[on] = guest_run_rom_named(&ctx, "interp_rom", BUDGET);
        const GuestMailbox *mb = guest_mailbox();
        values[on].assign(mb->values, mb->values + mb->count);
        ASSERT_TRUE(with[on].finished);
    }
    interp_exec_set_decoded_cache(1);
    EXPECT_EQ(with[0].cycles, with[1].cycles);
    EXPECT_EQ(with[0].instructions, with[1].instructions);
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(values[1].size(), 138u);
}

TEST(InterpBoot, HelloRomFinishesAndReportsThroughTheMailbox) {
    CPUState ctx;
    GuestRunResult r = guest_run_rom_named(&ctx, "hello_rom", BUDGET);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(guest_mailbox()->status, 0u);
    EXPECT_EQ(guest_mailbox()->values[0], 0xC0FFEEu);
    EXPECT_EQ(guest_mailbox()->values[1], 55u);
    EXPECT_EQ(guest_mailbox()->values[2], 42u);
}

TEST(InterpBoot, TheBudgetStopsAGuestThatNeverFinishes) {
    CPUState ctx;
    auto rom = read_binary_file(guest_program_path("boot_readback", "rom"));  // spins at the reset vector
    GuestRunResult r = guest_run_rom(&ctx, rom, 3'000'000);
    EXPECT_FALSE(r.finished);
    EXPECT_GE(r.cycles, 3'000'000u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

}  // namespace
