// Keyboard binds: the file written on first use (byte for byte), what the reader
// makes of hand-edited and launcher-written files, and how held keys become the
// pad's button word and stick bytes.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/psx_keybinds.h"
#include "support/disc_fixture.h"
#include "support/work_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests the keyboard binds from the file on disk to the pad state they produce. The enumerators
// follow the module's row order, so a row is both the argument of the get and set calls and, at 24
// * (player - 1) + row, the index into the flat bind array. The binds and the path of the current
// file are state shared by the whole process, which is why tests reset the binds before they load,
// save or query. Loading changes just the rows a file names, saving writes the binds in use, and
// the pad functions combine those binds with an array of held keys.
enum Row { UP, DOWN, LEFT, RIGHT, CROSS, CIRCLE, SQUARE, TRIANGLE, L1, R1, L2, R2, L3, R3, START, SELECT,
           LS_UP, LS_DOWN, LS_LEFT, LS_RIGHT, RS_UP, RS_DOWN, RS_LEFT, RS_RIGHT };

// Compared byte for byte, so the padding of names to ten columns and the closing blank line count.
// The five-player test also uses this text as the expected start of a longer file. Player 1's
// arrow keys are bound twice, to the d-pad and to the left stick.
const char k_expected_default[] =
    "# Tolvane Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player (route a port to \"Keyboard\" in the launcher).\n"
    "\n"
    "[player1]\n"
    "up        = Up\n"
    "down      = Down\n"
    "left      = Left\n"
    "right     = Right\n"
    "cross     = X\n"
    "circle    = S\n"
    "square    = Z\n"
    "triangle  = A\n"
    "l1        = Q\n"
    "r1        = W\n"
    "l2        = E\n"
    "r2        = R\n"
    "l3        = T\n"
    "r3        = Y\n"
    "start     = Return\n"
    "select    = Right Shift\n"
    "ls_up     = Up\n"
    "ls_down   = Down\n"
    "ls_left   = Left\n"
    "ls_right  = Right\n"
    "rs_up     = None\n"
    "rs_down   = None\n"
    "rs_left   = None\n"
    "rs_right  = None\n"
    "\n"
    "[player2]\n"
    "up        = None\n"
    "down      = None\n"
    "left      = None\n"
    "right     = None\n"
    "cross     = None\n"
    "circle    = None\n"
    "square    = None\n"
    "triangle  = None\n"
    "l1        = None\n"
    "r1        = None\n"
    "l2        = None\n"
    "r2        = None\n"
    "l3        = None\n"
    "r3        = None\n"
    "start     = None\n"
    "select    = None\n"
    "ls_up     = None\n"
    "ls_down   = None\n"
    "ls_left   = None\n"
    "ls_right  = None\n"
    "rs_up     = None\n"
    "rs_down   = None\n"
    "rs_left   = None\n"
    "rs_right  = None\n"
    "\n";

// Opens in binary mode so that line ends reach the comparison unchanged. A file that cannot be
// opened reads as an empty string.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// All five players: a test elsewhere in the binary may have bound players 3-5,
// and the written file holds every bound player.
void reset_binds() { psx_keybinds_reset_all(); }

// Has the layout of SDL's keyboard state, one byte per scancode and nonzero while held, so the
// tests can press keys without a window or events. hold does not check its range, so it must get a
// valid scancode.
struct Keys {
    u8 state[SDL_NUM_SCANCODES] = {};
    // Returns the object itself so that calls can be chained on a temporary. The tables below copy
    // the result before that temporary ends.
    Keys &hold(SDL_Scancode sc) {
        state[sc] = 1;
        return *this;
    }
};

