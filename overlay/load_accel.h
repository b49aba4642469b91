// Load accelerators: sites of the game's VSync query that the accelerator
// answers ahead of time.
#pragma once

#include "core/psx_types.h"

// Start-up: guest addresses added to the site lists (0 and duplicates ignored).
void psx_vsync_query_hle_add_event_horizon_site(u32 address);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 address);
