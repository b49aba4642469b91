// Run-time translation of the game's Shift-JIS text from the translation files
// under <project root>/translations: strings passed to game functions are
// redirected to translated copies, fixed labels, messages and separators are
// patched in guest RAM, and images already uploaded are patched in VRAM. The
// strings seen on the way are recorded for translators (the "xlate" report).
#pragma once

#include "core/psx_types.h"

struct CPUState;

// Start-up (host frontend): the base directory whose "translations" folder holds
// the files, and the language (a code such as "en"; PSX_LANG overrides both
// calls). Either argument may be null. Each load prints one "[xlate] loaded" line.
void text_xlate_init(const char *base_dir, const char *language);
// Loads the tables again when the language differs from the current one.
void text_xlate_set_language(const char *language);

// Hooks. text_xlate_on_dispatch runs on every guest dispatch with the context and
// the address entered: it may rewrite a0..a3 and, every 512th call, applies the
// pending RAM patches. With capture off and nothing armed it costs one test of
// g_text_xlate_active. text_xlate_vram_upload runs after every CPU-to-VRAM
// transfer with the rectangle it filled.
extern u8 g_text_xlate_active;  // capture on, or replacement armed
void text_xlate_dispatch_work(CPUState *ctx, u32 addr);
inline void text_xlate_on_dispatch(CPUState *ctx, u32 addr) {
    if (g_text_xlate_active) text_xlate_dispatch_work(ctx, addr);
}
void text_xlate_vram_upload(int x, int y, int w, int h);

// Diagnostics: the JSON report for a debug command ("stats", the default for
// null; "reload", "vpatch", "glyph", "todo"; anything else lists every captured
// string). The buffer always ends up NUL-terminated valid JSON within size; the
// result is its length (0 for a null buffer or a size below 1).
int text_xlate_debug_json(const char *command, char *buf, int size);

// Test support: everything back to its start-of-process state (capture on,
// language "en", no directory, empty tables; the environment switches are read
// again at their next use).
void text_xlate_reset_for_tests();
