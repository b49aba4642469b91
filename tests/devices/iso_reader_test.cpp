// Disc image reader: image sizes, CUE sheets (files, tracks, pregaps, bad input),
// sector reads at the edges, and the handle facade.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "support/disc_fixture.h"

namespace {

// Bytes that differ from offset to offset and from sector to sector.
std::vector<u8> pattern(size_t size, u8 seed = 0) {
    std::vector<u8> v(size);
    // i * 7 repeats every 256 bytes, so on its own it would make all 2,048-byte sectors alike. The
    // second term adds 13 per sector: with seed 0, byte 0 is 0 and byte 2,048 is 13.
    for (size_t i = 0; i < size; i++) v[i] = (u8)(i * 7 + i / 2048 * 13 + seed);
    return v;
}

// start is the sector of INDEX 01 and pregap the first sector of the gap before it. The two are
// equal when the track has no gap in front; {2, true, 6, 4} is a track at sector 6 with a gap of
// two sectors.
struct TrackExpect {
    int number;
    bool audio;
    u32 start;
    u32 pregap;
};

// The list must name every track, because its length is compared with TrackCount. A wrong count
// returns from this helper only; the calling test goes on, with its failure recorded.
void expect_tracks(PS1::ISOReader &r, const std::vector<TrackExpect> &tracks, const char *what) {
    ASSERT_EQ(r.TrackCount(), (int)tracks.size()) << what;
    for (const TrackExpect &t : tracks) {
        EXPECT_EQ(r.TrackIsAudio(t.number), t.audio) << what << " track " << t.number;
        EXPECT_EQ(r.TrackStartLBA(t.number), t.start) << what << " track " << t.number;
        EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap) << what << " track " << t.number;
    }
}

// A raw sector: sync and header, then bytes that differ from sector to sector.
std::vector<u8> raw_sector(u32 lba, u8 mode, u8 seed = 0) {
    // The seed moves by 5 per sector, so neighbouring sectors differ in their data and not just in
    // the address in their headers.
    std::vector<u8> s = pattern(2352, (u8)(seed + lba * 5));
    const std::vector<u8> head = raw_sector_head(lba, mode);
    // The head goes over the start of the pattern, and the bytes behind it keep their pattern
    // values.
    std::copy(head.begin(), head.end(), s.begin());
    return s;
}

// Sectors are numbered from LBA 0, so sector n of the image equals raw_sector(n, mode), which the
// track mode test uses to check a whole sector.
std::vector<u8> raw_image(u32 sectors, u8 mode) {
    std::vector<u8> img;
    for (u32 i = 0; i < sectors; i++) {
        const std::vector<u8> s = raw_sector(i, mode);
        img.insert(img.end(), s.begin(), s.end());
    }
    return img;
}

// A volume descriptor's first bytes at sector 16 of an image with the given
// sector size and data offset.
std::vector<u8> with_descriptor(std::vector<u8> img, size_t sector_bytes, size_t data_offset) {
    // With 2,336-byte sectors and offset 8 this is byte 37,384; with 2,352 and 24 it is byte
    // 37,656. The place alone tells the formats apart.
    const size_t at = 16 * sector_bytes + data_offset;
    // An image too short for a whole descriptor sector is extended with zeros. The parameter is a
    // copy, so the caller's image keeps its size.
    if (img.size() < at + 2048) img.resize(at + 2048);
    // Type 1 marks a primary volume descriptor and "CD001" is the ISO 9660 identifier. Just these
    // six bytes are set; the rest of the sector stays pattern.
    img[at] = 1;
    std::memcpy(img.data() + at + 1, "CD001", 5);
    return img;
}

