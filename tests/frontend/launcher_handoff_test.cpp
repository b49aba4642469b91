// The launcher hand-off: the console profile rows by name, the disc-verify
// callback on images from the disc builder, the memory-card callback on a
// missing and a used card, and the BIOS status of the image the runtime will
// use, found the way start-up finds it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/crc32.h"
#include "frontend/bios_disc.h"
#include "frontend/launcher_handoff.h"
#include "frontend/paths.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// The expected-disc globals for one test, restored afterwards.
struct Expected {
    // The globals are what the disc-verify callback compares against, so an Expected must exist
    // before the callback runs. The destructor resets them to empty, false and 0 instead of to
    // earlier values, so two of these must not be nested.
    Expected(const std::string &serial, bool has_crc = false, u32 crc = 0) {
        g_lnch_expected_serial = serial;
        g_lnch_has_crc = has_crc;
        g_lnch_expected_crc = crc;
    }
    ~Expected() {
        g_lnch_expected_serial.clear();
        g_lnch_has_crc = false;
        g_lnch_expected_crc = 0;
    }
};

MirelLauncherCDiscVerify verify(const std::string &path) {
    MirelLauncherCDiscVerify v;
    // The 0x55 fill makes a field the callback leaves unwritten show up in the row checks, where
    // zeroed memory could pass for a real 0 or an empty string.
    std::memset(&v, 0x55, sizeof v);
    // The return value says only that the call was accepted. It is 1 even for a missing file, and
    // the outcome is in found and verdict.
    EXPECT_EQ(ae_disc_verify(path.c_str(), &v), 1) << path;
    return v;
}

// A disc image booting SLUS_000.01 (its boot serial SLUS-00001).
std::string boot_disc(const std::string &dir) {
    // The contents do not matter to these tests. The file only has to exist so that the builder
    // can store it under the boot name.
    write_text(dir + "/main.exe", std::string(4096, 'x'));
    std::string out;
    EXPECT_TRUE(run_mkdisc({"-o", dir + "/game.cue", "--boot", "SLUS_000.01", "--file", "SLUS_000.01=" + dir + "/main.exe"},
                           &out))
        << out;
    return dir + "/game.cue";
}

// Sets the last four bytes of data so that its CRC-32 is target: the four
// table entries whose XOR gives the final register are found backwards from
// it (their top bytes are unique), then the bytes that select them forwards.
void forge_crc32(std::vector<u8> &data, u32 target) {
    u32 table[256];
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        // Builds the usual table for the reflected CRC-32 polynomial, one entry for each value of
        // the low byte.
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // CRC-32 inverts its register at the end, so undoing that inversion gives the register the
    // last byte must leave.
    u32 reg = ~target, picks[4] = {};
    for (int k = 3; k >= 0; k--) {
        // A forward step is (reg >> 8) ^ table[j], and the shift leaves the top byte zero, so the
        // top byte of the result is that of table[j] alone. That identifies j, and the search ends
        // because each top byte occurs once in the table.
        u32 j = 0;
        while ((table[j] >> 24) != (reg >> 24)) j++;
        picks[k] = j;
        // Undoing the step leaves the low byte unknown, here zero. Three such shifts still leave a
        // known byte on top for the fourth pick, so the unknown bytes do no harm.
        reg = (reg ^ table[j]) << 8;
    }
    reg = 0xFFFFFFFFu;
    // data must hold at least four bytes, because this unsigned subtraction would wrap below that.
    // The old values of the last four bytes are overwritten without being read.
    const size_t n = data.size() - 4;
    for (size_t i = 0; i < n; i++) reg = (reg >> 8) ^ table[(reg ^ data[i]) & 0xFF];
    for (int k = 0; k < 4; k++) {
        // The byte is chosen so that its XOR with the low byte of reg is the wanted index. With a
        // low byte of 0x3C and a pick of 0xA5 it is 0x99, since 0x3C ^ 0x99 = 0xA5.
        data[n + (size_t)k] = (u8)((reg ^ picks[k]) & 0xFF);
        reg = (reg >> 8) ^ table[picks[k]];
    }
}

}  // namespace

