// Controller protocol: byte transcripts of polls and configuration commands with
// the exact acknowledge timing and interrupt line 7, and the host-side pad
// interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/sio.h"
#include "sio_harness.h"

using namespace sio_test;

namespace {

// Each test starts from a reset port with a digital pad in slot 0, which the row names call port
// 1. Slot 1 stays unplugged until a test connects it. The buttons are 0xBEEF because its two bytes
// differ: a poll must return them low byte first, 0xEF then 0xBE, so a swap would show.
class PadTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_reset_for_tests();
        sio_set_pad_connected(0, 1);
        sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_state_slot(0, 0xBEEF);
        // The interrupt status is a global outside the port's own interface, so it is cleared here
        // to keep irq7() from seeing a line raised earlier.
        i_stat = 0;
    }
};

// One poll or command: the bytes sent, the answers expected, and how many
// leading bytes the pad acknowledges.
struct Exchange {
    const char *what;
    std::vector<u8> tx;
    std::vector<u8> rx;
    // A complete answer leaves its last byte unacknowledged, 4 of 5 or 8 of 9. A refused command
    // stops after the address byte, 1, and a transaction cut short has all its bytes acknowledged,
    // 3 of 3.
    size_t acked;
};

// Each row is a whole transaction with its own select and deselect, and pad_byte checks the timing
// of each byte on the way. Pad modes carry over from row to row, so the order of the rows matters.
void run_exchanges(const std::vector<Exchange> &rows, int port = 0) {
    for (const Exchange &e : rows) {
        SCOPED_TRACE(e.what);
        std::vector<Answer> got = transact(port, e.tx, pad_byte);
        EXPECT_EQ(rx_of(got), e.rx);
        // The whole pattern is compared, not just the count: 4 of 5 expects true four times and
        // then false, so an acknowledge in the wrong place fails too.
        EXPECT_EQ(acks_of(got), first_acked(e.tx.size(), e.acked));
    }
}

// The low digit of the id byte counts the 16-bit units after 0x5A: 0x41 has one, the buttons,
// giving 3 + 2 = 5 bytes. 0x73 and 0xF3 have three, buttons and sticks, giving 3 + 6 = 9.
const std::vector<u8> k_poll5 = {0x01, 0x42, 0x00, 0x00, 0x00};
const std::vector<u8> k_poll9 = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(PadTest, DigitalAndAnalogPolls) {
    run_exchanges({
        {"digital poll", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4},
    });
    // Four different values make any swap visible: they go in as left then right and must come
    // back as right then left.
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);  // lx, ly, rx, ry
    run_exchanges({
        {"analog poll: right X, right Y, left X, left Y", k_poll9,
         {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x30, 0x40, 0x10, 0x20}, 8},
    });
    // Only the stick values change here; the pad stays analog, so the id is still 0x73.
    sio_set_pad_sticks(0, 1, 2, 3, 4);
    sio_set_pad_state_slot(0, 0xFFFF);
    run_exchanges({
        {"sticks and buttons as last set", k_poll9, {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 3, 4, 1, 2}, 8},
    });
}

