// BIOS and disc choice: the launch checks with their exact warnings, the
// remembered-path files, and the order of sources up to the player's dialog
// (replaced here by the picker seam).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/bios_disc.h"
#include "frontend/host.h"
#include "frontend/paths.h"
#include "support/disc_fixture.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// What the seam hands out, one answer per dialog, and the titles it was shown.
std::deque<fs::path> g_picks;
std::vector<std::string> g_titles;
// The title is recorded before the queue is checked, so a cancelled dialog counts as shown too. An
// empty queue plays the part of the player cancelling: the result is false and *out is left alone.
bool seam_picker(const std::string &title, fs::path *out) {
    g_titles.push_back(title);
    if (g_picks.empty()) return false;
    *out = g_picks.front();
    g_picks.pop_front();
    return true;
}

const std::string k_bios_wrong_size = "BIOS Warning: The selected BIOS is not 512 KiB. Please select SCPH1001.BIN.\n";

// The image is all zeros, so it has the right size by default but never the validated CRC. Tests
// that need a refused BIOS pass another size.
void write_bios(const fs::path &p, size_t size = BIOS_IMAGE_BYTES) {
    fs::create_directories(p.parent_path());
    write_bytes(p.string(), std::vector<u8>(size, 0));
}

// A disc booting SLUS_000.01, the form the serial SLUS-00001 takes on disc.
fs::path make_disc(const fs::path &dir, const std::string &name = "game.cue") {
    fs::create_directories(dir);
    // The boot file is mere filler, as no test here runs the disc. A failed mkdisc is reported
    // without stopping the caller, which still gets the path back.
    write_text((dir / "boot.exe").string(), std::string(4096, 'x'));
    std::string out;
    EXPECT_TRUE(run_mkdisc({"-o", (dir / name).string(), "--boot", "SLUS_000.01", "--file",
                            "SLUS_000.01=" + (dir / "boot.exe").string()},
                           &out))
        << out;
    return dir / name;
}

// Each test gets its own executable directory, where bios.cfg and disc.cfg are kept, and starts
// headless with an empty pick queue. Tests of the dialogs switch headless off and install
// seam_picker themselves.
class BiosDiscTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The prompts go to standard error: no display for a dialog program,
        // even when a window test of the same process started an X server.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const char *v = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // An empty optional records that the variable was not set, as opposed to set to an
            // empty string.
            saved_display.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        root = fs::current_path();
        exe_dir = root / "exe";
        fs::create_directories(exe_dir);
        exe_dir_set_for_tests(exe_dir);
        bios_disc_reset_for_tests();
        g_headless = 1;
        g_picks.clear();
        g_titles.clear();
    }
    // Variables that were unset before the test stay unset. The directory override, the picker
    // state and the headless flag are global, so leaving them would carry over into other tests.
    void TearDown() override {
        exe_dir_set_for_tests({});
        bios_disc_reset_for_tests();
        g_headless = 0;
        for (const auto &[name, value] : saved_display)
            if (value) setenv(name.c_str(), value->c_str(), 1);
    }
    ScopedWorkDir work;
    fs::path root, exe_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_display;
};

}  // namespace

TEST_F(BiosDiscTest, BiosLaunchCheck) {
    fs::create_directories(root / "a_directory");
    struct Row {
        const char *name;
        size_t size;  // 0: no file written
        bool ok;
        std::string said;
    };
    // The size decides whether a BIOS is accepted; a wrong CRC brings a warning and still passes.
    // One byte too few and twice the size are both refused, and a directory is refused without a
    // word.
    const Row rows[] = {
        {"zeros.bin", BIOS_IMAGE_BYTES, true,
         "BIOS Warning: The selected BIOS CRC32 is 75660AAC, but this build was validated with SCPH1001.BIN CRC32 "
         "37157331.\n\nThe runtime will try it anyway, but boot may fail.\n"},
        {"short.bin", BIOS_IMAGE_BYTES - 1, false, k_bios_wrong_size},
        {"long.bin", 2 * BIOS_IMAGE_BYTES, false, k_bios_wrong_size},
        {"empty.bin", 0, false, ""},
        {"a_directory", 0, false, ""},
    };
    // Written by hand because a size of 0 in the table means that no file is created. For the same
    // reason the loop checks its message separately and ignores the text in its row.
    write_text((root / "empty.bin").string(), "");
    for (const Row &r : rows) {
        if (r.size) write_bios(root / r.name, r.size);
        CaptureStderr();
        EXPECT_EQ(validate_bios_for_launch(root / r.name), r.ok) << r.name;
        const std::string said = GetCapturedStderr();
        if (std::string(r.name) == "empty.bin") {
            EXPECT_EQ(said, k_bios_wrong_size) << "an empty file has the wrong size too";
        } else {
            EXPECT_EQ(said, r.said) << r.name;
        }
    }
    CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(root / "missing.bin"));
    EXPECT_EQ(GetCapturedStderr(), "") << "a file that cannot be opened is refused silently";
}