TEST(LauncherHandoff, ProfileRowsByName) {
    struct Row {
        const char *name;
        const char *system_id;  // null: none
        const char *display;    // null: left as it was
        const char *noun;
        int bios_required;
    };
    const Row rows[] = {
        {"psx", "psx", "PLAYSTATION", "Disc", 1},
        {"PSX", "psx", "PLAYSTATION", "Disc", 1},
        {"Ps1", "psx", "PLAYSTATION", "Disc", 1},
        {"PlayStation", "psx", "PLAYSTATION", "Disc", 1},
        {"psx2", nullptr, nullptr, "ROM", 0},  // only begins with psx
        {"ps", nullptr, nullptr, "ROM", 0},    // shorter
        {"", nullptr, nullptr, "ROM", 0},
        {nullptr, nullptr, nullptr, "ROM", 0},
        {"SFC", nullptr, "SUPER NINTENDO", "ROM", 0},
        {"MegaDrive", "genesis", "SEGA GENESIS", "ROM", 0},
        {"dmg", "gb", "GAME BOY", "ROM", 0},
        {"CGB", "gbc", "GAME BOY COLOR", "ROM", 0},
        {"VirtualBoy", nullptr, "VIRTUAL BOY", "ROM", 0},
    };
    for (const Row &r : rows) {
        MirelLauncherCConfig c;
        std::memset(&c, 0, sizeof c);
        // The marker text tells two behaviours apart for an unknown name: system_id is cleared to
        // null, while system_name keeps what the caller had put there.
        c.system_name = "before";
        c.system_id = "before";
        launcher_profile_apply(&c, r.name);
        const char *name = r.name ? r.name : "(null)";
        if (r.system_id) {
            EXPECT_STREQ(c.system_id, r.system_id) << name;
        } else {
            EXPECT_EQ(c.system_id, nullptr) << name;
        }
        EXPECT_STREQ(c.system_name, r.display ? r.display : "before") << name;
        EXPECT_STREQ(c.media_noun, r.noun) << name;
        EXPECT_EQ(c.bios_required, r.bios_required) << name;
    }

    MirelLauncherCConfig c;
    std::memset(&c, 0, sizeof c);
    launcher_profile_apply(&c, "psx");
    // The block was zeroed first, so each 1 here must have been written by launcher_profile_apply.
    const int on[] = {c.controllers_offered,   c.pad_modes_offered,      c.hybrid_mode_offered,
                      c.window_size_offered,   c.renderer_offered,       c.supersampling_offered,
                      c.antialiasing_offered,  c.texture_filter_offered, c.screen_model_offered,
                      c.frame_interp_offered,  c.spu_hq_offered,         c.skip_fmv_offered,
                      c.reserved1,             c.bios_required,          c.deadzone_offered};
    for (int v : on) EXPECT_EQ(v, 1);
    EXPECT_EQ(c.aspect_mask, 1);
    EXPECT_EQ(c.widescreen_offered + c.mouse_offered + c.gyro_offered + c.msu1_offered + c.tpak_slots, 0);

    EXPECT_TRUE(lps_streq_ci("PlayStation", "playSTATION"));
    // The two strings are an upper-case and a lower-case accented letter in UTF-8. Their last
    // bytes, 0x89 and 0xA9, differ by 0x20 just as ASCII cases do, so a fold that merely ignored
    // that bit would wrongly match them.
    EXPECT_FALSE(lps_streq_ci("ps\xC3\x89", "ps\xC3\xA9")) << "only ASCII letters fold";
    EXPECT_FALSE(lps_streq_ci(nullptr, "psx"));
}

