// Run-time translation of the game's text (RAM and VRAM patches).
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Start-up: the translation files under the project root, and the language in
// use (a code such as "en").
void text_xlate_init(const char *project_root, const char *language);
void text_xlate_set_language(const char *language);

// Per-dispatch hook: pending RAM patches, string capture, argument relocation.
void text_xlate_on_dispatch(CPUState *ctx, u32 target);
// After every CPU-to-VRAM transfer, with the uploaded rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);

// The JSON report behind the debug server's "xlate" command for sub ("stats"
// when null; "reload", "vpatch", "glyph", "todo", else the capture inventory).
// Returns the length the text has (it may exceed size), 0 without a buffer,
// negative on failure.
int text_xlate_debug_json(const char *sub, char *buf, int size);
