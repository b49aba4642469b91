// The call tracer: game start (once, by the entry address or unchanged game
// code, with its effects), the armed call trace and its parsing from the
// environment, the instruction-log freeze, and the dispatch-tail and
// stack-domain rings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_tables.h"
#include "support/guest_fixture.h"

namespace {

// The tracer keeps its state in globals, so SetUp resets the machine and unsets both variables:
// the tests compare absolute sequence numbers and expect them to start at 0. The stack pointer set
// here is also the first one the stack-domain test records.
class FntraceTest : public ::testing::Test {
protected:
    CPUState ctx;
    void SetUp() override {
        unsetenv("PSX_FNTRACE_ALL");
        unsetenv("PSX_FNTRACE_ARM");
        test_machine_reset();
        psx_cpu_state_init(&ctx);
        ctx.gpr[29] = 0x801FFF00;
        // A frozen log stops the armed trace, so a freeze left by one test would leave the next
        // one's ring empty.
        g_insn_log_frozen = 0;
    }
    void TearDown() override {
        // Installed tables point at arrays owned by a test, and ctx dies with the fixture; neither
        // may stay reachable for the next test.
        psx_tables_reset();
        memory_set_sr_ptr(nullptr);
        unsetenv("PSX_FNTRACE_ARM");
    }
    // The armed addresses in slot order, so a comparison checks order as well as content. The
    // all-flag is not part of the list.
    std::vector<u32> armed() {
        std::vector<u32> v;
        for (u32 i = 0; i < fntrace_arm_count(); ++i) v.push_back(fntrace_arm_get(i));
        return v;
    }
};

// ---- game start ------------------------------------------------------------------------------

TEST_F(FntraceTest, EntryAddressMarksGameStartOnceWithItsEffects) {
    u8 *ram = memory_get_ram_ptr();
    fntrace_set_game_range(0x80010000);
    dirty_ram_mark_executable_range(0x20000, 0x1000);  // loaded before the game ran
    // A nonzero fill makes the clearing of these 16 bytes at game start visible.
    for (int i = 0; i < 16; ++i) ram[i] = 0xB0;          // boot scratch
    fntrace_record(&ctx, 0xBFC00000);
    EXPECT_FALSE(fntrace_is_game_started());

    // 0x80010000 and 0x00010000 both reduce to physical 0x10000, so this counts as the entry;
    // 0xBFC00000 above does not.
    fntrace_record(&ctx, 0x00010000);  // physical addresses compare
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_FALSE(dirty_ram_is_dirty(0x20000)) << "baseline cleared";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ram[i], 0) << i;

    // Once per run: later dispatches of the entry change nothing.
    dirty_ram_mark_executable_range(0x20000, 0x1000);
    // Set up both effects again: if game start ran a second time, the page would be clean and this
    // byte 0.
    ram[0] = 0xB0;
    fntrace_record(&ctx, 0x80010000);
    EXPECT_TRUE(dirty_ram_is_dirty(0x20000));
    EXPECT_EQ(ram[0], 0xB0);

    fntrace_set_game_range(0x80010000);  // start-up arms detection again
    EXPECT_FALSE(fntrace_is_game_started());
}

TEST_F(FntraceTest, UnchangedGameCodeMarksGameStartBeforeTheEntry) {
    static const PsxGameCodeRange ranges[] = {{0x80020000, 0x40}};
    // The row names one range, starting at index 0: the 0x40 bytes at 0x80020000. Its function may
    // be null because recording a dispatch does not run it.
    static const PsxGameDispatchRow game[] = {{0x80020000, 0, 0, 1, nullptr}};
    psx_tables_install(PsxGuestTables{nullptr, 0, game, 1, ranges, 1, nullptr, 0});
    // Covers RAM from 0x10000 up to 0xA17FF with zeros, which equals the reset RAM, so the
    // function counts as unchanged until a word is stored.
    static std::vector<u8> image(0xA1800 - 0x10000, 0);
    fntrace_set_game_range(0x80010000);

    fntrace_record(&ctx, 0x80020000);
    EXPECT_FALSE(fntrace_is_game_started()) << "no text image registered";

    dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());
    psx_write_word(0x80020008, 0x24020001);  // the function's code changed
    fntrace_record(&ctx, 0x80020000);
    EXPECT_FALSE(fntrace_is_game_started());

    // The comparison is by content: putting the zero back is enough, although the word has been
    // stored to twice.
    psx_write_word(0x80020008, 0);  // back as translated
    fntrace_record(&ctx, 0x80020000);
    EXPECT_TRUE(fntrace_is_game_started());
}

TEST_F(FntraceTest, WithoutAnEntryNothingMarksGameStart) {
    static const PsxGameCodeRange ranges[] = {{0x80010000, 0x40}};
    static const PsxGameDispatchRow game[] = {{0x80010000, 0, 0, 1, nullptr}};
    psx_tables_install(PsxGuestTables{nullptr, 0, game, 1, ranges, 1, nullptr, 0});
    static std::vector<u8> image(0xA1800 - 0x10000, 0);
    dirty_ram_register_text_image(0x10000, image.data(), (u32)image.size());
    // The row at 0x80010000 matches its image and would mark the start if an entry were set; 0
    // turns detection off.
    fntrace_set_game_range(0);
    fntrace_record(&ctx, 0x80010000);
    // Address 0 equals the unset entry and still must not match.
    fntrace_record(&ctx, 0);
    EXPECT_FALSE(fntrace_is_game_started());
}

// ---- armed call trace ---------------------------------------------------------------------------