TEST(LauncherHandoff, DiscVerdicts) {
    const std::string dir = test_scratch_dir();
    const std::string cue = boot_disc(dir);
    // At 64 KiB the file reaches past sector 16, where ISO 9660 keeps its volume descriptor
    // (offset 32768 or 37632 for 2048- or 2352-byte sectors). The row therefore tests a wrong
    // header, not a short file.
    std::vector<u8> junk(64 * 1024, 0x11);
    write_bytes(dir + "/junk.bin", junk);
    const std::vector<u8> bin = read_bytes(dir + "/game.bin");
    ASSERT_FALSE(bin.empty());
    // The callback is handed the .cue, yet the CRC it must match is that of the whole .bin beside
    // it.
    const u32 crc = crc32_compute(bin.data(), bin.size());
    const std::string plain = dir + "/plain.cue";  // an ISO 9660 volume with no SYSTEM.CNF
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", plain, "--file", "DATA.BIN=" + dir + "/main.exe"}, &out)) << out;

    struct Row {
        const char *name;
        std::string path, serial;
        bool has_crc;
        u32 crc;
        int found, verdict;
        const char *want_serial, *want_region;
    };
    // Verdict 1 accepts the disc, 2 marks a CRC mismatch or a volume without a boot serial, and 3
    // an unreadable image or another game's serial. found is 1 wherever an ISO 9660 volume was
    // read, even if the verdict is 3.
    const Row rows[] = {
        {"no ISO header", dir + "/junk.bin", "SLUS-00001", false, 0, 0, 3, "", "NTSC-U"},
        {"expected game, no CRC", cue, "SLUS-00001", false, 0, 1, 1, "SLUS-00001", "NTSC-U"},
        {"no expected serial", cue, "", false, 0, 1, 1, "SLUS-00001", "NTSC-U"},
        {"serial missing", cue, "SCES-12345", false, 0, 1, 3, "SLUS-00001", "NTSC-U"},
        {"CRC matches", cue, "SLUS-00001", true, crc, 1, 1, "SLUS-00001", "NTSC-U"},
        {"CRC differs", cue, "SLUS-00001", true, crc ^ 1, 1, 2, "SLUS-00001", "NTSC-U"},
        {"long expected serial", dir + "/junk.bin", "ABCDEFGHIJKLMNOPQRST", false, 0, 0, 3, "", ""},
        {"missing file", dir + "/none.cue", "SLES-00002", false, 0, 0, 3, "", ""},
        {"no boot serial", plain, "", false, 0, 1, 2, "", ""},
    };
    for (const Row &r : rows) {
        // Lives for one pass of the loop, so a row's serial and CRC are gone before the next row
        // sets its own.
        Expected e(r.serial, r.has_crc, r.crc);
        const MirelLauncherCDiscVerify v = verify(r.path);
        EXPECT_EQ(v.found, r.found) << r.name;
        EXPECT_EQ(v.verdict, r.verdict) << r.name;
        EXPECT_STREQ(v.serial, r.want_serial) << r.name;
        EXPECT_STREQ(v.region, r.want_region) << r.name;
    }

    MirelLauncherCDiscVerify v;
    std::memset(&v, 0x55, sizeof v);
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify(nullptr, &v), 0);
    // Four bytes of 0x55 read as one int give this value, so a refused call must not have written
    // a verdict.
    EXPECT_EQ(v.verdict, 0x55555555) << "untouched";
    EXPECT_EQ(ae_disc_verify(cue.c_str(), nullptr), 0);
}

TEST(LauncherHandoff, MemoryCards) {
    const std::string dir = test_scratch_dir();
    MirelLauncherCMemcard card;
    std::memset(&card, 0x55, sizeof card);
    // A missing card is an accepted call that reports an unformatted, empty card, not an error.
    ASSERT_EQ(ae_memcard_inspect((dir + "/missing.mcd").c_str(), &card), 1);
    EXPECT_EQ(card.formatted, 0);
    EXPECT_EQ(card.used_blocks, 0);
    for (u8 b : card.block_used) EXPECT_EQ(b, 0);

    // A card is 128 KiB, or 1024 frames of 128 bytes. Frame 0 starts with "MC", and frames 1 to 15
    // describe the 15 save blocks, with the state in their first byte.
    std::vector<u8> image(131072, 0);
    image[0] = 'M', image[1] = 'C';
    for (int frame = 1; frame <= 15; frame++) image[(size_t)frame * 128] = 0xA0;  // free
    image[1 * 128] = 0x51;   // first block of a save
    image[2 * 128] = 0x52;   // its middle
    image[15 * 128] = 0x53;  // a last block
    write_bytes(dir + "/used.mcd", image);
    ASSERT_EQ(ae_memcard_inspect((dir + "/used.mcd").c_str(), &card), 1);
    EXPECT_EQ(card.formatted, 1);
    EXPECT_EQ(card.used_blocks, 3);
    // block_used counts from 0 but the directory frames from 1, so frames 1, 2 and 15 appear as
    // indexes 0, 1 and 14.
    for (int i = 0; i < 15; i++) EXPECT_EQ(card.block_used[i] != 0, i == 0 || i == 1 || i == 14) << i;

    EXPECT_EQ(ae_memcard_inspect("", &card), 0);
    EXPECT_EQ(ae_memcard_inspect((dir + "/used.mcd").c_str(), nullptr), 0);
}