TEST(Keybinds, FirstUseWritesTheDefaultFileByteForByte) {
    std::string dir = test_scratch_dir();
    // The first use writes the binds currently in memory, so binds left by another test would end
    // up in the file.
    reset_binds();
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    std::string path = dir + "/keybinds.ini";
    EXPECT_EQ(read_text(path), k_expected_default);
    EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");

    // The second start reads it back and changes nothing.
    testing::internal::CaptureStdout();
    // A trailing slash on the directory is accepted, and the reported path must still hold a
    // single slash.
    psx_keybinds_init((dir + "/").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
    EXPECT_EQ(psx_keybinds_get_button(1, CROSS), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button(1, SELECT), SDL_SCANCODE_RSHIFT);
    EXPECT_EQ(read_text(path), k_expected_default);
}

TEST(Keybinds, ReaderTable) {
    // expect is a scancode, with 0 standing for an unbound row.
    struct Case {
        const char *what;
        std::string file;
        int player, row;
        i32 expect;
    };
    // Over 300 characters on one line: a reader that takes a line in fixed pieces could mistake
    // the tail, cross = Space, for a line of its own.
    const std::string long_comment = "#" + std::string(300, 'x') + " cross = Space\n";
    // A row that a file does not name keeps its bind, whereas a named row with an empty or unknown
    // value is unbound. That is why the turbo case still expects X and the Bogus case expects 0.
    // The [player3] case only shows that player 1 is left alone; the five-player test at the end
    // shows that this section does bind player 3.
    const std::vector<Case> cases = {
        {"player 2 section alone binds player 2", "[player2]\ncross = Space\n", 2, CROSS, SDL_SCANCODE_SPACE},
        {"... and leaves player 1 at its defaults", "[player2]\ncross = Space\n", 1, CROSS, SDL_SCANCODE_X},
        {"... and player 2's other rows unbound", "[player2]\ncross = Space\n", 2, CIRCLE, 0},
        {"capitalised section is not recognised", "[Player1]\ncross = Space\n", 1, CROSS, SDL_SCANCODE_X},
        {"keys before any section are ignored", "cross = Space\n", 1, CROSS, SDL_SCANCODE_X},
        {"unknown section selects no player", "[player3]\ncross = Space\n", 1, CROSS, SDL_SCANCODE_X},
        {"alias SDL does not know", "[player1]\ncross = lshift\n", 1, CROSS, SDL_SCANCODE_LSHIFT},
        {"alias in capitals", "[player1]\ncross = ESC\n", 1, CROSS, SDL_SCANCODE_ESCAPE},
        {"SDL name", "[player1]\ncross = Left Ctrl\n", 1, CROSS, SDL_SCANCODE_LCTRL},
        {"unknown word unbinds", "[player1]\ncross = Bogus\n", 1, CROSS, 0},
        {"None unbinds", "[player1]\ncross = None\n", 1, CROSS, 0},
        {"empty value unbinds", "[player1]\ncross =\n", 1, CROSS, 0},
        {"key in capitals, spaces around", "[player1]\n  CROSS\t=  Space  \n", 1, CROSS, SDL_SCANCODE_SPACE},
        {"CR LF line ends", "[player1]\r\ncross = Q\r\n", 1, CROSS, SDL_SCANCODE_Q},
        {"'#' comment", "[player1]\n# cross = Q\n", 1, CROSS, SDL_SCANCODE_X},
        {"';' comment", "[player1]\n  ; cross = Q\n", 1, CROSS, SDL_SCANCODE_X},
        {"line without '='", "[player1]\ncross Q\n", 1, CROSS, SDL_SCANCODE_X},
        {"unknown key", "[player1]\nturbo = Q\n", 1, CROSS, SDL_SCANCODE_X},
        {"no final line feed", "[player1]\ncross = Q", 1, CROSS, SDL_SCANCODE_Q},
        {"the tail of an over-long comment is no line", "[player1]\n" + long_comment, 1, CROSS, SDL_SCANCODE_X},
        {"last of two wins", "[player1]\ncross = Q\ncross = W\n", 1, CROSS, SDL_SCANCODE_W},
        {"later section switches player", "[player1]\n[player2]\nl1 = Tab\n", 2, L1, SDL_SCANCODE_TAB},
    };
    std::string dir = test_scratch_dir();
    for (const Case &c : cases) {
        // The reader leaves unnamed rows as they are, so binds from the previous case would
        // otherwise show through.
        reset_binds();
        write_text(dir + "/keybinds.ini", c.file);
        testing::internal::CaptureStdout();
        psx_keybinds_init(dir.c_str());
        // Only ends the capture, which keeps the module's messages out of the test output.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_keybinds_get_button(c.player, c.row), c.expect) << c.what;
        EXPECT_EQ(read_text(dir + "/keybinds.ini"), c.file) << c.what << ": the reader never rewrites";
    }
}

TEST(Keybinds, SaveRoundTripsAndUnnamedScancodesBecomeNone) {
    // Moves the test into a directory of its own, since the binds file is about to be created by a
    // relative path.
    ScopedWorkDir wd;
    reset_binds();
    testing::internal::CaptureStdout();
    psx_keybinds_init(nullptr);  // no directory: the working directory
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fs::exists("keybinds.ini"));

    psx_keybinds_set_button(2, CROSS, SDL_SCANCODE_KP_5);
    psx_keybinds_set_button(2, RS_LEFT, SDL_SCANCODE_J);
    psx_keybinds_set_button(1, START, 1);  // a valid scancode SDL has no name for
    testing::internal::CaptureStdout();
    // Saving takes no path: it writes to the file that the last init settled on.
    EXPECT_EQ(psx_keybinds_save(), 1);
    testing::internal::GetCapturedStdout();
    std::string text = read_text("keybinds.ini");
    EXPECT_NE(text.find("start     = None\n"), std::string::npos);
    // Matching several rows in a row also fixes their order and padding, and shows the keypad key
    // written under its SDL name.
    EXPECT_NE(text.find("[player2]\nup        = None\ndown      = None\nleft      = None\nright     = None\n"
                        "cross     = Keypad 5\n"),
              std::string::npos);

    // Forgets the binds in memory, so the values checked below can only come from the file. The
    // empty string then selects the working directory just as a null pointer does.
    reset_binds();
    testing::internal::CaptureStdout();
    psx_keybinds_init("");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(2, CROSS), SDL_SCANCODE_KP_5);
    EXPECT_EQ(psx_keybinds_get_button(2, RS_LEFT), SDL_SCANCODE_J);
    // The start row was saved as None, so reading it back unbinds the row instead of restoring the
    // default Return.
    EXPECT_EQ(psx_keybinds_get_button(1, START), 0);
}

