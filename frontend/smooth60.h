// 60 fps smoothing: a presented frame that follows a repeated picture (the
// second half of a 30 fps pair) is shown as a 50/50 blend of the previous
// picture and the new one, unless the change is a scene cut. Only presented
// pixels change; guest timing does not.
#pragma once

#include <vector>

#include "core/psx_types.h"

struct Smooth60State {
    std::vector<u32> prev;  // previous frame, ARGB
    u64 hash;               // sampled hash of the previous frame
    u32 width, height;      // size of the previous frame
    u8 have_prev;
    u8 repeat_seen;
    u8 announced;           // the first blend's message has been written
};
extern Smooth60State g_smooth_60_state;

// The presenter's step: pixels (width x height ARGB, rows packed) may be
// changed in place. enable false (or g_smooth_60fps off, or a null frame) drops
// the remembered picture and leaves the frame as it is.
void smooth_60_present(u32 *pixels, u32 width, u32 height, bool enable);
// Switches smoothing (g_smooth_60fps); returns the stored flag, 0 or 1.
int psx_smooth_60fps_set(int on);

// Building blocks: the sampling stride for a pixel count, the sampled hash, and
// whether the sampled change from prev to cur is a scene cut.
u32 smooth_60_stride(u32 count);
u64 smooth_60_hash(const u32 *pixels, u32 count);
bool smooth_60_scene_cut(const u32 *prev, const u32 *cur, u32 count);
