// Binding dispatch: the hotkeys of config.ini, the display texts each profile
// shows, which store and file each profile reaches, and the light-gun toggles.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "binds_fixture.h"
#include "devices/psx_keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_keybinds.h"
#include "launcher/launcher_settings_ops.h"
#include "support/work_dir.h"

using namespace launcher_test;

namespace {

// Paths for one case: the binding directory and the two file names inside it. Members initialise
// in declaration order, so dir has to stay first, because config and binds are built from it. The
// cases need each instance to start without a config.ini.
struct BindsDir {
    std::string dir = test_scratch_dir();
    std::string config = dir + "/config.ini";
    std::string binds = dir + "/keybinds.ini";
};

}  // namespace

// Each case writes its config.ini text if it has one, loads it into a new PlayStation model and
// compares one hotkey text. The file is then read back to show that loading left it alone.
TEST(LauncherHotkeys, DefaultsAndTheKeyMapSection) {
    struct Case {
        const char *what;
        // nullopt means the file does not exist, which differs from an existing empty file. The
        // same value is compared with the file after loading, so a load that creates config.ini
        // fails the cases without one.
        std::optional<std::string> config;
        // Index into hotkey_texts. The key names in the cases show the order: 0 Fullscreen, 1
        // Reset, 2 Pause, 4 Turbo, 13 SolarLive.
        int hotkey;
        const char *expected;
    };
    // Forty characters, nine more than the 31 that are kept, so the last case sees the cut and not
    // a value that happens to fit.
    const std::string long_value(40, 'k');
    const std::vector<Case> cases = {
        {"no config.ini: defaults", std::nullopt, 0, "Alt+Return"},
        {"... all of them", std::nullopt, 4, "Tab"},
        {"... empty ones stay empty", std::nullopt, 5, ""},
        {"lower-case header and key, comment cut", "[keymap]\nfullscreen=Ctrl+F # comment\n", 0, "Ctrl+F"},
        {"blanks and CR around", "  [KeyMap]\r\n\t Reset \t=  Ctrl+Y \t\r\n", 1, "Ctrl+Y"},
        {"later line wins", "[KeyMap]\nPause = A\nPause = B\n", 2, "B"},
        {"an empty value empties", "[KeyMap]\nTurbo =\n", 4, ""},
        {"other sections ignored", "[Video]\nFullscreen = F9\n", 0, "Alt+Return"},
        {"another header ends the section", "[KeyMap]\n[Other]\nFullscreen = F9\n", 0, "Alt+Return"},
        {"a header name with blanks is another section", "[ KeyMap ]\nFullscreen = F9\n", 0, "Alt+Return"},
        {"commented-out line", "[KeyMap]\n# Fullscreen = F9\n", 0, "Alt+Return"},
        {"a key that only starts with the name", "[KeyMap]\nFullscreenX = F9\n", 0, "Alt+Return"},
        {"texts cut to 31 characters", "[KeyMap]\nSolarLive = " + long_value + "\n", 13,
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"},
    };
    for (const Case &c : cases) {
        BindsDir d;
        if (c.config) write_text(d.config, *c.config);
        auto m = profile_model("PLAYSTATION");
        // Whatever the load prints is captured and dropped to keep the test log readable. Google
        // Test allows one stdout capture at a time, so each start needs its matching get before
        // the next.
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), d.config.c_str(), d.binds.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(m->hotkey_texts[c.hotkey], c.expected) << c.what;
        EXPECT_EQ(file_text(d.config), c.config) << c.what << ": loading never writes config.ini";
    }
}

