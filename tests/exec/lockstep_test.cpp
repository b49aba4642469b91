// Lockstep record and replay through the memory map: a shadow record of guest
// loads and stores, replays that match it or differ from it in each way, the
// record's capacity, the pass's refusals, and the block report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/lockstep.h"
#include "support/guest_fixture.h"

namespace {

// The two words of the recorded run. The mismatching cases use A + 8, A + 12 and A + 16, which lie
// past B, so a wrong address cannot hit a recorded one by chance.
constexpr u32 A = 0x80001000, B = 0x80001004;

// Reads RAM straight from the host pointer instead of through psx_read_word, so a check is neither
// recorded nor answered from the record. The mask turns 0x80001000 into offset 0x1000 of the 2 MB.
u32 ram_word(u32 addr) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return w;
}

// The cases fill this by position, so the field order matters. On a mismatch expected comes from
// the replaying run and actual from the record: storing 6 where 5 was recorded gives 6 and 5. For
// kinds 1 and 2 both hold addresses, so a read of another width shows A twice and only the kind
// tells of it.
struct ReplayResult {
    int ok;
    u32 index;
    int kind;
    u32 pc, addr, expected, actual;
};

// Plays the accesses against the last record and checks that ending the replay, matched or not,
// switches the mode and the hooks off. The checks are EXPECT because gtest's ASSERT needs a void
// function.
ReplayResult replay(const std::function<void()> &accesses) {
    EXPECT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    accesses();
    // Zeroed first, so a field that the end call does not write compares as 0.
    ReplayResult r{};
    r.ok = ls_shadow_replay_end(&r.index, &r.kind, &r.pc, &r.addr, &r.expected, &r.actual);
    EXPECT_EQ(g_ls_mode, PSX_LS_OFF);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(g_mem_hooks_active & 1, 0u);
    return r;
}

class Lockstep : public ::testing::Test {
protected:
    void SetUp() override { test_machine_reset(); }
    // Runs after a failed ASSERT too, when a record or replay may still be open.
    void TearDown() override { lockstep_reset_for_tests(); }

    // The recorded run: a word read of A (holding 7), a word store of 5 to B.
    void record() {
        // Stored before the record begins, so it is not counted: the count below is 2, not 3.
        psx_write_word(A, 7);
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        EXPECT_EQ(g_mem_hooks_active & 1, 1u) << "the accessors take the hooked path";
        EXPECT_EQ(psx_read_word(A), 7u);
        psx_write_word(B, 5);
        u32 count = 0;
        // Starts at the opposite of the expected value, so the check fails if the end call never
        // writes it.
        int saw = 1;
        ASSERT_EQ(ls_shadow_record_end(&count, &saw), 1);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(saw, 0);
        EXPECT_EQ(g_mem_hooks_active & 1, 0u);
    }
};

