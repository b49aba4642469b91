// The NES profile's binding store: two players' keyboard keys (up, down, left,
// right, a, b, start, select), the light-gun options and twelve optional camera
// keys, all in keybinds.ini. Changes are written key by key with
// launcher_ini_kv_write, so the rest of the file (comments, gamepad sections)
// stays as the player left it. Players are 0 and 1; every operation takes the
// file path (null or empty: "keybinds.ini"). UI thread only.
#pragma once

#include "core/psx_types.h"

inline constexpr int MUI_NES_INPUTS = 8;
inline constexpr int MUI_NES_CAMERA_KEYS = 12;

// Defaults, then the file when it can be read (camera keys it lacks are added to
// its "camera" section); a missing file is written whole with its comments and
// gamepad sections. An existing file that cannot be read is left alone.
void mui_nes_binds_init(const char *path);

// Keys of a player (0 outside player 0..1 / input 0..7); set writes the one key
// into "[player1]" or "[player2]", reset writes all eight.
i32 mui_nes_binds_get(const char *path, int player, int input);
void mui_nes_binds_set(const char *path, int player, int input, i32 scancode);
void mui_nes_binds_reset(const char *path, int player);

// Light gun: mouse as the gun and the crosshair, both on by default; set stores
// and writes both into "[zapper]" without loading the store first.
void mui_nes_zapper_get(const char *path, int *mouse, int *crosshair);
void mui_nes_zapper_set(const char *path, int mouse, int crosshair);

// Camera keys 0..11 (0 past the end), written into "[camera]".
i32 mui_nes_camera_bind_get(const char *path, int index);
void mui_nes_camera_bind_set(const char *path, int index, i32 scancode);
void mui_nes_camera_bind_reset(const char *path);