// Each case binds one hotkey from a key event and checks both results: the text in the model and
// the line in config.ini. The steps after the loop cover bad indices and repeated changes to the
// same file.
TEST(LauncherHotkeys, CapturedKeysBecomeTexts) {
    struct Case {
        const char *what;
        int hotkey;
        // An SDL key code, not a scan code; the button bindings further down take scan codes
        // instead.
        i32 keycode;
        // SDL KMOD bits. Left and right variants give the same name, and the text lists Ctrl, Alt,
        // Shift in that order whichever bits are set.
        int modifiers;
        const char *shown;
        const char *stored;  // the value in config.ini
    };
    // A key picked for its long name: "Ctrl+Alt+Shift+" is 15 characters and "ThousandsSeparator"
    // 18, 33 together. The screen text loses the final "or" at 31, while the file keeps all 33.
    const i32 thousands = SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_THOUSANDSSEPARATOR);
    const Case cases[] = {
        {"Shift then Ctrl held: Ctrl first", 0, SDLK_F5, KMOD_LSHIFT | KMOD_RCTRL, "Ctrl+Shift+F5", "Ctrl+Shift+F5"},
        {"all three", 1, SDLK_F1, KMOD_RSHIFT | KMOD_LALT | KMOD_LCTRL, "Ctrl+Alt+Shift+F1", "Ctrl+Alt+Shift+F1"},
        {"other modifiers ignored", 2, SDLK_p, KMOD_GUI | KMOD_NUM | KMOD_CAPS | KMOD_MODE, "P", "P"},
        {"key code 0 unbinds", 3, 0, KMOD_CTRL, "(unbound)", ""},
        {"a key without a name unbinds", 4, (i32)(SDLK_SCANCODE_MASK | 1), KMOD_ALT, "(unbound)", ""},
        {"a long text is cut to 31 on screen, kept whole in the file", 9, thousands, KMOD_CTRL | KMOD_ALT | KMOD_SHIFT,
         "Ctrl+Alt+Shift+ThousandsSeparat", "Ctrl+Alt+Shift+ThousandsSeparator"},
    };
    for (const Case &c : cases) {
        BindsDir d;
        auto m = profile_model("PLAYSTATION");
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), d.config.c_str(), d.binds.c_str());
        testing::internal::GetCapturedStdout();
        launcher_binds_set_hotkey(m.get(), c.hotkey, c.keycode, c.modifiers);
        EXPECT_STREQ(m->hotkey_texts[c.hotkey], c.shown) << c.what;
        // The whole file is compared, so a second line or a leftover from another case would fail.
        // An unbound key is stored as an empty value and not as the "(unbound)" shown on screen.
        EXPECT_EQ(file_text(d.config),
                  std::string("[KeyMap]\n") + kHotkeyKey[c.hotkey] + " = " + c.stored + "\n")
            << c.what << ": the first change creates config.ini with the section and that line";
    }

    // Out of range: nothing.
    BindsDir d;
    auto m = profile_model("PLAYSTATION");
    testing::internal::CaptureStdout();
    launcher_binds_load(m.get(), d.config.c_str(), d.binds.c_str());
    testing::internal::GetCapturedStdout();
    // The last valid index is 13, so 14 is the first one past the end, and -1 covers the other
    // side.
    launcher_binds_set_hotkey(m.get(), 14, SDLK_a, 0);
    launcher_binds_set_hotkey(m.get(), -1, SDLK_a, 0);
    // Ignored calls must not even create the file, which a valid change would do.
    EXPECT_FALSE(file_text(d.config));

    // The next change keeps the first, and reloading shows both.
    launcher_binds_set_hotkey(m.get(), 0, SDLK_F11, 0);
    launcher_binds_set_hotkey(m.get(), 1, SDLK_r, KMOD_CTRL);
    // Binding Fullscreen a second time must replace its line where it stands: one Fullscreen line
    // remains, still ahead of Reset.
    launcher_binds_set_hotkey(m.get(), 0, SDLK_F12, 0);
    EXPECT_EQ(file_text(d.config), "[KeyMap]\nFullscreen = F12\nReset = Ctrl+R\n");
    // A second model starts without the changes made above, so the texts it shows can only come
    // from the file.
    auto again = profile_model("PLAYSTATION");
    testing::internal::CaptureStdout();
    launcher_binds_load(again.get(), d.config.c_str(), d.binds.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(again->hotkey_texts[0], "F12");
    EXPECT_STREQ(again->hotkey_texts[1], "Ctrl+R");
}