TEST_F(Lockstep, ReplaysAgainstTheRecord) {
    struct Case {
        const char *what;
        std::function<void()> accesses;
        // With kind 0 and ok 0 the lengths differ, and index is the number of accesses matched. An
        // address mismatch gives the index of the failing access, but a value mismatch gives one
        // more: the store is entry 1 and index is 2.
        ReplayResult want;
    } cases[] = {
        {"the same run", [] { EXPECT_EQ(psx_read_word(A), 7u) << "answered from the record"; psx_write_word(B, 5); },
         {1, 2, 0, 0, 0, 0, 0}},
        {"a read of another address", [] { EXPECT_EQ(psx_read_word(A + 8), 0u); }, {0, 0, 1, 0, A + 8, A + 8, A}},
        {"a store to another address", [] { psx_read_word(A); psx_write_word(A + 12, 5); },
         {0, 1, 2, 0, A + 12, A + 12, B}},
        {"a store of another value", [] { psx_read_word(A); psx_write_word(B, 6); }, {0, 2, 3, 0, B, 6, 5}},
        {"a read of another width", [] { psx_read_half(A); }, {0, 0, 1, 0, A, A, A}},
        {"an early stop", [] { psx_read_word(A); }, {0, 1, 0, 0, 0, 0, 0}},
        {"a run past the record", [] { psx_read_word(A); psx_write_word(B, 5); EXPECT_EQ(psx_read_word(A), 0u); },
         {0, 2, 0, 0, 0, 0, 0}},
        {"only the first mismatch", [] { psx_read_word(A + 8); psx_read_word(A + 16); }, {0, 0, 1, 0, A + 8, A + 8, A}},
    };
    record();
    psx_write_word(A, 99);  // RAM changes after the record: the replay still reads 7
    // One record serves all the cases, since a replay does not use it up, even after a mismatch.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ReplayResult r = replay(c.accesses);
        EXPECT_EQ(r.ok, c.want.ok);
        EXPECT_EQ(r.index, c.want.index);
        EXPECT_EQ(r.kind, c.want.kind);
        EXPECT_EQ(r.pc, 0u);
        EXPECT_EQ(r.addr, c.want.addr);
        EXPECT_EQ(r.expected, c.want.expected);
        EXPECT_EQ(r.actual, c.want.actual);
        EXPECT_EQ(ram_word(B), 5u) << "a replay stores nothing";
        EXPECT_EQ(ram_word(A), 99u);
    }
}

TEST_F(Lockstep, ARecordHolds65536Accesses) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (u32 i = 0; i < LS_TRACE_CAP; i++) psx_read_byte(A + (i & 0xFF));
    u32 count = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 1);
    EXPECT_EQ(count, LS_TRACE_CAP);
    EXPECT_EQ(ls_shadow_replay_begin(), 1);
    // Nothing was replayed, so the pass is dropped; left open, it would make the next record begin
    // refuse.
    ls_shadow_abort();

    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // The <= makes one access more than the capacity. The count stays at the capacity, so only the
    // return value shows the overflow.
    for (u32 i = 0; i <= LS_TRACE_CAP; i++) psx_read_byte(A);
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0) << "the 65,537th access overflowed";
    EXPECT_EQ(count, LS_TRACE_CAP);
    EXPECT_EQ(ls_shadow_replay_begin(), 0) << "an overflowed record is not replayed";
}

// What the pass refuses, what the memory map leaves out of a record, and an
// exception delivered during a record.
TEST_F(Lockstep, RefusalsSuppressionAndExceptions) {
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0) << "no record runs";
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    ls_suppress_begin();
    psx_read_word(A);  // the runtime's own access
    ls_suppress_end();
    // An exception neither adds an access nor fails the record; it only sets the flag that the end
    // call hands back.
    ls_note_exception_entry();
    u32 count = 9;
    int saw = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, &saw), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(saw, 1);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // The record just ended holds no accesses, yet a replay of it may begin.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "a replay runs";
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, PSX_LS_OFF);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(ls_shadow_record_begin(), 1) << "free again after the abort";
    ls_shadow_abort();
}

TEST_F(Lockstep, BlockReportKeepsItsWindow) {
    ls_set_window(3, 12);
    ls_set_record_only(1);
    char buf[4096];
    const int n = ls_get_diverge_json(buf, sizeof buf);
    const std::string want =
        "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\",\"addr\":"
        "\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\",\"reg\":0,"
        "\"blocks_checked\":0,\"window\":[3,12],\"div_idx\":0,\"trace\":[]}";
    // The whole text is compared, so a new, renamed or reordered field breaks this test.
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, (int)want.size());
    // Fifteen characters and the terminator fill the 16 bytes, and the return value stays below
    // the buffer size, unlike snprintf's, which would give the full length.
    EXPECT_LT(ls_get_diverge_json(buf, 16), 16) << "cut to the buffer";
    EXPECT_EQ(std::strlen(buf), 15u);
}

}  // namespace
