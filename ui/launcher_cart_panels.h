// The launcher's cartridge-accessory panels: the dashboard's transfer-pak panel
// (one tile per pad port) with its "Transfer Pak" dialog, and the settings page's
// solar-sensor panel.
//
// They exist only for consoles whose host offers them: the transfer-pak screens
// while the model has transfer-pak slots, the solar panel while the model offers
// the solar sensor; otherwise each entry point returns at once, drawing and
// calling nothing. This program's host offers neither. The solar panel only
// stores the player's choices; any sunlight lookup is the host's. UI thread
// only, between ImGui::NewFrame and ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

// ---- transfer paks -------------------------------------------------------------------

// The "tpak" registry panel: one tile per slot.
void panel_tpak_draw(LauncherModel *model, const LauncherTheme &theme);
// One slot's tile; slot below tpak_slots.
void draw_tpak_tile(LauncherModel *model, const LauncherTheme &theme, int slot);
// The "Transfer Pak" dialog, every frame while the model has slots.
void draw_tpak_modal(LauncherModel *model, const LauncherTheme &theme);

// Forgets the dialog's request and the solar panel's edits (tests).
void launcher_cart_panels_reset();

// ---- solar sensor ------------------------------------------------------------------------

// The "solar" registry panel.
void panel_solar_draw(LauncherModel *model, const LauncherTheme &theme);
