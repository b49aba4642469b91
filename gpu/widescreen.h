// Widescreen layer: the guest-code hooks that widen a 4:3 game's screen culls,
// clamps and backdrop positions.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Hooks called by the interpreter and by overlay shards (C linkage: shards
// reach them through their entry table). With the layer off each answers what
// the unhooked instruction would.
extern "C" {
i32 psx_ws_x_margin();
i32 psx_ws_depth_bound(i32 b);
i32 psx_ws_player_x_bound(i32 b);
i32 psx_ws_backdrop_x(i32 x);
i32 psx_ws_backdrop_value(i32 value, i32 upper, i32 count);
void psx_ws_sprite_tag(CPUState *cpu);
}
