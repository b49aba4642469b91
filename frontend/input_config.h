// Controller configuration: which host device each of the two players uses and
// in which pad mode.
#pragma once

#include <string>

#include "core/psx_types.h"

struct _SDL_GameController;

// One player's input source.
struct PlayerInput {
    i32 device = 0;    // 0 none, 1 keyboard, 2 controller
    char guid[40] = {};  // wanted controller's GUID text; empty: any controller
    i32 pad_mode = 0;  // 0 hybrid, 1 analog, 2 digital
    u8 analog = 0;     // current analog state in hybrid mode
    _SDL_GameController *controller = nullptr;  // open controller, owned by the record
    i32 instance_id = -1;
};
extern PlayerInput g_players[2];

// Fills one player from a device text ("none", "keyboard", "auto", "gamepad",
// "controller" or a controller GUID) and a pad mode; the open controller is kept.
void set_player_device(PlayerInput &player, const std::string &text, i32 pad_mode);
