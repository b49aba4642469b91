// Presentation of the guest's current display in the game window: the display
// area read out of the renderer into the staging buffer, optionally smoothed or
// blended, and drawn through the SDL renderer letterboxed to the chosen aspect.
#pragma once

#include "core/psx_types.h"
#include "gpu/widescreen.h"

// How a frame was presented.
enum PresentKind : int {
    PRESENT_BLANK = 0,      // display off (or empty)
    PRESENT_NATIVE43 = 1,   // a 4:3 frame of the widescreen layer (or before it engages)
    PRESENT_WIDE = 2,       // rendered native-wide
    PRESENT_CANONICAL = 3,  // the display area as it is
};

struct PresentRecord {
    i32 kind;
    i32 width, height;   // display size
    i32 presented_w;     // presented width (wider for native-wide frames)
    i32 fallback;        // 1: a native-wide render failed and the frame went out 4:3
    WsDebugInfo ws;      // the widescreen layer's counters when the frame was presented
};

// Slow presents counted towards switching vsync off, and whether it is off.
extern u32 g_present_slow_count;
extern i32 g_present_vsync_disabled;

// One shown frame (frame function, after pacing): presents the current display,
// or one black frame at the start of a display-off run.
void sdl_present_frame();
// What the last call presented.
PresentRecord present_last_record();
// After the renderer changed on the window: the next frame is presented afresh
// (the note handed to the new road, no blend with the old road's frame).
void present_renderer_changed();