// A bare image decides its sector format by its own bytes: the sync pattern, then
// the place of the volume descriptor, then its size. A file cut inside a sector is
// read as far as it goes, with one warning.
TEST(IsoReader, BareImageSectorFormat) {
    struct Case {
        const char *name;
        std::vector<u8> bytes;
        u32 sectors;
        bool raw;
        size_t stride, data_offset;  // where sector n's user data lies in the file
        size_t warnings;
    };
    // A cut sector counts as a sector: 3,000 bytes are 2,048 + 952, so two sectors and one
    // warning. 301,056 bytes are both 147 x 2,048 and 128 x 2,352, so the size cannot decide; the
    // descriptor or the sync pattern does. 46,720 bytes fit neither 2,048 nor 2,352, and the
    // descriptor's place gives 2,336. The size decides only when both marks are absent, as for 3 x
    // 2,352 bytes.
    const Case cases[] = {
        {"3,000 bytes: a whole sector and a cut one", pattern(3000), 2, false, 2048, 0, 1},
        {"exactly one user sector", pattern(2048), 1, false, 2048, 0, 0},
        {"shorter than a sector: one cut sector", pattern(2047), 1, false, 2048, 0, 1},
        {"no sync, no descriptor, multiple of 2,352: raw", pattern(3 * 2352), 3, true, 2352, 24, 0},
        {"147-sector ISO (301,056 bytes) stays user data", with_descriptor(pattern(147 * 2048), 2048, 0), 147, false,
         2048, 0, 0},
        {"sync at offset 0 makes 301,056 bytes raw", raw_image(128, 2), 128, true, 2352, 24, 0},
        {"raw Mode 1: user data after the header", raw_image(20, 1), 20, true, 2352, 16, 0},
        {"raw image cut short", [] { auto v = raw_image(5, 2); v.resize(v.size() - 300); return v; }(), 5, true,
         2352, 24, 1},
        {"2,336-byte sectors by the descriptor's place", with_descriptor(pattern(20 * 2336), 2336, 8), 20, true, 2336,
         8, 0},
        {"raw descriptor without sync", with_descriptor(pattern(20 * 2352 + 1000), 2352, 24), 21, true, 2352, 24, 1},
    };
    const std::string dir = test_scratch_dir();
    for (const Case &c : cases) {
        // Every case uses the same file name, so the name cannot hint at the format.
        const std::string path = dir + "/image.img";
        write_bytes(path, c.bytes);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path)) << c.name << ": " << r.GetError();
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        EXPECT_EQ(r.GetWarnings().size(), c.warnings) << c.name;
        expect_tracks(r, {{1, false, 0, 0}}, c.name);
        std::vector<u8> sector(2352);
        // The raw column is the expected result itself: images of 2,048-byte sectors refuse raw
        // reads, while 2,336-byte ones grant them although their sectors lack the first 16 bytes.
        EXPECT_EQ(r.ReadRawSector(0, sector.data()), c.raw) << c.name;
        // The last sector is the one that may be cut. For a one-sector image both values are 0.
        for (u32 lba : {0u, c.sectors - 1}) {
            ASSERT_TRUE(r.ReadSector(lba, sector.data())) << c.name << " lba " << lba;
            std::vector<u8> want(2048, 0);
            // In the last case sector 20 has its user data at 20 x 2,352 + 24 = 47,064 of 48,040
            // bytes: 976 bytes come from the file and the other 1,072 must be zeros.
            const size_t from = lba * c.stride + c.data_offset;
            // Keeps the unsigned subtraction below from wrapping if a file ends before the
            // sector's user data begins.
            if (from < c.bytes.size())
                std::memcpy(want.data(), c.bytes.data() + from, std::min<size_t>(2048, c.bytes.size() - from));
            EXPECT_EQ(std::vector<u8>(sector.begin(), sector.begin() + 2048), want)
                << c.name << " lba " << lba << ": the rest of a cut sector reads as zeros";
        }
        // The count is one past the last valid LBA, also when the last sector is a cut one.
        EXPECT_FALSE(r.ReadSector(c.sectors, sector.data())) << c.name;
    }
}

// Paths that are no image are refused at once with a reason: the drive must never
// wait on a FIFO nobody writes to.
TEST(IsoReader, PathsThatAreNoImageAreRefusedWithAReason) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/empty.bin", {});
    // Opening a FIFO for reading blocks until a writer appears. A reader that opened before
    // checking the file type would hang this test instead of failing it.
    ASSERT_EQ(mkfifo((dir + "/pipe.bin").c_str(), 0600), 0);
    // The sheet itself is a plain file here; the check has to cover the file it names as well.
    write_text(dir + "/pipe.cue", "FILE \"pipe.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // Here the sheet is the FIFO, so the type check has to come before the sheet's text is read.
    ASSERT_EQ(mkfifo((dir + "/sheet.cue").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {dir + "/nothing.bin", "No such file or directory"},
        {dir, "is a directory"},
        {dir + "/pipe.bin", "is a FIFO"},
        {dir + "/pipe.cue", "is a FIFO"},
        {dir + "/sheet.cue", "is a FIFO"},
        {"/dev/null", "is a device"},
        {dir + "/empty.bin", "holds no sectors"},
    };
    for (const auto &c : cases) {
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open(c.path)) << c.path;
        EXPECT_FALSE(r.IsOpen());
        // The reason is searched for as a part of the message, so the path and other words around
        // it may change.
        EXPECT_NE(r.GetError().find(c.reason), std::string::npos) << c.path << ": " << r.GetError();
    }
}

std::string tracks_sheet(int count) {
    std::string s = "FILE \"a.bin\" BINARY\n";
    // Tracks 2 and up all start at frame 1. Equal starts are accepted; a start before the previous
    // track's is what gets refused.
    for (int t = 1; t <= count; t++)
        s += "  TRACK " + std::to_string(t) + (t == 1 ? " MODE2/2352\n" : " AUDIO\n") + "    INDEX 01 00:00:0" +
             std::to_string(t == 1 ? 0 : 1) + "\n";
    return s;
}

