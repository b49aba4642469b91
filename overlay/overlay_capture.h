// Overlay capture: keeps copies of code the game loads from disc.
#pragma once

#include "core/psx_types.h"

void overlay_capture_before_dma(u32 address, u32 bytes);
void overlay_capture_on_dma(u32 address, u32 bytes, const u8 *ram);

// Capture store (start-up): the JSON file captures go to (refused, result 0, when
// longer than OVERLAY_CAPTURE_PATH_MAX bytes; 1 when taken), capture on or off,
// and the history directory (null: none) for the game id.
inline constexpr int OVERLAY_CAPTURE_PATH_MAX = 767;
int overlay_capture_set_path(const char *path);
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int on, const char *dir, const char *game_id);
// Automatic capture with autocompile requests, driven by the frame tick.
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick();
// Figures for the runtime performance report (each pointer optional): whether
// automatic capture is on, capture triggers so far, and the dispatches between
// the last two triggers; overlays captured so far. Zeros while capture is inert.
void overlay_autocapture_get_status(i32 *enabled, u32 *triggers, u64 *last_dispatch_delta);
u32 overlay_capture_count();
// Shutdown: writer threads joined, pending data released, the store written.
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();
void overlay_capture_write_json();
