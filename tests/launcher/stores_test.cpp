// The binding stores of the other console profiles, each round-tripped through
// its own file in a scratch folder: the generic store (keybinds.ini), N64
// (input.cfg), NES (keybinds.ini edited key by key), Genesis (its sections of
// settings.ini) and Game Boy (its lines of runtime_prefs.ini).
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/launcher_gb_binds.h"
#include "launcher/launcher_genesis_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_keybinds.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_nes_binds.h"
#include "support/work_dir.h"

using namespace launcher_test;

namespace {

// Feeds small binding files to five key binding stores and checks both the bindings they report
// and the exact text they write back. A store keeps its bindings in memory between calls, so tests
// start with an init call that loads a file, then change bindings and reload or read the file to
// see what was saved. The generic store remembers its file from init and needs a separate save,
// while the others take the path on each call and write as part of a change. This helper serves
// the generic store, which reports to standard output.
template <typename F>
std::string quietly(F f) {
    // Only one capture of standard output can be active at a time, so calls to this helper must
    // not be nested.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A file that could not be read arrives as an empty optional and gives false. EXPECT_TRUE then
// fails as it should, but EXPECT_FALSE would pass for a missing file, so the negative checks need
// the file's existence proved separately.
bool contains(const std::optional<std::string> &text, const std::string &part) {
    return text && text->find(part) != std::string::npos;
}

}  // namespace

// ---- generic store ------------------------------------------------------------------------

TEST(GenericKeybinds, FileTable) {
    // Players count from 1 in this store, unlike the NES and Genesis stores, where they count from
    // 0. Buttons count from 0: a is 0, b is 1, start is 6 and up is 8.
    struct Case {
        const char *what;
        std::string file;
        int player, button;
        i32 expected;
    };
    // A line with an unknown key name, such as lalt, unbinds the button and gives 0, while a
    // section or button the file does not name leaves the default in place. Button names are
    // matched without regard to case, but section names are not.
    const std::vector<Case> cases = {
        {"a player2 section alone binds player 2", "[player2]\na = K\n", 2, 0, SDL_SCANCODE_K},
        {"... and leaves player 1 on its keys", "[player2]\na = K\n", 1, 0, SDL_SCANCODE_X},
        {"lalt is no alias here", "[player1]\na = lalt\n", 1, 0, 0},
        {"lshift is", "[player1]\nb = lshift\n", 1, 1, SDL_SCANCODE_LSHIFT},
        {"key in capitals", "[player1]\n  START = Tab \n", 1, 6, SDL_SCANCODE_TAB},
        {"Player1 with a capital is ignored", "[Player1]\na = Q\n", 1, 0, SDL_SCANCODE_X},
        {"a button the file does not name keeps its key", "[player1]\na = Q\n", 1, 8, SDL_SCANCODE_UP},
        {"an empty value unbinds", "[player1]\nup =\n", 1, 8, 0},
    };
    ScopedWorkDir work;
    for (const Case &c : cases) {
        // Bindings live on between init calls, so both players go back to their defaults before a
        // row's file is loaded. Without this, a key from one row could pass for the default in the
        // next.
        mirelui_keybinds_reset_player(1);
        mirelui_keybinds_reset_player(2);
        write_text("keybinds.ini", c.file);
        // Without a program path the store uses keybinds.ini in the current folder, which is why
        // the table runs inside a scratch folder.
        EXPECT_EQ(quietly([] { mirelui_keybinds_init(nullptr); }), "[Keybinds] Loaded keybinds.ini\n") << c.what;
        EXPECT_EQ(mirelui_keybinds_get_button(c.player, c.button), c.expected) << c.what;
        // Loading must not rewrite the file, even when it holds ignored or unknown entries.
        EXPECT_EQ(file_text("keybinds.ini"), c.file) << c.what;
    }
}

TEST(GenericKeybinds, FilePlaceSaveAndPadWord) {
    ScopedWorkDir work;
    ASSERT_EQ(mkdir("games", 0755), 0);
    struct Place {
        std::string path;
        std::string file;
    };
    // The folder part is 6 + 500 + 1 = 507 characters long, and the 12 of keybinds.ini bring it to
    // 519. For this path the store is expected to fall back to the plain file name.
    const std::string long_dir = "games/" + std::string(500, 'd') + "/";
    // Both slash styles end the folder part. On a POSIX system the backslashes are ordinary
    // characters, so the first row makes one oddly named file in the work folder and needs no
    // folders.
    const Place places[] = {
        {"C:\\games\\x\\game.exe", "C:\\games\\x\\keybinds.ini"},
        {"games/run", "games/keybinds.ini"},
        {"game.exe", "keybinds.ini"},
        {long_dir + "game", "keybinds.ini"},
    };
    for (const Place &p : places) {
        // The last two places lead to the same plain file name. If the file from the third were
        // left there, the fourth init would load it instead of writing a new one, and the message
        // would differ.
        std::remove("keybinds.ini");
        mirelui_keybinds_reset_player(1);
        mirelui_keybinds_reset_player(2);
        EXPECT_EQ(quietly([&] { mirelui_keybinds_init(p.path.c_str()); }), "[Keybinds] Wrote " + p.file + "\n")
            << p.path;
        EXPECT_TRUE(contains(file_text(p.file), "[player1]\na       = X\nb       = Z\n")) << p.path;
    }

    // Saving takes no path, so these changes go to the file chosen by the last init, the plain
    // keybinds.ini of the fourth place.
    mirelui_keybinds_set_button(2, 15, SDL_SCANCODE_KP_5);
    mirelui_keybinds_set_button(1, 14, 1);      // a code without a name
    mirelui_keybinds_set_button(1, 16, 44);     // no such button
    mirelui_keybinds_set_button(1, 3, -7);      // no such key
    quietly([] { mirelui_keybinds_save(); });
    const auto text = file_text("keybinds.ini");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("# Controller Keybinds\n", 0), 0u);
    EXPECT_TRUE(contains(text, "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
                               "# keyboard player.\n\n[player1]\n"));
    EXPECT_TRUE(contains(text, "y       = None\n"));
    // The following [player2] header ties these lines to player 1. Button 14, l3, was given code
    // 1, which has no key name, so it is written as None. Setting button 16 left r3, the last
    // button, unbound.
    EXPECT_TRUE(contains(text, "l3      = None\nr3      = None\n\n[player2]\n"));
    EXPECT_TRUE(contains(text, "r3      = Keypad 5\n\n"));
    // Clearing player 2 first means that the Keypad 5 read below can only have come from the file.
    mirelui_keybinds_reset_player(2);
    quietly([] { mirelui_keybinds_init("keybinds.ini"); });
    EXPECT_EQ(mirelui_keybinds_get_button(2, 15), SDL_SCANCODE_KP_5);
    // An index past the last button reads as unbound. Valid indices run from 0 to 15, so 16 is the
    // first without a name.
    EXPECT_EQ(mirelui_keybinds_get_button(1, 99), 0);
    EXPECT_STREQ(mirelui_keybinds_button_name(16), "?");
    EXPECT_EQ(mirelui_keybinds_button_count(), 16);

