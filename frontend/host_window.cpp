// The game window and the objects presentation uses, created once at start-up
// (not when headless) and kept until shutdown: SDL with its hints, the input
// configuration and controllers, the audio device (playing from here on, silent
// until the guest makes sound), the window sized to the configured aspect inside
// the display, the pacing period from the display's refresh rate, and the
// presentation path: the OpenGL context and card pipeline when the OpenGL
// backend was chosen, else (or when the context cannot be had) the SDL renderer
// with its streaming texture; the CPU staging buffer in both cases.
//
// Main thread only. When OpenGL cannot present, drawing returns to the software
// backend and the same window gets the SDL renderer. A run started on OpenGL
// switches between the card and the SDL renderer on the same window at the
// player's request (host_window_toggle_renderer). The staging buffer and the
// texture are sized for the widest frame the configured aspect can produce
// (host_present_max_width), and the presenter bound-checks every readout
// against them as well.
#include "frontend/host_window.h"

#include <cstdio>
#include <new>

#include "core/video_timing.h"
#include "devices/audio_trace.h"
#include "diag/latency_ring.h"
#include "frontend/host.h"
#include "frontend/hotkeys.h"
#include "frontend/input_config.h"
#include "frontend/pad_input.h"
#include "frontend/paths.h"
#include "frontend/sdl_audio.h"
#include "frontend/startup_options.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"

SDL_Window *sdl_window = nullptr;
SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
u32 *sdl_pixel_buf = nullptr;
i32 g_gl_active = 0;
i32 g_vk_active = 0;
i32 g_logical_w = 640;
double g_host_refresh_hz = 0;
double g_frame_period_ms = 0;

static constexpr int k_min_window_w = 640;
static constexpr int k_native_w = 640;  // widest display of the console
static constexpr int k_native_h = 512;  // tallest display (interlaced), VRAM height

static struct HostWindowState {
    size_t staging_pixels;
    int tex_w, tex_h;
} s_win = {};

HostWindowSize host_window_size(int win_w, int num, int den, int usable_w, int usable_h) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    i64 w = win_w < k_min_window_w ? k_min_window_w : win_w;
    if (usable_w > 0 && usable_h > 0) {
        if (w > usable_w) w = usable_w;
        if ((i64)den * w / num > usable_h) w = (i64)usable_h * num / den;
    }
    return {(int)w, (int)((i64)den * w / num)};
}

double host_panel_period(int refresh_hz) {
    if (refresh_hz >= 59 && refresh_hz <= 61) {
        const double period = 1000.0 / refresh_hz;
        std::printf("tolvane: sync-to-host-refresh: pacing to %d Hz panel (%.4f ms/frame)\n", refresh_hz, period);
        return period;
    }
    std::printf("tolvane: host panel %d Hz not ~60 Hz; keeping PSX 59.94 Hz pacing\n", refresh_hz);
    return 0;  // the console's own rate
}

double host_frame_period_ms() { return g_frame_period_ms > 0 ? g_frame_period_ms : 1000.0 / video_field_rate_hz(); }

int host_present_max_width(int num, int den) {
    if (num <= 0 || den <= 0 || (i64)num * 3 <= (i64)den * 4) return k_native_w;
    const i64 q = 4 * (i64)den;
    const i64 wide = ((i64)k_native_w * 3 * num + q - 1) / q;
    return (int)((wide + 1) & ~(i64)1);
}

size_t host_staging_pixels() { return s_win.staging_pixels; }
int host_texture_w() { return s_win.tex_w; }
int host_texture_h() { return s_win.tex_h; }

static int sdl_failure(const char *call) {
    std::fprintf(stderr, "%s failed: %s\n", call, SDL_GetError());
    return 1;
}

static void read_panel_rate() {
    const int display = SDL_GetWindowDisplayIndex(sdl_window);
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return;
    g_host_refresh_hz = mode.refresh_rate;
    g_frame_period_ms = host_panel_period(mode.refresh_rate);
}

static int create_sdl_renderer() {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    const Uint32 accelerated = SDL_RENDERER_ACCELERATED;
    const Uint32 wanted = accelerated | (g_video_vsync != 0 ? SDL_RENDERER_PRESENTVSYNC : 0);
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, wanted);
    if (!sdl_renderer && wanted != accelerated) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, accelerated);
    if (!sdl_renderer) return sdl_failure("SDL_CreateRenderer");
    g_logical_w = g_video_aspect_num * g_video_scale * 480 / g_video_aspect_den;
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, g_video_scale * 480);
    return 0;
}

static int create_sdl_texture();

