// The controller panels: the dashboard's "controller" panel and the controller
// configuration view's "controller_config" panel. The frame places them
// (launcher_frame.h); each reads the model and changes it only through the
// model's operations. UI thread only, between ImGui::NewFrame and ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

void panel_controller_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme &theme);
