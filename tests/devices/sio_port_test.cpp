// Serial port registers, reset, the snapshot block, and the memory-card traffic
// recorders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "devices/card_data_writes.h"
#include "devices/card_read_summary.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_harness.h"
#include "support/guest_fixture.h"

using namespace sio_test;

namespace {

class SioPortTest : public ::testing::Test {
protected:
    // Each test gets its own scratch directory for the card files, so a sector written by one test
    // is not found by the next.
    ScratchDir dir;
    // Counters and rings are compared with this baseline through its new_ and index helpers, not
    // with zero.
    SioDiagMark mark;

    void SetUp() override {
        memcard_init(dir.path.c_str());
        sio_reset_for_tests();
        sio_set_pad_connected(0, 1);
        // Cleared so that a serial interrupt bit seen later was raised by the test itself.
        i_stat = 0;
        mark = SioDiagMark();  // the reset above cleared the counters it holds
    }
};

TEST_F(SioPortTest, RegisterFile) {
    EXPECT_EQ(sio_read(STAT), 0x5u) << "power-on status: TX ready and finished";
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    // Only the low 16 bits are kept: 0x1234000D reads back as 0x000D in the table below.
    sio_write(MODE, 0x1234000D);
    sio_write(BAUD, 0x0088);
    sio_write(CTRL, 0x0004);
    sio_write(STAT, 0xFFFF);  // ignored
    sio_write(0x1F801050, 0x77);  // outside the registers: ignored
    struct {
        u32 addr;
        u32 value;
    } rows[] = {{MODE, 0x000D}, {BAUD, 0x0088}, {CTRL, 0x0004}, {STAT, 0x0005}, {0x1F801042, 0}, {0x1F80105C, 0}};
    for (auto &r : rows) EXPECT_EQ(sio_read(r.addr), r.value) << std::hex << r.addr;
}

// A byte read is its lane of the halfword register; a byte store writes the low
// byte at the register's word address.
TEST_F(SioPortTest, PortBytesAndHalves) {
    // A halfword store drops everything above bit 15, so 0xFF12DC is held as 0x12DC. The odd
    // address then reads the high lane, 0x12, and the even address the low lane, 0xDC.
    sio_port_write(0x1F80105E, 0xFF12DC, 2);
    EXPECT_EQ(sio_port_read(0x1F80105E, 2), 0x12DCu);
    EXPECT_EQ(sio_port_read(0x1F80105F, 1), 0x12u);
    EXPECT_EQ(sio_port_read(0x1F80105E, 1), 0xDCu);
    sio_port_write(0x1F80105F, 0x34, 1);  // lands at 0x1F80105C
    // The byte store to the odd address went to the word address below, so this halfword must keep
    // both of its bytes.
    EXPECT_EQ(sio_read(0x1F80105E), 0x12DCu);
    sio_port_write(0x1F80105A, 0x40, 1);  // lands at 0x1F801058, the mode
    EXPECT_EQ(sio_read(0x1F801058), 0x40u);
}

TEST_F(SioPortTest, ResetReturnsThePortToIdle) {
    select_port(0);
    std::vector<u8> tx = card_read_cmd(0);
    // Twelve bytes stop inside the read command, which gives the reset an open transaction to
    // abort.
    for (int i = 0; i < 12; ++i) card_byte(tx[i]);
    sio_write(DATA, 0x00);  // a byte on the wire
    ASSERT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    // Writing 0x0040 resets the port at once. The bit is not kept, so CTRL reads 0, and the byte
    // on the wire no longer has an interrupt due.
    sio_write(CTRL, 0x0040);
    EXPECT_EQ(sio_read(CTRL), 0u);
    EXPECT_EQ(sio_read(STAT), 0x5u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), NONE);
    EXPECT_FALSE(sio_card_protocol_active());
    EXPECT_EQ(sio_get_mc_abort_count() - mark.aborts, 1);
    ASSERT_EQ(mark.new_txns(), 1u);
    EXPECT_EQ(mark.txn(0).end_reason, SIO_TXN_ABORT_RESET);
    // The next command starts cleanly, from the port's parked record (the reset
    // ended the transaction without storing the cleared FLAG back).
    EXPECT_EQ(rx_of(transact(0, {0x81, 'S', 0, 0}, card_byte)), (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D}));
}

TEST_F(SioPortTest, SnapshotRefusesAWrongSize) {
    select_port(0);
    // One byte leaves the port away from idle, so a refused restore that reset it would also show
    // in the comparison.
    card_byte(0x81);
    std::vector<u8> before(549), block(549, 0xEE), after(549);
    EXPECT_EQ(sio_snapshot_bytes(), 549);
    sio_snapshot_write(before.data());
    // One byte short, one byte long and a null block must all be refused before any state is
    // touched. The 0xEE fill would show up in the second snapshot if part of it were copied in.
    EXPECT_EQ(sio_snapshot_read(block.data(), 548), 0);
    EXPECT_EQ(sio_snapshot_read(block.data(), 550), 0);
    EXPECT_EQ(sio_snapshot_read(nullptr, 549), 0);
    sio_snapshot_write(after.data());
    EXPECT_EQ(after, before);
}

