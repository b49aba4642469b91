// The dashboard's own panels: the game panel with its art, verdict block and
// file row, and the saves panel with its memory cards and battery-save row. The
// frame places them (launcher_frame.h); each reads the model and changes it only
// through the model's operations. UI thread only, between ImGui::NewFrame and
// ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

// The "game" and "save" registry panels.
void panel_game_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme &theme);

// Set by the dashboard just before the panels that read them: the game panel
// fills its column's height; the saves panel fills the space under the
// controller area (many-player layout).
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The game panel: art (box art or a drawn placeholder), the disc verdict block or
// the cartridge status line, the file row, "Change ...", the MSU-1 offer and the
// save row behind their conditions.
void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill);
// The disc verdict summary over width and its checklist (serial, region, ISO header).
void draw_verdict_block(LauncherModel *model, const LauncherTheme &theme, float width);
// The password and battery-save rows (each only where the model has one).
void draw_save_row(LauncherModel *model, const LauncherTheme &theme);
// One memory card: picture, "Enabled", name, "%d / 15" ("? / 15" when nothing is
// known of the card), the 15-block strip, "Browse" and "New".
void draw_memcard_slot(LauncherModel *model, const LauncherTheme &theme, int slot, bool fill);
