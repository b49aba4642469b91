// The launcher window over SDL2 and OpenGL. Module state: whether closing shuts
// SDL down. Every failure is printed with SDL's own error text.
#include "launcher/launcher_platform_sdl2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_boot_timing.h"

// Opens, measures, presents and closes one SDL2 window with an OpenGL context, all through a
// record the caller owns. Opening runs in a fixed order: hints, SDL start, context attributes,
// window, size correction, context, metrics. The forced scale is read from the environment on each
// call, so opening and every metrics refresh consult the same variable. The only state kept here
// is this flag, which decides whether a failed open after SDL has started, or a close, also ends
// SDL.
static int s_quit_sdl = 1;

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit; }

// Text without a leading number parses as 0 and so means no forcing; 1 itself is also refused,
// while "1.5" gives 1.5.
float launcher_platform_forced_scale() {
    const char *v = std::getenv("LNG_FORCE_SCALE");
    if (!v || !*v) return 0.0f;
    const double d = std::strtod(v, nullptr);
    return d > 1.0 && d <= 4.0 ? (float)d : 0.0f;
}

static void quit_sdl_if_chosen() {
    if (s_quit_sdl) SDL_Quit();
}

// The frame is taken off the usable area before the wanted size is capped. Wanting 1280 x 900 on a
// usable 1280 x 760 with a 16 x 39 frame gives 1264 x 721. The floor of 320 x 240 limits only the
// shrinking: a smaller wanted size is kept as it is.
void launcher_platform_fit(int want_w, int want_h, int usable_w, int usable_h, int frame_w, int frame_h, int *w,
                           int *h) {
    int fw = want_w, fh = want_h;
    if (usable_w > 0 && usable_h > 0) {
        fw = std::min(fw, std::max(320, usable_w - std::max(0, frame_w)));
        fh = std::min(fh, std::max(240, usable_h - std::max(0, frame_h)));
    }
    *w = fw;
    *h = fh;
}

// The usable area of the display the window is centred on (the first display
// before there is a window); 0 x 0 when SDL cannot tell.
static void usable_area(SDL_Window *window, int *w, int *h) {
    const int display = window ? std::max(0, SDL_GetWindowDisplayIndex(window)) : 0;
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(display, &r) != 0) r.w = r.h = 0;
    *w = r.w;
    *h = r.h;
}

int launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height) {
    if (!p) return 0;
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("mui:platform_open:begin");
    // SDL's own main wrapper may not be in use here, and SDL_Init can refuse to start without this
    // call.
    SDL_SetMainReady();
    // The DPI hints must come before SDL_Init, because the video start reads them.
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
    // Default priority leaves a value already set by the host or the environment in force.
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    // The attributes must be set before the window is created, since they shape its pixel format
    // as well as the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    const float v = launcher_platform_forced_scale();
    if (v > 0.0f) {
        width = (int)((float)width * v);
        height = (int)((float)height * v);
    }
    // A forced scale draws the window that much larger, whatever the display.
    const bool fit = !(v > 0.0f);
    int usable_w = 0, usable_h = 0;
    usable_area(nullptr, &usable_w, &usable_h);
    // The first fit ignores the frame, whose size is unknown until a window exists.
    if (fit) launcher_platform_fit(width, height, usable_w, usable_h, 0, 0, &width, &height);
    p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_chosen();
        return 0;
    }
    // A window manager's frame counts too: PLAY at the bottom stays on screen.
    int top = 0, left = 0, bottom = 0, right = 0;
    // When the borders cannot be read, the size from the first fit stays.
    if (fit && SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right) == 0) {
        usable_area(p->window, &usable_w, &usable_h);
        int fw = width, fh = height;
        launcher_platform_fit(width, height, usable_w, usable_h, left + right, top + bottom, &fw, &fh);
        // Centred again after the resize, because the position was worked out for the larger size.
        if (fw != width || fh != height) {
            SDL_SetWindowSize(p->window, fw, fh);
            SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_if_chosen();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    // Acts on the current context, so it follows SDL_GL_MakeCurrent. The result is not checked: a
    // driver that refuses vsync still gets a window.
    SDL_GL_SetSwapInterval(1);
    SDL_RaiseWindow(p->window);
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("mui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform *p) {
    if (!p || !p->window) return;
    SDL_GetWindowSize(p->window, &p->window_w, &p->window_h);
    SDL_GL_GetDrawableSize(p->window, &p->drawable_w, &p->drawable_h);
    float s = p->window_w > 0 && p->drawable_w > 0 ? (float)p->drawable_w / (float)p->window_w : 1.0f;
    // A ratio of about 1 may mean that window sizes are already in pixels, so the display's DPI is
    // asked instead: 144 DPI gives 1.5. It can only raise the scale; 72 DPI leaves it at 1.
    if (s <= 1.001f) {
        const int display = SDL_GetWindowDisplayIndex(p->window);
        float hdpi = 0.0f;
        if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0.0f && hdpi / 96.0f > s)
            s = hdpi / 96.0f;
    }
    const float v = launcher_platform_forced_scale();
    // Replaces the measured scale and derives the logical size again: a drawable 1920 wide at 1.5
    // becomes 1280 logical.
    if (v > 0.0f) {
        s = v;
        p->window_w = (int)((float)p->drawable_w / v);
        p->window_h = (int)((float)p->drawable_h / v);
    }
    p->ui_scale = s;
}

void launcher_platform_present(LauncherPlatform *p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform *p) {
    if (!p) return;
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    if (p->window) SDL_DestroyWindow(p->window);
    // Noted before the pointers are cleared, so a second close returns early and does not shut SDL
    // down again.
    const bool was_open = p->window != nullptr;
    p->gl_context = nullptr;
    p->window = nullptr;
    if (!was_open) return;
    // Attributes outlive the window while SDL stays initialised, and would otherwise shape the
    // next context the host creates.
    SDL_GL_ResetAttributes();
    quit_sdl_if_chosen();
}
