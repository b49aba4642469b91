// Disc identity: where the volume descriptor is looked for, the boot serial from
// "cdrom:" paths, the region table, the expected-id search, the CRC switches, and
// CUE sheets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/crc32.h"
#include "devices/disc_identity.h"
#include "support/disc_fixture.h"

namespace {

using TolvaneV4::DiscIdentity;
using TolvaneV4::identify_disc;

// In a raw image each sector takes 2,352 bytes, so sector 16 starts at 16 * 2352 = 37632. Its user
// data begins 24 bytes later, after 12 bytes of sync, 4 of header and 8 of Mode 2 subheader, which
// gives 37656.
constexpr size_t k_raw_pvd = 37656;
// The same sector 16 in an image of bare 2,048-byte sectors: 16 * 2048 = 32768.
constexpr size_t k_user_pvd = 32768;
// Byte 40960 lies past a descriptor at either position, as the later one ends at 37656 + 2048 =
// 39704, so the text cannot overwrite it.
constexpr size_t k_text_at = 20 * 2048;  // where the tests put SYSTEM.CNF-like text

// 2,048 bytes of a primary volume descriptor.
std::vector<u8> descriptor(const std::string &volume_id, u8 version = 1) {
    std::vector<u8> d(2048, 0);
    d[0] = 1;
    std::memcpy(d.data() + 1, "CD001", 5);
    d[6] = version;
    // The volume identifier field is bytes 40 to 71. Filling it with spaces first leaves "GAME"
    // followed by 28 spaces, and the copy below stops at 32 characters so that a longer name
    // cannot spill into the next field.
    std::memset(d.data() + 40, ' ', 32);
    std::memcpy(d.data() + 40, volume_id.data(), std::min<size_t>(volume_id.size(), 32));
    return d;
}

// An image of `size` bytes with a descriptor at `pvd_at` (unless npos) and text.
std::vector<u8> image(size_t size, size_t pvd_at, const std::string &text = "", const std::string &volume = "GAME") {
    std::vector<u8> img(size, 0);
    if (pvd_at != std::string::npos) {
        std::vector<u8> d = descriptor(volume);
        // The copy is clipped to what the image holds, which is how a truncated descriptor is
        // made: with size 34815 and pvd_at 32768 only 2,047 bytes go in. pvd_at must not exceed
        // size, or the unsigned subtraction wraps.
        std::memcpy(img.data() + pvd_at, d.data(), std::min(d.size(), size - pvd_at));
    }
    // A non-empty text needs an image of at least k_text_at + text.size() bytes. The tests with
    // shorter images leave the text empty, so nothing is copied.
    std::memcpy(img.data() + k_text_at, text.data(), text.size());
    return img;
}

// Forty sectors make 81,920 bytes, enough to cover the raw descriptor position too. That position
// holds zeros here, so the header can only be found at the 2,048-byte one.
std::vector<u8> user_image(const std::string &text = "", const std::string &volume = "GAME") {
    return image(40 * 2048, k_user_pvd, text, volume);
}

// Gives each test a scratch directory and a way to drop files in it.
class DiscIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test_scratch_dir(); }
    std::string put(const std::string &name, const std::vector<u8> &bytes) {
        // Loops reuse one name for every case, so this write has to replace the previous file
        // whole, its length included.
        write_bytes(dir + "/" + name, bytes);
        return dir + "/" + name;
    }
    std::string dir;
};

