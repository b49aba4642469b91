// BIOS high-level emulation of the core alone: the six event functions on a
// fake event control block table in guest RAM (results, table contents and
// cycle costs), calls left to the translated BIOS, configuration, and the call
// ring with its folding of repeated calls.
#include <gtest/gtest.h>

#include "bios_hle_fixture.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

// Each test sets the configuration, lays out event entries or call registers, makes a call and
// then checks the result in r2, the table words, the cycles charged and the call record. A call
// returns 1 when the emulation performed it and 0 when the BIOS is to run it. An entry is 28 bytes
// with class, status, spec, mode and function in its first five words; status is 0 for free,
// 0x1000 opened, 0x2000 enabled and 0x4000 ready. Configuration comes first, since it decides
// whether event calls are performed at all. The ring's counts start from zero in each test.
class BiosHleTest : public BiosHleFixture {
protected:
    void reset_machine() override { core_alone_reset(); }
};

// ---- event functions ----------------------------------------------------------------------

TEST_F(BiosHleTest, OpenEventTakesTheFirstFreeEntryOrReportsAFullTable) {
    psx_bios_hle_configure(1, 0);
    // Entries 0 and 1 have a status other than 0, one enabled and one merely opened, so entry 2 is
    // the first free one.
    set_entry(0, 0xF0000001u, 0x2000, 0x20, 0x2000, 0);
    set_entry(1, 0xF0000002u, 0x1000, 0x20, 0x2000, 0);
    u64 cycles = 0;
    ASSERT_EQ(b0(0x08, 0xF0000003u, 0x0004, 0x1000, 0x80050000u, &cycles), 1);
    // The descriptor is 0xF1000000 plus the entry's index, here 2.
    EXPECT_EQ(ctx.gpr[2], 0xF1000002u);
    EXPECT_EQ(cycles, 58u);
    EXPECT_EQ(field(2, 0), 0xF0000003u);
    // A new event starts opened but not enabled; it can't be delivered until EnableEvent makes
    // this 0x2000.
    EXPECT_EQ(field(2, 4), 0x1000u);
    EXPECT_EQ(field(2, 8), 0x0004u);
    EXPECT_EQ(field(2, 12), 0x1000u);
    EXPECT_EQ(field(2, 16), 0x80050000u);
    EXPECT_EQ(field(0, 0), 0xF0000001u) << "entries in use are left alone";
    const BiosHleCallRecord &r = last_record();
    EXPECT_EQ(r.kind, BIOS_HLE_PERFORMED);
    EXPECT_EQ(r.result, 0xF1000002u);
    EXPECT_EQ(r.vector, 0xB0u);
    EXPECT_EQ(r.function, 0x08u);

    // With no status left at 0 the call still counts as performed, but answers -1 and writes
    // nothing: the class stays 1 instead of becoming 5.
    for (u32 i = 0; i < ENTRIES; ++i) set_entry(i, 1, 0x1000, 2, 0x2000, 0);
    ASSERT_EQ(b0(0x08, 5, 6, 0x2000, 0, &cycles), 1);
    EXPECT_EQ(ctx.gpr[2], 0xFFFFFFFFu);
    EXPECT_EQ(cycles, 136u);
    for (u32 i = 0; i < ENTRIES; ++i) EXPECT_EQ(field(i, 0), 1u) << i;
}

