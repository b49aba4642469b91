// The launcher's one entry to keyboard and controller bindings: it picks the
// binding store of the active console profile (by the profile's id), keeps the
// model's per-player display texts in step with it, and keeps the game's hotkeys
// in the "KeyMap" section of config.ini. This program's profile is "psx": its
// store is the runtime's own keybinds.ini; the other stores are reached only
// under other profiles.
//
// Players are 1-based and inputs 0-based here; out-of-range players, inputs,
// hotkeys or camera keys change nothing. Display texts are at most 31 characters.
// UI thread only. Each store also loads itself on first use, so a setter called
// before launcher_binds_load works on the store's default file.
#pragma once

#include <string>

#include "launcher/launcher_model.h"

// The files named by launcher_binds_load (empty: each store's default file name
// for the bindings, "config.ini" for the hotkeys), relative to the working
// directory when not absolute. Written only by launcher_binds_load.
extern std::string g_launcher_keybinds_path;
extern std::string g_launcher_config_path;

// The hotkeys' INI keys and default texts, by hotkey number 0..13.
extern const char *const kHotkeyKey[LAUNCHER_HOTKEYS];
extern const char *const kHotkeyDef[LAUNCHER_HOTKEYS];

// ---- loading and display texts ----------------------------------------------------------

// Keeps the two paths (null: the defaults), loads the active store from its
// file, reads the light-gun flags (NES), rebuilds the display texts of players
// 1..8 and the camera keys, and loads the hotkey texts (the defaults, then the
// "KeyMap" section of the hotkey file).
void launcher_binds_load(LauncherModel *model, const char *config_path, const char *binds_path);
// The display texts of players 1..8 afresh from the store.
void launcher_binds_refresh(LauncherModel *model);
// NES only: the 12 camera-key texts afresh.
void launcher_binds_refresh_camera(LauncherModel *model);

// ---- bindings ---------------------------------------------------------------------------

// 1 when the screens should capture gamepad input for the player (N64 profile,
// a player whose source is a gamepad), else 0.
int launcher_binds_wants_pad_capture(const LauncherModel *model, int player);
// Binds a key (SDL scancode) to an input of the player and saves the store.
void launcher_binds_set_button(LauncherModel *model, int player, int input, i32 scancode);
// N64 only: one slot of an input of the device the player's source selects.
void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, i32 value);
// Genesis only: a gamepad button (kind 1) or axis direction (kind 2).
void launcher_binds_set_pad_button(LauncherModel *model, int player, int input, int kind, int index, int direction);
// The console's default bindings for the player (N64: the player's whole device
// set), saved.
void launcher_binds_reset_player(LauncherModel *model, int player);
// NES only: camera keys 0..11 and their defaults; the light-gun flags, written
// to the binding file (no model).
void launcher_binds_set_camera(LauncherModel *model, int index, i32 scancode);
void launcher_binds_reset_camera(LauncherModel *model);
void launcher_binds_set_zapper(int mouse, int crosshair);

// ---- hotkeys ---------------------------------------------------------------------------

// Stores the text of a captured key (SDL key code, 0 to unbind) with its
// modifiers ("Ctrl+", "Alt+", "Shift+" in that order) for hotkey 0..13, writes
// it into the hotkey file and shows it. The text is empty (shown "(unbound)")
// for key code 0 or a key without a name.
void launcher_binds_set_hotkey(LauncherModel *model, int hotkey, i32 keycode, int modifiers);