TEST_F(DiscIdentityTest, DescriptorPositions) {
    // Both positions are filled and do not overlap: the good descriptor ends at 34816, and the
    // version 0 one starts at 37656. The volume name read back therefore tells which of the two
    // was accepted.
    std::vector<u8> raw_fallback = image(40 * 2352, k_user_pvd, "", "FALLBACK");
    std::vector<u8> bad_version = descriptor("RAWBAD", 0);
    std::memcpy(raw_fallback.data() + k_raw_pvd, bad_version.data(), 2048);
    std::vector<u8> raw_only_bad(40 * 2352, 0);
    std::memcpy(raw_only_bad.data() + k_raw_pvd, bad_version.data(), 2048);
    struct Case {
        const char *what;
        std::vector<u8> bytes;
        bool found;
        const char *volume;
    };
    // The sizes sit on the edges. 34816 is 32768 + 2048, the least that holds a descriptor at the
    // user position. A raw one needs 37656 + 2048 = 39704 bytes, so 39703 rules the raw position
    // out and leaves the user position to answer.
    const Case cases[] = {
        {"user image one byte short of the descriptor", image(34815, k_user_pvd), false, ""},
        {"user image just holding the descriptor", image(34816, k_user_pvd), true, "GAME"},
        {"raw image", image(17 * 2352, k_raw_pvd), true, "GAME"},
        {"raw image one byte short, user position tried", image(39703, k_user_pvd), true, "GAME"},
        {"raw descriptor without version 1 falls back", raw_fallback, true, "FALLBACK"},
        {"raw descriptor without version 1, nothing else", raw_only_bad, false, ""},
        {"no descriptor", image(40 * 2048, std::string::npos), false, ""},
    };
    for (const Case &c : cases) {
        DiscIdentity id = identify_disc(put("disc.img", c.bytes), "", 0, false, false);
        EXPECT_TRUE(id.opened) << c.what;
        EXPECT_EQ(id.iso_header_found, c.found) << c.what;
        EXPECT_EQ(id.volume_id, c.volume) << c.what;
        // A missing header is reported in error while opened stays true, so callers have to look
        // at both to tell an unreadable file from an unrecognised one.
        EXPECT_EQ(id.error, c.found ? "" : "No ISO9660 CD001 header was found at the standard PS1 disc locations.")
            << c.what;
    }
}

TEST_F(DiscIdentityTest, VolumeIdentifierKeepsZeroPadding) {
    std::vector<u8> img = user_image();
    u8 *vol = img.data() + k_user_pvd + 40;
    // Here the field is zero-filled by hand, because descriptor() pads with spaces. Spaces are
    // trimmed from the identifier but zero bytes are kept.
    std::memset(vol, 0, 32);
    std::memcpy(vol, "ZERO", 4);
    // The expected string is built with an explicit count of 28 zeros, as a plain literal would
    // end at the first one and compare as four characters.
    EXPECT_EQ(identify_disc(put("zero.iso", img), "", 0, false, false).volume_id, std::string("ZERO") + std::string(28, '\0'));
    std::memset(vol, ' ', 32);
    // Eleven characters: the space between the words has to survive, while the tab and the spaces
    // after them are dropped.
    std::memcpy(vol, "TWO WORDS\t ", 11);
    EXPECT_EQ(identify_disc(put("space.iso", img), "", 0, false, false).volume_id, "TWO WORDS");
}

TEST_F(DiscIdentityTest, BootSerial) {
    struct Case {
        const char *text;
        const char *serial;
        const char *region;
    };
    // A serial is four letters then five digits, with punctuation between them dropped and letters
    // upper-cased, so "ab-cd_12.345" gives ABCD-12345. Leading slashes and directories are passed
    // over, and digits past the fifth are ignored: SCUS_941.63999 gives SCUS-94163. Three letters,
    // digits first or a space after the colon give no serial. A path without one, such as
    // MAIN.EXE, does not end the search.
    const Case cases[] = {
        {"BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n", "SLUS-12345", "NTSC-U"},
        {"BOOT=CDROM:\\ABCD_123.45;1", "ABCD-12345", ""},
        {"cdrom:ab-cd_12.345", "ABCD-12345", ""},
        {"BOOT = cdrom:/GAME/DATA/SCES_987.65;1", "SCES-98765", "PAL"},
        {"cdrom:\\\\//SLPS_000.01", "SLPS-00001", "NTSC-J"},
        {"cdrom:SCUS_941.63999;1", "SCUS-94163", "NTSC-U"},
        {"cdrom:\\ABC_123.45;1", "", ""},
        {"cdrom:\\MAIN.EXE;1 then later cdrom:\\SLES_012.34;1", "SLES-01234", "PAL"},
        {"cdrom:1234_ABCDE", "", ""},
        {"cdrom: SLUS_123.45", "", ""},
        {"no boot line here", "", ""},
    };
    for (const Case &c : cases) {
        DiscIdentity id = identify_disc(put("disc.iso", user_image(c.text)), "", 0, false, false);
        EXPECT_EQ(id.serial, c.serial) << c.text;
        EXPECT_EQ(id.region, c.region) << c.text;
        // An image with no boot serial is still a good image: the serial stays empty and no error
        // is set.
        EXPECT_EQ(id.error, "") << c.text;
    }
}