// The forms of CUE sheet players have, and the ones refused with a reason.
TEST(IsoReader, CueSheets) {
    // Times are minutes:seconds:frames with 75 frames, or sectors, to the second: 10:02:00 is 602
    // x 75 = 45,150. They count from the start of the file they refer to, so INDEX 01 00:00:02 in
    // b.bin, which follows the four sectors of a.bin, is sector 6. An index past the end of the
    // file is accepted, as 45,150 in a four-sector image shows.
    struct Case {
        const char *name;
        std::string sheet;
        bool opens;
        u32 sectors;
        // PREGAP and POSTGAP add sectors that no file holds and move what follows. PREGAP 00:02:00
        // is 150 sectors: the disc grows from 4 to 154, and INDEX 01 of track 2 moves from 2 to
        // 152 while its gap begins at 2. POSTGAP 00:00:10 moves track 2 from 2 to 12 and makes the
        // disc 14 sectors long.
        std::vector<TrackExpect> tracks;
        const char *error;  // a part of the reason when the sheet is refused
    };
    // a.bin: 4 raw sectors, b.bin: 3 raw sectors, c.iso: 2 user sectors,
    // song.wav: 2.5 sectors of CD audio.
    const Case cases[] = {
        {"one data track", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", true, 4,
         {{1, false, 0, 0}}, ""},
        {"FILE line only: default data track", "FILE \"a.bin\" BINARY\n", true, 4, {{1, false, 0, 0}}, ""},
        {"audio track with INDEX 00 and 01",
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n"
         "  INDEX 00 10:00:00\n  INDEX 01 10:02:00\n",
         true, 4, {{1, false, 0, 0}, {2, true, 45150, 45000}}, ""},
        {"two files, pregap in the track's own file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"b.bin\" BINARY\n"
         "TRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n",
         true, 7, {{1, false, 0, 0}, {2, true, 6, 4}}, ""},
        {"gaps appended: INDEX 00 in the previous file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:03\n"
         "FILE \"b.bin\" BINARY\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 00 00:00:01\nINDEX 01 00:00:02\n",
         true, 7, {{1, false, 0, 0}, {2, true, 4, 3}, {3, true, 6, 5}}, ""},
        {"mixed sector sizes", "FILE \"c.iso\" BINARY\nFILE \"a.bin\" BINARY\n", true, 6, {{1, false, 0, 0}}, ""},
        {"CRLF line ends", "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:01\r\n", true, 4,
         {{1, false, 1, 1}}, ""},
        {"unquoted FILE name", "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", true, 4,
         {{1, false, 0, 0}}, ""},
        {"unquoted name with a space", "FILE my disc.bin BINARY\n", true, 3, {{1, false, 0, 0}}, ""},
        {"keywords in lower case",
         "file \"a.bin\" binary\n  track 01 mode2/2352\n    index 01 00:00:00\n  track 02 audio\n"
         "    index 00 00:00:01\n    index 01 00:00:02\n",
         true, 4, {{1, false, 0, 0}, {2, true, 2, 1}}, ""},
        {"REM, CATALOG, PERFORMER, TITLE and FLAGS lines",
         "REM GENRE Game\nCATALOG 0000000000000\nPERFORMER \"Someone\"\nTITLE \"A Game\"\nFILE \"a.bin\" BINARY\n"
         "  TRACK 01 MODE2/2352\n    FLAGS DCP\n    TITLE \"Data\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
         "    FLAGS PRE\n    INDEX 01 00:00:02\n",
         true, 4, {{1, false, 0, 0}, {2, true, 2, 2}}, ""},
        {"PREGAP: silence before the track, not in the file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
         "INDEX 01 00:00:02\n",
         true, 154, {{1, false, 0, 0}, {2, true, 152, 2}}, ""},
        {"POSTGAP: silence after the track",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:02\n",
         true, 14, {{1, false, 0, 0}, {2, true, 12, 12}}, ""},
        {"WAVE track", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"song.wav\" WAVE\n"
                       "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         true, 7, {{1, false, 0, 0}, {2, true, 4, 4}}, ""},
        {"99 tracks", tracks_sheet(99), true, 4, {{1, false, 0, 0}, {99, true, 1, 1}}, ""},
        {"100 tracks refused", tracks_sheet(100), false, 0, {}, "line 200: track number 100 is outside 1 to 99"},
        {"track number 0 refused", "FILE \"a.bin\" BINARY\nTRACK 0 AUDIO\n", false, 0, {}, "outside 1 to 99"},
        {"unknown track type refused", "FILE \"a.bin\" BINARY\nTRACK 01 CDG\n", false, 0, {}, "CDG is not supported"},
        {"WAVE file of another format refused", "FILE \"bad.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false,
         0, {}, "bad.wav: WAVE format 1, 1 channel(s), 22050 Hz, 8 bits"},
        {"BINARY file read as WAVE refused", "FILE \"a.bin\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", false,
         0, {}, "a.bin: not a RIFF WAVE file"},
        {"other file types refused", "FILE \"a.bin\" MOTOROLA\n", false, 0, {}, "MOTOROLA is not supported"},
        {"FILE without a type refused", "FILE \"a.bin\"\n", false, 0, {}, "line 1: a FILE line needs"},
        {"named file missing", "FILE \"gone.bin\" BINARY\n", false, 0, {}, "gone.bin: cannot open"},
        {"no FILE line", "REM nothing here\n", false, 0, {}, "names no file"},
        {"INDEX before any FILE ignored", "TRACK 01 MODE2/2352\nINDEX 01 00:00:05\nFILE \"a.bin\" BINARY\n", true, 4,
         {{1, false, 0, 0}}, ""},
        {"second INDEX 01 of a track ignored",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:01\nINDEX 01 00:00:03\n", true, 4,
         {{1, false, 1, 1}}, ""},
        {"a track starting before the previous one refused",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:02\nTRACK 02 AUDIO\nINDEX 01 00:00:01\n", false,
         0, {}, "track 2 starts before track 1"},
    };
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(4 * 2352));
    write_bytes(dir + "/b.bin", pattern(3 * 2352, 1));
    // For an unquoted name the last word of the FILE line is the type and all before it the name,
    // spaces included.
    write_bytes(dir + "/my disc.bin", pattern(3 * 2352, 1));
    // 4,096 bytes are no multiple of 2,352, so this file counts as two user-data sectors even
    // without a TRACK line; with the four of a.bin behind it the disc has six.
    write_bytes(dir + "/c.iso", pattern(2 * 2048, 2));
    // 5,880 bytes are two and a half audio sectors. The half counts as a whole one, so a.bin and
    // the song give 4 + 3 = 7 sectors.
    write_bytes(dir + "/song.wav", wav_file(pattern(2352 * 5 / 2, 3)));
    // One channel, 22,050 Hz and 8 bits: the header is valid, but the format is not CD audio, and
    // the message must name these values.
    write_bytes(dir + "/bad.wav", wav_file(pattern(1000), 1, 22050, 8));
    for (const Case &c : cases) {
        write_text(dir + "/disc.cue", c.sheet);
        PS1::ISOReader r;
        ASSERT_EQ(r.Open(dir + "/disc.cue"), c.opens) << c.name << ": " << r.GetError();
        // A refused sheet is judged by its message alone; it has no sectors or tracks to compare.
        if (!c.opens) {
            EXPECT_NE(r.GetError().find(c.error), std::string::npos) << c.name << ": " << r.GetError();
            continue;
        }
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        // The 99-track case lists only its first and last track, which expect_tracks would reject
        // by their number. Only the count is compared for it.
        if (c.tracks.size() == 2 && c.tracks[1].number == 99) {
            EXPECT_EQ(r.TrackCount(), 99) << c.name;
            continue;
        }
        expect_tracks(r, c.tracks, c.name);
    }
}

