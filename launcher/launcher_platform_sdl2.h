// The launcher's window and OpenGL 3.3 core context: opening it (DPI aware,
// resizable, vsync), its logical and drawable sizes and the UI scale, presenting,
// and closing it. LNG_FORCE_SCALE with a value v, 1 < v <= 4, forces the scale:
// the window opens v times as large and the logical size is the drawable's
// divided by v. UI thread only; SDL itself is shut down at close unless the host
// asked to keep it.
#pragma once

#include <SDL.h>

// The launcher window record.
struct LauncherPlatform {
    SDL_Window *window;
    SDL_GLContext gl_context;
    int window_w, window_h;      // logical size
    int drawable_w, drawable_h;  // pixels of the drawable
    float ui_scale;
    int quit;  // set by the UI loop when the window is closed
};

// ---- lifetime ------------------------------------------------------------------------

// Whether closing the window also shuts SDL down (the default, 1).
void launcher_platform_set_quit_sdl(int quit);
// The size a window of want_w x want_h gets on a display whose usable area
// (without panels and docks) is usable_w x usable_h, less the window frame's
// frame_w x frame_h: at most that area, never below 320 x 240; an area of 0
// or less says nothing and the wanted size stays.
void launcher_platform_fit(int want_w, int want_h, int usable_w, int usable_h, int frame_w, int frame_h, int *w,
                           int *h);
// Opens the window (title null: "Launcher") of width x height logical pixels, or
// as much of that as the display's usable area holds (a forced scale takes the
// scaled size as it is), with its context made current: 1, or 0 with the reason on standard error (SDL shut
// down again where it was started for nothing). The record is zeroed first.
int launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height);
// Deletes the context and the window, resets the OpenGL attributes and, when
// chosen, shuts SDL down. Safe on a closed or zeroed record.
void launcher_platform_close(LauncherPlatform *platform);

// ---- per frame -------------------------------------------------------------------------

// Window and drawable sizes afresh and the UI scale: the drawable's ratio to the
// window, else the display's DPI / 96, else 1; LNG_FORCE_SCALE overrides.
void launcher_platform_refresh_metrics(LauncherPlatform *platform);
void launcher_platform_present(LauncherPlatform *platform);

// LNG_FORCE_SCALE's value when it forces a scale (1 < v <= 4), else 0.
float launcher_platform_forced_scale();
