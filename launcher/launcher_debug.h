// Unattended checks of the launcher's screens: LNG_SCRIPT holds a short script
// that the UI loop plays back one command per drawn frame, and screenshots of the
// window as PNG files. Commands, separated by ';' (leading spaces ignored, empty
// ones skipped, at most 64, the rest ignored):
//   view:dashboard|settings|controller   player:N   capbtn:N   caphk:N
//   size:WxH   click:X,Y   key:NAME   wait:N   shot:PATH   quit
// A finished script closes the launcher without launching (result 2). Inert
// while LNG_SCRIPT is unset or holds no command. UI thread only.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

// Reads LNG_SCRIPT (at most 2,047 characters) and splits it; 1 when a script
// with at least one command is loaded ("[dbg] script: N commands").
int launcher_debug_init();
int launcher_debug_active();
// After each drawn frame: skips a waiting frame, or plays the next command, or
// ends the launcher when none is left; nothing once the model has a result.
void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
// The current framebuffer's lower-left width x height pixels as an RGB PNG file
// at path, top row first: 1, or 0 ("[dbg] shot FAILED -> path").
int launcher_capture_png(const char *path, int width, int height);
