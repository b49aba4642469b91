// Pads and memory cards driven by a guest program (tests/guest/devices/pad_card.c)
// running on the whole machine: it polls pad 1 after every vblank interrupt while
// the host changes the buttons through the pad interface at each vblank, then
// saves its polls to the card in port 1 and reads them back. Checked: what the
// guest saw against what the host set, and the card file on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

constexpr int POLL_FRAMES = 24;
constexpr u32 SAVE_SECTOR = 0x40;
constexpr u64 BUDGET = (POLL_FRAMES + 4) * 564480ull;

// The buttons the host holds from vblank n on (active low): one button per
// frame, and every fifth frame none.
u16 buttons_for_vblank(u32 n) { return n % 5 == 0 ? 0xFFFF : (u16)~(1u << (n * 7 % 16)); }

u32 g_vblanks;
void on_vblank() {
    ++g_vblanks;
    sio_set_pad_state_slot(0, buttons_for_vblank(g_vblanks));
}

std::vector<u8> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(SioGuest, PadPolledEveryVblankAndItsLogSavedToTheCard) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    const std::string dir = test_scratch_dir();
    const std::string card1 = dir + "/card1.mcd";
    const MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 1}};

    const std::vector<u8> rom = read_binary_file(guest_program_path("pad_card", "rom"));
    test_machine_reset(&rom);
    memcard_init_slots(dir.c_str(), slots);
    const std::vector<u8> fresh = file_bytes(card1);
    ASSERT_EQ(fresh.size(), MEMCARD_SIZE) << "a formatted card is created";
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFF);
    g_vblanks = 0;
    gpu_set_vblank_callback(on_vblank);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
    gpu_set_vblank_callback(nullptr);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles;

    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u) << "1 pad, 2 missed vblank, 3-5 card protocol, 6 read back differs, 7 TX ready "
                                 "never came back after an acknowledged byte";
    EXPECT_EQ(mb->values[0], (u32)POLL_FRAMES);
    // TX ready (status bit 0) reads 1 again after every acknowledged byte: four
    // of each digital poll's five, and all but the last of the write's 138 and
    // the read's 140.
    EXPECT_EQ(mb->values[5], (u32)POLL_FRAMES * 4);
    EXPECT_EQ(mb->values[6], 137u + 139u);
    EXPECT_EQ(mb->values[1], 0x41u) << "digital pad";
    EXPECT_EQ(mb->values[2], (u32)'G');
    EXPECT_EQ(mb->values[3], (u32)'G');

    // Each poll saw the buttons the host set at the vblank it followed. The
    // guest counts the vblanks it took as interrupts, which may begin after
    // the host's first ones.
    u32 offset = 0;
    while (offset < 4 && buttons_for_vblank(mb->values[16] + offset) != mb->values[48]) offset++;
    ASSERT_LT(offset, 4u) << "the first poll saw buttons the host never set: " << std::hex << mb->values[48];
    std::vector<u8> log(16 + 2 * POLL_FRAMES);
    const char tag[] = "TOLVANE PADLOG";
    std::copy(tag, tag + sizeof tag, log.begin());
    for (int f = 0; f < POLL_FRAMES; f++) {
        const u32 vblank = mb->values[16 + f];
        const u32 seen = mb->values[48 + f];
        EXPECT_EQ(vblank, mb->values[16] + (u32)f) << "poll " << f << " follows the next vblank";
        EXPECT_EQ(seen, buttons_for_vblank(vblank + offset)) << "poll " << f << " after vblank " << vblank;
        log[16 + 2 * f] = (u8)seen;
        log[17 + 2 * f] = (u8)(seen >> 8);
    }
    EXPECT_EQ(mb->values[16] + offset, 1u) << "polling starts at the first vblank";

    // The card file: the save sector holds the log, with the card's checksum
    // answered on the read; nothing else changed.
    memcard_flush_all();  // the writer thread has the last image
    const std::vector<u8> card = file_bytes(card1);
    ASSERT_EQ(card.size(), MEMCARD_SIZE);
    const u8 *sector = card.data() + SAVE_SECTOR * MEMCARD_SECTOR_SIZE;
    EXPECT_TRUE(std::equal(log.begin(), log.end(), sector)) << "the pad log as the guest wrote it";
    u8 sum = 0x00 ^ (u8)SAVE_SECTOR;
    for (u32 i = 0; i < MEMCARD_SECTOR_SIZE; i++) {
        if (i >= log.size()) {
            EXPECT_EQ(sector[i], (u8)(i * 5 + 1)) << "byte " << i;
        }
        sum ^= sector[i];
    }
    EXPECT_EQ(mb->values[4], sum);
    std::vector<u8> others = card, fresh_others = fresh;
    const auto at = (std::ptrdiff_t)(SAVE_SECTOR * MEMCARD_SECTOR_SIZE);
    others.erase(others.begin() + at, others.begin() + at + MEMCARD_SECTOR_SIZE);
    fresh_others.erase(fresh_others.begin() + at, fresh_others.begin() + at + MEMCARD_SECTOR_SIZE);
    EXPECT_TRUE(others == fresh_others) << "only the saved sector changed";
    EXPECT_EQ(file_bytes(dir + "/card2.mcd"), fresh) << "the card in port 2 was not touched";
}
