// The launcher's mods screens: view 4 ("Mods") with its features and packages
// views, "Enable all"/"Disable all", and what PLAY does with the host's mod
// table (its prepare_launch runs before the launcher ends with "launch").
//
// Everything goes through the host's mod table (launcher_mod_capi.h). This
// program's host hands over none, so view 4 is never offered and the views'
// bodies are not built: each entry point returns at once without a table or
// without the slots it needs. UI thread only, between ImGui::NewFrame and
// ImGui::Render.
#pragma once

#include "launcher/launcher_mod_capi.h"
#include "launcher/launcher_model.h"

// ---- view 4 ------------------------------------------------------------------------

// The body of view 4: the features view when the table offers the five feature
// operations (with the "Features"/"Installed packages" choice), else the
// packages view.
void draw_mods_view(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_packages(LauncherModel *model, const LauncherTheme &theme);
// "Enable all" (true) and "Disable all" (false).
void set_all_mod_features(LauncherModel *model, bool enable);

// ---- PLAY -----------------------------------------------------------------------------

// A click on the enabled PLAY: with the table's prepare_launch, its non-zero
// answer sets the result to launch and a zero answer keeps the launcher open
// with the failure text in mods_status; without it the result is launch at once.
void launcher_play_clicked(LauncherModel *model);

// ---- texts ------------------------------------------------------------------------------

// The failure text of the last mod operation: the table's last_error when it
// answers a non-empty text, else "The mod operation failed."; written into
// mods_status (at most 255 characters).
void mods_set_failure_text(LauncherModel *model);
