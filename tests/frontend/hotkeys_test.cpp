// The hotkey table read from config.ini's [KeyMap]: texts into keys and exact
// modifiers, the built-in key of every hotkey the file leaves out, which
// presses are hotkeys the game performs, and which keys the pads do not see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "devices/psx_keybinds.h"
#include "frontend/hotkeys.h"

namespace {

// SDL's keyboard (for the scancode of a key) comes with its video subsystem:
// the dummy driver, no window.
struct HotkeysTest : ::testing::Test {
    void SetUp() override {
        if (const char *v = std::getenv("SDL_VIDEODRIVER")) saved_driver = v;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        hotkeys_reset_for_tests();
    }
    void TearDown() override {
        hotkeys_reset_for_tests();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (saved_driver) setenv("SDL_VIDEODRIVER", saved_driver->c_str(), 1);
        else unsetenv("SDL_VIDEODRIVER");
    }
    std::optional<std::string> saved_driver;
};

}  // namespace

TEST_F(HotkeysTest, TextsIntoKeys) {
    struct Case {
        const char *text;
        bool ok;
        SDL_Keycode key;
        u32 mods;
    };
    const Case cases[] = {
        {"Alt+Return", true, SDLK_RETURN, HOTKEY_MOD_ALT},
        {"Ctrl+Alt+Shift+F1", true, SDLK_F1, HOTKEY_MOD_CTRL | HOTKEY_MOD_ALT | HOTKEY_MOD_SHIFT},
        {"Shift+Ctrl+F5", true, SDLK_F5, HOTKEY_MOD_CTRL | HOTKEY_MOD_SHIFT},
        {"shift+p", true, SDLK_p, HOTKEY_MOD_SHIFT},
        {"Tab", true, SDLK_TAB, 0},
        {"Keypad +", true, SDLK_KP_PLUS, 0},
        {"", false, SDLK_UNKNOWN, 0},
        {"Ctrl+", false, SDLK_UNKNOWN, 0},
        {"Ctrl+NoSuchKey", false, SDLK_UNKNOWN, 0},
    };
    for (const Case &c : cases) {
        Hotkey h;
        EXPECT_EQ(hotkey_parse(c.text, &h), c.ok) << c.text;
        EXPECT_EQ(h.key, c.key) << c.text;
        EXPECT_EQ(h.mods, c.mods) << c.text;
    }
}

TEST_F(HotkeysTest, KeyMapOverTheBuiltInKeys) {
    hotkeys_load_text("[Other]\nFullscreen = F11\n"
                      "[keymap]\n"
                      "  fullscreen=Ctrl+F   # a comment\n"
                      "# Reset = Ctrl+X\n"
                      "Turbo = \n"
                      "VolumeUp = Ctrl+Up\n"
                      "VolumeUp = Ctrl+PageUp\n"
                      "NoSuchHotkey = Q\n"
                      "[Later]\nPause = Q\n");
    struct Case {
        int id;
        SDL_Keycode key;
        u32 mods;
    };
    const Case cases[] = {
        {HOTKEY_FULLSCREEN, SDLK_f, HOTKEY_MOD_CTRL},   // the section's own line, comment cut
        {HOTKEY_RESET, SDLK_r, HOTKEY_MOD_CTRL},        // commented out: the built-in Ctrl+R
        {HOTKEY_PAUSE, SDLK_p, HOTKEY_MOD_SHIFT},       // only in another section: built-in
        {HOTKEY_TURBO, SDLK_UNKNOWN, 0},                // empty: unbound
        {HOTKEY_VOLUME_UP, SDLK_PAGEUP, HOTKEY_MOD_CTRL},  // the later line wins
        {HOTKEY_VOLUME_DOWN, SDLK_UNKNOWN, 0},
        {HOTKEY_DISPLAY_PERF, SDLK_f, 0},
        {HOTKEY_TOGGLE_RENDERER, SDLK_r, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hotkey_get(c.id).key, c.key) << hotkey_ini_key(c.id);
        EXPECT_EQ(hotkey_get(c.id).mods, c.mods) << hotkey_ini_key(c.id);
    }
}

