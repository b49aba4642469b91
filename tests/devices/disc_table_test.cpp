// Disc images as players make them, on the whole machine: for each form of CUE
// sheet and image, whether the disc-boot ROM (tests/guest/frontend/disc_boot.c)
// boots the executable on it, and which track the CD audio ROM
// (tests/guest/devices/disc_play.c) reaches with Play 2 and with Play from where
// that began. Every image is derived from one made by the disc-image builder:
// a data track holding the executable and two CD-DA tracks with two-second
// pregaps. Images the drive refuses leave it an open shell, at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

// Twelve sectors of 2,352 bytes are 28,224 bytes, or 0.16 seconds at 75 sectors a second.
constexpr u32 k_song_sectors = 12;
// Two seconds at 75 sectors a second. Rows that write PREGAP 00:02:00 state the same length by
// hand, so the two have to change together.
constexpr u32 k_pregap = 150;

std::vector<u8> song(u8 seed) {
    std::vector<u8> pcm(k_song_sectors * 2352);
    // The sum wraps at 256. Adding the sector number varies the pattern from sector to sector, and
    // the seed makes two songs differ at every byte.
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (u8)(i * 13 + seed + i / 2352);
    return pcm;
}

// Copies the half-open range from `from` up to but not including `to`. Both must lie within v,
// with from no greater than to.
std::vector<u8> slice(const std::vector<u8> &v, size_t from, size_t to) {
    return std::vector<u8>(v.begin() + (std::ptrdiff_t)from, v.begin() + (std::ptrdiff_t)to);
}

