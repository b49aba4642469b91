// The disc half of a boot, on the machine itself: the disc-boot ROM
// (tests/guest/frontend/disc_boot.c) runs interpreted from the reset vector
// through the guest's main loop and drives the CD-ROM controller as a BIOS does
// (Init, GetID, SetMode, SetLoc, ReadN, each data-ready acknowledged and its
// sector taken by DMA channel 3, Pause), finds SYSTEM.CNF and the executable it
// names on a disc made by the disc-image builder, loads the executable's text
// and jumps into it; the executable checks its own bytes and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/iso_reader.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

constexpr u64 BUDGET = 200'000'000;  // about six seconds of the console's time

u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

u32 fnv1a(const u8 *p, size_t n) {
    u32 h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

std::string text_of(u32 word) { return std::string(reinterpret_cast<const char *>(&word), 4); }

}  // namespace

TEST(CdromBoot, DiscBootRomLoadsTheExecutableItsSystemCnfNamesAndRunsIt) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    const std::string dir = test_scratch_dir();
    const std::string exe_path = guest_program_path("disc_exe", "exe");
    const std::vector<u8> exe = read_binary_file(exe_path);
    ASSERT_GT(exe.size(), 2048u);
    const u32 load_addr = le32(&exe[0x18]), text_size = le32(&exe[0x1C]);
    ASSERT_EQ(exe.size(), 2048u + text_size);
    ASSERT_GT(text_size, 4u * 2048) << "the text spans several sectors of one read";

    // A European serial: the drive's licence string follows the disc's region.
    const std::string cue = dir + "/game.cue";
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", cue, "--boot", "SLES_123.45", "--file", "SLES_123.45=" + exe_path}, &out)) << out;
    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open(cue));
    ASSERT_TRUE(iso.ParseVolumeDescriptor());
    PS1::ISOFileEntry cnf_entry, exe_entry;
    ASSERT_TRUE(iso.FindFile("SYSTEM.CNF", cnf_entry));
    ASSERT_TRUE(iso.FindFile("SLES_123.45", exe_entry));
    std::vector<u8> cnf(cnf_entry.size);
    ASSERT_EQ(iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), cnf.size());

    const std::vector<u8> rom = read_binary_file(guest_program_path("disc_boot", "rom"));
    test_machine_reset(&rom);
    cdrom_init(cue.c_str());
    const u64 sectors_before = cdrom_get_dataready_fires();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles << ", instructions " << r.instructions;

    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u) << "20-30: the boot ROM stopped; 40: the executable found its bytes wrong";
    const u32 *v = mb->values;
    EXPECT_EQ(v[0], 1u) << "Init answered INT3 then INT2";
    EXPECT_EQ(v[6] & 0xFFFFFF00u, 0x00200000u) << std::hex << v[6] << ": GetID of a licensed data disc";
    EXPECT_NE(v[6] & 0x02u, 0u) << "the motor is on";
    EXPECT_EQ(text_of(v[7]), "SCEE");
    EXPECT_EQ(v[17], fnv1a(cnf.data(), cnf.size())) << "SYSTEM.CNF arrived as written";
    EXPECT_EQ(v[1], exe_entry.lba);
    EXPECT_EQ(v[2], exe.size());
    EXPECT_EQ(v[3], load_addr);
    EXPECT_EQ(v[4], text_size);
    EXPECT_EQ(v[5], le32(&exe[0x10]));

    // The loaded bytes: the ROM's hash of its load, and guest RAM itself.
    EXPECT_EQ(v[16], fnv1a(&exe[2048], text_size));
    const u8 *ram = memory_get_ram_ptr() + (load_addr & 0x1FFFFFu);
    EXPECT_EQ(std::memcmp(ram, &exe[2048], text_size), 0) << "RAM holds the executable's text";

    // The executable ran from there and checked its table and data.
    EXPECT_EQ(v[8], 0x600DF00Du);
    EXPECT_GE(v[9], load_addr);
    EXPECT_LT(v[9], load_addr + text_size);
    EXPECT_EQ(v[10], 0x31Bu);
    EXPECT_EQ(v[11], 1u) << "the ROM's report survived the load";
    EXPECT_EQ(v[12], 2048u) << "first wrong table word: " << v[13];

    // Every sector came with its own data-ready interrupt: the volume
    // descriptor and the root directory for each of the two lookups,
    // SYSTEM.CNF, the header and the text.
    EXPECT_EQ(cdrom_get_dataready_fires() - sectors_before, 6u + (text_size + 2047) / 2048);
}
