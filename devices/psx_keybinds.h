// Keyboard binds: the keyboard standing in for a pad. Each of five players has 24
// binds, one SDL scancode per pad button or analog-stick direction, kept in
// "keybinds.ini" beside the executable. The pad sampler plays players 1 and 2;
// the launcher edits all five in the same file through this module.
#pragma once

#include "core/psx_types.h"

inline constexpr int PSX_KEYBINDS_ROWS = 24;
inline constexpr int PSX_KEYBINDS_PLAYERS = 5;

// A player argument of 1..5 selects that player, any other value player 1; a row
// is 0..23 in the file's order (up, down, left, right, cross, ... rs_right).

// File: init reads "keybinds.ini" in dir (the working directory when dir is null
// or empty), or writes it with the current binds when there is none. A file
// that is there but cannot be read (permissions, an I/O error, not a regular
// file) is never replaced: init says why and keeps the current binds in memory
// only, and save then refuses too. save writes the file again (returns 1, or 0
// when it cannot or may not be written). Sections
// [player1]..[player5] are read; [player1] and [player2] are always written,
// [player3]..[player5] only while one of their inputs is bound.
void psx_keybinds_init(const char *dir);
int psx_keybinds_save();

// The same file named by its path (the launcher's binding file). load applies
// every recognised line of the file over the current binds and answers 1, or 0
// when the file cannot be opened (the binds are then unchanged); save writes the
// current binds there (1, or 0 when it cannot be written). Neither changes the
// path that init derived.
int psx_keybinds_load_file(const char *path);
int psx_keybinds_save_file(const char *path);

// Per frame, from SDL's keyboard state (an array indexed by scancode, as
// SDL_GetKeyboardState returns it). pad_word is the active-low button word (-1
// with no keys); sticks overrides the four stick bytes (left X, left Y, right X,
// right Y) for held direction keys; dpad_active is 1 while a d-pad key is held.
int psx_keybinds_pad_word(const u8 *keys, int player);
void psx_keybinds_sticks(const u8 *keys, int player, u8 *bytes);
int psx_keybinds_dpad_active(const u8 *keys, int player);

// Editing: the 120 binds (player 1's 24, then player 2's, ... player 5's), the
// rows' names and labels ("?" outside 0..23), one bind (0 outside 0..23), and
// resets (player 1 to its built-in binds, any other player to all unbound;
// reset_all does so for all five). Scancodes outside SDL's range are stored as
// unbound.
const i32 *psx_keybinds_get();
int psx_keybinds_button_count();
const char *psx_keybinds_button_name(int row);
const char *psx_keybinds_button_label(int row);
i32 psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, i32 scancode);
void psx_keybinds_reset_player(int player);
void psx_keybinds_reset_all();