    // Held keys: up and Return are 0x0180; l2 (Q) is not reported; an unbound
    // button never is.
    mirelui_keybinds_reset_player(1);
    mirelui_keybinds_reset_player(2);
    u8 keys[SDL_NUM_SCANCODES] = {};
    keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_RETURN] = keys[SDL_SCANCODE_Q] = 1;
    // Scancode 0 is also the value of an unbound button. Marking it as held proves that unbound
    // buttons are skipped: player 2 has no keys and must still read 0.
    keys[0] = 1;
    EXPECT_EQ(mirelui_keybinds_read_player(keys, 1), 0x0180);
    EXPECT_EQ(mirelui_keybinds_read_player(keys, 2), 0);
    keys[SDL_SCANCODE_V] = keys[SDL_SCANCODE_A] = keys[SDL_SCANCODE_Z] = 1;
    // The three new keys add their bits to the two already held, giving 0x0D81 in all. Q is still
    // down and still adds nothing.
    EXPECT_EQ(mirelui_keybinds_read_player(keys, 1), 0x0180 | 0x0001 | 0x0400 | 0x0800);
    // Without a key array no button counts as held.
    EXPECT_EQ(mirelui_keybinds_read_player(nullptr, 1), 0);
}

// ---- N64 store ------------------------------------------------------------------------------