TEST_F(BiosDiscTest, DiscLaunchCheck) {
    const fs::path disc = make_disc(root / "disc");
    // 40 blank sectors of 2048 bytes. The ISO9660 volume descriptor belongs in sector 16, so the
    // file is long enough to be read there and fails for want of the CD001 mark, not for being
    // short.
    write_bytes((root / "blank.iso").string(), std::vector<u8>(2048 * 40, 0));
    const std::string wrong_game = "Disc Image Warning: ";
    const std::string try_anyway =
        "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.\n";
    struct Row {
        fs::path path;
        const char *expected_id;
        bool ok;
        std::string said;
    };
    // Refusal is kept for a disc that cannot be opened; a wrong or missing header passes with a
    // warning. An empty expected ID turns off the game comparison, and a lower case ID is shown in
    // upper case.
    const Row rows[] = {
        {disc, "SLUS-00001", true, ""},
        {disc, "", true, ""},
        {disc, "slps-01234", true,
         wrong_game + "The disc header is readable, but it does not contain the expected game ID SLPS-01234 in the "
                      "early disc metadata." +
             try_anyway},
        {root / "blank.iso", "", true,
         wrong_game + "No ISO9660 CD001 header was found at the standard PS1 disc locations." + try_anyway},
        {root / "missing.cue", "SLUS-00001", false,
         "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file.\n" +
             (root / "missing.cue").string() + ": cannot open: No such file or directory\n\nSelected path:\n" +
             (root / "missing.cue").string() + "\n"},
    };
    for (const Row &r : rows) {
        CaptureStderr();
        EXPECT_EQ(validate_disc_for_launch(r.path, r.expected_id), r.ok) << r.path << " " << r.expected_id;
        EXPECT_EQ(GetCapturedStderr(), r.said) << r.path << " " << r.expected_id;
    }
}

TEST_F(BiosDiscTest, RememberedPaths) {
    struct Row {
        std::string content;
        fs::path expected;
    };
    // The first line alone counts, and it loses its line feed and any run of carriage returns
    // before it. Spaces at either end are kept, since they can be part of a file name. A blank
    // first line means nothing is remembered, even when a path follows.
    const Row rows[] = {
        {"/x/bios.bin\n", "/x/bios.bin"},
        {"/x/bios.bin\r\n", "/x/bios.bin"},
        {"/x/bios.bin\r\r\r\n", "/x/bios.bin"},
        {" /x/with space.bin \n", " /x/with space.bin "},
        {"/x/no-newline.bin", "/x/no-newline.bin"},
        {"\n/x/second-line.bin\n", ""},
        {"", ""},
        {std::string(5000, 'a') + "\n", ""},  // longer than a path can be: nothing remembered
    };
    for (const Row &r : rows) {
        write_text((exe_dir / "bios.cfg").string(), r.content);
        EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), r.expected) << r.content.substr(0, 40);
    }
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::path()) << "no file";
    // Writing and reading go through the same file name, so a path that is stored must come back
    // unchanged.
    write_cached_path(nullptr, "disc.cfg", "/y/game.cue");
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::path("/y/game.cue"));
}

