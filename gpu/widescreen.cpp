// Widescreen layer. Until it is built the layer is off: the hook margin is 0,
// every hook answers the unhooked value and sprite packets are not tagged.
#include "gpu/widescreen.h"

i32 psx_ws_x_margin() { return 0; }
i32 psx_ws_depth_bound(i32 b) { return b; }
i32 psx_ws_player_x_bound(i32 b) { return b; }
i32 psx_ws_backdrop_x(i32 x) { return (i16)x; }  // the low 16 bits, sign-extended
i32 psx_ws_backdrop_value(i32 value, i32, i32) { return value; }
void psx_ws_sprite_tag(CPUState *) {}
