// Disc image reader: image sizes, CUE sheets (files, tracks, pregaps, bad input),
// sector reads at the edges, and the handle facade.
#include <gtest/gtest.h>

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
    for (size_t i = 0; i < size; i++) v[i] = (u8)(i * 7 + i / 2048 * 13 + seed);
    return v;
}

struct TrackExpect {
    int number;
    bool audio;
    u32 start;
    u32 pregap;
};

void expect_tracks(PS1::ISOReader &r, const std::vector<TrackExpect> &tracks, const char *what) {
    ASSERT_EQ(r.TrackCount(), (int)tracks.size()) << what;
    for (const TrackExpect &t : tracks) {
        EXPECT_EQ(r.TrackIsAudio(t.number), t.audio) << what << " track " << t.number;
        EXPECT_EQ(r.TrackStartLBA(t.number), t.start) << what << " track " << t.number;
        EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap) << what << " track " << t.number;
    }
}

TEST(IsoReader, ImageSizeDecidesSectorFormat) {
    struct Case {
        const char *name;
        size_t size;
        bool opens;
        u32 sectors;
        bool raw;
    };
    const Case cases[] = {
        {"3,000 bytes: one user sector, rest ignored", 3000, true, 1, false},
        {"exactly one user sector", 2048, true, 1, false},
        {"shorter than a sector opens empty", 2047, true, 0, false},
        {"three raw sectors", 3 * 2352, true, 3, true},
        {"multiple of both sizes counts as raw", 301056, true, 128, true},
        {"empty file", 0, false, 0, false},
    };
    const std::string dir = test_scratch_dir();
    for (const Case &c : cases) {
        const std::string path = dir + "/image.img";
        const std::vector<u8> bytes = pattern(c.size);
        write_bytes(path, bytes);
        PS1::ISOReader r;
        ASSERT_EQ(r.Open(path), c.opens) << c.name;
        if (!c.opens) continue;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        expect_tracks(r, {{1, false, 0, 0}}, c.name);
        std::vector<u8> sector(2352);
        EXPECT_EQ(r.ReadRawSector(0, sector.data()), c.raw && c.sectors > 0) << c.name;
        if (c.sectors == 0) {
            EXPECT_FALSE(r.ReadSector(0, sector.data())) << c.name;
            continue;
        }
        const u32 last = c.sectors - 1;
        ASSERT_TRUE(r.ReadSector(last, sector.data())) << c.name;
        const size_t offset = c.raw ? (size_t)last * 2352 + 24 : (size_t)last * 2048;
        EXPECT_EQ(std::memcmp(sector.data(), bytes.data() + offset, 2048), 0) << c.name;
    }
}

TEST(IsoReader, MissingPathsAndDirectoriesDoNotOpen) {
    const std::string dir = test_scratch_dir();
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open(dir + "/nothing.bin"));
    EXPECT_FALSE(r.Open(dir));
    EXPECT_FALSE(r.IsOpen());
}

TEST(IsoReader, CueSheets) {
    struct Case {
        const char *name;
        std::string sheet;
        bool opens;
        u32 sectors;
        std::vector<TrackExpect> tracks;
    };
    // a.bin: 4 raw sectors, b.bin: 3 raw sectors, c.iso: 2 user sectors.
    const Case cases[] = {
        {"one data track", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", true, 4,
         {{1, false, 0, 0}}},
        {"FILE line only: default data track", "FILE \"a.bin\" BINARY\n", true, 4, {{1, false, 0, 0}}},
        {"audio track with INDEX 00 and 01",
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n"
         "  INDEX 00 10:00:00\n  INDEX 01 10:02:00\n",
         true, 4, {{1, false, 0, 0}, {2, true, 45150, 45000}}},
        {"two files, one track each",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"b.bin\" BINARY\n"
         "TRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n",
         true, 7, {{1, false, 0, 0}, {2, true, 6, 4}}},
        {"mixed sector sizes", "FILE \"c.iso\" BINARY\nFILE \"a.bin\" BINARY\n", true, 6, {{1, false, 0, 0}}},
        {"CRLF line ends", "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:01\r\n", true, 4,
         {{1, false, 1, 1}}},
        {"WAVE file refused", "FILE \"a.bin\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", false, 0, {}},
        {"unquoted FILE line ignored, nothing left", "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n", false, 0, {}},
        {"unquoted FILE line ignored, quoted one used", "FILE b.bin BINARY\nFILE \"a.bin\" BINARY\n", true, 4,
         {{1, false, 0, 0}}},
        {"named file missing", "FILE \"gone.bin\" BINARY\n", false, 0, {}},
        {"no FILE line", "REM nothing here\n", false, 0, {}},
        {"INDEX before any FILE ignored", "TRACK 01 MODE2/2352\nINDEX 01 00:00:05\nFILE \"a.bin\" BINARY\n", true, 4,
         {{1, false, 0, 0}}},
        {"second INDEX 01 of a track ignored",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:01\nINDEX 01 00:00:03\n", true, 4,
         {{1, false, 1, 1}}},
    };
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(4 * 2352));
    write_bytes(dir + "/b.bin", pattern(3 * 2352, 1));
    write_bytes(dir + "/c.iso", pattern(2 * 2048, 2));
    for (const Case &c : cases) {
        write_text(dir + "/disc.cue", c.sheet);
        PS1::ISOReader r;
        ASSERT_EQ(r.Open(dir + "/disc.cue"), c.opens) << c.name;
        if (!c.opens) continue;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        expect_tracks(r, c.tracks, c.name);
    }
}