// A FIFO (or anything but a regular file) under a remembered-path name is
// skipped at once and named, never waited on.
TEST_F(BiosDiscTest, RememberedPathFilesThatAreFifosAreSkipped) {
    for (const char *name : {"bios.cfg", "disc.cfg"}) {
        const fs::path fifo = exe_dir / name;
        // mkfifo fails if the name is already taken.
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        CaptureStderr();
        // Opening a FIFO for reading normally blocks until something opens it for writing, which
        // nothing here does. If the file type were not checked first, this call would hang instead
        // of failing.
        EXPECT_EQ(read_cached_path(nullptr, name), fs::path()) << name;
        EXPECT_EQ(GetCapturedStderr(), "tolvane: skipped " + fifo.string() + ": not a regular file\n") << name;
        fs::remove(fifo);
    }
}

TEST_F(BiosDiscTest, BiosFoundUpwardFromTheExecutable) {
    fs::create_directories(root / "tree" / "bin");
    exe_dir_set_for_tests(root / "tree" / "bin");
    // The first BIOS is in a tolvane-v4 directory below root, two levels above the executable's
    // directory. The one added later under tree is a single level up and must win, although the
    // farther file still exists.
    write_bios(root / "tolvane-v4" / "bios" / "SCPH1001.BIN");
    CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("bios/SCPH1001.BIN", nullptr, nullptr), root / "tolvane-v4" / "bios" / "SCPH1001.BIN");
    write_bios(root / "tree" / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(resolve_bios_for_runtime("bios/SCPH1001.BIN", nullptr, nullptr), root / "tree" / "bios" / "SCPH1001.BIN")
        << "the nearest ancestor holding the path comes first";
    GetCapturedStderr();
}

TEST_F(BiosDiscTest, BiosOfTheWrongSizeFallsThroughToTheRememberedOne) {
    // The configured file exists but has 1000 bytes. Two messages must come of it: the general
    // size warning, and a line naming the file, where its path came from and its actual size. The
    // search then goes on to bios.cfg.
    write_bios(root / "wrong.bin", 1000);
    write_bios(root / "good.bin");
    write_cached_path(nullptr, "bios.cfg", root / "good.bin");
    CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime((root / "wrong.bin").string(), "settings.toml", nullptr), root / "good.bin");
    const std::string said = GetCapturedStderr();
    EXPECT_NE(said.find(k_bios_wrong_size), std::string::npos) << said;
    EXPECT_NE(said.find("tolvane: skipped BIOS " + (root / "wrong.bin").string() +
                        " (from settings.toml): size 1000 bytes, a BIOS image is 524,288\n"),
              std::string::npos)
        << said;
}

// Every configured or remembered file that is passed over is named with the
// reason; only the built-in path may be quietly absent.
TEST_F(BiosDiscTest, SkippedFilesAreNamedWithTheReason) {
    fs::create_directories(root / "a_directory");
    write_bios(root / "good.bin");
    struct Row {
        const char *name;
        std::string path;
        const char *origin;
        std::string remembered;  // bios.cfg's line, "" for none
        std::vector<std::string> said;
        bool found;
    };
    const std::string skipped = "tolvane: skipped BIOS ";
    // A null origin marks the built-in path, which may be missing without a message. The other
    // origins are repeated in the text, and a path from bios.cfg is described as remembered there.
    const Row rows[] = {
        {"missing from settings, good bios.cfg", (root / "gone.bin").string(), "settings.toml",
         (root / "good.bin").string(),
         {skipped + (root / "gone.bin").string() + " (from settings.toml): No such file or directory\n"}, true},
        {"directory from the launcher", (root / "a_directory").string(), "the launcher", "",
         {skipped + (root / "a_directory").string() + " (from the launcher): Is a directory\n"}, false},
        {"built-in path absent, bios.cfg names a missing file", "bios/SCPH1001.BIN", nullptr,
         (root / "old.bin").string(),
         {skipped + (root / "old.bin").string() + " (remembered in bios.cfg): No such file or directory\n"}, false},
    };
    for (const Row &r : rows) {
        // The rows share one bios.cfg, so the line left by the previous row has to go before a row
        // that expects none.
        fs::remove(exe_dir / "bios.cfg");
        if (!r.remembered.empty()) write_cached_path(nullptr, "bios.cfg", r.remembered);
        CaptureStderr();
        const fs::path got = resolve_bios_for_runtime(r.path, r.origin, nullptr);
        const std::string said = GetCapturedStderr();
        EXPECT_EQ(got, r.found ? root / "good.bin" : fs::path()) << r.name;
        // Looks for each line within the output instead of comparing the whole, because a search
        // that finds nothing also prints the headless prompt.
        for (const std::string &line : r.said) EXPECT_NE(said.find(line), std::string::npos) << r.name << "\n" << said;
        // The prompt does mention SCPH1001.BIN, but without the bios/ directory in front, so this
        // search matches the built-in path and not the prompt.
        EXPECT_EQ(said.find("bios/SCPH1001.BIN"), std::string::npos) << r.name << ": the built-in path is not named";
    }

    // The same rule for discs: the configured image is missing and gets named with its origin, and
    // the one in disc.cfg is used.
    const fs::path disc = make_disc(exe_dir / "discs");
    write_cached_path(nullptr, "disc.cfg", disc);
    CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime(root / "lost.cue", "game.toml", nullptr, "", nullptr), disc);
    const std::string said = GetCapturedStderr();
    EXPECT_NE(said.find("tolvane: skipped disc image " + (root / "lost.cue").string() +
                        " (from game.toml): No such file or directory\n"),
              std::string::npos)
        << said;
}

