// Call tracer and game-start detection.
#pragma once

#include "core/psx_types.h"

int fntrace_is_game_started();