// One long session in which each row relies on the mode left by the rows before it. Outside
// configuration mode 0x43 is answered like a poll, with buttons, and the new mode first shows as
// id 0xF3 in the next transaction. Inside it, 0x43 answers zeros. The fourth byte sent decides: 1
// enters or stays, 0 leaves.
TEST_F(PadTest, ConfigurationEnterExitAndModeLock) {
    run_exchanges({
        {"enter configuration from digital", {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4},
        {"poll in configuration mode", k_poll9, {0xFF, 0xF3, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, 8},
        {"0x43 inside configuration mode", {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"set analog and lock", {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"status shows analog", {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}, 8},
        {"0x46", {0x01, 0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, 8},
        {"0x47", {0x01, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, 8},
        {"0x4C", {0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, 8},
        {"0x4D", {0x01, 0x4D, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"0x4F", {0x01, 0x4F, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"unknown command", {0x01, 0x40, 0x00}, {0xFF, 0xFF, 0xFF}, 1},
        {"leave configuration", {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"analog poll after leaving", k_poll9, {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, 8},
        {"configuration commands are refused outside configuration mode",
         {0x01, 0x45, 0x00}, {0xFF, 0xFF, 0xFF}, 1},
    });

    sio_request_pad_type(0, 0);  // locked: the request waits
    run_exchanges({{"locked mode ignores a host request", k_poll9,
                    {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, 8}});
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    run_exchanges({
        {"enter configuration from analog", {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, 8},
        {"set digital and unlock", {0x01, 0x44, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"leave configuration", {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"digital again", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4},
    });

    sio_request_pad_type(0, 1);  // unlocked: taken at the start of the next poll
    // The getter reports the mode in force, not the one requested, so it still reads 0 until the
    // poll below answers with 0x73.
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    run_exchanges({{"unlocked mode takes the host request", k_poll9,
                    {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, 8}});
}

// A host request is held until a poll can take it. These cases cover the two ways to cancel one
// and the wait during configuration mode.
TEST_F(PadTest, HostRequests) {
    sio_request_pad_type(0, 1);
    sio_request_pad_type(0, 0);  // equal to the current mode: cancels the request
    run_exchanges({{"cancelled request", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}});

    sio_request_pad_type(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);  // also cancels
    run_exchanges({{"request cancelled by set_pad_analog", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}});

    // A request waits while the pad is in configuration mode.
    run_exchanges({{"enter configuration", {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}});
    sio_request_pad_type(0, 1);
    // Three bytes are enough to read the id. All three are acknowledged because the pad still has
    // data to send.
    run_exchanges({{"still configuration", {0x01, 0x42, 0x00}, {0xFF, 0xF3, 0x5A}, 3}});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    run_exchanges({{"leave configuration", {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8}});
    run_exchanges({{"the waiting request applies", {0x01, 0x42, 0x00}, {0xFF, 0x73, 0x5A}, 3}});
}

// With the flag set, 0x45 is answered without entering configuration mode first, and 0x43 answers
// as if inside it but changes nothing, as the 0x41 of the following poll shows.
TEST_F(PadTest, LegacyAnswers) {
    sio_set_legacy_cfg(1);
    EXPECT_EQ(sio_get_legacy_cfg(), 1);
    run_exchanges({
        {"0x43 answers F3 and zeros, and does not enter configuration",
         {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, 8},
        {"still a digital pad", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4},
        {"0x45 answered at once", {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}, 8},
        {"0x44 never answered", {0x01, 0x44, 0x00}, {0xFF, 0xFF, 0xFF}, 1},
        {"0x4F never answered", {0x01, 0x4F, 0x00}, {0xFF, 0xFF, 0xFF}, 1},
    });
    // Switching the flag takes the pads out of configuration mode.
    sio_set_legacy_cfg(0);
    run_exchanges({{"enter configuration", {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}});
    // The flag is already 0 here: writing the same value still ends configuration mode.
    sio_set_legacy_cfg(0);
    run_exchanges({{"left by the flag switch", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}});
}

// A refused 0x43 must not disturb the next transaction, so a normal poll follows it.
TEST_F(PadTest, PadWithoutConfigurationAnswersOnlyPolls) {
    sio_set_pad_config_capable(0, 0);
    run_exchanges({
        {"0x43 refused", {0x01, 0x43, 0x00}, {0xFF, 0xFF, 0xFF}, 1},
        {"poll answered", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4},
    });
}

// Buttons set while port 2 is empty are kept and show once a pad is connected. An empty port does
// not acknowledge even the address byte, while a refused command still gets that one.
TEST_F(PadTest, PortSelection) {
    sio_set_pad_state_slot(1, 0x1234);
    run_exchanges({{"port 2 without a pad", {0x01, 0x42}, {0xFF, 0xFF}, 0}}, 1);
    sio_set_pad_connected(1, 1);
    run_exchanges({{"port 2 answers with its own buttons", k_poll5, {0xFF, 0x41, 0x5A, 0x34, 0x12}, 4}}, 1);
    run_exchanges({{"port 1 still its own", k_poll5, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}}, 0);
    sio_set_pad_connected(0, 0);
    run_exchanges({{"port 1 unplugged", {0x01, 0x42}, {0xFF, 0xFF}, 0}}, 0);
}

// The second transaction stops before the buttons are sent. The third must start again with 0xFF,
// not go on with 0xEF, and its 0xF3 shows that configuration mode outlived both deselects.
TEST_F(PadTest, DeselectEndsThePollButKeepsModes) {
    run_exchanges({{"enter configuration", {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, 4}});
    run_exchanges({{"cut short", {0x01, 0x42, 0x00}, {0xFF, 0xF3, 0x5A}, 3}});
    run_exchanges({{"a new poll starts from the address byte", {0x01, 0x42, 0x00}, {0xFF, 0xF3, 0x5A}, 3}});
}

// Setters ignore a port outside 0 and 1, and getters answer with fixed defaults.
TEST_F(PadTest, HostInterfaceBadPortsAndDefaults) {
    sio_set_pad_state_slot(2, 0x0000);
    sio_set_pad_connected(-1, 1);
    sio_request_pad_type(5, 1);
    EXPECT_EQ(sio_get_pad_buttons(), 0xBEEF);
    // The -1 stands apart from 0xFFFF, which is a valid state with no button held, as slot 1
    // returns below.
    EXPECT_EQ(sio_get_pad_buttons_slot(2), -1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_EQ(sio_get_pad_connected(2), 0);
    EXPECT_EQ(sio_get_pad_analog(7), 0);
    u8 sticks[4] = {};
    sio_get_pad_sticks(3, sticks);
    // The array began as zeros, so 0x80 proves that the centred position was written even for a
    // bad port.
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), std::vector<u8>(4, 0x80));
    sio_set_pad_sticks(1, 1, 2, 3, 4);
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), (std::vector<u8>{1, 2, 3, 4}));
    // Nothing is asserted: a null buffer only has to be accepted without a crash.
    sio_get_pad_sticks(1, nullptr);
    sio_set_pad_state(0x0F0F);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x0F0F);
}

// Without ACK interrupts the answer and the ACK bit show at once and nothing is
// scheduled; the ACK bit stays until the guest acknowledges.
TEST_F(PadTest, PollWithoutAckInterrupts) {
    // This is CTRL_POLL without bit 12, the ACK interrupt enable.
    select_port(0, 0x0003);
    sio_write(DATA, 0x01);
    u16 st = (u16)sio_read(STAT);
    EXPECT_EQ(st & 0x87, 0x87);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), NONE);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sio_read(STAT) & 0x80) << "read " << i;
    // Far longer than the 1,258 cycles of a scheduled ACK, so a late interrupt would have shown.
    sio_advance(10000);
    EXPECT_FALSE(irq7());
    // Bit 4 acknowledges, while the low bits keep the port enabled and selected. The pad therefore
    // stays in the same transaction and answers the next byte with its id.
    sio_write(CTRL, 0x0013);  // acknowledge
    EXPECT_FALSE(sio_read(STAT) & 0x80);
    sio_write(DATA, 0x42);
    EXPECT_EQ(sio_read(DATA), 0x41u);
    EXPECT_EQ(sio_read(STAT) & 0x85, 0x85);
    EXPECT_FALSE(irq7());
}

// A fired ACK is seen by exactly two status reads; status bits 0 and 2 stay 0
// until the next byte is written or the port is deselected.
TEST_F(PadTest, FiredAckVisibleForTwoStatusReads) {
    select_port(0);
    // The byte is written directly because pad_byte reads the status and acknowledges, which would
    // use up the reads counted here.
    sio_write(DATA, 0x01);
    sio_advance(1258);
    ASSERT_TRUE(irq7());
    // The initializers run from left to right, so a, b and c are the first, second and third reads
    // after the ACK fired.
    u16 a = (u16)sio_read(STAT), b = (u16)sio_read(STAT), c = (u16)sio_read(STAT);
    EXPECT_TRUE(a & 0x80);
    EXPECT_TRUE(b & 0x80);
    EXPECT_FALSE(c & 0x80);
    EXPECT_EQ(c & 0x5, 0);
    EXPECT_TRUE(c & 0x200) << "the interrupt request stays until acknowledged";
    deselect();
    EXPECT_EQ(sio_read(STAT) & 0x5, 0x5);
}

// A second pad byte written before the first one's ACK fired replaces it.
TEST_F(PadTest, NextByteCancelsPendingAck) {
    select_port(0);
    sio_write(DATA, 0x01);
    // The first ACK now has 258 cycles left. If it survived the next write, the interrupt would
    // come within the 1,257 cycles advanced below, where the line must stay low.
    sio_advance(1000);
    sio_write(DATA, 0x42);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1258u);
    sio_advance(1257);
    EXPECT_FALSE(irq7());
    sio_advance(1);
    EXPECT_TRUE(irq7());
}

}  // namespace