TEST(N64Binds, FileTable) {
    // Device 0 is the keyboard and 1 the gamepad. A binding is a kind and a value: kind 1 is a
    // key, 2 a gamepad button, 7 the negative side of a joystick axis, and 0 with value -1 means
    // unbound.
    struct Case {
        const char *what;
        std::string file;
        int device, input, slot;
        i32 kind, value;
    };
    // A slot-0 line clears slot 1 of the same input, so the order of lines matters: with Z.1
    // first, key 44 is lost and only key 225 remains. Malformed lines are skipped and leave the
    // default, such as key 27 for A, whereas the word none does unbind. The last row writes an
    // empty file, which leaves the defaults in force.
    const std::vector<Case> cases = {
        {"a slot-1 line before its slot-0 line is cleared by it", "kb.Z.1=key:44\nkb.Z.0=key:225\n", 0, 2, 1, 0, -1},
        {"... the slot-0 line holds", "kb.Z.1=key:44\nkb.Z.0=key:225\n", 0, 2, 0, 1, 225},
        {"slot 1 after slot 0 counts", "kb.Z.0=key:5\nkb.Z.1=key:6\n", 0, 2, 1, 1, 6},
        {"slot out of range ignored", "pad.A.2=button:7\n", 1, 0, 0, 2, 0},
        {"input names are upper case", "pad.a.0=button:7\n", 1, 0, 0, 2, 0},
        {"joyaxis-", "pad.A.0=joyaxis-:3\n", 1, 0, 0, 7, 3},
        {"none", "pad.B.0=none\n", 1, 1, 0, 0, -1},
        {"unknown prefix ignored", "kb.A.0=mouse:1\n", 0, 0, 0, 1, 27},
        {"not a number ignored", "kb.A.0=key:x1\n", 0, 0, 0, 1, 27},
        {"one dot is not enough", "kb.A=key:3\n", 0, 0, 0, 1, 27},
        {"input with a dot in it", "kb.C.UP.0=key:3\n", 0, 10, 0, 1, 12},
        {"comments and CR line ends", "#kb.A.0=key:3\r\nkb.B.0=key:4\r\n", 0, 1, 0, 1, 4},
        {"no file: defaults", "", 1, 10, 0, 4, 3},
    };
    const std::string dir = test_scratch_dir();
    const std::string path = dir + "/input.cfg";
    for (const Case &c : cases) {
        write_text(path, c.file);
        mui_n64_binds_init(path.c_str());
        // 99 is not an expected result in any row, so a getter that left its outputs untouched
        // would be caught.
        i32 kind = 99, value = 99;
        mui_n64_binds_get(path.c_str(), c.device, c.input, c.slot, &kind, &value);
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    i32 kind = 99, value = 99;
    // Device 2 does not exist. The getter still has to write its outputs, giving the unbound pair
    // 0 and -1 instead of leaving the 99s.
    mui_n64_binds_get(path.c_str(), 2, 0, 0, &kind, &value);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(value, -1);
    std::remove(path.c_str());
    mui_n64_binds_init(path.c_str());
    EXPECT_FALSE(file_text(path)) << "a missing file is not created";
}

TEST(N64Binds, SaveResetAndLabels) {
    const std::string path = test_scratch_dir() + "/input.cfg";
    // Init has to start again from the defaults: there is no reset call here, and the text checked
    // below expects default keys that the rows of the previous test changed.
    mui_n64_binds_init(path.c_str());
    mui_n64_binds_set(path.c_str(), 1, 0, 1, 7, 3);   // pad A slot 1: joyaxis-3
    mui_n64_binds_set(path.c_str(), 0, 3, 0, 0, -1);  // kb START slot 0 unbound
    // The unknown kind is stored as unbound and still written out, as the DPAD_UP.1=none line
    // below shows.
    mui_n64_binds_set(path.c_str(), 0, 4, 1, 42, 1);  // a kind that does not exist
    mui_n64_binds_set(path.c_str(), 0, 18, 0, 1, 1);  // out of range: nothing
    const auto text = file_text(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("# N64 input bindings - managed by the launcher's\n"
                          "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n",
                          0),
              0u);
    // Slot 0 is written before slot 1, which the reader needs because a slot-0 line clears slot 1.
    // An empty slot 1 that was never set gets no line, as with A, but an emptied slot 0 is written
    // as none so that the default key does not return on the next load.
    EXPECT_TRUE(contains(text, "\nkb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\nkb.START.0=none\n"
                               "kb.START.1=key:88\nkb.DPAD_UP.0=key:82\nkb.DPAD_UP.1=none\n"));
    EXPECT_TRUE(contains(text, "pad.A.0=button:0\npad.A.1=joyaxis-:3\n"));
    EXPECT_FALSE(contains(text, "STICK_RIGHT.1"));

    // Read back: the unbound START stays unbound rather than returning to its key.
    mui_n64_binds_init(path.c_str());
    i32 kind = 0, value = 0;
    mui_n64_binds_get(path.c_str(), 0, 3, 0, &kind, &value);
    EXPECT_EQ(kind, 0);
    mui_n64_binds_get(path.c_str(), 1, 0, 1, &kind, &value);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(value, 3);

    // The reload right after the reset shows that the reset was saved as well as applied in
    // memory. Otherwise init would bring joyaxis-3 back from the file.
    mui_n64_binds_reset_device(path.c_str(), 1);
    mui_n64_binds_init(path.c_str());
    mui_n64_binds_get(path.c_str(), 1, 0, 1, &kind, &value);
    EXPECT_EQ(kind, 0) << "the gamepad defaults after a reset and reload";
    // The default second binding of Z on the gamepad is kind 3, value 5, which the label table
    // below names RT.
    mui_n64_binds_get(path.c_str(), 1, 2, 1, &kind, &value);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(value, 5);
    mui_n64_binds_get(path.c_str(), 0, 3, 0, &kind, &value);
    EXPECT_EQ(kind, 0) << "the keyboard set is untouched by a gamepad reset";

    struct Label {
        i32 kind, value;
        const char *text;
    };
    // A known value gets its own name and any other value of the kind a general one: button 14 is
    // D-Pad Right, while 15 and -1 are just Button. Keys without a name show their number. Kinds 5
    // to 7 are labelled by number alone, and kinds 0 and 8 give the same placeholder.
    const Label labels[] = {
        {1, 27, "X"},           {1, 0, "Key 0"},        {1, 1, "Key 1"},       {1, 9999, "Key 9999"},
        {2, 0, "A"},            {2, 14, "D-Pad Right"}, {2, 15, "Button"},     {2, -1, "Button"},
        {3, 0, "L-Stick Right"}, {3, 5, "RT"},          {3, 6, "Axis+"},       {4, 1, "L-Stick Up"},
        {4, 9, "Axis-"},        {5, 2, "Btn 2"},        {6, 1, "Axis 1+"},     {7, 3, "Axis 3-"},
        {0, -1, "\xE2\x80\x94"}, {8, 0, "\xE2\x80\x94"},
    };
    for (const Label &l : labels) {
        char buffer[32];
        mui_n64_binds_label(l.kind, l.value, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, l.text) << l.kind << ":" << l.value;
    }
    // Four bytes hold three characters and the terminator, so D-Pad Right is cut to D-P.
    char tiny[4] = "abc";
    mui_n64_binds_label(2, 14, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "D-P");
    // There is no result to compare; the test only needs the call to return without writing
    // through the null buffer.
    mui_n64_binds_label(2, 14, nullptr, 10);
}

// ---- NES store --------------------------------------------------------------------------------

TEST(NesBinds, FileTable) {
    // Players and inputs count from 0 here: up is input 0 and a is input 4. The two zapper flags
    // belong to the whole file, not to a player.
    struct Case {
        const char *what;
        std::string file;
        int player, input;
        i32 key;
        int mouse, crosshair;
    };
    // Where the file has no zapper lines both flags read 1, so a 0 in the table comes from a line
    // that was read as false. YES and 1 are true, while no and on are false. Key 82 is the default
    // for up, showing that the line in question was not taken.
    const std::vector<Case> cases = {
        {"zapper YES is true, on is false", "[zapper]\nmouse = YES\ncrosshair = on\n", 0, 0, 82, 1, 0},
        {"zapper 1 and no", "[zapper]\nmouse = no\ncrosshair = 1\n", 0, 0, 82, 0, 1},
        {"player 2 keys", "[player2]\na = Q\n", 1, 4, SDL_SCANCODE_Q, 1, 1},
        {"gamepad sections are not read", "[gamepad1]\na = b\nup = Q\n", 0, 0, 82, 1, 1},
        {"keys before the first header count as nothing", "up = Q\n", 0, 0, 82, 1, 1},
        {"lalt is no alias here", "[player1]\nup = lalt\n", 0, 0, 0, 1, 1},
    };
    const std::string path = test_scratch_dir() + "/keybinds.ini";
    for (const Case &c : cases) {
        write_text(path, c.file);
        mui_nes_binds_init(path.c_str());
        EXPECT_EQ(mui_nes_binds_get(path.c_str(), c.player, c.input), c.key) << c.what;
        int mouse = -1, crosshair = -1;
        mui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
        EXPECT_EQ(mouse, c.mouse) << c.what;
        EXPECT_EQ(crosshair, c.crosshair) << c.what;
        // A file without a camera section gains it with the 12 defaults.
        EXPECT_TRUE(contains(file_text(path), "[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n")) << c.what;
        EXPECT_TRUE(contains(file_text(path), "reset = Keypad 5\ntoggle = Keypad 0\n")) << c.what;
        // rfind with start 0 can match only at the very beginning, so this proves that the new
        // camera section was added after the file's own text.
        EXPECT_EQ(file_text(path)->rfind(c.file, 0), 0u) << c.what << ": the file's own lines stay first";
    }
    // Players 0 and 1, inputs 0 to 7 and camera actions 0 to 11 exist. The first index past each
    // of these ranges reads as unbound.
    EXPECT_EQ(mui_nes_binds_get(path.c_str(), 2, 0), 0);
    EXPECT_EQ(mui_nes_binds_get(path.c_str(), 0, 8), 0);
    EXPECT_EQ(mui_nes_camera_bind_get(path.c_str(), 12), 0);

    // Camera keys the file has are kept and not written again.
    write_text(path, "[camera]\nlook_up = Q\n");
    mui_nes_binds_init(path.c_str());
    EXPECT_EQ(mui_nes_camera_bind_get(path.c_str(), 0), SDL_SCANCODE_Q);
    EXPECT_TRUE(contains(file_text(path), "[camera]\nlook_up = Q\nlook_down = Keypad 2\n"));
}

TEST(NesBinds, NewFileAndKeyByKeyChanges) {
    const std::string path = test_scratch_dir() + "/keybinds.ini";
    mui_nes_binds_init(path.c_str());
    const auto fresh = file_text(path);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->rfind("# NES Controller Keybinds\n", 0), 0u);
    EXPECT_TRUE(contains(fresh, "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"));
    EXPECT_TRUE(contains(fresh, "[camera]\n# Optional 3D camera keys. Gamepad look defaults to the right stick.\n"));
    // Everything from the first gamepad header to the end of the new file is kept for comparison.
    // The store does not read these sections, so each later write has to carry them over
    // unchanged.
    const std::string gamepads = fresh->substr(fresh->find("[gamepad1]"));
    EXPECT_EQ(gamepads.substr(gamepads.find("[gamepad2]")),
              "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
              "right = dpright\ndeadzone = 16000\nanalog = true\n\n");

    mui_nes_binds_set(path.c_str(), 1, 6, 0);  // player 2 start unbound
    mui_nes_binds_set(path.c_str(), 0, 0, SDL_SCANCODE_I);
    mui_nes_camera_bind_set(path.c_str(), 11, SDL_SCANCODE_J);
    // Any value other than 0 counts as true, so 7 is written as the word true.
    mui_nes_zapper_set(path.c_str(), 0, 7);
    auto text = file_text(path);
    EXPECT_TRUE(contains(text, "[player2]\na = K\nb = L\nselect = Right Shift\nstart = None\n"));
    EXPECT_TRUE(contains(text, "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = I\n"));
    EXPECT_TRUE(contains(text, "mouse = false\n"));
    EXPECT_TRUE(contains(text, "crosshair = true\n"));
    EXPECT_TRUE(contains(text, "toggle = J\n"));
    EXPECT_TRUE(contains(text, gamepads)) << "the gamepad sections never change";

    // Reading the file again proves that the keys were saved in a form that the store itself
    // understands, including None for the unbound start key.
    mui_nes_binds_init(path.c_str());
    EXPECT_EQ(mui_nes_binds_get(path.c_str(), 1, 6), 0);
    EXPECT_EQ(mui_nes_binds_get(path.c_str(), 0, 0), SDL_SCANCODE_I);
    EXPECT_EQ(mui_nes_camera_bind_get(path.c_str(), 11), SDL_SCANCODE_J);

    // The reset takes the player's index, so 1 means player 2. Its start key goes back to the
    // backslash, written here as an escaped character.
    mui_nes_binds_reset(path.c_str(), 1);
    mui_nes_camera_bind_reset(path.c_str());
    text = file_text(path);
    EXPECT_TRUE(contains(text, "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\n"));
    EXPECT_TRUE(contains(text, "toggle = Keypad 0\n"));
    EXPECT_TRUE(contains(text, gamepads));
}