// A sheet's track mode decides how its file stores sectors, whatever the file's size.
TEST(IsoReader, CueTrackModeDecidesSectorFormat) {
    const std::string dir = test_scratch_dir();
    // The two images differ in the mode passed to raw_sector_head; the pattern behind the head is
    // the same.
    const std::vector<u8> mode1 = raw_image(4, 1), mode2 = raw_image(4, 2);
    std::vector<u8> headerless;  // MODE2/2336: the raw Mode 2 sectors without sync and header
    // Copies bytes 16 to 2,351 of each sector, 2,336 in all. Sector 1, for example, is the range
    // from 2,368 up to 4,704 of the raw image.
    for (u32 i = 0; i < 4; i++) headerless.insert(headerless.end(), mode2.begin() + i * 2352 + 16, mode2.begin() + (i + 1) * 2352);
    const std::vector<u8> user = pattern(7 * 2048);  // 14,336 bytes: also 6.1 raw sectors
    write_bytes(dir + "/m1.bin", mode1);
    write_bytes(dir + "/m2.bin", headerless);
    write_bytes(dir + "/u.iso", user);
    write_bytes(dir + "/odd.bin", pattern(3 * 2352 + 10));
    // The rows point at the local vectors above, so those must stay in place while the table is in
    // use.
    const struct {
        const char *name;
        std::string sheet;
        u32 sectors;
        const std::vector<u8> *bytes;
        size_t stride, data_offset;
        bool raw;
    } cases[] = {
        {"MODE1/2352: user data at 16", "FILE \"m1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 4, &mode1,
         2352, 16, true},
        {"MODE2/2336: user data after the subheader", "FILE \"m2.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n",
         4, &headerless, 2336, 8, true},
        {"MODE1/2048", "FILE \"u.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 7, &user, 2048, 0, false},
    };
    for (const auto &c : cases) {
        write_text(dir + "/disc.cue", c.sheet);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(dir + "/disc.cue")) << c.name << ": " << r.GetError();
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        EXPECT_TRUE(r.GetWarnings().empty()) << c.name;
        std::vector<u8> buf(2352);
        for (u32 lba = 0; lba < c.sectors; lba++) {
            ASSERT_TRUE(r.ReadSector(lba, buf.data())) << c.name;
            // The sheet's mode gives stride and offset. In the MODE2/2336 file the user data of
            // LBA 3 starts at 3 x 2,336 + 8 = 7,016.
            EXPECT_EQ(std::memcmp(buf.data(), c.bytes->data() + lba * c.stride + c.data_offset, 2048), 0)
                << c.name << " lba " << lba;
        }
        // A MODE1/2048 file stores no raw sectors, so the read is refused rather than filled in.
        EXPECT_EQ(r.ReadRawSector(1, buf.data()), c.raw) << c.name;
        if (c.raw) {
            // An offset of 16 means Mode 1, the other raw case is Mode 2. The MODE2/2336 file
            // lacks sync and header, so the reader has to build them, and sector 1 shows that the
            // header carries the sector's own address.
            EXPECT_EQ(buf, raw_sector(1, c.data_offset == 16 ? 1 : 2)) << c.name << ": the whole raw sector";
        }
    }

    // A raw file cut inside its last sector: read as far as it goes, one warning.
    write_text(dir + "/disc.cue", "FILE \"odd.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.cue"));
    // 7,066 bytes are three sectors and 10 bytes; the 10 bytes count as a fourth sector.
    EXPECT_EQ(r.GetSectorCount(), 4u);
    // Fatal on a mismatch because the next line reads the first warning.
    ASSERT_EQ(r.GetWarnings().size(), 1u);
    EXPECT_NE(r.GetWarnings()[0].find("odd.bin: 7066 bytes is not a whole number of 2352-byte sectors"),
              std::string::npos)
        << r.GetWarnings()[0];
    // The buffer starts as 0xEE, so the zeros after the 10 real bytes must have been written by
    // the reader.
    std::vector<u8> buf(2352, 0xEE), want(2352, 0);
    ASSERT_TRUE(r.ReadRawSector(3, buf.data()));
    // The temporary pattern lives until the end of this statement, so its pointer is valid for the
    // copy.
    std::memcpy(want.data(), pattern(3 * 2352 + 10).data() + 3 * 2352, 10);
    EXPECT_EQ(buf, want);
}