TEST_F(SioPortTest, SnapshotMidReadContinuesTheRead) {
    std::vector<u8> data(128);
    // Multiplying by an odd number gives 128 different byte values, so a skipped or repeated
    // position in the restored read cannot go unnoticed.
    for (int i = 0; i < 128; ++i) data[i] = (u8)(i * 5 + 1);
    ASSERT_EQ(memcard_write_sector(0, 7, data.data()), 0);

    select_port(0);
    std::vector<u8> tx = card_read_cmd(7);
    for (int i = 0; i < 50; ++i) card_byte(tx[i]);
    sio_write(DATA, tx[50]);  // mid-shift, with timing state in the block
    sio_advance(400);
    std::vector<u8> block(549);
    sio_snapshot_write(block.data());

    // Finishes the read from the exact point of the snapshot, so it must run first with the port
    // as it stood and then right after the restore. The byte in flight had used 400 of its 1088
    // cycles, leaving 688, and 170 more pass before the acknowledge.
    auto rest = [&] {
        sio_advance(1088 - 400);
        sio_advance(170);
        acknowledge();
        std::vector<u8> rx = {sio_peek_rx_data()};
        for (size_t i = 51; i < tx.size(); ++i) rx.push_back(card_byte(tx[i]).rx);
        return rx;
    };
    std::vector<u8> first = rest();
    deselect();
    // Scramble the port, then restore.
    sio_init();
    // A different command leaves other protocol state behind, so the second run can match the
    // first only if the block brings the read back.
    transact(0, {0x81, 'S', 0, 0, 0, 0, 0, 0}, card_byte);
    ASSERT_EQ(sio_snapshot_read(block.data(), 549), 1);
    EXPECT_TRUE(sio_card_protocol_active());
    std::vector<u8> second = rest();
    EXPECT_EQ(second, first);
    // The command has 140 bytes and 50 were sent before the snapshot, so 90 replies remain: data
    // bytes 40 to 127, which are 88, then two closing bytes, the last being 'G'.
    ASSERT_EQ(second.size(), 90u);
    EXPECT_TRUE(std::equal(data.begin() + 40, data.end(), second.begin()));
    EXPECT_EQ(second.back(), 'G');

    std::vector<u8> again(549);
    ASSERT_EQ(sio_snapshot_read(block.data(), 549), 1);
    sio_snapshot_write(again.data());
    EXPECT_EQ(again, block) << "write after read gives the same block";
}

// Only a restored block arms the access-counted interrupt.
TEST_F(SioPortTest, AccessCountdownFromARestoredBlock) {
    std::vector<u8> block(549);
    sio_snapshot_write(block.data());
    // These are byte offsets into the 549-byte block. A change to the snapshot layout must move
    // them too, or the test patches other fields.
    const int armed = 529, countdown = 533;
    block[armed] = 1;
    block[countdown] = 3;
    ASSERT_EQ(sio_snapshot_read(block.data(), 549), 1);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 3u);
    // The read and the write use up two of the three counts without raising the interrupt. The
    // tick then raises it although zero cycles pass, which shows that accesses are counted here
    // and not time.
    sio_read(MODE);
    sio_write(MODE, 0);
    EXPECT_FALSE(irq7());
    EXPECT_EQ(sio_tick(0), 1);
    EXPECT_TRUE(irq7());
    // 0x285 is the idle status 0x5 with bits 7 and 9 added.
    EXPECT_EQ(sio_read(STAT) & 0x285, 0x285u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), NONE);
    ASSERT_EQ(mark.new_irqs(), 1u);
    EXPECT_EQ(mark.irq(0).i_stat_before & 0x80, 0u);
    EXPECT_EQ(mark.irq(0).i_stat_after & 0x80, 0x80u);
}

TEST_F(SioPortTest, TraceAndAudit) {
    transact(0, {0x01, 0x42, 0x00, 0x00, 0x00}, pad_byte);
    u32 next = 0;
    // A null buffer is accepted when only the ring position is wanted. That position wraps at
    // SIO_TRACE_RING, while the sequence number keeps counting.
    sio_get_trace(nullptr, &next);
    ASSERT_EQ(mark.new_bytes(), 5u);
    EXPECT_EQ(next, (u32)((mark.trace + 5) % SIO_TRACE_RING));
    EXPECT_EQ((u64)sio_get_seq(), mark.trace + 5);
    EXPECT_EQ(mark.byte(0).tx, 0x01);
    EXPECT_EQ(mark.byte(0).dev_pre, 0);
    EXPECT_EQ(mark.byte(0).dev_post, 1);
    EXPECT_EQ(mark.byte(1).rx, 0x41);
    EXPECT_EQ(mark.byte(4).seq, mark.trace + 4);
    u32 audit[21];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[7] - mark.audit[7], 5u) << "pad: writes";
    // The pad acknowledges each byte but the last, so five writes split into four acknowledges and
    // one without.
    EXPECT_EQ(audit[8] - mark.audit[8], 4u) << "pad: acknowledges scheduled";
    EXPECT_EQ(audit[9] - mark.audit[9], 1u) << "pad: not acknowledged";
    ASSERT_EQ(mark.new_irqs(), 4u);
    EXPECT_EQ(mark.irq(3).src, 2);
    // Each interrupt names the byte that caused it: the fourth interrupt belongs to the fourth
    // byte, at offset 3 from the baseline.
    EXPECT_EQ(mark.irq(3).byte_seq, mark.trace + 3);
}