// Checks which rows and players each profile fills on loading. A label preset to "untouched" tells
// a row the profile never writes from one it writes as "(unbound)".
TEST(LauncherBindsDisplay, EachProfileShowsItsRows) {
    ScopedWorkDir work;  // the generic store always uses keybinds.ini here
    // The PlayStation bindings are kept outside the model, so changes made by an earlier test
    // would show here without this reset.
    psx_keybinds_reset_all();

    // psx: five players kept, 6..8 show unbound.
    auto psx = profile_model("PLAYSTATION");
    testing::internal::CaptureStdout();
    launcher_binds_load(psx.get(), "config.ini", "psx.ini");
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(psx->key_labels[0][0], "Up");
    EXPECT_STREQ(psx->key_labels[0][6], "X") << "Cross";
    EXPECT_STREQ(psx->key_labels[0][15], "Right Shift");
    EXPECT_STREQ(psx->key_labels[0][20], "(unbound)");
    // Labels count players from 0, so p = 1 is player 2. The binding calls count from 1: player 7
    // below belongs to key_labels[6].
    for (int p = 1; p < 8; p++)
        for (int i = 0; i < 24; i++) EXPECT_STREQ(psx->key_labels[p][i], "(unbound)") << p << "," << i;
    testing::internal::CaptureStdout();
    launcher_binds_set_button(psx.get(), 7, 0, SDL_SCANCODE_K);  // player 7: the store keeps 5
    launcher_binds_set_button(psx.get(), 3, 0, SDL_SCANCODE_K);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(psx->key_labels[6][0], "(unbound)") << "a player the store does not keep";
    EXPECT_STREQ(psx->key_labels[2][0], "K");

    // gb: only player 1.
    auto gb = profile_model("GAME BOY");
    // Preset before the load, so that finding it afterwards proves the Game Boy profile leaves
    // player 2's labels alone.
    launcher_copy_text(gb->key_labels[1][0], "untouched");
    launcher_binds_load(gb.get(), "config.ini", "prefs.ini");
    const char *gb_expected[8] = {"Up", "Down", "Left", "Right", "Z", "X", "Return", "Backspace"};
    for (int i = 0; i < 8; i++) EXPECT_STREQ(gb->key_labels[0][i], gb_expected[i]) << i;
    EXPECT_STREQ(gb->key_labels[1][0], "untouched");

    // gba: the generic store's ten rows; snes: twelve.
    mirelui_keybinds_reset_player(1);
    mirelui_keybinds_reset_player(2);
    for (const char *name : {"GAME BOY ADVANCE", "SUPER NINTENDO"}) {
        auto m = profile_model(name);
        // Row 10 is the first past the Game Boy Advance's ten. With the Super Nintendo's twelve
        // rows the load replaces this text with "Return".
        launcher_copy_text(m->key_labels[0][10], "untouched");
        launcher_copy_text(m->key_labels[2][0], "untouched");
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), "config.ini", nullptr);
        testing::internal::GetCapturedStdout();
        const bool gba = std::string(name) == "GAME BOY ADVANCE";
        const std::vector<const char *> rows =
            gba ? std::vector<const char *>{"Up", "Down", "Left", "Right", "X", "Z", "C", "V", "Return", "Right Shift"}
                : std::vector<const char *>{"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "C", "V", "Return",
                                            "Right Shift"};
        for (size_t i = 0; i < rows.size(); i++) EXPECT_STREQ(m->key_labels[0][i], rows[i]) << name << " " << i;
        if (gba) {
            EXPECT_STREQ(m->key_labels[0][10], "untouched");
        }
        // Player 2 has rows in the generic store but no default keys, so they are written as
        // "(unbound)", unlike those of player 3.
        EXPECT_STREQ(m->key_labels[1][0], "(unbound)") << name;
        EXPECT_STREQ(m->key_labels[2][0], "untouched") << name << ": players 3 and up have no rows";
    }
}

