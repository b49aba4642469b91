// The parity trace and the device trace: which events are kept, what each
// record carries, the last writers of watched words, the trigger that
// freezes the trace, wrap-around, and the names in dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/psx_cycles.h"
#include "diag/debug_server.h"
#include "diag/device_trace.h"
#include "diag/parity_trace.h"

namespace {

// Guest words by address; the BIOS process table at 0x108 points at 0x2000,
// whose first word is the current TCB.
struct FakeGuest {
    std::map<u32, u32> words;
    u32 reads = 0;
    // Two steps, as a reader must follow them: the word at 0x108 gives 0x2000, and the word there
    // gives the TCB.
    void set_current(u32 tcb) {
        words[0x108] = 0x2000;
        words[0x2000] = tcb;
    }
    // Static with a `user` pointer so it can be passed as the trace's read callback. An address
    // never set reads as 0 and is not added to the map, and every call is counted.
    static u32 read(void *user, u32 a) {
        FakeGuest *g = static_cast<FakeGuest *>(user);
        g->reads++;
        auto it = g->words.find(a);
        return it == g->words.end() ? 0 : it->second;
    }
};

class ParityTrace : public ::testing::Test {
protected:
    // The traces and both counters are global, so each test starts from an unarmed, empty trace at
    // frame 0 and cycle 0. TearDown repeats this so nothing leaks into other tests in the same
    // binary.
    void SetUp() override {
        parity_trace_reset_for_tests();
        device_trace_reset_for_tests();
        s_frame_count = 0;
        psx_cycle_count = 0;
    }
    void TearDown() override {
        parity_trace_reset_for_tests();
        device_trace_reset_for_tests();
        s_frame_count = 0;
        psx_cycle_count = 0;
    }
    // Only the kind and target vary between tests; the thread comes from the guest words, so
    // set_current must run first for a known TCB.
    void record(int kind, u32 target) {
        parity_trace_record(kind, 0x80010000u, 0x80020000u, 0x801FFF00u, target, FakeGuest::read, &guest);
    }
    std::vector<ParityEvent> all() {
        // The total keeps counting after the ring is full, so it is capped at the ring size, and
        // the vector is then cut to the number actually copied.
        std::vector<ParityEvent> v((size_t)std::min<u64>(parity_trace_total(), PARITY_RING_SIZE));
        v.resize(parity_trace_get(v.data(), (u32)v.size()));
        return v;
    }
    FakeGuest guest;
};

TEST_F(ParityTrace, NothingIsRecordedUnlessArmedOrWithoutAReader) {
    guest.set_current(0xA0001000u);
    record(PARITY_DISPATCH, 1);
    parity_trace_arm(1);
    // Armed but without a reader: dropped as well. The read count of 0 below shows that neither
    // dropped record touched guest memory.
    parity_trace_record(PARITY_DISPATCH, 0, 0, 0, 1, nullptr, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u);
    EXPECT_EQ(guest.reads, 0u);
    record(PARITY_DISPATCH, 1);
    EXPECT_EQ(parity_trace_total(), 1u);
}

// Watched TCB 0 keeps every thread's events; a watched TCB keeps only its own
// (a current TCB of 0 included among the dropped), with its saved EPC and state.
TEST_F(ParityTrace, WatchedTcbFiltersAndSuppliesEpcAndState) {
    const u32 tcb = 0xA000E35Cu;
    // 0x88 and 4 are the offsets passed to parity_trace_config below, from which the saved EPC and
    // state are read.
    guest.words[tcb + 0x88] = 0x80055550u;
    guest.words[tcb + 4] = 0x4000;
    struct Case {
        u32 watched;
        std::vector<u32> currents;
        size_t kept;
    };
    const Case cases[] = {
        {0, {tcb, 0xA0001000u, 0}, 3},
        {tcb, {tcb, 0xA0001000u, 0, tcb}, 2},
    };
    for (const Case &c : cases) {
        // Restarts the sequence at 0 for each case, which the seq check below depends on.
        parity_trace_reset_for_tests();
        parity_trace_config(c.watched, 0, 0x88, 4, nullptr, 0);
        parity_trace_arm(1);
        for (u32 cur : c.currents) {
            guest.set_current(cur);
            record(PARITY_YIELD, 0x80030000u);
        }
        const std::vector<ParityEvent> ev = all();
        ASSERT_EQ(ev.size(), c.kept) << c.watched;
        for (size_t i = 0; i < ev.size(); i++) {
            // Dropped events use up no sequence number: in the second case the fourth record is
            // kept as seq 1.
            EXPECT_EQ(ev[i].seq, i);
            EXPECT_EQ(ev[i].kind, (u32)PARITY_YIELD);
            // With no watched TCB both fields stay 0, even for the event whose current TCB has
            // these words set.
            EXPECT_EQ(ev[i].epc, c.watched ? 0x80055550u : 0u);
            EXPECT_EQ(ev[i].state, c.watched ? 0x4000u : 0u);
        }
    }
}

// Writes touching a watched word's bytes make a last writer; one ending at the
// word's start does not. Values and writers are copied into each event.
TEST_F(ParityTrace, WritesOverlappingAWatchedWordMakeItsLastWriter) {
    const u32 watch[2] = {0x801FEB78u, 0x8006D9ACu};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    parity_trace_arm(1);
    guest.set_current(0xA0001000u);
    // A write note carries no reader, so its thread is taken from the last record; without this
    // one wwt would have no TCB to show.
    record(PARITY_DISPATCH, 0);  // makes 0xA0001000 the last seen TCB
    guest.words[0x801FEB78u] = 0x11223344u;
    struct Case {
        u32 addr, size;
        bool hits;
    };
    // The watched bytes are 0x1FEB78 to 0x1FEB7B. A write of 4 at 0x1FEB76 covers up to 0x1FEB79
    // and hits; one at 0x1FEB74 ends at 0x1FEB77 and misses.
    const Case cases[] = {
        {0x1FEB7Au, 1, true},   // third byte
        {0x1FEB74u, 4, false},  // ends at the word's start
        {0x1FEB7Cu, 2, false},  // begins at its end
        {0x1FEB76u, 4, true},   // straddles its start
        {0x1FEB77u, 0, false},  // size 0 counts as one byte, just below
        {0x001FEB78u | 0xA0000000u, 2, true},  // compared physically
    };
    u32 pc = 0x80040000u;
    for (const Case &c : cases) {
        // Frame, cycle and pc all move on per case, so a stamp left by an earlier hit cannot pass
        // for this one.
        s_frame_count++;
        psx_cycle_count += 100;
        parity_trace_note_write(c.addr, c.size, ++pc);
        // Writers are copied when an event is recorded, so the note has to come first.
        record(PARITY_DISPATCH, 0);
        const ParityEvent e = all().back();
        EXPECT_EQ(e.w[0], 0x11223344u);
        // On a miss the previous writer stays in place, so the check is against this case's pc and
        // not against 0.
        EXPECT_EQ(e.wwpc[0] == pc, c.hits) << std::hex << c.addr;
        if (c.hits) {
            EXPECT_EQ(e.wwcy[0], psx_cycle_count);
            EXPECT_EQ(e.wwf[0], (u32)s_frame_count);
            EXPECT_EQ(e.wwt[0], 0xA0001000u);
        }
        EXPECT_EQ(e.wwpc[1], 0u) << "the other word was not written";
        EXPECT_EQ(e.w[2], 0u) << "slots past the count stay 0";
    }
}

TEST_F(ParityTrace, TriggerRecordIsLastAndFreezes) {
    const u32 watch[1] = {0x800CD3F8u};
    parity_trace_config(0, 0x800CD3F8u, 0x88, 0, watch, 1);
    parity_trace_arm(1);
    guest.set_current(0xA0001000u);
    record(PARITY_DISPATCH, 0x80011000u);
    // The target equals the configured trigger address, so the event is stored with kind "trigger"
    // in place of "changethread", and the freeze follows it.
    record(PARITY_CHANGETHREAD, 0x800CD3F8u);
    EXPECT_TRUE(parity_trace_is_frozen());
    EXPECT_FALSE(g_parity_write_notes) << "a frozen trace takes no write notes";
    record(PARITY_DISPATCH, 0x80011000u);
    // This address is the watched word in physical form, so only the freeze keeps the write out.
    parity_trace_note_write(0xCD3F8u, 4, 0x80099999u);
    const std::vector<ParityEvent> ev = all();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_STREQ(parity_kind_str(ev.back().kind), "trigger");
    EXPECT_EQ(ev.back().target, 0x800CD3F8u);

    // Unlike parity_trace_reset_for_tests, which also disarms.
    parity_trace_reset();
    EXPECT_FALSE(parity_trace_is_frozen());
    EXPECT_TRUE(parity_trace_is_armed()) << "a reset keeps the arming";
    EXPECT_EQ(parity_trace_total(), 0u);
    EXPECT_TRUE(all().empty());
}

TEST_F(ParityTrace, ConfigClampsTheWatchCountAndClearsWriters) {
    const u32 watch[7] = {0x80000010u, 0x80000020u, 0x80000030u, 0x80000040u,
                          0x80000050u, 0x80000060u, 0x80000070u};
    parity_trace_config(0, 0, 0x88, 0, watch, 7);
    parity_trace_arm(1);
    guest.set_current(0xA0001000u);
    // Values 1 to 7 let each slot of w show which address it was read from.
    for (u32 i = 0; i < 7; i++) guest.words[watch[i]] = i + 1;
    parity_trace_note_write(0x10, 4, 0x80001234u);
    // The seventh address lies past the limit of six, so this write matches no watched word.
    parity_trace_note_write(0x70, 4, 0x80005678u);
    record(PARITY_DISPATCH, 0);
    ParityEvent e = all().back();
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(e.w[i], i + 1) << "six words watched";
    EXPECT_EQ(e.wwpc[0], 0x80001234u);
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    // Recorded without arming again: a new configuration leaves the trace armed.
    record(PARITY_DISPATCH, 0);
    e = all().back();
    EXPECT_EQ(e.wwpc[0], 0u) << "new configuration, no writers";
    EXPECT_EQ(e.w[2], 0u);
    EXPECT_EQ(parity_trace_total(), 2u) << "configuring keeps the ring";
}

TEST_F(ParityTrace, RingWrapKeepsTheNewestOldestFirst) {
    parity_trace_arm(1);
    guest.set_current(0xA0001000u);
    // Sequence numbers run from 0 to PARITY_RING_SIZE + 9, and the first ten events are
    // overwritten.
    for (u32 i = 0; i < PARITY_RING_SIZE + 10; i++) record(PARITY_DISPATCH, i);
    std::vector<ParityEvent> ev(3);
    ASSERT_EQ(parity_trace_get(ev.data(), 3), 3u);
    // A short buffer gets the newest events, still oldest first: size + 7, + 8 and + 9.
    EXPECT_EQ(ev[0].seq, PARITY_RING_SIZE + 7);
    EXPECT_EQ(ev[2].target, PARITY_RING_SIZE + 9);
    ev = all();
    ASSERT_EQ(ev.size(), PARITY_RING_SIZE);
    EXPECT_EQ(ev.front().seq, 10u);
    // A null buffer or a count of 0 copies nothing and returns 0.
    EXPECT_EQ(parity_trace_get(nullptr, 5), 0u);
    EXPECT_EQ(parity_trace_get(ev.data(), 0), 0u);
}

TEST_F(ParityTrace, ReadNotesGoToTheirOwnRing) {
    const u32 watch[2] = {0x80000010u, 0x80000020u};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    // The address falls inside the second watched word (0x20 to 0x23), so the value goes to w[1].
    // The trace is never armed here: read notes do not need it.
    parity_trace_note_read(0x80000022u, 0xABCDu, 0x80001000u);
    parity_trace_note_read(0x80000030u, 1, 0x80001000u);
    EXPECT_EQ(parity_trace_reads_total(), 1u);
    ParityEvent e;
    ASSERT_EQ(parity_trace_reads_get(&e, 1), 1u);
    // Read records reuse the event fields: epc holds the address read and target the value.
    EXPECT_EQ(e.epc, 0x80000022u);
    EXPECT_EQ(e.target, 0xABCDu);
    EXPECT_EQ(e.w[1], 0xABCDu);
    EXPECT_EQ(parity_trace_total(), 0u);
}

TEST_F(ParityTrace, KindNames) {
    // Indexed by kind value, so the order matters. 7 is the first value without a name and yields
    // "?", as does any larger one tried here.
    const char *names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger", "?"};
    for (u32 k = 0; k < 8; k++) EXPECT_STREQ(parity_kind_str(k), names[k]);
    EXPECT_STREQ(parity_kind_str(0xFFFFFFFFu), "?");
}

// ---- device trace -----------------------------------------------------------------------

TEST_F(ParityTrace, DeviceNotesOnlyWhileArmedWithHostTime) {
    device_trace_note(DEVTRACE_GPU, 5);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    s_frame_count = 7;
    psx_cycle_count = 1234;
    device_trace_note(DEVTRACE_CDROM, 3);
    // 11 is one past the last named source. The event is still stored; only its name falls back to
    // "?".
    device_trace_note(11, 9);
    DeviceEvent ev[4];
    // Four are asked for and two returned: the note made before arming was dropped and took no
    // sequence number.
    ASSERT_EQ(device_trace_get(ev, 4), 2u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].cycle, 1234u);
    EXPECT_EQ(ev[0].frame, 7u);
    EXPECT_STREQ(device_source_str(ev[0].source), "cdrom");
    EXPECT_EQ(ev[0].value, 3u);
    EXPECT_STREQ(device_source_str(ev[1].source), "?");
    device_trace_reset();
    EXPECT_EQ(device_trace_total(), 0u);
    EXPECT_TRUE(device_trace_is_armed());
}

TEST_F(ParityTrace, DeviceRingWrapsAtItsSize) {
    device_trace_arm(1);
    for (u32 i = 0; i < DEVICE_TRACE_RING_SIZE + 5; i++) device_trace_note(DEVTRACE_TIMER2, (int)i);
    DeviceEvent ev[2];
    // The newest two of SIZE + 5 notes, oldest first; each value equals its sequence number
    // because the loop passes i.
    ASSERT_EQ(device_trace_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].seq, DEVICE_TRACE_RING_SIZE + 3);
    EXPECT_EQ(ev[1].value, DEVICE_TRACE_RING_SIZE + 4);
    const char *names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                           "timer2", "sio0", "sio1",  "spu", "pio"};
    // Checks the names by source number, 0 to 10, so a source inserted in the middle shifts every
    // later one.
    for (u32 s = 0; s < 11; s++) EXPECT_STREQ(device_source_str(s), names[s]);
}

}  // namespace