TEST(LauncherHandoff, BiosStatusOfTheImageTheRuntimeUses) {
    const fs::path dir = test_scratch_dir();
    const fs::path exe_dir = dir / "game" / "bin";
    fs::create_directories(exe_dir);
    exe_dir_set_for_tests(exe_dir);
    std::vector<u8> bios(BIOS_IMAGE_BYTES, 0);
    // A repeating pattern of the right size gives an image that is usable but has no recognised
    // CRC.
    for (size_t i = 0; i < bios.size(); i++) bios[i] = (u8)(i * 7);
    write_bytes((dir / "game" / "SCPH.BIN").string(), bios);  // an ancestor of the executable's directory
    write_bytes((dir / "short.bin").string(), std::vector<u8>(BIOS_IMAGE_BYTES - 1, 0));
    std::vector<u8> validated = bios;
    // Forging the checksum gives a recognised image without needing a real BIOS dump. The next
    // line confirms it with the same crc32_compute the program uses.
    forge_crc32(validated, BIOS_SCPH1001_CRC32);
    ASSERT_EQ(crc32_compute(validated.data(), validated.size()), BIOS_SCPH1001_CRC32);
    write_bytes((dir / "validated.bin").string(), validated);
    fs::create_directories(dir / "folder.bin");
    std::vector<u8> own(BIOS_IMAGE_BYTES, 0x42);
    write_bytes((dir / "own.bin").string(), own);
    bios_set_own_rom_crc32(crc32_compute(own.data(), own.size()));
    char unknown[160];
    // The expected text is built from the image's own CRC, so a change to the pattern needs no new
    // constant. The rows below point into this buffer.
    std::snprintf(unknown, sizeof unknown, "BIOS not recognised (CRC-32 %08X); the runtime will try it.",
                  crc32_compute(bios.data(), bios.size()));

    struct Row {
        std::string path;
        int ok, known;
        const char *message;
    };
    // ok means the runtime can use the image and known that its CRC is recognised, so an
    // unrecognised image of the right size is ok but not known.
    const Row rows[] = {
        {"", 0, 0, "No BIOS selected."},
        {"SCPH.BIN", 1, 0, unknown},  // relative: found upward from the executable, as start-up finds it
        {(dir / "game" / "SCPH.BIN").string(), 1, 0, unknown},
        {(dir / "validated.bin").string(), 1, 1, ""},
        {(dir / "short.bin").string(), 0, 0, "BIOS is not 512 KiB."},
        {(dir / "none.bin").string(), 0, 0, "BIOS file not found."},
        {"none.bin", 0, 0, "BIOS file not found."},
        {(dir / "folder.bin").string(), 0, 0, "BIOS file not found."},
        {(dir / "own.bin").string(), 1, 1, ""},  // this build's own boot ROM, as the game knows it
    };
    for (const Row &r : rows) {
        MirelLauncherCBiosStatus st;
        std::memset(&st, 0x55, sizeof st);
        // Unlike ae_disc_verify, this accepts an empty path and answers with a message, so the
        // launcher has something to show.
        ASSERT_EQ(ae_bios_status(r.path.c_str(), &st, nullptr), 1) << r.path;
        EXPECT_EQ(st.ok, r.ok) << r.path;
        EXPECT_EQ(st.known, r.known) << r.path;
        EXPECT_STREQ(st.message, r.message) << r.path;
    }
    // The directory set above is held outside this test, so it is cleared here to keep later tests
    // from searching the scratch tree.
    exe_dir_set_for_tests({});
    bios_disc_reset_for_tests();
    EXPECT_EQ(ae_bios_status("x", nullptr, nullptr), 0);
}
