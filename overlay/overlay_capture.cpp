// Overlay capture. Inert until built (capture off).
#include "overlay/overlay_capture.h"

void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8 *) {}

int overlay_capture_set_path(const char *path) {
    if (!path) return 0;
    size_t n = 0;
    while (path[n] && n <= (size_t)OVERLAY_CAPTURE_PATH_MAX) n++;
    return n <= (size_t)OVERLAY_CAPTURE_PATH_MAX ? 1 : 0;
}
void overlay_capture_set_enabled(int) {}
void overlay_capture_configure_history(int, const char *, const char *) {}
void overlay_autocapture_set_enabled(int) {}
void overlay_autocapture_tick() {}
void overlay_autocapture_get_status(i32 *enabled, u32 *triggers, u64 *last_dispatch_delta) {
    if (enabled) *enabled = 0;
    if (triggers) *triggers = 0;
    if (last_dispatch_delta) *last_dispatch_delta = 0;
}
u32 overlay_capture_count() { return 0; }
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending() {}
void overlay_capture_write_json() {}