TEST_F(FntraceTest, ArmingFromTheEnvironment) {
    struct Case {
        const char *value;
        std::vector<u32> armed;
        int all;
    } cases[] = {
        {"0x80012345, ALL", {0x80012345}, 1},
        {"0x80012345;0", {}, 0},
        {"8001A954", {8001}, 0},  // the letter ends the number; the rest is skipped
        {"all\t0x80010000\n0x80010000", {0x80010000}, 1},
        {"ALLOW 0x10", {0x10}, 0},  // not the ALL token
        {"0xFFFFFFFF", {}, 1},
        {"010 junk 12", {8, 12}, 0},  // octal
        {"0x100000000", {}, 0},       // does not fit 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Arming adds to what is there, so without this the addresses and the all-flag of one case
        // would carry into the next.
        fntrace_arm_clear();
        setenv("PSX_FNTRACE_ARM", c.value, 1);
        fntrace_arm_from_env("PSX_FNTRACE_ARM");
        EXPECT_EQ(armed(), c.armed);
        EXPECT_EQ(fntrace_arm_all(), c.all);
    }
}

TEST_F(FntraceTest, ArmingKeeps32DistinctAddresses) {
    // i % 33 yields 33 distinct addresses. The one for i = 32 finds all 32 slots taken and is
    // dropped; i = 33 to 39 repeat the first seven and add nothing.
    for (u32 i = 0; i < 40; ++i) fntrace_arm(0x80010000 + 4 * (i % 33));
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x80010000u + 4 * 31);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    // Arming 0 empties the list, as the 0 does in the environment string.
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(FntraceTest, ArmedTargetsAreRecordedUntilTheInstructionLogFreezes) {
    EXPECT_EQ(g_fntrace_ring, nullptr) << "no ring until something is armed";
    fntrace_record(&ctx, 0x80010000);
    EXPECT_EQ(g_fntrace_seq, 0u);

    fntrace_arm(0x80010000);
    ASSERT_NE(g_fntrace_ring, nullptr);
    ctx.gpr[31] = 0x80012008;
    ctx.gpr[4] = 4;
    ctx.gpr[19] = 19;
    fntrace_record(&ctx, 0x80010000);
    // Unlike game start, which compares physical addresses, the armed trace tells 0x00010000 from
    // 0x80010000.
    fntrace_record(&ctx, 0x00010000);  // compared in full: not armed
    ASSERT_EQ(g_fntrace_seq, 1u);
    const FntraceRecord &r = g_fntrace_ring[0];
    EXPECT_EQ(r.target, 0x80010000u);
    EXPECT_EQ(r.ra, 0x80012008u);
    EXPECT_EQ(r.a0, 4u);
    EXPECT_EQ(r.s3, 19u);
    EXPECT_EQ(r.sp, 0x801FFF00u);

    fntrace_record(&ctx, 0x0000003C);  // a jump through a null pointer freezes the log
    EXPECT_EQ(g_insn_log_frozen, 1);
    fntrace_record(&ctx, 0x80010000);
    EXPECT_EQ(g_fntrace_seq, 1u) << "nothing recorded once frozen";

    fntrace_arm(0xFFFFFFFF);
    g_insn_log_frozen = 0;  // the debug server arms a new freeze
    fntrace_record(&ctx, 0x80034560);
    EXPECT_EQ(g_fntrace_seq, 2u) << "the all-flag records every target";
}

// ---- rings -------------------------------------------------------------------------------

TEST_F(FntraceTest, StackDomainRecordsOnlyMovesToAnother64KRegion) {
    fntrace_record(&ctx, 0x80010000);  // first stack seen: nothing to compare with
    EXPECT_EQ(g_spdom_seq, 0u);
    // Still in region 0x801F, like 0x801FFF00, so no record is made and the remembered stack stays
    // 0x801FFF00. The next value, in region 0x800E, is the first move.
    ctx.gpr[29] = 0x801FEF00;
    fntrace_record(&ctx, 0x80010010);
    EXPECT_EQ(g_spdom_seq, 0u);
    ctx.gpr[29] = 0x800E0000;
    ctx.gpr[31] = 0x80012008;
    fntrace_record(&ctx, 0x80010020);
    ASSERT_EQ(g_spdom_seq, 1u);
    const SpdomRecord &r = g_spdom_ring[0];
    EXPECT_EQ(r.prev_sp, 0x801FFF00u) << "the last stack that started a region";
    EXPECT_EQ(r.new_sp, 0x800E0000u);
    EXPECT_EQ(r.target, 0x80010020u);
    EXPECT_EQ(r.ra, 0x80012008u);
    EXPECT_EQ(r.tcb, 0u) << "no process control block yet";
}

TEST_F(FntraceTest, DispatchTailKeepsTheLast128) {
    // Nothing is armed, yet each dispatch lands in the tail. The ring has 128 slots: records 128
    // and 129 overwrite slots 0 and 1, while slot 2 still holds record 2. The sequence number
    // keeps counting to 130.
    for (u32 i = 0; i < 130; ++i) {
        ctx.gpr[31] = i;
        fntrace_record(&ctx, 0x80010000 + 4 * i);
    }
    EXPECT_EQ(g_disp_tail_seq, 130u);
    EXPECT_EQ(g_disp_tail[0].target, 0x80010000u + 4 * 128);
    EXPECT_EQ(g_disp_tail[1].ra, 129u);
    EXPECT_EQ(g_disp_tail[2].target, 0x80010000u + 4 * 2);
}

}  // namespace