// INDEX values outside minutes:seconds:frames are dropped rather than wrapped.
TEST(IsoReader, OutOfRangeCueIndexIgnored) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(4 * 2352));
    const char *bad[] = {"00:60:00", "00:00:75", "-1:00:00", "00:-1:00", "00:00:-1", "99999999:00:00"};
    for (const char *value : bad) {
        const std::string head = "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n";
        // A bad INDEX 01 records no track; a bad INDEX 00 leaves the track without pregap.
        write_text(dir + "/one.cue", head + "INDEX 01 " + value + "\n");
        write_text(dir + "/zero.cue", head + "INDEX 00 " + value + "\nINDEX 01 00:00:03\n");
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(dir + "/one.cue")) << value;
        expect_tracks(r, {{1, false, 0, 0}}, value);
        ASSERT_TRUE(r.Open(dir + "/zero.cue")) << value;
        expect_tracks(r, {{1, false, 0, 0}, {2, true, 3, 3}}, value);
    }
}

// ".cue" in any letter case is a sheet: the reader must not serve the sheet's own
// text as a data image.
TEST(IsoReader, CueExtensionInAnyCase) {
    const std::string dir = test_scratch_dir();
    write_bytes(dir + "/a.bin", pattern(5 * 2352));
    for (const char *ext : {".cue", ".CUE", ".Cue", ".cUE"}) {
        const std::string sheet = dir + "/disc" + ext;
        write_text(sheet, "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(sheet)) << ext;
        EXPECT_EQ(r.GetSectorCount(), 5u) << ext;
        EXPECT_EQ(r.GetBinPath(), dir + "/a.bin") << ext;
        std::filesystem::remove(sheet);
    }
}

TEST(IsoReader, CuePathsResolveAgainstTheSheet) {
    const std::string dir = test_scratch_dir();
    std::filesystem::create_directories(dir + "/disc/data");
    write_bytes(dir + "/disc/data/a.bin", pattern(2 * 2352));
    write_bytes(dir + "/elsewhere.bin", pattern(3 * 2352));
    PS1::ISOReader r;
    // The test runs from another working directory: a relative name must follow the sheet.
    write_text(dir + "/disc/game.cue", "FILE \"data/a.bin\" BINARY\n");
    ASSERT_TRUE(r.Open(dir + "/disc/game.cue"));
    EXPECT_EQ(r.GetSectorCount(), 2u);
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
    write_text(dir + "/disc.cue", "FILE \"a.bin\" BINARY\nFILE \"b.iso\" BINARY\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/disc.cue"));
    ASSERT_EQ(r.GetSectorCount(), 5u);
    std::vector<u8> buf(2352);

    EXPECT_FALSE(r.ReadSector(5, buf.data()));
    EXPECT_FALSE(r.ReadSector(0xFFFFFFFFu, buf.data()));
    ASSERT_TRUE(r.ReadRawSector(2, buf.data())) << "a valid read after a failed one";
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 2 * 2352, 2352), 0);

    EXPECT_FALSE(r.ReadRawSector(3, buf.data())) << "no raw sector is made up for a user-data file";
    ASSERT_TRUE(r.ReadSector(4, buf.data()));
    EXPECT_EQ(std::memcmp(buf.data(), pattern(2 * 2048, 5).data() + 2048, 2048), 0);

    EXPECT_FALSE(r.ReadSector(0, nullptr));
    EXPECT_FALSE(r.ReadRawSector(0, nullptr));
    EXPECT_EQ(r.SegmentForLBA(4), r.SegmentForLBA(3));
    EXPECT_EQ(r.SegmentForLBA(5), nullptr);

    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetSectorCount(), 0u);
    EXPECT_EQ(r.TrackCount(), 0);
    EXPECT_FALSE(r.ReadSector(0, buf.data()));
    r.Close();
}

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
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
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
    EXPECT_EQ(iso_open((dir + "/missing.cue").c_str()), nullptr);

    IsoHandle *h = iso_open((dir + "/disc.cue").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_sector_count(h), 4u);
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_track_start_lba(h, 2), 2u);
    EXPECT_EQ(iso_track_pregap_lba(h, 2), 1u);
    EXPECT_EQ(iso_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_track_is_audio(h, 1), 0);
    EXPECT_EQ(iso_track_start_lba(h, 5), 0u);

    std::vector<u8> buf(2352, 0xEE);
    EXPECT_EQ(iso_read_raw_sector(h, 1, buf.data(), 2351), 0);
    EXPECT_EQ(buf, std::vector<u8>(2352, 0xEE)) << "a short buffer is refused before reading";
    EXPECT_EQ(iso_read_raw_sector(h, 1, buf.data(), 2352), 1);
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 2352, 2352), 0);
    EXPECT_EQ(iso_read_sector(h, 3, buf.data()), 1);
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 3 * 2352 + 24, 2048), 0);
    EXPECT_EQ(iso_read_sector(h, 4, buf.data()), 0);
    iso_close(h);

    h = iso_open((dir + "/a.iso").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_read_raw_sector(h, 0, buf.data(), 2352), 0);
    EXPECT_EQ(iso_read_sector(h, 1, buf.data()), 1);
    iso_close(h);
}

