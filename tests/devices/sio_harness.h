// Test-side driver for the serial port: exchanges bytes the way the BIOS does
// (write DATA, wait for the acknowledge interrupt, read DATA, acknowledge) and
// checks the exact timing of every byte on the way.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_types.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace sio_test {

inline constexpr u32 DATA = 0x1F801040u;
inline constexpr u32 STAT = 0x1F801044u;
inline constexpr u32 MODE = 0x1F801048u;
inline constexpr u32 CTRL = 0x1F80104Au;
inline constexpr u32 BAUD = 0x1F80104Eu;
inline constexpr u32 NONE = 0xFFFFFFFFu;
inline constexpr u16 CTRL_POLL = 0x1003;  // TX enable, select, ACK interrupt enable

struct Answer {
    u8 rx;
    bool ack;
};

inline bool irq7() { return (i_stat & 0x80) != 0; }

// Selects a port (0 or 1) with the given control bits.
inline void select_port(int port, u16 ctrl = CTRL_POLL) { sio_write(CTRL, ctrl | (port ? 0x2000 : 0)); }
inline void deselect() { sio_write(CTRL, 0); }
inline void acknowledge() { sio_write(CTRL, (u16)sio_peek_ctrl() | 0x10); }

// A pad byte with ACK interrupts on: the answer is readable at once; when the
// pad acknowledges, status bits 0, 2 and 7 read 0 until, exactly 1,258 cycles
// after the write, the ACK shows with status bit 9 and interrupt line 7.
inline Answer pad_byte(u8 tx) {
    i_stat = 0;
    sio_write(DATA, tx);
    u16 st = (u16)sio_read(STAT);
    EXPECT_TRUE(st & 0x2) << "answer to " << std::hex << (int)tx << " not readable at once";
    u8 rx = (u8)sio_read(DATA);
    u32 next = sio_cycles_to_irq(0xFF);
    if (next == NONE) {
        EXPECT_EQ(st & 0x5, 0x5) << "unacknowledged byte leaves TX ready";
        EXPECT_FALSE(st & 0x80);
        sio_advance(5000);
        EXPECT_FALSE(irq7());
        return {rx, false};
    }
    EXPECT_EQ(next, 1258u);
    EXPECT_EQ(st & 0x85, 0) << "TX ready, TX done and ACK read 0 while the ACK is pending";
    sio_advance(1257);
    EXPECT_FALSE(irq7());
    EXPECT_FALSE(sio_read(STAT) & 0x80);
    sio_advance(1);
    EXPECT_TRUE(irq7()) << "interrupt line 7 after 1,258 cycles";
    EXPECT_EQ(sio_read(STAT) & 0x280, 0x280u);
    acknowledge();
    i_stat = 0;
    return {rx, true};
}