// The WAVE file's samples, not its header, are the audio sectors; the last one
// is padded with silence.
TEST(IsoReader, WaveTrackSamples) {
    const std::string dir = test_scratch_dir();
    // 3,352 bytes of samples: one full sector, then 1,000 bytes that leave 1,352 to pad.
    const std::vector<u8> pcm = pattern(2352 + 1000, 9);
    write_bytes(dir + "/song.wav", wav_file(pcm));
    write_text(dir + "/disc.cue", "FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.cue")) << r.GetError();
    EXPECT_EQ(r.GetSectorCount(), 2u);
    EXPECT_TRUE(r.GetWarnings().empty()) << "a song need not fill whole sectors";
    EXPECT_TRUE(r.TrackIsAudio(1));
    std::vector<u8> buf(2352);
    ASSERT_TRUE(r.ReadRawSector(0, buf.data()));
    // Sector 0 must begin with the first sample byte; counting from the start of the file would
    // put the WAVE header here.
    EXPECT_EQ(std::memcmp(buf.data(), pcm.data(), 2352), 0);
    ASSERT_TRUE(r.ReadRawSector(1, buf.data()));
    EXPECT_EQ(std::memcmp(buf.data(), pcm.data() + 2352, 1000), 0);
    // The silence is written into the buffer, which still holds sector 0's samples from the read
    // before.
    EXPECT_EQ(std::vector<u8>(buf.begin() + 1000, buf.end()), std::vector<u8>(1352, 0));
}

// Which track a position belongs to: by INDEX 01, and the pregap before it.
TEST(IsoReader, TrackAtPosition) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(20 * 2352));
    write_text(dir + "/disc.cue",
               "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:05\n"
               "INDEX 01 00:00:07\nTRACK 03 AUDIO\nINDEX 01 00:00:12\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.cue"));
    // Sectors 5 and 6 lie in the pregap of track 2 and belong to it, not to track 1. Track 3 has
    // no pregap, so it begins at 12 exactly. Position 500 is past the 20 sectors of the image and
    // gives the last track.
    const struct {
        u32 lba;
        int track;
    } rows[] = {{0, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {11, 2}, {12, 3}, {19, 3}, {500, 3}};
    for (const auto &row : rows) EXPECT_EQ(r.TrackAtLBA(row.lba), row.track) << "lba " << row.lba;
}

