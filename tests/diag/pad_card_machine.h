// A machine brought to state by the guest program tests/guest/devices/pad_card.c
// for the serial-port and memory-card command tests: pad 1 polled after each
// vblank (the host changing its buttons there), then a sector written to the
// card in port 1 and read back, the cards in a scratch folder (port 2 without
// a card). Also a memory-card transaction opened by hand and left open.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace pad_card_machine {

constexpr u64 BUDGET = 28 * 564480ull;
constexpr u32 SAVE_SECTOR = 0x40;
constexpr u32 GUEST_BYTES = 24 * 5 + 138 + 140;  // pad polls, the card write and the read

inline u32 g_vblanks;
inline void on_vblank() {
    ++g_vblanks;
    sio_set_pad_state_slot(0, g_vblanks % 2 ? 0xFFBF : 0xFFFF);
}

// The cards: port 1 in dir, port 2 disabled. Returns the card 1 path.
inline std::string cards(const std::string &dir) {
    const MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.c_str(), slots);
    return dir + "/card1.mcd";
}

// Runs the guest to its end; false (with a failure noted) when it did not pass.
inline bool run(const std::string &dir) {
    const std::vector<u8> rom = read_binary_file(guest_program_path("pad_card", "rom"));
    test_machine_reset(&rom);
    cards(dir);
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFF);
    g_vblanks = 0;
    gpu_set_vblank_callback(on_vblank);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
    gpu_set_vblank_callback(nullptr);
    EXPECT_TRUE(r.finished) << "cycles " << r.cycles;
    EXPECT_EQ(guest_mailbox()->status, 0u);
    memcard_wait_writes();
    return r.finished && guest_mailbox()->status == 0;
}

// Port 1 selected and the card addressed, then a read command: a transaction
// of two bytes that stays open.
inline void open_card_transaction() {
    sio_write(0x1F80104Au, 0x1003);  // TX enable, select, port 1
    sio_write(0x1F801040u, 0x81);
    sio_advance(4000);
    sio_write(0x1F801040u, 0x52);
    sio_advance(4000);
}

}  // namespace pad_card_machine