TEST(CardReadSummaryTest, StopsAfterThirtyTwoUntilReset) {
    card_read_summary_reset();
    u8 data[128];
    for (int i = 0; i < 128; ++i) data[i] = (u8)i;
    // Forty records are offered and the first 32 are kept. Sectors 32 to 39 are dropped instead of
    // overwriting the oldest, so entry 31 holds sector 31. Only record 0 carries data; the others
    // must show zeros in data_peek.
    for (int i = 0; i < 40; ++i) card_read_summary_record(i & 1, 'R', (u16)i, 0x11, 128, i == 0 ? data : nullptr);
    const CardReadSummaryRecord *ring = nullptr;
    ASSERT_EQ(card_read_summary_get(&ring), 32);
    EXPECT_EQ(ring[31].sector, 31);
    EXPECT_EQ(ring[31].seq, 31u);
    EXPECT_EQ(ring[0].data_peek[15], 15);
    EXPECT_EQ(ring[1].data_peek[15], 0);
    // The destination goes to the newest record, here entry 31.
    card_read_summary_set_dest(0x80012345);
    EXPECT_EQ(ring[31].dest_ram, 0x80012345u);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(nullptr), 0);
    card_read_summary_set_dest(1);  // no record: nothing
    card_read_summary_record(0, 'R', 9, 0, 128, nullptr);
    ASSERT_EQ(card_read_summary_get(&ring), 1);
    EXPECT_EQ(ring[0].seq, 0u);
    // The destination set while the list was empty must not be carried over to the next record.
    EXPECT_EQ(ring[0].dest_ram, 0u);
}

TEST(CardDataWritesTest, MatchesTheLowByteOfTheNextStore) {
    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_check(0x100, 0x34, 1), 0) << "disarmed";
    // The byte to watch for comes first; the state, index and slot are only stored with the match
    // and are checked below.
    card_data_writes_arm(0x34, 10, 5, 1);
    struct {
        u32 value;
        int width;
        int recorded;
    } rows[] = {{0x3412, 2, 0}, {0x00, 1, 0}, {0x1234, 2, 1}, {0x34, 1, 0}};
    // Stores that do not match leave the watch armed, and a match ends it. 0x3412 has low byte
    // 0x12 and is passed over, 0x1234 ends in 0x34 and is recorded, and the following 0x34 finds
    // nothing armed.
    for (auto &r : rows) EXPECT_EQ(card_data_writes_check(0x200, r.value, r.width), r.recorded) << std::hex << r.value;
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(ring[0].value, 0x1234u);
    EXPECT_EQ(ring[0].width, 2);
    EXPECT_EQ(ring[0].addr, 0x200u);
    EXPECT_EQ(ring[0].mc_state, 10);
    EXPECT_EQ(ring[0].mc_idx, 5);
    EXPECT_EQ(ring[0].slot, 1);

    // A second arm before any match moves the watch to the new byte.
    card_data_writes_arm(0x10, 10, 6, 0);
    card_data_writes_arm(0x20, 10, 7, 0);
    EXPECT_EQ(card_data_writes_check(0x300, 0x10, 1), 0);
    EXPECT_EQ(card_data_writes_check(0x300, 0x20, 1), 1);

    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(card_data_writes_check(0x300, 0x20, 1), 0) << "reset disarms";
}

// A DATA read during a card read's data phase arms the watch; the guest's store
// of that byte through the memory map is the one recorded.
TEST_F(SioPortTest, CardByteFollowedIntoRam) {
    test_machine_reset();
    std::vector<u8> data(128, 0x00);
    // The one nonzero byte differs from its neighbours, so a watch left on an earlier data byte
    // could not match it.
    data[3] = 0xC7;
    ASSERT_EQ(memcard_write_sector(0, 9, data.data()), 0);
    select_port(0);
    std::vector<u8> tx = card_read_cmd(9);
    // Ten bytes come before the data, so bytes 10 to 13 of the command return data[0] to data[3].
    for (int i = 0; i < 14; ++i) card_byte(tx[i]);  // the last DATA read returned data[3]
    psx_write_word(0x80001000, 0x0000C700);  // low byte differs: not recorded
    psx_write_byte(0x80001004, 0xC7);
    const CardDataWriteRecord *ring = nullptr;
    ASSERT_EQ(card_data_writes_get(&ring, nullptr, nullptr), 1u);
    // The record holds the address without its 0x80000000 segment bits: 0x80001004 becomes 0x1004.
    EXPECT_EQ(ring[0].addr, 0x1004u);
    EXPECT_EQ(ring[0].width, 1);
    EXPECT_EQ(ring[0].mc_state, 10);
    // The index has already moved past the byte that was read, so data[3] is recorded with 4.
    EXPECT_EQ(ring[0].mc_idx, 4);
}

}  // namespace