TEST_F(BiosDiscTest, ProblemTextsForFilesTheCommandLineNames) {
    fs::create_directories(root / "a_directory");
    write_bios(root / "tiny.bin", 1000);
    write_bios(root / "good.bin");
    // The sheet itself can be read, but the BIN it refers to does not exist. The disc check must
    // therefore report absent.bin and not the .cue file.
    write_text((root / "lonely.cue").string(), "FILE \"absent.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    const fs::path disc = make_disc(root / "disc");
    struct Row {
        fs::path path;
        std::string bios, disc;  // what bios_image_problem and disc_image_problem say
    };
    const std::string cannot_open = "Could not open the disc image or its CUE-referenced BIN file.";
    // An empty string means no problem. The BIOS check looks at the size and not the CRC, so the
    // zero filled good.bin passes. The disc check does not object to the content either, which is
    // why even the 1000 byte file passes.
    const Row rows[] = {
        {root / "missing.bin", "No such file or directory", "No such file or directory"},
        {root / "a_directory", "Is a directory", "Is a directory"},
        {root / "pipe", "not a regular file", "not a regular file"},
        {root / "tiny.bin", "size 1000 bytes, a BIOS image is 524,288", ""},
        {root / "good.bin", "", ""},
        {root / "lonely.cue", "size " + std::to_string(fs::file_size(root / "lonely.cue")) + " bytes, a BIOS image is 524,288",
         cannot_open + "\n" + (root / "absent.bin").string() + ": cannot open: No such file or directory"},
        {disc, "size " + std::to_string(fs::file_size(disc)) + " bytes, a BIOS image is 524,288", ""},
    };
    for (const Row &r : rows) {
        CaptureStderr();
        EXPECT_EQ(bios_image_problem(r.path), r.bios) << r.path;
        EXPECT_EQ(disc_image_problem(r.path), r.disc) << r.path;
        EXPECT_EQ(GetCapturedStderr(), "") << "no warning: the caller says what is wrong";
    }
}

TEST_F(BiosDiscTest, BiosDialogRepeatsUntilAFileFitsAndRemembersIt) {
    g_headless = 0;
    pick_runtime_file_set_for_tests(seam_picker);
    picker_set_game_name("Game");
    write_bios(root / "short.bin", 100);
    write_bios(root / "picked.bin");
    // The first pick has the wrong size, so the dialog must open again and take the second. Two
    // titles are expected for this one call.
    g_picks = {root / "short.bin", root / "picked.bin"};
    CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("bios/none.bin", nullptr, nullptr), root / "picked.bin");
    const std::string said = GetCapturedStderr();
    const std::string info = "Game \xE2\x80\x94 PlayStation BIOS needed: Game does not include any Sony or game files.";
    // Position 0 means the explanation comes before any warning, and searching again from 1 shows
    // that the second dialog does not repeat it.
    EXPECT_EQ(said.find(info), 0u) << said;
    EXPECT_EQ(said.find(info, 1), std::string::npos) << "the message is shown once";
    ASSERT_EQ(g_titles.size(), 2u);
    EXPECT_EQ(g_titles[0], "Game \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (SCPH1001.BIN)");
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), root / "picked.bin");

    g_picks.clear();
    // The successful pick above was written to bios.cfg. Left there, it would answer the next call
    // and the cancelled dialog would never be reached.
    fs::remove(exe_dir / "bios.cfg");
    CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("bios/none.bin", nullptr, nullptr), fs::path()) << "cancelled";
    GetCapturedStderr();
}

