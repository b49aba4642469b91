// The OpenGL test session: one private X server per test process, SDL's video
// subsystem on it, and a window per test.
#include "support/gl_session.h"

#include <SDL.h>
#include <stdlib.h>

#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "support/x11_session.h"

namespace gl_session {

namespace {
// Owned by start_backend and stop_backend; a window from open_window alone belongs to its caller.
SDL_Window *s_window = nullptr;
}

// why must not be null, as failures write to it unchecked.
SDL_Window *open_window(const char *title, int w, int h, std::string *why) {
    if (!x11::start_server(why)) return nullptr;
    // Forced over the environment, before SDL's video starts and picks its driver; the thread
    // count below yields to a value already set.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Mesa's rasteriser: a few threads are enough for the small scenes of tests.
    setenv("LP_NUM_THREADS", "2", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = std::string("SDL video on the X server: ") + SDL_GetError();
        return nullptr;
    }
    // Attributes are global to SDL and apply to windows created later, so they are reset and set
    // before the window is made.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window *win = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!win) *why = std::string("no OpenGL window: ") + SDL_GetError();
    return win;
}

bool start_backend(int scale, std::string *why) {
    // Clears away an earlier session, so repeated starts do not leak a window.
    stop_backend();
    s_window = open_window("gl test", 640, 480, why);
    if (!s_window) return false;
    gr_set_backend(RENDERER_OPENGL);
    gr_set_scale(scale);
    gpu_init();
    gr_set_texture_filter(0);
    if (!gl_renderer_init_context(s_window)) {
        *why = "no OpenGL 3.3 core pipeline on this display";
        stop_backend();
        return false;
    }
    return true;
}

// The renderer goes down while its window still exists. This also runs before anything was
// started, hence the null check.
void stop_backend() {
    gl_renderer_shutdown();
    gr_set_backend(RENDERER_SOFTWARE);
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
}

// Null before a successful start and after a stop.
SDL_Window *window() { return s_window; }

}  // namespace gl_session
