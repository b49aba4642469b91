// The launcher's panels, views and dialogs that the frame (launcher_frame.h)
// places: the dashboard with its game, controller and saves panels, the
// settings page's display, audio, system, solar and hotkey panels, the
// controller configuration view, the transfer-pak dialog and the first-run setup
// wizard. Each draws into the current ImGui window between NewFrame and Render,
// reads the model and changes it only through the model's operations. UI thread
// only.
//
// The panels' contents are not built yet: every function here draws nothing, and
// the two layout tests answer from the model's offers, so the frame already
// sizes the settings columns the way the finished panels need.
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