// INDEX values outside minutes:seconds:frames are dropped rather than wrapped.
TEST(IsoReader, OutOfRangeCueIndexIgnored) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(4 * 2352));
    // Seconds end at 59 and frames at 74, so 00:60:00 must not become minute 1. The last value
    // would be 449,999,995,500 sectors, far more than a 32-bit LBA can hold.
    const char *bad[] = {"00:60:00", "00:00:75", "-1:00:00", "00:-1:00", "00:00:-1", "99999999:00:00"};
    for (const char *value : bad) {
        const std::string head = "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n";
        // A bad INDEX 01 records no track; a bad INDEX 00 leaves the track without pregap.
        write_text(dir + "/one.cue", head + "INDEX 01 " + value + "\n");
        // Without a usable INDEX 00 the gap start falls back to INDEX 01, so both are expected as
        // 3.
        write_text(dir + "/zero.cue", head + "INDEX 00 " + value + "\nINDEX 01 00:00:03\n");
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(dir + "/one.cue")) << value;
        expect_tracks(r, {{1, false, 0, 0}}, value);
        // The same reader is opened again, so the single track of one.cue must not remain in the
        // list.
        ASSERT_TRUE(r.Open(dir + "/zero.cue")) << value;
        expect_tracks(r, {{1, false, 0, 0}, {2, true, 3, 3}}, value);
    }
}

// ".cue" in any letter case is a sheet: the reader must not serve the sheet's own
// text as a data image.
TEST(IsoReader, CueExtensionInAnyCase) {
    const std::string dir = test_scratch_dir();
    // Five sectors tell the two outcomes apart: the sheet's own short text, taken as an image,
    // would be one cut sector.
    write_bytes(dir + "/a.bin", pattern(5 * 2352));
    for (const char *ext : {".cue", ".CUE", ".Cue", ".cUE"}) {
        const std::string sheet = dir + "/disc" + ext;
        write_text(sheet, "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(sheet)) << ext;
        EXPECT_EQ(r.GetSectorCount(), 5u) << ext;
        EXPECT_EQ(r.GetBinPath(), dir + "/a.bin") << ext;
        // Removed so that only one spelling exists at a time, also on a file system that ignores
        // letter case.
        std::filesystem::remove(sheet);
    }
}

TEST(IsoReader, CuePathsResolveAgainstTheSheet) {
    const std::string dir = test_scratch_dir();
    std::filesystem::create_directories(dir + "/disc/data");
    write_bytes(dir + "/disc/data/a.bin", pattern(2 * 2352));
    // Three sectors against two in data/a.bin, so the sector count shows which file was opened.
    write_bytes(dir + "/elsewhere.bin", pattern(3 * 2352));
    PS1::ISOReader r;
    // The test runs from another working directory: a relative name must follow the sheet.
    write_text(dir + "/disc/game.cue", "FILE \"data/a.bin\" BINARY\n");
    ASSERT_TRUE(r.Open(dir + "/disc/game.cue"));
    EXPECT_EQ(r.GetSectorCount(), 2u);
    // An absolute name is used as it stands and not joined to the sheet's directory.
    write_text(dir + "/disc/abs.cue", "FILE \"" + dir + "/elsewhere.bin\" BINARY\n");
    ASSERT_TRUE(r.Open(dir + "/disc/abs.cue"));
    EXPECT_EQ(r.GetSectorCount(), 3u);
    EXPECT_EQ(r.GetBinPath(), dir + "/elsewhere.bin");
}

TEST(IsoReader, ReadsAtTheEdges) {
    const std::string dir = test_scratch_dir();
    const std::vector<u8> raw = pattern(3 * 2352);
    write_bytes(dir + "/a.bin", raw);
    write_bytes(dir + "/b.iso", pattern(2 * 2048, 5));
    // The raw file takes LBA 0 to 2 and the user-data file 3 and 4, so one disc has both kinds of
    // sector.
    write_text(dir + "/disc.cue", "FILE \"a.bin\" BINARY\nFILE \"b.iso\" BINARY\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.cue"));
    ASSERT_EQ(r.GetSectorCount(), 5u);
    std::vector<u8> buf(2352);

    EXPECT_FALSE(r.ReadSector(5, buf.data()));
    // The highest LBA: a range check that added 1 to it in 32 bits would wrap to 0 and let it
    // through.
    EXPECT_FALSE(r.ReadSector(0xFFFFFFFFu, buf.data()));
    ASSERT_TRUE(r.ReadRawSector(2, buf.data())) << "a valid read after a failed one";
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 2 * 2352, 2352), 0);

    EXPECT_FALSE(r.ReadRawSector(3, buf.data())) << "no raw sector is made up for a user-data file";
    // LBA 4 is the second sector of b.iso, so its data starts at byte 2,048 of that file: the LBA
    // where the file begins has to be subtracted first.
    ASSERT_TRUE(r.ReadSector(4, buf.data()));
    EXPECT_EQ(std::memcmp(buf.data(), pattern(2 * 2048, 5).data() + 2048, 2048), 0);

    EXPECT_FALSE(r.ReadSector(0, nullptr));
    EXPECT_FALSE(r.ReadRawSector(0, nullptr));
    // Both sectors lie in b.iso and give the same segment pointer; past the end there is none.
    EXPECT_EQ(r.SegmentForLBA(4), r.SegmentForLBA(3));
    EXPECT_EQ(r.SegmentForLBA(5), nullptr);

    // Close drops the sectors and tracks as well as the files, and reads fail afterwards. The
    // second call below must be harmless.
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetSectorCount(), 0u);
    EXPECT_EQ(r.TrackCount(), 0);
    EXPECT_FALSE(r.ReadSector(0, buf.data()));
    r.Close();
}

