// The launcher's immediate-mode front end on Dear ImGui 1.86 with its SDL2 and
// OpenGL 3 backends: launcher_backend_run owns the launcher window from the
// first frame to the model's result, loading the pictures and fonts, routing
// every SDL event (binding captures first, ImGui otherwise), drawing each frame
// through draw_ui and playing the automation script. It fills the pictures, the
// connected controllers and this frame's navigation presses that the screens
// read (launcher_widgets.h). UI thread only.
#pragma once

#include <SDL.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl2.h"

// ---- the loop ----------------------------------------------------------------------------------

// Runs the window until the model holds a result, the window is closed or the
// LNG_SMOKE_FRAMES frame limit is passed; returns the model's result code (2 when
// the window was closed or the limit reached without one).
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);

// Starts rasterising the fonts for the theme at the given pixel ratio on a
// worker thread, so the first frame finds them ready; discard joins the worker
// and drops an atlas the loop did not take. UI thread, before the loop starts.
void launcher_backend_prepare_fonts(const LauncherTheme &theme, float pixel_ratio);
void launcher_backend_discard_fonts();

// One SDL event by the launcher's rules: a quit event sets the platform's quit
// flag; while a button, hotkey or camera-key capture waits the event feeds the
// capture (Escape cancels every capture) and ImGui sees nothing; otherwise the
// event goes to ImGui when it has a context.
void launcher_backend_handle_event(LauncherPlatform *platform, LauncherModel *model, const SDL_Event &event);

// ---- picture names -------------------------------------------------------------------------------

// The brand picture for a profile (relative, under assets/img/): the profile's
// named image, none ("") when it names an empty one, "brand_mark.tga" without a
// profile or a name.
std::string launcher_brand_image_path(const LauncherSystemProfile *profile);
// The pad picture for a profile: "assets/img/" + its pad image, "pad.tga" by default.
std::string launcher_pad_image_path(const LauncherSystemProfile *profile);
