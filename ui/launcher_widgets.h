// What the launcher's screens share: the state they read (the theme, the
// pickers' buffer, the pictures, the connected controllers and this frame's
// navigation presses, which the backend fills), small drawing routines (Dear
// ImGui) and asset paths resolved against the executable's directory. The
// lowest of the screens' modules: it calls none of them. UI thread only; every
// drawing routine runs between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher_gl.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

struct ImVec2;

// ---- what the screens read ---------------------------------------------------------------------

// The running launcher's theme (set by the UI loop before the first frame) and
// the 512-byte buffer every browse button hands to the file pickers.
extern const LauncherTheme *g_th;
extern char g_pick_buf[512];
// The pictures the backend loads for the console profile (empty when missing).
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherTexture g_cart[5];
extern const char *const kCartFiles[5];
// The connected game controllers, refreshed every frame.
extern LauncherPadInfo g_pads[LAUNCHER_PAD_SLOTS];
extern int g_pad_count;
// Gamepad Start, gamepad face-right or Backspace was pressed this frame.
extern int g_launcher_nav_back_pressed;

// ---- widgets -------------------------------------------------------------------------------

// A theme colour as ImGui draws it (ImU32), its alpha scaled, the style's alpha
// (a disabled block's) applied.
unsigned theme_color(const LauncherColor &c, float alpha_scale = 1.0f);

// A tick (ok, in the theme's ok colour) or a cross (warning colour), one text
// line square.
void state_mark(bool ok, const LauncherTheme &theme);
// One line of text in a theme colour.
void text_col(const LauncherColor &c, const char *text);
// A letter-spaced upper-case section heading with an accent bar (g_th's colours).
void eyebrow_tracked(const char *text);
// "-" value+suffix "+": a click writes -5 or +5 to *delta, else leaves it.
void stepper(const char *id, int value, const char *suffix, int *delta);
// text shortened at its start with "…" until it fits width (current font);
// "…" alone when nothing fits or text is shorter than two bytes.
void elide_left(const char *text, float width, char *out, size_t size);
// The picture fitted into a box_w x box_h box and centred in avail_w; an empty
// box of that size for a missing picture.
void image_fit_centered(const LauncherTexture &texture, float box_w, float box_h, float avail_w);

// A link: text in the accent colour (underlined while hovered, the hand
// cursor, the address as tooltip); a click opens url in the system browser
// (launcher_open_url). True when clicked.
bool text_link(const char *id_label, const char *url);

// A child region whose height follows its content: the height measured at the
// end of the previous frame (a first frame uses min_h). Pair with
// auto_child_end; the flags are ImGuiWindowFlags.
bool auto_child_begin(const char *id, float width, float min_h, bool border, int flags = 0);
void auto_child_end();
// Forgets every measured height, so the next frames start from min_h again: for
// a new ImGui context, whose regions share ids with the old one's (tests).
void launcher_auto_child_reset();

// ---- asset paths ----------------------------------------------------------------------------

// path itself when absolute (a leading '/' or '\', or a drive letter, colon and
// slash), else the executable's directory joined with it; backslashes become '/'.
std::string asset(const char *path);
// Test seam: while not null, the directory taken as the executable's.
void launcher_asset_set_base_for_tests(const char *dir);
