// The first-run setup wizard and the progress dialog of its worker jobs, drawn
// by the frame every frame (launcher_frame.h). They read the model and change it
// only through the model's operations. UI thread only, between ImGui::NewFrame
// and ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

// Every frame: the setup wizard (drawn while setup_open or job_running is set).
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme &theme);
// The undismissable "Setup progress" modal shown while a worker job runs.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme);