// A disc from the image builder: data track, two audio tracks with pregaps; the
// same disc split into one file per track reads back sector for sector the same.
TEST(IsoReader, BuiltDiscWithAudioTracks) {
    const std::string dir = test_scratch_dir();
    const std::vector<u8> song1 = pattern(10 * 2352, 3), song2 = pattern(4 * 2352 + 100, 4);
    write_bytes(dir + "/song1.raw", song1);
    write_bytes(dir + "/song2.raw", song2);
    write_text(dir + "/readme.txt", "hello");
    std::string out;
    for (const char *name : {"single", "split"}) {
        std::vector<std::string> args = {"-o", dir + "/" + name + ".cue", "--file", "README.TXT=" + dir + "/readme.txt",
                                         "--cdda", dir + "/song1.raw", "--cdda", dir + "/song2.raw", "--pregap", "75"};
        if (std::string(name) == "split") args.push_back("--split");
        ASSERT_TRUE(run_mkdisc(args, &out)) << out;
    }
    PS1::ISOReader single, split;
    ASSERT_TRUE(single.Open(dir + "/single.cue"));
    ASSERT_TRUE(split.Open(dir + "/split.cue"));
    const u32 data = 24;  // system area, descriptors, four path tables, root, one file
    const u32 total = data + 75 + 10 + 75 + 5;
    ASSERT_EQ(single.GetSectorCount(), total);
    ASSERT_EQ(split.GetSectorCount(), total);
    const std::vector<TrackExpect> tracks = {
        {1, false, 0, 0}, {2, true, data + 75, data}, {3, true, data + 75 + 10 + 75, data + 75 + 10}};
    expect_tracks(single, tracks, "single");
    expect_tracks(split, tracks, "split");
    EXPECT_EQ(single.GetVolumeID(), "TOLVANE");

    std::vector<u8> a(2352), b(2352);
    for (u32 lba = 0; lba < total; lba++) {
        ASSERT_TRUE(single.ReadRawSector(lba, a.data())) << lba;
        ASSERT_TRUE(split.ReadRawSector(lba, b.data())) << lba;
        ASSERT_EQ(a, b) << "sector " << lba;
    }
    ASSERT_TRUE(single.ReadRawSector(tracks[1].start + 9, a.data()));
    EXPECT_EQ(std::memcmp(a.data(), song1.data() + 9 * 2352, 2352), 0);
    ASSERT_TRUE(single.ReadRawSector(tracks[1].pregap, a.data()));
    EXPECT_EQ(a, std::vector<u8>(2352, 0)) << "pregap sectors are silence";
    ASSERT_TRUE(single.ReadRawSector(tracks[2].start + 4, a.data()));
    EXPECT_EQ(std::memcmp(a.data(), song2.data() + 4 * 2352, 100), 0);
    EXPECT_EQ(a[100], 0) << "the last audio sector is zero-padded";
}

}  // namespace