TEST(Keybinds, UnwritableDirectoryKeepsBuiltInBindsSilently) {
    // Two levels do not exist, so creating the file fails, and init must not create the
    // directories either.
    std::string dir = test_scratch_dir() + "/missing/deeper";
    reset_binds();
    // K is not the default, so finding it afterwards proves that a failed init keeps the binds in
    // use and does not reset them.
    psx_keybinds_set_button(1, CROSS, SDL_SCANCODE_K);
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(psx_keybinds_get_button(1, CROSS), SDL_SCANCODE_K);
    EXPECT_EQ(psx_keybinds_save(), 0);
}

// A keybinds.ini that is there but cannot be read holds the player's binds all
// the same: it is never replaced by the defaults (which are used in memory
// only, and saving is refused), and a FIFO in its place does not stall start.
TEST(Keybinds, AFileThatCannotBeReadIsNeverReplaced) {
    const std::string player_file = "[player1]\ncross = K\n";
    {
        const std::string dir = test_scratch_dir();
        const std::string path = dir + "/keybinds.ini";
        // Opening a FIFO for reading normally waits for a writer. None exists here, so an init
        // that opened it that way would hang the test.
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        reset_binds();
        // A bind that is neither the default nor in a file, to tell keeping the current binds from
        // loading anything.
        psx_keybinds_set_button(1, CROSS, SDL_SCANCODE_J);
        testing::internal::CaptureStderr();
        psx_keybinds_init(dir.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot read " + path + " (not a regular file)"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_fifo(path)) << "left as it is";
        EXPECT_EQ(psx_keybinds_get_button(1, CROSS), SDL_SCANCODE_J) << "the binds in use stay";
        testing::internal::CaptureStderr();
        // A save here would replace the entry that could not be read, so it must report failure
        // and leave the FIFO in place.
        EXPECT_EQ(psx_keybinds_save(), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(fs::is_fifo(path));
        testing::internal::CaptureStdout();
        psx_keybinds_init(test_scratch_dir().c_str());  // a readable place again for later tests
        testing::internal::GetCapturedStdout();
    }
    // Unreadable for the user who runs the program: as root that check needs
    // another user, in a child process.
    const std::string dir = test_scratch_dir();
    const std::string path = dir + "/keybinds.ini";
    write_text(path, player_file);
    // Mode 0 shuts out even the owner, but not root, which passes such permission checks.
    chmod(path.c_str(), 0);
    chmod(dir.c_str(), 0777);  // another user could replace the file here
    // A process that gave up root could not get it back for the later tests, so the change of user
    // happens in a child. The child's reset and init change only its own copy of the binds.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to be changed first, because after setuid the process may no longer have
        // the right to change it. Status 77 tells the parent that no unprivileged user was
        // available.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        std::FILE *probe = std::fopen(path.c_str(), "rb");
        if (probe) _exit(78);  // still readable: nothing to check here
        reset_binds();
        psx_keybinds_init(dir.c_str());
        const bool defaults = psx_keybinds_get_button(1, CROSS) == SDL_SCANCODE_X;
        // _exit leaves without running exit handlers or flushing output buffers copied from the
        // parent. Status 0 needs both the default binds and a refused save; the directory is
        // writable for this user, so the refusal cannot come from the directory's mode.
        _exit(defaults && psx_keybinds_save() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Gives the parent its access back, which the comparison at the end needs if the tests do not
    // run as root.
    chmod(path.c_str(), 0644);
    chmod(dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    // These two statuses mean the condition could not be set up, so the test is skipped and not
    // failed.
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "no user to run the check as who cannot read the file";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "defaults in memory, saving refused";
    EXPECT_EQ(read_text(path), player_file) << "the player's file is kept";
}

TEST(Keybinds, HeldKeysMakeTheButtonWordAndSticks) {
    reset_binds();
    // word has a 0 bit for each pressed button, so -1 means that nothing is pressed. sticks holds
    // left X, left Y, right X and right Y, with 128 as the centre. dpad is 1 while a d-pad key is
    // held.
    struct Case {
        const char *what;
        Keys keys;
        int player;
        int word;
        std::vector<u8> sticks;
        int dpad;
    };
    // Player 2 has no keys after a reset, so its cases need binds of their own.
    psx_keybinds_set_button(2, CROSS, SDL_SCANCODE_KP_2);
    psx_keybinds_set_button(2, RS_UP, SDL_SCANCODE_I);
    psx_keybinds_set_button(2, RS_DOWN, SDL_SCANCODE_K);
    // Opposite directions both clear their bits in the button word, while a stick axis can take
    // only one value: left and right together give 255, and so do up and down. Cross with up
    // clears 0x4000 and 0x0010. Number 7 falls back to player 1, but 3 does not: the five-player
    // test reads player 3's own binds with it.
    const std::vector<Case> cases = {
        {"nothing held", Keys{}, 1, -1, {128, 128, 128, 128}, 0},
        {"X is cross, and the up arrow both d-pad up and stick up", Keys{}.hold(SDL_SCANCODE_X).hold(SDL_SCANCODE_UP),
         1, ~(0x4000 | 0x0010), {128, 0, 128, 128}, 1},
        {"both stick directions: right wins", Keys{}.hold(SDL_SCANCODE_LEFT).hold(SDL_SCANCODE_RIGHT), 1,
         ~(0x0080 | 0x0020), {255, 128, 128, 128}, 1},
        {"down wins over up", Keys{}.hold(SDL_SCANCODE_UP).hold(SDL_SCANCODE_DOWN), 1, ~(0x0010 | 0x0040),
         {128, 255, 128, 128}, 1},
        {"start and select", Keys{}.hold(SDL_SCANCODE_RETURN).hold(SDL_SCANCODE_RSHIFT), 1, ~(0x0008 | 0x0001),
         {128, 128, 128, 128}, 0},
        {"player 1's keys mean nothing to player 2", Keys{}.hold(SDL_SCANCODE_X).hold(SDL_SCANCODE_UP), 2, -1,
         {128, 128, 128, 128}, 0},
        {"player 2's own binds", Keys{}.hold(SDL_SCANCODE_KP_2).hold(SDL_SCANCODE_I).hold(SDL_SCANCODE_K), 2,
         ~0x4000, {128, 128, 128, 255}, 0},
        {"any player number but 2 is player 1", Keys{}.hold(SDL_SCANCODE_X), 7, ~0x4000, {128, 128, 128, 128}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(psx_keybinds_pad_word(c.keys.state, c.player), c.word) << c.what;
        // Starts at the centre, which is also what the cases with no stick key held expect.
        std::vector<u8> sticks = {128, 128, 128, 128};
        psx_keybinds_sticks(c.keys.state, c.player, sticks.data());
        EXPECT_EQ(sticks, c.sticks) << c.what;
        EXPECT_EQ(psx_keybinds_dpad_active(c.keys.state, c.player), c.dpad) << c.what;
    }
    // Without a keyboard state.
    u8 bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    psx_keybinds_sticks(nullptr, 1, bytes);
    // A null output buffer must be tolerated as well. The temporary key array lives until the end
    // of this statement, so its pointer stays valid during the call.
    psx_keybinds_sticks(Keys{}.hold(SDL_SCANCODE_LEFT).state, 1, nullptr);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(psx_keybinds_dpad_active(nullptr, 1), 0);
}

TEST(Keybinds, ScancodesAndRowsOutsideTheirRangeAreRefused) {
    reset_binds();
    // A bind past SDL's key-state array, or negative, would index outside it.
    for (i32 sc : {(i32)SDL_NUM_SCANCODES, 100000, -1, -100000}) {
        // A scancode out of range unbinds the row and does not keep the old key: cross was X after
        // the reset and then reads 0.
        psx_keybinds_set_button(1, CROSS, sc);
        EXPECT_EQ(psx_keybinds_get_button(1, CROSS), 0) << sc;
    }
    // The last index of the key-state array is still accepted, which fixes the upper limit
    // exactly.
    psx_keybinds_set_button(1, CROSS, SDL_NUM_SCANCODES - 1);
    EXPECT_EQ(psx_keybinds_get_button(1, CROSS), SDL_NUM_SCANCODES - 1);

    // Row 24 is the first one past the end. Without a range check, player 1's row 24 would land on
    // player 2's up in the flat array.
    for (int row : {-1, 24, 1000}) {
        EXPECT_STREQ(psx_keybinds_button_name(row), "?");
        EXPECT_STREQ(psx_keybinds_button_label(row), "?");
        EXPECT_EQ(psx_keybinds_get_button(1, row), 0);
        psx_keybinds_set_button(1, row, SDL_SCANCODE_A);  // ignored
    }
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_name(RS_RIGHT), "rs_right");
    EXPECT_STREQ(psx_keybinds_button_label(CROSS), "Cross (X)");

    // The 48 binds are player 1's then player 2's; resets restore each.
    psx_keybinds_set_button(2, UP, SDL_SCANCODE_W);
    EXPECT_EQ(psx_keybinds_get()[24 + UP], SDL_SCANCODE_W);
    // Player 2 goes back to unbound and player 1 to its default keys, each without the other being
    // reset.
    psx_keybinds_reset_player(2);
    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get()[24 + UP], 0);
    EXPECT_EQ(psx_keybinds_get()[CROSS], SDL_SCANCODE_X);
}

}  // namespace

namespace {

// Five players: sections [player1]..[player5] are read; players 3..5 are written
// only while bound, so the default file keeps its two sections.
TEST(Keybinds, FivePlayersReadAndWrittenWhileBound) {
    std::string dir = test_scratch_dir();
    std::string path = dir + "/binds.ini";
    psx_keybinds_reset_all();
    // Names only players 3 and 5, so player 4 between them has to stay unbound.
    write_text(path, "[player3]\ncross = J\n[player5]\nrs_left = Tab\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_load_file(path.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
    EXPECT_EQ(psx_keybinds_get_button(3, CROSS), SDL_SCANCODE_J);
    EXPECT_EQ(psx_keybinds_get_button(5, RS_LEFT), SDL_SCANCODE_TAB);
    EXPECT_EQ(psx_keybinds_get_button(4, CROSS), 0);
    // Player 3's block starts at 48, so with cross as row 4 this is index 52.
    EXPECT_EQ(psx_keybinds_get()[2 * 24 + CROSS], SDL_SCANCODE_J);

    Keys keys;
    keys.hold(SDL_SCANCODE_J);
    // Player 3 is looked up under its own number, so J presses cross for it and means nothing to
    // player 1.
    EXPECT_EQ(psx_keybinds_pad_word(keys.state, 3), ~0x4000);
    EXPECT_EQ(psx_keybinds_pad_word(keys.state, 1), -1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_save_file(path.c_str()), 1);
    testing::internal::GetCapturedStdout();
    std::string text = read_text(path);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. It holds only while players 1 and 2 have their default binds.
    EXPECT_EQ(text.rfind(std::string(k_expected_default), 0), 0u) << "players 1 and 2 as in the default file";
    EXPECT_NE(text.find("\n[player3]\nup        = None\ndown      = None\nleft      = None\nright     = None\n"
                        "cross     = J\n"),
              std::string::npos);
    // A player without any bind gets no section, even when a later player has one.
    EXPECT_EQ(text.find("[player4]"), std::string::npos);
    EXPECT_NE(text.find("\n[player5]\n"), std::string::npos);
    // Neither a null path nor a file that does not exist is fatal: both calls report 0.
    EXPECT_EQ(psx_keybinds_save_file(nullptr), 0);
    EXPECT_EQ(psx_keybinds_load_file((dir + "/none.ini").c_str()), 0);

    // Resets: player 1 to its keys, others unbound, so the default file again.
    psx_keybinds_set_button(1, CROSS, SDL_SCANCODE_K);
    // Unbinds players 3 to 5 as well, so their sections disappear and the saved file shrinks back
    // to the default text.
    psx_keybinds_reset_all();
    testing::internal::CaptureStdout();
    psx_keybinds_save_file(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(path), k_expected_default);
}

}  // namespace