TEST_F(DiscIdentityTest, RegionFromExpectedIdWithoutSerial) {
    struct Case {
        const char *expected;
        const char *region;
    };
    // The prefix is matched whatever its case, as "slus-00001" shows. "SLU" is too short to hold a
    // four-character prefix, and an unlisted one such as ABCD leaves the region empty.
    const Case cases[] = {
        {"SCUS-94163", "NTSC-U"}, {"slus-00001", "NTSC-U"}, {"LSP9-12345", "NTSC-U"}, {"SCES-00001", "PAL"},
        {"SLES-00001", "PAL"},    {"SCED-00001", "PAL"},    {"SLED-00001", "PAL"},    {"SCPS-00001", "NTSC-J"},
        {"SLPS-00001", "NTSC-J"}, {"SCPM-00001", "NTSC-J"}, {"SLPM-00001", "NTSC-J"}, {"ESPM-00001", "NTSC-J"},
        {"ABCD-12345", ""},       {"SLU", ""},
    };
    // Neither image has a boot path, so the region can only come from the expected id. The second
    // has no descriptor either, which pins that the region is filled in even when the header is
    // not found.
    const std::string with_header = put("disc.iso", user_image());
    const std::string without_header = put("plain.img", image(40 * 2048, std::string::npos));
    for (const Case &c : cases) {
        EXPECT_EQ(identify_disc(with_header, c.expected, 0, false, false).region, c.region) << c.expected;
        EXPECT_EQ(identify_disc(without_header, c.expected, 0, false, false).region, c.region) << c.expected;
    }
}

TEST_F(DiscIdentityTest, ExpectedId) {
    struct Case {
        const char *text;
        const char *expected;
        bool found;
    };
    // The expected id is upper-cased and also tried in its file-name form, so "abcd-12345" matches
    // the bytes "ABCD_123.45". The image's own bytes are compared as they stand, hence lower-case
    // "abcd_123.45" is not found. Behind "cdrom:" the same text does match, because the boot
    // serial taken from it is already normalised to ABCD-12345. An id that is no serial, such as
    // "XYZ", is searched for literally.
    const Case cases[] = {
        {"ABCD_123.45", "abcd-12345", true},
        {"ABCD-12345", "ABCD-12345", true},
        {"label SLUS-01234 here", "slus-01234", true},
        {"abcd_123.45", "ABCD-12345", false},
        {"cdrom:abcd_123.45", "ABCD-12345", true},
        {"ABCD_123.45", "ABCD-12346", false},
        {"XYZ", "XYZ", true},
        {"XY", "XYZ", false},
    };
    for (const Case &c : cases) {
        DiscIdentity id = identify_disc(put("disc.iso", user_image(c.text)), c.expected, 0, false, false);
        EXPECT_TRUE(id.expected_id_requested) << c.text;
        EXPECT_EQ(id.expected_id_found, c.found) << c.text << " / " << c.expected;
    }
    // The image does contain text, so both flags staying false comes from the empty id alone.
    DiscIdentity none = identify_disc(put("disc.iso", user_image("XYZ")), "", 0, false, false);
    EXPECT_FALSE(none.expected_id_requested);
    EXPECT_FALSE(none.expected_id_found);
}

// Only the first 16 MiB are searched.
TEST_F(DiscIdentityTest, SearchStopsAt16MiB) {
    const std::string path = put("big.iso", user_image());
    {
        // Opening for both reading and writing keeps the existing contents, where output alone
        // would truncate the file and lose the descriptor. The enclosing braces close the stream,
        // so the text is flushed before the image is examined.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string late = "cdrom:\\SLUS_999.99;1 LATE_ID";
        // Seeking past the 81,920 bytes already there extends the file, and the gap reads as
        // zeros. The text starts ten bytes beyond 16777216, so no part of it falls inside the
        // searched range.
        f.seekp(16 * 1024 * 1024 + 10);
        f.write(late.data(), (std::streamsize)late.size());
    }
    DiscIdentity id = identify_disc(path, "LATE_ID", 0, false, false);
    EXPECT_TRUE(id.iso_header_found);
    // The text holds a valid boot path and the expected id, so either would be reported if the
    // search went further.
    EXPECT_EQ(id.serial, "");
    EXPECT_FALSE(id.expected_id_found);
}