// Binds one key per profile with no paths given, then looks for the change in the profile's
// default file and in the label. Calls with a bad player or row must leave that file exactly as it
// was.
TEST(LauncherBindsDispatch, EachProfileReachesItsStoreAndFile) {
    struct Case {
        const char *system_name;
        const char *default_file;  // written on a change when the host names none
        // Searched for inside the file, since other bindings are written too. The 14 in some of
        // them is SDL's scan code for K.
        const char *fragment;      // what the change writes
    };
    const Case cases[] = {
        {"PLAYSTATION", "keybinds.ini", "up        = K\n"},
        {"NINTENDO 64", "input.cfg", "kb.A.0=key:14\n"},
        {"NINTENDO", "keybinds.ini", "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = K\n"},
        {"SEGA GENESIS", "settings.ini", "[input.p1]\nkey.Up = 14\n"},
        {"GAME BOY COLOR", "runtime_prefs.ini", "keyboard.up.0=key:14\n"},
        {"SUPER NINTENDO", "keybinds.ini", "[player1]\na       = Z\nb       = Z\n"},
    };
    for (const Case &c : cases) {
        // A new work directory for each case, because three of the profiles write keybinds.ini and
        // would otherwise read one another's file.
        ScopedWorkDir work;
        psx_keybinds_reset_all();
        mirelui_keybinds_reset_player(1);
        auto m = profile_model(c.system_name);
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), nullptr, nullptr);
        // Input 0 is the first row: up, except N64 (A) and the generic rows (up,
        // mapped to its store's "up"); the generic case binds row 4 (a) instead.
        const bool generic = std::string(c.system_name) == "SUPER NINTENDO";
        // The generic case gives row 4 (a) the key Z, which b already has by default. The expected
        // file holds Z for both, so a new binding does not take the key away from another row.
        launcher_binds_set_button(m.get(), 1, generic ? 4 : 0, generic ? SDL_SCANCODE_Z : SDL_SCANCODE_K);
        testing::internal::GetCapturedStdout();
        const std::string text = file_text(c.default_file).value_or("(no file)");
        EXPECT_NE(text.find(c.fragment), std::string::npos) << c.system_name << ":\n" << text;
        EXPECT_STREQ(m->key_labels[0][generic ? 4 : 0], generic ? "Z" : "K") << c.system_name;
        // Out of range: nothing changes.
        launcher_binds_set_button(m.get(), 9, 0, SDL_SCANCODE_J);
        launcher_binds_set_button(m.get(), 1, 99, SDL_SCANCODE_J);
        EXPECT_EQ(file_text(c.default_file).value_or("(no file)"), text) << c.system_name;
    }
}

