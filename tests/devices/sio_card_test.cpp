// Memory-card protocol on the serial bus: byte transcripts of read, write and
// identify with the exact timing of timed bytes, the FLAG byte, missing cards,
// out-of-range sectors, and the effect of each command on the card file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/card_read_summary.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_harness.h"

using namespace sio_test;

namespace {

// Plays memory-card commands over the serial port and compares every answer, acknowledge and
// timing step with a transcript. The fixture gives each test a fresh card on port 1 and an empty
// port 2, and the card's contents are checked both over the bus and in the file. Commands go
// through the fixture's card method, while the timing tests write the registers themselves and
// advance the clock by hand. Diagnostic counters are compared with a mark taken at set-up, so a
// test sees only its own activity.
std::vector<u8> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// A file replaced by a newly created one normally has another inode, so this can reveal a rewrite
// that left the bytes the same. It returns 0 when the file does not exist.
ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A test gets its own scratch directory and card file, so a write in one cannot affect the
// transcript of another.
class CardTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string card1;
    SioDiagMark mark;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        card1 = dir.file("card1.mcd");
        // The enabled slot names no file, so the card is created under its default name in the
        // scratch directory. That is the card1.mcd the tests read back.
        MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};  // no card on port 2
        memcard_init_slots(dir.path.c_str(), slots);
        sio_reset_for_tests();
        // A request left pending by an earlier test would look like an acknowledge from this one.
        i_stat = 0;
        mark = SioDiagMark();  // the reset above cleared the counters it holds
    }

    // One call is one selection of the port, so a tx holding two commands sends both without a
    // deselect between them. Port 0 holds the card and port 1 is the empty slot.
    std::vector<Answer> card(const std::vector<u8> &tx, int port = 0) { return transact(port, tx, card_byte); }
};

// Steps by 3 modulo 256, so the 128 bytes are all different and a shifted or repeated byte is
// noticed. Seed 7 gives 7, 10, 13 and so on.
std::vector<u8> pattern(u8 seed) {
    std::vector<u8> d(128);
    for (int i = 0; i < 128; ++i) d[i] = (u8)(seed + i * 3);
    return d;
}

TEST_F(CardTest, ReadSectorZeroOfAFreshCard) {
    std::vector<Answer> got = card(card_read_cmd(0));
    // The answers to the ten command bytes come first: the FLAG at index 1, the acknowledge pair
    // 0x5C 0x5D at 6 and 7, then the sector number, high byte first. Sector data starts at index
    // 10.
    std::vector<u8> want = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00, 'M', 'C'};
    // Fills up to data byte 126, which leaves the last byte of the sector for the header checksum
    // pushed next: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
    want.resize(10 + 127, 0x00);
    want.push_back(0x0E);  // header checksum
    want.push_back(0x00);  // 0x00 ^ 0x00 ^ 'M' ^ 'C' ^ 0x0E
    want.push_back('G');
    ASSERT_EQ(got.size(), 140u);
    EXPECT_EQ(rx_of(got), want);
    // The last byte of a finished command gets no acknowledge, so 139 of the 140 are acknowledged.
    EXPECT_EQ(acks_of(got), first_acked(140, 139));

    const CardReadSummaryRecord *rec = nullptr;
    ASSERT_EQ(card_read_summary_get(&rec), 1);
    EXPECT_EQ(rec[0].sector, 0);
    EXPECT_EQ(rec[0].cmd, 'R');
    EXPECT_EQ(rec[0].data_idx, 128);
    EXPECT_EQ(rec[0].data_peek[0], 'M');
    int open = -1;
    sio_get_card_txns(nullptr, nullptr, &open);
    ASSERT_EQ(mark.new_txns(), 1u);
    EXPECT_EQ(open, 0);
    const SioCardTxn &txn = mark.txn(0);
    EXPECT_EQ(txn.end_reason, SIO_TXN_SUCCESS);
    EXPECT_EQ(txn.terminal_state, 12);
    EXPECT_EQ(txn.cmd, 'R');
    EXPECT_EQ(txn.sector, 0);
    EXPECT_EQ(txn.bytes, 140);
    EXPECT_EQ(txn.acks, 1);
}

