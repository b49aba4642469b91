// The Game Boy and Game Boy Color binding store: one key for each of the single
// player's 8 buttons (up, down, left, right, a, b, start, select), kept as
// "keyboard.<button>.0=key:<scancode>" (or "=none") lines in runtime_prefs.ini,
// a preferences file that holds other settings as well; a change replaces or
// appends only these 8 lines. Every operation takes the path; a null or empty
// path keeps everything in memory. UI thread only.
#pragma once

#include "core/psx_types.h"

inline constexpr int MUI_GB_BUTTONS = 8;

// Defaults, then the file when one is named and can be read (a missing file is
// not created).
void mui_gb_binds_init(const char *path);
// The key of a button (0 for a button above 7); initialises on first use.
i32 mui_gb_binds_get(const char *path, int button);
// Store one key, or the 8 defaults, and rewrite the file's binding lines.
void mui_gb_binds_set(const char *path, int button, i32 scancode);
void mui_gb_binds_reset(const char *path);