// Covers what single profiles add: two slots per input and a source per player on N64, separate
// pad labels on Genesis, and the zapper and camera settings on NES.
TEST(LauncherBindsDispatch, N64SourcesGenesisPadsAndNesExtras) {
    BindsDir d;
    const std::string cfg = d.dir + "/input.cfg";

    auto n64 = profile_model("NINTENDO 64");
    // Sources are set before the load, which shows key names for player 1 and pad names for
    // players 2 and 3 accordingly.
    n64->settings.player_source[0] = 1;  // keyboard
    n64->settings.player_source[1] = 2;  // gamepad
    n64->settings.player_source[2] = 2;
    launcher_binds_load(n64.get(), d.config.c_str(), cfg.c_str());
    EXPECT_EQ(launcher_binds_wants_pad_capture(n64.get(), 1), 0);
    EXPECT_EQ(launcher_binds_wants_pad_capture(n64.get(), 2), 1);
    EXPECT_EQ(launcher_binds_wants_pad_capture(n64.get(), 9), 0);
    EXPECT_STREQ(n64->key_labels[0][2], "Left Shift");
    // Each N64 input has two slots with their own label arrays; row 2 of player 1 holds Left Shift
    // in the first and Space in the second.
    EXPECT_STREQ(n64->key_labels_slot1[0][2], "Space");
    EXPECT_STREQ(n64->key_labels[1][2], "LT");
    EXPECT_STREQ(n64->key_labels_slot1[1][2], "RT");
    EXPECT_STREQ(n64->key_labels_slot1[0][0], "\xE2\x80\x94");
    // Player 2's gamepad set is shared with player 3.
    launcher_binds_set_field(n64.get(), 2, 0, 1, 5, 7);
    EXPECT_STREQ(n64->key_labels_slot1[2][0], "Btn 7");
    // The sharing works both ways: resetting player 3 also clears the second slot that was set
    // through player 2.
    launcher_binds_reset_player(n64.get(), 3);
    EXPECT_STREQ(n64->key_labels_slot1[1][0], "\xE2\x80\x94");
    auto psx = profile_model("PLAYSTATION");
    EXPECT_EQ(launcher_binds_wants_pad_capture(psx.get(), 2), 0);

    auto gen = profile_model("SEGA GENESIS");
    const std::string ini = d.dir + "/settings.ini";
    launcher_binds_load(gen.get(), d.config.c_str(), ini.c_str());
    EXPECT_STREQ(gen->pad_labels[0][0], "dpup");
    EXPECT_STREQ(gen->key_labels[1][0], "I");
    EXPECT_STREQ(gen->pad_labels[2][0], "(unbound)") << "players beyond 2";
    // The fourth argument is the axis and the last its direction, of which the sign is what shows:
    // axis 1 with -5 gives "lefty-".
    launcher_binds_set_pad_button(gen.get(), 2, 7, 2, 1, -5);
    EXPECT_STREQ(gen->pad_labels[1][7], "lefty-");
    launcher_binds_set_pad_button(gen.get(), 1, 7, 2, 40, 1);
    EXPECT_STREQ(gen->pad_labels[0][7], "axis+") << "an axis without a name";
    launcher_binds_set_pad_button(gen.get(), 1, 6, 1, 99, 0);
    EXPECT_STREQ(gen->pad_labels[0][6], "(unbound)") << "a button without a name";
    launcher_binds_reset_player(gen.get(), 1);
    EXPECT_STREQ(gen->pad_labels[0][7], "start");

    auto nes = profile_model("NINTENDO");
    const std::string nes_ini = d.dir + "/nes.ini";
    // Only two settings are given. The checks below show that the others, such as the crosshair
    // and the second camera key, keep their defaults.
    write_text(nes_ini, "[zapper]\nmouse = no\n[camera]\nlook_up = Q\n");
    launcher_binds_load(nes.get(), d.config.c_str(), nes_ini.c_str());
    EXPECT_EQ(nes->zapper_mouse, 0);
    EXPECT_EQ(nes->zapper_crosshair, 1);
    EXPECT_STREQ(nes->camera_labels[0], "Q");
    EXPECT_STREQ(nes->camera_labels[1], "Keypad 2");
    EXPECT_STREQ(nes->key_labels[2][0], "(unbound)");
    launcher_binds_set_camera(nes.get(), 11, SDL_SCANCODE_J);
    EXPECT_STREQ(nes->camera_labels[11], "J");
    // Drops both the Q read from the file and the J just set. The zapper flags stay as they were,
    // which the toggles below rely on.
    launcher_binds_reset_camera(nes.get());
    EXPECT_STREQ(nes->camera_labels[0], "Keypad 8");
    EXPECT_STREQ(nes->camera_labels[11], "Keypad 0");

    // The light-gun toggles store both flags in the binding file.
    nes->zapper_offered = 1;
    // The mouse flag goes from 0 to 1 and the crosshair from 1 to 0, so the file ends with true
    // and false, replacing the "no" it began with.
    launcher_model_toggle_zapper_mouse(nes.get());
    EXPECT_EQ(nes->zapper_mouse, 1);
    launcher_model_toggle_zapper_crosshair(nes.get());
    const std::string text = file_text(nes_ini).value_or("");
    EXPECT_NE(text.find("[zapper]\nmouse = true\ncrosshair = false\n"), std::string::npos) << text;
}
