// Controller configuration: which game-controller buttons and axes press each
// PlayStation button (input.ini beside the executable), the axis dead zone, and
// which host device each of the two players uses.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "core/psx_types.h"

// A controller source: SDL game-controller button, or an axis pushed beyond the
// dead zone in one direction.
enum : i32 {
    CONTROLLER_SOURCE_BUTTON = 1,
    CONTROLLER_SOURCE_AXIS_POS = 2,
    CONTROLLER_SOURCE_AXIS_NEG = 3,
};

struct ControllerSource {
    i32 kind;
    i32 index;  // SDL game-controller button or axis number
};

struct ControllerMapEntry {
    u16 mask;  // the button's bit in the pad's active-low word
    const char *name;
    std::vector<ControllerSource> sources;
};

inline constexpr int CONTROLLER_MAP_ENTRIES = 16;
// up, down, left, right, cross, circle, square, triangle, l1, r1, l2, r2, l3, r3,
// start, select.
extern ControllerMapEntry controller_map[CONTROLLER_MAP_ENTRIES];
extern i32 controller_deadzone;  // 0..32767, default 12000

// Devices of a player.
enum : i32 { PLAYER_DEVICE_NONE = 0, PLAYER_DEVICE_KEYBOARD = 1, PLAYER_DEVICE_CONTROLLER = 2 };
// Pad modes (as in the configuration files).
enum : i32 { PAD_MODE_HYBRID = 0, PAD_MODE_ANALOG = 1, PAD_MODE_DIGITAL = 2 };

struct PlayerInput {
    i32 device;
    char guid[40];  // wanted controller's GUID text; empty means any
    i32 pad_mode;
    u8 analog;      // current analog state (hybrid mode)
    SDL_GameController *controller;  // owned; null when none is open
    i32 instance_id;                 // joystick instance id of controller, -1 when none
};
extern PlayerInput g_players[2];

// Start-up: resets the mapping to its defaults, then reads "input.ini" in dir
// (the executable's directory), or writes the default file there when it is
// missing; after a file was read, the keyboard binds are loaded from the same
// directory. Every failure is silent.
void load_input_config(const char *dir);

// Mapping.
void set_default_controller_mapping();
// Replaces the sources of the entry of that name; an unknown name changes nothing
// (returns 0).
int set_controller_mapping(const char *name, const char *text);
std::vector<ControllerSource> parse_source_list(const std::string &text);

// Players: device text ("keyboard", "controller", a GUID, "none") and pad mode.
void set_player_device(PlayerInput *player, const char *text, i32 pad_mode);
