// Host frontend services used from inside guest execution.
#pragma once

#include "core/psx_types.h"

// The per-vblank frame function (registered as the GPU's vblank callback).
void sdl_vblank_present();

// Native-wide presentation toggle.
void psx_ws_set_native_wide(i32 on);
i32 psx_ws_get_native_wide();