// Open gives up the previous image before it knows whether the new one can be read, so a caller
// cannot fall back on the old disc after a failure.
TEST(IsoReader, OpenReplacesTheOpenImage) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(4 * 2352));
    write_bytes(dir + "/b.iso", pattern(2 * 2048));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/a.bin"));
    ASSERT_TRUE(r.Open(dir + "/b.iso"));
    EXPECT_EQ(r.GetSectorCount(), 2u);
    EXPECT_FALSE(r.Open(dir + "/missing.bin"));
    EXPECT_FALSE(r.IsOpen()) << "a failed Open leaves the reader closed";
}

TEST(IsoReaderHandle, NullHandleAnswersAsAnEmptyDrive) {
    u8 buf[2352];
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf, sizeof buf), 0);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    // The one answer that is not zero or null: without a disc the facade reports one track,
    // whereas a closed ISOReader reports none.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    // Closing a null handle does nothing, so callers need no check of their own.
    iso_close(nullptr);
}

TEST(IsoReaderHandle, OpenReadAndClose) {
    const std::string dir = test_scratch_dir();
    const std::vector<u8> raw = pattern(4 * 2352);
    write_bytes(dir + "/a.bin", raw);
    write_bytes(dir + "/a.iso", pattern(2 * 2048));
    write_text(dir + "/disc.cue",
               "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:01\n"
               "INDEX 01 00:00:02\n");
    // A sheet that cannot be opened gives a null handle, so there is nothing to close.
    EXPECT_EQ(iso_open((dir + "/missing.cue").c_str()), nullptr);

    IsoHandle *h = iso_open((dir + "/disc.cue").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_sector_count(h), 4u);
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_track_start_lba(h, 2), 2u);
    EXPECT_EQ(iso_track_pregap_lba(h, 2), 1u);
    EXPECT_EQ(iso_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_track_is_audio(h, 1), 0);
    // An unknown track number gives 0, which is also where track 1 starts; the result alone cannot
    // serve as an error mark.
    EXPECT_EQ(iso_track_start_lba(h, 5), 0u);

    std::vector<u8> buf(2352, 0xEE);
    // One byte less than a raw sector. The size is checked first, so the buffer keeps its 0xEE
    // bytes.
    EXPECT_EQ(iso_read_raw_sector(h, 1, buf.data(), 2351), 0);
    EXPECT_EQ(buf, std::vector<u8>(2352, 0xEE)) << "a short buffer is refused before reading";
    EXPECT_EQ(iso_read_raw_sector(h, 1, buf.data(), 2352), 1);
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 2352, 2352), 0);
    EXPECT_EQ(iso_read_sector(h, 3, buf.data()), 1);
    // A MODE2/2352 sector has its user data at offset 24, so LBA 3 starts at 3 x 2,352 + 24 =
    // 7,080.
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 3 * 2352 + 24, 2048), 0);
    EXPECT_EQ(iso_read_sector(h, 4, buf.data()), 0);
    // Each handle from iso_open is closed by its caller, here before the variable takes the next
    // one.
    iso_close(h);

    h = iso_open((dir + "/a.iso").c_str());
    ASSERT_NE(h, nullptr);
    // An image of 2,048-byte sectors has no raw sector to give, even to a large enough buffer; the
    // plain read below still works.
    EXPECT_EQ(iso_read_raw_sector(h, 0, buf.data(), 2352), 0);
    EXPECT_EQ(iso_read_sector(h, 1, buf.data()), 1);
    iso_close(h);
}

