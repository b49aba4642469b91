// Host frontend services. Inert until the frame function is built.
#include "frontend/host.h"

static i32 s_native_wide = 0;

void sdl_vblank_present() {}
void psx_ws_set_native_wide(i32 on) { s_native_wide = on; }
i32 psx_ws_get_native_wide() { return s_native_wide; }
