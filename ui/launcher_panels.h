// The launcher's panels, views and dialogs that the frame (launcher_frame.h)
// places: the dashboard with its game, controller and saves panels, the
// settings page's display, audio, system, solar and hotkey panels, the
// controller configuration view, the transfer-pak dialog and the first-run setup
// wizard. Each draws into the current ImGui window between NewFrame and Render,
// reads the model and changes it only through the model's operations. UI thread
// only.
//
// Where they live: the dashboard, game and saves panels in launcher_dashboard.cpp,
// the controller panel and view in launcher_controller_panels.cpp, the settings
// page's panels in launcher_settings_panels.cpp, the setup wizard in
// launcher_wizard.cpp.
#pragma once

#include "launcher/launcher_model.h"

// ---- views ---------------------------------------------------------------------------------

// View 0: the profile's dashboard panels in one or two columns by window width.
void draw_dashboard(LauncherModel *model, const LauncherTheme &theme, float window_w);

// ---- registry panels -------------------------------------------------------------------------

void panel_game_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_controller_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme &theme);

// ---- pieces of the dashboard -------------------------------------------------------------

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

// The settings columns: the display panel is full (its height follows its
// content) when any optional display setting is offered; the audio panel has
// optional rows when the high-quality SPU, a language list or audio devices are
// offered. Otherwise each fills a fixed-height column.
bool panel_video_full(const LauncherModel *model);
bool panel_audio_has_optional_rows(const LauncherModel *model);

// ---- dialogs -----------------------------------------------------------------------------------

// Every frame: the setup wizard (drawn while setup_open or job_running is set).
// The transfer-pak and solar panels and dialog are in launcher_cart_panels.h.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme &theme);
// The undismissable "Setup progress" modal shown while a worker job runs.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme);