// A disc from the image builder: data track, two audio tracks with pregaps; the
// same disc split into one file per track reads back sector for sector the same.
TEST(IsoReader, BuiltDiscWithAudioTracks) {
    const std::string dir = test_scratch_dir();
    // The first song fills ten sectors exactly. The second has 100 bytes beyond four sectors and
    // so takes five.
    const std::vector<u8> song1 = pattern(10 * 2352, 3), song2 = pattern(4 * 2352 + 100, 4);
    write_bytes(dir + "/song1.raw", song1);
    write_bytes(dir + "/song2.raw", song2);
    write_text(dir + "/readme.txt", "hello");
    std::string out;
    for (const char *name : {"single", "split"}) {
        std::vector<std::string> args = {"-o", dir + "/" + name + ".cue", "--file", "README.TXT=" + dir + "/readme.txt",
                                         "--cdda", dir + "/song1.raw", "--cdda", dir + "/song2.raw", "--pregap", "75"};
        // The arguments are otherwise the same, so any difference between the two discs comes from
        // the split into files.
        if (std::string(name) == "split") args.push_back("--split");
        ASSERT_TRUE(run_mkdisc(args, &out)) << out;
    }
    PS1::ISOReader single, split;
    ASSERT_TRUE(single.Open(dir + "/single.cue"));
    ASSERT_TRUE(split.Open(dir + "/split.cue"));
    const u32 data = 24;  // system area, descriptors, four path tables, root, one file
    // 24 + 75 + 10 + 75 + 5 = 189 sectors. Each audio track has its own gap of 75, so track 2 has
    // its gap at 24 and starts at 99, and track 3 has its gap at 109 and starts at 184.
    const u32 total = data + 75 + 10 + 75 + 5;
    ASSERT_EQ(single.GetSectorCount(), total);
    ASSERT_EQ(split.GetSectorCount(), total);
    const std::vector<TrackExpect> tracks = {
        {1, false, 0, 0}, {2, true, data + 75, data}, {3, true, data + 75 + 10 + 75, data + 75 + 10}};
    expect_tracks(single, tracks, "single");
    expect_tracks(split, tracks, "split");
    EXPECT_EQ(single.GetVolumeID(), "TOLVANE");

    std::vector<u8> a(2352), b(2352);
    // The loop crosses the file borders of the split disc, where a wrong base LBA would show, and
    // covers the pregaps too.
    for (u32 lba = 0; lba < total; lba++) {
        ASSERT_TRUE(single.ReadRawSector(lba, a.data())) << lba;
        ASSERT_TRUE(split.ReadRawSector(lba, b.data())) << lba;
        ASSERT_EQ(a, b) << "sector " << lba;
    }
    // Sector 99 + 9 = 108, the last one of the first song; the gap of track 3 begins right behind
    // it.
    ASSERT_TRUE(single.ReadRawSector(tracks[1].start + 9, a.data()));
    EXPECT_EQ(std::memcmp(a.data(), song1.data() + 9 * 2352, 2352), 0);
    ASSERT_TRUE(single.ReadRawSector(tracks[1].pregap, a.data()));
    EXPECT_EQ(a, std::vector<u8>(2352, 0)) << "pregap sectors are silence";
    // Sector 184 + 4 = 188 is the last of the disc and holds the final 100 bytes of the second
    // song.
    ASSERT_TRUE(single.ReadRawSector(tracks[2].start + 4, a.data()));
    EXPECT_EQ(std::memcmp(a.data(), song2.data() + 4 * 2352, 100), 0);
    EXPECT_EQ(a[100], 0) << "the last audio sector is zero-padded";
}

}  // namespace

namespace {

// One ISO in 147 has a size that is also a whole number of raw sectors: 147
// sectors of 2,048 bytes are 301,056 bytes, 128 of 2,352. Read as raw it lost its
// file system; its files are found and read by name.
TEST(IsoReader, IsoOf147SectorsIsReadByName) {
    const std::string dir = test_scratch_dir();
    const std::string text = "a file on a disc of 147 sectors\n";
    write_text(dir + "/readme.txt", text);
    std::string out;
    ASSERT_TRUE(run_mkdisc({"-o", dir + "/small.iso", "--file", "README.TXT=" + dir + "/readme.txt", "--min-sectors",
                            "147"},
                           &out))
        << out;
    // Checked first because the rest of the test depends on it: with any other size the image
    // would not be the ambiguous one.
    ASSERT_EQ(read_bytes(dir + "/small.iso").size(), 301056u);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/small.iso")) << r.GetError();
    // Read as raw sectors the same file would give 128.
    EXPECT_EQ(r.GetSectorCount(), 147u);
    EXPECT_EQ(r.GetVolumeID(), "TOLVANE");
    std::vector<u8> buf(256, 0);
    // The name is stored in upper case and asked for in lower case. The buffer is longer than the
    // text, so the returned length must come from the directory record.
    ASSERT_EQ(r.ReadFile("readme.txt", buf.data(), buf.size()), text.size());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + (std::ptrdiff_t)text.size()), text);
}

}  // namespace