TEST_F(HotkeysTest, PressesThatAreHotkeysAndKeysThePadsDoNotSee) {
    struct Press {
        SDL_Keycode key;
        Uint16 mod;
        int id;
    };
    const Press presses[] = {
        {SDLK_RETURN, KMOD_LALT, HOTKEY_FULLSCREEN}, {SDLK_RETURN, KMOD_LALT | KMOD_LSHIFT, -1},
        {SDLK_RETURN, KMOD_NONE, -1},               {SDLK_r, KMOD_RCTRL, HOTKEY_RESET},
        {SDLK_r, KMOD_NONE, HOTKEY_TOGGLE_RENDERER}, {SDLK_p, KMOD_LSHIFT, HOTKEY_PAUSE},
        {SDLK_p, KMOD_NONE, -1},  // Pause (dimmed) is not offered for this console
        {SDLK_TAB, KMOD_NONE, HOTKEY_TURBO},        {SDLK_f, KMOD_NONE, HOTKEY_DISPLAY_PERF},
        {SDLK_x, KMOD_NONE, -1},
    };
    for (const Press &p : presses) EXPECT_EQ(hotkeys_match(p.key, p.mod), p.id) << SDL_GetKeyName(p.key) << " " << p.mod;

    u8 keys[SDL_NUM_SCANCODES];
    std::memset(keys, 1, sizeof keys);
    hotkeys_mask_keys(keys, KMOD_NONE);
    EXPECT_EQ(keys[SDL_SCANCODE_TAB], 0);
    EXPECT_EQ(keys[SDL_SCANCODE_F], 0);
    EXPECT_EQ(keys[SDL_SCANCODE_R], 0);
    EXPECT_EQ(keys[SDL_SCANCODE_P], 1) << "P alone is no hotkey here";
    EXPECT_EQ(keys[SDL_SCANCODE_X], 1);
    EXPECT_EQ(keys[SDL_SCANCODE_RETURN], 1) << "Return without Alt reaches the pads";
    std::memset(keys, 1, sizeof keys);
    hotkeys_mask_keys(keys, KMOD_LSHIFT);
    EXPECT_EQ(keys[SDL_SCANCODE_P], 0) << "Shift+P pauses";
    EXPECT_EQ(keys[SDL_SCANCODE_TAB], 1) << "Turbo is Tab alone";
    EXPECT_TRUE(hotkey_held(HOTKEY_TURBO, keys, KMOD_NONE));
    EXPECT_FALSE(hotkey_held(HOTKEY_TURBO, keys, KMOD_LCTRL));
}

// Out of the box R is the pads' R2 and ToggleRenderer's key: the built-in hotkey
// gives way so that R2 works; a hotkey config.ini names keeps its key, and keys
// with modifiers never clash.
TEST_F(HotkeysTest, BuiltInHotkeysGiveWayToPadKeys) {
    struct Case {
        const char *what;
        const char *ini;
        int pad3_first_button;  // scancode bound to player 3's first button, or 0
        SDL_Keycode toggle_renderer, display_perf;
        int unbound;
    } cases[] = {
        {"built-in R clashes with R2", "", 0, SDLK_UNKNOWN, SDLK_f, 1},
        {"named in config.ini", "[KeyMap]\nToggleRenderer = R\n", 0, SDLK_r, SDLK_f, 0},
        {"F bound to another player's button", "", SDL_SCANCODE_F, SDLK_UNKNOWN, SDLK_UNKNOWN, 2},
        {"moved to a free key", "[KeyMap]\nToggleRenderer = K\n", 0, SDLK_k, SDLK_f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        psx_keybinds_reset_all();
        if (c.pad3_first_button) psx_keybinds_set_button(3, 0, c.pad3_first_button);
        hotkeys_load_text(c.ini);
        EXPECT_EQ(hotkeys_yield_to_pad_keys(), c.unbound);
        EXPECT_EQ(hotkey_get(HOTKEY_TOGGLE_RENDERER).key, c.toggle_renderer);
        EXPECT_EQ(hotkey_get(HOTKEY_DISPLAY_PERF).key, c.display_perf);
        EXPECT_EQ(hotkey_get(HOTKEY_PAUSE).key, SDLK_p) << "Shift+P is no bare pad key";
    }
    psx_keybinds_reset_all();
}
