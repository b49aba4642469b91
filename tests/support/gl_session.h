// OpenGL in tests: a window made for an OpenGL 3.3 core context on a private X
// server (Mesa's software rasteriser under Xvfb), and the OpenGL backend brought
// up on it. Tests that need the card skip, with the reason, where there is no X
// server or no OpenGL 3.3.
#pragma once

#include <string>

struct SDL_Window;

namespace gl_session {

// Starts the private X server and SDL's video (X11) once, then makes a window of
// w x h (shown, so that screenshots can read it back) with the attributes the
// program asks for. Null with the reason when it cannot.
SDL_Window *open_window(const char *title, int w, int h, std::string *why);

// The OpenGL backend as the active renderer at the given scale: the window,
// gr_set_backend, gpu_init, then the card pipeline. False with the reason (and
// the backend shut down again) when the pipeline does not come up.
bool start_backend(int scale, std::string *why);
// Shuts the backend down, destroys the window and returns to software.
void stop_backend();
SDL_Window *window();

}  // namespace gl_session