std::string msf(u32 frames) {
    char text[16];
    // A minute is 60 * 75 = 4500 frames, so 162 frames become 00:02:12. The value is a plain
    // offset into a file, as CUE sheets count it, with no lead-in added.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// The files of one row, in its scratch directory, all booting SLUS_000.01: the
// builder's "split.cue" with "split (Track 0N).bin" (one BIN per track, each
// audio track's pregap at the start of its file); "one.cue" and "one.bin", the
// same disc in one BIN; the data track alone as a raw "data.bin" and as a
// 2,048-byte-sector "data.iso", each padded with empty sectors to pad_to.
struct Built {
    std::string dir;
    u32 data_sectors = 0;  // of the data track (track 1)
};

// The files are made in dependency order: the builder's split set first, then the joined, raw and
// 2,048-byte forms cut from it. Failures use EXPECT because the function returns a value, which
// ASSERT does not allow, so the caller checks data_sectors before going on.
Built build_discs(const std::string &dir, u32 pad_to) {
    Built b{dir, 0};
    const std::string exe = guest_program_path("disc_exe", "exe");
    write_bytes(dir + "/song1.raw", song(1));
    write_bytes(dir + "/song2.raw", song(2));
    std::string out;
    EXPECT_TRUE(run_mkdisc({"-o", dir + "/split.cue", "--boot", "SLUS_000.01", "--file", "SLUS_000.01=" + exe,
                            "--cdda", dir + "/song1.raw", "--cdda", dir + "/song2.raw", "--pregap",
                            std::to_string(k_pregap), "--split"},
                           &out))
        << out;
    // `one` is copied before `data` is padded, so the joined image keeps the track lengths that
    // one.cue describes.
    std::vector<u8> data = read_bytes(dir + "/split (Track 01).bin"), one = data;
    b.data_sectors = (u32)(data.size() / 2352);
    for (int n : {2, 3}) {
        const std::vector<u8> t = read_bytes(dir + "/split (Track 0" + std::to_string(n) + ").bin");
        one.insert(one.end(), t.begin(), t.end());
    }
    write_bytes(dir + "/one.bin", one);
    const u32 d = b.data_sectors;
    // With d data sectors, track 2 has its pregap at d and its music at d + 150. Track 3 follows
    // the 12 song sectors, with its pregap at d + 162 and its music at d + 312.
    write_text(dir + "/one.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 00 " + msf(d) + "\n    INDEX 01 " + msf(d + k_pregap) +
                                     "\n  TRACK 03 AUDIO\n    INDEX 00 " + msf(d + k_pregap + k_song_sectors) +
                                     "\n    INDEX 01 " + msf(d + 2 * k_pregap + k_song_sectors) + "\n");
    // Padding only grows the image. data_sectors keeps the unpadded count, which the rows using
    // one.bin and t1.bin rely on for their index times.
    if (pad_to > d) data.resize((size_t)pad_to * 2352, 0);
    write_bytes(dir + "/data.bin", data);
    std::vector<u8> iso;
    // Bytes 24 to 2071 of each raw sector are the user data, after the sync, header and subheader.
    for (size_t s = 0; s < data.size() / 2352; s++)
        iso.insert(iso.end(), data.begin() + s * 2352 + 24, data.begin() + s * 2352 + 24 + 2048);
    write_bytes(dir + "/data.iso", iso);
    return b;
}

// The zero is part of the text, so n has to be a single digit.
std::string track_file(const Built &b, int n) { return b.dir + "/split (Track 0" + std::to_string(n) + ").bin"; }

// The three tracks' files without their stored pregaps.
void write_gapless_tracks(const Built &b) {
    write_bytes(b.dir + "/t1.bin", read_bytes(track_file(b, 1)));
    for (int n : {2, 3}) {
        const std::vector<u8> t = read_bytes(track_file(b, n));
        // Cuts 150 * 2352 = 352,800 bytes from the front, which leaves just the song. The results
        // are separate files, so rows can alter them without touching the builder's.
        write_bytes(b.dir + "/t" + std::to_string(n) + ".bin", slice(t, k_pregap * 2352, t.size()));
    }
}

// One disc form and what the machine should make of it. The make function runs after build_discs
// and writes whatever further files its form needs.
struct Row {
    const char *name;
    std::function<std::string(const Built &)> make;  // returns the path to open
    bool boots;
    int play;                  // the track Play 2 reaches; 0 refused (no track 2); -1 not tried (no disc)
    // An empty string is itself a check: the drive then has to print nothing at all.
    const char *message;       // part of what the drive says at start-up, or ""
    u32 pad_to = 0;            // sectors the data-only images are padded to
};

// Writes a CUE sheet beside the images, so its FILE lines can name them without a directory, and
// returns its path for the row to hand back.
std::string sheet(const Built &b, const std::string &name, const std::string &text) {
    write_text(b.dir + "/" + name, text);
    return b.dir + "/" + name;
}

// The lambdas capture nothing and get the paths and the track length through Built, as the table
// is set up before any disc exists. Rows with play 2 carry all three tracks. Those with play 0
// hold the data track alone, so they boot but have no track 2.
const Row k_rows[] = {
    {"one_bin_index00_pregaps", [](const Built &b) { return b.dir + "/one.cue"; }, true, 2, ""},
    {"builder_sheet_one_bin_per_track", [](const Built &b) { return b.dir + "/split.cue"; }, true, 2, ""},
    {"unquoted_names_lower_case_keywords",
     [](const Built &b) {
         // Dropping the quotes works because one.bin has no spaces in its name, and lower-casing
         // leaves that name as it was, so it still matches on a case-sensitive file system.
         std::string text;
         for (char c : std::string(reinterpret_cast<const char *>(read_bytes(b.dir + "/one.cue").data()),
                                   read_bytes(b.dir + "/one.cue").size()))
             if (c != '"') text.push_back((char)std::tolower((unsigned char)c));
         return sheet(b, "lower.cue", text);
     },
     true, 2, ""},
    {"rem_catalog_performer_title_flags",
     [](const Built &b) {
         // The index times equal those of one.cue. Only the line endings and the descriptive lines
         // differ, so these must be accepted without moving a track.
         const u32 d = b.data_sectors;
         return sheet(b, "rem.cue",
                      "REM GENRE Game\r\nREM COMMENT \"ripped\"\r\nCATALOG 0000000000000\r\nPERFORMER \"Studio\"\r\n"
                      "TITLE \"Game\"\r\nFILE \"one.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    TITLE \"Data\"\r\n"
                      "    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP PRE\r\n"
                      "    PERFORMER \"Band\"\r\n    INDEX 00 " + msf(d) + "\r\n    INDEX 01 " + msf(d + k_pregap) +
                          "\r\n  TRACK 03 AUDIO\r\n    INDEX 00 " + msf(d + k_pregap + k_song_sectors) +
                          "\r\n    INDEX 01 " + msf(d + 2 * k_pregap + k_song_sectors) + "\r\n");
     },
     true, 2, ""},
    {"gaps_appended",
     [](const Built &b) {
         // Has to come first, as it creates the t1, t2 and t3 files that are extended below.
         write_gapless_tracks(b);
         std::vector<u8> t1 = read_bytes(b.dir + "/t1.bin"), t2 = read_bytes(b.dir + "/t2.bin");
         const std::vector<u8> gap(k_pregap * 2352, 0);
         // Each pregap is stored at the end of the file before its track. Track 2 thus has INDEX
         // 00 in t1.bin, right after the data, and INDEX 01 at the start of t2.bin. Track 3's
         // INDEX 00 is 12 sectors into t2.bin, after the song.
         t1.insert(t1.end(), gap.begin(), gap.end());
         t2.insert(t2.end(), gap.begin(), gap.end());
         write_bytes(b.dir + "/t1.bin", t1);
         write_bytes(b.dir + "/t2.bin", t2);
         return sheet(b, "gaps.cue",
                      "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                      "    INDEX 00 " + msf(b.data_sectors) + "\nFILE \"t2.bin\" BINARY\n    INDEX 01 00:00:00\n"
                      "  TRACK 03 AUDIO\n    INDEX 00 " + msf(k_song_sectors) + "\nFILE \"t3.bin\" BINARY\n"
                      "    INDEX 01 00:00:00\n");
     },
     true, 2, ""},
    {"pregap_and_postgap_lines",
     [](const Built &b) {
         // PREGAP stands for silence that no file holds, so the tracks must be the gapless ones.
         // With the stored pregaps left in, each gap would count twice.
         write_gapless_tracks(b);
         return sheet(b, "pregap.cue",
                      "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:10\n"
                      "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                      "FILE \"t3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
     },
     true, 2, ""},
    {"wave_tracks",
     [](const Built &b) {
         write_bytes(b.dir + "/t1.bin", read_bytes(track_file(b, 1)));
         // The songs are wrapped afresh from their samples and hold no pregap, so the sheet
         // supplies it with PREGAP lines.
         write_bytes(b.dir + "/song1.wav", wav_file(song(1)));
         write_bytes(b.dir + "/song2.wav", wav_file(song(2)));
         return sheet(b, "wave.cue",
                      "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"song1.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                      "FILE \"song2.wav\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
     },
     true, 2, ""},
    {"bare_raw_image", [](const Built &b) { return b.dir + "/data.bin"; }, true, 0, ""},
    {"raw_image_cut_short",
     [](const Built &b) {
         std::vector<u8> raw = read_bytes(b.dir + "/data.bin");
         // Less than a sector is removed, which leaves a partial one at the end: 60 sectors less
         // 1000 bytes are 59 whole sectors and 1,352 bytes. Padding a shorter track to 60 makes
         // the cut fall on empty sectors and not on the executable. The disc still boots, but the
         // drive has to mention the file.
         raw.resize(raw.size() - 1000);
         write_bytes(b.dir + "/cut.bin", raw);
         return b.dir + "/cut.bin";
     },
     true, 0, "cut.bin: ", 60},
    {"mode1_2352_track",
     [](const Built &b) {
         const std::vector<u8> iso = read_bytes(b.dir + "/data.iso");
         std::vector<u8> raw;
         // Rebuilds each sector around its 2,048 user bytes: a 16-byte head, the data and 288
         // trailing bytes add up to 2,352. Here the data starts at byte 16, not at 24 as in the
         // image it came from.
         for (u32 s = 0; s < iso.size() / 2048; s++) {
             const std::vector<u8> head = raw_sector_head(s, 1);
             raw.insert(raw.end(), head.begin(), head.end());
             raw.insert(raw.end(), iso.begin() + s * 2048, iso.begin() + (s + 1) * 2048);
             raw.resize(raw.size() + 288, 0);  // EDC, zero bytes, ECC: not checked
         }
         write_bytes(b.dir + "/mode1.bin", raw);
         return sheet(b, "mode1.cue", "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
     },
     true, 0, ""},
    {"mode1_2048_track",
     [](const Built &b) {
         return sheet(b, "iso.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
     },
     true, 0, ""},
    {"mode2_2336_track",
     [](const Built &b) {
         const std::vector<u8> raw = read_bytes(b.dir + "/data.bin");
         std::vector<u8> cut;
         // Drops the 16 bytes of sync and header from each sector and keeps 2,336, so the
         // subheader comes first and the user data starts at byte 8.
         for (size_t s = 0; s < raw.size() / 2352; s++)
             cut.insert(cut.end(), raw.begin() + s * 2352 + 16, raw.begin() + (s + 1) * 2352);
         write_bytes(b.dir + "/m2.bin", cut);
         return sheet(b, "m2.cue", "FILE \"m2.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
     },
     true, 0, ""},
    {"iso_of_147_sectors_301056_bytes",
     [](const Built &b) {
         // The size divides evenly by both sector sizes, so it cannot show which one the image
         // uses; the contents have to decide. The check fails if the data track ever outgrows 147
         // sectors and the row loses its point.
         EXPECT_EQ(read_bytes(b.dir + "/data.iso").size(), 301056u) << "147 sectors of 2,048 bytes = 128 of 2,352";
         return b.dir + "/data.iso";
     },
     true, 0, "", 147},
    {"fifo_refused_at_once",
     [](const Built &b) {
         // Nothing ever writes to the pipe, so a plain blocking open would wait for good. The time
         // limit in the test is there for such paths.
         EXPECT_EQ(mkfifo((b.dir + "/pipe.bin").c_str(), 0600), 0);
         return b.dir + "/pipe.bin";
     },
     false, -1, "pipe.bin: is a FIFO (named pipe), not a disc image file"},
    {"one_hundred_tracks_refused",
     [](const Built &b) {
         std::string text = "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
         // Tracks 2 to 100 start one sector apart in rising order. The last is at data_sectors +
         // 100, well inside one.bin, which runs 324 sectors past the data, so the track number is
         // what gets the sheet refused.
         for (int t = 2; t <= 100; t++)
             text += "  TRACK " + std::to_string(t) + " AUDIO\n    INDEX 01 " + msf(b.data_sectors + (u32)t) + "\n";
         return sheet(b, "many.cue", text);
     },
     false, -1, "track number 100 is outside 1 to 99"},
    {"wave_of_another_format_refused",
     [](const Built &b) {
         // One channel is the departure here, while the rate and sample size are those of CD
         // audio. The expected message repeats the format that was found.
         write_bytes(b.dir + "/mono.wav", wav_file(song(3), 1, 44100, 16));
         return sheet(b, "mono.cue",
                      "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"mono.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
     },
     false, -1, "mono.wav: WAVE format 1, 1 channel(s), 44100 Hz, 16 bits"},
};

class DiscTable : public ::testing::TestWithParam<Row> {};

// Opens the disc as start-up does; what the drive said, and how long it took.
std::string insert_disc(const std::string &path, double *seconds) {
    // Each capture has to be ended by GetCapturedStderr before another begins, and the test
    // inserts a disc twice.
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    cdrom_init(path.c_str());
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return testing::internal::GetCapturedStderr();
}

// Runs the row in two halves on one machine. Each resets it with a ROM, inserts the disc, runs
// until the guest finishes or the cycle limit is hit, and reads the results from the guest's
// mailbox.
TEST_P(DiscTable, BootsAndPlays) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    const Row &row = GetParam();
    const Built built = build_discs(test_scratch_dir(), row.pad_to);
    // Stops here when the builder failed or made a track too small to be real, before the row
    // derives files from it.
    ASSERT_GT(built.data_sectors, 20u);
    const std::string path = row.make(built);

    // Boot.
    const std::vector<u8> boot_rom = read_binary_file(guest_program_path("disc_boot", "rom"));
    test_machine_reset(&boot_rom);
    double seconds = 0;
    const std::string said = insert_disc(path, &seconds);
    EXPECT_LT(seconds, 10.0) << "opening the disc path must never wait";
    if (*row.message) EXPECT_NE(said.find(row.message), std::string::npos) << said;
    else EXPECT_EQ(said, "") << "nothing to say about a good image";
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    GuestRunResult r = guest_run_from(&ctx, ctx.pc, 200'000'000);
    // A run that hits the cycle limit leaves no finished result in the mailbox, so the test ends
    // here instead of reading it.
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
    // This pointer is used again after the second reset and run, when the same fields hold the
    // play ROM's results.
    const GuestMailbox *mb = guest_mailbox();
    if (row.boots) {
        EXPECT_EQ(mb->status, 0u) << "20-30: the boot ROM stopped; 40: the executable found its bytes wrong";
        EXPECT_EQ(mb->values[8], 0x600DF00Du) << "the executable ran";
    } else {
        EXPECT_EQ(mb->status, 30u) << "GetID finds no disc: the drive is an open shell";
    }
    // Refused images have no disc to play, so their rows end with the boot half.
    if (row.play < 0) return;

    // Play.
    const std::vector<u8> play_rom = read_binary_file(guest_program_path("disc_play", "rom"));
    test_machine_reset(&play_rom);
    const u32 track = 2;
    // The track number reaches the guest through RAM. It is written after the reset and before the
    // ROM starts.
    std::memcpy(memory_get_ram_ptr() + 0x180000, &track, 4);
    insert_disc(path, &seconds);
    // Taken just before the run, so that the later difference counts only sectors played in this
    // half, whatever the counter held.
    const u64 played_before = [] {
        CdromAudioState st;
        cdrom_audio_get_state(&st);
        return st.cdda_sectors_played;
    }();
    psx_cpu_state_init(&ctx);
    r = guest_run_from(&ctx, ctx.pc, 60'000'000);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
    ASSERT_EQ(mb->status, 0u) << "20-26: the CD audio ROM stopped (24: Play reported playing but never moved)";
    const u32 *v = mb->values;
    // Rows that play have tracks 1 to 3. A lone data track is both first and last, which gives 1.
    EXPECT_EQ(v[0], row.play ? 3u : 1u) << "GetTN's last track";
    if (row.play == 0) {
        // The drive answers 3 to acknowledge a command and 5 for an error, so a data-only disc
        // must give the error here and there is nothing further to check.
        EXPECT_EQ(v[2], 5u) << "Play 2 refused: there is no track 2";
        return;
    }
    EXPECT_EQ(v[2], 3u);
    EXPECT_EQ(v[3], (u32)row.play) << "GetLocP's track once Play 2 moved on";
    EXPECT_EQ(v[4], 1u) << "index 1";
    EXPECT_EQ(v[6], 3u);
    EXPECT_EQ(v[7], (u32)row.play) << "Play from where Play 2 began reaches the same track";
    // The second position may lie up to two below the first: with v[5] at 500, 498 still passes.
    // The values are unsigned, so v[5] has to be at least 2.
    EXPECT_GE(v[8], v[5] - 2) << "from the same place";
    CdromAudioState st;
    cdrom_audio_get_state(&st);
    // Checks the audio itself, as the position reports alone could advance with no sound
    // delivered.
    EXPECT_GE(st.cdda_sectors_played - played_before, 4u) << "sectors of CD audio went to the SPU";
}

// The row name becomes the last part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, DiscTable, ::testing::ValuesIn(k_rows),
                         [](const testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

}  // namespace