int host_window_init(const StartupOptions &o, const char *first_arg) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_video_aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return sdl_failure("SDL_Init");

    load_input_config(exe_dir_from_argv(first_arg).string().c_str());
    hotkeys_load(exe_dir_from_argv(first_arg).string());
    if (o.deadzone >= 0) controller_deadzone = o.deadzone < 32767 ? o.deadzone : 32767;
    refresh_player_devices();
    audio_trace_init();
    sdl_audio_open();  // no device leaves the run silent

    const bool opengl = gr_backend() == RENDERER_OPENGL;
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (g_fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (opengl) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    const HostWindowSize size =
        host_window_size(g_video_win_w, g_video_aspect_num, g_video_aspect_den, usable.w, usable.h);
    sdl_window = SDL_CreateWindow(o.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                                  size.h, flags | (opengl ? SDL_WINDOW_OPENGL : 0));
    // A display without OpenGL gets a plain window and the software backend.
    if (!sdl_window && opengl)
        sdl_window = SDL_CreateWindow(o.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                                      size.h, flags);
    if (!sdl_window) return sdl_failure("SDL_CreateWindow");
    read_panel_rate();

    g_gl_active = 0;
    if (opengl) {
        gl_renderer_set_swap_interval(g_video_vsync);
        g_gl_active = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_OPENGL) && gl_renderer_init_context(sdl_window);
        if (!g_gl_active) gr_set_backend(RENDERER_SOFTWARE);
        g_video_scale = gr_scale();
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, (double)g_frame_interpolation_fps);
    }
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(g_video_vsync);
    if (!g_gl_active && create_sdl_renderer() != 0) return 1;

    const int scale = g_video_scale < 1 ? 1 : g_video_scale;
    s_win.tex_w = host_present_max_width(g_video_aspect_num, g_video_aspect_den) * scale;
    s_win.tex_h = k_native_h * scale;
    s_win.staging_pixels = (size_t)s_win.tex_w * (size_t)s_win.tex_h;
    sdl_pixel_buf = new (std::nothrow) u32[s_win.staging_pixels];
    if (!sdl_pixel_buf) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", scale);
        return 1;
    }
    if (g_gl_active) return 0;
    return create_sdl_texture();
}

// The streaming texture of the SDL road, the size of the staging buffer.
static int create_sdl_texture() {
    sdl_texture =
        SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s_win.tex_w, s_win.tex_h);
    if (!sdl_texture) return sdl_failure("SDL_CreateTexture");
    SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return 0;
}

static void destroy_sdl_presentation() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
}

// The SDL road on the window; false (and neither object) when it cannot be had.
static bool open_sdl_presentation() {
    if (create_sdl_renderer() == 0 && create_sdl_texture() == 0) return true;
    destroy_sdl_presentation();
    return false;
}

// The card on the window again: the pipeline made anew uploads the whole of
// VRAM as the software renderer left it.
static bool open_gl_presentation() {
    destroy_sdl_presentation();
    gl_renderer_set_swap_interval(g_video_vsync);
    if (!gl_renderer_init_context(sdl_window)) return false;
    g_gl_active = 1;
    g_video_scale = gr_scale();
    gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, (double)g_frame_interpolation_fps);
    return true;
}

const char *host_window_toggle_renderer() {
    if (!sdl_window || !sdl_pixel_buf) return nullptr;
    if (gr_backend() != RENDERER_OPENGL || !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_OPENGL)) {
        std::printf("tolvane: the renderer stays software: this run did not start on OpenGL\n");
        return nullptr;
    }
    if (g_gl_active) {
        // The card's VRAM is read back as the context goes; the software
        // renderer draws from there on, at 1x.
        gl_renderer_shutdown();
        g_gl_active = 0;
        g_video_scale = gr_scale();
        if (!open_sdl_presentation() && !open_gl_presentation()) {
            std::fprintf(stderr, "tolvane: neither renderer can present on the window\n");
            return nullptr;
        }
    } else if (!open_gl_presentation()) {
        std::printf("tolvane: OpenGL did not come up again; staying on software\n");
        if (!open_sdl_presentation()) std::fprintf(stderr, "tolvane: neither renderer can present on the window\n");
    }
    const char *now = g_gl_active ? "opengl" : "software";
    latency_ring_set_backend(now);
    std::printf("tolvane: renderer %s\n", now);
    return now;
}

void host_window_shutdown() {
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = 0;
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    delete[] sdl_pixel_buf;
    sdl_pixel_buf = nullptr;
    s_win = HostWindowState{};
    SDL_Quit();
}
