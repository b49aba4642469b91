// Overlay, autocompile and load-accelerator commands: for now the two load
// accelerators, the data shards and the VSync query, each switched and read
// through its module's setters and statistics. Emulation thread, inside a poll.
#include "diag/debug_cmd.h"
#include "overlay/data_shards.h"
#include "overlay/load_accel.h"

// "enable": 0 or 1 switches replay; any other value (-1 by default) only reports.
void cmd_data_shards(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char stats[1024];
    ds_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

// "enable", "horizon", "extra": 0 or 1 sets that switch; other values leave it.
void cmd_vsync_query_hle(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}