TEST_F(DiscIdentityTest, CrcSwitches) {
    std::vector<u8> img = image(3 * 1024 * 1024 + 123, k_user_pvd);  // several 1 MiB pieces
    // Scattered non-zero bytes make pieces differ, so one skipped or taken out of order changes
    // the CRC. The step of 4099 hits the descriptor once, at 8 * 4099 = 32792. That is its byte
    // 24, outside the signature, version and volume name, so the header is still recognised.
    for (size_t i = 0; i < img.size(); i += 4099) img[i] = (u8)i;
    const std::string path = put("crc.iso", img);
    // The reference value is taken over the whole buffer in one call, while the image is read in
    // pieces. Both have to agree.
    const u32 crc = crc32_compute(img.data(), img.size());
    struct Case {
        const char *what;
        u32 expected_crc;
        bool check;
        bool compute;
        bool computed;
        u32 value;
        bool matched;
    };
    // A match needs both switches: with compute alone the value is right and equals the expected
    // one, yet matched stays false. When nothing is computed the value stays 0. The mismatch row
    // differs from the true CRC in a single bit.
    const Case cases[] = {
        {"off", crc, false, false, false, 0, false},
        {"check without compute", crc, true, false, false, 0, false},
        {"compute without check", crc, false, true, true, crc, false},
        {"compute and match", crc, true, true, true, crc, true},
        {"compute and mismatch", crc ^ 1, true, true, true, crc, false},
    };
    for (const Case &c : cases) {
        DiscIdentity id = identify_disc(path, "", c.expected_crc, c.check, c.compute);
        EXPECT_EQ(id.crc_check_requested, c.check) << c.what;
        EXPECT_EQ(id.crc_computed, c.computed) << c.what;
        EXPECT_EQ(id.image_crc32, c.value) << c.what;
        EXPECT_EQ(id.crc_matched, c.matched) << c.what;
    }
    // No CRC when there is no header; still one after a header was found.
    DiscIdentity no_header = identify_disc(put("plain.img", image(40 * 2048, std::string::npos)), "", 0, true, true);
    // Both switches are on, so the absent descriptor is what prevents the computation.
    EXPECT_FALSE(no_header.crc_computed);
}

TEST_F(DiscIdentityTest, CueSheets) {
    std::filesystem::create_directories(dir + "/sub");
    put("sub/game.bin", image(40 * 2352, k_raw_pvd, "cdrom:\\SLPM_111.22;1", "FROMBIN"));
    const std::string absolute_bin = put("other.bin", image(40 * 2352, k_raw_pvd, "", "ABSOLUTE"));
    struct Case {
        const char *what;
        const char *name;
        std::string sheet;
        bool opened;
        const char *volume;
        std::string error;
    };
    // A Mode 1 sector has no subheader, so its user data starts 16 bytes in: 16 * 2352 + 16 =
    // 37648, eight bytes before the Mode 2 position. Only the track type in the sheet tells the
    // two apart.
    put("sub/mode1.bin", image(40 * 2352, 16 * 2352 + 16, "", "MODEONE"));
    const Case cases[] = {
        {"quoted name, mixed-case extension", "GAME.Cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n", true,
         "FROMBIN", ""},
        {"unquoted name", "a.cue", "REM x\nfile game.bin binary\n", true, "FROMBIN", ""},
        {"absolute name", "b.CUE", "FILE \"" + absolute_bin + "\" BINARY\n", true, "ABSOLUTE", ""},
        {"missing file", "c.cue", "FILE \"gone.bin\" BINARY\n", false, "",
         "Could not open the disc image or its CUE-referenced BIN file.\n" + dir + "/sub/gone.bin: cannot open: No such "
         "file or directory"},
        {"a sheet the drive refuses is refused", "d.cue", "TRACK 01 MODE2/2352\n", false, "",
         "Could not open the disc image or its CUE-referenced BIN file.\n" + dir +
             "/sub/d.cue: the CUE sheet names no file (no FILE line)"},
        {"a second file missing: the drive could not play it", "f.cue",
         "FILE \"game.bin\" BINARY\nFILE \"gone.bin\" BINARY\n", false, "",
         "Could not open the disc image or its CUE-referenced BIN file.\n" + dir + "/sub/gone.bin: cannot open: No such "
         "file or directory"},
        {"first BINARY file examined", "e.cue", "FILE \"game.bin\" BINARY\nFILE \"../other.bin\" BINARY\n", true,
         "FROMBIN", ""},
        {"MODE1/2352 track: descriptor after the Mode 1 header", "g.cue",
         "FILE \"mode1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", true, "MODEONE", ""},
    };
    for (const Case &c : cases) {
        // All the sheets sit in sub, so a relative FILE name has to be resolved against the
        // sheet's own directory for game.bin to be found.
        const std::string sheet = dir + "/sub/" + c.name;
        write_text(sheet, c.sheet);
        // The check is requested but not computed, so the arbitrary CRC 5 plays no part beyond
        // setting the request flag.
        DiscIdentity id = identify_disc(sheet, "SLPM-11122", 5, true, false);
        EXPECT_EQ(id.opened, c.opened) << c.what;
        EXPECT_EQ(id.volume_id, c.volume) << c.what;
        EXPECT_EQ(id.error, c.error) << c.what;
        EXPECT_TRUE(id.expected_id_requested) << c.what;
        EXPECT_TRUE(id.crc_check_requested) << c.what;
        if (!c.opened) {
            // SLPM would give NTSC-J on an image that opens. When opening fails the expected id is
            // only noted as requested, and no region is derived from it.
            EXPECT_EQ(id.region, "") << c.what;
            EXPECT_FALSE(id.expected_id_found) << c.what;
        }
    }
    // Follows the sheet written by the first row into game.bin, where cdrom:\SLPM_111.22 becomes
    // SLPM-11122.
    EXPECT_EQ(identify_disc(dir + "/sub/GAME.Cue", "", 0, false, false).serial, "SLPM-11122");
}