TEST_F(BiosHleTest, DeliverMarksReadyAndTestEventAnswersOnce) {
    psx_bios_hle_configure(1, 0);
    // Delivery needs class, spec and the enabled status to match together. Entries 1 to 3 each
    // miss one of these, and entry 4 shows that the search goes on past the first match.
    set_entry(0, 0xF2000000u, 0x2000, 0x0002, 0x2000, 0);  // delivered
    set_entry(1, 0xF2000000u, 0x1000, 0x0002, 0x2000, 0);  // opened, not enabled
    set_entry(2, 0xF2000000u, 0x2000, 0x0004, 0x2000, 0);  // other spec
    set_entry(3, 0xF2000001u, 0x2000, 0x0002, 0x2000, 0);  // other class
    set_entry(4, 0xF2000000u, 0x2000, 0x0002, 0x2000, 0);  // delivered
    u64 cycles = 0;
    ASSERT_EQ(b0(0x07, 0xF2000000u, 0x0002, 0, 0, &cycles), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    // The cost is 12 cycles for each table entry plus 36, matching or not, because the whole table
    // is walked.
    EXPECT_EQ(cycles, 12u * ENTRIES + 36);
    const u32 expected[] = {0x4000, 0x1000, 0x2000, 0x2000, 0x4000};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(field(i, 4), expected[i]) << i;

    struct Row {
        u32 desc;
        u32 r2;
        u32 status_after;
    } rows[] = {
        {0xF1000000u, 1, 0x2000},  // ready: answered, back to enabled
        {0xF1000000u, 0, 0x2000},  // and only once
        {0xF1000001u, 0, 0x1000},  // never enabled
    };
    // The rows share the table and depend on their order: the first uses up the ready state that
    // the second then finds gone.
    for (const Row &r : rows) {
        ASSERT_EQ(b0(0x0B, r.desc, 0, 0, 0, &cycles), 1);
        EXPECT_EQ(ctx.gpr[2], r.r2) << std::hex << r.desc;
        EXPECT_EQ(cycles, 40u);
        // The low half of the descriptor is the entry index, so 0xF1000001 reads entry 1.
        EXPECT_EQ(field(r.desc & 0xFFFF, 4), r.status_after);
    }
}

TEST_F(BiosHleTest, DescriptorFunctionsChangeOnlyWhatTheyShould) {
    psx_bios_hle_configure(1, 0);
    struct Row {
        u32 f;
        u32 status_before;
        u32 status_after;
        u32 r2;
        u64 cycles;
    } rows[] = {
        {0x0C, 0x0000, 0x0000, 1, 40},  // EnableEvent on a free entry: nothing
        {0x0C, 0x1000, 0x2000, 1, 40},
        {0x0C, 0x4000, 0x2000, 1, 40},
        {0x0D, 0x0000, 0x0000, 1, 40},  // DisableEvent on a free entry: nothing
        {0x0D, 0x2000, 0x1000, 1, 40},
        {0x09, 0x2000, 0x0000, 1, 36},  // CloseEvent
        {0x0B, 0x2000, 0x2000, 0, 40},  // TestEvent, not delivered
    };
    for (const Row &r : rows) {
        // The entry is written afresh for each row, so rows don't depend on each other. Class 0x77
        // and the function address are markers that must survive even CloseEvent, which clears the
        // status alone.
        set_entry(5, 0x77, r.status_before, 0x88, 0x2000, 0x80050000u);
        u64 cycles = 0;
        ASSERT_EQ(b0(r.f, 0xF1000005u, 0, 0, 0, &cycles), 1);
        EXPECT_EQ(field(5, 4), r.status_after) << "function " << r.f << " status " << r.status_before;
        EXPECT_EQ(ctx.gpr[2], r.r2);
        EXPECT_EQ(cycles, r.cycles);
        EXPECT_EQ(field(5, 0), 0x77u);
        EXPECT_EQ(field(5, 16), 0x80050000u);
    }
}

// ---- calls left to the translated BIOS ------------------------------------------------------

TEST_F(BiosHleTest, OtherCallsAreLeftToTheBiosAndStillRecorded) {
    // Emulation is on here, so these calls are left because of their function numbers and not
    // because of the configuration.
    psx_bios_hle_configure(1, 0);
    struct Row {
        u32 vector;
        u32 f;
    } rows[] = {{0xB0, 0x0A}, {0xA0, 0x3F}, {0xC0, 0x00}, {0xB0, 0x3D}};
    for (const Row &r : rows) {
        ctx.gpr[9] = r.f;
        ctx.gpr[4] = 0x1234;
        // A marker in the result register: it must come back unchanged, while the record shows 0
        // because a call left to the BIOS has no result yet.
        ctx.gpr[2] = 0xABCD;
        const u64 before = psx_get_cycle_count();
        EXPECT_EQ(bios_hle_dispatch(&ctx, r.vector), 0);
        EXPECT_EQ(ctx.gpr[2], 0xABCDu);
        EXPECT_EQ(psx_get_cycle_count(), before);
        const BiosHleCallRecord &rec = last_record();
        EXPECT_EQ(rec.vector, r.vector);
        EXPECT_EQ(rec.function, r.f);
        EXPECT_EQ(rec.kind, BIOS_HLE_LEFT_TO_BIOS);
        EXPECT_EQ(rec.result, 0u);
    }
    // The four calls differ in vector or function, so none folds into another.
    EXPECT_EQ(psx_hle_ring_seq(), 4u);
    // An address that is no call vector is turned away before recording, so the sequence stays at
    // 4.
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x80000u), 0) << "any other target";
    EXPECT_EQ(psx_hle_ring_seq(), 4u);
}