TEST(NesBinds, AFileItCannotReadIsLeftAlone) {
    const std::string path = test_scratch_dir() + "/keybinds.ini";
    const std::string before = "[player1]\nup = Q\n";
    write_text(path, before);
    // The limit of 4 is shorter than the file, so reading it fails although it exists. The store
    // must tell this from a missing file, which it would create.
    launcher_ini_set_read_limit_for_tests(4);
    mui_nes_binds_init(path.c_str());
    EXPECT_EQ(mui_nes_binds_get(path.c_str(), 0, 0), SDL_SCANCODE_UP) << "defaults in memory";
    // With the file unread, writing this change would replace the user's own bindings with
    // defaults. The change must therefore not reach the file.
    mui_nes_binds_set(path.c_str(), 0, 1, SDL_SCANCODE_J);
    // The limit holds for the whole process, so it is put back before the test ends. The checks
    // above are EXPECTs, which do not leave the function early and so cannot skip this line.
    launcher_ini_set_read_limit_for_tests(0);
    EXPECT_EQ(file_text(path), before);
}

// ---- Genesis store ------------------------------------------------------------------------------

TEST(GenesisBinds, FileTable) {
    // Inputs count from 0 in the order Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode. For
    // the pad, kind 1 is a button and 2 an axis with direction 1 or -1; kind 0 is unbound.
    struct Case {
        const char *what;
        std::string file;
        int player, input;
        i32 key, kind, index, direction;
    };
    // A key value that is not a number gives 0, where the N64 store would keep its default. In the
    // last row the broken header does not end the section before it, so key.A still counts for the
    // first player and becomes 14.
    const std::vector<Case> cases = {
        {"defaults", "", 1, 6, 54, 1, 2, 0},
        {"key line", "[input.p1]\nkey.A = 14\n", 0, 4, 14, 1, 1, 0},
        {"key names are case-sensitive", "[input.p1]\nkey.up = 14\n", 0, 0, 82, 1, 11, 0},
        {"not a number gives 0", "[input.p2]\nkey.Mode = Tab\n", 1, 11, 0, 1, 4, 0},
        {"axis:5 is positive", "[input.p1]\npad.Start = axis:5\n", 0, 7, 40, 2, 5, 1},
        {"axis:3:- is negative", "[input.p1]\n  pad.Up\t=\taxis:3:-  \r\n", 0, 0, 82, 2, 3, -1},
        {"button", "[input.p2]\npad.Z = button:7\n", 1, 10, 19, 1, 7, 0},
        {"anything else unbinds the pad", "[input.p1]\npad.B = trigger\n", 0, 5, 27, 0, 0, 0},
        {"other sections are not read", "[input.p3]\nkey.A = 14\n", 0, 4, 29, 1, 1, 0},
        {"a header without ] changes nothing", "[input.p1]\n[input.p2\nkey.A = 14\n", 0, 4, 14, 1, 1, 0},
    };
    const std::string path = test_scratch_dir() + "/settings.ini";
    for (const Case &c : cases) {
        write_text(path, c.file);
        mui_genesis_binds_init(path.c_str());
        EXPECT_EQ(mui_genesis_binds_get_key(path.c_str(), c.player, c.input), c.key) << c.what;
        i32 kind = -9, index = -9, direction = -9;
        mui_genesis_binds_get_pad(path.c_str(), c.player, c.input, &kind, &index, &direction);
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_EQ(direction, c.direction) << c.what;
    }
    i32 kind = -9, index = -9, direction = -9;
    mui_genesis_binds_get_pad(path.c_str(), 2, 0, &kind, &index, &direction);
    // The three values are joined bit by bit, so the result is 0 only if all of them are 0; a
    // leftover -9 would show.
    EXPECT_EQ(kind | index | direction, 0);
    EXPECT_EQ(mui_genesis_binds_get_key(path.c_str(), 0, 12), 0);
}

