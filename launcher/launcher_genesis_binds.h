// The Genesis profile's binding store: for two players a keyboard key and a
// gamepad binding for each of the 12 inputs of a six-button pad (Up, Down, Left,
// Right, A, B, C, Start, X, Y, Z, Mode), kept in the sections "[input.p1]" and
// "[input.p2]" of settings.ini; a change rewrites only the changed player's 24
// lines and keeps the rest of the file. Players are 0 and 1; every operation
// takes the path (null or empty: "settings.ini"). UI thread only.
#pragma once

#include "core/psx_types.h"

inline constexpr int MUI_GENESIS_INPUTS = 12;

// Pad binding kinds; an axis has the direction -1 or +1, anything else 0.
enum : int { GENESIS_PAD_NONE = 0, GENESIS_PAD_BUTTON = 1, GENESIS_PAD_AXIS = 2 };

// Defaults, then the file when it can be read; a missing file is not created.
void mui_genesis_binds_init(const char *path);
// 0 (all outputs 0) outside player 0..1 / input 0..11.
i32 mui_genesis_binds_get_key(const char *path, int player, int input);
void mui_genesis_binds_get_pad(const char *path, int player, int input, i32 *kind, i32 *index, i32 *direction);
// Store and rewrite the player's section; nothing out of range.
void mui_genesis_binds_set_key(const char *path, int player, int input, i32 scancode);
void mui_genesis_binds_set_pad(const char *path, int player, int input, i32 kind, i32 index, i32 direction);
void mui_genesis_binds_reset(const char *path, int player);