TEST_F(BiosHleTest, EventFunctionsNeedCallEmulationAndAUsableTable) {
    struct Row {
        const char *name;
        int call_hle;
        u32 table;
        u32 size;
    } rows[] = {
        {"call emulation off", 0, TABLE, ENTRIES * 28},
        {"no table", 1, 0, ENTRIES * 28},
        {"no entries", 1, TABLE, 27},
        {"more than 4096 entries", 1, TABLE, 4097 * 28},
    };
    for (const Row &r : rows) {
        // Boot skip stays on in all rows, which keeps the hook installed when call emulation is
        // off.
        psx_bios_hle_configure(r.call_hle, 1);
        psx_write_word(0xA0000120u, r.table);
        // The size is in bytes: 27 is one short of a single 28-byte entry and so gives no entries.
        psx_write_word(0xA0000124u, r.size);
        // A free entry 0 is what OpenEvent would take; its status staying 0 shows that the table
        // was not touched.
        set_entry(0, 0, 0, 0, 0, 0);
        EXPECT_EQ(b0(0x08, 1, 2, 0x2000, 0), 0) << r.name;
        EXPECT_EQ(field(0, 4), 0u) << r.name;
        EXPECT_EQ(last_record().kind, BIOS_HLE_LEFT_TO_BIOS) << r.name;
    }
    psx_write_word(0xA0000120u, TABLE);
    // Exactly at the limit, one entry below the refused 4097. Entry 0 is still free from the last
    // row, so the open succeeds.
    psx_write_word(0xA0000124u, 4096 * 28);
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(b0(0x08, 1, 2, 0x2000, 0), 1) << "4096 entries are usable";
}

// ---- configuration ---------------------------------------------------------------------------

TEST_F(BiosHleTest, ConfigurationInstallsTheHookOnlyWhenAFeatureIsOn) {
    struct Row {
        int call_hle, boot_skip;
        bool hook;
        const char *backend;
    } rows[] = {
        {0, 0, false, "LLE (recompiled BIOS)"},
        {1, 0, true, "HLE (LLE fallback)"},
        {0, 1, true, "LLE (recompiled BIOS)"},
        {7, 7, true, "HLE (LLE fallback)"},
    };
    for (const Row &r : rows) {
        // Either feature alone needs the hook, but the backend name follows call emulation only,
        // so boot skip by itself still reports LLE. Values such as 7 count as on and read back as
        // 1.
        PsxBiosHleHook h = psx_bios_hle_configure(r.call_hle, r.boot_skip);
        EXPECT_EQ(h != nullptr, r.hook);
        EXPECT_EQ(g_psx_bios_hle_hook, h);
        EXPECT_STREQ(psx_bios_hle_backend_name(), r.backend);
        EXPECT_EQ(psx_bios_hle_enabled(), r.call_hle ? 1 : 0);
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), r.boot_skip ? 1 : 0);
    }
}

// ---- the call ring --------------------------------------------------------------------------