TEST(GenesisBinds, SectionsRewrittenInPlace) {
    const std::string path = test_scratch_dir() + "/settings.ini";
    mui_genesis_binds_init(path.c_str());
    // The change to one key writes the player's full set, 12 keys and 12 pad inputs, and nothing
    // for the other player.
    mui_genesis_binds_set_key(path.c_str(), 0, 4, SDL_SCANCODE_K);
    std::string expected = "[input.p1]\nkey.Up = 82\nkey.Down = 81\nkey.Left = 80\nkey.Right = 79\nkey.A = 14\n"
                           "key.B = 27\nkey.C = 6\nkey.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\nkey.Mode = 42\n"
                           "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\n"
                           "pad.A = button:1\npad.B = button:0\npad.C = button:2\npad.Start = button:6\n"
                           "pad.X = button:3\npad.Y = button:9\npad.Z = button:10\npad.Mode = button:4\n";
    EXPECT_EQ(file_text(path), expected) << "a new file holds the header and the 24 lines";

    // Other sections and lines stay; the player's lines are replaced where they
    // are; missing ones gather after the section's last line.
    const std::string other = "[video]\r\nscale = 3\r\n\r\n[input.p2]\r\n  key.Up=12\r\n# note\r\nextra = 1\r\n\r\n"
                              "[audio]\r\nvolume = 80\r\n";
    // The file uses CR LF line ends and uneven spacing. The rewrite below uses plain LF, and
    // key.Up=12 is rewritten in the store's own spacing at its old place.
    write_text(path, other);
    mui_genesis_binds_init(path.c_str());
    mui_genesis_binds_set_pad(path.c_str(), 1, 7, 2, 5, 0);  // axis, direction made +1
    const auto text = file_text(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("[video]\nscale = 3\n\n[input.p2]\nkey.Up = 12\n# note\nextra = 1\nkey.Down = 14\n", 0), 0u)
        << *text;
    // The missing lines go in before the blank line that separates the sections, so [audio] keeps
    // its distance and stays a section of its own.
    EXPECT_TRUE(contains(text, "pad.Start = axis:5:+\npad.X = button:3\npad.Y = button:9\npad.Z = button:10\n"
                               "pad.Mode = button:4\n\n[audio]\nvolume = 80\n"));
    EXPECT_FALSE(contains(text, "[input.p1]"));

    // Only the sign of the direction is kept: -3 is written as a minus, just as 0 became a plus
    // above.
    mui_genesis_binds_set_pad(path.c_str(), 1, 0, 2, 1, -3);
    mui_genesis_binds_set_pad(path.c_str(), 1, 1, 7, 1, -3);  // no such kind: written as none
    EXPECT_TRUE(contains(file_text(path), "pad.Up = axis:1:-\npad.Down = none\n"));
    mui_genesis_binds_reset(path.c_str(), 1);
    // 12 is also the default for this player's Up key, so that line looks the same before and
    // after the reset. The pad lines below show that the reset took effect.
    EXPECT_TRUE(contains(file_text(path), "key.Up = 12\n# note\nextra = 1\nkey.Down = 14\n"));
    EXPECT_TRUE(contains(file_text(path), "pad.Up = button:11\npad.Down = button:12\n"));

    // An existing file it cannot read is never replaced.
    launcher_ini_set_read_limit_for_tests(4);
    const std::string before = *file_text(path);
    // This player has no section in the file yet, so a write would add one and the comparison
    // below would notice.
    mui_genesis_binds_set_key(path.c_str(), 0, 0, SDL_SCANCODE_J);
    launcher_ini_set_read_limit_for_tests(0);
    EXPECT_EQ(file_text(path), before);
}