TEST_F(CardTest, WriteWithGoodAndBadChecksum) {
    std::vector<u8> data = pattern(7);
    // The checksum is the XOR of the sector number's two bytes, 0x01 and 0x23, and the 128 data
    // bytes. The command byte is not part of it.
    u8 sum = sector_checksum(0x0123, data.data());

    // The order of the cases matters. The FLAG is still 0x08 when the first write starts, and even
    // that refused write clears it, so the second case expects 0x00.
    struct Case {
        const char *what;
        u8 checksum;
        u8 flag;
        u8 result;
        bool stored;
    } cases[] = {
        {"bad checksum", (u8)(sum ^ 1), 0x08, 'N', false},
        {"good checksum", sum, 0x00, 'G', true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> before = file_bytes(card1);
        ino_t ino = inode_of(card1);
        std::vector<Answer> got = card(card_write_cmd(0x0123, data.data(), c.checksum));
        ASSERT_EQ(got.size(), 138u);
        // Byte 5 (LSB) is answered with the MSB, the first data byte with the LSB.
        std::vector<u8> want = {0xFF, c.flag, 0x5A, 0x5D, 0x00, 0x01, 0x23};
        // Indexes 6 to 133 answer the 128 data bytes, the LSB followed by 127 zeros. The checksum
        // byte is then answered with 0x00, and 0x5C, 0x5D and the result follow, which puts the
        // result at index 137.
        want.resize(6 + 128, 0x00);
        want.insert(want.end(), {0x00, 0x5C, 0x5D, c.result});
        EXPECT_EQ(rx_of(got), want);
        EXPECT_EQ(acks_of(got), first_acked(138, 137));

        memcard_flush_all();  // what the writer thread was handed is on disk
        std::vector<u8> after = file_bytes(card1);
        ASSERT_EQ(after.size(), MEMCARD_SIZE);
        if (c.stored) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 0x123 * 128));
            // Cuts the written sector out of both copies so that the rest of the card can be
            // compared in one go.
            after.erase(after.begin() + 0x123 * 128, after.begin() + 0x124 * 128);
            before.erase(before.begin() + 0x123 * 128, before.begin() + 0x124 * 128);
            EXPECT_EQ(after, before) << "nothing but the sector changed";
        } else {
            EXPECT_EQ(after, before);
            EXPECT_EQ(inode_of(card1), ino) << "the card file was not rewritten";
        }
        // Asks the card module directly as well, since the data it serves must agree with the file
        // whether or not the write was accepted.
        std::vector<u8> readback(128);
        ASSERT_EQ(memcard_read_sector(0, 0x123, readback.data()), 0);
        EXPECT_EQ(readback == data, c.stored);
    }

    // Reading the sector back over the bus.
    std::vector<u8> rx = rx_of(card(card_read_cmd(0x0123)));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rx.begin() + 10));
    // Same sector number and same data as in the write, so the card must send the same checksum.
    EXPECT_EQ(rx[138], sum);
    EXPECT_EQ(rx[139], 'G');
}

