// The game window's configurable hotkeys: the [KeyMap] section of config.ini
// beside the executable (the file the launcher's hotkey panel writes), read once
// at start, with the built-in key for every hotkey the file does not name. A
// hotkey is a key with an exact set of Ctrl, Alt and Shift ("Alt+Return",
// "Shift+P", "Tab"); an empty text leaves it unbound. The game performs the
// hotkeys of the PlayStation panel; a key while it is a hotkey is kept from the
// pads.
#pragma once

#include <SDL.h>

#include <string>

#include "core/psx_types.h"

enum HotkeyId : int {
    HOTKEY_FULLSCREEN = 0,
    HOTKEY_RESET = 1,
    HOTKEY_PAUSE = 2,
    HOTKEY_PAUSE_DIMMED = 3,
    HOTKEY_TURBO = 4,
    HOTKEY_WINDOW_BIGGER = 5,
    HOTKEY_WINDOW_SMALLER = 6,
    HOTKEY_VOLUME_UP = 7,
    HOTKEY_VOLUME_DOWN = 8,
    HOTKEY_DISPLAY_PERF = 9,
    HOTKEY_TOGGLE_RENDERER = 10,
    HOTKEY_COUNT = 14,
};
// The hotkeys the PlayStation panel offers (and the game performs), one bit each.
inline constexpr u32 k_hotkeys_offered = 0x797;

// Modifier bits of a hotkey.
inline constexpr u32 HOTKEY_MOD_CTRL = 1, HOTKEY_MOD_ALT = 2, HOTKEY_MOD_SHIFT = 4;

struct Hotkey {
    SDL_Keycode key = SDLK_UNKNOWN;  // SDLK_UNKNOWN: unbound
    u32 mods = 0;
};

// A hotkey text: "Ctrl+", "Alt+" and "Shift+" in any order, then SDL's name of
// the key. False (and unbound) for an empty text or a key SDL does not know.
bool hotkey_parse(const std::string &text, Hotkey *out);
// The INI key of a hotkey ("Fullscreen") and its built-in text ("Alt+Return").
const char *hotkey_ini_key(int id);
const char *hotkey_default_text(int id);

// The table from the text of a config.ini (missing keys keep their built-in
// texts), or from the file in dir (no file: the built-in table).
void hotkeys_load_text(const std::string &ini);
void hotkeys_load(const std::string &dir);
// Unbinds each built-in hotkey (one config.ini does not name) whose bare key is
// bound to a pad button, saying so on standard error; returns how many. Loading
// from a folder does this after reading the file.
int hotkeys_yield_to_pad_keys();
const Hotkey &hotkey_get(int id);

// The offered hotkey a key press is (its modifiers exactly as held), or -1.
int hotkeys_match(SDL_Keycode key, Uint16 sdl_mods);
// Whether the offered hotkey's key is held with its modifiers (keys: SDL's
// keyboard state).
bool hotkey_held(int id, const u8 *keys, Uint16 sdl_mods);
// Clears, in a copy of the keyboard state, every key that is an offered hotkey
// with the modifiers now held, so that the pads do not see it.
void hotkeys_mask_keys(u8 *keys, Uint16 sdl_mods);

// Test support: the built-in table.
void hotkeys_reset_for_tests();
