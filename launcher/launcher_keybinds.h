// The generic keyboard binding store, used by every console profile without a
// store of its own: two players, 16 buttons each (a, b, x, y, l, r, start,
// select, up, down, left, right, l2, r2, l3, r3), one SDL scancode per button
// (0 unbound), kept in "keybinds.ini". Player 1 starts on built-in keys, player 2
// unbound. UI thread only.
#pragma once

#include "core/psx_types.h"

inline constexpr int MIRELUI_KEYBIND_BUTTONS = 16;

// The file is "keybinds.ini" in the directory of path (up to its last '/' or
// '\'), or in the working directory when path is null, has no separator or its
// directory is too long. Loads it over the current binds, or writes it when it
// does not exist.
void mirelui_keybinds_init(const char *path);
// Writes the whole file (replaced through a temporary file).
void mirelui_keybinds_save();

// The 2 x 16 table; the count and names ("?" past the end).
const i32 *mirelui_keybinds_get();
int mirelui_keybinds_button_count();
const char *mirelui_keybinds_button_name(int button);
// Player 2 selects the second set, any other number the first; a button of 16 or
// above reads 0 and is ignored. Neither saves.
i32 mirelui_keybinds_get_button(int player, int button);
void mirelui_keybinds_set_button(int player, int button, i32 scancode);
// Player 2 becomes all unbound, any other number back on player 1's keys.
void mirelui_keybinds_reset_player(int player);
// The pad word of held keys (SDL's keyboard state, non-zero = held): bit 0 r,
// 1 l, 2 x, 3 a, 4 right, 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b;
// 0 without a state.
u16 mirelui_keybinds_read_player(const u8 *keyboard_state, int player);
