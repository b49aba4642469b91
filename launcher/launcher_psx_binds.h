// The launcher's PlayStation keyboard bindings: a thin layer over the runtime's
// own binding module (devices/psx_keybinds), so the launcher and the game read
// and write keybinds.ini with one reader and one writer and the file is the same
// byte for byte whichever of them wrote it. Players are 0-based here (0..4) and
// inputs follow the launcher's row order (kPsxPadButtons: up, down, left, right,
// triangle, circle, cross, square, l1, l2, r1, r2, l3, r3, start, select, the
// left stick's four directions, then the right stick's), matched to the module's
// rows by name. Every operation takes the file path (null or empty:
// "keybinds.ini"). UI thread only, before the machine starts.
#pragma once

#include "core/psx_types.h"

inline constexpr int MUI_PSX_PLAYERS = 5;
inline constexpr int MUI_PSX_INPUTS = 24;

// Player 1 on its built-in keys and players 2..5 unbound, then the file applied
// over them when it exists (every recognised line; the rest keeps its default),
// or written from them when it does not.
void mui_psx_binds_init(const char *path);
// The scancode (0 unbound, and for a player above 4 or an input above 23);
// initialises on first use.
i32 mui_psx_binds_get(const char *path, int player, int input);
// Store one key, or restore one player's built-in keys, and rewrite the whole
// file; nothing for a player above 4 or an input above 23.
void mui_psx_binds_set(const char *path, int player, int input, i32 scancode);
void mui_psx_binds_reset(const char *path, int player);
