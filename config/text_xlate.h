// Run-time translation of the game's text (RAM and VRAM patches).
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Per-dispatch hook: pending RAM patches, string capture, argument relocation.
void text_xlate_on_dispatch(CPUState *ctx, u32 target);
// After every CPU-to-VRAM transfer, with the uploaded rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