// ---- Game Boy store ------------------------------------------------------------------------------

TEST(GbBinds, PrefsLinesInPlace) {
    struct Case {
        const char *what;
        std::string file;
        int button;
        i32 expected;
    };
    // Only lower-case keyboard lines for slot 0 are read. A joy value leaves the default key, but
    // key: with no number after it gives 0. Buttons count from 0 in the order up, down, left,
    // right, a, b, start, select.
    const std::vector<Case> cases = {
        {"spaces around", "keyboard.a.0 = key:44\n", 4, 44},
        {"none unbinds", "keyboard.up.0=none\n", 0, 0},
        {"joy:3 leaves the key", "keyboard.b.0=joy:3\n", 5, 27},
        {"not a number gives 0", "keyboard.b.0=key:abc\n", 5, 0},
        {"comment", "# keyboard.b.0=key:3\n", 5, 27},
        {"other keys", "keyboard.b.1=key:3\nkeyboard.B.0=key:3\n", 5, 27},
    };
    const std::string path = test_scratch_dir() + "/runtime_prefs.ini";
    for (const Case &c : cases) {
        write_text(path, c.file);
        mui_gb_binds_init(path.c_str());
        EXPECT_EQ(mui_gb_binds_get(path.c_str(), c.button), c.expected) << c.what;
        // Loading alone must leave the file as it is; it is rewritten only when a binding changes.
        EXPECT_EQ(file_text(path), c.file) << c.what;
    }
    EXPECT_EQ(mui_gb_binds_get(path.c_str(), 8), 0);

    write_text(path, "");
    mui_gb_binds_init(path.c_str());
    // Changing one button writes all eight lines, and the unbound one is written as none.
    mui_gb_binds_set(path.c_str(), 7, 0);
    EXPECT_EQ(file_text(path),
              "keyboard.up.0=key:82\nkeyboard.down.0=key:81\nkeyboard.left.0=key:80\nkeyboard.right.0=key:79\n"
              "keyboard.a.0=key:29\nkeyboard.b.0=key:27\nkeyboard.start.0=key:40\nkeyboard.select.0=none\n");

    write_text(path, "volume=3\r\n  keyboard.a.0 = key:44\r\nscale=2\n");
    mui_gb_binds_init(path.c_str());
    // The existing line for a is replaced where it stands, and the missing ones follow the file's
    // last line in button order. The loaded key 44 survives a change to another button.
    mui_gb_binds_set(path.c_str(), 5, SDL_SCANCODE_J);
    EXPECT_EQ(file_text(path),
              "volume=3\nkeyboard.a.0=key:44\nscale=2\nkeyboard.up.0=key:82\nkeyboard.down.0=key:81\n"
              "keyboard.left.0=key:80\nkeyboard.right.0=key:79\nkeyboard.b.0=key:13\nkeyboard.start.0=key:40\n"
              "keyboard.select.0=key:42\n");
    mui_gb_binds_reset(path.c_str());
    EXPECT_TRUE(contains(file_text(path), "keyboard.b.0=key:27\n"));

    // Without a path everything stays in memory.
    ScopedWorkDir work;
    // The current folder is a fresh place to look for a stray file, since a store without a path
    // might otherwise write under its usual name there.
    mui_gb_binds_init(nullptr);
    mui_gb_binds_set(nullptr, 0, SDL_SCANCODE_W);
    EXPECT_EQ(mui_gb_binds_get(nullptr, 0), SDL_SCANCODE_W);
    EXPECT_FALSE(file_text("runtime_prefs.ini"));
}
