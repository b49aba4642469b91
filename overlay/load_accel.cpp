// Load accelerators. Dormant until built: sites are accepted and never used.
#include "overlay/load_accel.h"

void psx_vsync_query_hle_add_event_horizon_site(u32) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(u32) {}