TEST_F(BiosDiscTest, HeadlessBiosPromptNamesTheDialog) {
    CaptureStderr();
    // Headless, the search ends with an empty path instead of a dialog. The message quotes the
    // title the dialog would have had, with the default name Tolvane, so a name set by another
    // test must not survive the reset.
    EXPECT_EQ(resolve_bios_for_runtime("bios/none.bin", nullptr, nullptr), fs::path());
    const std::string said = GetCapturedStderr();
    EXPECT_NE(said.find("tolvane: headless \xE2\x80\x94 cannot prompt for 'Tolvane \xE2\x80\x94 Step 1 of 2: select "
                        "PlayStation BIOS (SCPH1001.BIN)'; supply it via game.toml / --disc / --bios.\n"),
              std::string::npos)
        << said;
}

TEST_F(BiosDiscTest, DiscSources) {
    const fs::path disc = make_disc(exe_dir / "discs");
    write_cached_path(nullptr, "disc.cfg", disc);
    CaptureStderr();
    // The third argument is the disc from the command line. When it cannot be used the result is
    // empty: falling back to disc.cfg would start something other than what was asked for.
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, (root / "missing.cue").c_str(), "", nullptr), fs::path())
        << "a command-line disc decides alone, even with a good disc.cfg";
    // The disc lies under the executable's directory and not under root, so this relative path has
    // to be resolved from the former.
    EXPECT_EQ(resolve_disc_for_runtime("discs/game.cue", "game.toml", nullptr, "SLUS-00001", nullptr), disc)
        << "a relative configured disc is found next to the executable";
    EXPECT_EQ(resolve_disc_for_runtime(root / "gone.cue", "game.toml", nullptr, "SLUS-00001", nullptr), disc)
        << "then the remembered one";
    GetCapturedStderr();
}

TEST_F(BiosDiscTest, DiscDialogTakesAnotherGamesDiscWithAWarning) {
    g_headless = 0;
    pick_runtime_file_set_for_tests(seam_picker);
    const fs::path disc = make_disc(root / "other");
    // The first pick does not exist and is refused, which opens a second dialog. The next disc
    // boots SLUS_000.01 where SCES-99999 is expected, so it brings a warning but is accepted and
    // remembered.
    g_picks = {root / "nothing-here.cue", disc};
    CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, nullptr, "SCES-99999", nullptr), disc);
    const std::string said = GetCapturedStderr();
    EXPECT_NE(said.find("In the next window, select your Tolvane (SCES-99999) disc image ripped from your own disc."),
              std::string::npos);
    EXPECT_NE(said.find("Disc Image Not Found"), std::string::npos);
    EXPECT_NE(said.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
                        "SCES-99999"),
              std::string::npos);
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), disc) << "a picked disc that passes is remembered";
    ASSERT_EQ(g_titles.size(), 2u);
    EXPECT_EQ(g_titles[0], "Tolvane \xE2\x80\x94 Step 2 of 2: select Tolvane disc image (.cue / .bin / .iso)");

    // With no picks left a dialog would count as cancelled, so getting the disc back from the next
    // call proves that it came from disc.cfg.
    g_picks.clear();
    CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime(root / "gone.cue", "settings.toml", nullptr, "", nullptr), disc) << "from disc.cfg now";
    // Now there is no configured, command-line or remembered disc left, so the call reaches the
    // dialog, is cancelled and returns an empty path. The output checked afterwards covers both
    // calls since the capture began.
    fs::remove(exe_dir / "disc.cfg");
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, nullptr, "", nullptr), fs::path());
    EXPECT_NE(GetCapturedStderr().find("select your Tolvane disc image ripped from your own disc."), std::string::npos)
        << "no serial part with an empty expected id";
}
