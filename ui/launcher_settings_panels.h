// The settings page's display, audio, system and hotkey panels. The frame places
// them (launcher_frame.h); each reads the model and changes it only through the
// model's operations. UI thread only, between ImGui::NewFrame and ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

// The "video", "audio", "system" and "hotkeys" registry panels.
void panel_video_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme &theme);

// The settings columns: the display panel is full (its height follows its
// content) when any optional display setting is offered; the audio panel has
// optional rows when the high-quality SPU, a language list or audio devices are
// offered. Otherwise each fills a fixed-height column.
bool panel_video_full(const LauncherModel *model);
bool panel_audio_has_optional_rows(const LauncherModel *model);