TEST_F(BiosHleTest, RepeatedIdenticalCallsFoldIntoOneRecord) {
    psx_bios_hle_configure(1, 0);
    // Starts ready: the first EnableEvent moves it to 0x2000 and the later ones leave it there,
    // yet all answer 1, so they still count as the same call.
    set_entry(0, 1, 0x4000, 2, 0x2000, 0);
    // Thread control block: word 0x108 points at the process block, whose first
    // word is the current block.
    psx_write_word(0xA0000108u, 0x80006000u);
    psx_write_word(0x80006000u, 0x80007000u);

    u64 first = psx_get_cycle_count();
    for (int i = 0; i < 5; ++i) {
        // Time passes between the calls, so folding can't depend on their falling on the same
        // cycle.
        psx_advance_cycles(100);
        b0(0x0C, 0xF1000000u);  // EnableEvent: same arguments, same result every time
    }
    ASSERT_EQ(psx_hle_ring_seq(), 1u);
    const BiosHleCallRecord *r = psx_hle_ring_entry(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->repeat, 5u);
    EXPECT_EQ(r->first_cycle, first + 100 + 40) << "recorded after its cycles are charged";
    // Each round takes 100 + 40 cycles, so the fifth call ends 700 after the start, against 140
    // for the first.
    EXPECT_EQ(r->last_cycle, psx_get_cycle_count());
    EXPECT_LT(r->first_cycle, r->last_cycle);
    EXPECT_EQ(r->tcb, 0x80007000u);
    EXPECT_EQ(r->ra, RA);

    // A different argument, return address or result makes a new record.
    b0(0x0C, 0xF1000001u);
    // From here one thing changes at a time: the new argument made record 1, this return address
    // makes record 2, and the two TestEvent answers make 3 and 4.
    ctx.gpr[31] = RA + 8;
    b0(0x0C, 0xF1000001u);
    // Made ready again so that TestEvent answers 1 and then 0 for the same arguments.
    set_entry(0, 1, 0x4000, 2, 0x2000, 0);
    b0(0x0B, 0xF1000000u);  // result 1
    b0(0x0B, 0xF1000000u);  // result 0
    EXPECT_EQ(psx_hle_ring_seq(), 5u);

    // Folding looks back 8 records only.
    ctx.gpr[31] = RA;
    // Eight differing arguments fill records 5 to 12, the whole window, and push record 0 out of
    // reach.
    for (u32 i = 0; i < 8; ++i) b0(0x0C, 0xF1000100u + i);
    ASSERT_EQ(psx_hle_ring_seq(), 13u);
    b0(0x0C, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), 14u) << "the first record is out of the window";
    // This argument is in record 6. After record 13 was added the window is 6 to 13, so it is the
    // oldest record that can still take a repeat.
    b0(0x0C, 0xF1000100u + 1);
    EXPECT_EQ(psx_hle_ring_seq(), 14u);
    EXPECT_EQ(psx_hle_ring_entry(6)->repeat, 2u);

    // A process block pointer outside RAM gives no thread control block.
    psx_write_word(0xA0000108u, 0x1F800000u);
    // 0x1F800000 is the scratchpad; the pointer is not followed there and the record carries 0.
    b0(0x0C, 0xF1000000u);
    EXPECT_EQ(last_record().tcb, 0u);
}

TEST_F(BiosHleTest, RingKeepsTheNewest16384Records) {
    // Recording works with call emulation off; boot skip alone is enough to set up the hook.
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(psx_hle_ring_entry(0), nullptr);
    const u32 total = BIOS_HLE_RING_SIZE + 10;
    for (u32 i = 0; i < total; ++i) {
        // A new argument each time keeps the calls from folding, so there is one record for each
        // call.
        ctx.gpr[4] = i;
        bios_hle_dispatch(&ctx, 0xA0);
    }
    ASSERT_EQ(psx_hle_ring_seq(), total);
    // Entries are asked for by sequence number, not by slot. With 10 more calls than the ring
    // holds, 0 to 9 are overwritten and 10 is the oldest left.
    EXPECT_EQ(psx_hle_ring_entry(9), nullptr);
    ASSERT_NE(psx_hle_ring_entry(10), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(10)->a0, 10u);
    EXPECT_EQ(psx_hle_ring_entry(10)->seq, 10u);
    EXPECT_EQ(psx_hle_ring_entry(total - 1)->a0, total - 1);
    // The next sequence number has no record yet, so the valid range ends at total - 1.
    EXPECT_EQ(psx_hle_ring_entry(total), nullptr);
}

}  // namespace
