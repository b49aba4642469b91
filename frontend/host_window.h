// The game window: SDL, the controllers, the audio device, the window with its
// size and pacing rules, and the presentation objects of the SDL road (renderer,
// streaming texture and the CPU staging buffer).
#pragma once

#include <SDL.h>

#include <cstddef>

#include "core/psx_types.h"

struct StartupOptions;

// Window and presentation objects (main thread; null when headless or before
// host_window_init). sdl_pixel_buf holds host_staging_pixels() ARGB pixels;
// the texture is host_texture_w() x host_texture_h().
extern SDL_Window *sdl_window;
extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture;
extern u32 *sdl_pixel_buf;
extern i32 g_gl_active;   // OpenGL presents (the card pipeline came up on the window)
extern i32 g_vk_active;   // never set
extern i32 g_logical_w;   // logical width of the SDL renderer
extern double g_host_refresh_hz;  // refresh rate of the window's display, 0 until known
extern double g_frame_period_ms;  // the panel's period when paced to it; 0: the console's own rate

// The pacing period in milliseconds: the panel's when paced to it, else the
// console's field period in its current display mode (about 1000 / 59.83 for
// NTSC on an NTSC console).
double host_frame_period_ms();

// Start-up (not when headless): SDL, input configuration, audio device, window
// and presentation. Returns 0, or 1 after writing the failing call's message to
// standard error. host_window_shutdown destroys what exists and quits SDL.
int host_window_init(const StartupOptions &o, const char *first_arg);
void host_window_shutdown();
// The ToggleRenderer hotkey: a run started on OpenGL goes over to the software
// renderer (the card's VRAM read back, the SDL renderer on the same window) or
// back to the card (a new pipeline, VRAM uploaded). Returns the renderer now
// presenting ("opengl", "software"), or null when nothing changed (a run that
// started on software, headless).
const char *host_window_toggle_renderer();

// Size rule: the window for a configured width (at least 640) and aspect, kept
// inside the usable display area when that is known (both sides above 0).
struct HostWindowSize {
    int w, h;
};
HostWindowSize host_window_size(int win_w, int num, int den, int usable_w, int usable_h);
// Panel rule: a display at 59 to 61 Hz paces at its own period, any other keeps
// the console's own rate; writes the line saying which. Returns the period in ms,
// or 0 for the console's rate.
double host_panel_period(int refresh_hz);
// The widest frame the configured aspect can present, in native pixels (640 at
// 4:3; a native-wide frame at a wider aspect is wider), and the sizes the
// staging buffer and texture are made with at the given scale.
int host_present_max_width(int num, int den);
size_t host_staging_pixels();
int host_texture_w();
int host_texture_h();