// A path that is no image is refused at once, with the reason after the message.
TEST_F(DiscIdentityTest, MissingImage) {
    DiscIdentity id = identify_disc(dir + "/missing.bin", "SCES-00001", 0, true, true);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.\n" + dir +
                            "/missing.bin: cannot open: No such file or directory");
    EXPECT_EQ(id.region, "");
    EXPECT_FALSE(id.crc_computed);
    EXPECT_TRUE(id.expected_id_requested);
    // A directory exists and can even be opened on some systems, so it has its own reason instead
    // of a read error.
    EXPECT_EQ(identify_disc(dir, "", 0, false, false).error,
              "Could not open the disc image or its CUE-referenced BIN file.\n" + dir +
                  ": is a directory, not a disc image file");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // The file type must be checked first, or this test would hang.
    ASSERT_EQ(mkfifo((dir + "/pipe.bin").c_str(), 0600), 0);
    EXPECT_EQ(identify_disc(dir + "/pipe.bin", "", 0, false, true).error,
              "Could not open the disc image or its CUE-referenced BIN file.\n" + dir +
                  "/pipe.bin: is a FIFO (named pipe), not a disc image file");
}

// An image from the disc builder: raw sectors behind a CUE sheet, SYSTEM.CNF booting
// a program; and the same volume as a plain 2,048-byte image.
TEST_F(DiscIdentityTest, BuiltDisc) {
    write_text(dir + "/main.exe", "not really a program");
    // The extension of the output name selects the layout. Every expectation below is the same for
    // both, so a difference between raw and plain reading shows up as a failure naming the output.
    for (const char *out : {"game.cue", "game.iso"}) {
        std::string log;
        ASSERT_TRUE(run_mkdisc({"-o", dir + "/" + out, "--volume-id", "DEMO", "--boot", "SLUS_123.45", "--file",
                                "SLUS_123.45=" + dir + "/main.exe"},
                               &log))
            << log;
        DiscIdentity id = identify_disc(dir + "/" + out, "SLUS-12345", 0, false, false);
        EXPECT_TRUE(id.iso_header_found) << out;
        EXPECT_EQ(id.volume_id, "DEMO") << out;
        EXPECT_EQ(id.serial, "SLUS-12345") << out;
        EXPECT_EQ(id.region, "NTSC-U") << out;
        EXPECT_TRUE(id.expected_id_found) << out;
    }
}

}  // namespace