// A card byte: 1,088 cycles on the wire with status bits 0 and 2 at 0, then the
// answer; when the card acknowledges, the ACK and interrupt line 7 come exactly
// 170 cycles after completion.
inline Answer card_byte(u8 tx) {
    i_stat = 0;
    sio_write(DATA, tx);
    EXPECT_EQ(sio_read(STAT) & 0x5, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    sio_advance(1087);
    EXPECT_EQ(sio_read(STAT) & 0x5, 0);
    sio_advance(1);
    EXPECT_EQ(sio_read(STAT) & 0x7, 0x7);
    u8 rx = (u8)sio_read(DATA);
    u32 next = sio_cycles_to_irq(0xFF);
    if (next == NONE) {
        EXPECT_FALSE(irq7());
        return {rx, false};
    }
    EXPECT_EQ(next, 170u);
    sio_advance(169);
    EXPECT_FALSE(irq7());
    sio_advance(1);
    EXPECT_TRUE(irq7()) << "interrupt line 7 170 cycles after the byte";
    EXPECT_EQ(sio_read(STAT) & 0x280, 0x280u);
    acknowledge();
    i_stat = 0;
    return {rx, true};
}

// One transaction: select, the bytes, deselect.
inline std::vector<Answer> transact(int port, const std::vector<u8> &tx, Answer (*step)(u8)) {
    select_port(port);
    std::vector<Answer> out;
    for (u8 b : tx) out.push_back(step(b));
    deselect();
    return out;
}

inline std::vector<u8> rx_of(const std::vector<Answer> &a) {
    std::vector<u8> v;
    for (const Answer &x : a) v.push_back(x.rx);
    return v;
}

inline std::vector<bool> acks_of(const std::vector<Answer> &a) {
    std::vector<bool> v;
    for (const Answer &x : a) v.push_back(x.ack);
    return v;
}

// Acknowledged bytes: the first n of len.
inline std::vector<bool> first_acked(size_t len, size_t n) {
    std::vector<bool> v(len, false);
    for (size_t i = 0; i < n && i < len; ++i) v[i] = true;
    return v;
}

// The serial port's diagnostics count from the start of the process: a test
// reads them against the values it found when it began, so that it passes after
// any other test in the same process.
struct SioDiagMark {
    u64 trace = sio_get_trace(nullptr, nullptr);
    u64 irqs = sio_get_irq_ring(nullptr, nullptr);
    u64 txns = sio_get_card_txns(nullptr, nullptr, nullptr);
    int probes = sio_get_mc_probe_count(), acks = sio_get_mc_ack_count(), aborts = sio_get_mc_abort_count();
    int gated = sio_get_tx_gated();
    u64 pace[16] = {};
    u32 audit[21] = {};
    SioDiagMark() {
        sio_get_pace_state(pace);
        sio_get_card_arm_audit(audit);
    }
    // Records and counts since the mark: the k-th record, and how many.
    const SioCardTxn &txn(u64 k) const {
        const SioCardTxn *ring = nullptr;
        sio_get_card_txns(&ring, nullptr, nullptr);
        return ring[(txns + k) % SIO_TXN_RING];
    }
    const SioTraceRecord &byte(u64 k) const {
        const SioTraceRecord *ring = nullptr;
        sio_get_trace(&ring, nullptr);
        return ring[(trace + k) % SIO_TRACE_RING];
    }
    const SioIrqRecord &irq(u64 k) const {
        const SioIrqRecord *ring = nullptr;
        sio_get_irq_ring(&ring, nullptr);
        return ring[(irqs + k) % SIO_IRQ_RING];
    }
    u64 new_txns() const { return sio_get_card_txns(nullptr, nullptr, nullptr) - txns; }
    u64 new_bytes() const { return sio_get_trace(nullptr, nullptr) - trace; }
    u64 new_irqs() const { return sio_get_irq_ring(nullptr, nullptr) - irqs; }
};

// A scratch directory under the working directory, removed afterwards.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "sio_scratch_XXXXXX";
        char *p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~ScratchDir() {
        memcard_wait_writes();  // a card handed to the writer is written before its folder goes
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// The command bytes of a card read and write (after the address byte).
// (Sized first and filled by index: GCC 12 at -O3 misreads a short initializer
// list that is then grown as an out-of-bounds copy.)
inline std::vector<u8> card_read_cmd(u16 sector) {
    std::vector<u8> tx(140, 0x00);
    tx[0] = 0x81, tx[1] = 'R', tx[4] = (u8)(sector >> 8), tx[5] = (u8)sector;
    return tx;
}

inline std::vector<u8> card_write_cmd(u16 sector, const u8 *data, u8 checksum) {
    std::vector<u8> tx(6 + 128 + 1 + 3, 0x00);
    tx[0] = 0x81, tx[1] = 'W', tx[4] = (u8)(sector >> 8), tx[5] = (u8)sector;
    for (size_t i = 0; i < 128; i++) tx[6 + i] = data[i];
    tx[6 + 128] = checksum;
    return tx;
}

inline u8 sector_checksum(u16 sector, const u8 *data) {
    u8 x = (u8)(sector >> 8) ^ (u8)sector;
    for (int i = 0; i < 128; ++i) x ^= data[i];
    return x;
}

}  // namespace sio_test