// Get ID answers its ten bytes; the FLAG byte (0x08 from power-on) survives reads
// and identifies and is cleared by a write.
TEST_F(CardTest, FlagByteAndIdentify) {
    const std::vector<u8> identify = {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Answer> first = card(identify);
    EXPECT_EQ(rx_of(first), (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(acks_of(first), first_acked(10, 9));
    EXPECT_EQ(rx_of(card(identify))[1], 0x08) << "an identify does not clear the FLAG";
    EXPECT_EQ(rx_of(card(card_read_cmd(5)))[1], 0x08);
    EXPECT_EQ(rx_of(card(identify))[1], 0x08) << "nor does a read";
    std::vector<u8> data = pattern(2);
    // The write's own answer still carries 0x08, because the FLAG goes out at index 1, long before
    // the write completes. Only the next command sees it cleared.
    EXPECT_EQ(rx_of(card(card_write_cmd(5, data.data(), sector_checksum(5, data.data()))))[1], 0x08);
    EXPECT_EQ(rx_of(card(identify))[1], 0x00) << "a write does";

    // Two commands in one selection: the second starts on the same port.
    sio_init();
    // The reset just above has set the FLAG back to 0x08. The second identify occupies indexes 10
    // to 19, so its FLAG is at 11 and its last byte at 19.
    std::vector<u8> twice = identify;
    twice.insert(twice.end(), identify.begin(), identify.end());
    std::vector<u8> rx = rx_of(card(twice));
    EXPECT_EQ(rx[1], 0x08);
    EXPECT_EQ(rx[11], 0x08);
    EXPECT_EQ(rx[19], 0x80);
}

TEST_F(CardTest, SectorPastTheEnd) {
    std::vector<u8> before = file_bytes(card1);
    ino_t ino = inode_of(card1);

    // Sector 0x0400 is the first one past the end, as a card has sectors 0 to 0x03FF.
    std::vector<u8> rx = rx_of(card(card_read_cmd(0x0400)));
    EXPECT_EQ(std::vector<u8>(rx.begin() + 10, rx.begin() + 138), std::vector<u8>(128, 0xFF));
    // An even number of equal bytes cancels out under XOR, so only the sector number's 0x04
    // remains.
    EXPECT_EQ(rx[138], 0x04) << "checksum of MSB 0x04, LSB 0x00 and 128 bytes of 0xFF";
    EXPECT_EQ(rx[139], 0xFF);

    std::vector<u8> data = pattern(1);
    // The checksum is correct, so the 0xFF result comes from the sector number and not from a
    // transfer error, which would give 'N'.
    rx = rx_of(card(card_write_cmd(0x0400, data.data(), sector_checksum(0x0400, data.data()))));
    EXPECT_EQ(rx[137], 0xFF);
    EXPECT_EQ(file_bytes(card1), before);
    EXPECT_EQ(inode_of(card1), ino);
}

TEST_F(CardTest, NoCardOnPortTwo) {
    // An empty port gives 0xFF and no acknowledge, and that is how software tells that no card is
    // there.
    std::vector<Answer> got = card({0x81, 'R', 0x00}, 1);
    EXPECT_EQ(rx_of(got), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(acks_of(got), first_acked(3, 0));
    // All three bytes are acknowledged here, because an identify is ten bytes long and more are
    // still to come.
    got = card({0x81, 'S', 0x00}, 0);
    EXPECT_EQ(rx_of(got), (std::vector<u8>{0xFF, 0x08, 0x5A}));
    EXPECT_EQ(acks_of(got), first_acked(3, 3));
    // Both address bytes count as probes, but only the one sent to the present card counts as
    // acknowledged.
    EXPECT_EQ(sio_get_mc_probe_count() - mark.probes, 2);
    EXPECT_EQ(sio_get_mc_ack_count() - mark.acks, 1);
}

TEST_F(CardTest, UnknownCommandEndsTheCommand) {
    std::vector<Answer> got = card({0x81, 'X', 0x00});
    EXPECT_EQ(rx_of(got), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    // The address byte is acknowledged, but the unknown command byte is not, and the card stays
    // silent from there on.
    EXPECT_EQ(acks_of(got), first_acked(3, 1));
    ASSERT_EQ(mark.new_txns(), 1u);
    EXPECT_EQ(mark.txn(0).end_reason, SIO_TXN_ABORT_BAD_CMD);
}

TEST_F(CardTest, DeselectMidReadClearsProtocolAndKeepsFlag) {
    select_port(0);
    std::vector<u8> tx = card_read_cmd(2);
    // Twenty bytes are the ten of the command and ten of the sector data, so the deselect falls in
    // the middle of the data.
    for (int i = 0; i < 20; ++i) card_byte(tx[i]);
    EXPECT_TRUE(sio_card_protocol_active());
    deselect();
    EXPECT_FALSE(sio_card_protocol_active());

    u8 block[549];
    sio_snapshot_write(block);
    // The snapshot holds one 148-byte record per port, the first at offset 183. Within a record
    // the checks use the state at 0, the command at 4, the data index at 140 and the FLAG at 145,
    // so a change to the snapshot layout has to be followed here.
    const int parked[2] = {183, 183 + 148};
    for (int p : parked) {
        std::vector<u8> zero(4, 0);
        EXPECT_EQ(std::vector<u8>(block + p, block + p + 4), zero) << "parked state";
        EXPECT_EQ(block[p + 4], 0) << "parked command";
        EXPECT_EQ(block[p + 140], 0) << "parked data index";
    }
    EXPECT_EQ(block[183 + 145], 0x08) << "port 1's FLAG, untouched by a read, is kept";
    EXPECT_EQ(block[183 + 148 + 145], 0x08) << "port 2's FLAG untouched";

    ASSERT_EQ(mark.new_txns(), 1u);
    EXPECT_EQ(mark.txn(0).end_reason, SIO_TXN_ABORT_OTHER);
    EXPECT_EQ(mark.txn(0).terminal_state, 10);
    EXPECT_EQ(sio_get_mc_abort_count() - mark.aborts, 1);

    // The next command must start from its first byte, with nothing left over from the broken
    // read.
    EXPECT_EQ(rx_of(card({0x81, 'S'})), (std::vector<u8>{0xFF, 0x08}));
}

// A probe of the empty port 2 between commands to port 1 leaves port 1's FLAG alone.
TEST_F(CardTest, ProbeOfAnotherPortKeepsTheFlag) {
    const std::vector<u8> identify = {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<u8> data = pattern(3);
    // Clears port 1's FLAG first. A probe that reset it to the power-on value would then show as
    // 0x08 in the identify.
    EXPECT_EQ(rx_of(card(card_write_cmd(9, data.data(), sector_checksum(9, data.data()))))[1], 0x08);
    card({0x81}, 1);
    EXPECT_EQ(rx_of(card(identify))[1], 0x00);
}

// Probes of an absent card accumulate in one open transaction record.
TEST_F(CardTest, ProbesOfAnAbsentCard) {
    for (int i = 0; i < 12; ++i) card({0x81}, 1);
    int open = 0;
    sio_get_card_txns(nullptr, nullptr, &open);
    // Only closed transactions count as new. The twelve selections of one byte each all went into
    // the record that is still open, which is why it holds 12 bytes.
    EXPECT_EQ(mark.new_txns(), 0u);
    EXPECT_EQ(open, 1);
    const SioCardTxn *live = sio_get_card_txn_live();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->bytes, 12);
    EXPECT_EQ(live->acks, 0);
    EXPECT_EQ(live->end_reason, SIO_TXN_OPEN);
}

// ---- bus timing of card bytes -------------------------------------------------

TEST_F(CardTest, BackToBackBytesBufferAndTheThirdIsLost) {
    select_port(0);
    // The first byte goes straight into the shifter and the second waits in the buffer, so there
    // is no room for a third.
    sio_write(DATA, 0x81);
    sio_write(DATA, 'S');
    sio_write(DATA, 0x00);  // lost: one byte shifts and one waits
    u64 pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[9] - mark.pace[9], 1u) << "writes buffered";
    EXPECT_EQ(pace[10] - mark.pace[10], 1u) << "writes dropped";

    sio_advance(1088);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_read(STAT) & 0x1, 0) << "the buffered byte starts at once";
    // The acknowledge comes 170 cycles after the end of a byte, while the next byte is already
    // shifting.
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);
    sio_advance(170);
    EXPECT_TRUE(irq7());
    acknowledge();
    // The second byte started when the first ended, and 170 of its 1088 cycles have passed. This
    // step of 917 stops one cycle short, so the next one fixes the exact end.
    sio_advance(1088 - 170 - 1);
    EXPECT_EQ(sio_read(STAT) & 0x1, 0);
    sio_advance(1);
    EXPECT_EQ(sio_peek_rx_data(), 0x08);
    EXPECT_EQ(sio_read(STAT) & 0x5, 0x5);
    EXPECT_EQ(mark.new_bytes(), 2u) << "two bytes reached the card";
}

TEST_F(CardTest, ClearingTxEnableCancelsTheByte) {
    select_port(0);
    sio_write(DATA, 0x81);
    sio_advance(1088);
    ASSERT_EQ(sio_cycles_to_irq(0xFF), 170u);
    // The byte itself has already arrived; only the acknowledge due in 170 cycles is cancelled,
    // and with it the last pending event.
    sio_write(CTRL, 0x1002);  // TX enable off, still selected: the pending ACK goes
    EXPECT_EQ(sio_cycles_to_irq(0xFF), NONE);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_read(STAT) & 0x5, 0x5);

    sio_write(CTRL, 0x1003);
    sio_write(DATA, 'S');
    // 500 of the 1088 cycles, so the byte is still in the shifter when transmission is switched
    // off.
    sio_advance(500);
    sio_write(CTRL, 0x1002);  // mid-shift: the byte never arrives
    // Far longer than a byte and its acknowledge need, so a byte that was only delayed would show
    // in the counts.
    sio_advance(5000);
    EXPECT_EQ(mark.new_bytes(), 1u);
    EXPECT_FALSE(irq7());

    sio_write(CTRL, 0x1002);
    sio_write(DATA, 'S');  // TX disabled: not sent, counted
    EXPECT_EQ(sio_get_tx_gated() - mark.gated, 1);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), NONE);
}

TEST_F(CardTest, OneLongStepRunsByteAndAck) {
    select_port(0);
    sio_write(DATA, 0x81);
    EXPECT_EQ(sio_cycles_to_irq(0), NONE) << "mask without bit 7";
    // While a byte is shifting, the answer is the byte's end, without the 170 cycles of the
    // acknowledge. A caller therefore has to ask again once that time has passed.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    // The byte ends at 1088 and its acknowledge comes at 1258, so a single step has to handle an
    // event that only arises during that step.
    sio_advance(5000);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_cycles_to_irq(0xFF), NONE);
    EXPECT_EQ(g_sio_timing_active, 0);
}

}  // namespace
